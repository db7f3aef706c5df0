// The encoder program as a child process whose standard input is our pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "enc/unique_fd.h"

namespace kw::enc {

using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
    // Starts argv[0] directly (no shell; a name without "/" is looked up in
    // PATH) with standard input a pipe, standard output and error on
    // /dev/null and no other descriptor of ours. Returns nothing, with
    // `error` an errno value, when the program cannot be executed.
    static std::optional<ChildProcess> Spawn(const std::vector<std::string>& argv, int& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    // Our end of the child's standard input (non-blocking), -1 once closed.
    int Input() const { return input_.Get(); }

    // Closes the child's input and waits until it exits or `deadline`
    // passes, then kills it; in either case the child is reaped before this
    // returns. True when the child did its work: it was still running when
    // its input closed and then exited by itself with status 0.
    bool Finish(Clock::time_point deadline);
    // The child has exited (not reaped: Finish still learns how). False
    // while it runs, and always where the kernel offers no process handle.
    bool HasExited() const;

private:
    ChildProcess() = default;
    // The child's wait status once it has exited and been reaped (0 when
    // somebody else reaped it); nothing while it runs.
    std::optional<int> TryReap();
    std::optional<int> WaitUntil(Clock::time_point deadline);

    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd pidfd_;  // lets us wait for the exit with a time-out
};

}  // namespace kw::enc
