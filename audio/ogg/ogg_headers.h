// Ogg streams cannot be decoded from the middle: the codec's header pages
// come only at the start of each chain. The engine remembers the header pages
// of the latest chain seen on a network stream, so that a stream over the
// timeshift buffer (which starts mid-stream) can be prefixed with them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw {

// Follows the pages of an Ogg byte stream and publishes each chain's header
// pages (the BOS page up to the first page with a granule position) once complete.
class OggHeaderTracker {
public:
    void Feed(const uint8_t* data, size_t size);

private:
    void OnPage();

    std::vector<uint8_t> page_;
    size_t page_size_ = 0;  // 0 while the header of the page is incomplete
    std::vector<uint8_t> headers_;
    bool collecting_ = false;
};

// Header pages of the latest complete chain seen; empty if none.
std::vector<uint8_t> LatestOggHeaders();

// Size of the Ogg page at `data` when its header is complete and valid, else 0.
size_t OggPageSize(const uint8_t* data, size_t size);
bool IsOggBeginningOfStream(const uint8_t* page);

}  // namespace kw
