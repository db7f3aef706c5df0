// Where the titles of the history begin in the buffer the player core
// holds (the timeshift's or the look-back's): one mark per title change in
// the buffer, at its file offset, named by its history entry once it has
// one. A title ends where the next mark begins; the newest still runs.
//
// Thread: GUI only (the player core's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class TBufferTitles {
public:
    // The oldest marks go first; a buffer holds a few hours at most.
    static constexpr size_t MaxMarks = 20000;

    // A new buffer begins: the marks of the one before are gone.
    void Clear() { Marks.clear(); }
    // A title begins at file offset `start` (-1: before the buffer, or not known).
    void Add(int64_t start);
    // The newest mark is the title of history entry `entryId`.
    void NameNewest(uint64_t entryId);

    struct TSpan {
        bool Found = false;
        int64_t Start = -1;    // -1: not known
        int64_t End = -1;      // -1: not known
        bool Running = false;  // the title still runs: it has no end yet
    };
    TSpan Find(uint64_t entryId) const;

private:
    struct TMark {
        int64_t Start;
        uint64_t Entry;  // 0: none
    };
    std::deque<TMark> Marks;
};
