// Hears what a PulseAudio sink plays: parec on the sink's monitor, read on a
// thread of its own. The moment of sound is when a captured sample first
// rises above about -50 dBFS: the moment a listener could hear it.
// Owned and used by the benchmark's thread; the reader thread only updates
// the shared state under its lock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TSinkListener {
public:
    using Clock = std::chrono::steady_clock;

    // Listens to `sink` (e.g. the private sink of the benchmark).
    explicit TSinkListener(const std::string& sink) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> args = {"parec", "-d", sink + ".monitor", "--raw", "--format=s16le",
                                         "--channels=2", "--rate=44100", "--latency-msec=5"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&Pid, "parec", &actions, nullptr, argv.data(), environ) != 0) Pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        Fd = fds[0];
        if (Pid > 0) Reader = std::thread([this] { Read(); });
    }
    ~TSinkListener() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
        if (Reader.joinable()) Reader.join();  // parec ended: the pipe reports its end
        if (Fd >= 0) close(Fd);
    }
    TSinkListener(const TSinkListener&) = delete;
    TSinkListener& operator=(const TSinkListener&) = delete;

    // The capture delivers data (parec is connected).
    bool WaitUntilListening(Clock::duration timeout) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, timeout, [this] { return Chunks > 0; });
    }

    // The first moment of sound after `since`; nothing when the timeout passed.
    std::optional<Clock::time_point> WaitForSound(Clock::time_point since, Clock::duration timeout) {
        std::unique_lock lock(Mutex);
        const bool heard =
            Changed.wait_until(lock, since + timeout, [&] { return FirstSoundAfter(since).has_value(); });
        if (!heard) return std::nullopt;
        return FirstSoundAfter(since);
    }

    // Waits until the sink has played only silence for `quiet`.
    bool WaitForSilence(Clock::duration quiet, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock lock(Mutex);
        for (;;) {
            const auto now = Clock::now();
            const auto quietSince = LastSound ? *LastSound : Clock::time_point{};
            if (now - quietSince >= quiet && Chunks > 0) return true;
            if (now >= deadline) return false;
            Changed.wait_until(lock, std::min(deadline, quietSince + quiet));
        }
    }

    // The last moment of sound captured so far.
    std::optional<Clock::time_point> LastSoundAt() {
        std::lock_guard lock(Mutex);
        return LastSound;
    }

private:
    static constexpr int Threshold = 104;  // -50 dBFS of 32768

    std::optional<Clock::time_point> FirstSoundAfter(Clock::time_point since) const {
        for (const auto& onset : Onsets)
            if (onset >= since) return onset;
        return std::nullopt;
    }

    void Read() {
        std::vector<int16_t> buffer(2048);
        bool sounding = false;
        for (;;) {
            const ssize_t n = read(Fd, buffer.data(), buffer.size() * sizeof(int16_t));
            if (n <= 0) break;
            const auto now = Clock::now();
            const auto samples = size_t(n) / sizeof(int16_t);
            const bool loud = std::any_of(buffer.begin(), buffer.begin() + long(samples),
                                          [](int16_t s) { return std::abs(int(s)) > Threshold; });
            std::lock_guard lock(Mutex);
            ++Chunks;
            if (loud) {
                if (!sounding) Onsets.push_back(now);
                LastSound = now;
            }
            sounding = loud;
            Changed.notify_all();
        }
    }

    pid_t Pid = 0;
    int Fd = -1;
    std::thread Reader;
    std::mutex Mutex;
    std::condition_variable Changed;
    size_t Chunks = 0;
    std::optional<Clock::time_point> LastSound;
    std::vector<Clock::time_point> Onsets;  // starts of sound after silence
};
