// Helpers shared by the fuzz targets: reading the fuzzer's bytes as numbers
// and chunk sizes, and handing them to the player's file readers through a
// private program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kwfuzz {

// Takes bytes from the front of the input; gives 0 once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    std::string_view Rest() const { return {reinterpret_cast<const char*>(data_), size_}; }
    const uint8_t* RestData() const { return data_; }
    size_t RestSize() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Feeds `data` to `feed` in pieces whose sizes come from `sizes` (1..256,
// repeating), so that every split of a header or block gets tried.
template <class Feed>
void FeedInChunks(const uint8_t* data, size_t size, std::string_view sizes, Feed feed) {
    size_t k = 0;
    while (size > 0) {
        size_t n = sizes.empty() ? size : static_cast<uint8_t>(sizes[k++ % sizes.size()]) + size_t{1};
        if (n > size) n = size;
        feed(data, n);
        data += n;
        size -= n;
    }
}

// A private folder (in memory where possible) that stands in for the program
// folder; removed at exit. Returns it with a trailing "/".
std::string PrivateFolder();

// Replaces `name` in the private folder with `bytes`; returns its path.
std::string WriteInput(const std::string& name, std::string_view bytes);

// Stops the run when an invariant does not hold: the fuzzer keeps the input.
inline void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace kwfuzz
