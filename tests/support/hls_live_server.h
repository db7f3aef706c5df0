// A live HLS station for tests: FFmpeg's own HLS muxer writing a live
// playlist of a sine into a scratch folder in real time, served over HTTP on
// 127.0.0.1 by tests/support/hls_dir_server.py. Both programs end by
// themselves after `lifetime_s`, at the latest with the object.
//
// Kept free of the other support headers so that the engine tests, which
// have their own process helpers, can use it too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kwtest {

struct HlsStationOptions {
    std::string segment_type = "mpegts";  // or "fmp4"
    std::vector<std::string> codec = {"-c:a", "aac", "-b:a", "128k"};
    std::vector<std::string> extra;  // more muxer options, e.g. AES-128
    std::string missing;             // request paths matching this answer 404
    int lifetime_s = 90;
};

class HlsStation {
public:
    explicit HlsStation(const HlsStationOptions& options = {});
    ~HlsStation();
    HlsStation(const HlsStation&) = delete;
    HlsStation& operator=(const HlsStation&) = delete;

    // Waits until the server answers and the live playlist lists three segments.
    bool WaitReady();
    // Address of a file in the served folder; the live playlist is "live/live.m3u8".
    std::string Url(const std::string& path) const;
    // Writes a file into the served folder (e.g. a master playlist).
    void Write(const std::string& name, const std::string& content) const;
    // How many requests asked for paths ending with `suffix` so far.
    int Requests(const std::string& suffix) const;
    const std::string& Folder() const { return root_; }

private:
    std::string root_;
    int port_ = 0;
    pid_t ffmpeg_ = -1, server_ = -1;
};

}  // namespace kwtest
