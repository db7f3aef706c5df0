// Owning pointers for the FFmpeg objects the engine uses.
#pragma once
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace kw {

struct AvioFree {
    void operator()(AVIOContext* p) const {
        // The buffer goes first: avio_context_free does not release it, and p->buffer cannot be
        // reached once the context is gone.
        av_freep(&p->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(&p);
    }
};
struct FormatClose {
    // Does not free an AVIOContext supplied by the caller, so its AvioPtr must outlive this
    // pointer. Passing &p lets FFmpeg null just the local copy.
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct SwrFree {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct AvFree {
    // For memory from av_malloc, which must go back through av_free rather than delete or free.
    void operator()(void* p) const { av_free(p); }
};

using AvioPtr = std::unique_ptr<AVIOContext, AvioFree>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace kw
