// Decoder::Open for programs that link the decoder in (engine tests,
// benchmarks): nothing to load.
#include "decode/decoder.h"

namespace kw {

void PreloadDecoderLibrary() {}

std::unique_ptr<Decoder> Decoder::Open(ReadFn read, Container container, int& error) {
    return OpenWithFfmpeg(std::move(read), container, error);
}

}  // namespace kw
