/*
 * Feeds a decoder bytes from the network or from a caller's callbacks under one contract: a
 * positive count is data, 0 the end and -1 an abort. The network source waits in short polls; the
 * callback source passes each request straight on.
 */
#include "core/byte_source.h"

#include <algorithm>
#include <chrono>

#include "net/net_stream.h"

namespace kw {

namespace {
constexpr int kPollMs = 100;  // how often a waiting read looks at the abort flag
}

NetByteSource::NetByteSource(std::unique_ptr<NetStream> net, int timeout_ms)
    : net_(std::move(net)), timeout_ms_(timeout_ms > 0 ? timeout_ms : 8000) {}

NetByteSource::~NetByteSource() = default;

int NetByteSource::Read(uint8_t* buf, int size) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    while (!aborted_) {
        size_t n = net_->Read(buf, size_t(size), kPollMs);
        if (n > 0) return int(n);
        // Both tests are needed: a connection that has ended may still hold buffered bytes to
        // deliver.
        if (net_->Ended() && net_->Buffered() == 0) return 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A timeout also returns 0, so this flag is what tells it from a real end.
            timed_out_ = true;
            return 0;
        }
    }
    return -1;
}

void NetByteSource::Abort() {
    aborted_ = true;
    net_->Abort();
}

std::string NetByteSource::ContentType() const { return net_->ContentType(); }

UserFileSource::UserFileSource(const kw_file_procs& procs, void* user) : procs_(procs), user_(user) {}

UserFileSource::~UserFileSource() {
    if (procs_.close) procs_.close(user_);
}

int UserFileSource::Read(uint8_t* buf, int size) {
    if (aborted_) return -1;
    if (ended_ || !procs_.read) return 0;
    uint32_t n = procs_.read(buf, uint32_t(size), user_);
    if (n == 0) ended_ = true;  // the callbacks' end of data is final
    // Clamped so that a callback's oversized count, such as 0xFFFFFFFF, yields size and not a
    // negative int.
    return int(std::min<uint32_t>(n, uint32_t(size)));
}

}  // namespace kw
