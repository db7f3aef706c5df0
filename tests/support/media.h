// Test media made with the real ffmpeg.
#pragma once

#include <filesystem>
#include <string>

namespace kwtest {

// Writes `path` with `ffmpeg -nostdin -v error -y <options> <path>`; the
// options are split at blanks, e.g.
//   "-f lavfi -i sine=frequency=440:duration=8 -ac 2 -c:a libvorbis".
// Returns ffmpeg's exit code (-1 when it did not run); `messages` gets what
// it printed.
int MakeMedia(const std::string& options, const std::filesystem::path& path, std::string* messages = nullptr);

}  // namespace kwtest
