// notify-send in the background: one run at a time, the latest waiting
// message, a time limit per run.
#include "unotify.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>

// One running notify-send. It lives until the program has exited and been
// reaped, even when the notifier that started it is gone by then.
struct TNotifyRun {
    GPid Pid = 0;
    guint TimeLimitSource = 0;
    std::function<void()> OnFinished;  // emptied when the notifier goes away
};

namespace {

// The child leads its own process group, so the time limit also ends
// whatever it started (a script's sleeping children, for example).
void OwnProcessGroup(gpointer) { setpgid(0, 0); }

gboolean KillAtTimeLimit(gpointer data) {
    auto* run = static_cast<TNotifyRun*>(data);
    run->TimeLimitSource = 0;
    // The child is not reaped before its watch runs, so the id is still ours.
    if (kill(-run->Pid, SIGKILL) != 0) kill(run->Pid, SIGKILL);
    return G_SOURCE_REMOVE;
}

void RunExited(GPid pid, gint, gpointer data) {
    auto* run = static_cast<TNotifyRun*>(data);
    g_spawn_close_pid(pid);
    if (run->TimeLimitSource != 0) g_source_remove(run->TimeLimitSource);
    run->TimeLimitSource = 0;
    if (run->OnFinished) run->OnFinished();
}

}  // namespace

std::string EscapeNotifyMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

TNotifySend::~TNotifySend() {
    if (Running) Running->OnFinished = nullptr;
}

void TNotifySend::Show(const std::string& summary, const std::string& body) {
    TMessage message{summary, EscapeNotifyMarkup(body)};
    if (Running)
        Waiting = std::move(message);
    else
        Start(message);
}

void TNotifySend::Start(const TMessage& message) {
    // "--" ends the options, so a summary or body starting with "-" is text.
    const char* argv[] = {"notify-send", "-t", "5000", "-a", "Klangwerft Player", "--",
                          message.Summary.c_str(), message.Body.c_str(), nullptr};
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, OwnProcessGroup, nullptr, &pid,
                       &error)) {
        g_clear_error(&error);
        return;
    }
    auto run = std::make_unique<TNotifyRun>(TNotifyRun{pid, 0, [this] { Finished(); }});
    run->TimeLimitSource = g_timeout_add(NotifyTimeLimitMs, KillAtTimeLimit, run.get());
    Running = run.get();
    // The watch owns the run and frees it after the exit has been handled.
    g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, RunExited, run.release(),
                           [](gpointer data) { std::unique_ptr<TNotifyRun>(static_cast<TNotifyRun*>(data)); });
}

void TNotifySend::Finished() {
    Running = nullptr;
    if (!Waiting) return;
    const TMessage next = std::move(*Waiting);
    Waiting.reset();
    Start(next);
}
