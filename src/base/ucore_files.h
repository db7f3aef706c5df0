// Text files and data files: reading with their byte-order mark, bounded
// sizes, atomic rewrites, complete writes to a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Lines of a text file; remembers the byte-order mark it was read with and
// writes back in the same encoding.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };
struct TTextLines {
    std::vector<std::string> Lines;
    TTextEncoding Encoding = TTextEncoding::Utf8;
    // Writes all lines, each followed by LF, atomically (temporary file and
    // rename; a symbolic link is followed to its target). False on failure.
    bool SaveToFile(const std::string& path) const;
};
bool ReadTextLines(const std::string& path, TTextLines& lines);
// The same text as ReadTextLines gives, its lines joined, each followed by LF.
bool ReadTextJoined(const std::string& path, std::string& text);

// Data files are read only when they are regular files of at most this size;
// anything else reads as missing and is never replaced.
constexpr int64_t MaxDataFileBytes = 64 * 1024 * 1024;
struct stat;
bool IsDataFile(const struct stat& st);

// Writes `data` to `path` atomically: temporary file beside the target, then
// rename; a symbolic link is followed so the link itself survives. An
// existing target is replaced only when it is a data file the user may write
// (its own write permission for the effective ids; root, who may write
// anything, only with the owner's write bit), and the new file keeps its
// owner, group and mode; otherwise it stays as it is and the result is false.
bool WriteFileAtomic(const std::string& path, const std::string& data);
// Removes temporary files that a rewrite of `path` by WriteFileAtomic left
// behind when it was killed (".<name>.tmp-XXXXXX" beside the target).
void DeleteStaleTempFiles(const std::string& path);

// Writes all of `data` to `fd`, going on after an interrupted write; false on
// an error (errno says which).
bool WriteAll(int fd, const void* data, size_t length);
inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }
