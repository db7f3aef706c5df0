// Protocol text under a Turkish locale, which GTK applies to the whole
// process: there the C library does not fold 'I' to 'i', so anything that
// compares header names ("Icy-MetaInt") or playlist keys ("FILE1=") through
// the locale misses them. Served by a loopback server in mixed case, played
// through the real engine as the player does.
#include <gtest/gtest.h>

#include <string>

#include "media.h"
#include "net_test_server.h"
#include "turkish_locale.h"
#include "ubass.h"
#include "umain.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

const std::string Title = "I\xC5\x9F\xC4\xB1k - \xC4\xB0stanbul";  // "Işık - İstanbul"

// The bit rate as the player reads it: the ICY tags first, then the HTTP ones.
std::string BitrateOf(kw_handle stream) {
    const std::string icy = GetTagValue(Bass.ChannelGetTags(stream, KW_TAG_ICY), "icy-br");
    return icy.empty() ? GetTagValue(Bass.ChannelGetTags(stream, KW_TAG_HTTP), "icy-br") : icy;
}

TEST(TurkishLocale, MixedCaseHeadersGiveTitlesAndBitrate) {
    kwtest::TurkishLocale locale;  // before any thread starts
    ASSERT_TRUE(locale.Active()) << locale.Error();

    kwtest::ScratchDir dir;
    const std::string audio = dir.Path() + "/sine.mp3";
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=440:duration=20 -ac 2 -c:a libmp3lame -b:a 128k -f mp3",
                                audio), 0);
    const std::string stream = R"({"kind": "stream", "metaint": 8000, "mixed_case_headers": true, "audio_file": ")" +
                               audio + R"(", "titles": [")" + Title + R"("], )";
    kwtest::NetTestServer server(std::string("{") +
        R"("/icecast": )" + stream + R"("proto": "http"},)" +
        R"("/shoutcast": )" + stream + R"("proto": "icy"},)" +
        R"("/list": {"kind": "file", "content_type": "text/plain",)" +
        R"( "body": "[PLAYLIST]\r\nNUMBEROFENTRIES=1\r\nFILE1=/shoutcast\r\n"}})");
    ASSERT_TRUE(server.Ready());

    std::string error;
    ASSERT_TRUE(LoadBass(std::string(KW_BIN_DIR) + "/", error)) << error;
    ASSERT_TRUE(Bass.Init(0, 44100, 0, nullptr, nullptr));
    for (const char* path : {"/icecast", "/shoutcast", "/list"}) {
        SCOPED_TRACE(path);
        const kw_handle h = Bass.StreamCreateURL(server.Url(path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u) << "error " << Bass.ErrorGetCode();
        kw_channel_info info{};
        EXPECT_TRUE(Bass.ChannelGetInfo(h, &info));
        EXPECT_EQ(info.ctype, static_cast<uint32_t>(KW_CTYPE_MP3));
        EXPECT_TRUE(kwtest::WaitFor(
            [&] {
                const char* title = Bass.ChannelGetTags(h, KW_TAG_TITLE);
                return title != nullptr && title == Title;
            },
            20s));
        EXPECT_EQ(BitrateOf(h), "128");
        Bass.StreamFree(h);
    }
    Bass.Free();
}

}  // namespace
