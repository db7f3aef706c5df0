// Ogg page bookkeeping for the timeshift buffer.
#include "utimeshift_ogg.h"

#include <algorithm>

namespace {

constexpr uint8_t Capture[4] = {'O', 'g', 'g', 'S'};
constexpr uint8_t BosFlag = 0x02;
constexpr uint64_t NoGranule = ~uint64_t{0};  // no packet ends on the page

uint64_t ReadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Header pages carry no audio position: granule 0, or none when a header
// packet spans pages.
bool LooksLikeHeaderPage(const TOggPageParser::TPage& page) {
    return page.Bos || page.Granule == 0 || page.Granule == NoGranule;
}

}  // namespace

// ---- TOggPageParser ------------------------------------------------------------

TOggPageParser::TOggPageParser(bool resync)
    : Resync(resync), State(resync ? TState::Search : TState::Header) {}

size_t TOggPageParser::Step(const uint8_t* data, size_t length, bool& found, TPage& page) {
    found = false;
    if (length == 0) return 0;
    switch (State) {
    case TState::Dead:
        Consumed += static_cast<int64_t>(length);
        return length;
    case TState::Search:
        return StepSearch(data, length);
    case TState::Header:
        return StepHeader(data, length, found, page);
    case TState::Body: {
        size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), BodyLeft));
        BodyLeft -= static_cast<int64_t>(n);
        Consumed += static_cast<int64_t>(n);
        if (BodyLeft == 0) {
            State = TState::Header;
            Fill = 0;
            Needed = FixedHeaderSize;
            PageStartValue = Consumed;
        }
        return n;
    }
    }
    return length;
}

size_t TOggPageParser::StepSearch(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (b == Capture[Fill]) {
            Header[Fill++] = b;
            if (Fill == 4) {
                Consumed += static_cast<int64_t>(i + 1);
                PageStartValue = Consumed - 4;
                State = TState::Header;
                Needed = FixedHeaderSize;
                return i + 1;
            }
        } else {
            Fill = b == Capture[0] ? 1 : 0;
            Header[0] = Capture[0];
        }
    }
    Consumed += static_cast<int64_t>(length);
    return length;
}

size_t TOggPageParser::StepHeader(const uint8_t* data, size_t length, bool& found, TPage& page) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        bool bad = (Fill < 4 && b != Capture[Fill]) || (Fill == 4 && b != 0);  // version 0 only
        if (bad) {
            Consumed += static_cast<int64_t>(i);
            Lose();
            return i;
        }
        Header[Fill++] = b;
        if (Fill == FixedHeaderSize) Needed = FixedHeaderSize + Header[26];
        if (Fill < Needed) continue;

        size_t segments = Header[26];
        int64_t body = 0;
        for (size_t s = 0; s < segments; ++s) body += Header[FixedHeaderSize + s];
        page.Start = PageStartValue;
        page.Size = static_cast<uint32_t>(FixedHeaderSize + segments + static_cast<size_t>(body));
        page.Bos = (Header[5] & BosFlag) != 0;
        page.Granule = ReadLe64(&Header[6]);
        found = true;
        ++PagesSeen;
        Consumed += static_cast<int64_t>(i + 1);
        Fill = 0;
        Needed = FixedHeaderSize;
        if (body > 0) {
            State = TState::Body;
            BodyLeft = body;
        } else {
            PageStartValue = Consumed;
        }
        return i + 1;
    }
    Consumed += static_cast<int64_t>(length);
    return length;
}

void TOggPageParser::Lose() {
    State = Resync ? TState::Search : TState::Dead;
    Fill = 0;
}

// ---- TOggLiveTracker -----------------------------------------------------------

TOggLiveTracker::TOggLiveTracker() : Parser(true) {}

void TOggLiveTracker::Reset() { *this = TOggLiveTracker(); }

void TOggLiveTracker::Feed(const uint8_t* data, size_t length) {
    while (length > 0 && !NotOgg) {
        bool wasSynced = Parser.Synced();
        int64_t oldStart = Parser.PageStart();
        bool found = false;
        TOggPageParser::TPage page;
        size_t n = Parser.Step(data, length, found, page);
        if (found) PageBegins(page);
        if (!Parser.Synced()) {
            PageBytes.clear();
        } else if (!wasSynced) {
            PageBytes.assign(reinterpret_cast<const char*>(Capture), 4);
        } else {
            KeepPageBytes(data, n);
            if (Parser.PageStart() != oldStart) {  // the page in progress is complete
                size_t done = static_cast<size_t>(Parser.PageStart() - oldStart);
                if (CurrentIsHeader) {
                    if (ChainHeaders.size() + done > MaxHeaderBytes) {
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

void TOggLiveTracker::PageBegins(const TOggPageParser::TPage& page) {
    if (page.Bos && !PreviousWasBos) {  // a new chain
        ChainHeaders.clear();
        HeadersDone = false;
        HeadersUsable = true;
    }
    PreviousWasBos = page.Bos;
    CurrentIsHeader = !HeadersDone && LooksLikeHeaderPage(page);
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
        TOggPageParser::TPage page;
        size_t n = Parser.Step(data, length, found, page);
        if (found) RecordPage(page);
        data += n;
        length -= n;
    }
}

void TOggPageIndex::RecordPage(const TOggPageParser::TPage& page) {
    if (PageSizes.size() % PagesPerCheckpoint == 0) Checkpoints.push_back(page.Start);
    PageSizes.push_back(static_cast<uint16_t>(page.Size));  // a page is at most 65307 bytes
    FrontierValue = page.Start + page.Size;
    if (page.Bos && !PreviousWasBos) {
        ChainList.push_back({page.Start, -1});
    } else if (!ChainList.empty() && ChainList.back().HeaderEnd < 0 && !LooksLikeHeaderPage(page)) {
        ChainList.back().HeaderEnd = page.Start;
    }
    PreviousWasBos = page.Bos;
}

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
    if (!Parser.SawPage() || offset > FrontierValue) {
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
