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
// Both read pages with the engine's Ogg page reader, which skips page
// bodies, so feeding them costs little per downloaded block. Neither is
// thread-safe: the owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ogg/ogg_page.h"

// The engine's Ogg page reader (audio/ogg), shared with the format sniffer.
using TOggPageParser = kw::ogg::PageReader;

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

    void PageBegins(const TOggPageParser::Page& page);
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
    // Nothing before `offset` is read any more (a rolling buffer dropped it):
    // pages and chains wholly before it are forgotten, so that the index
    // stays as small as the buffer. The chain covering `offset` stays.
    void Forget(int64_t offset);
    // Pages still indexed.
    size_t PageCount() const { return PageSizes.size(); }
    // The stream broke off: a page whose body was cut short is forgotten,
    // and the next bytes fed go in at the end of the last whole page, which
    // is returned (0 before the first whole page; -1: not Ogg, nothing changed).
    int64_t DropPageInProgress();

private:
    static constexpr size_t PagesPerCheckpoint = 256;

    void RecordPage(const TOggPageParser::Page& page);
    int64_t PageBoundaryAtOrAfter(int64_t offset) const;

    TOggPageParser Parser;
    int64_t Origin = 0;                // buffer offset of the parser's first byte
    bool SawPages = false;
    int64_t FrontierValue = 0;         // every page start up to here is known
    bool PreviousWasBos = false;
    // Page sizes from the first page not forgotten on, which begins a
    // checkpoint: the start of page i * PagesPerCheckpoint is Checkpoints[i].
    std::vector<uint16_t> PageSizes;
    std::vector<int64_t> Checkpoints;
    std::vector<TChain> ChainList;     // in stream order
};
