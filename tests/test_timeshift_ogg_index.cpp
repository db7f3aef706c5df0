// The Ogg page index of a rolling buffer forgets what the buffer dropped:
// it stays as small as the buffer however long the station plays, and
// answers for the data still held exactly as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utimeshift_ogg.h"

namespace {

// One Ogg page with a body of `body` bytes (the index reads no checksums).
std::string Page(bool bos, uint64_t granule, uint32_t sequence, size_t body) {
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(bos ? 0x02 : 0x00);
    for (int i = 0; i < 8; ++i) page += static_cast<char>((granule >> (8 * i)) & 0xff);
    page += std::string("\x01\x00\x00\x00", 4);  // serial
    for (int i = 0; i < 4; ++i) page += static_cast<char>((sequence >> (8 * i)) & 0xff);
    page += std::string(4, '\0');  // checksum
    std::string lacing;
    for (size_t left = body; left > 0;) {
        const size_t segment = left >= 255 ? 255 : left;
        lacing += static_cast<char>(segment);
        left -= segment;
        if (segment < 255) break;
    }
    page += static_cast<char>(lacing.size());
    page += lacing;
    page += std::string(body, 'a');
    return page;
}

// A chain: a BOS page, a second header page, then `audio` audio pages.
std::string Chain(size_t audio) {
    std::string chain = Page(true, 0, 0, 30) + Page(false, 0, 1, 200);
    for (size_t i = 0; i < audio; ++i) chain += Page(false, 1000 * (i + 1), uint32_t(i + 2), 100 + i % 50);
    return chain;
}

bool operator==(const TOggPageIndex::TStart& a, const TOggPageIndex::TStart& b) {
    return a.Known == b.Known && a.HeaderStart == b.HeaderStart && a.HeaderEnd == b.HeaderEnd &&
           a.ReadPos == b.ReadPos;
}

TEST(timeshiftOggIndex, ForgettingTheDroppedDataKeepsTheAnswersForTheRest) {
    const std::string first = Chain(3000), second = Chain(3000);
    const std::string stream = first + second;
    TOggPageIndex full, rolling;
    for (size_t pos = 0; pos < stream.size(); pos += 4000) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data()) + pos;
        const size_t length = std::min<size_t>(4000, stream.size() - pos);
        full.Feed(bytes, length);
        rolling.Feed(bytes, length);
        // The buffer keeps its newest 100 kB, like a look-back.
        if (pos + length > 100000) rolling.Forget(int64_t(pos + length) - 100000);
    }
    const int64_t oldest = int64_t(stream.size()) - 100000;
    EXPECT_EQ(full.PageCount(), 6004u);
    // The pages of 100 kB (about 800) and at most one checkpoint's worth before them.
    EXPECT_LT(rolling.PageCount(), 100000 / 130 + 256u);

    const int64_t secondStart = int64_t(first.size());
    ASSERT_GT(oldest, secondStart);
    const int64_t offsets[] = {oldest, oldest + 1, oldest + 5000, int64_t(stream.size()) - 50,
                               int64_t(stream.size())};
    for (const int64_t offset : offsets) {
        SCOPED_TRACE(offset);
        const TOggPageIndex::TStart expected = full.StartFor(offset), got = rolling.StartFor(offset);
        EXPECT_TRUE(got == expected) << got.HeaderStart << "-" << got.HeaderEnd << " then " << got.ReadPos;
        EXPECT_EQ(got.HeaderStart, secondStart);  // the covering chain's headers are kept
        EXPECT_EQ(rolling.ChainAt(offset).Start, secondStart);
    }
}

// The stream broke off in the middle of a page, then a new chain came: the
// page cut short is forgotten, the new chain goes on where the last whole
// page ended, and the index answers as for a buffer that never held the cut
// page. Cut in the BOS page, in an audio page, and right at a page's end.
TEST(timeshiftOggIndex, APageCutShortByALossIsDroppedAndTheNewChainFollows) {
    const std::string head = Chain(19), last = Page(false, 99000, 21, 120);
    const std::string first = head + last, second = Chain(20);
    struct TCut {
        size_t At;
        size_t Whole;  // the end of the last whole page before it
    } cuts[] = {{20, 0}, {head.size() + 60, head.size()}, {first.size(), first.size()}};
    for (const TCut& cut : cuts) {
        SCOPED_TRACE(cut.At);
        TOggPageIndex cutShort, clean;
        cutShort.Feed(reinterpret_cast<const uint8_t*>(first.data()), cut.At);
        EXPECT_EQ(cutShort.DropPageInProgress(), int64_t(cut.Whole));
        cutShort.Feed(reinterpret_cast<const uint8_t*>(second.data()), second.size());
        const std::string joined = first.substr(0, cut.Whole) + second;
        clean.Feed(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
        for (const int64_t offset : {int64_t(cut.Whole) + 1, int64_t(cut.Whole) + 300, int64_t(joined.size()) - 50}) {
            SCOPED_TRACE(offset);
            const TOggPageIndex::TStart expected = clean.StartFor(offset), got = cutShort.StartFor(offset);
            EXPECT_TRUE(got == expected) << got.HeaderStart << "-" << got.HeaderEnd << " then " << got.ReadPos;
            EXPECT_EQ(cutShort.ChainAt(offset).Start, clean.ChainAt(offset).Start);
        }
    }
    TOggPageIndex notOgg;
    notOgg.Feed(reinterpret_cast<const uint8_t*>("ID3 and MP3 frames"), 18);
    EXPECT_EQ(notOgg.DropPageInProgress(), -1);
}

}  // namespace
