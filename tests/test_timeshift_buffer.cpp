// The timeshift buffer file with real threads and a real file: the download
// callback appends, readers wait for data, closing ends waits, leftovers are
// removed, and an Ogg buffer is readable from its middle.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "media.h"
#include "ogg_pages.h"
#include "programs.h"
#include "temp_folder.h"
#include "ucore.h"
#include "utimeshift.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto Deadline = 5s;  // generous: the machine may be loaded

std::string Pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i) % 26);
    return s;
}

// Reads through the callback until `want` bytes or the end of data.
std::string ReadAll(PTsReader reader, size_t want = SIZE_MAX, uint32_t chunk = 4096) {
    std::string out;
    std::vector<char> buf(chunk);
    while (out.size() < want) {
        uint32_t n = TsReadProc(buf.data(), chunk, reader);
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    return out;
}

// A read on its own thread, so a test can see whether and when it returns.
std::future<std::string> ReadAsync(PTsReader reader, uint32_t length) {
    return std::async(std::launch::async, [reader, length] {
        std::string buf(length, 0);
        uint32_t n = TsReadProc(buf.data(), length, reader);
        buf.resize(n);
        return buf;
    });
}

using kwtest::ReadFile;

class timeshiftBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        Temp = std::make_unique<kwtest::TempFolder>("kwts");
        Folder = Temp->Path().string();
    }
    void TearDown() override {
        Session.DetachAll();
        Buffer.reset();
        SetNowProvider({});
        Temp.reset();
    }
    TTimeshift& Start(int32_t rate = 16000) {
        Buffer = std::make_unique<TTimeshift>(Folder + "/Timeshift_test.mp3", rate);
        Session.SetActive(Buffer.get());
        return *Buffer;
    }
    // The live stream's download callback, as the engine calls it.
    void Download(const std::string& bytes) {
        TsDownloadProc(bytes.data(), static_cast<uint32_t>(bytes.size()), &Session);
    }
    PTsReader NewReader(TTimeshift* buffer, int64_t offset) { return Session.NewReader(buffer, offset); }
    TTsSession Session;
    std::unique_ptr<kwtest::TempFolder> Temp;
    std::string Folder;
    std::unique_ptr<TTimeshift> Buffer;
};

TEST_F(timeshiftBuffer, RatesAndElapsedTimeFollowTheClock) {
    TDateTime clock = EncodeDateTime(2024, 5, 1, 20, 0, 0);
    SetNowProvider([&clock] { return clock; });
    TTimeshift zero(Folder + "/Timeshift_zero", 0);
    EXPECT_EQ(zero.NominalRate, 16000);

    TTimeshift& b = Start(20000);
    Download(std::string(160000, 'x'));
    clock += 5 * OneSecond;
    EXPECT_NEAR(b.ElapsedSeconds(), 5.0, 1e-6);
    EXPECT_DOUBLE_EQ(b.BytesPerSecond(), 20000);  // too early to measure
    clock += 5 * OneSecond;
    EXPECT_NEAR(b.BytesPerSecond(), 16000, 1e-3);
    Session.StopWriting(b);
    clock += 10 * OneSecond;
    EXPECT_NEAR(b.ElapsedSeconds(), 20.0, 1e-6);  // wall clock, not data
    // The stream is back: the gap is left out, the data goes on at the end.
    ASSERT_TRUE(Session.ResumeWriting(b));
    EXPECT_NEAR(b.ElapsedSeconds(), 10.0, 1e-6);
    Download(std::string(16000, 'y'));
    clock += 1 * OneSecond;
    EXPECT_EQ(b.Written.load(), 176000);
    EXPECT_NEAR(b.BytesPerSecond(), 16000, 1e-3);
}

TEST_F(timeshiftBuffer, ReadsDeliverWrittenBytesInOrderAndNeverMore) {
    Start();
    const std::string data = Pattern(1000, 0);
    Download(data);
    EXPECT_EQ(Buffer->Written.load(), 1000);

    PTsReader whole = NewReader(Buffer.get(), 0);
    std::string buf(4096, 0);
    ASSERT_EQ(TsReadProc(buf.data(), 4096, whole), 1000u);
    EXPECT_EQ(buf.substr(0, 1000), data);

    PTsReader halves = NewReader(Buffer.get(), 0);
    EXPECT_EQ(ReadAll(halves, 500, 500), data.substr(0, 500));
    EXPECT_EQ(ReadAll(halves, 500, 500), data.substr(500, 500));

    PTsReader middle = NewReader(Buffer.get(), 123);
    Session.StopWriting(*Buffer);
    EXPECT_EQ(ReadAll(middle), data.substr(123));
}

TEST_F(timeshiftBuffer, ReadAtTheEndWaitsForAppendedData) {
    Start();
    Download(Pattern(100, 1));
    PTsReader reader = NewReader(Buffer.get(), 100);
    auto pending = ReadAsync(reader, 4096);
    const std::string more = Pattern(300, 7);
    Download(more);
    ASSERT_EQ(pending.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(pending.get(), more);
}

TEST_F(timeshiftBuffer, ReaderBeyondWrittenWaitsUntilTheDataReachesIt) {
    Start();
    const std::string data = Pattern(3000, 2);
    Download(data.substr(0, 1000));
    PTsReader reader = NewReader(Buffer.get(), 2000);
    auto pending = ReadAsync(reader, 4096);
    Download(data.substr(1000, 500));  // still short of the reader
    Download(data.substr(1500));
    ASSERT_EQ(pending.wait_for(Deadline), std::future_status::ready);
    std::string got = pending.get();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, data.substr(2000, got.size()));
}

TEST_F(timeshiftBuffer, AfterStopWritingReadsEndAtTheLastByte) {
    Start();
    Download(Pattern(500, 3));
    PTsReader atEnd = NewReader(Buffer.get(), 200);
    PTsReader beyond = NewReader(Buffer.get(), 900);
    auto waiting = ReadAsync(NewReader(Buffer.get(), 500), 100);
    Session.StopWriting(*Buffer);
    ASSERT_EQ(waiting.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "");
    EXPECT_EQ(ReadAll(atEnd).size(), 300u);
    auto quick = ReadAsync(beyond, 100);  // must not wait
    ASSERT_EQ(quick.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(quick.get(), "");
    Download(Pattern(100, 4));  // no longer appended
    EXPECT_EQ(Buffer->Written.load(), 500);
}

TEST_F(timeshiftBuffer, CloseReaderAndDetachAllEndAWaitingRead) {
    Start();
    Download(Pattern(50, 5));
    PTsReader first = NewReader(Buffer.get(), 50);
    PTsReader second = NewReader(Buffer.get(), 50);
    auto closed = ReadAsync(first, 100);
    auto detached = ReadAsync(second, 100);
    Session.CloseReader(first);
    ASSERT_EQ(closed.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(closed.get(), "");
    Session.CloseReader(nullptr);  // harmless

    Session.DetachAll();
    ASSERT_EQ(detached.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(detached.get(), "");
    Download(Pattern(100, 6));
    EXPECT_EQ(Buffer->Written.load(), 50);
    EXPECT_EQ(ReadAll(NewReader(nullptr, 0)), "");
    // The engine's close callback releases a reader.
    size_t before = Session.ReaderCount();
    TsCloseProc(first);
    TsCloseProc(second);
    EXPECT_EQ(Session.ReaderCount(), before - 2);
}

TEST_F(timeshiftBuffer, DownloadWithoutActiveBufferOrDataWritesNothing) {
    Buffer = std::make_unique<TTimeshift>(Folder + "/Timeshift_idle", 0);
    Download("abc");  // not active yet
    EXPECT_EQ(Buffer->Written.load(), 0);
    Session.SetActive(Buffer.get());
    TsDownloadProc(nullptr, 10, &Session);
    TsDownloadProc("abc", 0, &Session);
    EXPECT_EQ(Buffer->Written.load(), 0);
    EXPECT_EQ(TsLengthProc(nullptr), 0u);
    EXPECT_FALSE(TsSeekProc(10, nullptr));
}

TEST_F(timeshiftBuffer, FailingWriteStopsTheBufferAndReadersDrainIt) {
    Start();
    const std::string data = Pattern(1200, 8);
    {
        kwtest::FileSizeLimit full(1000);
        ASSERT_TRUE(full.Active());
        Download(data.substr(0, 600));
        Download(data.substr(600));  // crosses the limit
    }

    EXPECT_EQ(Buffer->Written.load(), 600);
    EXPECT_FALSE(Buffer->Writing.load());
    EXPECT_TRUE(Buffer->Full.load());
    EXPECT_FALSE(Session.ResumeWriting(*Buffer));  // a full file takes nothing more
    EXPECT_FALSE(Buffer->Writing.load());
    auto read = std::async(std::launch::async, [&] { return ReadAll(NewReader(Buffer.get(), 0)); });
    ASSERT_EQ(read.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(read.get(), data.substr(0, 600));
}

// A buffer file is made where nothing is: a file or a link planted at its
// name is neither truncated nor followed, and its folder must be the
// program's own.
TEST_F(timeshiftBuffer, FileIsCreatedNewNeverOverAnythingAndDeletedWithTheBuffer) {
    const std::string victim = Folder + "/victim.txt";
    std::ofstream(victim) << "stale content";
    const std::string link = Folder + "/Timeshift_link.mp3";
    fs::create_symlink(victim, link);
    for (const std::string& path : {victim, link}) {
        EXPECT_THROW(TTimeshift(path, 0), std::system_error) << path;
        EXPECT_EQ(ReadFile(victim), "stale content");
    }
    EXPECT_THROW(TTimeshift(Folder + "/missing/Timeshift_x", 0), std::system_error);

    Buffer = CreateTimeshiftBuffer(Folder, "Radio", ".mp3", 0);
    const std::string path = Buffer->FileName;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(TimeshiftBufferFolder(Folder)));
    EXPECT_EQ(fs::status(TimeshiftBufferFolder(Folder)).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(path), 0u);
    const auto second = CreateTimeshiftBuffer(Folder, "Radio", ".mp3", 0);  // same second, own name
    EXPECT_NE(second->FileName, path);
    Buffer.reset();
    EXPECT_FALSE(fs::exists(path));
}

// The buffer folder is used only when it is this user's own folder, and
// closed to others: a link planted in its place is refused.
TEST_F(timeshiftBuffer, BufferFolderThatIsALinkIsRefusedOneOpenToOthersIsClosed) {
    const std::string elsewhere = Folder + "/elsewhere";
    fs::create_directory(elsewhere);
    const std::string recordings = Folder + "/AUFNAHME";
    fs::create_directory(recordings);
    fs::create_directory_symlink(elsewhere, TimeshiftBufferFolder(recordings));
    EXPECT_THROW(CreateTimeshiftBuffer(recordings, "Radio", ".mp3", 0), std::system_error);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::remove(TimeshiftBufferFolder(recordings));
    fs::create_directory(TimeshiftBufferFolder(recordings));
    fs::permissions(TimeshiftBufferFolder(recordings), fs::perms::all);
    EXPECT_TRUE(CreateTimeshiftBuffer(recordings, "Radio", ".mp3", 0));
    EXPECT_EQ(fs::status(TimeshiftBufferFolder(recordings)).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Only buffer files go; a recording never does, whatever its station is
// called and whichever format it has: recordings are named station + "_" +
// time stamp (+ "_2", + a mark) + extension, never with ".puffer" before
// it, and are never written into the hidden buffer folder.
TEST_F(timeshiftBuffer, LeftoverBuffersAreDeletedRecordingsNever) {
    const TDateTime at = EncodeDateTime(2024, 5, 1, 20, 5, 9);
    auto recording = [&](const std::string& station, const std::string& ext) {
        return SafeFileName(station) + "_" + FormatFileTimeStamp(at) + ext;
    };
    const std::string hidden = ".puffer/";
    struct Case {
        std::string Name;
        bool Deleted;
    };
    const Case cases[] = {
        {hidden + "Timeshift_Radio_2024-05-01_20-05-09_AbC123.mp3", true},
        {hidden + "Timeshift_Aufnahme_2024-05-01_20-05-09_zz9ZZ9.aac", true},
        {hidden + "Timeshift_Jazz Radio_2024-05-01_20-05-09_000000.ogg", true},
        {"Timeshift_Radio_2024-05-01_20-05-09.puffer.mp3", true},  // earlier form beside the recordings
        {"Timeshift_Radio_2024-05-01_20-05-09.puffer.ogg", true},
        {recording("Timeshift", ".aac"), false},  // original audio of a station "Timeshift"
        {recording("Timeshift", ".ogg"), false},
        {recording("Timeshift", ".mp3"), false},
        {recording("Timeshift:Jazz", ".ogg"), false},
        {recording("Timeshift_Jazz Radio", ".ogg"), false},
        {recording("Timeshift_x.puffer", ".mp3"), false},
        {"Timeshift_Jazz_2024-05-01_20-05-09_2.aac", false},  // second recording in one second
        {"Timeshift_Jazz_2024-05-01_20-05-09 [kurz].ogg", false},
        {"Timeshift_x", false},
        {"Timeshift_notes.aac", false},
        {"timeshift_y_2024-05-01_20-05-09.puffer.mp3", false},
        {"Aufnahme.mp3", false},
        {hidden + "Timeshift_Radio_2024-05-01_20-05-09_AbC12.mp3", false},  // not a name the program gives
        {hidden + "Notizen.txt", false},
        {"Timeshift/Timeshift_Radio_2024-05-01_20-05-09_AbC123.mp3", false},  // a station's folder
    };
    fs::create_directory(TimeshiftBufferFolder(Folder));
    fs::permissions(TimeshiftBufferFolder(Folder), fs::perms::owner_all);
    fs::create_directory(Folder + "/Timeshift");
    for (const Case& c : cases) std::ofstream(Folder + "/" + c.Name) << "x";
    const std::string folderLikeABuffer = hidden + "Timeshift_Ordner_2024-05-01_20-05-09_AbC123.mp3";
    fs::create_directory(Folder + "/" + folderLikeABuffer);
    const std::string linkLikeABuffer = hidden + "Timeshift_Link_2024-05-01_20-05-09_AbC123.mp3";
    fs::create_symlink(Folder + "/Aufnahme.mp3", Folder + "/" + linkLikeABuffer);
    auto inUse = CreateTimeshiftBuffer(Folder, "Radio", ".mp3", 0);  // another player's, running

    DeleteLeftoverTimeshiftFiles(Folder);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(Folder + "/" + c.Name), !c.Deleted) << c.Name;
    EXPECT_TRUE(fs::is_directory(Folder + "/" + folderLikeABuffer));
    EXPECT_TRUE(fs::is_symlink(Folder + "/" + linkLikeABuffer));
    EXPECT_TRUE(fs::exists(inUse->FileName));
    DeleteLeftoverTimeshiftFiles(Folder + "/nowhere/");  // missing folder: nothing happens

    // A buffer folder planted as a link leads nowhere.
    const std::string elsewhere = Folder + "/elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere + "/Timeshift_Radio_2024-05-01_20-05-09_AbC123.mp3") << "x";
    inUse.reset();
    fs::remove_all(TimeshiftBufferFolder(Folder));
    fs::create_directory_symlink(elsewhere, TimeshiftBufferFolder(Folder));
    DeleteLeftoverTimeshiftFiles(Folder);
    EXPECT_TRUE(fs::exists(elsewhere + "/Timeshift_Radio_2024-05-01_20-05-09_AbC123.mp3"));
}

// ---- Ogg: a buffer of a chained Ogg stream, paused in its middle ----------------

using TestPage = kwtest::OggPage;
std::vector<TestPage> Pages(const std::string& s) { return kwtest::OggPages(s); }

// Header pages of a single-chain file: everything before the first audio page.
std::string HeaderPages(const std::string& file) { return file.substr(0, kwtest::OggHeaderPagesSize(file)); }

size_t PageBoundaryAtOrAfter(const std::string& s, size_t offset) {
    for (const TestPage& p : Pages(s))
        if (p.Start >= offset) return p.Start;
    return s.size();
}

// "[ogg @ 0x55d0c1a2] text" -> "[ogg] text": addresses differ between runs.
std::string WithoutAddresses(std::string line) {
    for (size_t at; (at = line.find(" @ 0x")) != std::string::npos;) {
        size_t end = at + 5;
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
        line.erase(at, end - at);
    }
    return line;
}

struct OggCodec {
    const char* Name;
    const char* First;   // ffmpeg arguments of the two chains
    const char* Second;
};

void PrintTo(const OggCodec& codec, std::ostream* os) { *os << codec.Name; }

class timeshiftOgg : public timeshiftBuffer, public ::testing::WithParamInterface<OggCodec> {
protected:
    std::string Encode(const std::string& name, const char* args) {
        std::string path = Folder + "/" + name, output;
        EXPECT_EQ(kwtest::MakeMedia(args, path, &output), 0) << args << "\n" << output;
        return ReadFile(path);
    }
    // FFmpeg's complaints while decoding the bytes, one per line, addresses
    // taken out; the exit status must be 0.
    std::set<std::string> DecodeComplaints(const std::string& bytes, const std::string& name) {
        std::string path = Folder + "/" + name, output;
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(kwtest::ExitCode({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &output,
                                   &output),
                  0)
            << output;
        std::set<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) lines.insert(WithoutAddresses(line));
        return lines;
    }
    // Decodes with no complaint beyond those FFmpeg has about the original
    // stream (5.1 grumbles about every chained Opus stream).
    void ExpectDecodes(const std::string& bytes, const std::string& name) {
        for (const std::string& line : DecodeComplaints(bytes, name))
            EXPECT_TRUE(Baseline.count(line)) << name << ": " << line;
    }
    std::set<std::string> Baseline;
};

TEST_P(timeshiftOgg, ReaderFromTheMiddleGetsItsChainsHeadersThenAPageBoundary) {
    const std::string a = Encode("a.ogg", GetParam().First);
    const std::string b = Encode("b.ogg", GetParam().Second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string live = a + b;
    Baseline = DecodeComplaints(live, "live.ogg");
    const std::string headersA = HeaderPages(a), headersB = HeaderPages(b);
    ASSERT_LT(headersA.size(), a.size() / 3);

    // Live runs a while; the pause falls in the middle of a page of chain a.
    const size_t pauseAt = a.size() / 3 + 17;
    for (size_t pos = 0; pos < pauseAt; pos += 700) Download(live.substr(pos, std::min<size_t>(700, pauseAt - pos)));
    Start();
    for (size_t pos = pauseAt; pos < live.size(); pos += 999) Download(live.substr(pos, 999));
    Session.StopWriting(*Buffer);

    // The buffer begins decodable: chain a's headers, then the page in progress.
    const std::string buffer = ReadFile(Buffer->FileName);
    size_t pageOfPause = 0;
    for (const TestPage& p : Pages(a))
        if (p.Start <= pauseAt) pageOfPause = p.Start;
    ASSERT_GT(pageOfPause, headersA.size());
    EXPECT_EQ(buffer, headersA + live.substr(pageOfPause));
    ExpectDecodes(buffer, "buffer.ogg");

    const size_t chainB = buffer.size() - b.size();
    struct Case {
        size_t Offset;
        std::string Headers;
    };
    const Case cases[] = {
        {(chainB + headersA.size()) / 2, headersA},  // middle of chain a
        {chainB + b.size() / 2, headersB},           // middle of chain b
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Offset);
        std::string delivered = ReadAll(NewReader(Buffer.get(), static_cast<int64_t>(c.Offset)));
        size_t boundary = PageBoundaryAtOrAfter(buffer, c.Offset);
        ASSERT_GE(delivered.size(), c.Headers.size());
        EXPECT_EQ(delivered.substr(0, c.Headers.size()), c.Headers);
        EXPECT_EQ(delivered.compare(c.Headers.size(), 4, "OggS"), 0);
        EXPECT_EQ(delivered.substr(c.Headers.size()), buffer.substr(boundary));
        ExpectDecodes(delivered, "from-" + std::to_string(c.Offset) + ".ogg");
    }
    // An offset among chain b's header pages reads the chain from its start.
    EXPECT_EQ(ReadAll(NewReader(Buffer.get(), static_cast<int64_t>(chainB + 10))), buffer.substr(chainB));
}

// A station change: the stream let go of never said it ended (its download
// is cut off) and may still deliver a block while it is freed. The Ogg
// station opened next is followed from its own first page.
TEST_P(timeshiftOgg, StreamOpenedAfterAnotherIsFollowedFromItsFirstPage) {
    const std::string a = Encode("a.ogg", GetParam().First);
    ASSERT_FALSE(a.empty());
    const std::string headersA = HeaderPages(a);
    const auto feed = [](TTsFeed* stream, const std::string& bytes) {
        TsStreamProc(bytes.data(), static_cast<uint32_t>(bytes.size()), stream);
    };
    TTsFeed* before = Session.BeginStream();
    for (int i = 0; i < 40; ++i) feed(before, Pattern(4000, char(i)));  // no Ogg: well beyond the detection
    TTsFeed* after = Session.BeginStream();
    const size_t pauseAt = a.size() / 3 + 17;
    for (size_t pos = 0; pos < pauseAt; pos += 700) {
        feed(after, a.substr(pos, std::min<size_t>(700, pauseAt - pos)));
        feed(before, Pattern(333, 'q'));  // a late block of the old stream
    }
    Start();
    for (size_t pos = pauseAt; pos < a.size(); pos += 999) {
        feed(after, a.substr(pos, 999));
        feed(before, Pattern(333, 'r'));
    }
    Session.StopWriting(*Buffer);

    size_t pageOfPause = 0;
    for (const TestPage& p : Pages(a))
        if (p.Start <= pauseAt) pageOfPause = p.Start;
    ASSERT_GT(pageOfPause, headersA.size());
    EXPECT_EQ(ReadFile(Buffer->FileName), headersA + a.substr(pageOfPause));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, timeshiftOgg,
    ::testing::Values(
        OggCodec{"Vorbis",
                 "-f lavfi -i sine=frequency=440:duration=8:sample_rate=44100 -ac 2 -c:a libvorbis",
                 "-f lavfi -i sine=frequency=880:duration=6:sample_rate=22050 -ac 1 -c:a libvorbis"},
        OggCodec{"Opus", "-f lavfi -i sine=frequency=440:duration=8:sample_rate=48000 -ac 2 -c:a libopus",
                 "-f lavfi -i sine=frequency=660:duration=6:sample_rate=48000 -ac 1 -c:a libopus"}),
    [](const ::testing::TestParamInfo<OggCodec>& info) { return std::string(info.param.Name); });

}  // namespace
