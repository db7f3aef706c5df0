#include "engine/stream_open.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/channel.h"
#include "decode/decoder.h"
#include "format/format_sniff.h"
#include "ogg/ogg_headers.h"
#include "kwaudio.h"

namespace kw {

namespace {

constexpr int kSniffChunk = 4096;

// Serves the bytes read for sniffing first, then the rest of the source.
class PrefixedReader {
public:
    PrefixedReader(std::vector<uint8_t> prefix, size_t start, ByteSource& source)
        : prefix_(std::move(prefix)), pos_(start), source_(source) {}

    int operator()(uint8_t* buf, int size) {
        if (pos_ < prefix_.size()) {
            size_t n = std::min(prefix_.size() - pos_, size_t(size));
            std::memcpy(buf, prefix_.data() + pos_, n);
            pos_ += n;
            if (pos_ == prefix_.size()) {
                std::vector<uint8_t>().swap(prefix_);  // done with it
                pos_ = 0;
            }
            return int(n);
        }
        return source_.Read(buf, size);
    }

private:
    std::vector<uint8_t> prefix_;
    size_t pos_;
    ByteSource& source_;
};

struct Sniffed {
    std::vector<uint8_t> bytes;
    SniffResult result;
    bool aborted = false;
};

Sniffed ReadStart(ByteSource& source) {
    Sniffed s;
    for (;;) {
        size_t old = s.bytes.size();
        s.bytes.resize(old + kSniffChunk);
        int n = source.Read(s.bytes.data() + old, kSniffChunk);
        s.bytes.resize(old + size_t(n > 0 ? n : 0));
        s.aborted = n < 0;
        s.result = SniffContainer(s.bytes.data(), s.bytes.size(), n <= 0);
        if (s.result.conclusive || n <= 0) return s;
    }
}


// An Ogg stream that starts mid-chain gets the header pages of the latest
// chain seen on the network put in front. False: no headers known.
bool PrefixOggHeaders(Sniffed& start) {
    const uint8_t* page = start.bytes.data() + start.result.start;
    if (start.bytes.size() - start.result.start >= 6 && IsOggBeginningOfStream(page)) return true;
    std::vector<uint8_t> with_headers = LatestOggHeaders();
    if (with_headers.empty()) return false;
    with_headers.insert(with_headers.end(), start.bytes.begin() + long(start.result.start), start.bytes.end());
    start.bytes = std::move(with_headers);
    start.result.start = 0;
    return true;
}

Decoder::ReadFn MakeReadFn(std::shared_ptr<PrefixedReader> reader, bool track_ogg_headers) {
    if (!track_ogg_headers) return [reader](uint8_t* buf, int size) { return (*reader)(buf, size); };
    auto tracker = std::make_shared<OggHeaderTracker>();
    return [reader, tracker](uint8_t* buf, int size) {
        int n = (*reader)(buf, size);
        if (n > 0) tracker->Feed(buf, size_t(n));
        return n;
    };
}

}  // namespace

std::shared_ptr<Channel> OpenChannel(std::unique_ptr<ByteSource> source, NetStream* net, int& error) {
    Sniffed start = ReadStart(*source);
    if (start.bytes.empty()) {
        error = source->FailedWith() != KW_OK ? source->FailedWith()
                : source->TimedOut()          ? KW_ERROR_TIMEOUT
                                              : KW_ERROR_FILEFORM;
        return nullptr;
    }
    Container container = start.result.container;
    if (container == Container::Unknown) {
        container = ContainerFromContentType(source->ContentType());
        start.result.start = 0;
    }
    if (container == Container::Ogg && !net && !PrefixOggHeaders(start)) {
        error = KW_ERROR_FILEFORM;
        return nullptr;
    }
    size_t skip = start.result.start;
    auto reader = std::make_shared<PrefixedReader>(std::move(start.bytes), skip, *source);
    auto decoder = Decoder::Open(MakeReadFn(reader, net && container == Container::Ogg), container, error);
    if (!decoder) {
        bool no_audio = error == KW_ERROR_DECODE || error == KW_ERROR_FILEFORM;
        if (no_audio && source->FailedWith() != KW_OK) error = source->FailedWith();  // what ended the data
        else if (no_audio && source->TimedOut()) error = KW_ERROR_TIMEOUT;       // time ran out, not the format
        return nullptr;
    }
    source->EndOpening();
    auto channel = std::make_shared<Channel>(std::move(source), std::move(decoder), skip);
    channel->StartDecoding();
    error = KW_OK;
    return channel;
}

}  // namespace kw
