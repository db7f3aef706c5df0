// Parsing of header lists and codec types.
#include <gtest/gtest.h>

#include <string>

#include "kwaudio.h"
#include "umain.h"

namespace {

struct TagCase {
    std::string List;  // NUL-separated lines; an empty string stands for "absent"
    std::string Name;
    std::string Value;
};

TEST(MetadataParse, GetTagValueCases) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; built from a plain literal, List would stop at the
    // first one and lose its later lines. A digit straight after \0 would be read as part of the
    // octal escape.
    const TagCase cases[] = {
        {"ICY-BR: 96\0\0"s, "icy-br", "96"},
        {"icy-br:128\0\0"s, "icy-br", "128"},
        {"icy-name: A\0icy-br:  64 \t\0\0"s, "ICY-BR", "64"},
        {"icy-bright: 1\0icy-br: 32\0\0"s, "icy-br", "32"},
        {"icy-br: 1\0icy-br: 2\0\0"s, "icy-br", "1"},
        {"icy-name: A\0\0icy-br: 5\0\0"s, "icy-br", ""},  // the empty line ends the list
        {"icy-br\0\0"s, "icy-br", ""},
        {"content-type: audio/mpeg\0\0"s, "icy-br", ""},
        {"icy-br: 128,128\0\0"s, "icy-br", "128,128"},
    };
    // Only a pointer is passed, without a length, so the empty line has to end the list. A name
    // must match whole: "icy-bright: 1" is skipped and 32 found.
    for (const TagCase& c : cases) EXPECT_EQ(GetTagValue(c.List.c_str(), c.Name), c.Value) << c.List;
    EXPECT_EQ(GetTagValue(nullptr, "icy-br"), "");
}

TEST(MetadataParse, CodecNames) {
    EXPECT_EQ(CodecName(KW_CTYPE_MP3), "MP3");
    EXPECT_EQ(CodecName(KW_CTYPE_OGG), "OGG");
    EXPECT_EQ(CodecName(KW_CTYPE_AAC), "AAC");
    EXPECT_EQ(CodecName(KW_CTYPE_MP4), "AAC");
    // A type that is not known gives an empty name, not an error.
    EXPECT_EQ(CodecName(0), "");
    EXPECT_EQ(CodecName(0x10004), "");
}

}  // namespace
