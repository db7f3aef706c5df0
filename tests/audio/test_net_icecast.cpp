// NetStream against the real Icecast of the test environment (scripts/with-test-env.sh),
// fed by an ffmpeg source; titles set through Icecast's admin interface.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "net/curl_handles.h"
#include "net/net_stream.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct IcecastEnv {
    std::string port, source_password, admin_password;
};

bool ReadEnv(IcecastEnv& env) {
    const char* port = std::getenv("KW_ICECAST_PORT");
    const char* source = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
    const char* admin = std::getenv("KW_ICECAST_ADMIN_PASSWORD");
    if (!port || !source || !admin) return false;
    env = {port, source, admin};
    return true;
}

// An ffmpeg process sending an endless MP3 sine to a mount; stopped (only it) on destruction.
class SourceProcess {
public:
    SourceProcess(const IcecastEnv& env, const std::string& mount) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                         "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame",
                                         "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
                                         "icecast://source:" + env.source_password + "@127.0.0.1:" + env.port + mount};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~SourceProcess() { Stop(); }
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

bool SetTitle(const IcecastEnv& env, const std::string& mount, const std::string& title) {
    kw::net::EnsureCurlInitialised();
    kw::net::CurlEasy h(curl_easy_init());
    char* song = curl_easy_escape(h.get(), title.c_str(), static_cast<int>(title.size()));
    std::string url = "http://127.0.0.1:" + env.port + "/admin/metadata?mount=" + mount +
                      "&mode=updinfo&charset=UTF-8&song=" + song;
    curl_free(song);
    std::string credentials = "admin:" + env.admin_password;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long status = 0;
    bool ok = curl_easy_perform(h.get()) == CURLE_OK &&
              curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    return ok && status == 200;
}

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
    IcecastEnv env;
    ASSERT_TRUE(ReadEnv(env)) << "KW_ICECAST_* missing: run under scripts/with-test-env.sh";
    const std::string mount = "/kwnet" + std::to_string(getpid()) + ".mp3";
    SourceProcess source(env, mount);
    ASSERT_TRUE(source.Running()) << "ffmpeg could not be started";

    // The mount exists once the source has connected.
    EndFlag download;
    std::unique_ptr<kw::NetStream> stream;
    int error = -99;
    for (auto deadline = Clock::now() + 30s; !stream && Clock::now() < deadline;) {
        stream = kw::NetStream::Open("http://127.0.0.1:" + env.port + mount, {}, &EndFlag::Proc, &download, error);
        if (!stream) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(stream) << "mount did not come up, last error " << error;
    EXPECT_TRUE(stream->IcyTags().empty());
    const std::string tags = stream->HttpTags();
    EXPECT_EQ(tags.rfind("HTTP/1.0 200 OK", 0), 0u);
    EXPECT_NE(tags.find(std::string("\0icy-metaint:16000\0", 19)), std::string::npos);
    EXPECT_EQ(stream->ContentType(), "audio/mpeg");

    const std::string title = "Rock 'n' Roll; Part 2 - Don't Stop";
    ASSERT_TRUE(SetTitle(env, mount, title));
    const std::string expected = "StreamTitle='" + title + "';";
    uint8_t buf[4096];
    for (auto deadline = Clock::now() + 30s; stream->MetaTag() != expected && Clock::now() < deadline;)
        stream->Read(buf, sizeof buf, 1000);
    EXPECT_EQ(stream->MetaTag(), expected);

    // Ending the source ends the mount: the download ends and says so once.
    source.Stop();
    for (auto deadline = Clock::now() + 30s; !stream->Ended() && Clock::now() < deadline;)
        stream->Read(buf, sizeof buf, 1000);
    EXPECT_TRUE(stream->Ended());
    std::unique_lock lock(download.mu);
    EXPECT_TRUE(download.cv.wait_for(lock, 30s, [&] { return download.ends > 0; }));
    EXPECT_EQ(download.ends, 1);
    EXPECT_GT(download.bytes, 0u);
}
