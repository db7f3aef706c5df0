// FFmpeg's row for libbass.so: the FFmpeg decoder comes from libkwdecode.so,
// loaded the first time a stream needs it and kept for the process's life.
// Stations in the formats the dedicated decoders take never load it, and so
// never map FFmpeg's ~100 libraries.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "decode/decoder.h"
#include "kwaudio.h"

namespace kw {

namespace {

constexpr const char* kLibraryName = "libkwdecode.so";

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside libbass.so as it was opened, beside the file a link points to, then
// the usual library search path.
std::vector<std::string> LibraryCandidates() {
    std::vector<std::string> paths;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OpenFfmpegDecoder), &info) && info.dli_fname) {
        const std::string self = info.dli_fname;
        if (self.find('/') != std::string::npos) paths.push_back(FolderOf(self) + kLibraryName);
        if (char* resolved = realpath(self.c_str(), nullptr)) {
            paths.push_back(FolderOf(resolved) + kLibraryName);
            free(resolved);
        }
    }
    paths.push_back(kLibraryName);
    return paths;
}

const DecoderLibraryEntry* LoadEntry() {
    std::string why = "not found";
    for (const std::string& path : LibraryCandidates()) {
        void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            if (const char* text = dlerror()) why = text;
            continue;
        }
        auto entry_fn = reinterpret_cast<const DecoderLibraryEntry* (*)()>(dlsym(library, kKwDecoderEntry));
        const DecoderLibraryEntry* entry = entry_fn ? entry_fn() : nullptr;
        if (entry && entry->version == DecoderLibraryEntry::kVersion) return entry;  // stays loaded
        why = path + " is of another version";
        dlclose(library);
    }
    KW_LOG("decode", "%s could not be loaded: %s", kLibraryName, why.c_str());
    return nullptr;
}

// Loaded once per process by the first opener that needs it; a failed load
// is not retried.
const DecoderLibraryEntry* Entry() {
    static std::once_flag once;
    static const DecoderLibraryEntry* entry = nullptr;
    std::call_once(once, [] { entry = LoadEntry(); });
    return entry;
}

}  // namespace

std::unique_ptr<Decoder> OpenFfmpegDecoder(Decoder::ReadFn read, Container container, int& error) {
    const DecoderLibraryEntry* entry = Entry();
    if (!entry) {
        error = KW_ERROR_CODEC;
        return nullptr;
    }
    return entry->open(std::move(read), container, error);
}

}  // namespace kw
