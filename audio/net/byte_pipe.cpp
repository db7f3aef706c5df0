/*
 * Moves bytes through a ring whose content starts at head_ and runs for size_ bytes, wrapping at
 * capacity_. The public methods defined here take the mutex and pass the held lock to the private
 * helpers, which must not lock again. Data, an end, an abort or a sign of life wakes the reader;
 * freed room or an abort wakes the writer. The end, abort and time-out flags are never cleared, so
 * a pipe serves one stream.
 */
#include "net/byte_pipe.h"

#include <algorithm>
#include <cstring>

namespace kw::net {

namespace {
constexpr size_t kFirstStorage = 16 * 1024;  // then doubled as needed, up to the limit
}

BytePipe::BytePipe(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}

// ---- ring ---------------------------------------------------------------------------------

void BytePipe::GrowFor(const Held&, size_t wanted) {
    if (wanted <= capacity_ || capacity_ >= limit_) return;
    // With a limit of 100,000 and small writes that nobody reads, the storage goes 16,384, 32,768,
    // 65,536, then 100,000.
    size_t capacity = std::min(limit_, std::max({wanted, capacity_ * 2, kFirstStorage}));
    // Not value-initialised: pages are touched only as bytes arrive.
    auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    // The content is unwrapped to start at index 0, since a wrapped run would break at the wrong
    // place under the new capacity.
    size_t first = std::min(size_, capacity_ - head_);
    if (size_ > 0) {
        std::memcpy(data.get(), data_.get() + head_, first);
        std::memcpy(data.get() + first, data_.get(), size_ - first);
    }
    data_ = std::move(data);
    capacity_ = capacity;
    head_ = 0;
}

size_t BytePipe::WriteLocked(const Held& held, const uint8_t* data, size_t n) {
    GrowFor(held, size_ + n);
    n = std::min(n, capacity_ - size_);
    // Also keeps the modulo below from dividing by zero while nothing is allocated.
    if (n == 0) return 0;
    size_t tail = (head_ + size_) % capacity_;
    // Capacity 10, head_ 7, size_ 2: the tail is 9, so of 4 bytes one goes to index 9 and three to
    // index 0 onward.
    size_t first = std::min(n, capacity_ - tail);
    std::memcpy(data_.get() + tail, data, first);
    std::memcpy(data_.get(), data + first, n - first);
    size_ += n;
    written_ += n;
    heard_ = Clock::now();
    to_reader_.notify_all();
    return n;
}

size_t BytePipe::PeekLocked(const Held&, uint8_t* dst, size_t n) const {
    n = std::min(n, size_);
    if (n == 0) return 0;
    size_t first = std::min(n, capacity_ - head_);
    std::memcpy(dst, data_.get() + head_, first);
    std::memcpy(dst + first, data_.get(), n - first);
    return n;
}

size_t BytePipe::ReadLocked(const Held& held, uint8_t* dst, size_t n) {
    n = PeekLocked(held, dst, n);
    if (n == 0) return 0;
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    read_ += n;
    to_writer_.notify_all();
    return n;
}

void BytePipe::ReadDone(Held& held, size_t n) {
    if (n == 0 || !on_room_) return;
    // The callback may call back into the pipe, as HttpTransfer's does with Buffered(), and would
    // deadlock under the lock. Callers must not touch guarded state afterwards.
    held.unlock();
    on_room_();
}

// ---- writer -------------------------------------------------------------------------------

size_t BytePipe::TryWrite(const uint8_t* data, size_t n) {
    Held held(mu_);
    if (aborted_) return 0;
    return WriteLocked(held, data, n);
}

bool BytePipe::Write(const uint8_t* data, size_t n) {
    Held held(mu_);
    size_t done = 0;
    while (!aborted_) {
        // Goes in piece by piece, so n may exceed the limit; after an abort the pieces already
        // copied stay in the ring.
        done += WriteLocked(held, data + done, n - done);
        if (done == n) return true;
        to_writer_.wait(held, [&] { return size_ < limit_ || aborted_; });
    }
    return false;
}

void BytePipe::Heard() {
    Held held(mu_);
    heard_ = Clock::now();
    // Brings no data, but makes a waiting Read work out a later deadline from the new heard_.
    to_reader_.notify_all();
}

void BytePipe::End() {
    Held held(mu_);
    ended_ = true;
    to_reader_.notify_all();
}

// ---- reader -------------------------------------------------------------------------------

void BytePipe::SetTimeouts(int timeout_ms, Clock::time_point open_deadline) {
    Held held(mu_);
    timeout_ms_ = timeout_ms > 0 ? timeout_ms : 8000;
    open_deadline_ = open_deadline;
}

void BytePipe::EndOpening() {
    Held held(mu_);
    open_deadline_ = Clock::time_point::max();
}

int BytePipe::Read(uint8_t* buf, int size) {
    Held held(mu_);
    const auto start = Clock::now();
    if (start >= open_deadline_) timed_out_ = true;  // also while data trickles in
    for (;;) {
        // The order counts: an abort beats everything, a time-out hides bytes still buffered, and
        // the end shows only once the ring is empty.
        if (aborted_) return -1;
        if (timed_out_) return 0;
        if (size_ > 0) break;
        if (ended_) return 0;
        // Begun at 10 s, last heard at 12 s, time-out 8 s: the deadline is 20 s, or the opening's
        // if sooner.
        auto deadline = std::min(std::max(start, heard_) + std::chrono::milliseconds(timeout_ms_), open_deadline_);
        if (Clock::now() >= deadline) {
            timed_out_ = true;
            return 0;
        }
        to_reader_.wait_until(held, deadline);
    }
    size_t n = ReadLocked(held, buf, size_t(std::max(size, 0)));
    ReadDone(held, n);
    return int(n);
}

size_t BytePipe::Take(uint8_t* buf, size_t n, Clock::time_point until) {
    Held held(mu_);
    // Passing `until` leaves timed_out_ alone, so unlike after a Read time-out the next call can
    // still get data.
    to_reader_.wait_until(held, until, [&] { return size_ > 0 || ended_ || aborted_; });
    if (aborted_) return 0;
    n = ReadLocked(held, buf, n);
    ReadDone(held, n);
    return n;
}

bool BytePipe::TimedOut() const {
    Held held(mu_);
    return timed_out_;
}

// ---- opening ------------------------------------------------------------------------------

void BytePipe::WaitForBytes(size_t n, Clock::time_point until) {
    Held held(mu_);
    limit_ = std::max(limit_, n);
    to_reader_.wait_until(held, until, [&] { return size_ >= n || ended_ || aborted_; });
}

std::string BytePipe::Peek(size_t n) const {
    Held held(mu_);
    std::string out(std::min(n, size_), '\0');
    PeekLocked(held, reinterpret_cast<uint8_t*>(out.data()), out.size());
    return out;
}

// ---- anyone -------------------------------------------------------------------------------

void BytePipe::Abort() {
    Held held(mu_);
    aborted_ = true;
    to_reader_.notify_all();
    to_writer_.notify_all();
}

bool BytePipe::Ended() const {
    Held held(mu_);
    return ended_ || aborted_;
}

size_t BytePipe::Buffered() const {
    Held held(mu_);
    return size_;
}

size_t BytePipe::Limit() const {
    Held held(mu_);
    return limit_;
}

size_t BytePipe::StorageBytes() const {
    Held held(mu_);
    return capacity_;
}

uint64_t BytePipe::BytesWritten() const {
    Held held(mu_);
    return written_;
}

uint64_t BytePipe::BytesRead() const {
    Held held(mu_);
    // Written minus read equals size_ under one lock; two separate calls may have a transfer
    // between them.
    return read_;
}

}  // namespace kw::net
