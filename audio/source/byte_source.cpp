/*
 * Implements the two byte sources behind a channel. The network one forwards its calls to a
 * NetStream it owns and to that stream's pipe, whose time-outs are set at construction. The other
 * pulls data from the caller's read callback and remembers its end, so later reads return without
 * calling it again.
 */
#include "source/byte_source.h"

#include <algorithm>

#include "net/net_stream.h"

namespace kw {

NetByteSource::NetByteSource(std::unique_ptr<NetStream> net, int timeout_ms, Clock::time_point open_deadline)
    : net_(std::move(net)) {
    net_->Pipe().SetTimeouts(timeout_ms, open_deadline);
}

// Defined here because the header only forward-declares NetStream, and unique_ptr needs the
// complete type to delete it.
NetByteSource::~NetByteSource() = default;

int NetByteSource::Read(uint8_t* buf, int size) { return net_->Pipe().Read(buf, size); }
void NetByteSource::Abort() { net_->Abort(); }
void NetByteSource::EndOpening() { net_->Pipe().EndOpening(); }

std::string NetByteSource::ContentType() const { return net_->ContentType(); }
std::string NetByteSource::HttpTags() const { return net_->HttpTags(); }
std::string NetByteSource::IcyTags() const { return net_->IcyTags(); }
void NetByteSource::TakeTitles(std::vector<TitleAt>& out) { net_->TakeTitles(out); }

// The download itself may have given up first (curl's low-speed limit).
bool NetByteSource::TimedOut() const { return net_->Pipe().TimedOut() || net_->Error() == KW_ERROR_TIMEOUT; }

UserFileSource::UserFileSource(const kw_file_procs& procs, void* user) : procs_(procs), user_(user) {}

UserFileSource::~UserFileSource() {
    if (procs_.close) procs_.close(user_);
}

int UserFileSource::Read(uint8_t* buf, int size) {
    // Tested before the end flag, so an aborted source reports -1 even after its data ended.
    if (aborted_) return -1;
    if (ended_ || !procs_.read) return 0;
    uint32_t n = procs_.read(buf, uint32_t(size), user_);
    if (n == 0) ended_ = true;  // the callbacks' end of data is final
    return int(std::min<uint32_t>(n, uint32_t(size)));
}

}  // namespace kw
