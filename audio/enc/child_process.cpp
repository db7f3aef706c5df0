#include "enc/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace kw::enc {

namespace {

// posix_spawn's C structures, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Standard input from `inputFd`, output and errors discarded, every other
    // descriptor closed. The child starts with no blocked signals and the
    // default SIGPIPE action, whatever the calling thread uses.
    int Prepare(int inputFd) {
        int rc = posix_spawn_file_actions_adddup2(&actions_, inputFd, STDIN_FILENO);
        if (rc == 0)
            rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        sigset_t none, pipeOnly;
        sigemptyset(&none);
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes_, &pipeOnly);
        if (rc == 0) rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        return rc;
    }

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int OpenPidFd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv, int& error) {
    error = 0;
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return std::nullopt;
    }
    int fds[2];
    // Close-on-exec, so no other child of this process inherits our end and
    // keeps the encoder from ever seeing the end of its input.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    // Only our end is non-blocking; the child's end stays a plain pipe.
    fcntl(writeEnd.Get(), F_SETFL, fcntl(writeEnd.Get(), F_GETFL) | O_NONBLOCK);

    SpawnSetup setup;
    if (int rc = setup.Prepare(readEnd.Get()); rc != 0) {
        error = rc;
        return std::nullopt;
    }
    // glibc reports a failed exec (missing file, no permission, bad format)
    // as the result of posix_spawnp itself, so a program that cannot run is
    // never mistaken for a started one.
    std::vector<char*> pointers = ArgvPointers(argv);
    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, pointers[0], setup.Actions(), setup.Attributes(),
                              pointers.data(), environ);
        rc != 0) {
        error = rc;
        return std::nullopt;
    }
    ChildProcess child;
    child.pid_ = pid;
    child.input_ = std::move(writeEnd);
    child.pidfd_ = UniqueFd(OpenPidFd(pid));  // -1 on old kernels: we poll instead
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) Finish(Clock::now());
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::move(other.input_);
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) Finish(Clock::now());
}

std::optional<int> ChildProcess::TryReap() {
    for (;;) {
        int status = 0;
        const pid_t rc = waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) return status;
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return 0;  // reaped elsewhere: nothing more to learn
        return std::nullopt;
    }
}

std::optional<int> ChildProcess::WaitUntil(Clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        if (auto status = TryReap()) return status;
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        const auto left = duration_cast<milliseconds>(deadline - now).count() + 1;
        if (pidfd_.Valid()) {
            pollfd pfd{pidfd_.Get(), POLLIN, 0};
            poll(&pfd, 1, int(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 10)));
        }
    }
}

bool ChildProcess::HasExited() const {
    if (!pidfd_.Valid()) return false;
    pollfd pfd{pidfd_.Get(), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

bool ChildProcess::Finish(Clock::time_point deadline) {
    if (pid_ <= 0) return false;
    // A child gone before its input ended has not finished its work.
    std::optional<int> status = TryReap();
    const bool endedEarly = status.has_value();
    input_.Reset();
    if (!status) status = WaitUntil(deadline);
    if (!status) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    pidfd_.Reset();
    return status && !endedEarly && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace kw::enc
