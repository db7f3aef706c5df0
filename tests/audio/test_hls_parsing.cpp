// HLS playlists and the ID3 titles inside segments, parsed without a network.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "format/format_sniff.h"
#include "base/title_text.h"
#include "hls/hls_id3.h"
#include "hls/hls_playlist.h"
#include "hls/hls_sequence.h"

using namespace kw::hls;

namespace {

// Relative addresses are resolved against this one. The file name and the query fall away, so
// "seg1041.m4s" becomes ".../live/seg1041.m4s", while a leading slash replaces the whole path.
const std::string kBase = "https://radio.example/live/index.m3u8?token=1";

TEST(HlsPlaylist, MediaPlaylistListsSegmentsWithKeysMapsAndSequence) {
    // The byte order mark and the CRLF line ends are part of the test: left in, they would spoil
    // the header check and the addresses compared below. Tag order matters too, since a key
    // applies to the segments after it.
    const char* body =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXT-X-VERSION:7\r\n"
        "#EXT-X-TARGETDURATION:6\r\n"
        "#EXT-X-MEDIA-SEQUENCE:1041\r\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
        "#EXTINF:5.97,\r\n"
        "seg1041.m4s\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k1\",IV=0x000102030405060708090A0B0C0D0E0F\r\n"
        "#EXTINF:6.0,Artist - Title\r\n"
        "/abs/seg1042.m4s\r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n"
        "#EXTINF:6.0,\r\n"
        "ftp://elsewhere/seg1043.m4s\r\n"
        "#EXTINF:6.0,\r\n"
        "http://cdn.example/seg1044.m4s\r\n"
        "#EXT-X-ENDLIST\r\n";
    auto media = ParseMedia(body, kBase);
    // An ASSERT, because the lines below dereference the result and an empty one must end the test
    // here.
    ASSERT_TRUE(media);
    EXPECT_EQ(media->target_duration, 6);
    EXPECT_TRUE(media->ended);
    ASSERT_EQ(media->segments.size(), 3u);  // the ftp entry is dropped, its number kept
    const Segment& first = media->segments[0];
    EXPECT_EQ(first.sequence, 1041u);
    EXPECT_DOUBLE_EQ(first.duration, 5.97);
    EXPECT_EQ(first.uri, "https://radio.example/live/seg1041.m4s");
    EXPECT_EQ(*first.map_uri, "https://radio.example/live/init.mp4");
    // No key tag comes before the first segment, yet its key is dereferenced: the parser has to
    // give such a segment a key with method None, not a null pointer.
    EXPECT_EQ(first.key->method, Key::Method::None);
    const Segment& second = media->segments[1];
    EXPECT_EQ(second.uri, "https://radio.example/abs/seg1042.m4s");
    EXPECT_EQ(second.key->method, Key::Method::Aes128);
    EXPECT_EQ(second.key->uri, "https://keys.example/k1");
    ASSERT_TRUE(second.key->iv);
    // The IV's hex digits are stored in reading order: the first pair, 00, is byte 0 and the last
    // pair, 0F, is byte 15.
    EXPECT_EQ((*second.key->iv)[0], 0x00);
    EXPECT_EQ((*second.key->iv)[15], 0x0F);
    // Numbers count listed entries, not kept ones: 1041, 1042, 1043 for the dropped ftp entry,
    // then 1044 at index 2.
    EXPECT_EQ(media->segments[2].sequence, 1044u);
    EXPECT_EQ(media->segments[2].key->method, Key::Method::None);

    EXPECT_FALSE(ParseMedia("seg1.ts\n", kBase)) << "no #EXTM3U";

    // A sequence number after the first segment does not renumber (found by fuzzing).
    auto late = ParseMedia(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\na.ts\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:2,\nb.ts\n", kBase);
    ASSERT_TRUE(late);
    ASSERT_EQ(late->segments.size(), 2u);
    // The first tag makes a.ts number 7. The second one, with its 1, is ignored, so b.ts simply
    // follows as 8.
    EXPECT_EQ(late->segments[1].sequence, 8u);
}

// A live playlist of ten-second segments numbered from..to-1.
MediaPlaylist Live(uint64_t from, uint64_t to) {
    // Addresses and keys keep their defaults, as the reload test goes by the numbers alone. With
    // from equal to to the list is empty.
    MediaPlaylist media;
    media.target_duration = 10;
    for (uint64_t sequence = from; sequence < to; ++sequence) {
        Segment segment;
        segment.sequence = sequence;
        segment.duration = 10;
        media.segments.push_back(segment);
    }
    return media;
}

// After each reload the next segment played is the one after the last
// played: never one played already, none skipped that is still listed.
TEST(HlsSequence, ReloadsGoOnWithoutReplayingOrSkipping) {
    // From and To form a half-open range, so 11, 16 lists 11 to 15. A Next equal to To means
    // nothing new has come yet and must stay as it is; a Next well past To, such as 15 against a
    // list ending at 4, means the numbering restarted, and play goes on at 5 - 3 = 2.
    struct Case {
        const char* Name;
        uint64_t From, To;  // the reloaded playlist
        uint64_t Next;      // wanted before the reload
        uint64_t Wanted;
    } cases[] = {
        {"grown by one", 11, 16, 15, 15},
        {"unchanged", 10, 15, 15, 15},
        {"in the middle", 10, 15, 12, 12},
        {"fell behind", 20, 25, 15, 20},
        {"numbering restarted", 0, 5, 15, 2},  // from the live edge, three segments from the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const MediaPlaylist reloaded = Live(c.From, c.To);
        const uint64_t next = NextSequenceAfterReload(reloaded, c.Next);
        EXPECT_EQ(next, c.Wanted);
        size_t due = 0;
        for (const Segment& segment : reloaded.segments) due += SegmentDue(segment, next) ? 1 : 0;
        // The segments due are those from the wanted number to the end: 16 - 15 = 1 when grown by
        // one, 0 when unchanged, 25 - 20 = 5 after falling behind. The unsigned subtraction cannot
        // wrap, because no row wants a number beyond To.
        EXPECT_EQ(due, c.To - std::max(c.From, c.Wanted));
    }
}

TEST(HlsPlaylist, KeysWeCannotPlayAreMarked) {
    // The first two rows fail by their method. The third names a method that can be played, but
    // its IV has one byte instead of sixteen.
    for (const char* key :
         {"METHOD=SAMPLE-AES,URI=\"skd://a\"", "METHOD=SAMPLE-AES-CTR,URI=\"k\"", "METHOD=AES-128,URI=\"k\",IV=0x12"}) {
        auto media = ParseMedia(std::string("#EXTM3U\n#EXT-X-KEY:") + key + "\n#EXTINF:2,\na.ts\n", kBase);
        ASSERT_TRUE(media) << key;
        // The segment stays in the list with its key marked Other, so a caller can tell an
        // unplayable stream from an empty playlist.
        ASSERT_EQ(media->segments.size(), 1u);
        EXPECT_EQ(media->segments[0].key->method, Key::Method::Other) << key;
    }
}

// Playlists built to make the parser keep far more than they are: what is kept
// stays within a small factor of the text, and parsing stays quick.
TEST(HlsPlaylist, ParsedSizeStaysWithinAFactorOfTheText) {
    // The text comes to roughly 173 kB. A separate copy of the 8000-byte map address for each of
    // the 5000 segments would alone take 40 MB, far over the factor of four checked below, so
    // segments have to share it.
    std::string one_key = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                          std::string(100000, 'k') + "\"\n#EXT-X-MAP:URI=\"" + std::string(8000, 'm') + "\"\n";
    std::string bare = "#EXTM3U\n";
    std::string long_uris = "#EXTM3U\n";
    for (int i = 0; i < 5000; ++i) one_key += "#EXTINF:1,\ns\n";
    while (bare.size() < (1 << 20)) bare += "a\n";
    while (long_uris.size() < (1 << 20)) long_uris += std::string(9000, 'u') + "\n";
    struct Case {
        const char* name;
        std::string text;
    };
    for (const Case& c : {Case{"a long key and map shared by 5000 segments", one_key},
                          Case{"1 MB of bare segment lines", bare}, Case{"addresses beyond the limit", long_uris}}) {
        SCOPED_TRACE(c.name);
        // The steady clock is used because a change of the system time during the test cannot move
        // it.
        const auto start = std::chrono::steady_clock::now();
        auto media = ParseMedia(c.text, kBase);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(media);
        EXPECT_LE(media->segments.size(), kMaxSegments);
        EXPECT_LT(ParsedBytes(*media), 4 * c.text.size());
        EXPECT_LT(took, std::chrono::seconds(1));
    }
    // The last segments are the ones kept, with their own numbers.
    auto media = ParseMedia(bare, kBase);
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // kept.
    ASSERT_FALSE(media->segments.empty());
    EXPECT_EQ(media->segments.back().sequence, (bare.size() - 8) / 2 - 1);
    // A key whose address is too long cannot be fetched: the segments are unplayable.
    auto keyed = ParseMedia(one_key, kBase);
    EXPECT_EQ(keyed->segments.front().key->method, Key::Method::Other);
    // Comparing the pointers, not the contents, proves that the first and last segments share one
    // key object.
    EXPECT_EQ(keyed->segments.front().key.get(), keyed->segments.back().key.get());
}

TEST(HlsPlaylist, TargetDurationsOutsideSaneBoundsGiveTheDefault) {
    // Both bounds are inclusive: 1 and 60 are taken as they are, 0.001 and 61 are not. NaN answers
    // false to every ordered comparison, so a check that only asks "too small or too large?" would
    // let it through.
    const std::pair<const char*, double> cases[] = {
        {"nan", kDefaultTargetDuration},
        {"inf", kDefaultTargetDuration},
        {"-inf", kDefaultTargetDuration},
        {"1e300", kDefaultTargetDuration},
        {"0.001", kDefaultTargetDuration},
        {"0", kDefaultTargetDuration},
        {"-4", kDefaultTargetDuration},
        {"", kDefaultTargetDuration},
        {"1", 1},
        {"10", 10},
        {"60", 60},
        {"61", kDefaultTargetDuration},
    };
    for (const auto& [text, expected] : cases) {
        auto media = ParseMedia(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:") + text +
                                    "\n#EXTINF:nan,\na.ts\n"
                                    "#EXTINF:1e300,\nb.ts\n",
                                kBase);
        ASSERT_TRUE(media) << text;
        EXPECT_EQ(media->target_duration, expected) << text;
        ASSERT_EQ(media->segments.size(), 2u);
        EXPECT_EQ(media->segments[0].duration, 0) << "nan";
        // A huge but finite duration is only bounded, whereas NaN above becomes 0; either one left
        // alone would spoil any sum of durations.
        EXPECT_LE(media->segments[1].duration, 3600) << "1e300";
    }
}

TEST(HlsPlaylist, VariantChoice) {
    struct Case {
        std::vector<long> bandwidths;
        long chosen;
    };
    const Case cases[] = {
        {{64000, 128000, 320000, 512000}, 320000},  // highest within 320 kbit/s
        {{512000, 96000, 192000}, 192000},          // order does not matter
        {{800000, 640000}, 640000},                 // all above: the lowest
        {{0, 128000}, 128000},                      // no BANDWIDTH counts as 0
    };
    for (const Case& c : cases) {
        std::string body = "#EXTM3U\n";
        // Each address carries its own bandwidth, so the address check below also shows that a
        // variant keeps the address from the line after its tag. CODECS stands first to make the
        // parser find BANDWIDTH behind another attribute.
        for (long b : c.bandwidths)
            body += "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2\",BANDWIDTH=" + std::to_string(b) + "\nv" +
                    std::to_string(b) + ".m3u8\n";
        ASSERT_TRUE(IsMasterPlaylist(body));
        auto master = ParseMaster(body, kBase);
        ASSERT_TRUE(master);
        const Variant* v = ChooseVariant(*master, 320000);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->bandwidth, c.chosen);
        EXPECT_EQ(v->uri, "https://radio.example/live/v" + std::to_string(c.chosen) + ".m3u8");
    }
    // A master playlist without variants still parses, but there is nothing to choose, so callers
    // must expect a null pointer.
    EXPECT_EQ(ChooseVariant(*ParseMaster("#EXTM3U\n", kBase), 320000), nullptr);
    EXPECT_FALSE(IsMasterPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n"));
}

// Writes a size as ID3 does in its tag header: four bytes of seven bits each, top bit clear. 300
// is 2 * 128 + 44 and gives 00 00 02 2C. Sizes from 2^28 up would lose their high bits.
std::string SyncSafe(size_t n) {
    std::string s;
    for (int shift : {21, 14, 7, 0}) s += char((n >> shift) & 0x7F);
    return s;
}

// Plain 32-bit size for the frames of version 3, where 300 gives 00 00 01 2C. The tag header stays
// sync-safe in both versions.
std::string BigEndian(size_t n) {
    std::string s;
    for (int shift : {24, 16, 8, 0}) s += char((n >> shift) & 0xFF);
    return s;
}

// A tag of `version` (3 or 4) with text frames given as (id, encoding byte + text).
std::string Tag(int version, const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, text] : frames)
        body += id + (version == 4 ? SyncSafe(text.size()) : BigEndian(text.size())) + std::string(2, '\0') + text;
    // The size in the header leaves out the ten header bytes themselves, so the body has to be
    // complete first.
    return std::string("ID3") + char(version) + std::string(2, '\0') + SyncSafe(body.size()) + body;
}

std::string Title(const std::string& tag) { return Id3Title(reinterpret_cast<const uint8_t*>(tag.data()), tag.size()); }

TEST(HlsId3, TitleAndArtistInEveryTextEncoding) {
    using Frames = std::vector<std::pair<std::string, std::string>>;
    // The lengths are given because the text holds zero bytes, at which a plain C string would
    // end. The leading 1 announces UTF-16 with a byte order mark; the 2 in the next string means
    // big-endian without one.
    const std::string utf16le_bom = std::string("\x01\xFF\xFE", 3) + std::string("G\0r\0\xFC\0n\0", 8);
    const std::string utf16be = std::string("\x02\0R\0o\0t", 7);
    EXPECT_EQ(Title(Tag(4, Frames{{"TPE1", "\x03K\xC3\xBCnstler"}, {"TIT2", "\x03Lied"}})), "K\xC3\xBCnstler - Lied");
    EXPECT_EQ(Title(Tag(3, Frames{{"TIT2", std::string("\0Sch\xF6n", 6)}})), "Sch\xC3\xB6n");  // Latin-1
    // The title frame comes before the artist here, yet the artist still leads the result: the
    // order of frames does not count.
    EXPECT_EQ(Title(Tag(3, Frames{{"TIT2", utf16le_bom}, {"TPE1", utf16be}})), "Rot - Gr\xC3\xBCn");
    EXPECT_EQ(Title(Tag(4, Frames{{"PRIV", "com.apple.streaming.transportStreamTimestamp"}})), "");
    EXPECT_EQ(Title("ID3"), "");
    // A frame size beyond the tag is not read.
    std::string cut = Tag(4, Frames{{"TIT2", "\x03Lied"}});
    cut[13] = 0x7F;
    EXPECT_EQ(Title(cut), "");
}

// Titles are bounded like ICY's longest metadata and cleaned of control characters.
TEST(HlsId3, HugeTitlesAreCutAndCleaned) {
    using Frames = std::vector<std::pair<std::string, std::string>>;
    const std::string huge = "\x03" + std::string(5 << 20, 'T');
    // The encoding byte stands in a literal of its own because B and a are hex digits and would be
    // read as part of the \x03 escape.
    const std::string title = Title(Tag(4, Frames{{"TPE1",
                                                   "\x03"
                                                   "Band\x01\n"},
                                                  {"TIT2", huge}}));
    EXPECT_EQ(title.size(), kw::kMaxTitleBytes);
    EXPECT_EQ(title.substr(0, 8), "Band - T");
    // A cut inside a character drops the whole character.
    std::string text =
        "\x03"
        "x";
    for (int i = 0; i < 4000; ++i) text += "\xC3\xBC";
    const std::string umlauts = Title(Tag(4, Frames{{"TIT2", text}}));
    // The single "x" puts each two-byte character at an odd offset, so the limit falls in the
    // middle of one. Dropping it whole leaves one byte less than the limit.
    EXPECT_EQ(umlauts.size(), kw::kMaxTitleBytes - 1);
    EXPECT_EQ(umlauts.substr(umlauts.size() - 2), "\xC3\xBC");
}

// MPEG-TS packets of one PID carrying `payload` as one PES packet.
std::string TsPackets(unsigned pid, const std::string& payload) {
    // Fourteen bytes come before the payload, five of them announced by the header length byte,
    // and a reader has to skip them to reach the tag. The packet length is left at 0, so the end
    // cannot be learnt from it.
    std::string pes = std::string("\0\0\1\xBD", 4) + char(0) + char(0) + "\x80\x80" + char(5) +
                      std::string("\x21\0\1\0\1", 5) + payload;
    std::string out;
    for (size_t pos = 0; pos < pes.size(); pos += 184) {
        std::string chunk = pes.substr(pos, 184);
        std::string packet = "\x47";
        // Only the first packet of a PES packet carries the start flag 0x40. For PID 0x102 these
        // two bytes are 41 02 at the start and 01 02 afterwards.
        packet += char((pos == 0 ? 0x40 : 0) | (pid >> 8));
        packet += char(pid & 0xFF);
        if (chunk.size() == 184) {
            packet += char(0x10) + chunk;
        } else {  // stuffing in the adaptation field fills the last packet
            // The length byte itself takes one place and the flags byte counts as stuffing. A last
            // chunk of 114 bytes needs 69: 4 + 1 + 69 + 114 = 188. With 183 bytes the length byte
            // alone, set to 0, fills the packet.
            size_t stuffing = 184 - chunk.size() - 1;
            packet += char(0x30);
            packet += char(stuffing);
            if (stuffing > 0) packet += char(0) + std::string(stuffing - 1, '\xFF');
            packet += chunk;
        }
        out += packet;
    }
    return out;
}

TEST(HlsId3, TimedMetadataInsideMpegTs) {
    std::string long_title(300, 'x');  // spans two packets
    // Two other PIDs surround the tags, so the reader must pick out the metadata and join its
    // packets by PID.
    std::string ts = TsPackets(0x100, std::string(200, '\xAA')) +
                     TsPackets(0x102, Tag(4, {{"TPE1",
                                               "\x03"
                                               "A"},
                                              {"TIT2",
                                               "\x03"
                                               "Eins"}})) +
                     TsPackets(0x101, std::string(100, '\x55')) +
                     TsPackets(0x102, Tag(4, {{"TPE1",
                                               "\x03"
                                               "B"},
                                              {"TIT2", "\x03" + long_title}}));
    ASSERT_EQ(ts.size() % 188, 0u);
    EXPECT_EQ(TsId3Title(reinterpret_cast<const uint8_t*>(ts.data()), ts.size()), "B - " + long_title);
    // The second tag with its headers takes 347 bytes, hence two packets. Cutting both off leaves
    // the earlier tag as the newest, which shows that the last title wins above.
    std::string first_only = ts.substr(0, ts.size() - 2 * 188);
    EXPECT_EQ(TsId3Title(reinterpret_cast<const uint8_t*>(first_only.data()), first_only.size()), "A - Eins");
}

// What the timeshift reader sees when it starts inside a downloaded HLS stream.
TEST(HlsSegments, DownloadedStreamsAreRecognisedMidStream) {
    // The filler differs from the sync byte 0x47, so the first packet start that can be found is
    // at offset 50.
    std::string tail_of_packet(50, '\x11');
    std::string packets = TsPackets(0x100, std::string(600, '\xAA'));
    std::string ts = tail_of_packet + packets;
    kw::SniffResult r = kw::SniffContainer(reinterpret_cast<const uint8_t*>(ts.data()), ts.size(), false);
    EXPECT_EQ(r.container, kw::Container::MpegTs);
    EXPECT_EQ(r.start, 50u);

    // The rest of a fragment, then the init section the download repeats before the next one.
    std::string fmp4 = std::string(3000, '\x21') + std::string("\0\0\0\x18", 4) + "ftypiso6" + std::string(4, '\0') +
                       "iso6" + std::string("\0\0\0\x08", 4) + "moov";
    r = kw::SniffContainer(reinterpret_cast<const uint8_t*>(fmp4.data()), fmp4.size(), false);
    EXPECT_EQ(r.container, kw::Container::Mp4);
    // The letters "ftyp" stand at 3004, but the box begins with its size field four bytes earlier,
    // and that is where reading must start.
    EXPECT_EQ(r.start, 3000u);
}

}  // namespace
