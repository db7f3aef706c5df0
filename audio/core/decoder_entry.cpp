// The one symbol libkwdecode.so exports: how libbass.so reaches the decoder.
#include "core/decoder.h"

extern "C" __attribute__((visibility("default"))) const kw::DecoderLibraryEntry* kw_decoder_entry() {
    static const kw::DecoderLibraryEntry entry{kw::DecoderLibraryEntry::kVersion, &kw::Decoder::OpenWithFfmpeg};
    return &entry;
}
