// Timeshift end to end with real parts: the main window on our audio engine
// from the build folder, the test environment's Icecast fed by ffmpeg in real
// time, and the PulseAudio null sink. One run per codec: pause live radio
// into the buffer file, play it back delayed, skip both ways (playing and
// paused), and return to live.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixture.h"
#include "utimeshift.h"

namespace fs = std::filesystem;

namespace {

struct TsMount {
    const char* Name;
    const char* Mount;
    const char* Ext;  // buffer file extension the player must choose
    std::vector<std::string> Encode;  // ffmpeg output options before the target
};

void PrintTo(const TsMount& m, std::ostream* os) { *os << m.Name; }

constexpr int Deadline = 30000;       // ms; generous for a loaded 2-core machine
constexpr double BufferedFirst = 5.0;  // seconds buffered before playback starts
// From 8 s on the buffer measures its own byte rate (VBR Ogg, unknown AAC rate).
constexpr double MeasuredRateFrom = 8.5;

// The delay a caption "-m:ss zu Live" shows in seconds; -1 for any other caption.
int DelayShownSeconds(std::string_view caption) {
    constexpr std::string_view suffix = " zu Live";
    if (caption.size() < 5 + suffix.size() || caption.front() != '-' || !caption.ends_with(suffix)) return -1;
    const std::string_view time = caption.substr(1, caption.size() - 1 - suffix.size());
    const std::string_view minutes = time.substr(0, time.size() - 3), seconds = time.substr(time.size() - 2);
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.size() <= 4 && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (time[time.size() - 3] != ':' || !digits(minutes) || !digits(seconds) || seconds[0] > '5') return -1;
    return std::stoi(std::string(minutes)) * 60 + std::stoi(std::string(seconds));
}

class TimeshiftEndToEnd : public EndToEndFixture, public ::testing::WithParamInterface<TsMount> {
protected:
    void SetUp() override {
        EndToEndFixture::SetUp();
        if (HasFatalFailure()) return;
        StreamUrl = Icecast.MountUrl(GetParam().Mount);
        std::vector<std::string> options = {"-ac", "2"};
        options.insert(options.end(), GetParam().Encode.begin(), GetParam().Encode.end());
        Source = std::make_unique<kwtest::IcecastSource>(Icecast, GetParam().Mount, options);
        ASSERT_TRUE(Source->Start());
        ASSERT_TRUE(PumpUntil([this] { return MountUp(); }, Deadline)) << "the ffmpeg source did not come up";
        CreateForm();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Form->Core.Connection().AudioOk()) << Form->Core.Connection().AudioError();
    }

    void TearDown() override {
        EndToEndFixture::TearDown();
        Source.reset();
    }

    bool MountUp() const { return kwtest::MountListed(Icecast, GetParam().Mount); }

    // A playback stream on the buffer is open and in `mode`.
    ::testing::AssertionResult WaitOpened(::PlayMode mode) {
        if (PumpUntil([&] { return !Form->Core.TimeshiftPlayer().Opening() && Form->Core.TimeshiftPlayer().Channel() != 0 && Form->Core.TimeshiftPlayer().PlayMode() == mode; },
                      Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "opening: " << Form->Core.TimeshiftPlayer().Opening() << ", channel " << Form->Core.TimeshiftPlayer().Channel() << ", mode "
               << Form->Core.TimeshiftPlayer().PlayMode() << ", status " << Status() << ", messages " << Messages.size();
    }

    // Playback moves on by a second from where it is now.
    ::testing::AssertionResult WaitAdvancing() {
        const double from = Form->Core.PlaybackSeconds();
        if (PumpUntil([&] { return Form->Core.PlaybackSeconds() >= from + 1.0; }, Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "stuck at " << Form->Core.PlaybackSeconds() << " s, from " << from
                                             << " s; status " << Status();
    }

    std::vector<std::string> TimeshiftFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Folder + "AUFNAHME/.puffer", error))
            if (entry.path().filename().string().rfind("Timeshift_", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::string StreamUrl;
    std::unique_ptr<kwtest::IcecastSource> Source;
};

TEST_P(TimeshiftEndToEnd, PausesPlaysDelayedSkipsAndReturnsToLive) {
    Form->Core.PlayStation(Station("Testsender", StreamUrl), true);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Status() == "Live"; }, Deadline))
        << Status();
    EXPECT_EQ(Form->Core.Metadata().StreamExt(), GetParam().Ext) << Form->Core.Metadata().StreamInfo();
    ASSERT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "live is not heard";

    // Pause: live goes on silently into the buffer file. A new title just
    // before the pause and another during it start new Ogg chains there.
    ASSERT_TRUE(kwtest::SetIcecastTitle(Icecast, GetParam().Mount, "Vor der Pause"));
    Form->Core.PauseClick();
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    ASSERT_NE(Form->Core.TimeshiftPlayer().Buffer(), nullptr);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Channel(), 0u);
    const std::string buffer = Form->Core.TimeshiftPlayer().Buffer()->FileName;
    EXPECT_EQ(fs::path(buffer).parent_path(), fs::path(Folder + "AUFNAHME/.puffer"));
    EXPECT_EQ(fs::path(buffer).filename().string().rfind("Timeshift_Testsender_", 0), 0u) << buffer;
    EXPECT_EQ(fs::path(buffer).extension(), GetParam().Ext);
    EXPECT_TRUE(PumpUntil([this] { return SilenceAtSink(); }, Deadline)) << "live still heard while paused";
    ASSERT_TRUE(kwtest::SetIcecastTitle(Icecast, GetParam().Mount, "In der Pause"));
    // A missing file counts as no bytes, never as an error size that compares large.
    const auto bufferBytes = [&buffer]() -> uintmax_t {
        std::error_code error;
        const uintmax_t size = fs::file_size(buffer, error);
        return error ? 0 : size;
    };
    ASSERT_TRUE(fs::is_regular_file(buffer)) << buffer;
    const uintmax_t sizeEarly = bufferBytes();
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.LiveSeconds() >= BufferedFirst; }, Deadline));
    EXPECT_TRUE(PumpUntil([&] { return bufferBytes() > sizeEarly + 2000; }, Deadline))
        << "the buffer file does not grow: " << bufferBytes() << " bytes, " << sizeEarly << " at first";
    EXPECT_NE(Form->Core.Connection().LiveChannel(), 0u);

    // Play: from the moment of pausing, heard with the waited delay.
    Form->Core.PauseClick();
    EXPECT_TRUE(Form->Core.TimeshiftPlayer().Opening());
    EXPECT_EQ(Form->Core.TimeshiftPlayer().BaseSeconds(), 0.0);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());
    EXPECT_GE(Form->Core.LiveSeconds() - Form->Core.PlaybackSeconds(), BufferedFirst - 2.0);
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "timeshift playback is not heard";
    // The label shows the delay to live as "-m:ss zu Live".
    std::string caption;
    EXPECT_TRUE(PumpUntil([&] {
        caption = LabelCaption(Form->TimeshiftLabel);
        return DelayShownSeconds(caption) > 0;
    }, Deadline)) << caption;
    if (const int shown = DelayShownSeconds(caption); shown >= 0)
        EXPECT_NEAR(shown, Form->Core.LiveSeconds() - Form->Core.PlaybackSeconds(), 1.5) << caption;

    // Back while playing: clamped to the start; a second skip while opening is ignored.
    Form->Core.BackClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().BaseSeconds(), 0.0);
    const int32_t token = Form->Core.TimeshiftPlayer().OpenToken();
    Form->Core.BackClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().OpenToken(), token);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());

    // Forward while playing: clamped to a second before live, with the measured rate.
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.LiveSeconds() >= MeasuredRateFrom; }, Deadline));
    const double liveBefore = Form->Core.LiveSeconds();
    Form->Core.ForwardClick();
    const double liveAfter = Form->Core.LiveSeconds();
    EXPECT_GE(Form->Core.TimeshiftPlayer().BaseSeconds(), liveBefore - 1.0);
    EXPECT_LE(Form->Core.TimeshiftPlayer().BaseSeconds(), liveAfter - 1.0);
    ASSERT_TRUE(WaitOpened(pmTsPlaying));
    EXPECT_TRUE(WaitAdvancing());
    EXPECT_LE(Form->Core.PlaybackSeconds(), Form->Core.LiveSeconds());

    // Back while paused: the new position opens paused.
    Form->Core.PauseClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    const double pausedAt = Form->Core.PlaybackSeconds();
    Form->Core.BackClick();
    EXPECT_NEAR(Form->Core.TimeshiftPlayer().BaseSeconds(), std::max(pausedAt - 30.0, 0.0), 1e-6);
    ASSERT_TRUE(WaitOpened(pmTsPaused));
    EXPECT_TRUE(PumpUntil([this] { return Status() == "Pause"; }, 2000)) << Status();
    Form->Core.PauseClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_TRUE(WaitAdvancing());

    // Live: the buffer and every reader go, live is heard again.
    Form->Core.LiveClick();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmLive);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Buffer(), nullptr);
    EXPECT_EQ(Form->Core.TimeshiftPlayer().Channel(), 0u);
    EXPECT_FALSE(fs::exists(buffer));
    EXPECT_TRUE(TimeshiftFiles().empty());
    EXPECT_EQ(Status(), "Live");
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.TimeshiftPlayer().Session()->ReaderCount() == 0; }, Deadline)) << "a reader was never released";
    EXPECT_TRUE(Messages.empty()) << Messages[0];
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "live is not heard again";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TimeshiftEndToEnd,
    ::testing::Values(
        TsMount{"Mp3", "/ts-e2e.mp3", ".mp3",
                {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg"}},
        TsMount{"Vorbis", "/ts-e2e.ogg", ".ogg",
                {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"}},
        TsMount{"Aac", "/ts-e2e.aac", ".aac",
                {"-c:a", "aac", "-b:a", "128k", "-f", "adts", "-content_type", "audio/aac"}}),
    [](const ::testing::TestParamInfo<TsMount>& info) { return std::string(info.param.Name); });

// Ogg after a title change: the server ends the chain and begins a new one
// with fresh header pages (Icecast changes titles so only for Vorbis). A buffer started then must begin with the headers
// of the chain it holds, and one that sees the change inside it must play on
// across it.
struct OggMount {
    const char* Name;
    const char* Mount;
    const char* Ident;  // the first header packet's signature
    std::vector<std::string> Encode;
};

void PrintTo(const OggMount& m, std::ostream* os) { *os << m.Name; }

class TimeshiftOggTitles : public EndToEndFixture, public ::testing::WithParamInterface<OggMount> {
protected:
    void SetUp() override {
        EndToEndFixture::SetUp();
        if (HasFatalFailure()) return;
        std::vector<std::string> options = {"-ac", "2"};
        options.insert(options.end(), GetParam().Encode.begin(), GetParam().Encode.end());
        Source = std::make_unique<kwtest::IcecastSource>(Icecast, GetParam().Mount, options);
        ASSERT_TRUE(Source->Start());
        ASSERT_TRUE(PumpUntil([this] { return kwtest::MountListed(Icecast, GetParam().Mount); }, Deadline))
            << "the ffmpeg source did not come up";
        CreateForm();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Form->Core.Connection().AudioOk()) << Form->Core.Connection().AudioError();
    }

    void TearDown() override {
        EndToEndFixture::TearDown();
        Source.reset();
    }

    // The server changes the title and the player has seen it.
    ::testing::AssertionResult ChangeTitle(const std::string& title) {
        if (!kwtest::SetIcecastTitle(Icecast, GetParam().Mount, title))
            return ::testing::AssertionFailure() << "Icecast refused the title";
        if (PumpUntil([&] { return Form->Core.Metadata().StreamTitle() == title; }, Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the player shows \"" << Form->Core.Metadata().StreamTitle() << "\"";
    }

    // The first bytes of the buffer file.
    std::string BufferStart(size_t n) const {
        std::ifstream in(Form->Core.TimeshiftPlayer().Buffer()->FileName, std::ios::binary);
        std::string bytes(n, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(n));
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }

    std::unique_ptr<kwtest::IcecastSource> Source;
};

TEST_P(TimeshiftOggTitles, PlaysTheBufferAcrossTitleChanges) {
    Form->Core.PlayStation(Station("Testsender", Icecast.MountUrl(GetParam().Mount)), true);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Status() == "Live"; }, Deadline))
        << Status();
    ASSERT_TRUE(ChangeTitle("Erster Titel"));

    // Paused after the change: the buffer begins with the new chain's first header page.
    Form->Core.PauseClick();
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPaused);
    ASSERT_TRUE(PumpUntil([this] { return BufferStart(64).size() == 64; }, Deadline));
    const std::string start = BufferStart(64);
    EXPECT_EQ(start.substr(0, 4), "OggS");
    EXPECT_EQ(start[5] & 0x02, 0x02) << "the buffer does not begin with a first page";
    EXPECT_NE(start.find(GetParam().Ident), std::string::npos) << "no identification header first";

    // A change inside the buffer, then playback from the moment of pausing across it.
    ASSERT_TRUE(ChangeTitle("Zweiter Titel"));
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.LiveSeconds() >= BufferedFirst; }, Deadline));
    Form->Core.PauseClick();
    ASSERT_TRUE(PumpUntil([this] { return !Form->Core.TimeshiftPlayer().Opening(); }, Deadline));
    ASSERT_TRUE(Messages.empty()) << Messages[0];
    ASSERT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.PlaybackSeconds() >= BufferedFirst + 1.0; }, Deadline))
        << "stuck at " << Form->Core.PlaybackSeconds() << " s; status " << Status();
    EXPECT_EQ(Form->Core.TimeshiftPlayer().PlayMode(), pmTsPlaying);
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, Deadline)) << "timeshift playback is not heard";
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.TitleAt(Form->Core.PlaybackSeconds()) == "Zweiter Titel"; }, Deadline));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TimeshiftOggTitles,
    ::testing::Values(OggMount{"Vorbis", "/ts-titles.ogg", "\x01vorbis",
                               {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"}}),
    [](const ::testing::TestParamInfo<OggMount>& info) { return std::string(info.param.Name); });

}  // namespace
