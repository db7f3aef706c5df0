// Timeshift readers with the real audio engine (no-sound device): a buffer
// paused in the middle of an MP3 or chained Ogg stream is played from its
// middle through the file callbacks, and freeing the stream releases the
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "media.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"
#include "ubass.h"
#include "utimeshift.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kwtest::ReadFile;

using kwtest::WaitFor;

// A test parameter: how ffmpeg builds the stream and how long the result must play.
struct LiveFormat {
    const char* Name;
    const char* Ext;
    // The files are joined byte for byte, so the two Ogg entries make one chained stream whose
    // sample rate and channel count change at the join.
    std::vector<std::string> Chains;  // ffmpeg arguments, one file each, concatenated
    // Must equal the sum of the durations in Chains (8 + 8 = 16 for Ogg): the expected length and
    // the time limit of the play-to-end test both come from it.
    double Seconds;                   // all chains together
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// LiveFormat.
void PrintTo(const LiveFormat& f, std::ostream* os) { *os << f.Name; }

class TimeshiftEngine : public ::testing::TestWithParam<LiveFormat> {
protected:
    // Runs once for the suite because the engine is shared by its tests. A failure is only stored
    // in the flags; SetUp then reports it for each test.
    static void SetUpTestSuite() {
        std::string error;
        Loaded = LoadBass(std::string(KW_BIN_DIR) + "/", error);
        if (Loaded) Initialised = Bass.Init(0, 44100, 0, nullptr, nullptr) != 0;
    }
    static void TearDownTestSuite() {
        if (Initialised) Bass.Free();
    }
    // A failed assertion here skips the test body but not TearDown, which therefore has to cope
    // with Buffer and Temp still null.
    void SetUp() override {
        ASSERT_TRUE(Loaded && Initialised) << "the engine in " << KW_BIN_DIR << " did not start";
        Temp = std::make_unique<kwtest::TempFolder>("kwtse");
        Folder = Temp->Path().string();
    }
    void TearDown() override {
        // The order matters: the session was given a raw pointer to Buffer and must let go before
        // the buffer is destroyed, and the folder holding the buffer's file goes last.
        Session.DetachAll();
        Buffer.reset();
        Temp.reset();
    }
    std::string MakeLive() {
        std::string live, output;
        int i = 0;
        for (const std::string& args : GetParam().Chains) {
            std::string path = Folder + "/chain" + std::to_string(i++) + GetParam().Ext;
            // EXPECT, not ASSERT, because ASSERT needs a function returning void; a failed ffmpeg
            // run is recorded and the test goes on.
            EXPECT_EQ(kwtest::MakeMedia(args, path, &output), 0) << args << "\n" << output;
            live += ReadFile(path);
        }
        return live;
    }
    // Calls the download callback directly on the test's thread, with the session as its user
    // pointer. The range from 0 to 4000 arrives as pieces of 1500, 1500 and 1000 bytes; an empty
    // range sends nothing.
    void Download(const std::string& data, size_t from, size_t to) {
        for (size_t pos = from; pos < to; pos += 1500)
            TsDownloadProc(data.data() + pos, static_cast<uint32_t>(std::min<size_t>(1500, to - pos)), &Session);
    }

    static inline bool Loaded = false;
    static inline bool Initialised = false;
    std::unique_ptr<kwtest::TempFolder> Temp;
    std::string Folder;
    std::unique_ptr<TTimeshift> Buffer;
    TTsSession Session;
};

TEST_P(TimeshiftEngine, PlaysTheBufferFromItsMiddleAndReleasesTheReader) {
    const std::string live = MakeLive();
    ASSERT_GT(live.size(), 30000u);
    // No buffer is active yet, so the later start of the buffer falls on an arbitrary byte, not on
    // a chosen frame or page boundary.
    Download(live, 0, live.size() / 4);  // live runs before the pause
    Buffer = std::make_unique<TTimeshift>(Folder + "/Timeshift_engine" + GetParam().Ext, 0);
    Session.SetActive(Buffer.get());
    Download(live, live.size() / 4, live.size());
    Session.StopWriting(*Buffer);

    // Multiplying before dividing keeps the precision: with 100000 bytes written the second reader
    // starts at 60000.
    for (int64_t offset : {int64_t{0}, Buffer->Written.load() * 3 / 5}) {
        SCOPED_TRACE(offset);
        PTsReader reader = Session.NewReader(Buffer.get(), offset);
        kw_handle stream = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, reader);
        ASSERT_NE(stream, 0u) << "error " << Bass.ErrorGetCode();
        ASSERT_TRUE(Bass.ChannelPlay(stream, 0));
        EXPECT_TRUE(WaitFor([&] {
            // The error value is all ones and would pass as a position above zero, so it is ruled
            // out first.
            kw_qword pos = Bass.ChannelGetPosition(stream, KW_POS_BYTE);
            return pos != ~kw_qword{0} && pos > 0;
        }, 10s)) << "no sound came of it";
        Session.CloseReader(reader);
        Bass.ChannelStop(stream);
        Bass.StreamFree(stream);
        // Asked only after StreamFree, since freeing the stream is what releases the reader. The
        // pointer serves here just as a key to look up.
        EXPECT_TRUE(!Session.Holds(reader));
    }
}

// Played to its end, a buffer gives the audio of every chain in it, whatever
// sample rate and channels each chain has.
TEST_P(TimeshiftEngine, PlaysEveryChainToTheEnd) {
    const std::string live = MakeLive();
    Buffer = std::make_unique<TTimeshift>(Folder + "/Timeshift_full" + GetParam().Ext, 0);
    Session.SetActive(Buffer.get());
    Download(live, 0, live.size());
    // Ends the buffer: while it is still being written, a reader at its end waits for more data
    // and the channel would not reach the stopped state.
    Session.StopWriting(*Buffer);

    PTsReader reader = Session.NewReader(Buffer.get(), 0);
    kw_handle stream = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, reader);
    ASSERT_NE(stream, 0u) << "error " << Bass.ErrorGetCode();
    ASSERT_TRUE(Bass.ChannelPlay(stream, 0));
    double played = 0;  // seconds, from the engine's one output format
    EXPECT_TRUE(WaitFor([&] {
        const kw_qword pos = Bass.ChannelGetPosition(stream, KW_POS_BYTE);
        // Keeps the furthest position seen, so an error or a position that falls back at the end
        // cannot lower the result.
        if (pos != ~kw_qword{0}) played = std::max(played, Bass.ChannelBytes2Seconds(stream, pos));
        return Bass.ChannelIsActive(stream) == KW_ACTIVE_STOPPED;
    }, std::chrono::seconds(int(GetParam().Seconds) + 30))) << "still playing at " << played << " s";
    // Positions are only sampled while polling, hence the tolerance. An Ogg stream that ended
    // after its first chain would give about 8 instead of 16.
    EXPECT_NEAR(played, GetParam().Seconds, 0.5);
    Session.CloseReader(reader);
    Bass.StreamFree(stream);
    EXPECT_TRUE(!Session.Holds(reader));
}

TEST_P(TimeshiftEngine, ClosingAWaitingReaderLetsTheStreamBeFreed) {
    const std::string live = MakeLive();
    Buffer = std::make_unique<TTimeshift>(Folder + "/Timeshift_wait" + GetParam().Ext, 0);
    Session.SetActive(Buffer.get());
    // StopWriting is deliberately not called in this test, which keeps the end of the data open.
    Download(live, 0, live.size() / 2);  // still writing: readers at the end wait
    PTsReader reader = Session.NewReader(Buffer.get(), 0);
    kw_handle stream = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, reader);
    ASSERT_NE(stream, 0u) << "error " << Bass.ErrorGetCode();
    Bass.ChannelPlay(stream, 0);
    // The decoder soon reads past the data and waits inside the read callback.
    Session.CloseReader(reader);
    // Freed on another thread so that this one can limit the wait to 10 seconds and report a
    // stream that hangs.
    auto freed = std::async(std::launch::async, [stream] {
        Bass.ChannelStop(stream);
        return Bass.StreamFree(stream);
    });
    ASSERT_EQ(freed.wait_for(10s), std::future_status::ready);
    // Reached only once the other thread has finished freeing, so the check does not race with it.
    EXPECT_TRUE(!Session.Holds(reader));
}

// Runs each test once per format. The name becomes part of the test's name, so it must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Formats, TimeshiftEngine,
    ::testing::Values(
        LiveFormat{"Mp3", ".mp3",
                   {"-f lavfi -i sine=frequency=440:duration=12:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k "
                    "-f mp3"},
                   12},
        LiveFormat{"Ogg", ".ogg",
                   {"-f lavfi -i sine=frequency=440:duration=8:sample_rate=44100 -ac 2 -c:a libvorbis",
                    "-f lavfi -i sine=frequency=880:duration=8:sample_rate=22050 -ac 1 -c:a libvorbis"},
                   16}),
    [](const ::testing::TestParamInfo<LiveFormat>& info) { return std::string(info.param.Name); });

}  // namespace
