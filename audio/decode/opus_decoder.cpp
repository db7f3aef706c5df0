// Ogg Opus through libopusfile, unseekable: chained links are followed, each
// link's tags give the title. Opus is always decoded at 48 kHz.
#include <opus/opusfile.h>

#include <algorithm>

#include "base/log.h"
#include "decode/dedicated_decoder.h"
#include "decode/decoder_table.h"

namespace kw {

namespace {

constexpr int kOpusRate = 48000;
constexpr int kMaxFramesPerRead = 5760;  // 120 ms, the longest Opus packet
constexpr int kMaxErrorsInRow = 50;

// Lets unique_ptr release the file through op_free, also when Start fails halfway.
struct FileFree {
    void operator()(OggOpusFile* f) const { op_free(f); }
};

class OpusDecoder final : public DedicatedDecoder {
public:
    explicit OpusDecoder(ReadFn read) : read_(std::move(read)) {}

    bool Start(int& error) {
        // Only reading is provided. Without seek and tell callbacks opusfile treats the source as
        // unseekable, and without a close callback it leaves the source alone.
        const OpusFileCallbacks callbacks = {&ReadCallback, nullptr, nullptr, nullptr};
        int err = 0;
        error = KW_ERROR_FILEFORM;
        // Opening already reads through ReadCallback, with this object as its context, so the
        // decoder must stay at one address while the file is open.
        file_.reset(op_open_callbacks(this, &callbacks, nullptr, 0, &err));
        if (!file_) return false;
        info_.ctype = KW_CTYPE_OGG;
        info_.freq = kOpusRate;
        // The channel count of the source, for information only: Decode asks for stereo whatever
        // it is. A negative result becomes 0.
        info_.chans = uint32_t(std::max(op_channel_count(file_.get(), -1), 0));
        // Noted before decoding starts, so that Decode does not report the first link's tags a
        // second time.
        link_ = op_current_link(file_.get());
        SeeLinkTags();
        return DecodeFirstAudio(error);
    }

    bool Decode(std::vector<float>& out) override {
        const size_t start = out.size();
        while (out.size() == start) {
            // The size counts floats, not frames: 5760 * 2 = 11520. The result counts frames per
            // channel.
            const int frames = op_read_float_stereo(file_.get(), buffer_, kMaxFramesPerRead * 2);
            if (frames == 0) return false;  // end of the stream
            if (frames < 0) {
                // Fifty errors in a row are skipped, the 51st ends the stream.
                if (++errors_in_row_ > kMaxErrorsInRow) {
                    KW_LOG("decode", "opus: error %d", frames);
                    return false;
                }
                continue;  // a hole: decoding goes on after it
            }
            errors_in_row_ = 0;
            // Checked after each read, since opusfile crosses into a new link by itself. The tags
            // are seen before that link's samples are appended.
            const int link = op_current_link(file_.get());
            if (link != link_) {
                link_ = link;
                SeeLinkTags();
            }
            shaper_.Append(buffer_, size_t(frames), kOpusRate, 2, out);
        }
        return true;
    }

private:
    static int ReadCallback(void* self, unsigned char* buf, int size) {
        const int n = static_cast<OpusDecoder*>(self)->read_(buf, size);
        // opusfile takes 0 as the end of the stream and a negative value as a failed read, so the
        // two stay apart.
        return n > 0 ? n : n == 0 ? 0 : -1;
    }

    void SeeLinkTags() {
        const OpusTags* tags = op_tags(file_.get(), -1);
        if (!tags) return;
        // Index 0 picks the first entry of each name; a missing one is passed on as null.
        SeeComments(opus_tags_query(tags, "ARTIST", 0), opus_tags_query(tags, "TITLE", 0));
    }

    ReadFn read_;
    std::unique_ptr<OggOpusFile, FileFree> file_;
    int link_ = -1;
    int errors_in_row_ = 0;
    // 11520 floats, about 46 KB, held in the object rather than on the decoding thread's stack.
    float buffer_[kMaxFramesPerRead * 2];
};

}  // namespace

std::unique_ptr<Decoder> OpenOpusDecoder(Decoder::ReadFn read, Container, int& error) {
    auto decoder = std::make_unique<OpusDecoder>(std::move(read));
    if (!decoder->Start(error)) return nullptr;
    return decoder;
}

}  // namespace kw
