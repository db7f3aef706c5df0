// Helpers of the engine's own tests (they link the engine's internals): media
// made with ffmpeg at test time, a user-file feeder whose reads block until
// data is released, and the engine on the "no sound" device.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "kwaudio.h"
#include "programs.h"
#include "wait_for.h"

namespace kwtest {

namespace fs = std::filesystem;

// A private folder for the media of one test program, removed at its end.
inline fs::path MediaDir() {
    struct Folder {
        Folder() {
            char tmpl[] = "/tmp/kwengine.XXXXXX";
            if (mkdtemp(tmpl)) path = tmpl;
            else ADD_FAILURE() << "no folder for test media: " << std::strerror(errno);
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
    std::string messages;
    EXPECT_EQ(ExitCode(args, nullptr, &messages), 0) << "ffmpeg failed for " << name << ": " << messages;
    return path;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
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
