#include "decode/ffmpeg/ffmpeg_log.h"

#include <cstdarg>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"

namespace kw {
namespace {

constexpr size_t kMaxPendingBytes = 1024;  // a message FFmpeg builds from several calls

// FFmpeg may build one line from several calls: the parts are collected per thread.
void ForwardToLog(void* context, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;  // info, verbose and debug chatter
    thread_local std::string pending;
    thread_local int print_prefix = 1;
    char part[512];
    av_log_format_line2(context, level, format, args, part, sizeof part, &print_prefix);
    if (pending.size() < kMaxPendingBytes) pending += part;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    KW_LOG("decode", "ffmpeg: %s", pending.c_str());
    pending.clear();
}

}  // namespace

void RouteFfmpegMessages() {
    if (kwlog::Enabled("decode")) {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(ForwardToLog);
    } else {
        av_log_set_level(AV_LOG_QUIET);  // decode errors after a mid-stream start are normal
    }
}

}  // namespace kw
