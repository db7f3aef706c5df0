// Ogg page bookkeeping for the timeshift buffer.
//
// An Ogg (Vorbis, Opus) stream cannot be decoded from its middle: the codec
// setup lives only in the header pages at the start of each chain, and a
// decoder must begin at a page boundary. Two helpers make a buffer readable
// from anywhere:
//   TOggLiveTracker follows the live stream from its first byte, keeps the
//     header pages of the current chain and the page in progress, so that a
//     buffer started in the middle of the stream can begin with them;
//   TOggPageIndex follows a buffer's own bytes and tells a reader where the
//     covering chain's headers are and where the next page begins.
//
// Both only parse page headers (bodies are skipped), so feeding them costs
// little per downloaded block. Neither is thread-safe: the owner serialises.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Incremental parser of Ogg page headers in a byte stream fed in pieces.
class TOggPageParser {
public:
    struct TPage {
        int64_t Start = 0;   // stream offset of "OggS"
        uint32_t Size = 0;   // header, segment table and body
        bool Bos = false;    // first page of a logical stream
        uint64_t Granule = 0;
    };
    // resync: after a broken page (or at the start) search for the next
    // capture pattern; otherwise the stream must start with a page and the
    // parser gives up for good at the first broken one.
    explicit TOggPageParser(bool resync);

    // Consumes a prefix of `data` and returns its length. Stops right after a
    // page header is complete; `found` and `page` then describe that page,
    // whose body follows.
    size_t Step(const uint8_t* data, size_t length, bool& found, TPage& page);

    bool Synced() const { return State == TState::Header || State == TState::Body; }
    bool GaveUp() const { return State == TState::Dead; }
    bool SawPage() const { return PagesSeen > 0; }
    int64_t Offset() const { return Consumed; }
    // Start of the page in progress (valid while Synced).
    int64_t PageStart() const { return PageStartValue; }

private:
    enum class TState { Search, Header, Body, Dead };
    static constexpr size_t FixedHeaderSize = 27;

    size_t StepSearch(const uint8_t* data, size_t length);
    size_t StepHeader(const uint8_t* data, size_t length, bool& found, TPage& page);
    void Lose();

    bool Resync;
    TState State;
    int64_t Consumed = 0;
    int64_t PageStartValue = 0;
    int64_t BodyLeft = 0;
    int64_t PagesSeen = 0;
    size_t Fill = 0;
    size_t Needed = FixedHeaderSize;
    std::array<uint8_t, FixedHeaderSize + 255> Header{};
};

// Follows the live stream; knows the current chain's header pages.
class TOggLiveTracker {
public:
    TOggLiveTracker();
    // The next downloaded bytes of the live stream.
    void Feed(const uint8_t* data, size_t length);
    // The live stream ended; the next bytes belong to a new stream.
    void Reset();
    // Bytes a buffer must begin with so that the live data that follows is
    // decodable: the current chain's header pages, then the page in progress
    // up to now. Empty when the stream is not Ogg or the structure is unknown.
    std::string StartBytes() const;

private:
    static constexpr size_t MaxHeaderBytes = 1 << 20;
    static constexpr int64_t DetectLimit = 65536;  // "OggS" must show up this early

    void PageBegins(const TOggPageParser::TPage& page);
    void KeepPageBytes(const uint8_t* data, size_t length);

    TOggPageParser Parser;
    bool NotOgg = false;
    bool PreviousWasBos = false;
    bool HeadersDone = false;
    bool HeadersUsable = false;   // the chain's headers were seen from its first page
    bool CurrentIsHeader = false;
    std::string ChainHeaders;     // complete header pages of the current chain
    std::string PageBytes;        // the page in progress, from its first byte
};

// Page starts and chain headers of a buffer, which holds Ogg pages from
// offset 0 on (see TOggLiveTracker::StartBytes).
class TOggPageIndex {
public:
    // Byte range of a chain's header pages: [Start, HeaderEnd); HeaderEnd is
    // -1 while no audio page of the chain has been seen.
    struct TChain {
        int64_t Start = 0;
        int64_t HeaderEnd = -1;
    };
    // Where a reader asked to start at some offset reads from.
    struct TStart {
        bool Known = false;       // false: the data needed to decide is not there yet
        int64_t HeaderStart = 0;  // header bytes to deliver first (empty range: none)
        int64_t HeaderEnd = 0;
        int64_t ReadPos = 0;      // where the stream data continues
    };

    TOggPageIndex();
    // The buffer's next bytes.
    void Feed(const uint8_t* data, size_t length);
    // For a start at `offset`: with Ogg data, the headers of the chain that
    // covers the first page boundary at or after `offset`, then that boundary;
    // otherwise (not Ogg, or beyond a spot where the page structure broke off)
    // plainly `offset`.
    TStart StartFor(int64_t offset) const;
    // The chain that covers `offset` (Start -1: none, or not Ogg).
    TChain ChainAt(int64_t offset) const;

private:
    static constexpr size_t PagesPerCheckpoint = 256;

    void RecordPage(const TOggPageParser::TPage& page);
    int64_t PageBoundaryAtOrAfter(int64_t offset) const;

    TOggPageParser Parser;
    int64_t FrontierValue = 0;         // every page start up to here is known
    bool PreviousWasBos = false;
    std::vector<uint16_t> PageSizes;   // size of page i
    std::vector<int64_t> Checkpoints;  // start of page i * PagesPerCheckpoint
    std::vector<TChain> ChainList;     // in stream order
};
