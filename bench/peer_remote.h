// A peer already running and idle, then told to play a station, as a user
// picks one in a player that is open: the peers' counterpart of a click on a
// station row. mpv takes the request through its JSON IPC socket, VLC
// through its remote-control interface on standard input.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "player_process.h"

namespace kwbench {

class TIdlePeer {
public:
    // "mpv" or "cvlc"; `openSocket` as for PeerCommands (VLC refuses root).
    TIdlePeer(const std::string& name, const std::string& log, std::optional<TOpenPulseSocket>& openSocket)
        : Name(name) {
        std::string pattern = (fs::temp_directory_path() / "kwbench-peer-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern;
        std::vector<std::string> args;
        if (name == "mpv") {
            args = {"mpv", "--no-config", "--no-video", "--really-quiet", "--idle=yes",
                    "--input-ipc-server=" + Folder + "/ipc"};
        } else {
            // vlc itself: cvlc fixes the dummy interface.
            args = {"vlc", "-I", "oldrc", "--rc-fake-tty", "-q", "--no-video"};
            if (geteuid() == 0) {
                if (!openSocket) openSocket.emplace();
                if (!openSocket->Loaded()) return;
                args.insert(args.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                           "HOME=/tmp", "PULSE_SERVER=unix:" + openSocket->Socket});
            }
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        Pid = SpawnLogged(std::move(args), log, fds[0]);
        close(fds[0]);
        Input = fds[1];
    }
    ~TIdlePeer() {
        if (Control >= 0) close(Control);
        if (Input >= 0) close(Input);  // VLC ends at the end of its input
        StopChild(Pid);
        std::error_code ignored;
        if (!Folder.empty()) fs::remove_all(Folder, ignored);
    }
    TIdlePeer(const TIdlePeer&) = delete;
    TIdlePeer& operator=(const TIdlePeer&) = delete;

    // Waits until the peer takes requests: mpv's socket accepts, VLC has had
    // time to load its modules (its prompt goes to the log, so a fixed 3 s).
    bool WaitReady() {
        if (Pid <= 0 || Input < 0) return false;
        if (Name != "mpv") {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return waitpid(Pid, nullptr, WNOHANG) == 0;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            Control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = Folder + "/ipc";
            if (path.size() >= sizeof address.sun_path) return false;
            path.copy(address.sun_path, path.size());
            if (connect(Control, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
            close(Control);
            Control = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool Play(const std::string& url) {
        return Name == "mpv" ? SendMpv(R"({"command":["loadfile",")" + url + R"(","replace"]})")
                             : SendVlc("add " + url);
    }
    bool Stop() { return Name == "mpv" ? SendMpv(R"({"command":["stop"]})") : SendVlc("stop\nclear"); }

private:
    bool SendMpv(const std::string& json) {
        char drain[4096];  // mpv's answers, not needed
        while (recv(Control, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        const std::string line = json + "\n";
        return send(Control, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }
    bool SendVlc(const std::string& commands) {
        const std::string text = commands + "\n";
        return write(Input, text.data(), text.size()) == ssize_t(text.size());
    }

    std::string Name, Folder;
    pid_t Pid = 0;
    int Input = -1, Control = -1;
};

// The peers' counterpart of a click: mpv or VLC, running and idle, told to
// play `url`; median seconds to sound at the sink over 5 requests, stopped
// in between. Nothing when the peer is not installed or stayed silent.
inline std::optional<double> PeerRequestToSound(const std::string& name, const std::string& url,
                                                TSinkListener& listener, const std::string& log,
                                                std::optional<TOpenPulseSocket>& openSocket) {
    if (!Installed(name.c_str())) return std::nullopt;
    TIdlePeer peer(name, log, openSocket);
    if (!peer.WaitReady()) return std::nullopt;
    std::vector<double> requests;
    for (int round = 0; round < 5; ++round) {
        listener.WaitForSilence(std::chrono::milliseconds(300), std::chrono::seconds(5));
        const auto asked = Clock::now();
        if (!peer.Play(url)) return std::nullopt;
        const auto heard = listener.WaitForSound(asked, std::chrono::seconds(10));
        peer.Stop();
        if (!heard) return std::nullopt;
        requests.push_back(std::chrono::duration<double>(*heard - asked).count());
    }
    return Median(requests);
}

}  // namespace kwbench
