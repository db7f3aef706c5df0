// Stream titles as stations send them, turned into artist and title.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

struct TCleanTitle {
    std::string Artist;   // empty when the title could not be split
    std::string Title;    // the whole title when it could not be split
    bool Ignore = false;  // no song: the station's name, an ad marker, only dashes

    // "Artist - Title", or the title alone.
    std::string Text() const;
};

// Cleans `raw` as it came from the stream: tracking fields around the
// title (text="…" song_spot=…, StreamUrl='…') are dropped, the station's
// own name is not taken for an artist, and a title that is no song is
// marked to be ignored.
TCleanTitle CleanTitle(std::string_view raw, std::string_view stationName);
