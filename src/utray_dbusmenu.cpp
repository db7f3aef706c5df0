// The tray's menu over com.canonical.dbusmenu; see utray_dbusmenu.h.
#include "utray_dbusmenu.h"

#include <string>

namespace {

// Publishes a GTK menu on D-Bus, so that a desktop can draw it and report clicks back. Changed
// schedules a rebuild, Publish runs it and announces the new revision, and a caller then asks for
// the layout, which Layout and Properties read from the held widgets. An item's id is its place in
// the depth-first list Items, and 0 is the menu itself, so ids hold only until the next rebuild. A
// click activates the GTK item and schedules another rebuild. Root, Items and Revision are shared
// without a lock, so bus calls and rebuilds must run on one thread.
constexpr const char* MenuInterface = "com.canonical.dbusmenu";

// GDBus checks the arguments of incoming calls against this description, so the format strings in
// Method can rely on the types given here; the two must be changed together.
constexpr const char* IntrospectionXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The items of a menu shell in order; empty for none.
std::vector<GtkWidget*> Children(GtkWidget* shell) {
    std::vector<GtkWidget*> items;
    if (!shell || !GTK_IS_MENU_SHELL(shell)) return items;
    GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* node = list; node; node = node->next)
        if (GTK_IS_MENU_ITEM(node->data)) items.push_back(GTK_WIDGET(node->data));
    g_list_free(list);
    return items;
}

GtkWidget* Submenu(GtkWidget* item) { return item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr; }

// Puts an item before the items of its submenu, which fixes the ids. An item without a submenu
// ends the recursion, because Children gives an empty list for null.
void AddDepthFirst(GtkWidget* shell, std::vector<GtkWidget*>& items) {
    for (GtkWidget* item : Children(shell)) {
        items.push_back(item);
        AddDepthFirst(Submenu(item), items);
    }
}

// dbusmenu reads "_" as the mark of an access key; our labels mean none.
std::string MenuLabel(GtkWidget* item) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label ? label : "";
    // A label that uses underlines already marks its access key the same way and goes out as it
    // is; otherwise a_b becomes a__b, which is shown with one underscore.
    if (gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item))) return text;
    std::string escaped;
    for (char c : text) escaped += c == '_' ? std::string("__") : std::string(1, c);
    return escaped;
}

}  // namespace

// The GDBus entry points; they answer from the menu built last.
struct TDbusMenuCalls {
    // Each branch answers the call exactly once, by a value or through Fail; a call without an
    // answer would leave the caller waiting.
    static void Method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* args,
                       GDBusMethodInvocation* call, gpointer self) {
        auto& menu = *static_cast<TDbusMenu*>(self);
        const std::string name = method;
        if (name == "GetLayout") {
            gint32 parent = 0, depth = -1;
            // The list of wanted property names is skipped, here and in GetGroupProperties, so
            // replies carry the full set.
            g_variant_get(args, "(ii@as)", &parent, &depth, nullptr);
            GVariant* layout = menu.Layout(parent, depth);
            if (!layout) return Fail(call, "no such item");
            g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", menu.Revision, layout));
        } else if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(args, "(ai@as)", &ids, nullptr);
            GVariantBuilder found;
            g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_loop(ids, "i", &id))
                if (GVariant* properties = menu.Properties(id))
                    g_variant_builder_add(&found, "(i@a{sv})", id, properties);
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &found));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const char* key = nullptr;
            g_variant_get(args, "(i&s)", &id, &key);
            GVariant* properties = menu.Properties(id);
            GVariant* value = properties ? g_variant_lookup_value(properties, key, nullptr) : nullptr;
            // Properties returns a floating variant that nothing has taken over, so it is sunk and
            // released here. The value found has its own reference and outlives it.
            if (properties) g_variant_unref(g_variant_ref_sink(properties));
            if (!value) return Fail(call, "no such property");
            g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
            // Other events are acknowledged without effect, and so is a click that was refused;
            // only EventGroup reports refused ids.
            if (std::string(event) == "clicked") menu.Click(id);
            g_dbus_method_invocation_return_value(call, nullptr);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(args, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const char* event = nullptr;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
                if (std::string(event) == "clicked" && !menu.Click(id)) g_variant_builder_add(&errors, "i", id);
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
        } else if (name == "AboutToShow") {
            // Nothing is refreshed on opening: a new layout is announced by LayoutUpdated when it
            // is there.
            g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            Fail(call, "unknown method");
        }
    }

    static GVariant* Property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                              GError** error, gpointer) {
        const std::string name = property;
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        // GDBus requires an error to be set whenever null is returned.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    static void Fail(GDBusMethodInvocation* call, const char* why) {
        g_dbus_method_invocation_return_error_literal(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, why);
    }
};

TDbusMenu::TDbusMenu(GDBusConnection* bus, const char* path, TBuild build)
    : Bus(G_DBUS_CONNECTION(g_object_ref(bus))), Build(std::move(build)) {
    static const GDBusInterfaceVTable vtable{TDbusMenuCalls::Method, TDbusMenuCalls::Property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(IntrospectionXml, nullptr);
    if (!node) return;
    // Empty until the first Changed(): building it now could close a menu the user has open.
    Registration = g_dbus_connection_register_object(Bus, path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    Path = path;
}

TDbusMenu::~TDbusMenu() {
    // The idle callback and the registration both carry this pointer, so they go before the items.
    // Bus is released last, because unregistering needs it.
    if (PendingRebuild) g_source_remove(PendingRebuild);
    if (Registration) g_dbus_connection_unregister_object(Bus, Registration);
    Release();
    g_object_unref(Bus);
}

// Several calls before the main loop is idle lead to one rebuild, as PendingRebuild holds the
// waiting source. The delay also means that a click in an EventGroup does not itself renumber the
// items for the ids that follow.
void TDbusMenu::Changed() {
    if (PendingRebuild) return;
    PendingRebuild = g_idle_add(
        +[](gpointer self) {
            auto& menu = *static_cast<TDbusMenu*>(self);
            // Cleared before Publish, so that a Changed call made during the build schedules
            // another rebuild instead of being taken for one already waiting.
            menu.PendingRebuild = 0;
            menu.Publish();
            return G_SOURCE_REMOVE;
        },
        this);
}

void TDbusMenu::Publish() {
    // Rebuild comes first, as it raises the Revision that the signal carries; parent 0 in the
    // signal means the whole menu.
    Rebuild();
    if (Registration)
        g_dbus_connection_emit_signal(Bus, nullptr, Path.c_str(), MenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", Revision, 0), nullptr);
}

void TDbusMenu::Rebuild() {
    // The old widgets are let go before Build runs. Without a builder or a menu, Items stays empty
    // and the layout is a root with no children.
    Release();
    Root = Build ? Build() : nullptr;
    AddDepthFirst(Root, Items);
    // Held, so a call that comes after the builder destroyed this menu (for
    // the XEmbed icon's popup) reads a destroyed widget, never freed memory.
    if (Root) g_object_ref(Root);
    for (GtkWidget* item : Items) g_object_ref(item);
    ++Revision;
}

void TDbusMenu::Release() {
    for (GtkWidget* item : Items) g_object_unref(item);
    Items.clear();
    if (Root) g_object_unref(Root);
    Root = nullptr;
}

// Ids count from 1, as 0 stands for the root: Items[0] has id 1. The -1 for an unlisted widget is
// an id that Layout and Properties reject.
int TDbusMenu::IdOf(GtkWidget* item) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == item) return int(i) + 1;
    return -1;
}

// Depth 0 gives the item alone, 1 adds its direct children with empty child lists, and a negative
// depth goes down to the end. An id out of range gives null before a builder is opened, so nothing
// has to be cleaned up.
GVariant* TDbusMenu::Layout(int id, int depth) const {
    if (id < 0 || size_t(id) > Items.size()) return nullptr;
    GtkWidget* shell = id == 0 ? Root : Submenu(Items[size_t(id) - 1]);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (GtkWidget* child : Children(shell))
            g_variant_builder_add(&children, "v", Layout(IdOf(child), depth < 0 ? -1 : depth - 1));
    return g_variant_new("(i@a{sv}av)", id, Properties(id), &children);
}

GVariant* TDbusMenu::Properties(int id) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&properties);
    }
    if (id < 0 || size_t(id) > Items.size()) {
        // A builder that is not ended must be cleared, or its memory leaks.
        g_variant_builder_clear(&properties);
        return nullptr;
    }
    GtkWidget* item = Items[size_t(id) - 1];
    const auto add = [&](const char* key, GVariant* value) { g_variant_builder_add(&properties, "{sv}", key, value); };
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        add("type", g_variant_new_string("separator"));
    } else {
        add("label", g_variant_new_string(MenuLabel(item).c_str()));
    }
    // These are the item's own flags. Whether the item is on screen does not matter, since the GTK
    // menu need not be open while the desktop shows its copy.
    add("enabled", g_variant_new_boolean(gtk_widget_get_sensitive(item)));
    add("visible", g_variant_new_boolean(gtk_widget_get_visible(item)));
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        // A plain check item can be drawn as a radio item, and it is then reported as one.
        const bool radio = GTK_IS_RADIO_MENU_ITEM(item) || gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(item));
        add("toggle-type", g_variant_new_string(radio ? "radio" : "checkmark"));
        add("toggle-state", g_variant_new_int32(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? 1 : 0));
    }
    if (Submenu(item)) add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&properties);
}

bool TDbusMenu::Click(int id) {
    if (id <= 0 || size_t(id) > Items.size()) return false;
    GtkWidget* item = Items[size_t(id) - 1];
    // The desktop may still show an older layout, so the state is checked anew here; an item that
    // opens a submenu is refused as well.
    if (!gtk_widget_get_sensitive(item) || Submenu(item)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    // What the item did shows in the next menu (a check mark, Stopp for Abspielen).
    Changed();
    return true;
}
