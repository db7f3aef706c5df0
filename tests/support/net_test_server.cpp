/*
 * Writes the routes to a scratch folder, starts the Python server on them and learns its port from
 * a file. The constructor blocks until a port is read, the server has ended or 20 seconds have
 * passed. Trouble is reported as a non-fatal test failure, so the test body goes on and can ask
 * Ready().
 */
#include "net_test_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "wait_for.h"

extern char** environ;

namespace kwtest {

std::string ScratchDir::Write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    WriteFile(file, content);
    return file;
}

namespace {

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

}  // namespace

NetTestServer::NetTestServer(const std::string& routes_json, const std::string& cert_pem) {
    std::string config = dir_.Write("routes.json", routes_json);
    std::string port_file = dir_.Path() + "/port";
    std::string script = std::string(KW_SOURCE_DIR) + "/tests/support/net_icy_server.py";
    std::vector<std::string> args = {"python3", script, config, port_file};
    if (!cert_pem.empty()) {
        args.push_back(cert_pem);
        // Set along with the certificate argument, so that Url matches what the server speaks.
        scheme_ = "https";
    }
    pid_ = Spawn(args);
    if (pid_ <= 0) {
        pid_ = -1;
        ADD_FAILURE() << "python3 could not be started";
        return;
    }
    const bool up = WaitFor([&] {
        std::ifstream in(port_file);
        if (in >> port_) return true;
        // The file may not exist or may still be empty; port_ goes back to 0 for the next try.
        port_ = 0;
        // WNOHANG makes this a check without waiting. It also reaps an ended server, and -1 keeps
        // the destructor from signalling a pid that may since belong to another process.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;  // no use waiting for a server that has ended
    }, std::chrono::seconds(20));
    // The wait also succeeds when the server has ended, hence the separate look at the port.
    if (!up || port_ == 0) ADD_FAILURE() << "test server did not come up";
}

NetTestServer::~NetTestServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // The server is gone before dir_, destroyed after this body, removes its files.
        waitpid(pid_, nullptr, 0);
    }
}

std::string NetTestServer::Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kwtest
