// Ogg Vorbis through libvorbisfile, read as an unseekable stream: it follows
// chained streams (a new link per song on many stations) on its own, and each
// link's comments give the title.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "base/log.h"
#include "decode/dedicated_decoder.h"
#include "decode/decoder_table.h"

namespace kw {

namespace {

constexpr int kMaxFramesPerRead = 4096;
constexpr int kMaxErrorsInRow = 50;

class VorbisDecoder final : public DedicatedDecoder {
public:
    explicit VorbisDecoder(ReadFn read) : read_(std::move(read)) {}
    // Only a successful open leaves something to clear; vorbisfile cleans up after a failed one
    // itself.
    ~VorbisDecoder() override {
        if (opened_) ov_clear(&file_);
    }

    bool Start(int& error) {
        // In order read, seek, close, tell: with just the first, vorbisfile takes the source as
        // unseekable and never closes it.
        const ov_callbacks callbacks = {&ReadCallback, nullptr, nullptr, nullptr};
        error = KW_ERROR_FILEFORM;
        // this becomes the context of ReadCallback, which runs during this very call; the object
        // must not move afterwards.
        if (ov_open_callbacks(this, &file_, nullptr, 0, callbacks) != 0) return false;
        opened_ = true;
        const vorbis_info* vi = ov_info(&file_, -1);
        if (!vi) return false;
        info_.ctype = KW_CTYPE_OGG;
        info_.freq = uint32_t(vi->rate);
        info_.chans = uint32_t(vi->channels);
        // Rounds bits to the nearest kilobit: 127600 gives 128100 / 1000 = 128. A stream that
        // states no nominal rate leaves kbits as it was.
        if (vi->bitrate_nominal > 0) info_.kbits = uint32_t((vi->bitrate_nominal + 500) / 1000);
        // Covers the first link. link_ starts at 0, the same index, so Decode reports comments
        // again only from the next link on.
        SeeLinkComments();
        return DecodeFirstAudio(error);
    }

    bool Decode(std::vector<float>& out) override {
        const size_t start = out.size();
        // Goes on until out has grown: the resampler may give nothing for a short block, and holes
        // yield no samples.
        while (out.size() == start) {
            float** planes = nullptr;
            int link = 0;
            // planes points into vorbisfile's own buffers, one per channel, good until the next
            // read; they are mixed down before that.
            const long frames = ov_read_float(&file_, &planes, kMaxFramesPerRead, &link);
            if (frames == 0) return false;  // end of the stream
            if (frames < 0) {
                // A successful read resets the count, so only 51 errors in a row end the stream.
                if (++errors_in_row_ > kMaxErrorsInRow) {
                    KW_LOG("decode", "vorbis: error %ld", frames);
                    return false;
                }
                continue;  // a hole: decoding goes on after it
            }
            errors_in_row_ = 0;
            if (link != link_) {
                link_ = link;
                SeeLinkComments();
            }
            // Asked again for each block, because a chained link may bring another rate or channel
            // count.
            const vorbis_info* vi = ov_info(&file_, -1);
            if (!vi || vi->channels <= 0) continue;
            // DownmixToStereo appends, so the last block has to go first; the vector's memory is
            // reused.
            stereo_.clear();
            DownmixToStereo(planes, uint32_t(vi->channels), size_t(frames), stereo_);
            // The channel count is 2 whatever the source had, as the mixing is done; only the rate
            // is left to convert.
            shaper_.Append(stereo_.data(), size_t(frames), uint32_t(vi->rate), 2, out);
        }
        return true;
    }

private:
    static size_t ReadCallback(void* buf, size_t size, size_t count, void* self) {
        // Capped at 1 MiB, so the cast to int below cannot overflow. A shorter read than asked for
        // is allowed.
        const size_t wanted = std::min<size_t>(size * count, 1u << 20);
        const int n = static_cast<VorbisDecoder*>(self)->read_(static_cast<uint8_t*>(buf), int(wanted));
        // The end and an aborted read both come back as 0 items.
        return n > 0 ? size_t(n) / (size ? size : 1) : 0;  // vorbisfile reads bytes (size 1)
    }

    void SeeLinkComments() {
        vorbis_comment* vc = ov_comment(&file_, -1);
        if (!vc) return;
        SeeComments(vorbis_comment_query(vc, "ARTIST", 0), vorbis_comment_query(vc, "TITLE", 0));
    }

    // Used by ReadCallback for as long as file_ is open.
    ReadFn read_;
    OggVorbis_File file_{};
    bool opened_ = false;
    int link_ = 0;
    int errors_in_row_ = 0;
    std::vector<float> stereo_;
};

}  // namespace

std::unique_ptr<Decoder> OpenVorbisDecoder(Decoder::ReadFn read, Container, int& error) {
    auto decoder = std::make_unique<VorbisDecoder>(std::move(read));
    if (!decoder->Start(error)) return nullptr;
    return decoder;
}

}  // namespace kw
