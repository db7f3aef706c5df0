// The tray icon over StatusNotifierItem; see utray_sni.h.
#include "utray_sni.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <vector>

#include "uicon.h"
#include "uinstance.h"

namespace {

constexpr const char* ItemPath = "/StatusNotifierItem";
constexpr const char* MenuPath = "/MenuBar";
constexpr const char* ItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* WatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* ThemeIcon = "klangwerft-player";  // the menu entry's icon
constexpr int RegisterTimeoutMs = 10000;

constexpr const char* IntrospectionXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// With no children GVariant cannot infer the array's type, so the element type is named; the
// result is a typed empty list, returned floating for the caller to consume.
GVariant* NoPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The icon's images as the protocol wants them: ARGB32 in network byte order.
GVariant* IconPixmaps(const std::string& iconFile) {
    // Images that are not 8 bits per sample with at least three channels are skipped, so the list
    // may be shorter than the sizes asked for, or empty. The result is sunk into a full reference,
    // which the destructor of TStatusNotifierItem drops.
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    for (const TPixbufPtr& image : LoadIconSizes(iconFile, {16, 22, 24, 32, 48})) {
        GdkPixbuf* pixbuf = image.get();
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) continue;
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        std::vector<guchar> argb;
        argb.reserve(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Rows are found through the stride, since a pixbuf may pad them beyond width *
                // channels.
                const guchar* p = pixels + y * stride + x * channels;
                // Writing the bytes one by one as A, R, G, B gives network order on any machine;
                // an image without alpha gets 255, fully opaque. A 16x16 image yields 1024 bytes.
                argb.insert(argb.end(), {channels == 4 ? p[3] : guchar(255), p[0], p[1], p[2]});
            }
        // The array copies the bytes, so argb may go at the end of the round.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&images, "(ii@ay)", width, height, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&images));
}

}  // namespace

// The GDBus entry points of the item.
struct TSniCalls {
    // Every method of the interface gets an empty reply, also those that do nothing here, so that
    // no host waits for a timeout.
    static void Method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                       GDBusMethodInvocation* call, gpointer self) {
        auto& item = *static_cast<TStatusNotifierItem*>(self);
        // The host shows the menu itself (Menu property); a middle click and
        // the wheel do nothing, as on the XEmbed icon.
        if (std::string(method) == "Activate" && item.Hooks.Activate) item.Hooks.Activate();
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    // GDBus takes over the returned reference, floating or not. A null return must come with the
    // error set, hence the unknown property case.
    static GVariant* Property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                              GError** error, gpointer self) {
        GVariant* value = static_cast<TStatusNotifierItem*>(self)->Property(name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }
};

// Only starts the work: the rest follows from the main loop, through BusAcquired and
// WatcherAppeared to Registering. Without a session bus the pointers and ids stay empty, nothing
// is exported and Shown is not called. For process 4711 the bus name is
// org.kde.StatusNotifierItem-4711-1.
TStatusNotifierItem::TStatusNotifierItem(const std::string& iconFile, THooks hooks)
    : Hooks(std::move(hooks)), BusName("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {
    if (!SessionBusConfigured()) return;
    Pixmaps = IconPixmaps(iconFile);
    // The theme is asked once. Where it lacks the icon the name stays empty and the image comes
    // from IconPixmap.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), ThemeIcon)) IconName = ThemeIcon;
    Cancel = g_cancellable_new();
    OwnerId = g_bus_own_name(
        G_BUS_TYPE_SESSION, BusName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection* connection, const char*, gpointer self) {
            static_cast<TStatusNotifierItem*>(self)->BusAcquired(connection);
        },
        nullptr, nullptr, this, nullptr);
}

// Cancelling comes first: the reply of a registration in flight then arrives as cancelled and
// leaves the dead item alone. The watch and the name go next, so their callbacks no longer reach
// it, and the menu goes while the connection it was given is still held. Shown is not called from
// here.
TStatusNotifierItem::~TStatusNotifierItem() {
    if (Cancel) {
        g_cancellable_cancel(Cancel);
        g_object_unref(Cancel);
    }
    if (WatchId) g_bus_unwatch_name(WatchId);
    if (OwnerId) g_bus_unown_name(OwnerId);
    Menu.reset();
    if (ItemId) g_dbus_connection_unregister_object(Connection, ItemId);
    if (Connection) g_object_unref(Connection);
    if (Pixmaps) g_variant_unref(Pixmaps);
}

// Runs before the bus name is requested, so the item and its menu are already exported when others
// can see the name. The guard keeps a second call from exporting twice.
void TStatusNotifierItem::BusAcquired(GDBusConnection* connection) {
    if (Connection) return;
    Connection = G_DBUS_CONNECTION(g_object_ref(connection));
    // The shared session bus connection would otherwise end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(Connection, FALSE);
    // No setter is given, as the properties in the XML are all read only.
    static const GDBusInterfaceVTable vtable{TSniCalls::Method, TSniCalls::Property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(IntrospectionXml, nullptr);
    if (!node) return;
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released right after.
    ItemId = g_dbus_connection_register_object(Connection, ItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    Menu = std::make_unique<TDbusMenu>(Connection, MenuPath, Hooks.BuildMenu);
    // With either object missing the watcher is never looked for, so Registering(true) cannot
    // happen and the XEmbed icon stays.
    if (!ItemId || !Menu->Exported()) return;
    // The watch reports the present state first: appeared if the watcher already runs, otherwise
    // vanished. It reports again whenever a watcher starts or stops, so a restarted one gets a
    // fresh registration.
    WatchId = g_bus_watch_name_on_connection(
        Connection, WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<TStatusNotifierItem*>(self)->WatcherAppeared();
        },
        +[](GDBusConnection*, const char*, gpointer self) { static_cast<TStatusNotifierItem*>(self)->WatcherVanished(); },
        this, nullptr);
}

// Asynchronous, so a slow watcher does not block the GUI. An error reply, a watcher that quits
// meanwhile and the timeout all end as Registering(false).
void TStatusNotifierItem::WatcherAppeared() {
    g_dbus_connection_call(
        Connection, WatcherName, "/StatusNotifierWatcher", WatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", BusName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, RegisterTimeoutMs, Cancel,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Cancelled: the item is gone and `self` with it.
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            if (reply) g_variant_unref(reply);
            if (!cancelled) static_cast<TStatusNotifierItem*>(self)->Registering(reply != nullptr);
        },
        this);
}

void TStatusNotifierItem::WatcherVanished() { Registering(false); }

// Acts on transitions only. The vanished report at startup, with no watcher, finds false equal to
// false and calls no hook.
void TStatusNotifierItem::Registering(bool done) {
    if (done == IsRegistered) return;
    IsRegistered = done;
    // StateChanged skips the menu while unregistered, so it is brought up to date here.
    if (done && Menu) Menu->Changed();
    if (Hooks.Shown) Hooks.Shown(done);
}

// Splits at the first line break: "Radio\nSong\nAlbum" gives the title "Radio" and the text
// "Song\nAlbum"; without a break the whole text is the title. An unchanged tooltip sends no
// signal.
void TStatusNotifierItem::SetTooltip(const std::string& text) {
    const size_t lineEnd = text.find('\n');
    std::string title = text.substr(0, lineEnd);
    std::string rest = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
    if (title == TooltipTitle && rest == TooltipText) return;
    TooltipTitle = std::move(title);
    TooltipText = std::move(rest);
    // The signal carries no text; hosts read the ToolTip property again. Before the export the
    // text is just stored and served when asked for.
    if (ItemId) g_dbus_connection_emit_signal(Connection, nullptr, ItemPath, ItemInterface, "NewToolTip", nullptr, nullptr);
}

void TStatusNotifierItem::StateChanged() {
    // Unregistered, the XEmbed icon's popup may be open: its menu stays.
    if (Menu && IsRegistered) Menu->Changed();
}

// Each value returned is a new one or carries an extra reference, because TSniCalls::Property
// passes it on to GDBus, which consumes it. Null stands for an unknown name.
GVariant* TStatusNotifierItem::Property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("klangwerft-player");
    if (name == "Title") return g_variant_new_string("Klangwerft Player");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(IconName.c_str());
    // Without the extra reference the first read would use up the one the item holds.
    if (name == "IconPixmap") return Pixmaps ? g_variant_ref(Pixmaps) : NoPixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return NoPixmaps();
    if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "klangwerft-player", NoPixmaps(), TooltipTitle.c_str(), TooltipText.c_str());
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(MenuPath);
    return nullptr;
}
