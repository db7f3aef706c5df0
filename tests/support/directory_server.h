// A station directory on loopback for tests: an HTTP/1.1 server in this
// process that answers each request through a handler, plus answers in the
// directory's own JSON shape.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kwtest {

class DirectoryServer {
public:
    struct Reply {
        int Status = 200;
        std::string Body;
        bool Hang = false;  // accept the request, never answer (until the client leaves)
    };
    // Runs on the server's threads; `target` is the request's path and query.
    using Handler = std::function<Reply(const std::string& target)>;

    explicit DirectoryServer(Handler handler);
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    std::string Base() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> Targets() const;
    std::vector<std::string> UserAgents() const;
    int Count(const std::string& prefix) const;  // requests whose target starts so
    int Hanging() const { return hanging_; }     // requests held open right now
    // When the last answer was sent in full (steady clock), for benchmarks.
    std::chrono::steady_clock::time_point LastAnswerSent() const;

private:
    void Accept();
    void Serve(int fd);

    Handler handler_;
    int listen_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> hanging_{0};
    mutable std::mutex lock_;
    std::vector<std::string> targets_, agents_;
    std::chrono::steady_clock::time_point sent_;
    std::vector<std::thread> connections_;  // guarded by lock_
    std::thread acceptor_;
};

// A base address nothing listens on (a port just closed again).
std::string DeadDirectoryBase();

// One station object in the directory's shape; `i` makes its fields unique.
// `resolvedUrl` (url_resolved) is `streamUrl` (url) unless given.
std::string DirectoryStationJson(int i, const std::string& streamUrl = "", const std::string& resolvedUrl = "");
// A JSON array of `count` stations starting at `first`.
std::string DirectoryPageJson(int first, int count);

}  // namespace kwtest
