// The encoder add-on's parts: command-line splitting, the WAVE header, the
// sample queue, and a running encoder fed through its tap with real programs
// (lame, a shell script that records what it gets, programs that misbehave).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "enc/command_line.h"
#include "enc/encoder.h"
#include "enc/sample_ring.h"
#include "enc/wav_header.h"
#include "kwaudio.h"
#include "programs.h"
#include "temp_folder.h"
#include "thread_names.h"
#include "wait_for.h"

namespace {

namespace fs = std::filesystem;
using kw::enc::Encoder;
using namespace std::chrono_literals;

// ---- Command line -------------------------------------------------------

TEST(SplitCommandLine, SplitsLikeAShellWithoutExpanding) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes may open and close inside a word, so a"b c"d joins to ab cd, and a bare "" still
    // yields an empty word. Backslashes, single quotes, $ and backticks are ordinary characters
    // here, which is where the splitting differs from a real shell.
    const std::vector<Case> cases = {
        {R"("/opt/mein player/lame" -b 128 - "/opt/mein player/AUFNAHME/Radio Eins_2024-05-01_20-05-09.mp3")",
         {"/opt/mein player/lame", "-b", "128", "-",
          "/opt/mein player/AUFNAHME/Radio Eins_2024-05-01_20-05-09.mp3"}},
        {"lame  -b\t128 -", {"lame", "-b", "128", "-"}},
        {"  lame  ", {"lame"}},
        {R"(a"b c"d "" e)", {"ab cd", "", "e"}},
        {R"("Grüße, Köln; $HOME * `id` 'x' \n")", {"Grüße, Köln; $HOME * `id` 'x' \\n"}},
        {R"(C:\lame 'a b')", {"C:\\lame", "'a", "b'"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        EXPECT_TRUE(kw::enc::SplitCommandLine(c.line, words)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
    // A line without a single word fails, and so does one whose double quote is never closed. The
    // last entry closes its first pair and leaves the second open.
    for (const char* bad : {"", "   ", R"("lame -b 128)", R"(lame "a" "b)"}) {
        // The old content shows that a failed split clears the output, so a caller cannot run
        // leftovers from an earlier line.
        std::vector<std::string> words = {"stale"};
        EXPECT_FALSE(kw::enc::SplitCommandLine(bad, words)) << bad;
        EXPECT_TRUE(words.empty()) << bad;
    }
}

// ---- WAVE header ----------------------------------------------------------

TEST(StreamingWavHeader, Pcm16StereoWithOpenSizes) {
    // A stream's length is unknown when the header is written, so both size fields hold
    // 0xFFFFFFFF. Numbers are little-endian: 44100 is 0xAC44 and becomes 0x44, 0xAC. The byte rate
    // is 44100 * 4 = 176400, as a stereo frame of 16-bit samples takes 4 bytes.
    const std::array<uint8_t, 44> expected = {
        'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,  // 44100, 176400
        4, 0, 16, 0, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(kw::enc::StreamingWavHeader(44100, 2), expected);
}

// ---- Sample queue ---------------------------------------------------------

TEST(SampleRing, ConvertsClipsAndDropsWholeBlocks) {
    // The capacity counts single samples, not stereo frames: eight places hold four frames.
    kw::enc::SampleRing ring(8);
    ASSERT_EQ(ring.Capacity(), 8u);
    const float in[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, NAN};
    ASSERT_TRUE(ring.PushFloat(in, 6));
    EXPECT_FALSE(ring.PushFloat(in, 3));  // only two places left: nothing is stored
    int16_t out[8] = {};
    ASSERT_EQ(ring.Pop(out, 4), 4u);
    // Full scale is 32767, so 0.5 gives 16383.5 and rounds to 16384. The two samples still queued
    // are in[4] and in[5].
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{0, 16384, -16384, 32767}));
    // Two samples are left and four are added. The write position goes from 6 to 10 in a ring of
    // 8, so this block is stored in two pieces.
    ASSERT_TRUE(ring.PushFloat(in + 4, 4));  // wraps around the end
    ASSERT_EQ(ring.Pop(out, 8), 6u);
    // First come the two samples left from the first push, then the wrapped block. 2.0 and -3.0
    // are clipped to plus and minus 32767, and NaN becomes 0 instead of an arbitrary integer.
    EXPECT_EQ(std::vector<int16_t>(out, out + 6),
              (std::vector<int16_t>{-32767, 32767, -32767, 32767, -32767, 0}));
    EXPECT_EQ(ring.Pop(out, 8), 0u);
}

// ---- Running encoder --------------------------------------------------------

// Stands in for the engine's decode thread: the test calls the tap itself.
struct TapSource {
    static constexpr uint32_t kChannel = 7;
    // Guards tap and user, and is held while the tap runs. Remove therefore waits for a running
    // call, and once it has returned the tap is not called again.
    static inline std::mutex mutex;
    static inline kw_pcm_tap* tap = nullptr;
    static inline void* user = nullptr;
    static inline int lastError = -100;

    // Returns 0 for a channel it does not know, which the encoder has to treat as a failed start.
    // There is room for one tap, so the id is always 1 and Remove can ignore it.
    static uint64_t Add(uint32_t channel, kw_pcm_tap* t, void* u) {
        if (channel != kChannel) return 0;
        std::lock_guard lock(mutex);
        tap = t;
        user = u;
        return 1;
    }
    static void Remove(uint64_t) {
        std::lock_guard lock(mutex);
        tap = nullptr;
    }
    static void SetError(int code) { lastError = code; }
    static constexpr kw_engine_hooks kHooks = {KW_ENGINE_HOOKS_VERSION, &Add, &Remove, &SetError};

    // Feeds `seconds` of a stereo 440 Hz sine at half scale; false once the tap is gone.
    static bool FeedSine(double seconds, uint64_t& frameIndex) {
        // Audio goes out in whole blocks, so the length is rounded up: 3.0 s are 132300 frames,
        // which take 130 blocks or 133120 frames.
        constexpr uint32_t kBlock = 1024;
        std::vector<float> block(kBlock * 2);
        const auto total = uint64_t(seconds * 44100);
        for (uint64_t done = 0; done < total; done += kBlock) {
            for (uint32_t i = 0; i < kBlock; ++i) {
                // The phase comes from the running frame index, so a later call with the same
                // counter continues the sine without a jump.
                const float v = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(frameIndex++) / 44100));
                block[2 * i] = block[2 * i + 1] = v;
            }
            // Locked anew for each block, after the samples are computed, so that Remove can get
            // in between two blocks.
            std::lock_guard lock(mutex);
            if (tap == nullptr) return false;
            // The loop above has already moved frameIndex past this block, so its first frame lies
            // kBlock back.
            tap(block.data(), kBlock, frameIndex - kBlock, user);
        }
        return true;
    }
    static void Feed(const std::vector<float>& samples, uint64_t firstFrame = 0) {
        std::lock_guard lock(mutex);
        if (tap != nullptr) tap(samples.data(), uint32_t(samples.size() / 2), firstFrame, user);
    }
};

using kwtest::ReadFile;
using kwtest::TempFolder;

// Nothing is escaped, so the path itself must not contain a double quote.
std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

void WriteScript(const fs::path& p, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before anything can run it.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

// ffprobe's report on `entries` of `file`, or why it failed.
std::string Probe(const fs::path& file, const std::string& entries) {
    std::string out;
    if (kwtest::ExitCode({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1",
                          file.string()},
                         &out, &out) != 0)
        return "ffprobe failed: " + out;
    return out;
}

// Gives -1 when the report has no duration, for instance because ffprobe failed, so that a
// comparison with the expected length fails too. The 9 skips the text "duration=".
double ProbeDuration(const fs::path& file) {
    const std::string text = Probe(file, "format=duration");
    const auto pos = text.find("duration=");
    return pos == std::string::npos ? -1 : std::atof(text.c_str() + pos + 9);
}

using kwtest::WaitFor;

std::unique_ptr<Encoder> StartEncoder(const std::string& commandLine, int& error,
                                      Encoder::SourceProbe probe = {},
                                      kw::enc::EncoderTimings timings = {}) {
    std::vector<std::string> argv;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(kw::enc::SplitCommandLine(commandLine, argv));
    return Encoder::Start(TapSource::kHooks, TapSource::kChannel, argv, std::move(probe), error,
                          timings);
}

TEST(Encoder, LameRecordsToPathsWithBlanksAndUmlauts) {
    TempFolder temp;
    const fs::path programFolder = temp.Path() / "Mein Player ä";
    const fs::path recordings = programFolder / "AUFNAHME";
    fs::create_directories(recordings);
    // The link runs the real lame from a path with a blank and an umlaut, so the program path is
    // tested as well as the output path.
    fs::create_symlink("/usr/bin/lame", programFolder / "lame");
    const fs::path mp3 = recordings / "Radio Grün Weiß_2024-05-01_20-05-09.mp3";

    int error = -1;
    auto encoder = StartEncoder(Quoted(programFolder / "lame") + " -b 128 - " + Quoted(mp3), error);
    ASSERT_TRUE(encoder) << error;
    EXPECT_EQ(error, KW_OK);
    EXPECT_TRUE(WaitFor([] { return kwtest::ThreadNames().count("encoder") == 1; }, std::chrono::seconds(5)));
    uint64_t frame = 0;
    ASSERT_TRUE(TapSource::FeedSine(3.0, frame));
    EXPECT_TRUE(encoder->Stop());
    EXPECT_EQ(encoder->DroppedFrames(), 0u);

    // Complete as soon as Stop returns.
    EXPECT_EQ(Probe(mp3, "stream=codec_name,sample_rate,channels"),
              "codec_name=mp3\nsample_rate=44100\nchannels=2\n");
    // The tolerance covers the 0.02 s that FeedSine adds by rounding up to whole blocks, and the
    // padding an MP3 encoder adds.
    EXPECT_NEAR(ProbeDuration(mp3), 3.0, 0.15);
}

TEST(Encoder, ProgramGetsArgumentsVerbatimAndAWaveStream) {
    TempFolder temp;
    const fs::path program = temp.Path() / "rec der's";
    // The script changes to its own folder first, so both files land in the temp folder whatever
    // the working directory is. It writes one argument per line, then copies its input unchanged.
    WriteScript(program, "cd \"$(dirname \"$0\")\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                         "cat > input.bin\n");
    int error = -1;
    auto encoder = StartEncoder(Quoted(program) + R"( -b 128 - "$HOME; *" a"b c"d)", error);
    ASSERT_TRUE(encoder) << error;
    // Two stereo frames. The third sample is beyond full scale and has to arrive clipped to 32767;
    // 0.25 gives 8191.75 and arrives as 8192.
    const std::vector<float> samples = {0.25f, -0.25f, 1.5f, -1.0f};
    TapSource::Feed(samples);
    EXPECT_TRUE(encoder->Stop());

    EXPECT_EQ(ReadFile(temp.Path() / "args.txt"), "-b\n128\n-\n$HOME; *\nab cd\n");
    const auto header = kw::enc::StreamingWavHeader(44100, 2);
    std::string expected(header.begin(), header.end());
    for (int16_t s : {int16_t(8192), int16_t(-8192), int16_t(32767), int16_t(-32767)}) {
        expected += char(s & 0xFF);
        expected += char((s >> 8) & 0xFF);
    }
    EXPECT_EQ(ReadFile(temp.Path() / "input.bin"), expected);
}

TEST(Encoder, ProgramThatCannotStartIsAnError) {
    TempFolder temp;
    const fs::path notExecutable = temp.Path() / "lame";
    std::ofstream(notExecutable) << "not a program";
    const fs::path folder = temp.Path() / "ordner";
    fs::create_directory(folder);
    // Four ways to fail: a path that does not exist, a file without execute permission, a
    // directory, and a bare name that no folder on the search path has.
    for (const fs::path& program :
         {temp.Path() / "fehlt" / "lame", notExecutable, folder, fs::path("kw-no-such-encoder")}) {
        int error = -1;
        EXPECT_FALSE(StartEncoder(Quoted(program) + " -b 128 - out.mp3", error)) << program;
        EXPECT_EQ(error, KW_ERROR_PROCESS) << program;
        std::lock_guard lock(TapSource::mutex);
        EXPECT_EQ(TapSource::tap, nullptr) << "the tap must be removed again";
    }

    int error = -1;
    // The program is a real one, so the error comes from the channel: TapSource::Add refuses any
    // but kChannel.
    std::vector<std::string> argv = {"/usr/bin/lame"};
    EXPECT_FALSE(Encoder::Start(TapSource::kHooks, TapSource::kChannel + 1, argv, {}, error));
    EXPECT_EQ(error, KW_ERROR_HANDLE);
}

TEST(Encoder, ProgramThatExitsEarlyEndsQuietly) {
    int error = -1;
    auto encoder = StartEncoder("/bin/true", error);
    ASSERT_TRUE(encoder) << error;
    // Keep feeding until the writer notices the broken pipe (no SIGPIPE death).
    uint64_t frame = 0;
    // A broken pipe shows only when something is written to it, so each poll feeds more audio.
    // Waiting without feeding could leave the writer idle and the exit unnoticed.
    EXPECT_TRUE(WaitFor([&] {
        TapSource::FeedSine(0.05, frame);
        return encoder->Finished();
    }));
    EXPECT_FALSE(encoder->Stop()) << "a program that ended before its input did has failed";
}

// Stop tells whether the program did its work: ran until its input ended,
// then exited by itself with status 0.
TEST(Encoder, StopReportsHowTheProgramEnded) {
    struct Case {
        const char* Script;
        bool EndsEarly;  // before its input does
        bool Completed;
    };
    // The second and third programs read all their input and still fail, one by its exit status
    // and one by a signal. The last has status 0 but leaves while audio is still being fed.
    const Case cases[] = {
        {"cat > /dev/null\n", false, true},
        {"cat > /dev/null\nexit 3\n", false, false},
        {"cat > /dev/null\nkill -9 $$\n", false, false},
        {"head -c 100 > /dev/null\n", true, false},  // exits 0 while audio still comes
    };
    TempFolder temp;
    for (const Case& c : cases) {
        const fs::path program = temp.Path() / "encoder";
        WriteScript(program, c.Script);
        int error = -1;
        auto encoder = StartEncoder(Quoted(program), error);
        ASSERT_TRUE(encoder) << error;
        uint64_t frame = 0;
        TapSource::FeedSine(0.5, frame);
        // For a program that reads to the end the condition holds after the first pass. For the
        // one that ends early, feeding goes on until the encoder has noticed.
        EXPECT_TRUE(WaitFor([&] {
            TapSource::FeedSine(0.05, frame);
            return !c.EndsEarly || encoder->Finished();
        })) << c.Script;
        EXPECT_EQ(encoder->Stop(), c.Completed) << c.Script;
    }
}

TEST(Encoder, ProgramThatStopsReadingNeverBlocksTheTapAndIsKilledAtStop) {
    int error = -1;
    // The limit keeps Stop from waiting long for a program that will not end, and the short queue
    // makes sure that it overflows.
    kw::enc::EncoderTimings timings;
    timings.finishLimit = 200ms;
    timings.queueSeconds = 1.0;
    auto encoder = StartEncoder("sleep 600", error, {}, timings);
    ASSERT_TRUE(encoder) << error;
    uint64_t frame = 0;
    // Ten seconds are about 1.76 MB of 16-bit stereo, against a queue of one second, about 176 KB.
    // The call returning true also shows that the tap stayed in place while frames were dropped.
    ASSERT_TRUE(TapSource::FeedSine(10.0, frame));  // far more than pipe and queue hold
    EXPECT_GT(encoder->DroppedFrames(), 0u);
    EXPECT_FALSE(encoder->Stop());  // returns once the program has been killed and reaped
    EXPECT_TRUE(encoder->Finished());
}

TEST(Encoder, FileIsCompletedWhenTheChannelGoesAway) {
    TempFolder temp;
    const fs::path mp3 = temp.Path() / "weg.mp3";
    // Atomic because the encoder may call the probe from a thread of its own. Declared before the
    // encoder, so it outlives every call of the probe.
    std::atomic<bool> channelExists{true};
    kw::enc::EncoderTimings timings;
    timings.sourceCheck = 20ms;
    int error = -1;
    auto encoder = StartEncoder("lame -b 128 - " + Quoted(mp3), error,
                                [&] { return channelExists.load(); }, timings);
    ASSERT_TRUE(encoder) << error;
    uint64_t frame = 0;
    ASSERT_TRUE(TapSource::FeedSine(2.0, frame));
    channelExists = false;  // as when the stream is freed: the tap just stops
    // Nobody has called Stop yet: the encoder has to find out through the probe that the source is
    // gone, end the program's input and wait for it. The file is therefore checked before Stop.
    ASSERT_TRUE(WaitFor([&] { return encoder->Finished(); }));
    EXPECT_NEAR(ProbeDuration(mp3), 2.0, 0.15);
    EXPECT_TRUE(encoder->Stop());
}

}  // namespace

namespace {

// A split hands each program exactly its audio: the frames before the cut to
// the first, the rest to the next, none lost or doubled, even when the cut
// comes after the audio around it was queued (it is held back for that) and
// when a stop of the first part comes before the writer reached the cut.
TEST(Encoder, SplitCutsTheAudioBetweenProgramsAtAFrame) {
    TempFolder temp;
    const fs::path program = temp.Path() / "encoder";
    WriteScript(program, "cat > \"$1\"\n");
    int error = -1;
    auto encoder = StartEncoder(Quoted(program) + " " + Quoted(temp.Path() / "eins.wav"), error);
    ASSERT_TRUE(encoder) << error;
    // Cuts are given in the channel's own frame count, not in frames since the recording began.
    // Starting far from 0 makes a mix-up of the two visible.
    uint64_t frame = 1000000;  // the channel played a while before the recording began
    ASSERT_TRUE(TapSource::FeedSine(3.0, frame));
    // Frame 44107 of the recording lies 75 frames into a block of 1024, so the cut has to divide a
    // block and cannot fall on its edge.
    const uint64_t cut = 1000000 + 44100 + 7;
    std::vector<std::string> argv = {program.string(), (temp.Path() / "zwei.wav").string()};
    // Outputs are numbered from 0 in the order they begin, so the first split returns 1.
    const auto second = encoder->Split(cut, argv, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(*second, 1u);
    // This cut, at 1088207, has also been fed already, as the feeding reached 1133120. Two cuts
    // are now pending in the queued audio.
    const uint64_t third = cut + 44100;
    argv.back() = (temp.Path() / "drei.wav").string();
    ASSERT_TRUE(encoder->Split(third, argv, error)) << error;
    EXPECT_TRUE(encoder->StopOutput(0));  // waits for its program
    ASSERT_TRUE(TapSource::FeedSine(1.0, frame));
    EXPECT_TRUE(encoder->StopOutput(1));
    EXPECT_TRUE(encoder->Stop());
    EXPECT_EQ(encoder->DroppedFrames(), 0u);

    const size_t header = kw::enc::StreamingWavHeader(44100, 2).size();
    const std::string one = ReadFile(temp.Path() / "eins.wav"), two = ReadFile(temp.Path() / "zwei.wav"),
                      three = ReadFile(temp.Path() / "drei.wav");
    // Four bytes per stereo frame: 44107 frames give 176428 bytes behind the 44-byte header. The
    // three sizes add up to all frames fed, so a lost or doubled frame would show.
    EXPECT_EQ(one.size(), header + (cut - 1000000) * 4);
    EXPECT_EQ(two.size(), header + (third - cut) * 4);
    EXPECT_EQ(three.size(), header + (frame - third) * 4);
    // The second part begins with the sample at the cut.
    const auto first = [&](const std::string& wav) {
        // Joins the two little-endian bytes of the first left sample. The casts to uint8_t keep a
        // negative char from filling the upper bits with ones.
        return int16_t(uint8_t(wav[header]) | (uint8_t(wav[header + 1]) << 8));
    };
    // Computes the sample as FeedSine does and converts it as the ring does, so that the result
    // can be compared exactly.
    const auto sine = [](uint64_t f) {
        return int16_t(std::lrintf(0.5f * float(std::sin(2 * M_PI * 440.0 * double(f) / 44100)) * 32767.0f));
    };
    EXPECT_EQ(first(two), sine(cut));
    EXPECT_EQ(first(three), sine(third));
}

}  // namespace
