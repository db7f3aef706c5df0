#include "temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kwtest {

namespace {

void Remove(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Folders still alive, with the process that made them. A test that ends its
// process with exit() (death tests) never destroys its fixture; the folders
// go when the process ends instead. A forked child leaves its parent's alone.
class LiveFolders {
public:
    ~LiveFolders() {
        std::lock_guard lock(mutex_);
        for (const auto& [pid, path] : folders_)
            if (pid == getpid()) Remove(path);
    }
    void Add(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        folders_.emplace_back(getpid(), path);
    }
    void Drop(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        std::erase_if(folders_, [&](const auto& entry) { return entry.second == path; });
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<pid_t, std::filesystem::path>> folders_;
};

LiveFolders& Live() {
    static LiveFolders live;
    return live;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    Live().Add(path_);
}

TempFolder::~TempFolder() {
    Remove(path_);
    Live().Drop(path_);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    const bool written = static_cast<bool>(out.flush());
    if (!written) ADD_FAILURE() << "could not write " << path;
    return written;
}

}  // namespace kwtest
