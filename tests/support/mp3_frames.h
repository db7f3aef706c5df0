// Synthetic MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, no padding), each
// marked with its number: enough for a framer to find and a test to tell
// which frames went where.
#pragma once

#include <cstddef>
#include <string>

namespace kwtest {

constexpr size_t Mp3FrameBytes = 417;

// Frames `from` up to (not including) `to`, back to back.
inline std::string Mp3Frames(int from, int to) {
    std::string bytes;
    for (int i = from; i < to; ++i) {
        std::string frame(Mp3FrameBytes, '\0');
        frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[10] = char(i);
        bytes += frame;
    }
    return bytes;
}

}  // namespace kwtest
