// Helpers of the engine tests: media made with ffmpeg at test time, a
// user-file feeder whose reads block until data is released, waiting with
// deadlines, and running programs without a shell.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_api.h"
#include "kwaudio.h"

extern char** environ;

namespace kwtest {

namespace fs = std::filesystem;

inline int RunProgram(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private folder for the media of one test program, removed at its end.
inline fs::path MediaDir() {
    struct Folder {
        Folder() {
            char tmpl[] = "/tmp/kwengine.XXXXXX";
            if (mkdtemp(tmpl)) path = tmpl;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
        fs::path path;
    };
    static Folder folder;
    return folder.path;
}

// Encodes `seconds` of a sine into `name` (the extension picks the container)
// with the given ffmpeg output arguments; made once per test program.
inline std::string MakeSine(const std::string& name, double frequency, double seconds,
                            const std::vector<std::string>& output_args,
                            const std::vector<std::string>& extra_input_args = {}) {
    fs::path path = MediaDir() / name;
    if (fs::exists(path)) return path;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) +
                                         ":sample_rate=44100:duration=" + std::to_string(seconds)};
    args.insert(args.end(), extra_input_args.begin(), extra_input_args.end());
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(path);
    EXPECT_EQ(RunProgram(args), 0) << "ffmpeg failed for " << name;
    return path;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Bytes served through the user-file callbacks. Reads block while nothing of
// the released part is left, until more is released, the end is declared, or
// the feeder is closed.
class Feeder {
public:
    explicit Feeder(std::vector<uint8_t> data, size_t released = SIZE_MAX)
        : data_(std::move(data)), released_(std::min(released, data_.size())) {
        ended_ = released_ == data_.size();
    }

    static kw_file_procs Procs() {
        return kw_file_procs{&Feeder::Close, &Feeder::Length, &Feeder::Read, &Feeder::Seek};
    }

    void ReleaseAll() {
        {
            std::lock_guard lock(mutex_);
            released_ = data_.size();
            ended_ = true;
        }
        cv_.notify_all();
    }
    void Unblock() {  // makes waiting reads end, as the timeshift reader's close does
        {
            std::lock_guard lock(mutex_);
            unblocked_ = true;
        }
        cv_.notify_all();
    }
    int Closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    bool ReadAfterClose() const {
        std::lock_guard lock(mutex_);
        return read_after_close_;
    }
    size_t Position() const {
        std::lock_guard lock(mutex_);
        return pos_;
    }

private:
    static void Close(void* user) {
        auto* self = static_cast<Feeder*>(user);
        std::lock_guard lock(self->mutex_);
        ++self->closes_;
    }
    static kw_qword Length(void*) { return 0; }
    static kw_bool Seek(kw_qword, void*) { return 0; }
    static uint32_t Read(void* buffer, uint32_t length, void* user) {
        auto* self = static_cast<Feeder*>(user);
        std::unique_lock lock(self->mutex_);
        if (self->closes_ > 0) self->read_after_close_ = true;
        self->cv_.wait(lock, [&] { return self->pos_ < self->released_ || self->ended_ || self->unblocked_; });
        size_t n = std::min<size_t>(length, self->released_ - self->pos_);
        if (n > 0) std::memcpy(buffer, self->data_.data() + self->pos_, n);
        self->pos_ += n;
        return uint32_t(n);
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint8_t> data_;
    size_t released_;
    size_t pos_ = 0;
    bool ended_ = false;
    bool unblocked_ = false;
    int closes_ = 0;
    bool read_after_close_ = false;
};

// The engine on the "no sound" device for the length of a test.
class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kw::api::Init(0, 44100, 0, nullptr, nullptr)); }
    void TearDown() override { kw::api::Free(); }
};

}  // namespace kwtest

namespace kwtest {

// A program running in the background, its output to a file; killed at the end of the scope.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProgram() { Stop(); }
    bool Running() const { return pid_ > 0; }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace kwtest
