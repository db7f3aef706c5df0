// NetStream against the real Icecast of the test environment (scripts/with-test-env.sh),
// fed by an ffmpeg source; titles set through Icecast's admin interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "icecast_source.h"
#include "net/net_stream.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one live stream from start to end: an ffmpeg source feeds a mount, NetStream opens it, a
// title set on the server must come back in MetaTag, and stopping the source must end the
// download. EndFlag::Proc is the download callback; it counts audio bytes and, on a null buffer,
// ends. Its mutex guards both counters, and the notify wakes the test's final wait.
struct EndFlag {
    std::mutex mu;
    std::condition_variable cv;
    size_t bytes = 0;
    int ends = 0;
    static void Proc(const void* buffer, uint32_t length, void* user) {
        auto* f = static_cast<EndFlag*>(user);
        std::lock_guard lock(f->mu);
        if (buffer) f->bytes += length;
        else ++f->ends;
        f->cv.notify_all();
    }
};

}  // namespace

TEST(NetIcecast, StreamsTitlesFromARealServer) {
    const auto env = kwtest::IcecastFromEnv();
    ASSERT_TRUE(env) << "KW_ICECAST_* missing: run under scripts/with-test-env.sh";
    // The process id in the name keeps parallel runs on one server off each other's mount.
    const std::string mount = "/kwnet" + std::to_string(getpid()) + ".mp3";
    kwtest::IcecastSource source(*env, mount);
    ASSERT_TRUE(source.Start()) << "ffmpeg could not be started";

    // The mount exists once the source has connected.
    EndFlag download;
    std::unique_ptr<kw::NetStream> stream;
    int error = -99;
    // Open fails until the mount is there, so it is retried every 100 ms for up to 30 s.
    for (auto deadline = Clock::now() + 30s; !stream && Clock::now() < deadline;) {
        stream = kw::NetStream::Open(env->MountUrl(mount), {}, &EndFlag::Proc, &download, error);
        if (!stream) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(stream) << "mount did not come up, last error " << error;
    EXPECT_TRUE(stream->IcyTags().empty());
    const std::string tags = stream->HttpTags();
    EXPECT_EQ(tags.rfind("HTTP/1.0 200 OK", 0), 0u);
    // The length of 19 is needed because the literal starts with a NUL; the NULs at both ends make
    // the match a whole header line.
    EXPECT_NE(tags.find(std::string("\0icy-metaint:16000\0", 19)), std::string::npos);
    EXPECT_EQ(stream->ContentType(), "audio/mpeg");

    const std::string title = "Rock 'n' Roll; Part 2 - Don't Stop";
    ASSERT_TRUE(kwtest::SetIcecastTitle(*env, mount, title));
    const std::string expected = "StreamTitle='" + title + "';";
    uint8_t buf[4096];
    // The title comes in between the audio bytes, so the test must keep reading to reach it; the
    // audio itself is dropped.
    for (auto deadline = Clock::now() + 30s; stream->MetaTag() != expected && Clock::now() < deadline;)
        stream->Read(buf, sizeof buf, 1000);
    EXPECT_EQ(stream->MetaTag(), expected);

    // Ending the source ends the mount: the download ends and says so once.
    source.Stop();
    for (auto deadline = Clock::now() + 30s; !stream->Ended() && Clock::now() < deadline;)
        stream->Read(buf, sizeof buf, 1000);
    EXPECT_TRUE(stream->Ended());
    // wait_for returns with the lock held again, so both counters are read under it.
    std::unique_lock lock(download.mu);
    EXPECT_TRUE(download.cv.wait_for(lock, 30s, [&] { return download.ends > 0; }));
    EXPECT_EQ(download.ends, 1);
    EXPECT_GT(download.bytes, 0u);
}
