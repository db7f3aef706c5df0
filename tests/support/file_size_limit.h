// A full disk for the length of a scope: files of this process cannot grow
// past `bytes` (RLIMIT_FSIZE); a write beyond fails with EFBIG instead of
// raising SIGXFSZ.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kwtest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        Saved = {};
        Set = getrlimit(RLIMIT_FSIZE, &Saved) == 0;
        OldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = Saved;
        small.rlim_cur = bytes;
        Set = Set && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (Set) setrlimit(RLIMIT_FSIZE, &Saved);
        signal(SIGXFSZ, OldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return Set; }

private:
    struct rlimit Saved;
    bool Set = false;
    sighandler_t OldHandler;
};

}  // namespace kwtest
