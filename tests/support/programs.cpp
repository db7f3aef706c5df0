/*
 * Starts programs with posix_spawnp and collects their output and exit codes. The run-to-the-end
 * functions share Run, which opens pipes for the wanted streams, spawns, drains the pipes and only
 * then reaps the child. BackgroundProgram uses the same Spawn but keeps the pid, and a positive
 * pid_ stands for a child not yet reaped.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "wait_for.h"

extern char** environ;

namespace kwtest {

namespace {

// Closes the descriptors it holds.
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the child; the copies made by dup2 for stdout and
    // stderr do not inherit the flag.
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void Close(int end) {
        if (fd[end] >= 0) close(fd[end]);
        fd[end] = -1;
    }
    ~Pipe() {
        Close(0);
        Close(1);
    }
};

constexpr int DevNull = -1;  // as a target descriptor: the output is dropped
constexpr int Inherit = -2;  // as a target descriptor: the test's own output

// Starts `args` with stdout/stderr going to the given descriptors; stdout to
// the file `out_path` instead when one is named.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd, const std::string& out_path = {}) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int targets[2] = {out_fd, err_fd};
    for (int i = 0; i < 2; ++i) {
        // Index 0 becomes descriptor 1 (stdout) and index 1 becomes 2 (stderr). Inherit matches
        // neither branch, so the stream stays as it is.
        if (targets[i] >= 0) posix_spawn_file_actions_adddup2(&actions, targets[i], i + 1);
        else if (targets[i] == DevNull) posix_spawn_file_actions_addopen(&actions, i + 1, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in order, so this one replaces whatever stdout was set to above.
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno; 0 is success.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Reads both pipes until the writers are gone.
void Drain(Pipe& out, Pipe& err, std::string* out_text, std::string* err_text) {
    std::array<char, 65536> buffer;
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // poll ignores negative descriptors, so a closed or unused pipe needs no special case.
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        Pipe* pipes[2] = {&out, &err};
        std::string* texts[2] = {out_text, err_text};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0 && texts[i]) texts[i]->append(buffer.data(), size_t(n));
            // A read of 0 means the last writer has gone; closing the pipe sets it to -1 and lets
            // the loop end.
            if (n == 0 || (n < 0 && errno != EINTR)) pipes[i]->Close(0);
        }
    }
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output not captured goes to `otherwise` (DevNull or Inherit).
int Run(const std::vector<std::string>& args, std::string* out, std::string* err, int otherwise) {
    if (out) out->clear();
    if (err) err->clear();
    Pipe out_pipe, err_pipe;
    if ((out && !out_pipe.Open()) || (err && !err_pipe.Open())) return -1;
    const pid_t pid = Spawn(args, out ? out_pipe.fd[1] : otherwise, err ? err_pipe.fd[1] : otherwise);
    // The parent's write ends must go before Drain, or end of file would never arrive.
    out_pipe.Close(1);
    err_pipe.Close(1);
    if (pid <= 0) return -1;
    Drain(out_pipe, err_pipe, out, err);
    return Wait(pid);
}

}  // namespace

int ExitCode(const std::vector<std::string>& args, std::string* out, std::string* err) {
    return Run(args, out, err, Inherit);
}

bool RunProgram(const std::vector<std::string>& args) { return Run(args, nullptr, nullptr, Inherit) == 0; }

std::string RunAndRead(const std::vector<std::string>& args) {
    std::string out;
    Run(args, &out, nullptr, DevNull);
    return out;
}

bool BackgroundProgram::Start() {
    Stop();
    pid_ = Spawn(args_, DevNull, Inherit, stdout_path_);  // errors stay in the test's log
    return pid_ > 0;
}

bool BackgroundProgram::WaitForExit(int timeout_ms) {
    if (pid_ <= 0) return true;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has been reaped.
    const bool ended = WaitFor([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; },
                               std::chrono::milliseconds(timeout_ms));
    // Forgetting the pid keeps a later Stop() from signalling a number that may have been reused.
    if (ended) pid_ = -1;
    return ended;
}

void BackgroundProgram::Stop() {
    // The guard matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Wait(pid_);
    pid_ = -1;
}

}  // namespace kwtest
