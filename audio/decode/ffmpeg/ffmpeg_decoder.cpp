// FFmpeg demuxing, decoding and resampling: the decoder table's row for
// MPEG-TS, MP4 and whatever no dedicated decoder takes. Built into
// libkwdecode.so, never into libbass.so.
#include "decode/decoder.h"

#include <cstring>

#include "base/ffmpeg_ptr.h"
#include "base/pcm_format.h"
#include "base/title_text.h"
#include "decode/ffmpeg/ffmpeg_log.h"
#include "base/log.h"
#include "kwaudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kw {

namespace {
// Opening wires a pull callback into an FFmpeg demuxer, picks the first audio stream, opens its
// codec and decodes until the first samples are out, so the source's rate and channels are known
// when the decoder is returned. After that each Decode call loops: take a frame from the codec,
// convert it to interleaved stereo floats at the engine's rate, and feed another packet when the
// codec wants one. Impl holds the whole state, and the outer class forwards to it. At the end of
// input the codec is drained first and the resampler second, so the last samples are not lost.
constexpr int kIoBufferSize = 4096;
constexpr int kMaxErrorsInRow = 50;  // decode errors right after a mid-stream start are normal
constexpr int64_t kProbeSize = 32768;

// A null result means no format is forced, and FFmpeg then probes the data itself.
const char* ForcedFormatName(Container c) {
    switch (c) {
        case Container::Mp3: return "mp3";
        case Container::Adts: return "aac";
        case Container::Ogg: return "ogg";
        case Container::Mp4: return "mp4";
        case Container::MpegTs: return "mpegts";
        case Container::Unknown: break;
    }
    return nullptr;
}

// The container is tested before the codec, so AAC inside MP4 reports MP4, while AAC inside
// MPEG-TS falls through to AAC. A combination with no type of its own gives 0.
uint32_t CodecType(const AVFormatContext* fc, AVCodecID codec) {
    std::string name = fc->iformat ? fc->iformat->name : "";
    if (name == "ogg") return KW_CTYPE_OGG;
    // FFmpeg names this demuxer with a comma-separated list that contains mp4, so equality would
    // not match.
    if (name.find("mp4") != std::string::npos) return KW_CTYPE_MP4;
    if (name == "aac" || codec == AV_CODEC_ID_AAC) return KW_CTYPE_AAC;
    if (codec == AV_CODEC_ID_MP3) return KW_CTYPE_MP3;
    if (codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_OPUS) return KW_CTYPE_OGG;
    return 0;
}

// An artist without a title yields an empty string, which the caller takes as no news.
std::string TitleFromDictionary(const AVDictionary* dict) {
    const AVDictionaryEntry* title = av_dict_get(dict, "title", nullptr, 0);
    const AVDictionaryEntry* artist = av_dict_get(dict, "artist", nullptr, 0);
    if (title && artist) return std::string(artist->value) + " - " + title->value;
    if (title) return title->value;
    return {};
}
}  // namespace

// The FFmpeg decoder behind the interface.
class FfmpegDecoder final : public Decoder {
public:
    struct Impl;
    explicit FfmpegDecoder(std::unique_ptr<Impl> impl);
    ~FfmpegDecoder() override;
    bool Decode(std::vector<float>& out) override;
    std::vector<float> TakePending() override;
    const DecoderInfo& Info() const override;
    bool TakeTitle(std::string& title) override;

    std::vector<float> pending_;  // decoded by OpenWithFfmpeg

private:
    friend class Decoder;  // OpenWithFfmpeg sets the bit rate
    std::unique_ptr<Impl> impl_;
};

// Members are destroyed in reverse order, so the format context closes while the I/O context it
// reads through still exists. FFmpeg keeps a raw pointer to this object for ReadPacket, so it has
// to stay at one heap address; moving the owning unique_ptr is fine.
struct FfmpegDecoder::Impl {
    ReadFn read;
    AvioPtr avio;
    FormatPtr format;
    CodecPtr codec;
    SwrPtr swr;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    int stream_index = -1;
    bool is_ogg = false;
    // The input format swr was built for; Convert compares each frame with it.
    int in_rate = 0;
    int in_format = -1;
    AVChannelLayout in_layout{};
    int errors_in_row = 0;
    // These three flags are set in this order as the stream runs out and are not cleared again.
    bool input_ended = false;
    bool decoder_flushed = false;
    bool swr_drained = false;
    DecoderInfo info;
    std::string title;
    bool title_changed = false;

    ~Impl() { av_channel_layout_uninit(&in_layout); }

    // A negative result from the source becomes AVERROR_EXIT, which FeedPacket tells apart from a
    // normal end so that an abort stops decoding at once.
    static int ReadPacket(void* opaque, uint8_t* buf, int size) {
        int n = static_cast<Impl*>(opaque)->read(buf, size);
        if (n > 0) return n;
        return n == 0 ? AVERROR_EOF : AVERROR_EXIT;  // never 0: FFmpeg would spin
    }

    // Read, send and receive errors share this counter, and only a decoded frame resets it. The
    // first 50 in a row return true, the 51st false.
    bool CountError() { return ++errors_in_row <= kMaxErrorsInRow; }

    void ReadStreamComments() {
        AVStream* st = format->streams[stream_index];
        if (!is_ogg) return;
        std::string t = TitleFromDictionary(st->metadata);
        // Opus keeps appending to the dictionary; emptying it makes each update
        // hold only the new comments.
        av_dict_free(&st->metadata);
        // FFmpeg leaves clearing this flag to its user; if it stayed set, FeedPacket would come
        // here for every packet.
        st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        if (!t.empty() && t != title) {
            title = t;
            title_changed = true;
        }
    }

    bool RebuildResampler(const AVFrame* f) {
        AVChannelLayout in{};
        av_channel_layout_copy(&in, &f->ch_layout);
        // Some streams give only a channel count. The resampler needs speaker positions, so the
        // default layout for that count stands in.
        if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
            int n = in.nb_channels;
            av_channel_layout_uninit(&in);
            av_channel_layout_default(&in, n);
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* s = nullptr;
        int r = swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_FLT, kOutputRate, &in,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        bool mono = in.nb_channels == 1;
        av_channel_layout_uninit(&in);
        // Ownership passes before the result is checked, so a failed setup is freed as well.
        swr.reset(s);
        // Mono goes to both speakers at full level, not 3 dB down.
        static const double kMonoToStereo[2] = {1.0, 1.0};
        // The matrix has to be set before swr_init. It holds one gain per output channel for the
        // single input channel.
        if (r >= 0 && mono) swr_set_matrix(s, kMonoToStereo, 1);
        if (r < 0 || swr_init(swr.get()) < 0) {
            // With swr empty, this frame is dropped and the next one tries to build a resampler
            // again.
            swr.reset();
            return false;
        }
        in_rate = f->sample_rate;
        in_format = f->format;
        av_channel_layout_uninit(&in_layout);
        // The frame's own layout is stored, not the default put in its place; otherwise frames
        // without a channel order would seem changed each time and force a rebuild.
        av_channel_layout_copy(&in_layout, &f->ch_layout);
        return true;
    }

    // Null input with 0 samples flushes what the resampler has buffered.
    void AppendResampled(const uint8_t** input, int in_samples, std::vector<float>& out) {
        // This is an upper bound. The vector grows by it and is then cut to what was written: with
        // a bound of 1200 and 1152 converted, 48 samples per channel are trimmed. A conversion
        // error trims back to the old size.
        int max_out = swr_get_out_samples(swr.get(), in_samples);
        if (max_out <= 0) return;
        size_t old = out.size();
        out.resize(old + size_t(max_out) * kOutputChannels);
        auto* dst = reinterpret_cast<uint8_t*>(out.data() + old);
        int n = swr_convert(swr.get(), &dst, max_out, input, in_samples);
        out.resize(old + size_t(n > 0 ? n : 0) * kOutputChannels);
    }

    void Convert(const AVFrame* f, std::vector<float>& out) {
        if (f->sample_rate <= 0 || f->nb_samples <= 0) return;
        if (!swr || f->sample_rate != in_rate || f->format != in_format ||
            av_channel_layout_compare(&f->ch_layout, &in_layout) != 0) {
            if (swr) AppendResampled(nullptr, 0, out);  // keep the tail of the old format
            if (!RebuildResampler(f)) return;
        }
        // Describes the source, not the converted output, and is taken from the first convertible
        // frame; later format changes leave it alone.
        if (info.freq == 0) {
            info.freq = uint32_t(f->sample_rate);
            info.chans = uint32_t(f->ch_layout.nb_channels);
        }
        // extended_data covers planar audio with more channels than the frame's fixed data array
        // can hold.
        AppendResampled(const_cast<const uint8_t**>(f->extended_data), f->nb_samples, out);
    }

    // Feeds one packet of our stream to the decoder. False: no more input.
    bool FeedPacket() {
        // A null packet puts the codec into draining mode. This call returns true so that Decode
        // collects the delayed frames; the next one reports the end.
        if (input_ended) {
            if (decoder_flushed) return false;
            decoder_flushed = true;
            avcodec_send_packet(codec.get(), nullptr);
            return true;
        }
        int r = av_read_frame(format.get(), packet.get());
        if (r == AVERROR_EXIT) return false;  // aborted: the context is not used again
        if (r < 0) {
            // A read error short of the end is tolerated until the counter runs out. Even then
            // true is returned, so the codec is still drained.
            if (r == AVERROR_EOF || format->pb->eof_reached || !CountError()) input_ended = true;
            if (input_ended && r != AVERROR_EOF && !format->pb->eof_reached) KW_LOG("decode", "too many read errors in a row");
            return true;
        }
        if (packet->stream_index == stream_index) {
            if (format->streams[stream_index]->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED)
                ReadStreamComments();
            r = avcodec_send_packet(codec.get(), packet.get());
            if (r < 0 && r != AVERROR(EAGAIN) && !CountError()) input_ended = true;
            if (input_ended) KW_LOG("decode", "more than %d packets in a row do not decode", kMaxErrorsInRow);
        }
        av_packet_unref(packet.get());
        return true;
    }

    bool Decode(std::vector<float>& out) {
        size_t start = out.size();
        // A frame can yield no samples, for example while the resampler fills up, so the loop
        // waits for growth rather than for a frame.
        while (out.size() == start) {
            int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) {
                errors_in_row = 0;
                Convert(frame.get(), out);
                av_frame_unref(frame.get());
                continue;
            }
            // EAGAIN is the normal request for input and is not counted. Other errors are, and
            // past the limit they take the same path as the end of the stream.
            if (r == AVERROR(EAGAIN) || (r != AVERROR_EOF && CountError())) {
                if (!FeedPacket()) return false;
                continue;
            }
            // End of the decoder's output: hand out what the resampler still holds.
            if (swr && !swr_drained) {
                // Set before draining, so an empty tail leads to the return below on the next turn
                // instead of looping.
                swr_drained = true;
                AppendResampled(nullptr, 0, out);
                continue;
            }
            return false;
        }
        return true;
    }
};

namespace {

// The MP3 decoder reports the rate of the frames it decoded; other formats
// carry a nominal rate in their headers, if any. Values beyond any audio
// codec's rates come from a broken header and count as unknown.
uint32_t ReportedKbits(const AVCodecContext& codec, const AVCodecParameters& par) {
    constexpr int64_t kMaxBitsPerSecond = 2'000'000;
    const int64_t bits = codec.bit_rate > 0 ? codec.bit_rate : par.bit_rate;
    // Rounds to the nearest kilobit: 127999 gives 128 and 64499 gives 64.
    if (bits <= 0 || bits > kMaxBitsPerSecond) return 0;
    return uint32_t((bits + 500) / 1000);
}

}  // namespace

FfmpegDecoder::FfmpegDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
FfmpegDecoder::~FfmpegDecoder() = default;

std::unique_ptr<Decoder> Decoder::OpenWithFfmpeg(ReadFn read, Container container, int& error) {
    // Decode errors right after a mid-stream start are expected; keep stderr clean.
    static const bool quiet = [] {
        RouteFfmpegMessages();
        return true;
    }();
    (void)quiet;
    using Impl = FfmpegDecoder::Impl;
    auto impl = std::make_unique<Impl>();
    impl->read = std::move(read);
    // From here on, error is set ahead to the code that the next steps return if they fail.
    error = KW_ERROR_MEM;
    if (!impl->packet || !impl->frame) return nullptr;
    auto* io_buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!io_buffer) return nullptr;
    AVIOContext* pb = avio_alloc_context(io_buffer, kIoBufferSize, 0, impl.get(), &Impl::ReadPacket, nullptr, nullptr);
    if (!pb) {
        // Until the I/O context exists, nothing else owns the buffer.
        av_free(io_buffer);
        return nullptr;
    }
    impl->avio.reset(pb);
    // The source can only be read forwards, so demuxers must not try to seek.
    pb->seekable = 0;
    AVFormatContext* fc = avformat_alloc_context();
    if (!fc) return nullptr;
    fc->pb = pb;
    fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    fc->probesize = kProbeSize;
    const char* forced = ForcedFormatName(container);
    const AVInputFormat* input_format = forced ? av_find_input_format(forced) : nullptr;
    error = KW_ERROR_FILEFORM;
    if (avformat_open_input(&fc, nullptr, input_format, nullptr) < 0) {
        KW_LOG("decode", "no known format in the data");
        return nullptr;  // fc freed
    }
    // Taken over only now, since a failed open has already freed the context.
    impl->format.reset(fc);
    // MP3 and ADTS need no stream analysis (it would read ~24 KB first); the
    // decoder learns rate and layout from the frames.
    if (container == Container::Mp4 || container == Container::Unknown) avformat_find_stream_info(fc, nullptr);
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            impl->stream_index = int(i);
            break;
        }
    if (impl->stream_index < 0) KW_LOG("decode", "the %s data holds no audio", fc->iformat->name);
    if (impl->stream_index < 0) return nullptr;
    AVCodecParameters* par = fc->streams[impl->stream_index]->codecpar;
    error = KW_ERROR_CODEC;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) KW_LOG("decode", "no decoder for %s", avcodec_get_name(par->codec_id));
    if (!codec) return nullptr;
    impl->codec.reset(avcodec_alloc_context3(codec));
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), par) < 0 ||
        avcodec_open2(impl->codec.get(), codec, nullptr) < 0)
        return nullptr;
    impl->is_ogg = std::strcmp(fc->iformat->name, "ogg") == 0;
    impl->info.ctype = CodecType(fc, par->codec_id);
    impl->ReadStreamComments();

    auto decoder = std::make_unique<FfmpegDecoder>(std::move(impl));
    error = KW_ERROR_DECODE;
    // The first audio goes to pending_, and later Decode calls continue after it.
    if (!decoder->Decode(decoder->pending_)) {
        KW_LOG("decode", "the first %s frames do not decode", fc->iformat->name);
        return nullptr;
    }
    // Read after the first decode, when the codec context may have learned its rate. par is still
    // valid because the format context moved along with impl.
    decoder->impl_->info.kbits = ReportedKbits(*decoder->impl_->codec, *par);
    error = KW_OK;
    return decoder;
}

bool FfmpegDecoder::Decode(std::vector<float>& out) { return impl_->Decode(out); }

// Hands over the audio decoded while opening; a caller that skips this loses the start of the
// stream.
std::vector<float> FfmpegDecoder::TakePending() { return std::move(pending_); }

const DecoderInfo& FfmpegDecoder::Info() const { return impl_->info; }

bool FfmpegDecoder::TakeTitle(std::string& title) {
    if (!impl_->title_changed) return false;
    impl_->title_changed = false;
    // Only the copy handed out is bounded. The full title stays for comparison with later
    // comments.
    title = BoundedTitle(impl_->title);
    return true;
}

}  // namespace kw
