// Where a channel's encoded bytes come from: a network stream, an HLS
// playlist or the caller's file callbacks. Read() is called by one thread at
// a time; the tag queries may come from any thread at any time.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/title_text.h"
#include "kwaudio.h"

namespace kw {

class NetStream;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // > 0: bytes read; 0: end of data; < 0: aborted or failed.
    virtual int Read(uint8_t* buf, int size) = 0;
    // Makes a running and every later Read() return promptly where possible.
    virtual void Abort() = 0;
    virtual std::string ContentType() const { return {}; }
    // True when the end came from a read time-out rather than from the source.
    virtual bool TimedOut() const { return false; }
    // Why the data ended early when the source knows (a KW_ERROR_* code), else KW_OK.
    virtual int FailedWith() const { return KW_OK; }
    // The channel is open: a deadline of the opening no longer applies.
    virtual void EndOpening() {}
    // The source's own tags: response header blocks ("line\0line\0\0", empty when the
    // response was not of that kind).
    virtual std::string HttpTags() const { return {}; }
    virtual std::string IcyTags() const { return {}; }
    // Moves the titles met since the last call to `out`, in stream order, each at the
    // offset in the bytes Read() hands out where its audio begins. Reading thread.
    virtual void TakeTitles(std::vector<TitleAt>& out) { (void)out; }
};

// Reads a network stream through its pipe: a stretch without data longer than the
// time-out ends it, and so does the deadline of the opening until EndOpening().
class NetByteSource final : public ByteSource {
public:
    using Clock = std::chrono::steady_clock;
    NetByteSource(std::unique_ptr<NetStream> net, int timeout_ms,
                  Clock::time_point open_deadline = Clock::time_point::max());
    ~NetByteSource() override;
    int Read(uint8_t* buf, int size) override;
    void Abort() override;
    std::string ContentType() const override;
    bool TimedOut() const override;
    void EndOpening() override;
    std::string HttpTags() const override;
    std::string IcyTags() const override;
    void TakeTitles(std::vector<TitleAt>& out) override;

private:
    std::unique_ptr<NetStream> net_;
};

// Reads through the caller's callbacks. The read callback may block for a long
// time; Abort() cannot interrupt it (the caller ends it, e.g. by closing its
// reader). The close callback runs exactly once, in the destructor.
class UserFileSource final : public ByteSource {
public:
    UserFileSource(const kw_file_procs& procs, void* user);
    ~UserFileSource() override;
    int Read(uint8_t* buf, int size) override;
    void Abort() override { aborted_ = true; }

private:
    kw_file_procs procs_;
    void* user_;
    std::atomic<bool> aborted_{false};
    bool ended_ = false;
};

}  // namespace kw
