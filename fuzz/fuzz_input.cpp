/*
 * Makes one private folder on the first call of PrivateFolder, keeps it for the whole run and puts
 * input files there, so that readers which take a path can work on bytes from memory. A step that
 * fails aborts.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <filesystem>

namespace kwfuzz {
namespace {

struct Folder {
    Folder() {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kwfuzz.XXXXXX";
        // mkdtemp replaces the six X in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern + "/";
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

}  // namespace

std::string PrivateFolder() {
    static Folder folder;
    return folder.path;
}

std::string WriteInput(const std::string& name, std::string_view bytes) {
    const std::string path = PrivateFolder() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace kwfuzz
