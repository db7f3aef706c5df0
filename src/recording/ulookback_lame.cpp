// Encoding a recording from the look-back buffer; see ulookback_lame.h.
#include "ulookback_lame.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ubass.h"
#include "ucore_files.h"
#include "ulog.h"

extern char** environ;

namespace {

constexpr uint32_t ChunkBytes = 64 * 1024;
// Caught up with the buffer: it grows at the station's pace, so a tenth of
// a second between looks keeps lame close behind without waking often.
constexpr auto IdleWait = std::chrono::milliseconds(100);

// A WAVE header for 16-bit stereo PCM at 44100 Hz of unknown length, as
// lame reads it from a pipe.
std::string WaveHeader() {
    const auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto le16 = [](std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    std::string h = "RIFF";
    le32(h, 0xFFFFFFFFu);
    h += "WAVEfmt ";
    le32(h, 16);
    le16(h, 1);  // PCM
    le16(h, 2);
    le32(h, 44100);
    le32(h, 44100 * 4);
    le16(h, 4);
    le16(h, 16);
    h += "data";
    le32(h, 0xFFFFFFFFu);
    return h;
}

// lame with its input from a pipe whose writing end is returned in `input`;
// its output and messages go nowhere. -1 when it could not start.
pid_t StartLame(const std::string& program, const std::string& file, int& input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {program, "-b", "128", "-", file};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (rc != 0) {
        PLAYER_LOG("lookback", "lame did not start: %s", std::strerror(rc));
        ::close(fds[1]);
        return -1;
    }
    input = fds[1];
    return pid;
}

int16_t Sample(float value) {
    return static_cast<int16_t>(std::lrint(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

std::shared_ptr<TLookbackLame> TLookbackLame::Start(std::shared_ptr<TTsSession> session, TTimeshift& buffer,
                                                    int64_t offset, const std::string& program,
                                                    const std::string& file) {
    return StartOn(session, session->NewReader(&buffer, offset), program, file);
}

std::shared_ptr<TLookbackLame> TLookbackLame::StartOn(std::shared_ptr<TTsSession> session, PTsReader reader,
                                                      const std::string& program, const std::string& file) {
    auto lame = std::make_shared<TLookbackLame>(TKey(), session, reader, program, file);
    try {
        lame->Worker = std::thread([raw = lame.get()] {
        try {
            raw->Run();
        } catch (const std::exception& error) {  // the file stays as far as it got
            PLAYER_LOG("lookback", "encoding %s failed: %s", raw->File.c_str(), error.what());
        }
    });
    } catch (const std::exception& error) {
        PLAYER_LOG("lookback", "no worker for %s: %s", file.c_str(), error.what());
        session->Release(reader);
        return nullptr;
    }
    return lame;
}

TLookbackLame::TLookbackLame(TKey, std::shared_ptr<TTsSession> session, PTsReader reader, std::string program,
                             std::string file)
    : Session(std::move(session)), Reader(reader), Program(std::move(program)), File(std::move(file)) {}

TLookbackLame::~TLookbackLame() {
    if (!Worker.joinable()) return;
    Abort = true;
    Session->EndHeldReader(Reader, true);
    Worker.join();
}

void TLookbackLame::EndNow() { Session->EndHeldReader(Reader, false); }

bool TLookbackLame::Finish() {
    if (Worker.joinable()) Worker.join();
    return Completed;
}

void TLookbackLame::Run() {
    kw_handle channel = 0;
    try {
        channel = Bass.StreamCreateFileUser(KW_STREAMFILE_BUFFER, 0, &TsFileProcs, Reader);
    } catch (...) {
        channel = 0;
    }
    if (channel == 0) {
        PLAYER_LOG("lookback", "the buffer did not open for %s (error %d)", File.c_str(),
                     Bass.ErrorGetCode());
        Session->Release(Reader);  // no stream holds it
        return;
    }
    struct TFreed {  // freeing the stream releases the reader
        kw_handle Channel;
        ~TFreed() { Bass.StreamFree(Channel); }
    } freed{channel};
    Completed = Encode(channel);
}

bool TLookbackLame::Encode(kw_handle channel) {
    // A lame that ends early turns the next write into EPIPE; its signal
    // must not end the player.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const std::string header = WaveHeader();
    std::vector<float> decoded(ChunkBytes / sizeof(float));
    std::vector<int16_t> pcm(decoded.size());  // nothing below throws: lame is always waited for
    int input = -1;
    const pid_t pid = StartLame(Program, File, input);
    if (pid < 0) return false;
    bool ok = WriteAll(input, header.data(), header.size());
    while (ok && !Abort) {
        const uint32_t n = Bass.ChannelGetData(channel, decoded.data(), ChunkBytes | KW_DATA_FLOAT);
        if (n == 0xFFFFFFFFu) break;  // the end, or the buffer went
        if (n == 0) {
            std::this_thread::sleep_for(IdleWait);
            continue;
        }
        const size_t samples = n / sizeof(float);
        for (size_t i = 0; i < samples; ++i) pcm[i] = Sample(decoded[i]);
        ok = WriteAll(input, pcm.data(), samples * sizeof(int16_t));
    }
    ::close(input);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    timespec zero{};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) == SIGPIPE) {
    }
    if (!ok) PLAYER_LOG("lookback", "lame stopped taking audio for %s", File.c_str());
    struct stat st {};
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::stat(File.c_str(), &st) == 0 && st.st_size > 0;
}
