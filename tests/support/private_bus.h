// A session bus of the test's own: a dbus-daemon on a socket in a scratch
// folder, ended with the object.
#pragma once

#include <filesystem>
#include <string>

#include "programs.h"

namespace kwtest {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder);
    // True once the daemon listens (waits up to 10 s).
    bool Started() const { return started_; }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return address_; }

private:
    std::string address_;
    BackgroundProgram daemon_;
    bool started_ = false;
};

}  // namespace kwtest
