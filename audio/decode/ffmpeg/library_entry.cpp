// The one symbol libkwdecode.so exports: how libbass.so reaches the decoder.
#include "decode/decoder.h"
#include "base/log.h"
#include "kwaudio.h"

namespace {
// No exception crosses into the engine: a failed open is an error code.
std::unique_ptr<kw::Decoder> OpenGuarded(kw::Decoder::ReadFn read, kw::Container container, int& error) {
    try {
        return kw::Decoder::OpenWithFfmpeg(std::move(read), container, error);
    } catch (const std::exception& e) {
        KW_LOG("decode", "opening failed: %s", e.what());
        error = KW_ERROR_MEM;
        return nullptr;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const kw::DecoderLibraryEntry* kw_decoder_entry() {
    static const kw::DecoderLibraryEntry entry{kw::DecoderLibraryEntry::kVersion, &OpenGuarded};
    return &entry;
}
