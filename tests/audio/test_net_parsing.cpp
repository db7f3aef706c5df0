// ICY metadata framing and playlist reading, without a network.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/title_text.h"
#include "net/icy_parser.h"
#include "net/playlist.h"

using namespace kw::net;

namespace {

// Checks the text side of net radio: splitting ICY metadata from audio, reading titles out of that
// metadata, and recognising, parsing and resolving playlists. MakeIcyStream builds a wire image
// together with the audio and texts it must split into, and the parser test feeds that image in
// pieces and compares both. The other tests are mostly tables of input and expected result,
// independent of one another.
struct IcyFixture {
    std::string audio;              // what the listener must get
    std::string wire;               // audio with metadata blocks every `metaint` bytes
    std::vector<std::string> metas; // non-empty metadata texts in order
};

// Frames a text as ICY does: one byte counting units of 16 bytes, then the text padded with NULs.
// "StreamTitle='';" has 15 bytes, so it gets one NUL, a length byte of 1 and takes 17 bytes on the
// wire. The length byte limits a text to 255 * 16 = 4080 bytes.
std::string MetaBlock(const std::string& text) {
    // The outer % 16 keeps a text that already fills its last unit from gaining 16 needless NULs.
    std::string padded = text + std::string((16 - text.size() % 16) % 16, '\0');
    return std::string(1, static_cast<char>(padded.size() / 16)) + padded;
}

// The fixed seed gives the same bytes on each run, so a failing chunk size can be reproduced. Each
// group of three blocks carries two texts and one empty update; 12 blocks therefore give 8 entries
// in metas.
IcyFixture MakeIcyStream(size_t metaint, size_t blocks) {
    IcyFixture f;
    std::mt19937 rng(7);
    const std::vector<std::string> titles = {"StreamTitle='Artist 1 - Don't Stop; Title's 1';",
                                             "StreamTitle='';", std::string(4080, 'x')};
    for (size_t b = 0; b < blocks; ++b) {
        std::string piece(metaint, '\0');
        for (char& c : piece) c = static_cast<char>(rng());
        f.audio += piece;
        f.wire += piece;
        if (b % 3 == 2) {
            f.wire += std::string(1, '\0');  // L = 0: no update
        } else {
            const std::string& text = titles[b % titles.size()];
            f.wire += MetaBlock(text);
            f.metas.push_back(text);
        }
    }
    // These 100 bytes stop short of the next metadata block, so the parser must hand out audio
    // without waiting for a full interval.
    f.wire += f.audio.substr(0, 100);  // a cut-off last block
    f.audio += f.audio.substr(0, 100);
    return f;
}

}  // namespace

TEST(NetIcyParser, SplitsExactlyForEveryChunkSize) {
    const IcyFixture f = MakeIcyStream(1000, 12);
    // Small chunks cut the stream inside the length byte's surroundings, the text and the padding;
    // large ones put several audio and metadata blocks into one Feed. The parser is new for each
    // size because it carries its position from one Feed to the next.
    for (size_t chunk = 1; chunk <= 9000; ++chunk) {
        IcyParser parser(1000);
        std::string audio;
        std::vector<std::string> metas;
        for (size_t pos = 0; pos < f.wire.size(); pos += chunk) {
            std::string_view part = std::string_view(f.wire).substr(pos, chunk);
            parser.Feed(
                reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                [&](const uint8_t* d, size_t n) { audio.append(reinterpret_cast<const char*>(d), n); },
                [&](const std::string& m) { metas.push_back(m); });
        }
        // ASSERT stops at the first bad size instead of repeating the failure for thousands more.
        ASSERT_EQ(audio, f.audio) << "chunk size " << chunk;
        ASSERT_EQ(metas, f.metas) << "chunk size " << chunk;
    }
}

TEST(NetIcyParser, WithoutIntervalEverythingIsAudio) {
    IcyParser parser(0);
    std::string audio;
    // With an interval this would read as a metadata block: length byte 1, then 16 bytes of text.
    // An interval of 0 must leave all 17 bytes as audio.
    const std::string data = std::string("\x01StreamTitle='x';", 17);
    parser.Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                [&](const uint8_t* d, size_t n) { audio.append(reinterpret_cast<const char*>(d), n); },
                [&](const std::string&) { ADD_FAILURE() << "no metadata expected"; });
    EXPECT_EQ(audio, data);
}

// The title travels apart from the station's text; the META tag shows the station's
// text as sent, or one made from a title of another source.
TEST(NetIcyTitle, TitleValueAndMetaText) {
    // A lone quote or semicolon belongs to the title; the pair "';" ends it, which is why "Don't
    // Stop; Title's 1" survives. Without the pair the last quote ends it, and without a closing
    // quote the text runs to its end.
    struct Case {
        std::string text, title;
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='http://x/';", "Artist - Song"},
        {"StreamTitle='Guns N' Roses - Don't Stop; Title's 1';", "Guns N' Roses - Don't Stop; Title's 1"},
        {"StreamTitle='Unterminated", "Unterminated"},
        {"StreamTitle='Ends at the block end'", "Ends at the block end"},
        {"StreamUrl='only';", ""},
        {"StreamTitle='Tab\there';", "Tabhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kw::StreamTitle t = kw::IcyTitle(c.text);
        EXPECT_EQ(t.title, c.title);
        // The expected value is the whole station text, StreamUrl included, passed through the
        // same bound, not one rebuilt from the title.
        EXPECT_EQ(kw::MetaText(t), kw::BoundedTitle(c.text));
    }
    EXPECT_EQ(kw::MetaText({"K\xC3\xBCnstler - Titel", {}}), "StreamTitle='K\xC3\xBCnstler - Titel';");
    EXPECT_EQ(kw::MetaText({}), "");
}

// The TITLE tag: one reading of the ICY text for every listener, in UTF-8
// and without blanks at the ends.
TEST(NetIcyTitle, PlainTitleOfTheIcyText) {
    // The key is matched with its exact case but may follow other fields. Blanks and control
    // characters go from the ends, while the double blank inside "Blank  inside" stays.
    struct Case {
        std::string text, title;
    } cases[] = {
        {"", ""},
        {"StreamUrl='x';", ""},
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='';", ""},
        {"StreamTitle='Rock 'n' Roll';", "Rock 'n' Roll"},
        {"StreamTitle='Abc'", "Abc"},
        {"StreamTitle='Unclosed title", "Unclosed title"},
        {"StreamTitle='A';StreamUrl='b';", "A"},
        {"streamtitle='lower';", ""},
        {"StreamTitle='  \t Blank  inside \x01 ';", "Blank  inside"},
        {"StreamTitle='Don't Stop; Title's 1';", "Don't Stop; Title's 1"},
        {"StreamUrl='u';StreamTitle='Later';", "Later"},
        // No "';": the last quote ends the title.
        {"StreamTitle='Abc' StreamUrl='x'", "Abc' StreamUrl='x"},
        // ISO-8859-1 becomes UTF-8 once; the check is made on the title alone.
        {"StreamTitle='M\xFCller';", "M\xC3\xBCller"},
        {"StreamTitle='M\xC3\xBCller';", "M\xC3\xBCller"},
        {"StreamTitle='M\xC3\xBCller';StreamUrl='\xFF';", "M\xC3\xBCller"},
        // A cut-off multi-byte sequence makes the whole title Latin-1.
        {"StreamTitle='A\xC3';", "A\xC3\x83"},
    };
    // Cutting out the value first matters: the \xFF in a StreamUrl would otherwise make a valid
    // UTF-8 title look like Latin-1 and have it encoded twice.
    for (const Case& c : cases) EXPECT_EQ(kw::PlainTitle(kw::IcyTitleValue(c.text)), c.title) << c.text;
}

// Entries come back by number, not by place: 2, 1, 10 in the text gives 1, 2, 10, where sorting
// the keys as text would put 10 before 2. Key case, a byte order mark and blanks around the value
// don't matter; a wrong NumberOfEntries is ignored, and FileX is dropped for want of a number.
TEST(NetPlaylist, ParsesPlsByEntryNumber) {
    const std::string pls =
        "\xEF\xBB\xBF[Playlist]\r\nNumberOfEntries=9\r\nfile2=http://b/2\r\nTitle1=One\r\n"
        "FILE1 = http://a/1 \r\nFile10=http://c/10\r\nnonsense\r\nFileX=http://bad\r\nVersion=2\r\n";
    EXPECT_EQ(ParsePls(pls), (std::vector<std::string>{"http://a/1", "http://b/2", "http://c/10"}));
}

// CRLF, a lone CR and a lone LF each end a line. Entries are returned as written, so a relative
// one still needs ResolveEntry.
TEST(NetPlaylist, ParsesM3uSkippingComments) {
    const std::string m3u = "#EXTM3U\r\n#EXTINF:-1,Artist - Title\r\n  http://a/1\r\n\r\nrelative.mp3\rhost:8000/x\n";
    EXPECT_EQ(ParseM3u(m3u), (std::vector<std::string>{"http://a/1", "relative.mp3", "host:8000/x"}));
}

TEST(NetPlaylist, RecognisesBodies) {
    struct Case {
        std::string head;
        BodyKind kind;
    };
    // HLS and plain M3U share the #EXTM3U line, so the #EXT-X- tag has to tell them apart; a list
    // without that line still counts as M3U when an address follows its comments.
    const std::vector<Case> cases = {
        {"[playlist]\nFile1=http://x", BodyKind::Pls},
        {"\xEF\xBB\xBF  [PLAYLIST]\n", BodyKind::Pls},
        {"#EXTM3U\n#EXTINF:-1,x\nhttp://x/s\n", BodyKind::M3u},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\nseg1.ts\n", BodyKind::Hls},
        {"# comment\nhttps://x/stream\n", BodyKind::M3u},
        {"ID3\x04", BodyKind::Audio},
        {"\xFF\xFB\x90\x00", BodyKind::Audio},
        {"\xFF\xF1\x50\x80", BodyKind::Audio},
        {"OggS\x00", BodyKind::Audio},
        {"<!DOCTYPE html><html>", BodyKind::Html},
        {"  <html><body>", BodyKind::Html},
        {"some text", BodyKind::Unknown},
        {"", BodyKind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(SniffBody(c.head), c.kind) << c.head;

    EXPECT_EQ(KindFromContentType("audio/x-scpls"), BodyKind::Pls);
    // Case and parameters after the semicolon must not affect the type.
    EXPECT_EQ(KindFromContentType("Audio/X-MpegURL; charset=utf-8"), BodyKind::M3u);
    EXPECT_EQ(KindFromContentType("application/vnd.apple.mpegurl"), BodyKind::Hls);
    EXPECT_EQ(KindFromContentType("audio/mpeg"), BodyKind::Audio);
    EXPECT_EQ(KindFromContentType("application/ogg"), BodyKind::Audio);
    EXPECT_EQ(KindFromContentType("text/html;charset=utf-8"), BodyKind::Html);
    EXPECT_EQ(KindFromContentType("application/octet-stream"), BodyKind::Unknown);
    EXPECT_EQ(KindFromUrl("http://x/listen.PLS?sid=1"), BodyKind::Pls);
    // The ending is taken from the path, without query or fragment, so a host named x.pls says
    // nothing. Unlike the Apple content type, .m3u8 alone yields M3u rather than Hls.
    EXPECT_EQ(KindFromUrl("http://x/a.m3u8#t"), BodyKind::M3u);
    EXPECT_EQ(KindFromUrl("http://x.pls/stream"), BodyKind::Unknown);
}

TEST(NetPlaylist, ResolvesOnlyWebAddresses) {
    const std::string base = "http://radio.example:8000/lists/station.pls";
    struct Case {
        std::string entry;
        std::string resolved;
    };
    // An empty result means the entry is refused. Relative entries replace the last part of the
    // base path, so "../a/b.aac" climbs from /lists/ to /a/b.aac. A colon alone doesn't make a
    // scheme: "host.example:8010/mount" is a host with a port and gains http, while
    // "javascript:alert(1)" and a drive letter are turned away.
    const std::vector<Case> cases = {
        {"https://cdn.example/live", "https://cdn.example/live"},
        {"stream.mp3", "http://radio.example:8000/lists/stream.mp3"},
        {"/live", "http://radio.example:8000/live"},
        {"../a/b.aac", "http://radio.example:8000/a/b.aac"},
        {"//cdn.example/x", "http://cdn.example/x"},
        {"host.example:8010/mount", "http://host.example:8010/mount"},
        {"file:///etc/passwd", ""},
        {"C:\\Music\\x.mp3", ""},
        {"ftp://example/x", ""},
        {"javascript:alert(1)", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveEntry(base, c.entry), c.resolved) << c.entry;
}
