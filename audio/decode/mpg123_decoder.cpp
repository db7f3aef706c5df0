// MP3 (and MPEG audio layers I/II) through libmpg123 in feed mode: we hand it
// the bytes, it hands back float frames at the stream's own rate.
#include <mpg123.h>

#include <mutex>

#include "base/log.h"
#include "decode/dedicated_decoder.h"
#include "decode/decoder_table.h"

namespace kw {

namespace {

constexpr int kReadChunk = 4096;
// Counts consecutive failures only: any decoded frame sets the count back to 0, so scattered
// damage never ends the stream.
constexpr int kMaxErrorsInRow = 50;  // errors right after a mid-stream start are normal

struct HandleFree {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

// Start sets the handle up and Decode then pulls frames from it, feeding more bytes whenever
// libmpg123 runs dry. Samples go through shaper_ on their way to the caller.
class Mpg123Decoder final : public DedicatedDecoder {
public:
    explicit Mpg123Decoder(ReadFn read) : read_(std::move(read)) {}

    bool Start(int& error) {
        // Concurrent openers wait here until the one mpg123_init call has finished.
        static std::once_flag init;
        std::call_once(init, [] { mpg123_init(); });
        // The error code is set ahead of the steps that can fail, so a bare "return false" already
        // carries it: out of memory up to here, unknown format from the feed on.
        error = KW_ERROR_MEM;
        int err = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &err));
        if (!handle_) return false;
        mpg123_handle* h = handle_.get();
        // Float out; a long run of junk is the undecoded-data limit's to judge, not a resync limit's.
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0);
        // Clears libmpg123's default formats; the loop then allows 32-bit float alone, mono or
        // stereo, at each rate it supports. Decode's cast to float and the shaper's limit of two
        // channels both rest on this.
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        error = KW_ERROR_FILEFORM;
        if (mpg123_open_feed(h) != MPG123_OK) return false;
        if (!DecodeFirstAudio(error)) return false;
        info_.ctype = KW_CTYPE_MP3;
        // Asked for only after the first audio, because libmpg123 knows the bitrate once it has
        // parsed a frame header. Without a positive value kbits stays as it was.
        mpg123_frameinfo frame{};
        if (mpg123_info(h, &frame) == MPG123_OK && frame.bitrate > 0) info_.kbits = uint32_t(frame.bitrate);
        return true;
    }

    bool Decode(std::vector<float>& out) override {
        const size_t start = out.size();
        // Runs until out has grown, so true means new samples. A format change, a tolerated error
        // or a frame the resampler holds back just goes round again.
        while (out.size() == start) {
            off_t frame_number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int r = mpg123_decode_frame(handle_.get(), &frame_number, &audio, &bytes);
            if (r == MPG123_NEED_MORE) {
                if (!Feed()) return false;
            } else if (r == MPG123_NEW_FORMAT) {
                // A new format is announced before its samples, so rate_ and channels_ are updated
                // in time for the frame count below.
                long rate = 0;
                int enc = 0;
                mpg123_getformat(handle_.get(), &rate, &channels_, &enc);
                rate_ = uint32_t(rate > 0 ? rate : 0);
                // info_ keeps the first format found; a later change reaches only the shaper.
                if (info_.freq == 0) {
                    info_.freq = rate_;
                    info_.chans = uint32_t(channels_);
                }
            } else if (r == MPG123_OK) {
                errors_in_row_ = 0;
                // Bytes become frames by sample size and channel count: 9216 bytes of stereo float
                // are 9216 / 4 / 2 = 1152 frames. The buffer belongs to the handle, and Append
                // copies from it before the next decode call.
                if (audio && bytes > 0)
                    shaper_.Append(reinterpret_cast<const float*>(audio), bytes / sizeof(float) / size_t(channels_),
                                   rate_, uint32_t(channels_), out);
            } else if (r == MPG123_DONE || ++errors_in_row_ > kMaxErrorsInRow) {
                // Reached at the end of the track or on the 51st error in a row; only the latter
                // is logged.
                if (r != MPG123_DONE) KW_LOG("decode", "mpg123: %s", mpg123_strerror(handle_.get()));
                return false;
            }
        }
        return true;
    }

private:
    bool Feed() {
        unsigned char buf[kReadChunk];
        const int n = read_(buf, kReadChunk);
        if (n <= 0) return false;  // end or aborted: no tail to flush in feed mode
        return mpg123_feed(handle_.get(), buf, size_t(n)) == MPG123_OK;
    }

    ReadFn read_;
    std::unique_ptr<mpg123_handle, HandleFree> handle_;
    uint32_t rate_ = 0;
    // Starts non-zero because Decode divides by it.
    int channels_ = 2;
    int errors_in_row_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenMpg123Decoder(Decoder::ReadFn read, Container, int& error) {
    auto decoder = std::make_unique<Mpg123Decoder>(std::move(read));
    if (!decoder->Start(error)) return nullptr;
    return decoder;
}

}  // namespace kw
