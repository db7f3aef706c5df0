// The recorder's parts that need no window: cutting a downloaded stream into
// whole units (checked by decoding the result with the real FFmpeg), the
// tags and names of recordings, and the recording options in player.ini.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "media.h"
#include "mp3_frames.h"
#include "programs.h"
#include "ucore_tempdir.h"
#include "urecorder_length.h"
#include "urecorder_raw.h"
#include "urecorder_tags.h"
#include "urecorder_trouble.h"
#include "ucore_files.h"
#include "ucore_settings.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

double Duration(const std::string& path) {
    std::string out;
    kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, &out);
    return std::atof(out.c_str());
}

std::string DecodeErrors(const std::string& path) {
    std::string errors;
    kwtest::ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, nullptr, &errors);
    return errors;
}

struct TStreamCase {
    const char* Name;
    const char* Encode;  // ffmpeg options after the sine input
    const char* Ext;
    kw::RawKind Kind;
};
void PrintTo(const TStreamCase& c, std::ostream* os) { *os << c.Name; }

class RawFraming : public TempAppFolder, public ::testing::WithParamInterface<TStreamCase> {};

// The stream arrives in pieces of any size, begins with bytes that are no
// audio (a broken start, an ID3 tag), and breaks off in a unit to go on
// somewhere else after a reconnect: what comes out is whole units only and
// decodes without errors.
TEST_P(RawFraming, CutsAnyStreamIntoWholeUnitsThatDecodeWithoutErrors) {
    const TStreamCase& c = GetParam();
    const std::string source = Path(std::string("source") + c.Ext);
    ASSERT_EQ(kwtest::MakeMedia(std::string("-f lavfi -i sine=frequency=440:duration=6 -ac 2 ") + c.Encode, source), 0);
    const std::string stream = ReadAll(source);
    ASSERT_GT(stream.size(), 15000u);

    const std::string junk = "\xff\xfb garbage\xff\xf1" + std::string("ID3\x04\0\0\0\0\0\x05hello", 15);
    const size_t half = stream.size() / 2;
    // Ogg: the second connection brings its headers again; the others go on anywhere.
    const std::string second = c.Kind == kw::RawKind::Ogg ? stream : stream.substr(half + 333);

    kw::RawFramer framer(c.Kind);
    std::string out;
    size_t units = 0, headers = 0;
    std::mt19937 random(7);
    auto feed = [&](const std::string& bytes) {
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t piece = std::min<size_t>(bytes.size() - pos, 1 + random() % 3000);
            framer.Feed(reinterpret_cast<const uint8_t*>(bytes.data() + pos), piece,
                        [&](const uint8_t* unit, size_t length, bool header) {
                            out.append(reinterpret_cast<const char*>(unit), length);
                            ++units;
                            headers += header ? 1 : 0;
                        });
            pos += piece;
        }
    };
    feed(junk + stream.substr(0, half));
    framer.Reset();  // the connection dropped in the middle of a unit
    feed(second);
    EXPECT_GT(units, c.Kind == kw::RawKind::Ogg ? 8u : 50u);
    if (c.Kind == kw::RawKind::Ogg) EXPECT_GE(headers, 4u);  // Vorbis headers, once per connection  // Vorbis: identification, comments and setup
    const std::string result = Path(std::string("result") + c.Ext);
    WriteAll(result, out);
    EXPECT_EQ(DecodeErrors(result), "");
    // A chained Ogg file reports the length of its last chain.
    const double wanted = c.Kind == kw::RawKind::Ogg ? 6.0 : 6.0 - 3.0 * 333 / half;
    EXPECT_NEAR(Duration(result), wanted, 0.6);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RawFraming,
    ::testing::Values(TStreamCase{"Mp3", "-c:a libmp3lame -b:a 128k -f mp3", ".mp3", kw::RawKind::Mp3},
                      TStreamCase{"Adts", "-c:a aac -b:a 128k -f adts", ".aac", kw::RawKind::Adts},
                      TStreamCase{"Ogg", "-c:a libvorbis -f ogg", ".ogg", kw::RawKind::Ogg},
                      TStreamCase{"MpegTsAac", "-c:a aac -b:a 96k -f mpegts", ".aac", kw::RawKind::Adts}),
    [](const ::testing::TestParamInfo<TStreamCase>& info) { return std::string(info.param.Name); });

// An MPEG-TS segment stream gives plain ADTS, not transport packets.
TEST_F(TempAppFolder, TransportStreamGivesItsAudioFramesOnly) {
    const std::string source = Path("source.ts");
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=duration=2 -c:a aac -f mpegts", source), 0);
    const std::string stream = ReadAll(source);
    kw::RawFramer framer(kw::RawKind::Adts);
    bool allAdts = true;
    size_t units = 0;
    framer.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                [&](const uint8_t* unit, size_t, bool) {
                    allAdts = allAdts && unit[0] == 0xFF && (unit[1] & 0xF6) == 0xF0;
                    ++units;
                });
    EXPECT_TRUE(allAdts);
    EXPECT_GT(units, 50u);
}

// A recording's file is new, or the empty one claimed for it: a link
// planted under its name is not followed and a file that holds something is
// not written over, neither at the start nor at a cut.
TEST_F(TempAppFolder, RecordingNeverWritesThroughALinkOrOverAFile) {
    const std::string victim = Path("victim.txt");
    std::ofstream(victim) << "victim";
    const std::string link = Path("link.mp3"), claimed = Path("claimed.mp3"), next = Path("next.mp3");
    std::filesystem::create_symlink(victim, link);
    std::ofstream(next) << "earlier recording";
    std::ofstream{claimed};  // empty, as the recorder claims a name
    TRawRecordSink sink;
    EXPECT_FALSE(sink.Start(link, kw::RawKind::Mp3, "ID3"));
    EXPECT_FALSE(sink.Start(victim, kw::RawKind::Mp3, "ID3"));
    ASSERT_TRUE(sink.Start(claimed, kw::RawKind::Mp3, "ID3"));
    EXPECT_EQ(sink.Cut(link, "ID3"), -1);
    EXPECT_EQ(sink.Cut(next, "ID3"), -1);
    sink.Stop();
    EXPECT_EQ(ReadAll(victim), "victim");
    EXPECT_EQ(ReadAll(next), "earlier recording");
    EXPECT_EQ(ReadAll(claimed), "ID3");
}

// A title's file of the original audio begins with the unit that holds the
// title's first byte in the stream, though the cut is asked for seconds after
// those bytes came (they are held back); a byte no longer held cuts at the
// next unit, as without a position.
TEST_F(TempAppFolder, CutAtBeginsTheNewFileWithTheUnitHoldingTheTitlesFirstByte) {
    constexpr size_t Frame = kwtest::Mp3FrameBytes;
    const auto frames = kwtest::Mp3Frames;
    const std::string junk = "junk";
    struct TCase {
        uint64_t Offset;
        int FirstOfNext;
    } cases[] = {{junk.size() + 7 * Frame, 7}, {junk.size() + 7 * Frame + 100, 7}, {1, 20}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Offset);
        TRawRecordSink sink;
        const std::string one = Path("eins.mp3"), two = Path("zwei.mp3");
        std::filesystem::remove(one);  // the last case's files: never written over
        std::filesystem::remove(two);
        ASSERT_TRUE(sink.Start(one, kw::RawKind::Mp3, ""));
        const std::string stream = junk + frames(0, 20);
        for (size_t pos = 0; pos < stream.size(); pos += 1000)
            sink.Feed(stream.data() + pos, uint32_t(std::min<size_t>(1000, stream.size() - pos)));
        EXPECT_EQ(sink.CutAt(two, "ID3", c.Offset), int64_t(c.FirstOfNext * Frame));
        const std::string more = frames(20, 25);
        sink.Feed(more.data(), uint32_t(more.size()));
        sink.Feed(nullptr, 0);  // the stream ends: its last frame is whole
        sink.Stop();
        EXPECT_EQ(ReadAll(one), frames(0, c.FirstOfNext));
        EXPECT_EQ(ReadAll(two), "ID3" + frames(c.FirstOfNext, 25));
    }
}

TEST(RecorderTags, RunningTitleIsSplitIntoArtistAndTitle) {
    struct Case {
        const char *Stream, *Artist, *Title;
    } cases[] = {
        {"Band - Lied", "Band", "Lied"},
        {"Nur ein Titel", "", "Nur ein Titel"},
        {"A - B - C", "A", "B - C"},
        {"Bindestrich-Lied", "", "Bindestrich-Lied"},
        {"", "", ""},
        // Split as the title cleaner splits what is shown.
        {"Radio Eins - Lied", "", "Lied"},
        {"Radio Eins", "", ""},
        {"text=\"Lied\" song_spot=\"M\" MediaBaseId=\"1\"", "", "Lied"},
    };
    for (const Case& c : cases) {
        const TRecordTags tags =
            TagsForRecording(c.Stream, "Radio Eins", "http://radio/eins", EncodeDateTime(2024, 5, 6, 20, 0, 0));
        EXPECT_EQ(tags.Artist, c.Artist) << c.Stream;
        EXPECT_EQ(tags.Title, c.Title) << c.Stream;
        EXPECT_EQ(tags.Album, "Radio Eins");
        EXPECT_EQ(tags.Date, "2024-05-06");
        EXPECT_EQ(tags.Comment, "http://radio/eins");
    }
    EXPECT_EQ(Id3v2Tag(TRecordTags{}), "");
}

// The tags of every format a recording is written in, read back by FFmpeg:
// the ID3v2.4 tag in front of lame's MP3, of a station's own MP3 and of ADTS,
// the Vorbis comments of Ogg Vorbis and Opus; with the logo as cover when
// one is given. The audio still decodes without errors.
TEST_F(TempAppFolder, TagsOfEveryRecordedFormatAreReadBackByFfprobe) {
    struct TCase {
        const char* Name;
        const char* Encode;  // ffmpeg options after the sine input; empty: lame encodes a WAV
        const char* Ext;
        bool Ogg;
    };
    const TCase cases[] = {
        {"lame", "", ".mp3", false},
        {"original-mp3", "-c:a libmp3lame -b:a 128k -f mp3 -write_xing 0 -id3v2_version 0", ".mp3", false},
        {"aac", "-c:a aac -f adts", ".aac", false},
        {"vorbis", "-c:a libvorbis -f ogg", ".ogg", true},
        {"opus", "-c:a libopus -f ogg", ".ogg", true},
    };
    const std::string logo = Path("logo.png");
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i color=c=red:s=32x32 -frames:v 1", logo), 0);
    for (const TCase& c : cases) {
        for (const bool withCover : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (withCover ? " with cover" : ""));
            const std::string audio = Path(std::string(c.Name) + (withCover ? "-cover" : "") + c.Ext);
            if (*c.Encode) {
                ASSERT_EQ(kwtest::MakeMedia(std::string("-f lavfi -i sine=duration=2 ") + c.Encode, audio), 0);
            } else {
                const std::string wav = Path("in.wav");
                ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=duration=2 -ac 2", wav), 0);
                ASSERT_EQ(kwtest::ExitCode({"lame", "--quiet", "-b", "128", wav, audio}), 0);
            }
            TRecordTags tags =
                TagsForRecording("Björk - Jóga – Live \"1997\"", "Sender Ä", "http://radio/ä?x=1",
                                 EncodeDateTime(2024, 5, 6, 20, 0, 0), withCover ? logo : std::string());
            if (c.Ogg) ASSERT_TRUE(WriteOggTags(audio, tags));
            else WriteAll(audio, Id3v2Tag(tags) + ReadAll(audio));

            std::string out;
            kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries",
                              "format_tags:stream_tags:stream=codec_name:stream_disposition=attached_pic", "-of",
                              "flat", audio},
                             &out);
            SCOPED_TRACE(out);
            for (const char* tag : {"artist=\"Björk\"", "title=\"Jóga – Live \\\"1997\\\"\"", "album=\"Sender Ä\"",
                                    "date=\"2024-05-06\"", "comment=\"http://radio/ä?x=1\""}) {
                // ID3 tags are the format's, Vorbis comments the audio stream's (upper case).
                const std::string key = c.Ogg ? "tags." : "format.tags.";
                std::string wanted = tag;
                if (c.Ogg) std::transform(wanted.begin(), wanted.begin() + long(wanted.find('=')), wanted.begin(), ::toupper);
                EXPECT_NE(out.find(key + wanted), std::string::npos) << wanted;
            }
            const bool cover = out.find("codec_name=\"png\"") != std::string::npos &&
                               out.find("disposition.attached_pic=1") != std::string::npos;
            if (!std::string(c.Ext).ends_with(".aac")) EXPECT_EQ(cover, withCover);
            EXPECT_EQ(DecodeErrors(audio), "");
        }
    }
}

// A cover that is no picture, too large or missing leaves it out; the text
// tags are written all the same. An Ogg file that is none stays as it was.
TEST_F(TempAppFolder, BadCoverIsLeftOutAndNoOggIsLeftAlone) {
    const std::string big = Path("big.png");
    WriteAll(big, "\x89PNG\r\n\x1A\n" + std::string(MaxCoverBytes, 'x'));
    const std::string text = Path("text.png");
    WriteAll(text, "no picture");
    for (const std::string& cover : {big, text, Path("missing.png")}) {
        SCOPED_TRACE(cover);
        TCoverPicture picture;
        EXPECT_FALSE(ReadCoverPicture(cover, picture));
        const std::string tag = Id3v2Tag(TagsForRecording("A - B", "S", "http://x", 45000, cover));
        EXPECT_NE(tag.find("TIT2"), std::string::npos);
        EXPECT_EQ(tag.find("APIC"), std::string::npos);
    }
    const TRecordTags tags = TagsForRecording("A - B", "S", "http://x", 45000);
    const std::string notOgg = Path("not.ogg");
    WriteAll(notOgg, "not an ogg file at all");
    EXPECT_FALSE(WriteOggTags(notOgg, tags));
    EXPECT_EQ(ReadAll(notOgg), "not an ogg file at all");
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(notOgg).parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind(".aufnahme.tmp", 0), 0u) << "a copy was left behind";
}

// The marks and the decision to keep a file rest on the audio a file holds:
// counted from its units, Info frame and tags left out; nothing for a file
// with a tag or header pages only; unknown for what is no audio.
TEST_F(TempAppFolder, AudioLengthIsCountedFromTheFilesOwnUnits) {
    struct TCase {
        const char* Name;
        const char* Encode;  // empty: the file is `Bytes`
        std::string Bytes;
        double Seconds;
    };
    const std::string tag = Id3v2Tag(TagsForRecording("A - B", "S", "http://x", 45000));
    const std::vector<TCase> cases = {
        {"lame.mp3", "-c:a libmp3lame -b:a 128k -f mp3", "", 7.0},
        {"adts.aac", "-c:a aac -b:a 96k -f adts", "", 7.0},
        {"vorbis.ogg", "-c:a libvorbis -f ogg", "", 7.0},
        {"tagonly.mp3", "", tag, 0.0},
        {"tagonly.aac", "", tag, 0.0},
        {"empty.mp3", "", "", 0.0},
        {"noaudio.mp3", "", tag + "fake mp3 frames", -1.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path(c.Name);
        if (*c.Encode)
            ASSERT_EQ(kwtest::MakeMedia(std::string("-f lavfi -i sine=frequency=440:duration=7 -ac 2 ") + c.Encode, path),
                      0);
        else
            WriteAll(path, c.Bytes);
        if (c.Seconds > 0)
            EXPECT_NEAR(AudioSeconds(path), Duration(path), 0.1);
        else
            EXPECT_EQ(AudioSeconds(path), c.Seconds);
    }
    // Header pages only: the first page of a Vorbis file holds its identification header.
    const std::string vorbis = ReadAll(Path("vorbis.ogg"));
    const size_t second = vorbis.find("OggS", 4);
    ASSERT_NE(second, std::string::npos);
    WriteAll(Path("headers.ogg"), vorbis.substr(0, second));
    EXPECT_EQ(AudioSeconds(Path("headers.ogg")), 0.0);
    // A tag in front, as the recording writes it, is not counted.
    WriteAll(Path("tagged.mp3"), tag + ReadAll(Path("lame.mp3")));
    EXPECT_NEAR(AudioSeconds(Path("tagged.mp3")), AudioSeconds(Path("lame.mp3")), 1e-9);
}

// A write that fails says why in the user's words, and a folder that takes
// no data is found out by trying.
TEST_F(TempAppFolder, StorageTroubleIsToldByItsCause) {
    EXPECT_EQ(StorageTroubleText(ENOSPC), "Datenträger voll");
    EXPECT_EQ(StorageTroubleText(EROFS), "Ordner schreibgeschützt");
    EXPECT_EQ(StorageTroubleText(EACCES), "Ordner schreibgeschützt");
    EXPECT_EQ(StorageTroubleText(EFBIG), "Datei zu groß für den Datenträger");
    EXPECT_EQ(RecordingFailedText("Datenträger voll"), "Aufnahme fehlgeschlagen \u2013 Datenträger voll");
    EXPECT_EQ(ProbeFolder(Path("")), 0);
    EXPECT_EQ(ProbeFolder(Path("missing")), ENOENT);
    {
        kwtest::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        EXPECT_EQ(ProbeFolder(Path("")), EFBIG);
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path(""))) << "the probe left a file";
}

TEST(RecorderNames, FilesAreNamedByModeAndMarked) {
    const TDateTime t = EncodeDateTime(2024, 5, 6, 20, 5, 9);
    EXPECT_EQ(SessionFileStem("Radio Eins", t), "Radio Eins_2024-05-06_20-05-09");
    EXPECT_EQ(TitleFileStem(t, "AC/DC - T.N.T."), "2024-05-06_20-05-09 AC_DC - T.N.T.");
    EXPECT_EQ(WithMark("/a/b.c/2024 Lied.mp3", " [kurz]"), "/a/b.c/2024 Lied [kurz].mp3");
    EXPECT_EQ(WithMark("/a/b.c/Lied", " [kurz]"), "/a/b.c/Lied [kurz]");
}

TEST_F(TempAppFolder, RecordOptionsAreKeptInPlayerIniBesideOtherKeys) {
    EXPECT_EQ(LoadRecordOptions(AppFolder).Split, TRecordSplit::Session);  // no file: the defaults
    EXPECT_EQ(LoadRecordOptions(AppFolder).Format, TRecordFormat::Lame);
    WriteRaw("player.ini", "; mine\n[Player]\nLautstaerke=40\n[Andere]\nx=1\n");
    ASSERT_TRUE(SaveRecordOptions(AppFolder, {TRecordSplit::PerTitle, TRecordFormat::Original}));
    const TRecordOptions options = LoadRecordOptions(AppFolder);
    EXPECT_EQ(options.Split, TRecordSplit::PerTitle);
    EXPECT_EQ(options.Format, TRecordFormat::Original);
    const std::string ini = ReadAll(Path("player.ini"));
    EXPECT_NE(ini.find("; mine\n[Player]\nLautstaerke=40\nAufnahmeModus=1\nAufnahmeFormat=1\n[Andere]\nx=1\n"),
              std::string::npos)
        << ini;
    WriteRaw("player.ini", "[Player]\nAufnahmeModus=7\nAufnahmeFormat=x\n");
    EXPECT_EQ(LoadRecordOptions(AppFolder).Split, TRecordSplit::Session);
    EXPECT_EQ(LoadRecordOptions(AppFolder).Format, TRecordFormat::Lame);
}

}  // namespace
