// MPRIS2 for the player; see umpris.h.
#include "umpris.h"
#include "utitle_clean.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "uinstance.h"
#include "udialogs.h"
#include "uplayer_core.h"
#include "ucore_text.h"

namespace {

// Offers the player on the session bus as one object with two interfaces and translates both ways.
// Incoming calls pass from the static GDBus callbacks through Call to Run, which drives the core
// or the window. In the other direction a state change, an answered command or a new picture leads
// to PublishChanges, which compares GetProperty's values with those last sent and announces the
// differences. The constructor asks for the bus name; the objects are registered once the
// connection arrives, and until then nothing is published. If the name is taken, a second one with
// the process id is tried.
const char* const BusName = "org.mpris.MediaPlayer2.klangwerft";
const char* const ObjectPath = "/org/mpris/MediaPlayer2";
const char* const RootInterface = "org.mpris.MediaPlayer2";
const char* const PlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// The bus counts in whole microseconds, the core in seconds: 2.5 s is 2500000.
constexpr double MicrosecondsPerSecond = 1e6;

// BusAcquired picks the interfaces by their position here, so their order matters. GDBus checks
// incoming calls against this description before the callbacks run, which is why Run can unpack
// its parameters without testing their types. Volume is the one property that may be written.
const char* const Introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Properties announced with PropertiesChanged (Position never is, by the protocol).
const char* const RootProperties[] = {
    "CanQuit", "CanRaise", "HasTrackList", "Identity", "DesktopEntry", "SupportedUriSchemes", "SupportedMimeTypes"};
// GetProperty must know each name in these lists: PublishChanges uses its result without a null
// test.
const char* const PlayerProperties[] = {"PlaybackStatus", "Rate",     "MinimumRate", "MaximumRate",
                                        "Metadata",       "Volume",   "CanGoNext",   "CanGoPrevious",
                                        "CanPlay",        "CanPause", "CanSeek",     "CanControl"};

// Only a bus the environment names: never start one (GLib's X11 autolaunch).
// D-Bus strings must be UTF-8; names from files might not be.
GVariant* Text(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return g_variant_new_string(text.c_str());
    // Invalid bytes are replaced, so a badly encoded name still gives a string the bus accepts.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* value = g_variant_new_string(valid);
    g_free(valid);
    return value;
}

GVariant* Strings(std::initializer_list<const char*> items) {
    const std::vector<const char*> list(items);
    // The length is passed along, so the list needs no closing null.
    return g_variant_new_strv(list.data(), static_cast<gssize>(list.size()));
}

// A stable object path per station address (FNV-1a of the address).
std::string TrackId(const std::string& url) {
    // The path MPRIS reserves for "no current track".
    if (url.empty()) return NoTrack;
    // An address holds characters an object path forbids, so its hash stands for it. The
    // multiplication is meant to wrap at 64 bits. The fixed part has 44 characters and the hash
    // 16, which with the closing zero makes 61 of the 80 bytes.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url) hash = (hash ^ c) * 1099511628211ull;
    char path[80];
    std::snprintf(path, sizeof path, "/org/mpris/MediaPlayer2/klangwerft/station/s%016" PRIx64, hash);
    return path;
}

bool IsWebAddress(const char* uri) {
    return g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0;
}

// ---- GDBus callbacks: all forward to the TMpris in user_data ----

void OnMethodCall(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<TMpris*>(self)->Call(interface, method, parameters, invocation);
}

GVariant* OnGetProperty(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                        GError** error, gpointer self) {
    GVariant* value = static_cast<TMpris*>(self)->GetProperty(interface, name);
    // GDBus expects an error to be set whenever a getter returns null.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

gboolean OnSetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* value,
                       GError** error, gpointer self) {
    // The interface is not passed on, as the name alone identifies the writable property.
    if (static_cast<TMpris*>(self)->SetProperty(name, value)) return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", name);
    return FALSE;
}

const GDBusInterfaceVTable& VTable() {
    static const GDBusInterfaceVTable table = [] {
        // Zeroed first, so the table's reserved fields are null.
        GDBusInterfaceVTable t{};
        t.method_call = OnMethodCall;
        t.get_property = OnGetProperty;
        t.set_property = OnSetProperty;
        return t;
    }();
    return table;
}

GDBusNodeInfo* NodeInfo() {
    // Parsed once and kept for the life of the process; null if the XML does not parse, which
    // BusAcquired tests.
    static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    return info;
}

}  // namespace

TMpris::TMpris(TPlayerCore& core, TMprisWindow window) : Core(core), Window(std::move(window)) {
    // Leaves OwnerId at 0 and Connection null, which the other methods take as "nothing to do".
    if (!SessionBusConfigured()) return;
    Own(BusName);
    Core.StateNotifier().Listen([this](const TPlayerState&) { PublishChanges(); });
}

TMpris::~TMpris() {
    // A waiting Quit holds a bare pointer to this object and must not fire after it is gone.
    if (QuitSource) g_source_remove(QuitSource);
    if (OwnerId) g_bus_unown_name(OwnerId);
    Unregister();
    for (auto& [key, value] : Published) g_variant_unref(value);
}

void TMpris::Own(const std::string& name) {
    // Called as soon as the connection stands and before the name is requested, so a client that
    // sees the name already finds the objects.
    const auto acquired = +[](GDBusConnection* connection, const char*, gpointer self) {
        static_cast<TMpris*>(self)->BusAcquired(connection);
    };
    const auto lost = +[](GDBusConnection* connection, const char*, gpointer self) {
        // No connection at all: there is no session bus, which is normal.
        if (connection) static_cast<TMpris*>(self)->NameLost();
    };
    // Without queueing, a name that is taken is reported as lost at once instead of being waited
    // for; this is what sets off the second try in NameLost.
    OwnerId = g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, nullptr,
                             lost, this, nullptr);
}

void TMpris::BusAcquired(GDBusConnection* connection) {
    if (Connection) return;  // already registered (second name)
    // Holds a reference of its own, which Unregister gives back.
    Connection = G_DBUS_CONNECTION(g_object_ref(connection));
    // The session bus may go away (a logout, a test's private bus); the
    // player keeps running.
    g_dbus_connection_set_exit_on_close(Connection, FALSE);
    GDBusNodeInfo* info = NodeInfo();
    if (!info) return;
    // The ids stay 0 if registering fails; Unregister then skips them, and PublishChanges stays
    // silent without RootId.
    RootId = g_dbus_connection_register_object(Connection, ObjectPath, info->interfaces[0], &VTable(), this, nullptr,
                                               nullptr);
    PlayerId = g_dbus_connection_register_object(Connection, ObjectPath, info->interfaces[1], &VTable(), this, nullptr,
                                                 nullptr);
}

void TMpris::NameLost() {
    // Another player of ours owns the name: the protocol's per-instance name.
    if (TriedInstanceName || !OwnerId) return;
    // Set before the new request, so losing the second name as well ends the attempts instead of
    // looping.
    TriedInstanceName = true;
    g_bus_unown_name(OwnerId);
    OwnerId = 0;
    // For process 4321 this is "org.mpris.MediaPlayer2.klangwerft.instance4321".
    Own(std::string(BusName) + ".instance" + std::to_string(getpid()));
}

void TMpris::Unregister() {
    if (!Connection) return;
    // The registered objects carry a bare pointer to this one, so they go before the connection is
    // released.
    if (RootId) g_dbus_connection_unregister_object(Connection, RootId);
    if (PlayerId) g_dbus_connection_unregister_object(Connection, PlayerId);
    RootId = PlayerId = 0;
    g_object_unref(Connection);
    Connection = nullptr;
}

// Serves both reads from the bus and PublishChanges. The value is returned floating, for the
// caller to take over; null means an unknown name. An interface other than the root one is treated
// as the player's.
GVariant* TMpris::GetProperty(const char* interface, const char* name) {
    const std::string n = name;
    if (g_strcmp0(interface, RootInterface) == 0) {
        if (n == "CanQuit" || n == "CanRaise") return g_variant_new_boolean(TRUE);
        if (n == "HasTrackList") return g_variant_new_boolean(FALSE);
        if (n == "Identity") return g_variant_new_string("Klangwerft Player");
        if (n == "DesktopEntry") return g_variant_new_string("klangwerft-player");
        if (n == "SupportedUriSchemes") return Strings({"http", "https"});
        if (n == "SupportedMimeTypes")
            return Strings({"audio/mpeg", "audio/aac", "audio/ogg", "audio/x-mpegurl", "audio/x-scpls"});
        return nullptr;
    }
    const TPlayerState state = Core.State();
    // Position and CanSeek depend on this: live playback reports position 0 and cannot be sought
    // in.
    const bool timeshift = state.Mode != pmLive;
    if (n == "PlaybackStatus") {
        // A station that is wanted counts as playing while it connects, waits
        // for a reconnect or buffers: the window shows Stop then, not Play.
        const char* status = "Stopped";
        // Tested first, so a paused timeshift reads "Paused" whatever Playback says.
        if (state.Mode == pmTsPaused)
            status = "Paused";
        else if (state.Mode == pmTsPlaying || state.Playback != psStopped)
            status = "Playing";
        return g_variant_new_string(status);
    }
    // Equal limits tell clients that the speed cannot be changed.
    if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate") return g_variant_new_double(1.0);
    if (n == "Volume") return g_variant_new_double(state.Volume / 100.0);
    if (n == "Position") {
        const double seconds = timeshift ? state.TimeshiftOffset : 0.0;
        // An offset of 12.5 s becomes 12500000.
        return g_variant_new_int64(static_cast<int64_t>(seconds * MicrosecondsPerSecond));
    }
    if (n == "CanGoNext" || n == "CanGoPrevious") return g_variant_new_boolean(state.StationCount > 0);
    if (n == "CanPlay")
        return g_variant_new_boolean((Core.Connection().AudioOk() || Core.AwaitingAudioDevice()) && (!state.StationUrl.empty() || state.StationCount > 0));
    if (n == "CanPause")
        return g_variant_new_boolean(state.CanPause);
    if (n == "CanSeek") return g_variant_new_boolean(timeshift);
    if (n == "CanControl") return g_variant_new_boolean(TRUE);
    if (n == "Metadata") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // Present even without a station; it is then the sole entry and holds the NoTrack path.
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(TrackId(state.StationUrl).c_str()));
        if (!state.StationUrl.empty()) {
            // A title that splits gives its own artist; otherwise the station stands for it.
            const TCleanTitle song = CleanTitle(state.Title, state.StationName);
            g_variant_builder_add(&builder, "{sv}", "xesam:title",
                                  Text(state.Title.empty() ? state.StationName : song.Title));
            GVariant* artist = Text(song.Artist.empty() ? state.StationName : song.Artist);
            // MPRIS defines the artist as a list, so the one name is wrapped in an array.
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_array(nullptr, &artist, 1));
            g_variant_builder_add(&builder, "{sv}", "xesam:album", Text(state.StationName));
            g_variant_builder_add(&builder, "{sv}", "xesam:url", Text(state.StationUrl));
            // The callback may be unset or return nothing; the program's icon then takes its
            // place.
            std::string art = Window.ArtFile ? Window.ArtFile() : std::string();
            if (art.empty()) art = Core.Folders().Program + "player.ico";
            // Gives null for a path that is not absolute, for example; the picture is then left
            // out and the other entries still go out.
            if (gchar* icon = g_filename_to_uri(art.c_str(), nullptr, nullptr)) {
                g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(icon));
                g_free(icon);
            }
        }
        return g_variant_builder_end(&builder);
    }
    return nullptr;
}

bool TMpris::SetProperty(const char* name, GVariant* value) {
    // A false here becomes the error reply in OnSetProperty.
    if (g_strcmp0(name, "Volume") != 0 || !g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return false;
    const double volume = std::clamp(g_variant_get_double(value), 0.0, 1.0);
    // Half is added because the conversion cuts off: 0.29 * 100 comes out just under 29 and would
    // otherwise give 28.
    Window.SetVolume(static_cast<int>(volume * 100 + 0.5));
    return true;
}

// Answers every call before any message box is shown; a command that had
// something to tell the user failed, and the caller hears why.
void TMpris::Call(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Has to exist before Run, since the reply below depends on the texts collected while the
    // command runs.
    TDeferredMessages messages;
    // An invocation may be answered once; the reply gives it up, so a second one would use a
    // released object.
    if (!Run(interface, method, parameters, invocation)) return;  // already answered
    // None of the methods returns a value, so success is an empty reply. The error goes through
    // "%s" so that a percent sign in the text is not read as a format.
    if (messages.Texts().empty())
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                              messages.Texts().front().c_str());
    // Follows the reply and costs little if the state listener has already sent the changes, as
    // equal values are dropped.
    PublishChanges();
}

bool TMpris::Run(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string m = method;
    // Tested for Raise and Quit; the other methods are told apart by name alone, which works
    // because no name occurs in both interfaces.
    const bool root = g_strcmp0(interface, RootInterface) == 0;
    if (root && m == "Raise") {
        Window.Raise();
    } else if (root && m == "Quit") {
        // Answered first: the close may ask a question (recording) or end the loop.
        if (!QuitSource)
            QuitSource = g_idle_add(
                +[](gpointer self) -> gboolean {
                    // Nothing may touch self after this, as closing the window can take the object
                    // with it.
                    static_cast<TMpris*>(self)->Quit();
                    return G_SOURCE_REMOVE;
                },
                this);
    } else if (m == "Next") {
        Core.StepStation(+1);
    } else if (m == "Previous") {
        Core.StepStation(-1);
    } else if (m == "Pause") {
        Core.MediaPause();
    } else if (m == "PlayPause") {
        Core.MediaPlayPause();
    } else if (m == "Stop") {
        Core.MediaStop();
    } else if (m == "Play") {
        Core.MediaPlay();
    } else if (m == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        // A signed distance from the current place: -5000000 skips back 5 s.
        Core.SkipBy(static_cast<double>(offset) / MicrosecondsPerSecond);
    } else if (m == "SetPosition") {
        const char* track = nullptr;
        gint64 position = 0;
        // "&o" borrows the path from parameters, so it is not freed here.
        g_variant_get(parameters, "(&ox)", &track, &position);
        // A request meant for an earlier station no longer matches the current id and is ignored,
        // as is a negative position; the caller still gets a normal reply.
        if (position >= 0 && TrackId(Core.Connection().CurrentStation().Url) == track)
            Core.SeekTo(static_cast<double>(position) / MicrosecondsPerSecond);
    } else if (m == "OpenUri") {
        const char* uri = nullptr;
        g_variant_get(parameters, "(&s)", &uri);
        // Both refusals answer the call themselves and return false, so Call sends no second
        // reply.
        if (!IsWebAddress(uri)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "Only http and https addresses can be played");
            return false;
        }
        if (std::strlen(uri) > MaxAddressLength) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "The address is longer than %zu bytes", MaxAddressLength);
            return false;
        }
        Core.OpenAddress(uri);
    }
    return true;
}

void TMpris::Quit() {
    // Cleared before Close, because the idle source ends by itself and the destructor must not
    // remove it again. If the window stays open, a later Quit can be queued.
    QuitSource = 0;
    Window.Close();
}

void TMpris::PublishChanges() {
    // Published stays empty until the objects are registered, so the first run after that sends
    // every listed property.
    if (!Connection || !RootId) return;
    // Generic because the two name lists are arrays of different length, 7 and 12.
    auto publish = [this](const char* interface, const auto& names) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        for (const char* name : names) {
            // Sinks the floating value, so this code owns one reference that it either drops or
            // stores.
            GVariant* value = g_variant_ref_sink(GetProperty(interface, name));
            // A reference into the map: a name seen for the first time gets a null entry, which
            // counts as changed.
            GVariant*& last = Published[std::string(interface) + "." + name];
            if (last && g_variant_equal(last, value)) {
                g_variant_unref(value);
                continue;
            }
            if (last) g_variant_unref(last);
            // The map takes over the reference and keeps it until a newer value or the destructor
            // releases it; the builder adds its own.
            last = value;
            g_variant_builder_add(&changed, "{sv}", name, value);
            any = true;
        }
        // Built even when nothing changed, because this is what uses up the builder and frees its
        // memory. The null stands for an empty list of invalidated properties.
        GVariant* body = g_variant_new("(sa{sv}as)", interface, &changed, nullptr);
        // Sending takes over the floating body; unsent, it has to be sunk and released by hand.
        if (any)
            g_dbus_connection_emit_signal(Connection, nullptr, ObjectPath, "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged", body, nullptr);
        else
            g_variant_unref(g_variant_ref_sink(body));
    };
    // Two calls, since a PropertiesChanged signal names a single interface.
    publish(RootInterface, RootProperties);
    publish(PlayerInterface, PlayerProperties);
}
