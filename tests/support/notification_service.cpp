// The stand-in notification service: GetCapabilities only (notify-send
// itself is a stand-in script in these tests).
#include "notification_service.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "wait_for.h"

namespace kwtest {

namespace {

const char* const Introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' name='capabilities' direction='out'/></method>"
    "</interface></node>";

}  // namespace

// Failure is not thrown: each early return leaves Registration at 0, so Ready() stays false, and
// the destructor undoes only the stages that were reached.
NotificationService::NotificationService(const std::string& folder, std::vector<std::string> capabilities)
    : Capabilities(std::move(capabilities)) {
    const std::string socket = folder + "/notification-bus";
    const std::string address = "unix:path=" + socket;
    Bus = std::make_unique<BackgroundProgram>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    if (!Bus->Start()) return;
    using namespace std::chrono_literals;
    // The daemon creates its socket some time after it is started, and connecting before then
    // would fail.
    if (!WaitFor([&] { return std::filesystem::is_socket(socket); }, 10s)) return;
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // HadAddress keeps "was unset" apart from "was empty" for the destructor.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        SavedAddress = old;
        HadAddress = true;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    AddressSet = true;

    // The message bus flag makes GLib send the Hello call that a bus expects before other
    // messages.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    Connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!Connection) return;
    // With exit-on-close set, GLib would end the test process when the bus goes away.
    g_dbus_connection_set_exit_on_close(Connection, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    static const GDBusInterfaceVTable table = {&NotificationService::Call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name also
    // finds the object. `this` is passed without ownership.
    const guint registration = g_dbus_connection_register_object(
        Connection, "/org/freedesktop/Notifications", node->interfaces[0], &table, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        Connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Registration is stored only after RequestName got a reply within 5 s; otherwise the object
    // is withdrawn again.
    if (owned) {
        g_variant_unref(owned);
        Registration = registration;
    } else if (registration != 0) {
        g_dbus_connection_unregister_object(Connection, registration);
    }
}

// Order matters: the object goes first because its handler uses `this`, and the connection closes
// before its daemon stops.
NotificationService::~NotificationService() {
    if (Registration != 0) g_dbus_connection_unregister_object(Connection, Registration);
    if (Connection) {
        g_dbus_connection_close_sync(Connection, nullptr, nullptr);
        g_object_unref(Connection);
    }
    Bus.reset();
    if (!AddressSet) return;
    if (HadAddress)
        setenv("DBUS_SESSION_BUS_ADDRESS", SavedAddress.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void NotificationService::Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    if (g_strcmp0(method, "GetCapabilities") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const std::string& name : service->Capabilities) g_variant_builder_add(&names, "s", name.c_str());
    ++service->AskedCount;
    // The tuple takes over the builder's contents, and this call consumes the invocation, so each
    // path answers exactly once.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
}

}  // namespace kwtest
