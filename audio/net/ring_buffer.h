#pragma once
// Fixed-capacity byte ring. Not synchronised: the owner guards it with its own lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kw::net {

class RingBuffer {
public:
    explicit RingBuffer(size_t capacity) : data_(capacity) {}

    size_t Size() const { return size_; }
    size_t Capacity() const { return data_.size(); }
    size_t Free() const { return data_.size() - size_; }

    // Copies as much as fits; returns the count written.
    size_t Write(const uint8_t* src, size_t n) {
        n = std::min(n, Free());
        size_t tail = (head_ + size_) % data_.size();
        size_t first = std::min(n, data_.size() - tail);
        std::memcpy(data_.data() + tail, src, first);
        std::memcpy(data_.data(), src + first, n - first);
        size_ += n;
        return n;
    }

    // Copies up to n bytes from the front without removing them.
    size_t Peek(uint8_t* dst, size_t n) const {
        n = std::min(n, size_);
        size_t first = std::min(n, data_.size() - head_);
        std::memcpy(dst, data_.data() + head_, first);
        std::memcpy(dst + first, data_.data(), n - first);
        return n;
    }

    size_t Read(uint8_t* dst, size_t n) {
        n = Peek(dst, n);
        head_ = (head_ + n) % data_.size();
        size_ -= n;
        return n;
    }

private:
    std::vector<uint8_t> data_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace kw::net
