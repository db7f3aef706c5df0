// The real player executable and its peers (mpv, cvlc) as child processes
// of a benchmark: a temporary program folder, starting and stopping them,
// what /proc says about their CPU and memory, and a live MP3 station on the
// test Icecast heard at a private sink.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_streams.h"
#include "icecast_source.h"
#include "private_sink.h"
#include "programs.h"
#include "sink_listener.h"

extern char** environ;

namespace kwbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program folder with copies of the built player, its audio libraries and
// data files, and settings that keep it from playing. Removed at the end.
class TProgramFolder {
public:
    // `settings`: the player.ini to start with.
    explicit TProgramFolder(const std::string& settings = "[Player]\nAutoStart=0\n") {
        std::string pattern = (fs::temp_directory_path() / "kwbench-start-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern + "/";
        const fs::path built = KW_BIN_DIR;
        std::error_code error;
        for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so", "stations.xml", "player.ico"})
            if (fs::exists(built / name)) fs::copy_file(built / name, Folder + name, error);
        std::ofstream(Folder + "player.ini") << settings;
    }
    ~TProgramFolder() {
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    std::string Executable() const { return Folder + "klangwerft-player"; }
    bool Ready() const { return !Folder.empty() && access(Executable().c_str(), X_OK) == 0; }

    std::string Folder;
};

// Starts `args` (found through PATH) with its output appended to `log` and,
// when `input` is given, that descriptor as its standard input; 0 on failure.
inline pid_t SpawnLogged(std::vector<std::string> args, const std::string& log, int input = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM, a grace period, then SIGKILL; always reaps the child.
inline void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = 0;
}

// The running player; stopped (and reaped) when this goes out of scope.
// Any other program started the same way (found through PATH), output to `log`.
class TPlayerProcess {
public:
    explicit TPlayerProcess(const TProgramFolder& folder)
        : TPlayerProcess({folder.Executable()}, folder.Folder + "player.log") {}
    TPlayerProcess(std::vector<std::string> args, const std::string& log) : Pid(SpawnLogged(std::move(args), log)) {}
    ~TPlayerProcess() { Stop(); }
    TPlayerProcess(const TPlayerProcess&) = delete;
    TPlayerProcess& operator=(const TPlayerProcess&) = delete;

    // Reaps the child when it has ended on its own.
    bool Running() {
        if (Pid > 0 && waitpid(Pid, nullptr, WNOHANG) != 0) Pid = 0;
        return Pid > 0;
    }

    void Stop() { StopChild(Pid); }

    pid_t Pid = 0;
};

// utime + stime of a process, in clock ticks.
inline std::optional<long long> CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));  // from field 3, the state
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// A "Vm..." line of /proc/<pid>/status, in kB.
inline std::optional<long long> StatusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    return std::nullopt;
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An MP3 station on the test Icecast and a private sink whose monitor is
// heard; programs started while it exists play into that sink (PULSE_SINK).
struct TLiveStation {
    TLiveStation() : Env(kwtest::IcecastFromEnv()) {
        if (!Env) return;
        const TBenchStream& mp3 = BenchStreams().front();
        Url = Env->MountUrl(mp3.Mount);
        Source.emplace(*Env, mp3.Mount, mp3.SourceOptions);
        if (!Source->Start()) return;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!kwtest::MountListed(*Env, mp3.Mount))
            if (Clock::now() > deadline) return;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (Sink.Loaded()) Listener.emplace(Sink.Name());
        Ready = Listener && Listener->WaitUntilListening(std::chrono::seconds(5));
    }
    // Settings that start the station at once after the start-up wait.
    std::string AutoStartSettings() const {
        return "[Player]\nAutoStart=1\nTitelEinblenden=0\nLetzterSender=Bench\nLetzteAdresse=" + Url + "\n";
    }

    std::optional<kwtest::IcecastEnv> Env;
    std::string Url;
    std::optional<kwtest::IcecastSource> Source;
    kwtest::PrivateSink Sink;
    std::optional<TSinkListener> Listener;
    bool Ready = false;
};

// A socket of the test environment's PulseAudio in a folder everyone may
// enter (the server's own folder is private to root), for a peer that must
// not run as root. Unloaded and removed with the object.
struct TOpenPulseSocket {
    TOpenPulseSocket() {
        std::string pattern = (fs::temp_directory_path() / "kwbench-pulse-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern;
        fs::permissions(Folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        Socket = Folder + "/native";
        const std::string module = kwtest::RunAndRead(
            {"pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1", "socket=" + Socket});
        Module = module.substr(0, module.find_first_of("\r\n"));
    }
    ~TOpenPulseSocket() {
        if (!Module.empty()) kwtest::RunAndRead({"pactl", "unload-module", Module});
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TOpenPulseSocket(const TOpenPulseSocket&) = delete;
    TOpenPulseSocket& operator=(const TOpenPulseSocket&) = delete;
    bool Loaded() const { return !Module.empty(); }

    std::string Folder, Socket, Module;
};

inline bool Installed(const char* program) {
    std::string where;
    return kwtest::ExitCode({"sh", "-c", std::string("command -v ") + program}, &where) == 0;
}


// The peers started against `url`, as name and command line. VLC refuses to
// run as root; then it runs as nobody, through `openSocket`, a socket of the
// sound server that nobody can reach (made here when needed).
inline std::vector<std::pair<std::string, std::vector<std::string>>> PeerCommands(
    const std::string& url, std::optional<TOpenPulseSocket>& openSocket) {
    std::vector<std::pair<std::string, std::vector<std::string>>> peers;
    if (Installed("mpv")) peers.push_back({"mpv", {"mpv", "--no-config", "--no-video", "--really-quiet", url}});
    std::vector<std::string> vlc = {"cvlc", "-q", "--no-video", url};
    if (geteuid() == 0) {
        openSocket.emplace();
        vlc.insert(vlc.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                 "HOME=/tmp", "PULSE_SERVER=unix:" + openSocket->Socket});
    }
    if (Installed("cvlc") && (!openSocket || openSocket->Loaded())) peers.push_back({"cvlc", vlc});
    return peers;
}

}  // namespace kwbench
