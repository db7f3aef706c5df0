// NetStream against the loopback test server: ICY/HTTP streams, playlists, failures, stalls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "net/http_transfer.h"
#include "net/net_stream.h"
#include "net_test_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Collects what the download callback delivers.
struct Download {
    std::mutex mu;
    std::condition_variable cv;
    std::string bytes;
    int end_calls = 0;

    static void Proc(const void* buffer, uint32_t length, void* user) {
        auto* d = static_cast<Download*>(user);
        std::lock_guard lock(d->mu);
        if (buffer) d->bytes.append(static_cast<const char*>(buffer), length);
        else if (length == 0) ++d->end_calls;
        d->cv.notify_all();
    }
    bool WaitForEnd(std::chrono::seconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return end_calls > 0; });
    }
};

std::string RandomBytes(size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    s[0] = '\xFF';  // looks like MPEG audio to a sniffer
    s[1] = '\xFB';
    return s;
}

std::string ReadToEnd(kw::NetStream& stream) {
    std::string out;
    uint8_t buf[7000];
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        size_t n = stream.Read(buf, sizeof buf, 1000);
        out.append(reinterpret_cast<const char*>(buf), n);
        if (n == 0 && stream.Ended() && stream.Buffered() == 0) break;
    }
    return out;
}

std::vector<std::string> SplitTags(const std::string& block) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < block.size() && block[pos] != '\0') {
        size_t end = block.find('\0', pos);
        lines.push_back(block.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

const char* kTitle1 = "Artist 1 - Don't Stop; Title's 1";
const char* kTitle2 = "Guns N' Roses - Paradise; City";

}  // namespace

class NetStreamServed : public ::testing::TestWithParam<const char*> {};

// More than the ring holds, read only once the ring has been full for longer than the
// low-speed time-out: the paused transfer must neither time out nor lose a byte, and neither
// the reader nor the download callback may see a metadata byte.
TEST_P(NetStreamServed, DeliversExactAudioTitlesAndTags) {
    // The title changes halfway between a full ring and the end.
    const size_t kTitleChangeBlocks = (kw::net::HttpTransfer::kRingBytes + 350000) / 997;
    const std::string proto = GetParam();
    kwtest::ScratchDir dir;
    const std::string audio = RandomBytes(kw::net::HttpTransfer::kRingBytes + 700000);
    const std::string file = dir.Write("audio.bin", audio);
    kwtest::NetTestServer server(R"({"/live": {"kind": "stream", "proto": ")" + proto +
                                 R"(", "metaint": 997, "audio_file": ")" + file + R"(", "titles": [")" +
                                 kTitle1 + R"(", ")" + kTitle2 + R"("], "blocks_per_title": )" +
                                 std::to_string(kTitleChangeBlocks) + "}}");
    ASSERT_TRUE(server.Ready());

    Download download;
    int error = -99;
    kw::NetConfig config;
    config.timeout_ms = 1000;
    auto stream = kw::NetStream::Open(server.Url("/live"), config, &Download::Proc, &download, error);
    ASSERT_TRUE(stream) << "error " << error;
    EXPECT_EQ(error, KW_OK);

    auto deadline = Clock::now() + 30s;
    while (stream->Buffered() < kw::net::HttpTransfer::kRingBytes && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stream->Buffered(), kw::net::HttpTransfer::kRingBytes);
    EXPECT_EQ(stream->MetaTag(), std::string("StreamTitle='") + kTitle1 + "';");
    std::this_thread::sleep_for(2500ms);  // a listener paused with a full buffer
    EXPECT_FALSE(stream->Ended());

    EXPECT_TRUE(ReadToEnd(*stream) == audio) << "read bytes differ from the served audio";
    ASSERT_TRUE(download.WaitForEnd(30s));
    {
        std::lock_guard lock(download.mu);
        EXPECT_TRUE(download.bytes == audio) << "callback bytes differ from the served audio";
        EXPECT_EQ(download.end_calls, 1);
    }
    EXPECT_EQ(stream->MetaTag(), std::string("StreamTitle='") + kTitle2 + "';");
    EXPECT_EQ(stream->ContentType(), "audio/mpeg");

    const std::string tags = proto == "icy" ? stream->IcyTags() : stream->HttpTags();
    EXPECT_TRUE(proto == "icy" ? stream->HttpTags().empty() : stream->IcyTags().empty());
    ASSERT_GE(tags.size(), 2u);
    EXPECT_EQ(tags.substr(tags.size() - 2), std::string("\0\0", 2));
    const std::vector<std::string> lines = SplitTags(tags);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], proto == "icy" ? "ICY 200 OK" : "HTTP/1.0 200 OK");
    EXPECT_EQ(lines[3], "icy-br: 128");
    EXPECT_EQ(lines[4], "icy-metaint: 997");
}

INSTANTIATE_TEST_SUITE_P(Protocols, NetStreamServed, ::testing::Values("icy", "http"));

TEST(NetStream, FollowsPlaylistsAndRejectsWhatIsNoStream) {
    kwtest::ScratchDir dir;
    const std::string file = dir.Write("audio.bin", RandomBytes(50000));
    const std::string stream_route = R"({"kind": "stream", "proto": "icy", "audio_file": ")" + file + R"("})";
    auto list = [](const char* type, const std::string& body) {
        return R"({"kind": "file", "content_type": ")" + std::string(type) + R"(", "body": ")" + body + R"("})";
    };
    kwtest::NetTestServer server(std::string("{") +
        R"("/stream": )" + stream_route + "," +
        R"("/dir/mirrors.pls": )" + list("audio/x-scpls", R"([playlist]\r\nFile2=../stream\r\nFile1=/missing\r\n)") + "," +
        R"("/list.m3u": )" + list("audio/x-mpegurl", R"(#EXTM3U\n#EXTINF:-1,Test\nhttp://127.0.0.1:{PORT}/stream\n)") + "," +
        R"("/nested.m3u": )" + list("text/plain", R"(/dir/mirrors.pls\n)") + "," +
        R"("/sniffed": )" + list("text/plain", R"([playlist]\nFile1=/stream\n)") + "," +
        R"("/moved": {"kind": "redirect", "location": "/list.m3u"},)" +
        R"("/local.pls": )" + list("audio/x-scpls", R"([playlist]\nFile1=file:///etc/passwd\nFile2=/etc/passwd\nFile3=C:\\x.mp3\n)") + "," +
        R"("/loop.m3u": )" + list("audio/x-mpegurl", R"(/loop.m3u\n)") + "," +
        R"("/hls.m3u8": )" + list("application/vnd.apple.mpegurl", R"(#EXTM3U\n#EXT-X-TARGETDURATION:6\nseg1.ts\n)") + "," +
        R"("/page": )" + list("text/html", R"(<!DOCTYPE html><html>status</html>)") +
        "}");
    ASSERT_TRUE(server.Ready());

    struct Case {
        std::string path;
        int error;  // KW_OK: opens the audio stream
    };
    const std::vector<Case> cases = {
        {"/dir/mirrors.pls", KW_OK}, {"/list.m3u", KW_OK},        {"/nested.m3u", KW_OK},
        {"/sniffed", KW_OK},         {"/moved", KW_OK},           {"/local.pls", KW_ERROR_HTTP},
        {"/loop.m3u", KW_ERROR_HTTP}, {"/hls.m3u8", KW_ERROR_FILEFORM}, {"/page", KW_ERROR_FILEFORM},
        {"/missing", KW_ERROR_HTTP},
    };
    for (const Case& c : cases) {
        int error = -99;
        auto stream = kw::NetStream::Open(server.Url(c.path), {}, nullptr, nullptr, error);
        EXPECT_EQ(error, c.error) << c.path;
        if (c.error != KW_OK) {
            EXPECT_FALSE(stream) << c.path;
            continue;
        }
        ASSERT_TRUE(stream) << c.path;
        EXPECT_EQ(SplitTags(stream->IcyTags()).at(0), "ICY 200 OK") << c.path;
        EXPECT_EQ(ReadToEnd(*stream).size(), 50000u) << c.path;
    }

    int error = -99;
    kw::NetConfig literal;
    literal.follow_playlists = false;
    auto raw = kw::NetStream::Open(server.Url("/list.m3u"), literal, nullptr, nullptr, error);
    ASSERT_TRUE(raw) << "error " << error;
    EXPECT_EQ(ReadToEnd(*raw).substr(0, 7), "#EXTM3U");
}

// Opening an address says what it holds: a stream, an HLS playlist read whole
// (also behind a playlist entry), or an error with what the server said.
TEST(NetStream, OpeningAnAddressTellsWhatItHolds) {
    kwtest::ScratchDir dir;
    const std::string file = dir.Write("audio.bin", RandomBytes(5000));
    const std::string hls = R"(#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n)";
    kwtest::NetTestServer server(std::string("{") +
        R"("/stream": {"kind": "stream", "proto": "icy", "audio_file": ")" + file + R"("},)" +
        R"("/live.m3u8": {"kind": "file", "content_type": "application/vnd.apple.mpegurl", "body": ")" + hls + R"("},)" +
        R"("/to-hls.pls": {"kind": "file", "content_type": "audio/x-scpls", "body": "[playlist]\nFile1=/live.m3u8\n"}})");
    ASSERT_TRUE(server.Ready());

    kw::NetOpenResult stream = kw::OpenNetAddress(server.Url("/stream"), {}, nullptr, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<kw::NetStream>>(stream));
    EXPECT_EQ(ReadToEnd(*std::get<std::unique_ptr<kw::NetStream>>(stream)).size(), 5000u);

    for (const char* path : {"/live.m3u8", "/to-hls.pls"}) {
        kw::NetOpenResult found = kw::OpenNetAddress(server.Url(path), {}, nullptr, nullptr);
        ASSERT_TRUE(std::holds_alternative<kw::HlsPlaylistFound>(found)) << path;
        const auto& playlist = std::get<kw::HlsPlaylistFound>(found);
        EXPECT_EQ(playlist.url, server.Url("/live.m3u8")) << path;
        EXPECT_NE(playlist.body.find("seg1.ts"), std::string::npos) << path;
        EXPECT_EQ(playlist.header_lines.at(0).substr(0, 5), "HTTP/") << path;
    }

    kw::NetOpenResult missing = kw::OpenNetAddress(server.Url("/missing"), {}, nullptr, nullptr);
    ASSERT_TRUE(std::holds_alternative<kw::OpenFailure>(missing));
    EXPECT_EQ(std::get<kw::OpenFailure>(missing).code, KW_ERROR_HTTP);
    EXPECT_EQ(std::get<kw::OpenFailure>(missing).detail, "HTTP status 404");
}

TEST(NetStream, ConnectFailuresReportTheirCause) {
    kwtest::NetTestServer server(R"({"/silent": {"kind": "silent"}})");
    ASSERT_TRUE(server.Ready());
    kw::NetConfig config;
    config.timeout_ms = 1000;
    struct Case {
        std::string url;
        int error;
    };
    const std::vector<Case> cases = {
        {server.Url("/silent"), KW_ERROR_TIMEOUT},
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", KW_ERROR_NONET},
        {"file:///etc/passwd", KW_ERROR_FILEOPEN},
        {"", KW_ERROR_FILEOPEN},
    };
    for (const Case& c : cases) {
        auto start = Clock::now();
        int error = -99;
        EXPECT_FALSE(kw::NetStream::Open(c.url, config, nullptr, nullptr, error)) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_LT(Clock::now() - start, 15s) << c.url;  // bounded by the time-out, not hanging
    }
}

TEST(NetStream, StalledStreamTimesOutReadsAndAbortUnblocks) {
    kwtest::NetTestServer server(
        R"({"/stall": {"kind": "stream", "proto": "http", "metaint": 16000, "stall_after_headers": true}})");
    ASSERT_TRUE(server.Ready());
    kw::NetConfig config;
    config.timeout_ms = 1000;

    int error = -99;
    auto aborted = kw::NetStream::Open(server.Url("/stall"), config, nullptr, nullptr, error);
    ASSERT_TRUE(aborted) << "error " << error;
    uint8_t buf[64];
    auto start = Clock::now();
    EXPECT_EQ(aborted->Read(buf, sizeof buf, 200), 0u);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(aborted->Ended());

    std::thread reader([&] { EXPECT_EQ(aborted->Read(buf, sizeof buf, 600000), 0u); });
    aborted->Abort();
    reader.join();  // a hang here fails by the test's time-out
    EXPECT_TRUE(aborted->Ended());

    // Left alone, the stalled download ends by the read time-out and reports its end.
    Download download;
    auto stalled = kw::NetStream::Open(server.Url("/stall"), config, &Download::Proc, &download, error);
    ASSERT_TRUE(stalled) << "error " << error;
    ASSERT_TRUE(download.WaitForEnd(30s));
    EXPECT_TRUE(stalled->Ended());
    EXPECT_EQ(stalled->Read(buf, sizeof buf, 100), 0u);
}

TEST(NetStream, DestroyWhileDownloadWaitsForRoom) {
    kwtest::ScratchDir dir;
    const std::string file = dir.Write("audio.bin", RandomBytes(kw::net::HttpTransfer::kRingBytes * 2));
    kwtest::NetTestServer server(R"({"/big": {"kind": "stream", "proto": "http", "audio_file": ")" + file + R"("}})");
    ASSERT_TRUE(server.Ready());
    Download download;
    int error = -99;
    auto stream = kw::NetStream::Open(server.Url("/big"), {}, &Download::Proc, &download, error);
    ASSERT_TRUE(stream) << "error " << error;
    auto deadline = Clock::now() + 30s;
    while (stream->Buffered() < kw::net::HttpTransfer::kRingBytes && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stream->Buffered(), kw::net::HttpTransfer::kRingBytes);
    stream.reset();  // joins the download thread; a hang fails by the test's time-out
    std::lock_guard lock(download.mu);
    EXPECT_EQ(download.end_calls, 0);  // an aborted download reports no end
}

TEST(NetStream, RefusesAnUntrustedCertificate) {
    kwtest::ScratchDir dir;
    const std::string key = dir.Path() + "/key.pem", cert = dir.Path() + "/cert.pem";
    ASSERT_TRUE(kwtest::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                    "-keyout", key, "-out", cert}));
    std::ifstream key_in(key), cert_in(cert);
    std::stringstream pem;
    pem << cert_in.rdbuf() << key_in.rdbuf();
    const std::string file = dir.Write("audio.bin", RandomBytes(1000));
    kwtest::NetTestServer server(R"({"/live": {"kind": "stream", "proto": "http", "audio_file": ")" + file + R"("}})",
                                 dir.Write("server.pem", pem.str()));
    ASSERT_TRUE(server.Ready());
    int error = -99;
    EXPECT_FALSE(kw::NetStream::Open(server.Url("/live"), {}, nullptr, nullptr, error));
    EXPECT_EQ(error, KW_ERROR_NONET);
}

// The pipe both HTTP/ICY and HLS hand their bytes through: bounded, allocated
// only as bytes come, a blocked writer and reader released by an abort.
TEST(BytePipe, HoldsAtMostItsLimitAndAllocatesOnlyWhatItHolds) {
    kw::net::BytePipe pipe(256 * 1024);
    const std::string bytes = RandomBytes(300 * 1024);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(pipe.StorageBytes(), 0u);
    EXPECT_EQ(pipe.TryWrite(data, 1000), 1000u);
    EXPECT_LE(pipe.StorageBytes(), 16u * 1024);
    EXPECT_EQ(pipe.TryWrite(data + 1000, bytes.size() - 1000), 256u * 1024 - 1000);  // up to the limit
    EXPECT_EQ(pipe.StorageBytes(), 256u * 1024);

    // A blocking writer waits for room and goes on as the reader takes bytes.
    std::thread writer([&] { EXPECT_TRUE(pipe.Write(data + 256 * 1024, bytes.size() - 256 * 1024)); });
    std::string got(bytes.size(), '\0');
    size_t n = 0;
    while (n < got.size()) {
        int r = pipe.Read(reinterpret_cast<uint8_t*>(got.data()) + n, int(got.size() - n));
        ASSERT_GT(r, 0);
        n += size_t(r);
    }
    writer.join();
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(pipe.BytesRead(), bytes.size());

    // A full pipe's writer and an empty pipe's reader both return on an abort.
    kw::net::BytePipe full(1024);
    full.TryWrite(data, 1024);
    std::thread blocked([&] { EXPECT_FALSE(full.Write(data, 10)); });
    kw::net::BytePipe empty(1024);
    std::thread waiting([&] {
        uint8_t b[16];
        EXPECT_EQ(empty.Read(b, sizeof b), -1);
    });
    full.Abort();
    empty.Abort();
    blocked.join();
    waiting.join();
}

TEST(BytePipe, ReadEndsAtTheEndAfterTheTimeOutAndAtTheOpeningsDeadline) {
    uint8_t buf[64];
    const uint8_t byte = 7;
    {
        kw::net::BytePipe pipe(1024);  // buffered bytes first, then the end, for good
        pipe.TryWrite(&byte, 1);
        pipe.End();
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 1);
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);
        EXPECT_FALSE(pipe.TimedOut());
    }
    {
        kw::net::BytePipe pipe(1024);  // no byte within the time-out
        pipe.SetTimeouts(200, Clock::time_point::max());
        auto start = Clock::now();
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);
        EXPECT_GE(Clock::now() - start, 200ms);
        EXPECT_TRUE(pipe.TimedOut());
        pipe.TryWrite(&byte, 1);
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);  // a time-out ends the stream for good
    }
    {
        kw::net::BytePipe pipe(1024);  // hearing from the server keeps a read waiting
        pipe.SetTimeouts(1000, Clock::time_point::max());
        std::atomic<bool> done{false};
        std::thread server([&] {
            for (int i = 0; i < 5 && !done; ++i) {
                std::this_thread::sleep_for(300ms);
                pipe.Heard();
            }
            pipe.TryWrite(&byte, 1);
        });
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 1);
        done = true;
        server.join();
    }
    {
        kw::net::BytePipe pipe(1024);  // the opening's deadline, until the opening ends
        pipe.SetTimeouts(60000, Clock::now() + 100ms);
        EXPECT_EQ(pipe.Read(buf, sizeof buf), 0);
        EXPECT_TRUE(pipe.TimedOut());
        kw::net::BytePipe opened(1024);
        opened.SetTimeouts(60000, Clock::now() + 100ms);
        opened.EndOpening();
        std::this_thread::sleep_for(150ms);
        opened.TryWrite(&byte, 1);
        EXPECT_EQ(opened.Read(buf, sizeof buf), 1);
    }
}

// How long a download may leave its socket unread, by what the pipe holds
// against the pace its reader took over the last two windows.
TEST(ReadPace, RestsOnlyWhileThePipeCoversSecondsOfTheReader) {
    using kw::net::ReadPace;
    using Ms = ReadPace::Ms;
    const auto t0 = Clock::time_point{} + 100s;
    ReadPace unknown;
    unknown.Sample(t0, 0);
    unknown.Sample(t0 + 2s, 32000);  // one window is not a pace yet
    EXPECT_EQ(unknown.Rest(1'000'000), Ms(0));

    ReadPace pace;  // 16000 bytes a second, then a burst: the larger window counts
    pace.Sample(t0, 0);
    pace.Sample(t0 + 2s, 32000);
    pace.Sample(t0 + 3s, 40000);  // within the window: ignored
    pace.Sample(t0 + 4s, 64000);
    EXPECT_DOUBLE_EQ(pace.BytesPerSecond(), 16000.0);
    pace.Sample(t0 + 6s, 64000 + 48000);
    EXPECT_DOUBLE_EQ(pace.BytesPerSecond(), 24000.0);
    struct Case {
        size_t buffered;
        Ms rest;
    } cases[] = {
        {0, Ms(0)},                    // empty
        {11000, Ms(0)},                // 0.46 s: too little to rest on
        {12000, Ms(250)},              // 0.5 s: half of it
        {36000, Ms(750)},              // 1.5 s
        {240000, ReadPace::kMaxRest},  // 10 s: at most a second
    };
    for (const Case& c : cases) EXPECT_EQ(pace.Rest(c.buffered), c.rest) << c.buffered << " bytes";
}

// A live stream after a connect burst, read at its own pace: the download rests
// while the pipe covers enough, yet the reader never runs dry, gets every
// byte in order, and an abort ends a rest at once.
TEST(NetStream, RestingDownloadKeepsTheReaderFedAndStopsAtOnce) {
    constexpr size_t kRate = 16000;
    kwtest::ScratchDir dir;
    const std::string burst = RandomBytes(4 * kRate);
    std::string filler = RandomBytes(kRate);
    std::reverse(filler.begin(), filler.end());
    kwtest::NetTestServer server(R"({"/live": {"kind": "endless", "proto": "http", "prefix_file": ")" +
                                 dir.Write("burst.bin", burst) + R"(", "filler": "file", "filler_file": ")" +
                                 dir.Write("filler.bin", filler) + R"(", "rate": 16000}})");
    ASSERT_TRUE(server.Ready());
    int error = -99;
    auto transfer = kw::net::HttpTransfer::Start(server.Url("/live"), 8000, error);
    ASSERT_TRUE(transfer) << "error " << error;
    ASSERT_TRUE(transfer->WaitForHeaders(Clock::now() + 10s));
    transfer->Accept(nullptr, nullptr);

    // The reader takes a tenth of a second's bytes ten times a second, as a decoder would.
    std::string got;
    bool rested = false;
    uint8_t buf[kRate / 10];
    const auto start = Clock::now();
    for (auto next = start; Clock::now() < start + 30s && !(rested && got.size() > 8 * kRate);) {
        next += 100ms;
        std::this_thread::sleep_until(next);
        size_t want = sizeof buf;
        while (want > 0) {
            const size_t n = transfer->Read(buf, want, 5000);
            ASSERT_GT(n, 0u) << "the reader ran dry after " << got.size() << " bytes";
            got.append(reinterpret_cast<const char*>(buf), n);
            want -= n;
        }
        rested = rested || transfer->Resting();
    }
    EXPECT_TRUE(rested) << "the download never rested";
    ASSERT_GE(got.size(), burst.size());
    EXPECT_EQ(got.substr(0, burst.size()), burst);
    for (size_t at = burst.size(); at < got.size(); at += filler.size())
        ASSERT_EQ(got.substr(at, filler.size()), filler.substr(0, got.size() - at)) << "at byte " << at;

    // An abort wakes a resting download at once rather than at the rest's end.
    const auto deadline = Clock::now() + 20s;
    while (!transfer->Resting() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(transfer->Resting());
    const auto abort_at = Clock::now();
    transfer.reset();  // aborts and joins the download thread
    EXPECT_LT(Clock::now() - abort_at, 800ms);
}
