// The ICY deframer with any metadata interval, fed in any pieces: it gives
// the same audio and titles as a plain reading of the format does.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "net/icy_parser.h"

namespace {

struct Output {
    std::string audio;
    std::vector<std::string> meta;
};

// The format read in one go: `metaint` audio bytes, a length byte L, L*16
// bytes of metadata, NUL-padded; empty texts are not reported.
Output Reference(std::string_view body, size_t metaint) {
    Output out;
    if (metaint == 0) {
        out.audio = body;
        return out;
    }
    size_t pos = 0;
    while (pos < body.size()) {
        out.audio += body.substr(pos, metaint);
        pos += metaint;
        if (pos >= body.size()) break;
        const size_t length = static_cast<uint8_t>(body[pos++]) * size_t{16};
        if (length == 0) continue;
        if (pos + length > body.size()) break;  // cut off: never finished
        std::string text(body.substr(pos, length));
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        if (!text.empty()) out.meta.push_back(text);
        pos += length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwfuzz::Input in(data, size);
    // Mostly small intervals, so that the input holds many blocks.
    const uint16_t word = in.Word();
    const long metaint = (word & 0x8000) ? (word & 0x7FFF) : (word & 0x3F);
    const size_t chunk_count = in.Byte() % 16;
    std::string sizes;
    for (size_t i = 0; i < chunk_count; ++i) sizes += static_cast<char>(in.Byte());
    const std::string_view body = in.Rest();

    Output got;
    kw::net::IcyParser parser(metaint);
    auto audio = [&](const uint8_t* p, size_t n) { got.audio.append(reinterpret_cast<const char*>(p), n); };
    auto meta = [&](const std::string& text) { got.meta.push_back(text); };
    kwfuzz::FeedInChunks(in.RestData(), in.RestSize(), sizes,
                         [&](const uint8_t* p, size_t n) { parser.Feed(p, n, audio, meta); });

    const Output want = Reference(body, static_cast<size_t>(metaint));
    kwfuzz::Check(got.audio == want.audio, "audio bytes are exactly the blocks");
    kwfuzz::Check(got.meta == want.meta, "titles are exactly the metadata texts");
    return 0;
}
