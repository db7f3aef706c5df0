/*
 * Joins two child processes through a scratch folder: ffmpeg writes into live/, while the Python
 * server is given the folder, a port file and a log file. The constructor starts both without
 * waiting. WaitReady has to succeed before Url is of use, because the port is read there. The
 * destructor ends both children before it removes the folder they work in.
 */
#include "hls_live_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "wait_for.h"

extern char** environ;

namespace kwtest {

namespace {

// `folder` (if given) becomes the program's working folder.
pid_t Start(std::vector<std::string> args, const std::string& folder = "") {
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // returns; the null entry ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input and normal output go to /dev/null; stderr stays inherited, so error messages still
    // reach the test's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t& pid) {
    // A pid of 0 or -1 would make kill() signal a whole group or every process it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Reaps the child, so it has stopped using the folder when End returns.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int SegmentsListed(const std::string& playlist) {
    std::string text = ReadText(playlist);
    int n = 0;
    // The ++pos steps off the match just found, or find would return it forever. A missing
    // playlist reads as empty text and counts 0.
    for (size_t pos = 0; (pos = text.find("#EXTINF", pos)) != std::string::npos; ++pos) ++n;
    return n;
}

}  // namespace

HlsStation::HlsStation(const HlsStationOptions& options) {
    char tmpl[] = "/tmp/kwhls.XXXXXX";
    // On failure root_ stays empty and both pids stay -1, so WaitReady returns false at once and
    // the destructor has nothing to do.
    if (!mkdtemp(tmpl)) return;
    root_ = tmpl;
    std::filesystem::create_directory(root_ + "/live");
    std::string lifetime = std::to_string(options.lifetime_s);
    std::vector<std::string> ffmpeg = {
        "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
        "-t",     lifetime,   "-ac",       "2"};
    // ffmpeg applies options to the next file named, so everything between the input and live.m3u8
    // belongs to the output.
    ffmpeg.insert(ffmpeg.end(), options.codec.begin(), options.codec.end());
    ffmpeg.insert(ffmpeg.end(), {"-f", "hls", "-hls_time", "1", "-hls_list_size", "6", "-hls_flags",
                                 "delete_segments+omit_endlist", "-hls_segment_type", options.segment_type});
    ffmpeg.insert(ffmpeg.end(), options.extra.begin(), options.extra.end());
    ffmpeg.push_back("live.m3u8");
    ffmpeg_ = Start(ffmpeg, root_ + "/live");  // the muxer writes its key file relative to it
    std::string script = std::string(KW_SOURCE_DIR) + "/tests/support/hls_dir_server.py";
    server_ = Start({"python3", script, root_, root_ + "/port", root_ + "/requests.log", lifetime, options.missing});
}

HlsStation::~HlsStation() {
    End(ffmpeg_);
    End(server_);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

bool HlsStation::WaitReady() {
    if (ffmpeg_ <= 0 || server_ <= 0) return false;
    return WaitFor([this] {
        // Until the file holds a number port_ stays 0 and the next round reads again; afterwards
        // the file is left alone.
        if (port_ == 0) std::ifstream(root_ + "/port") >> port_;
        return port_ > 0 && SegmentsListed(root_ + "/live/live.m3u8") >= 3;
    }, std::chrono::seconds(30));
}

std::string HlsStation::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void HlsStation::Write(const std::string& name, const std::string& content) const {
    std::string tmp = root_ + "/" + name + ".tmp";
    std::ofstream(tmp, std::ios::binary) << content;
    // Renaming within one folder replaces the file in one step, so a request sees the old content
    // or the complete new one, never half.
    std::filesystem::rename(tmp, root_ + "/" + name);
}

int HlsStation::Requests(const std::string& suffix) const {
    // The log is read afresh for every call; before it exists the count is 0.
    std::istringstream log(ReadText(root_ + "/requests.log"));
    int n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
}

}  // namespace kwtest
