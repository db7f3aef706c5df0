// notify-send in the background: one run at a time, the latest waiting
// message, a time limit per run.
#include "unotify.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

// One running notify-send. It lives until the program has exited and been
// reaped, even when the notifier that started it is gone by then.
struct TNotifyRun {
    GPid Pid = 0;
    guint TimeLimitSource = 0;
    std::function<void()> OnFinished;  // emptied when the notifier goes away
};

// One GetCapabilities question on a connection of its own (never the
// process's shared bus, which would end the program when the bus goes). It
// lives until its last callback, even when the notifier is gone by then.
struct TCapabilitiesAsk {
    TNotifySend* Owner = nullptr;  // cleared by the notifier's destructor
    GCancellable* Cancel = g_cancellable_new();
    ~TCapabilitiesAsk() { g_object_unref(Cancel); }
    TCapabilitiesAsk() = default;
    TCapabilitiesAsk(const TCapabilitiesAsk&) = delete;
    TCapabilitiesAsk& operator=(const TCapabilitiesAsk&) = delete;

    void Done(std::optional<bool> bodyMarkup) {
        std::unique_ptr<TCapabilitiesAsk> self(this);
        if (!Owner) return;
        Owner->Ask = nullptr;
        Owner->CapabilitiesAnswered(bodyMarkup);
    }
};

namespace {

// The session bus's address, without starting a bus (GLib would launch one).
std::string SessionBusAddress() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return address;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS) ? "unix:path=" + socket : std::string();
}

void CapabilitiesReceived(GObject* source, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<TCapabilitiesAsk*>(data);
    GDBusConnection* bus = G_DBUS_CONNECTION(source);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
    std::optional<bool> markup;
    if (reply != nullptr) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        markup = false;
        while (g_variant_iter_loop(names, "&s", &name))
            if (g_strcmp0(name, "body-markup") == 0) markup = true;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    ask->Done(markup);
}

void BusConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<TCapabilitiesAsk*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    g_clear_error(&error);
    if (bus == nullptr) {
        ask->Done(std::nullopt);
        return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, NotifyCapabilitiesTimeLimitMs, ask->Cancel,
                           CapabilitiesReceived, ask);
}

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
    if (Ask) {
        Ask->Owner = nullptr;
        g_cancellable_cancel(Ask->Cancel);
    }
}

void TNotifySend::Show(const std::string& summary, const std::string& body) {
    TMessage message{summary, body};
    const bool ask = Markup == TMarkup::Unknown && g_get_monotonic_time() >= AskAgainAt;
    if (Running || Ask || ask) {
        Waiting = std::move(message);
        if (!Running && !Ask) AskCapabilities();
        return;
    }
    Start(message);
}

void TNotifySend::AskCapabilities() {
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        CapabilitiesAnswered(std::nullopt);
        return;
    }
    Ask = new TCapabilitiesAsk;  // freed by its last callback
    Ask->Owner = this;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, Ask->Cancel, BusConnected, Ask);
}

void TNotifySend::CapabilitiesAnswered(std::optional<bool> bodyMarkup) {
    if (bodyMarkup)
        Markup = *bodyMarkup ? TMarkup::Escaped : TMarkup::Plain;
    else
        AskAgainAt = g_get_monotonic_time() + int64_t(NotifyAskAgainSeconds) * G_USEC_PER_SEC;
    StartWaiting();
}

void TNotifySend::StartWaiting() {
    if (!Waiting || Running) return;
    const TMessage next = std::move(*Waiting);
    Waiting.reset();
    Start(next);
}

void TNotifySend::Start(const TMessage& message) {
    // Without an answer the service is taken to show the text as it is.
    const std::string body = Markup == TMarkup::Escaped ? EscapeNotifyMarkup(message.Body) : message.Body;
    std::vector<const char*> argv = {"notify-send", "-t", "5000", "-a", "Klangwerft Player"};
    if (!IconPath.empty()) {
        argv.push_back("-i");
        argv.push_back(IconPath.c_str());
    }
    // "--" ends the options, so a summary or body starting with "-" is text.
    for (const char* rest : {"--", message.Summary.c_str(), body.c_str()}) argv.push_back(rest);
    argv.push_back(nullptr);
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, flags, OwnProcessGroup, nullptr, &pid,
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
    StartWaiting();
}
