// Running helper programs (ffmpeg, curl, pactl, ...) from tests: found
// through PATH, started without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kwtest {

// Runs a program to its end. Returns its exit code, -1 when it could not be
// started or did not exit normally. `out` and `err` (when given) receive the
// output byte for byte, zero bytes included; output not asked for goes to the
// test's own stdout/stderr.
int ExitCode(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);
// True when the program ran and exited with 0.
bool RunProgram(const std::vector<std::string>& args);
// The program's stdout byte for byte (stderr dropped), even when it failed.
std::string RunAndRead(const std::vector<std::string>& args);

// A program running beside the test, ended with SIGTERM (and reaped) by
// Stop() or with the object; only that process is signalled. Its stdout goes
// to `stdout_path` when given (truncated at each start), else nowhere; its
// stderr stays in the test's log.
class BackgroundProgram {
public:
    explicit BackgroundProgram(std::vector<std::string> args, std::string stdout_path = {})
        : args_(std::move(args)), stdout_path_(std::move(stdout_path)) {}
    ~BackgroundProgram() { Stop(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Starts the program (again after Stop); false when it could not be started.
    bool Start();
    void Stop();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // True when the program ended by itself within `timeout_ms` (it is reaped).
    bool WaitForExit(int timeout_ms);

private:
    std::vector<std::string> args_;
    std::string stdout_path_;
    pid_t pid_ = -1;
};

}  // namespace kwtest
