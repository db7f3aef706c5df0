#pragma once
// Starts tests/support/net_icy_server.py on a free loopback port for one test and stops it
// (only that process) at the end. See the script for the route configuration.
#include <sys/types.h>

#include <string>
#include <vector>

#include "programs.h"     // RunProgram
#include "temp_folder.h"

namespace kwtest {

// A scratch folder that is removed with the object.
class ScratchDir {
public:
    ScratchDir() : path_(folder_.Path().string()) {}
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;  // returns the file path

private:
    TempFolder folder_{"kwnet"};
    std::string path_;
};

class NetTestServer {
public:
    // `routes_json` is the route map; the server is ready (or the test failed) on return.
    // With `cert_pem` (certificate and key in one file) it serves HTTPS.
    explicit NetTestServer(const std::string& routes_json, const std::string& cert_pem = "");
    ~NetTestServer();
    NetTestServer(const NetTestServer&) = delete;
    NetTestServer& operator=(const NetTestServer&) = delete;

    bool Ready() const { return port_ > 0; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    std::string scheme_ = "http";
    ScratchDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kwtest
