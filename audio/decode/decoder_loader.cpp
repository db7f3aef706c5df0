// Decoder::Open for libbass.so: the decoder and FFmpeg come from
// libkwdecode.so, loaded once per process on a worker thread so that neither
// loading the engine nor the player's start-up pays for it. The load waits a
// moment first: while it runs it holds the dynamic loader's lock, which the
// program's own start-up needs too (GUI modules, new threads). An open that
// needs the decoder ends that wait at once.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "decode/decoder.h"
#include "kwaudio.h"

namespace kw {

namespace {

constexpr const char* kLibraryName = "libkwdecode.so";
constexpr auto kLoadTimeout = std::chrono::seconds(20);
constexpr auto kStartupGrace = std::chrono::milliseconds(250);

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside libbass.so as it was opened, beside the file a link points to, then
// the usual library search path.
std::vector<std::string> LibraryCandidates() {
    std::vector<std::string> paths;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PreloadDecoderLibrary), &info) && info.dli_fname) {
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
    for (const std::string& path : LibraryCandidates()) {
        void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!library) KW_LOG("decode", "not loaded: %s", path.c_str());
        if (!library) continue;
        auto entry_fn = reinterpret_cast<const DecoderLibraryEntry* (*)()>(dlsym(library, kKwDecoderEntry));
        const DecoderLibraryEntry* entry = entry_fn ? entry_fn() : nullptr;
        if (entry && entry->version == DecoderLibraryEntry::kVersion) return entry;  // stays loaded
        dlclose(library);
    }
    return nullptr;
}

// Process-wide. The loader thread writes the result once under the lock;
// any thread may wait for it.
class DecoderLibrary {
public:
    static DecoderLibrary& Instance() {
        static DecoderLibrary library;
        return library;
    }
    ~DecoderLibrary() {
        if (thread_.joinable()) thread_.join();
    }

    void StartLoading() {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "audio-load");
            {
                std::unique_lock lock(mutex_);
                wanted_.wait_for(lock, kStartupGrace, [this] { return needed_; });
            }
            const DecoderLibraryEntry* entry = LoadEntry();
            std::lock_guard done_lock(mutex_);
            entry_ = entry;
            done_ = true;
            loaded_.notify_all();
        });
    }

    // Null when the library could not be loaded in time.
    const DecoderLibraryEntry* Wait() {
        StartLoading();
        std::unique_lock lock(mutex_);
        needed_ = true;
        wanted_.notify_all();
        loaded_.wait_for(lock, kLoadTimeout, [this] { return done_; });
        return entry_;
    }

private:
    DecoderLibrary() = default;

    std::mutex mutex_;
    std::condition_variable loaded_;
    std::condition_variable wanted_;
    std::thread thread_;
    bool started_ = false;
    bool needed_ = false;  // an open waits: no more grace
    bool done_ = false;
    const DecoderLibraryEntry* entry_ = nullptr;
};

}  // namespace

void PreloadDecoderLibrary() { DecoderLibrary::Instance().StartLoading(); }

std::unique_ptr<Decoder> Decoder::Open(ReadFn read, Container container, int& error) {
    const DecoderLibraryEntry* entry = DecoderLibrary::Instance().Wait();
    if (!entry) {
        KW_LOG("decode", "no usable decoder library (libkwdecode.so)");
        error = KW_ERROR_CODEC;
        return nullptr;
    }
    return entry->open(std::move(read), container, error);
}

}  // namespace kw
