// A scratch folder per test and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>

namespace kwtest {

// A fresh folder /tmp/<prefix>.XXXXXX, removed with everything in it when
// the object goes, or at the latest when the process exits normally (also by
// exit() inside a death test). Throws std::runtime_error when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "kwtmp");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder with a trailing separator, as the player's folders are written.
    std::string Folder() const { return path_.string() + "/"; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole file byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content; false when it cannot be written.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kwtest
