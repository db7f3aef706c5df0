// The titles heard ("Verlauf"): every title with the time it began and its
// station, newest first, at most MaxEntries, kept across runs in verlauf.txt
// in the user's folder. The file is rewritten atomically with each new
// title; reading it is bounded (its size, a line's length, the count), and
// a line that cannot be read is left out, never the rest of the file.
//
// Thread: GUI only (the player core's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "ucore_clock.h"

// The history's file in the user's folder.
constexpr const char* HistoryFileName = "verlauf.txt";

struct THistoryEntry {
    TDateTime Time = 0;      // when the title began to play
    std::string Station;     // the station's name then
    std::string StationUrl;  // its address (the comment of a saved title's tags)
    std::string Title;       // as cleaned: "Artist - Title", or the title alone
    uint64_t Id = 0;         // this run's number of it (0: none yet)

    bool operator==(const THistoryEntry&) const = default;
};
using THistoryList = std::deque<THistoryEntry>;

class TTitleHistory {
public:
    static constexpr size_t MaxEntries = 500;

    // Reads `path` (missing or unreadable: an empty history); "": kept nowhere.
    explicit TTitleHistory(std::string path);

    // A title began to play: it becomes the newest entry and the file is
    // rewritten. Its id; 0 when nothing was added (an empty title, or the
    // newest entry's title on the same station again, as after a reconnect).
    uint64_t Add(TDateTime time, const std::string& station, const std::string& url, const std::string& title);
    const THistoryList& Entries() const { return List; }
    const THistoryEntry* Find(uint64_t id) const;

private:
    std::string Path;
    THistoryList List;
    uint64_t NextId = 1;
};

// The file's text: a comment line, then one line per entry, tab-separated:
// "yyyy-mm-dd hh:nn:ss", station, address, title.
std::string HistoryFileText(const THistoryList& entries);
// The entries of such a text, newest first as they stand, at most
// MaxEntries; lines that are comments, too long or malformed are skipped.
THistoryList ParseHistoryText(std::string_view text);
