// Title shapes as stations send them, against the artist and title shown.
#include <gtest/gtest.h>

#include "utitle_clean.h"

namespace {

struct TShape {
    const char* Raw;
    const char* Station;
    const char* Artist;
    const char* Title;
    bool Ignore;
};

const TShape Shapes[] = {
    {"Queen - Bohemian Rhapsody", "Welle Nord", "Queen", "Bohemian Rhapsody", false},
    {"Guns N' Roses - Don't Cry; Live", "", "Guns N' Roses", "Don't Cry; Live", false},
    {"Nur ein Titel", "Welle Nord", "", "Nur ein Titel", false},
    {"Jay-Z - Song", "", "Jay-Z", "Song", false},
    {"A - B - C", "", "A", "B - C", false},
    {"Nena \u2013 99 Luftballons", "", "Nena", "99 Luftballons", false},
    // iHeart-style tracking fields around the title
    {"Dua Lipa - text=\"Levitating\" song_spot=\"M\" MediaBaseId=\"123\" length=\"00:03:23\"", "", "Dua Lipa",
     "Levitating", false},
    {"text=\"Nachrichten\" song_spot=\"T\" spotInstanceId=\"-1\"", "", "", "Nachrichten", false},
    // a whole ICY block, and a StreamUrl left over after the title
    {"StreamTitle='Kraftwerk - Autobahn';StreamUrl='http://example.org/cover.jpg';", "", "Kraftwerk", "Autobahn",
     false},
    {"StreamTitle='Guns N' Roses - Patience';StreamUrl='';", "", "Guns N' Roses", "Patience", false},
    {"Kraftwerk - Autobahn;StreamUrl='http://example.org/'", "", "Kraftwerk", "Autobahn", false},
    // the station's name repeated as artist, or at the end
    {"Welle Nord - Moby - Porcelain", "Welle Nord", "Moby", "Porcelain", false},
    {"WELLE NORD - Porcelain", "Welle Nord", "", "Porcelain", false},
    {"Moby - Porcelain - Welle Nord", "Welle Nord", "Moby", "Porcelain", false},
    // no song: passed over
    {"Welle Nord", "Welle Nord", "", "", true},
    {"  welle nord ", "Welle Nord", "", "", true},
    {" - ", "", "", "", true},
    {"   ", "", "", "", true},
    {"\u2013 \u2014", "", "", "", true},
    {"Werbung", "", "", "", true},
    {"adw_ad='true' durationMilliseconds='30000'", "", "", "", true},
    {"text=\"\" song_spot=\"F\"", "", "", "", true},
    // empty clears the title as before, it is not passed over
    {"", "Welle Nord", "", "", false},
};

TEST(TitleClean, ShapesGiveArtistAndTitle) {
    for (const TShape& shape : Shapes) {
        SCOPED_TRACE(shape.Raw);
        const TCleanTitle clean = CleanTitle(shape.Raw, shape.Station);
        EXPECT_EQ(clean.Artist, shape.Artist);
        EXPECT_EQ(clean.Title, shape.Title);
        EXPECT_EQ(clean.Ignore, shape.Ignore);
        // Cleaning the cleaned text again changes nothing (the window and MPRIS split it again).
        if (!clean.Ignore) {
            const TCleanTitle again = CleanTitle(clean.Text(), shape.Station);
            EXPECT_EQ(again.Artist, clean.Artist);
            EXPECT_EQ(again.Title, clean.Title);
        }
    }
}

}  // namespace
