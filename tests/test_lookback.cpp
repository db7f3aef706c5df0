// The look-back buffer with real files: it keeps its length on disk however
// long it runs (an Ogg one keeps the headers its oldest data needs), and a
// recording of the original audio can begin with the data it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "media.h"
#include "mp3_frames.h"
#include "ogg_pages.h"
#include "programs.h"
#include "temp_folder.h"
#include "ucore.h"
#include "ulookback.h"
#include "urecorder_raw.h"

namespace {

std::string Pattern(size_t n, size_t seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i) % 26);
    return s;
}

int64_t DiskBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

std::string ReadAll(PTsReader reader) {
    std::string out;
    std::vector<char> buf(65536);
    for (uint32_t n; (n = TsReadProc(buf.data(), static_cast<uint32_t>(buf.size()), reader)) > 0;)
        out.append(buf.data(), n);
    return out;
}

double Duration(const std::string& file) {
    std::string out;
    kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &out);
    return std::atof(out.c_str());
}

std::string DecodeErrors(const std::string& file) {
    std::string errors;
    kwtest::ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, nullptr, &errors);
    return errors;
}

class lookback : public ::testing::Test {
protected:
    void SetUp() override {
        Temp = std::make_unique<kwtest::TempFolder>("kwlookback");
        Folder = Temp->Path().string();
        SetNowProvider([this] { return Clock; });
        TsDownloadProc(nullptr, 0, &Session);  // a new live stream begins
    }
    void TearDown() override {
        Sink->Stop();
        Session.DetachAll();
        Buffer.reset();
        SetNowProvider({});
        Temp.reset();
    }
    // The live stream plays `bytes` in real-time steps of `rate` bytes a second.
    void Play(const std::string& bytes, size_t from, size_t to, size_t rate) {
        for (size_t pos = from; pos < to; pos += rate) {
            const std::string block = bytes.substr(pos, std::min(rate, to - pos));
            TsDownloadProc(block.data(), static_cast<uint32_t>(block.size()), &Session);
            Clock += OneSecond * static_cast<double>(block.size()) / static_cast<double>(rate);
        }
    }
    std::string Media(const std::string& name, const std::string& args) {
        const std::string path = Folder + "/" + name;
        std::string output;
        EXPECT_EQ(kwtest::MakeMedia(args, path, &output), 0) << output;
        return kwtest::ReadFile(path);
    }

    TDateTime Clock = EncodeDateTime(2024, 5, 1, 20, 0, 0);
    std::shared_ptr<TRawRecordSink> Sink = std::make_shared<TRawRecordSink>();
    TTsSession Session{Sink};
    std::unique_ptr<kwtest::TempFolder> Temp;
    std::string Folder;
    std::unique_ptr<TTimeshift> Buffer;
};

TEST_F(lookback, LongRunKeepsItsLengthOnDiskAndReadersStartAtTheOldestData) {
    constexpr size_t Rate = 16000;
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".mp3", Rate, 20.0);
    ASSERT_TRUE(Buffer);
    const std::string live = Pattern(Rate * 600, 0);  // ten minutes
    int64_t mostOnDisk = 0;
    for (size_t pos = 0; pos < live.size(); pos += Rate * 30) {
        Play(live, pos, pos + Rate * 30, Rate);
        mostOnDisk = std::max(mostOnDisk, DiskBytes(Buffer->FileName));
    }
    // 20 s of data, one trimming step and the file system's preallocation;
    // never the run (9.6 MB).
    EXPECT_LT(mostOnDisk, int64_t(Rate) * 20 + 256 * 1024 + 256 * 1024);
    EXPECT_EQ(Buffer->Written.load(), int64_t(live.size()));
    EXPECT_GE(Buffer->Trimmed.load(), int64_t(live.size()) - int64_t(Rate) * 20 - 256 * 1024);
    EXPECT_NEAR(Buffer->OldestSeconds(), static_cast<double>(Buffer->Trimmed.load()) / Rate, 1e-3);

    // A reader asked for data that is gone goes on with the oldest held.
    PTsReader reader = Session.NewReader(Buffer.get(), 1000);
    Session.StopWriting(*Buffer);
    EXPECT_EQ(ReadAll(reader), live.substr(size_t(Buffer->Trimmed.load())));

    // Off (0 s): nothing more is trimmed.
    const int64_t trimmed = Buffer->Trimmed.load();
    Session.SetRolling(*Buffer, 0);
    Buffer->Writing = true;
    Play(Pattern(Rate * 60, 7), 0, Rate * 60, Rate);
    EXPECT_EQ(Buffer->Trimmed.load(), trimmed);
}

TEST_F(lookback, OggBufferKeepsTheHeadersOfItsOldestChain) {
    // Noise: Vorbis keeps its rate up for it (a tone would shrink to little).
    const std::string live = Media("live.ogg", "-f lavfi -i anoisesrc=duration=90:sample_rate=44100:amplitude=0.3 "
                                               "-ac 2 -c:a libvorbis -b:a 96k");
    ASSERT_GT(live.size(), 600000u);
    const size_t rate = live.size() / 90;
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".ogg", int32_t(rate), 10.0);
    ASSERT_TRUE(Buffer);
    Play(live, 0, live.size(), rate);
    Session.StopWriting(*Buffer);
    ASSERT_GT(Buffer->Trimmed.load(), int64_t(live.size() / 2));
    EXPECT_LT(DiskBytes(Buffer->FileName), int64_t(rate) * 10 + 256 * 1024 + 256 * 1024);

    const std::string headers = live.substr(0, kwtest::OggHeaderPagesSize(live));
    const std::string held = ReadAll(Session.NewReader(Buffer.get(), Buffer->Trimmed.load()));
    ASSERT_GT(held.size(), headers.size());
    EXPECT_EQ(held.substr(0, headers.size()), headers);
    EXPECT_EQ(held.compare(headers.size(), 4, "OggS"), 0);
    const std::string file = Folder + "/held.ogg";
    kwtest::WriteFile(file, held);
    EXPECT_EQ(DecodeErrors(file), "");
}

// A chain (a title change on an Ogg station) begins just where the rolling
// buffer trims: its header pages stay whole, so a reader from the oldest
// data gets them.
TEST_F(lookback, OggTrimmingNeverCutsIntoAChainsHeaderPages) {
    const std::string a = Media("a.ogg", "-f lavfi -i anoisesrc=duration=40:sample_rate=44100:amplitude=0.3 "
                                         "-ac 2 -c:a libvorbis -b:a 96k");
    const std::string b = Media("b.ogg", "-f lavfi -i sine=frequency=880:duration=20:sample_rate=44100 "
                                         "-ac 2 -c:a libvorbis -b:a 96k");
    ASSERT_GT(a.size(), 300000u);  // beyond the first trimming step
    const std::string headersB = b.substr(0, kwtest::OggHeaderPagesSize(b));
    // 1000 bytes a second for 10 s: the first trim keeps the last 10000 bytes
    // (the clock stands still, so the nominal rate counts).
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".ogg", 1000, 10.0);
    ASSERT_TRUE(Buffer);
    const std::string live = a + b;
    const size_t firstBlock = a.size() + 10000 + headersB.size() / 2;
    TsDownloadProc(live.data(), static_cast<uint32_t>(firstBlock), &Session);
    ASSERT_GT(Buffer->Trimmed.load(), 0);
    EXPECT_LE(Buffer->Trimmed.load(), int64_t(a.size()));
    TsDownloadProc(live.data() + firstBlock, static_cast<uint32_t>(20000), &Session);
    Session.StopWriting(*Buffer);

    const std::string held = ReadAll(Session.NewReader(Buffer.get(), Buffer->Trimmed.load()));
    ASSERT_GT(held.size(), headersB.size());
    EXPECT_TRUE(held.compare(0, headersB.size(), headersB) == 0) << "the reader does not begin with the chain's headers";
}

// A recording started from the history, then cut where a title began in the
// history's stretch: the cut falls on that title's first frame, not on the
// next frame downloaded (the history's place in the stream is known).
TEST_F(lookback, CutAfterAStartFromTheHistoryFallsOnTheTitlesFirstFrame) {
    constexpr size_t Frame = kwtest::Mp3FrameBytes, Rate = 16000;
    const std::string live = kwtest::Mp3Frames(0, 400);
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".mp3", Rate, 300.0);
    ASSERT_TRUE(Buffer);
    Play(live, 0, 100 * Frame, Rate);
    Buffer->TitleStart = Buffer->Written.load();
    Play(live, 100 * Frame, 200 * Frame, Rate);
    const std::string one = Folder + "/eins.mp3", two = Folder + "/zwei.mp3";
    ASSERT_TRUE(TitleStartRawStart(Session, *Buffer, *Sink)(one, TRawKind::Mp3, ""));
    Play(live, 200 * Frame, 300 * Frame, Rate);
    EXPECT_EQ(Sink->CutAt(two, "", 150 * Frame + 9), int64_t(50 * Frame));
    Play(live, 300 * Frame, 400 * Frame, Rate);
    Sink->Stop();
    EXPECT_TRUE(kwtest::ReadFile(one) == kwtest::Mp3Frames(100, 150));
    EXPECT_TRUE(kwtest::ReadFile(two) == kwtest::Mp3Frames(150, 400));
}

struct THistoryCase {
    const char* Name;
    const char* Ext;
    const char* Encode;
};

void PrintTo(const THistoryCase& c, std::ostream* os) { *os << c.Name; }

class lookbackRecording : public lookback, public ::testing::WithParamInterface<THistoryCase> {};

// A title begins 30 s into the stream; the recording starts 12 s later and
// still holds the title from its start, then goes on with the live data.
TEST_P(lookbackRecording, BeginsAtTheTitlesStartAndGoesOnWithoutAGap) {
    const std::string ext = GetParam().Ext;
    const std::string live = Media(std::string("live") + ext,
                                   std::string("-f lavfi -i sine=frequency=440:duration=60:sample_rate=44100 -ac 2 ") +
                                       GetParam().Encode);
    ASSERT_GT(live.size(), 100000u);
    const size_t rate = live.size() / 60;
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ext, int32_t(rate), 300.0);
    ASSERT_TRUE(Buffer);
    Play(live, 0, rate * 30, rate);
    Buffer->TitleStart = Buffer->Written.load();
    ASSERT_TRUE(HoldsTitleStart(*Buffer));
    Play(live, rate * 30, rate * 42, rate);

    const std::string file = Folder + "/recording" + ext;
    ASSERT_TRUE(TitleStartRawStart(Session, *Buffer, *Sink)(file, RawKindOfExtension(ext), ""));
    Play(live, rate * 42, live.size(), rate);
    Sink->Stop();

    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_NEAR(Duration(file), 30.0, 0.6);
    if (ext == ".mp3") {  // the stream's own frames, from the first after the title's start
        const std::string recorded = kwtest::ReadFile(file);
        const size_t at = live.find(recorded);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(at, rate * 30);
        EXPECT_LT(at, rate * 30 + 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, lookbackRecording,
    ::testing::Values(THistoryCase{"Mp3", ".mp3", "-c:a libmp3lame -b:a 128k -f mp3"},
                      THistoryCase{"Aac", ".aac", "-c:a aac -b:a 96k -f adts"},
                      THistoryCase{"Ogg", ".ogg", "-c:a libvorbis -b:a 96k"}),
    [](const ::testing::TestParamInfo<THistoryCase>& info) { return std::string(info.param.Name); });

// The engine counts a title's position in the stream's downloaded bytes; the
// buffer, started in the middle of the stream, finds that byte in its file,
// also after the stream was replaced by a new connection's.
TEST_F(lookback, StreamPositionsMapToTheBuffersOwnOffsets) {
    constexpr size_t Rate = 16000;
    const std::string live = Pattern(Rate * 30, 3);
    Play(live, 0, Rate * 10, Rate);  // before the buffer
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".mp3", Rate, 300.0);
    ASSERT_TRUE(Buffer);
    Play(live, Rate * 10, Rate * 20, Rate);
    const uint64_t title = Rate * 12 + 417;
    const int64_t offset = Session.OffsetOfStreamByte(*Buffer, title);
    ASSERT_EQ(offset, int64_t(title - Rate * 10));
    EXPECT_EQ(Session.OffsetOfStreamByte(*Buffer, Rate * 5), -1);   // before the buffer began
    EXPECT_EQ(Session.OffsetOfStreamByte(*Buffer, Rate * 25), -1);  // not downloaded yet

    TsDownloadProc(nullptr, 0, &Session);  // the connection dropped; a new one begins
    const int64_t resumed = Buffer->Written.load();
    Play(live, Rate * 20, Rate * 30, Rate);
    EXPECT_EQ(Session.OffsetOfStreamByte(*Buffer, 1000), resumed + 1000);
    Session.StopWriting(*Buffer);
    const std::string held = ReadAll(Session.NewReader(Buffer.get(), 0));
    EXPECT_EQ(held.substr(size_t(offset), 100), live.substr(title, 100));
    EXPECT_EQ(held.substr(size_t(resumed + 1000), 100), live.substr(Rate * 20 + 1000, 100));
}

// A recording's reader ends with what the buffer held when it was told,
// though the buffer goes on; one released meanwhile is left alone.
TEST_F(lookback, ReaderEndsWhereItWasToldWhileTheBufferGoesOn) {
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".mp3", 16000, 300.0);
    ASSERT_TRUE(Buffer);
    const std::string live = Pattern(16000 * 10, 5);
    Play(live, 0, 16000 * 4, 16000);
    PTsReader reader = Session.NewReader(Buffer.get(), 1000);
    Session.EndHeldReader(reader, false);
    Play(live, 16000 * 4, live.size(), 16000);
    EXPECT_TRUE(Buffer->Writing);
    EXPECT_EQ(ReadAll(reader), live.substr(1000, 16000 * 4 - 1000));
    Session.Release(reader);
    Session.EndHeldReader(reader, true);  // no longer held: nothing happens
    EXPECT_EQ(Session.ReaderCount(), 0u);
}

// A title start that is no longer held (or unknown) starts as usual.
TEST_F(lookback, TitleStartOutsideTheBufferIsNotClaimed) {
    Buffer = StartLookbackBuffer(Session, Folder, "lb", ".mp3", 16000, 10.0);
    ASSERT_TRUE(Buffer);
    EXPECT_FALSE(HoldsTitleStart(*Buffer));  // unknown
    Buffer->TitleStart = 0;
    EXPECT_TRUE(HoldsTitleStart(*Buffer));
    Play(Pattern(16000 * 60, 0), 0, 16000 * 60, 16000);
    EXPECT_FALSE(HoldsTitleStart(*Buffer));  // trimmed away
}

}  // namespace
