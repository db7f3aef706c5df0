/*
 * Turns an address into a byte source, and a byte source into a channel that is decoding.
 * OpenUrlSource resolves the address and lets the index of the resulting variant pick the opener
 * from a table. OpenChannel reads until the container is recognised, then replays those bytes to
 * the decoder through PrefixedReader, so that no data is lost to sniffing. Both report failure as
 * null with a code in `error`.
 */
#include "engine/stream_open.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/channel.h"
#include "decode/decoder.h"
#include "format/format_sniff.h"
#include "base/log.h"
#include "hls/hls_source.h"
#include "ogg/ogg_page.h"

namespace kw {

namespace {

constexpr int kSniffChunk = 4096;

// Serves the bytes read for sniffing first, then the rest of the source.
class PrefixedReader {
public:
    PrefixedReader(std::vector<uint8_t> prefix, size_t start, ByteSource& source)
        : prefix_(std::move(prefix)), pos_(start), source_(source) {}

    // One call serves either prefix bytes or source bytes, never a mix, so it may return less than
    // `size` although more data follows.
    int operator()(uint8_t* buf, int size) {
        if (pos_ < prefix_.size()) {
            size_t n = std::min(prefix_.size() - pos_, size_t(size));
            std::memcpy(buf, prefix_.data() + pos_, n);
            pos_ += n;
            if (pos_ == prefix_.size()) {
                std::vector<uint8_t>().swap(prefix_);  // done with it
                // With the prefix now empty, 0 < 0 is false and later calls go straight to the
                // source.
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

// Sniffs again from the first byte after each chunk, because a chain of frames may begin in one
// chunk and be confirmed only in the next. Ends when the answer is conclusive or the source gives
// no more.
Sniffed ReadStart(ByteSource& source) {
    Sniffed s;
    for (;;) {
        size_t old = s.bytes.size();
        s.bytes.resize(old + kSniffChunk);
        int n = source.Read(s.bytes.data() + old, kSniffChunk);
        // Cuts the buffer back to what arrived; a negative result counts as no bytes, so the
        // sniffer does not see the zero filling.
        s.bytes.resize(old + size_t(n > 0 ? n : 0));
        s.aborted = n < 0;
        s.result = SniffContainer(s.bytes.data(), s.bytes.size(), n <= 0);
        if (s.result.conclusive || n <= 0) return s;
    }
}


// A decoder cannot start an Ogg stream in the middle of a chain.
bool StartsOggChain(const Sniffed& start) {
    // Counted from the page the sniffer found, which need not be at byte 0.
    size_t left = start.bytes.size() - start.result.start;
    return left >= ogg::kPageHeaderBytes && ogg::IsBeginningOfStream(start.bytes.data() + start.result.start);
}

// ---- the kinds of source an address opens as ----------------------------------------------

std::unique_ptr<ByteSource> AudioStreamSource(NetOpenResult& found, const UrlRequest& request, int& error,
                                              std::string&) {
    error = KW_OK;
    return std::make_unique<NetByteSource>(std::move(std::get<std::unique_ptr<NetStream>>(found)),
                                           request.net.timeout_ms, request.net.deadline);
}

std::unique_ptr<ByteSource> HlsPlaylistSource(NetOpenResult& found, const UrlRequest& request, int& error,
                                              std::string&) {
    return hls::HlsSource::Open(std::get<HlsPlaylistFound>(found), request.net.timeout_ms, request.net.deadline,
                                request.proc, request.user, error);
}

std::unique_ptr<ByteSource> NoSource(NetOpenResult& found, const UrlRequest&, int& error, std::string& cause) {
    const OpenFailure& failure = std::get<OpenFailure>(found);
    KW_LOG("net", "no stream (error %d): %s", failure.code, failure.detail.c_str());
    error = failure.code;
    cause = failure.cause;
    return nullptr;
}

// The openers share one signature so that a table can hold them; each takes its own alternative
// out of `found`.
struct SourceKind {
    const char* name;
    std::unique_ptr<ByteSource> (*open)(NetOpenResult& found, const UrlRequest& request, int& error,
                                        std::string& cause);
};

// In the order of NetOpenResult's alternatives.
constexpr SourceKind kSourceKinds[] = {
    {"audio stream", AudioStreamSource},
    {"HLS playlist", HlsPlaylistSource},
    {"error", NoSource},
};
// Catches an alternative without a row. Rows in the wrong order would compile, and std::get would
// throw when an opener runs.
static_assert(std::size(kSourceKinds) == std::variant_size_v<NetOpenResult>);

}  // namespace

std::unique_ptr<ByteSource> OpenUrlSource(const UrlRequest& request, int& error, std::string& cause) {
    NetOpenResult found = OpenNetAddress(request.url, request.net, request.proc, request.user);
    // Set beforehand, so that an opener which leaves `error` alone still reports a failure code.
    error = KW_ERROR_UNKNOWN;
    cause.clear();
    return kSourceKinds[found.index()].open(found, request, error, cause);
}

std::shared_ptr<Channel> OpenChannel(std::unique_ptr<ByteSource> source, int& error) {
    Sniffed start = ReadStart(*source);
    if (start.bytes.empty()) {
        // A failure recorded by the source comes before a timeout; an empty source with neither
        // counts as an unrecognised format.
        error = source->FailedWith() != KW_OK ? source->FailedWith()
                : source->TimedOut()          ? KW_ERROR_TIMEOUT
                                              : KW_ERROR_FILEFORM;
        KW_LOG("engine", "no data arrived to recognise the stream by (error %d)", error);
        return nullptr;
    }
    Container container = start.result.container;
    if (container == Container::Unknown) {
        // The bytes did not decide, so the declared content type does, and decoding begins at the
        // first byte.
        container = ContainerFromContentType(source->ContentType());
        start.result.start = 0;
    }
    if (container == Container::Ogg && !StartsOggChain(start)) {
        KW_LOG("engine", "an Ogg stream that does not begin with its header pages");
        error = KW_ERROR_FILEFORM;
        return nullptr;
    }
    size_t skip = start.result.start;
    // The reader holds a plain reference to the source, so the source must live as long as the
    // decoder that calls the reader. Moving the unique_ptr into the channel below leaves the
    // object at its address, and the reference stays valid.
    auto reader = std::make_shared<PrefixedReader>(std::move(start.bytes), skip, *source);
    auto decoder = Decoder::Open([reader](uint8_t* buf, int size) { return (*reader)(buf, size); }, container, error);
    if (!decoder) {
        // A decoder starved of data reports bad data or an unknown format, so these two codes give
        // way to the source's own reason. Other codes stay as the decoder set them.
        bool no_audio = error == KW_ERROR_DECODE || error == KW_ERROR_FILEFORM;
        if (no_audio && source->FailedWith() != KW_OK) error = source->FailedWith();  // what ended the data
        else if (no_audio && source->TimedOut()) error = KW_ERROR_TIMEOUT;       // time ran out, not the format
        KW_LOG("engine", "no decoder opened for the stream (content type '%s', error %d)",
               source->ContentType().c_str(), error);
        return nullptr;
    }
    // Has to precede the move in the next statement, which leaves `source` null.
    source->EndOpening();
    auto channel = std::make_shared<Channel>(std::move(source), std::move(decoder), skip);
    channel->StartDecoding();
    error = KW_OK;
    return channel;
}

}  // namespace kw
