// The Ogg page library on any bytes fed in any pieces: its page sizing and
// the player's timeshift bookkeeping on top of its page reader (live tracker
// and page index). Pieces never change what the player's readers conclude.
#include <string>

#include "fuzz_input.h"
#include "ogg/ogg_page.h"
#include "utimeshift_ogg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwfuzz::Input in(data, size);
    const size_t chunk_count = in.Byte() % 16;
    std::string sizes;
    for (size_t i = 0; i < chunk_count; ++i) sizes += static_cast<char>(in.Byte());
    const uint8_t* body = in.RestData();
    const size_t length = in.RestSize();

    TOggLiveTracker live, live_whole;
    TOggPageIndex index, index_whole;
    kwfuzz::FeedInChunks(body, length, sizes, [&](const uint8_t* p, size_t n) {
        live.Feed(p, n);
        index.Feed(p, n);
    });
    live_whole.Feed(body, length);
    index_whole.Feed(body, length);
    for (size_t i = 0; i < length && i < 64; ++i) {
        const size_t page = kw::ogg::PageSize(body + i, length - i);
        kwfuzz::Check(page == 0 || page >= kw::ogg::kPageHeaderBytes, "a page is at least its header");
    }

    kwfuzz::Check(live.StartBytes() == live_whole.StartBytes(), "the live tracker does not depend on pieces");
    const int64_t total = static_cast<int64_t>(length);
    for (int64_t offset : {int64_t{0}, int64_t{1}, total / 3, total / 2, total - 1, total}) {
        const TOggPageIndex::TStart a = index.StartFor(offset), b = index_whole.StartFor(offset);
        kwfuzz::Check(a.Known == b.Known && a.ReadPos == b.ReadPos && a.HeaderStart == b.HeaderStart &&
                          a.HeaderEnd == b.HeaderEnd,
                      "the page index does not depend on pieces");
        if (!a.Known) continue;
        kwfuzz::Check(a.ReadPos >= 0, "reads start inside the buffer");
        kwfuzz::Check(0 <= a.HeaderStart && a.HeaderStart <= a.HeaderEnd && a.HeaderEnd <= a.ReadPos,
                      "headers come before the read position");
    }
    return 0;
}
