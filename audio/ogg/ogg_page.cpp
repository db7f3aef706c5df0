/*
 * Measures Ogg pages in memory and follows them through a stream that arrives in pieces.
 * PageReader is a state machine: Search looks for the capture pattern, Header gathers the fixed
 * header and segment table, and Body counts off the payload without storing it. A header split
 * between calls survives in header_, fill_ and needed_, while consumed_ supplies the stream
 * offsets of pages. Step may take only part of its input, so the caller must call again with the
 * rest.
 */
#include "ogg/ogg_page.h"

#include <algorithm>
#include <cstring>

namespace kw::ogg {

namespace {

constexpr uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
constexpr uint8_t kBosFlag = 0x02;

uint64_t ReadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

size_t PageSize(const uint8_t* data, size_t size) {
    // Only the header and segment table need be present, not the body. With two segments of 255
    // and 10 bytes the result is 27 + 2 + 265 = 294.
    if (size < kPageHeaderBytes || std::memcmp(data, kCapture, 4) != 0 || data[4] != 0) return 0;
    size_t segments = data[26];
    if (size < kPageHeaderBytes + segments) return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += data[kPageHeaderBytes + i];
    return kPageHeaderBytes + segments + body;
}

bool IsBeginningOfStream(const uint8_t* page) { return (page[5] & kBosFlag) != 0; }

uint64_t Granule(const uint8_t* page) { return ReadLe64(page + 6); }

// ---- PageReader ---------------------------------------------------------------------------

PageReader::PageReader(bool resync) : resync_(resync), state_(resync ? State::Search : State::Header) {}

size_t PageReader::Step(const uint8_t* data, size_t length, bool& found, Page& page) {
    found = false;
    if (length == 0) return 0;
    switch (state_) {
    case State::Dead:
        // The offset keeps counting after the reader has given up.
        consumed_ += static_cast<int64_t>(length);
        return length;
    case State::Search:
        return StepSearch(data, length);
    case State::Header:
        return StepHeader(data, length, found, page);
    case State::Body: {
        size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), body_left_));
        body_left_ -= static_cast<int64_t>(n);
        consumed_ += static_cast<int64_t>(n);
        if (body_left_ == 0) {
            state_ = State::Header;
            fill_ = 0;
            needed_ = kPageHeaderBytes;
            page_start_ = consumed_;
        }
        return n;
    }
    }
    return length;
}

size_t PageReader::StepSearch(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (b == kCapture[fill_]) {
            header_[fill_++] = b;
            if (fill_ == 4) {
                consumed_ += static_cast<int64_t>(i + 1);
                // The pattern may have begun in an earlier piece, so its start is derived from the
                // stream offset. fill_ stays at 4, and Header goes on with the version byte.
                page_start_ = consumed_ - 4;
                state_ = State::Header;
                needed_ = kPageHeaderBytes;
                return i + 1;
            }
        } else {
            // The mismatching byte may itself start a pattern: in "OgOggS" the second O resets
            // fill_ to 1 and the match then completes. No longer restart is possible, as O occurs
            // only at the front.
            fill_ = b == kCapture[0] ? 1 : 0;
            header_[0] = kCapture[0];
        }
    }
    consumed_ += static_cast<int64_t>(length);
    return length;
}

size_t PageReader::StepHeader(const uint8_t* data, size_t length, bool& found, Page& page) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        bool bad = (fill_ < 4 && b != kCapture[fill_]) || (fill_ == 4 && b != 0);  // version 0 only
        if (bad) {
            // The bad byte is left unconsumed, so that Search can test it as a possible start.
            // Step can therefore return 0 on non-empty input; the state has changed, and the next
            // call moves on.
            consumed_ += static_cast<int64_t>(i);
            Lose();
            return i;
        }
        header_[fill_++] = b;
        // The table length is known only once byte 26 is in; with no segments the header is
        // complete at once.
        if (fill_ == kPageHeaderBytes) needed_ = kPageHeaderBytes + header_[26];
        if (fill_ < needed_) continue;

        size_t segments = header_[26];
        int64_t body = 0;
        for (size_t s = 0; s < segments; ++s) body += header_[kPageHeaderBytes + s];
        page.start = page_start_;
        page.size = static_cast<uint32_t>(kPageHeaderBytes + segments + static_cast<size_t>(body));
        page.bos = IsBeginningOfStream(header_.data());
        page.granule = Granule(header_.data());
        found = true;
        ++pages_seen_;
        consumed_ += static_cast<int64_t>(i + 1);
        fill_ = 0;
        needed_ = kPageHeaderBytes;
        if (body > 0) {
            state_ = State::Body;
            body_left_ = body;
        } else {
            // With an empty body the state stays Header, and the next page starts right here.
            page_start_ = consumed_;
        }
        return i + 1;
    }
    consumed_ += static_cast<int64_t>(length);
    return length;
}

void PageReader::Lose() {
    state_ = resync_ ? State::Search : State::Dead;
    fill_ = 0;
}

}  // namespace kw::ogg
