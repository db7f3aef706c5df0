/*
 * Answers HTTP requests on loopback, with one thread accepting and one more for each connection. A
 * connection carries a single request: its head is read, the target and user agent are recorded,
 * the handler picks the reply, and the socket is closed. The records sit behind one mutex, so a
 * test can query them while requests run. Waits for incoming data also watch a pipe, through which
 * the destructor ends them. The JSON builders at the end supply bodies for handlers to return.
 */
#include "directory_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace kwtest {

namespace {

// The port stays zero in the bind, so the kernel picks a free one and servers running side by side
// don't collide; getsockname then reads back which it was.
int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits until `fd` is readable or the server stops; false when stopping.
bool WaitReadable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) return false;
        // Checked first, so stopping wins over waiting data. The byte in the pipe is never read,
        // which keeps it readable and lets one write wake all threads.
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

std::string Header(const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break, the name and the colon: for "User-Agent" that is 10 + 3 characters.
    // The name must match in case; a missing header gives an empty string.
    const size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a client that has left into an error return; otherwise SIGPIPE could
        // end the whole test process.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

}  // namespace

DirectoryServer::DirectoryServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ListenOnLoopback(port_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] { Accept(); });
}

DirectoryServer::~DirectoryServer() {
    const char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    // The acceptor goes first, so no connection can be added after the swap below.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(lock_);
        connections.swap(connections_);
    }
    // Joined without the lock, because Serve takes it to record its request. A handler still
    // running is waited for.
    for (std::thread& t : connections) t.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string DirectoryServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> DirectoryServer::Targets() const {
    std::lock_guard lock(lock_);
    return targets_;
}

std::vector<std::string> DirectoryServer::UserAgents() const {
    std::lock_guard lock(lock_);
    return agents_;
}

std::chrono::steady_clock::time_point DirectoryServer::LastAnswerSent() const {
    std::lock_guard lock(lock_);
    return sent_;
}

int DirectoryServer::Count(const std::string& prefix) const {
    std::lock_guard lock(lock_);
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the target.
    for (const std::string& t : targets_) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

void DirectoryServer::Accept() {
    while (WaitReadable(listen_, wake_[0])) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(lock_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void DirectoryServer::Serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!WaitReadable(fd, wake_[0])) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
    }
    // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, giving the six characters "/a?b=1".
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            // Recorded before the handler runs, so a client holding its answer finds its request
            // counted. The lock is released again first, so a handler may call Count or Targets.
            std::lock_guard lock(lock_);
            targets_.push_back(target);
            agents_.push_back(Header(head, "User-Agent"));
        }
        const Reply reply = handler_(target);
        if (reply.Hang) {
            ++hanging_;
            // Held until the client gives up or the server stops.
            while (WaitReadable(fd, wake_[0]) && recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            --hanging_;
        } else {
            SendAll(fd, "HTTP/1.1 " + std::to_string(reply.Status) +
                            " X\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(reply.Body.size()) + "\r\nConnection: close\r\n\r\n" + reply.Body);
            std::lock_guard lock(lock_);
            sent_ = std::chrono::steady_clock::now();
        }
    }
    close(fd);
}

std::string DeadDirectoryBase() {
    int port = 0;
    close(ListenOnLoopback(port));
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string DirectoryStationJson(int i, const std::string& streamUrl, const std::string& resolvedUrl) {
    const std::string n = std::to_string(i);
    const std::string url = streamUrl.empty() ? "http://stream" + n + ".example/live.mp3" : streamUrl;
    char uuid[40];
    // Twelve padded digits complete a 36-character id, which fits the buffer with its terminator.
    std::snprintf(uuid, sizeof uuid, "9617a958-0601-11e8-ae97-%012d", i);
    // Strings go in unescaped, so the addresses must hold no quotes or backslashes. Votes fall
    // from 1000 to 1 and start over every 1000 stations, while clickcount keeps rising with the
    // number.
    return std::string("{\"changeuuid\":\"x\",\"stationuuid\":\"") + uuid + "\",\"name\":\"Sender " + n +
           "\",\"url\":\"" + url + "\",\"url_resolved\":\"" + (resolvedUrl.empty() ? url : resolvedUrl) +
           "\",\"homepage\":\"http://127.0.0.1:9/sender" + n + "/\",\"favicon\":\"\",\"tags\":\"jazz,news\"," +
           "\"country\":\"Germany\",\"countrycode\":\"DE\",\"state\":\"\",\"language\":\"german\"," +
           "\"votes\":" + std::to_string(1000 - i % 1000) + ",\"lastchangetime\":\"2026-01-01 00:00:00\"," +
           "\"codec\":\"MP3\",\"bitrate\":128,\"hls\":0,\"lastcheckok\":1,\"clickcount\":" + n +
           ",\"geo_lat\":null,\"geo_long\":51.5,\"has_extended_info\":false}";
}

std::string DirectoryPageJson(int first, int count) {
    std::string json = "[";
    for (int i = first; i < first + count; ++i) {
        // The comma precedes each station but the first; a count of 0 gives "[]".
        if (i > first) json += ",";
        json += DirectoryStationJson(i);
    }
    return json + "]";
}

}  // namespace kwtest
