// Ogg page bookkeeping for the timeshift buffer.
#include "utimeshift_ogg.h"

#include <algorithm>

namespace {

// Follows Ogg pages through a byte stream that arrives in blocks, so that playback can begin in
// the middle. The tracker collects the current chain's header pages and the unfinished page, and
// StartBytes joins them as the beginning of a new buffer. The index records where the pages and
// chains of such a buffer lie, and StartFor turns a wanted offset into a header range plus a page
// boundary. Both loop over the parser's Step, which may take only part of a block, and both need
// the bytes in stream order and without gaps, since positions are counted from the bytes fed.
constexpr uint8_t Capture[4] = {'O', 'g', 'g', 'S'};

bool LooksLikeHeaderPage(const TOggPageParser::Page& page) { return kw::ogg::IsHeaderPage(page.bos, page.granule); }

}  // namespace

// ---- TOggLiveTracker -----------------------------------------------------------

TOggLiveTracker::TOggLiveTracker() : Parser(true) {}

void TOggLiveTracker::Reset() { *this = TOggLiveTracker(); }

void TOggLiveTracker::Feed(const uint8_t* data, size_t length) {
    while (length > 0 && !NotOgg) {
        bool wasSynced = Parser.Synced();
        int64_t oldStart = Parser.PageStart();
        bool found = false;
        TOggPageParser::Page page;
        size_t n = Parser.Step(data, length, found, page);
        if (found) PageBegins(page);
        if (!Parser.Synced()) {
            PageBytes.clear();
        } else if (!wasSynced) {
            // The pattern may have been split over two blocks, so its four bytes come from the
            // constant and not from data.
            PageBytes.assign(reinterpret_cast<const char*>(Capture), 4);
        } else {
            KeepPageBytes(data, n);
            if (Parser.PageStart() != oldStart) {  // the page in progress is complete
                // If PageStart moves from 1000 to 5000, the first 4000 bytes of PageBytes are the
                // finished page, and what follows them belongs to the next one.
                size_t done = static_cast<size_t>(Parser.PageStart() - oldStart);
                if (CurrentIsHeader) {
                    if (ChainHeaders.size() + done > MaxHeaderBytes) {
                        // StartBytes then stays empty until a new chain's first page sets the flag
                        // again.
                        HeadersUsable = false;
                        ChainHeaders.clear();
                    } else {
                        ChainHeaders.append(PageBytes, 0, done);
                    }
                }
                PageBytes.erase(0, done);
            }
        }
        if (!Parser.SawPage() && Parser.Offset() >= DetectLimit) {
            NotOgg = true;
            PageBytes.clear();
        }
        data += n;
        length -= n;
    }
}

void TOggLiveTracker::KeepPageBytes(const uint8_t* data, size_t length) {
    PageBytes.append(reinterpret_cast<const char*>(data), length);
}

void TOggLiveTracker::PageBegins(const TOggPageParser::Page& page) {
    // First pages that follow each other directly belong to one chain, so only the first of such a
    // run starts a new one.
    if (page.bos && !PreviousWasBos) {  // a new chain
        ChainHeaders.clear();
        HeadersDone = false;
        HeadersUsable = true;
    }
    PreviousWasBos = page.bos;
    CurrentIsHeader = !HeadersDone && LooksLikeHeaderPage(page);
    // Once a page that is not a header has come, later ones that look like headers no longer count
    // until the next chain.
    if (!CurrentIsHeader) HeadersDone = true;
}

std::string TOggLiveTracker::StartBytes() const {
    if (NotOgg || !Parser.Synced() || !HeadersUsable) return {};
    return ChainHeaders + PageBytes;
}

// ---- TOggPageIndex -------------------------------------------------------------

TOggPageIndex::TOggPageIndex() : Parser(false) {}

void TOggPageIndex::Feed(const uint8_t* data, size_t length) {
    while (length > 0 && !Parser.GaveUp()) {
        bool found = false;
        TOggPageParser::Page page;
        size_t n = Parser.Step(data, length, found, page);
        if (found) RecordPage(page);
        data += n;
        length -= n;
    }
}

void TOggPageIndex::RecordPage(const TOggPageParser::Page& page) {
    const int64_t start = Origin + page.start;
    if (PageSizes.size() % PagesPerCheckpoint == 0) Checkpoints.push_back(start);
    PageSizes.push_back(static_cast<uint16_t>(page.size));  // a page is at most 65307 bytes
    FrontierValue = start + page.size;
    SawPages = true;
    if (page.bos && !PreviousWasBos) {
        ChainList.push_back({start, -1});
    } else if (!ChainList.empty() && ChainList.back().HeaderEnd < 0 && !LooksLikeHeaderPage(page)) {
        ChainList.back().HeaderEnd = start;
    }
    PreviousWasBos = page.bos;
}

int64_t TOggPageIndex::DropPageInProgress() {
    if (Parser.GaveUp()) return -1;  // not Ogg
    // A page is recorded with its full size as soon as its header is read. With a page at 9000 of
    // size 4000 and 11000 bytes fed, the frontier is 13000 and falls back to 9000.
    if (Origin + Parser.Offset() < FrontierValue && !PageSizes.empty()) {  // the last page's body is cut short
        const int64_t start = FrontierValue - PageSizes.back();
        PageSizes.pop_back();
        // Undoes RecordPage: the dropped page may have opened a checkpoint, started a chain or
        // ended a chain's headers.
        if (PageSizes.size() % PagesPerCheckpoint == 0 && !Checkpoints.empty()) Checkpoints.pop_back();
        if (!ChainList.empty() && ChainList.back().Start == start) ChainList.pop_back();
        else if (!ChainList.empty() && ChainList.back().HeaderEnd == start) ChainList.back().HeaderEnd = -1;
        FrontierValue = start;
    }
    Parser = TOggPageParser(false);
    // The new parser counts from 0 again, so Origin shifts its positions to the buffer's.
    Origin = FrontierValue;
    PreviousWasBos = false;
    return FrontierValue;
}

// Starts at the last checkpoint not beyond offset and adds page sizes from there, at most 256 of
// them. Pages of 100, 4000 and 4000 bytes from 0 give 4100 for offset 4100, and 8100 for 4101.
int64_t TOggPageIndex::PageBoundaryAtOrAfter(int64_t offset) const {
    auto after = std::upper_bound(Checkpoints.begin(), Checkpoints.end(), offset);
    size_t checkpoint = after == Checkpoints.begin() ? 0 : static_cast<size_t>(after - Checkpoints.begin() - 1);
    int64_t pos = Checkpoints.empty() ? 0 : Checkpoints[checkpoint];
    for (size_t i = checkpoint * PagesPerCheckpoint; i < PageSizes.size() && pos < offset; ++i)
        pos += PageSizes[i];
    return pos;
}

TOggPageIndex::TStart TOggPageIndex::StartFor(int64_t offset) const {
    TStart start;
    start.Known = true;
    start.ReadPos = std::max<int64_t>(offset, 0);
    if (offset <= 0) return start;
    // Beyond what is known: plain when the data is not (or no longer) Ogg,
    // otherwise wait for more data.
    if (!SawPages || offset > FrontierValue) {
        start.Known = Parser.GaveUp();
        return start;
    }
    int64_t boundary = PageBoundaryAtOrAfter(offset);
    auto after = std::upper_bound(ChainList.begin(), ChainList.end(), boundary,
                                  [](int64_t pos, const TChain& c) { return pos < c.Start; });
    start.ReadPos = boundary;
    if (after == ChainList.begin()) return start;
    const TChain& chain = *(after - 1);
    if (chain.HeaderEnd < 0 || boundary <= chain.HeaderEnd) {
        start.ReadPos = chain.Start;  // still inside the headers: read the chain from its start
    } else {
        start.HeaderStart = chain.Start;
        start.HeaderEnd = chain.HeaderEnd;
    }
    return start;
}

TOggPageIndex::TChain TOggPageIndex::ChainAt(int64_t offset) const {
    auto after = std::upper_bound(ChainList.begin(), ChainList.end(), offset,
                                  [](int64_t pos, const TChain& c) { return pos < c.Start; });
    if (after == ChainList.begin()) return {-1, -1};
    return *(after - 1);
}

void TOggPageIndex::Forget(int64_t offset) {
    // Whole checkpoints only, so the page numbering keeps its steps.
    const auto after = std::upper_bound(Checkpoints.begin(), Checkpoints.end(), offset);
    // The checkpoint covering offset stays: for an offset inside page 600, counted from 0, blocks
    // is 2 and the first 512 pages go.
    const size_t blocks = after == Checkpoints.begin() ? 0 : static_cast<size_t>(after - Checkpoints.begin() - 1);
    if (blocks > 0) {
        Checkpoints.erase(Checkpoints.begin(), Checkpoints.begin() + static_cast<std::ptrdiff_t>(blocks));
        PageSizes.erase(PageSizes.begin(), PageSizes.begin() + static_cast<std::ptrdiff_t>(blocks * PagesPerCheckpoint));
    }
    const auto covering = std::upper_bound(ChainList.begin(), ChainList.end(), offset,
                                           [](int64_t pos, const TChain& c) { return pos < c.Start; });
    if (covering - ChainList.begin() > 1) ChainList.erase(ChainList.begin(), covering - 1);
}
