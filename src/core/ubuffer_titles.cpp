// The titles' places in the buffer; see ubuffer_titles.h.
#include "ubuffer_titles.h"

// Marks stand in the order they were added, so a title's end is its successor's start: with marks
// at 100 and 900 the first spans 100 to 900.
void TBufferTitles::Add(int64_t start) {
    Marks.push_back({start, 0});
    if (Marks.size() > MaxMarks) Marks.pop_front();
}

void TBufferTitles::NameNewest(uint64_t entryId) {
    if (!Marks.empty()) Marks.back().Entry = entryId;
}

TBufferTitles::TSpan TBufferTitles::Find(uint64_t entryId) const {
    if (entryId == 0) return {};
    // From the back, so an entry marked twice gives its latest place.
    for (size_t i = Marks.size(); i-- > 0;) {
        if (Marks[i].Entry != entryId) continue;
        TSpan span{true, Marks[i].Start, -1, i + 1 == Marks.size()};
        if (!span.Running) span.End = Marks[i + 1].Start;
        return span;
    }
    return {};
}
