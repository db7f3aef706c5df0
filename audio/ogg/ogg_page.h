// Ogg pages: the one reader of their headers for the whole program (the
// format sniffer, the engine's opening, the player's timeshift buffer).
//
// An Ogg (Vorbis, Opus) stream cannot be decoded from its middle: the codec
// setup lives only in the header pages at the start of each chain, and a
// decoder must begin at a page boundary. Whoever starts a stream in the
// middle of a chain (the timeshift buffer) puts the chain's header pages in
// front; these helpers find pages and tell header pages from audio pages.
// Nothing here keeps state beyond its own objects.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace kw::ogg {

constexpr size_t kPageHeaderBytes = 27;
constexpr uint64_t kNoGranule = ~uint64_t{0};  // no packet ends on the page

// Size of the page at `data` when its header and segment table are complete and valid, else 0.
size_t PageSize(const uint8_t* data, size_t size);
// For a page whose fixed header is complete.
bool IsBeginningOfStream(const uint8_t* page);
uint64_t Granule(const uint8_t* page);

// Header pages carry no audio position: the first page of a stream, granule
// 0, or none when a header packet spans pages.
inline bool IsHeaderPage(bool bos, uint64_t granule) { return bos || granule == 0 || granule == kNoGranule; }

// Incremental reader of page headers in a byte stream fed in pieces; page
// bodies are skipped, so following a stream costs little per block.
class PageReader {
public:
    struct Page {
        int64_t start = 0;  // stream offset of "OggS"
        uint32_t size = 0;  // header, segment table and body
        bool bos = false;   // first page of a logical stream
        uint64_t granule = 0;
    };
    // resync: after a broken page (or at the start) search for the next
    // capture pattern; otherwise the stream must start with a page and the
    // reader gives up for good at the first broken one.
    explicit PageReader(bool resync);

    // Consumes a prefix of `data` and returns its length. Stops right after a
    // page header is complete; `found` and `page` then describe that page,
    // whose body follows.
    size_t Step(const uint8_t* data, size_t length, bool& found, Page& page);

    bool Synced() const { return state_ == State::Header || state_ == State::Body; }
    bool GaveUp() const { return state_ == State::Dead; }
    bool SawPage() const { return pages_seen_ > 0; }
    int64_t Offset() const { return consumed_; }
    // Start of the page in progress (valid while Synced).
    int64_t PageStart() const { return page_start_; }

private:
    enum class State { Search, Header, Body, Dead };

    size_t StepSearch(const uint8_t* data, size_t length);
    size_t StepHeader(const uint8_t* data, size_t length, bool& found, Page& page);
    void Lose();

    bool resync_;
    State state_;
    int64_t consumed_ = 0;
    int64_t page_start_ = 0;
    int64_t body_left_ = 0;
    int64_t pages_seen_ = 0;
    size_t fill_ = 0;
    size_t needed_ = kPageHeaderBytes;
    std::array<uint8_t, kPageHeaderBytes + 255> header_{};
};

}  // namespace kw::ogg
