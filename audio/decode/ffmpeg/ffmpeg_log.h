// FFmpeg's own messages: silent, or lines of the "decode" log when KLANGWERFT_LOG asks for it.
#pragma once

namespace kw {
// Once per process, before FFmpeg is first used.
void RouteFfmpegMessages();
}  // namespace kw
