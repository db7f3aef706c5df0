// HLS: master and media playlists, the variant choice, and the ID3 titles in
// packed audio and MPEG-TS segments.
#include "base/title_text.h"
#include "fuzz_input.h"
#include "hls/hls_id3.h"
#include "hls/hls_playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string base = "https://example.org/live/index.m3u8";
    if (auto master = kw::hls::ParseMaster(text, base)) {
        const kw::hls::Variant* chosen = kw::hls::ChooseVariant(*master, 320000);
        kwfuzz::Check((chosen == nullptr) == master->variants.empty(), "a variant is chosen when there is one");
    }
    if (auto media = kw::hls::ParseMedia(text, base)) {
        kwfuzz::Check(media->target_duration >= kw::hls::kMinTargetDuration &&
                          media->target_duration <= kw::hls::kMaxTargetDuration,
                      "a sane target duration to wait for");
        // What is kept grows with the text by a small factor, beside a fixed allowance
        // for the most segments kept with their resolved addresses.
        const size_t allowance = kw::hls::kMaxSegments * (sizeof(kw::hls::Segment) + 2 * base.size() + 64);
        kwfuzz::Check(kw::hls::ParsedBytes(*media) <= 8 * size + allowance, "parsed size within a factor of the text");
        kwfuzz::Check(media->segments.size() <= kw::hls::kMaxSegments, "segments kept are bounded");
        for (size_t i = 1; i < media->segments.size(); ++i)
            kwfuzz::Check(media->segments[i].sequence > media->segments[i - 1].sequence, "segments in order");
        for (const kw::hls::Segment& s : media->segments) {
            kwfuzz::Check(!s.uri.empty(), "segments have addresses");
            kwfuzz::Check(s.key && s.map_uri, "keys and maps are shared, never missing");
            kwfuzz::Check(!s.key->iv || s.key->iv->size() == 16, "an IV is one AES block");
            kwfuzz::Check(s.uri.size() <= kw::hls::kMaxUriBytes, "addresses are bounded");
            kwfuzz::Check(s.duration >= 0 && s.duration <= 3600, "durations are sane");
        }
    }
    size_t tag = kw::hls::Id3TagSize(data, size);
    kwfuzz::Check(tag == 0 || tag >= 10, "a tag has its header");
    kwfuzz::Check(kw::hls::Id3Title(data, size).size() <= kw::kMaxTitleBytes, "titles are bounded");
    kwfuzz::Check(kw::hls::TsId3Title(data, size).size() <= kw::kMaxTitleBytes, "titles are bounded");
    return 0;
}
