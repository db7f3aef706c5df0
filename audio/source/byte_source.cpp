#include "source/byte_source.h"

#include <algorithm>
#include <chrono>

#include "net/net_stream.h"

namespace kw {

namespace {
constexpr int kPollMs = 100;  // how often a waiting read looks at the abort flag
}

NetByteSource::NetByteSource(std::unique_ptr<NetStream> net, int timeout_ms, Clock::time_point open_deadline)
    : net_(std::move(net)), timeout_ms_(timeout_ms > 0 ? timeout_ms : 8000), open_deadline_(open_deadline) {}

NetByteSource::~NetByteSource() = default;

int NetByteSource::Read(uint8_t* buf, int size) {
    if (Clock::now() >= open_deadline_) timed_out_ = true;  // also while data trickles in
    if (timed_out_) return 0;  // for good: a decoder may read on after an end
    auto deadline = std::min(Clock::now() + std::chrono::milliseconds(timeout_ms_), open_deadline_);
    while (!aborted_) {
        size_t n = net_->Read(buf, size_t(size), kPollMs);
        if (n > 0) return int(n);
        if (net_->Ended() && net_->Buffered() == 0) return 0;
        if (Clock::now() >= deadline) {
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
std::string NetByteSource::HttpTags() const { return net_->HttpTags(); }
std::string NetByteSource::IcyTags() const { return net_->IcyTags(); }
void NetByteSource::TakeTitles(std::vector<TitleAt>& out) { net_->TakeTitles(out); }

// The download itself may have given up first (curl's low-speed limit).
bool NetByteSource::TimedOut() const { return timed_out_ || net_->Error() == KW_ERROR_TIMEOUT; }

UserFileSource::UserFileSource(const kw_file_procs& procs, void* user) : procs_(procs), user_(user) {}

UserFileSource::~UserFileSource() {
    if (procs_.close) procs_.close(user_);
}

int UserFileSource::Read(uint8_t* buf, int size) {
    if (aborted_) return -1;
    if (ended_ || !procs_.read) return 0;
    uint32_t n = procs_.read(buf, uint32_t(size), user_);
    if (n == 0) ended_ = true;  // the callbacks' end of data is final
    return int(std::min<uint32_t>(n, uint32_t(size)));
}

}  // namespace kw
