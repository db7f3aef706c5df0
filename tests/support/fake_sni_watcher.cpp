// The fake StatusNotifierWatcher; see fake_sni_watcher.h.
#include "fake_sni_watcher.h"

#include <chrono>
#include <condition_variable>
#include <functional>

#include "wait_for.h"

namespace kwtest {

namespace {

// The bus name that tray items look for; it has an owner here only after Own(true).
const char* const WatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so the handlers below get declared members
// with the right argument types and need no checks of their own.
constexpr const char* WatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Runs `work` on the loop's thread and waits (up to 10 s) until it ran.
void RunOn(GMainLoop* loop, std::function<void()> work) {
    // Shared by the caller and the loop's thread, because after a timeout either may be the last
    // to use it.
    struct TJob {
        std::function<void()> Work;
        std::mutex Lock;
        std::condition_variable Done;
        bool Ran = false;
    };
    auto job = std::make_shared<TJob>();
    job->Work = std::move(work);
    // A C callback takes a bare pointer, so a shared_ptr on the heap carries the job; the destroy
    // function passed below deletes it.
    auto* held = new std::shared_ptr<TJob>(job);
    g_main_context_invoke_full(
        g_main_loop_get_context(loop), G_PRIORITY_DEFAULT,
        +[](gpointer data) {
            TJob& j = **static_cast<std::shared_ptr<TJob>*>(data);
            j.Work();
            // Taken after the work has run, so the work may use other locks. Setting Ran under it
            // keeps the waiter from missing the wake-up.
            std::lock_guard<std::mutex> hold(j.Lock);
            j.Ran = true;
            j.Done.notify_all();
            return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<TJob>*>(data); });
    std::unique_lock<std::mutex> hold(job->Lock);
    // After a timeout the work may still run later, so it must not refer to the caller's locals.
    job->Done.wait_for(hold, std::chrono::seconds(10), [&] { return job->Ran; });
}

}  // namespace

// Plain functions for GDBus's C table, run on the loop's thread; the watcher arrives as the last
// argument.
struct FakeWatcher::TCalls {
    static void Method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                       GDBusMethodInvocation* call, gpointer self) {
        auto& watcher = *static_cast<FakeWatcher*>(self);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            // The & borrows the string from args, so it is not freed here; push_back makes the
            // copy that is kept.
            g_variant_get(args, "(&s)", &service);
            std::lock_guard<std::mutex> hold(watcher.Lock);
            watcher.Registered.push_back(service);
        }
        // Both methods get an empty reply, without which the caller would wait for its timeout.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    // Claims that a host is present, so an item sees a tray ready to show it. The item list stays
    // empty even after registrations; Items() has the real ones.
    static GVariant* Property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                              gpointer) {
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }
};

// The address is captured by value because the thread can outlive the constructor's argument if
// the wait times out.
FakeWatcher::FakeWatcher(const std::string& address) {
    Thread = std::thread([this, address] { Run(address); });
    WaitFor([this] { return Started(); }, std::chrono::seconds(10));
}

FakeWatcher::~FakeWatcher() {
    {
        std::lock_guard<std::mutex> hold(Lock);
        if (Loop) g_main_loop_quit(Loop);
    }
    // Joined without the lock, since Run takes it to publish its state and would otherwise
    // deadlock with this.
    Thread.join();
}

// Failure counts as started, so a waiter does not sit out its timeout; Bus() then returns null.
bool FakeWatcher::Started() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Connection != nullptr || Failed;
}

GDBusConnection* FakeWatcher::Bus() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Connection;
}

// Work goes to the loop's thread, where OwnerId is used without a lock. A nonzero id means the
// name was requested, so repeating a call changes nothing. The request is asynchronous: the bus
// may grant the name shortly after this returns.
void FakeWatcher::Own(bool own) {
    if (!Bus()) return;
    RunOn(Loop, [this, own] {
        if (own && !OwnerId)
            OwnerId = g_bus_own_name_on_connection(Connection, WatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                   nullptr, nullptr, nullptr);
        if (!own && OwnerId) {
            g_bus_unown_name(OwnerId);
            OwnerId = 0;
        }
    });
}

std::vector<std::string> FakeWatcher::Items() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Registered;
}

// The context becomes the thread's default before the object is registered, because GDBus delivers
// calls to the context that was default at registration.
void FakeWatcher::Run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{TCalls::Method, TCalls::Property, nullptr, {}};
    if (connection && node)
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
        // Published together after registration, so whoever sees the connection also finds the
        // loop and the object in place.
        std::lock_guard<std::mutex> hold(Lock);
        Loop = loop;
        Connection = connection;
        Failed = connection == nullptr;
    }
    if (connection) g_main_loop_run(loop);
    // The name is given up while the connection is still open; without a connection the loop is
    // skipped and the cleanup follows at once.
    if (OwnerId) g_bus_unown_name(OwnerId);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace kwtest
