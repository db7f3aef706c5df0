/*
 * Reruns the test binary as a child on an Xvfb of its own. The steps build on each other: the
 * server starts and reports its display number, xrdb stores the resolution there, openbox follows
 * if asked for, and then the child runs with DISPLAY and KW_PRIVATE_XDPI set. A failure in an
 * earlier step returns false, mostly with a reason in `output`. TServer objects own the X server
 * and the window manager and stop them on each way out.
 */
#include "private_x.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Reads the display number Xvfb writes to -displayfd, with a deadline.
bool ReadDisplayNumber(int fd, int timeout_ms, std::string& number) {
    // The monotonic clock counts microseconds, so 20000 ms become 20,000,000; widening first keeps
    // the product from overflowing an int.
    gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    char c;
    while (true) {
        int left = int((deadline - g_get_monotonic_time()) / 1000);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        // One byte at a time up to the line break: "99\n" gives "99". End of file, as when Xvfb
        // exits early, counts as failure.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return !number.empty();
        number += c;
    }
}

// Owns a child process. The waitpid works only because the spawns pass G_SPAWN_DO_NOT_REAP_CHILD;
// Pid 0 means nothing was started, and nothing is signalled then.
struct TServer {
    GPid Pid = 0;
    TServer() = default;
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;
    ~TServer() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
            g_spawn_close_pid(Pid);
        }
    }
};

// Runs a short X client to its end; true when it exited with 0 and, when
// `expect` is given, printed it.
bool RunClient(std::vector<std::string> args, const std::string& expect = "") {
    // `args` is taken by value, so these pointers are writable and stay valid until the client has
    // ended.
    std::vector<gchar*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* text = nullptr;
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                  &text, nullptr, &status, nullptr);
    const bool printed = expect.empty() || (text && std::string(text).find(expect) != std::string::npos);
    g_free(text);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 && printed;
}

// Starts openbox on `display` and waits until it has announced itself and
// the work area on the root window.
bool StartWindowManager(const std::string& display, TServer& wm, std::string& output) {
    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    // Only this copy of the environment gets the new DISPLAY; the calling test keeps its own.
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE);
    const bool started = g_spawn_async(
        nullptr, argv, env,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                    G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &wm.Pid, nullptr);
    g_strfreev(env);
    if (!started) {
        output = "openbox did not start";
        return false;
    }
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // xprop prints "_NET_WORKAREA(CARDINAL) =" only once the property has a value, so its exit
    // code alone would not do. It is retried every 20 ms for up to 20 s.
    while (!RunClient({"xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"},
                      "_NET_WORKAREA(CARDINAL) =")) {
        if (g_get_monotonic_time() >= deadline) {
            output = "openbox did not come up";
            return false;
        }
        g_usleep(20000);
    }
    return true;
}

}  // namespace

// Returns 0 in an ordinary run, which lets a test tell whether it is the child.
int PrivateXDpi() {
    const char* v = std::getenv("KW_PRIVATE_XDPI");
    return v ? std::atoi(v) : 0;
}

bool RunUnderPrivateX(int dpi, const std::string& filter, std::string& output, int timeout_s) {
    TPrivateX server;
    server.Dpi = dpi;
    return RunUnderPrivateX(server, filter, output, timeout_s);
}

bool RunUnderPrivateX(const TPrivateX& options, const std::string& filter, std::string& output, int timeout_s) {
    TServer server;
    std::string dpiText = std::to_string(options.Dpi);
    const std::string screen = options.Screen + "x24";
    // With -displayfd 1 Xvfb picks a free display and writes its number to stdout, which is the
    // pipe read below. -noreset keeps the server from resetting when its last client leaves;
    // otherwise the resource set by xrdb would be lost as soon as xrdb exits.
    std::vector<gchar*> argv = {g_strdup("Xvfb"), g_strdup("-displayfd"), g_strdup("1"),
                                g_strdup("-dpi"), g_strdup(dpiText.c_str()), g_strdup("-screen"),
                                g_strdup("0"), g_strdup(screen.c_str()), g_strdup("-noreset"), g_strdup("-nolisten"),
                                g_strdup("tcp"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    bool started = g_spawn_async_with_pipes(
        nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &server.Pid, nullptr, &out, nullptr, &error);
    // The child has its own copy of the arguments by now; freeing the closing nullptr does
    // nothing.
    for (gchar* a : argv) g_free(a);
    if (!started) {
        output = std::string("Xvfb did not start: ") + error->message;
        g_error_free(error);
        return false;
    }
    std::string number;
    bool ready = ReadDisplayNumber(out, 20000, number);
    close(out);
    if (!ready) {
        output = "Xvfb reported no display";
        return false;
    }
    const std::string display = ":" + number;

    // GTK reads the resolution from Xft.dpi.
    char resources[] = "/tmp/kwxrdb.XXXXXX";
    int fd = mkstemp(resources);
    if (fd < 0) return false;
    std::string line = "Xft.dpi: " + dpiText + "\n";
    bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    gchar* xrdb[] = {const_cast<gchar*>("xrdb"), const_cast<gchar*>("-display"),
                     const_cast<gchar*>(display.c_str()), const_cast<gchar*>("-merge"), resources,
                     nullptr};
    gint status = -1;
    // A raw wait status of 0 means a normal exit with code 0, so the W... macros are not needed.
    bool merged = written && g_spawn_sync(nullptr, xrdb, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                          nullptr, nullptr, nullptr, &status, nullptr) &&
                  status == 0;
    unlink(resources);
    if (!merged) {
        output = "xrdb failed";
        return false;
    }

    // Declared after the X server: stopped before it.
    TServer windowManager;
    if (options.WindowManager && !StartWindowManager(display, windowManager, output)) return false;

    // The link gives the path of the running binary, whatever the current folder or argv[0] is.
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    gchar* child[] = {self, const_cast<gchar*>("--gtest_also_run_disabled_tests"),
                      const_cast<gchar*>(filterArg.c_str()), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "DISPLAY", display.c_str(), TRUE);
    env = g_environ_setenv(env, "KW_PRIVATE_XDPI", dpiText.c_str(), TRUE);
    // timeout(1) bounds the child in case it hangs.
    std::string limit = std::to_string(timeout_s);
    // On expiry timeout exits with 124, which the exit code check below turns into a failure.
    gchar* bounded[] = {const_cast<gchar*>("timeout"), const_cast<gchar*>(limit.c_str()),
                        child[0], child[1], child[2], nullptr};
    gchar* text = nullptr;
    gchar* errors = nullptr;  // crash and sanitizer reports land here
    bool ran = g_spawn_sync(nullptr, bounded, env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &text, &errors, &status,
                            nullptr);
    g_strfreev(env);
    g_free(self);
    output = text ? text : "";
    if (errors && *errors) output += std::string("\n--- stderr of the child ---\n") + errors;
    g_free(text);
    g_free(errors);
    // A filter that matches no test still exits with 0 and prints "[  PASSED  ] 0 tests", so that
    // case is ruled out by its text.
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           output.find("[  PASSED  ]") != std::string::npos &&
           output.find("[  PASSED  ] 0 tests") == std::string::npos;
}
