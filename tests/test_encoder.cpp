// Recording through the real libraries, as the player does it: LoadBass on
// the build folder, the "no sound" device, a stream read through the
// user-file callbacks, and the real lame started by BASS_Encode_Start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "media.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"
#include "ubass.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

using kwtest::WaitFor;

// A user-file stream over a file on disk.
struct FileSource {
    static void Close(void* user) { std::fclose(static_cast<FILE*>(user)); }
    static kw_qword Length(void*) { return 0; }
    static uint32_t Read(void* buffer, uint32_t length, void* user) {
        return uint32_t(std::fread(buffer, 1, length, static_cast<FILE*>(user)));
    }
    static kw_bool Seek(kw_qword, void*) { return 0; }
    static constexpr kw_file_procs kProcs = {&Close, &Length, &Read, &Seek};
};

class RecordingTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadBass(std::string(KW_BIN_DIR) + "/", error)) << error;
        ASSERT_TRUE(Bass.Init(0, 44100, 0, nullptr, nullptr)) << Bass.ErrorGetCode();
        sine_ = temp_.Path() / "sine.mp3";
        ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=440:duration=30 -c:a libmp3lame -b:a 128k", sine_),
                  0);
    }
    void TearDown() override {
        if (channel_ != 0) Bass.StreamFree(channel_);
        if (Bass.Free) Bass.Free();
    }

    // Plays the sine until the channel's buffer is full and playback steady.
    void StartChannel() {
        FILE* file = std::fopen(sine_.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        channel_ = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &FileSource::kProcs, file);
        if (channel_ == 0) std::fclose(file);
        ASSERT_NE(channel_, 0u) << Bass.ErrorGetCode();
        ASSERT_TRUE(Bass.ChannelPlay(channel_, 0));
        ASSERT_TRUE(WaitFor([&] { return PlayedSeconds() >= 1.0; }));
    }
    double PlayedSeconds() {
        return Bass.ChannelBytes2Seconds(channel_, Bass.ChannelGetPosition(channel_, KW_POS_BYTE));
    }
    // Loudest level in dB, as ffmpeg measures it.
    double MaxVolume(const fs::path& file) {
        std::string text;
        if (kwtest::ExitCode({"ffmpeg", "-nostdin", "-hide_banner", "-i", file.string(), "-af", "volumedetect",
                              "-f", "null", "-"},
                             nullptr, &text) != 0)
            return -1000;
        const auto pos = text.find("max_volume:");
        return pos == std::string::npos ? -1000 : std::atof(text.c_str() + pos + 11);
    }
    double Duration(const fs::path& file) {
        std::string text;
        if (kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                              file.string()},
                             &text) != 0)
            return -1;
        return std::atof(text.c_str());
    }

    kwtest::TempFolder temp_{"kw-record"};
    fs::path sine_;
    kw_handle channel_ = 0;
};

TEST_F(RecordingTest, RecordsTheHeardTimeEvenWhileMuted) {
    StartChannel();
    // Muted as during timeshift: the recording still gets the full signal
    // (ffmpeg's sine peaks at about -18 dB, silence measures below -90 dB).
    ASSERT_TRUE(Bass.ChannelSetAttribute(channel_, KW_ATTRIB_VOL, 0.0f));
    Bass.SetConfig(KW_CONFIG_GVOL_STREAM, 0);

    const fs::path folder = temp_.Path() / "Mein Player ö" / "AUFNAHME";
    fs::create_directories(folder);
    const fs::path mp3 = folder / "Radio Süd_2024-05-01_20-05-09.mp3";
    const double startedAt = PlayedSeconds();
    const kw_handle encoder =
        Bass.Encode_Start(channel_, ("\"lame\" -b 128 - " + Quoted(mp3)).c_str(), 0, nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << Bass.ErrorGetCode();
    ASSERT_TRUE(WaitFor([&] { return PlayedSeconds() >= startedAt + 3.0; }));
    const double recorded = PlayedSeconds() - startedAt;
    ASSERT_TRUE(Bass.Encode_Stop(encoder));

    EXPECT_NEAR(Duration(mp3), recorded, 0.5);
    EXPECT_GT(MaxVolume(mp3), -30.0) << "the recording must not follow the channel's volume";
    EXPECT_FALSE(Bass.Encode_Stop(encoder));
    EXPECT_EQ(Bass.ErrorGetCode(), KW_ERROR_HANDLE);
}

TEST_F(RecordingTest, FailuresGiveZeroAndTheirErrorCode) {
    StartChannel();
    const std::string output = Quoted(temp_.Path() / "x.mp3");
    EXPECT_EQ(Bass.Encode_Start(channel_, ("\"" + temp_.Path().string() + "/lame\" -b 128 - " + output).c_str(),
                                0, nullptr, nullptr),
              0u);
    EXPECT_EQ(Bass.ErrorGetCode(), KW_ERROR_PROCESS);
    EXPECT_EQ(Bass.Encode_Start(channel_ + 1000, ("lame -b 128 - " + output).c_str(), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(Bass.ErrorGetCode(), KW_ERROR_HANDLE);
    EXPECT_FALSE(fs::exists(temp_.Path() / "x.mp3"));

    // A program that exits at once with status 0 has recorded nothing. It
    // tells its process id, so the test can wait until it has really gone.
    const fs::path quitter = temp_.Path() / "quitter";
    std::ofstream(quitter) << "#!/bin/sh\necho $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nexit 0\n";
    fs::permissions(quitter, fs::perms::owner_all);
    const fs::path pidFile = temp_.Path() / "quitter.pid";
    const kw_handle encoder =
        Bass.Encode_Start(channel_, (Quoted(quitter) + " " + Quoted(pidFile)).c_str(), 0, nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << Bass.ErrorGetCode();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(pidFile); }));
    const std::string stat = "/proc/" + std::to_string(std::atoi(kwtest::ReadFile(pidFile).c_str())) + "/stat";
    // Gone: a zombie ("Z") until reaped, or reaped already by the encoder's
    // thread, whose next write found the input closed.
    ASSERT_TRUE(WaitFor([&] {
        if (!fs::exists(stat)) return true;
        const std::string text = kwtest::ReadFile(stat);
        const auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
    }));
    EXPECT_FALSE(Bass.Encode_Stop(encoder));
    EXPECT_EQ(Bass.ErrorGetCode(), KW_ERROR_ENCODER);
}

TEST_F(RecordingTest, FreeingTheChannelEndsTheEncodersInput) {
    StartChannel();
    // A stand-in for lame that marks when its input has ended.
    const fs::path program = temp_.Path() / "encoder";
    std::ofstream(program) << "#!/bin/sh\ncat > \"$1\"\ntouch \"$1.done\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const fs::path received = temp_.Path() / "received.wav";
    const kw_handle encoder =
        Bass.Encode_Start(channel_, (Quoted(program) + " " + Quoted(received)).c_str(), 0, nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << Bass.ErrorGetCode();
    // The encoder is fed as the channel decodes, and decoding runs in bursts of half a
    // second once the ring is full: past 1.5 s at least one burst has reached it.
    const double startedAt = PlayedSeconds();
    ASSERT_TRUE(WaitFor([&] { return PlayedSeconds() >= startedAt + 1.5; }));

    ASSERT_TRUE(Bass.StreamFree(std::exchange(channel_, 0)));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(temp_.Path() / "received.wav.done"); }))
        << "the encoder's input must close when its channel is freed";
    EXPECT_GT(fs::file_size(received), 44u + 44100u);
    EXPECT_TRUE(Bass.Encode_Stop(encoder));
}

}  // namespace
