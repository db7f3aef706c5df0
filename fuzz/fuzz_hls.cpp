// HLS: master and media playlists, the variant choice, and the ID3 titles in
// packed audio and MPEG-TS segments.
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
        kwfuzz::Check(media->target_duration > 0, "a target duration to wait for");
        for (size_t i = 1; i < media->segments.size(); ++i)
            kwfuzz::Check(media->segments[i].sequence > media->segments[i - 1].sequence, "segments in order");
        for (const kw::hls::Segment& s : media->segments) {
            kwfuzz::Check(!s.uri.empty(), "segments have addresses");
            kwfuzz::Check(!s.key.iv || s.key.iv->size() == 16, "an IV is one AES block");
        }
    }
    size_t tag = kw::hls::Id3TagSize(data, size);
    kwfuzz::Check(tag == 0 || tag >= 10, "a tag has its header");
    (void)kw::hls::Id3Title(data, size);
    (void)kw::hls::TsId3Title(data, size);
    return 0;
}
