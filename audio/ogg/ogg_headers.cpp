#include "ogg/ogg_headers.h"

#include <cstring>
#include <mutex>

namespace kw {

namespace {

constexpr size_t kPageHeader = 27;
constexpr size_t kMaxHeaderBytes = 1 << 20;  // Vorbis comments with pictures can be large
constexpr uint64_t kNoGranule = ~uint64_t{0};  // no packet ends on the page

std::mutex g_latest_mutex;
std::vector<uint8_t> g_latest;

uint64_t GranulePosition(const uint8_t* page) {
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | page[6 + i];
    return g;
}

}  // namespace

size_t OggPageSize(const uint8_t* data, size_t size) {
    if (size < kPageHeader || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return 0;
    size_t segments = data[26];
    if (size < kPageHeader + segments) return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += data[kPageHeader + i];
    return kPageHeader + segments + body;
}

bool IsOggBeginningOfStream(const uint8_t* page) { return (page[5] & 0x02) != 0; }

void OggHeaderTracker::Feed(const uint8_t* data, size_t size) {
    while (size > 0) {
        if (page_size_ == 0) {
            page_.push_back(*data++);
            --size;
            // Resynchronise on the capture pattern when the bytes do not fit a page.
            if (page_.size() <= 4 && std::memcmp(page_.data(), "OggS", page_.size()) != 0) {
                page_.erase(page_.begin());
                continue;
            }
            page_size_ = OggPageSize(page_.data(), page_.size());
            if (page_.size() > 4 && page_[4] != 0) page_.clear();  // bad version: look again
            continue;
        }
        size_t n = std::min(size, page_size_ - page_.size());
        page_.insert(page_.end(), data, data + n);
        data += n;
        size -= n;
        if (page_.size() == page_size_) {
            OnPage();
            page_.clear();
            page_size_ = 0;
        }
    }
}

void OggHeaderTracker::OnPage() {
    if (IsOggBeginningOfStream(page_.data())) {
        if (!collecting_) headers_.clear();  // a new chain (several BOS pages when multiplexed)
        collecting_ = true;
    } else if (!collecting_) {
        return;
    } else if (uint64_t granule = GranulePosition(page_.data()); granule != 0 && granule != kNoGranule) {
        // The first audio page. A header packet spanning pages leaves those with no granule.
        collecting_ = false;
        std::lock_guard lock(g_latest_mutex);
        g_latest = headers_;
        return;
    }
    if (headers_.size() + page_.size() > kMaxHeaderBytes) {
        collecting_ = false;
        return;
    }
    headers_.insert(headers_.end(), page_.begin(), page_.end());
}

std::vector<uint8_t> LatestOggHeaders() {
    std::lock_guard lock(g_latest_mutex);
    return g_latest;
}

}  // namespace kw
