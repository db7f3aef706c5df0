// FFmpeg's row for programs that link the decoder in (engine tests,
// benchmarks): nothing to load.
#include "decode/decoder.h"

namespace kw {

std::unique_ptr<Decoder> OpenFfmpegDecoder(Decoder::ReadFn read, Container container, int& error) {
    return Decoder::OpenWithFfmpeg(std::move(read), container, error);
}

}  // namespace kw
