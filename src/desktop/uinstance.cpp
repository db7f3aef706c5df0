// One player per program folder: the session-bus and the lock-file transport.
#include "uinstance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ucommandline.h"
#include "ucore_files.h"
#include "ucore_stations.h"

namespace {

const char* const ObjectPath = "/de/klangwerft/Player";
const char* const Interface = "de.klangwerft.Player.Instance";
const char* const Introspection =
    "<node><interface name='de.klangwerft.Player.Instance'>"
    "<method name='Open'><arg direction='in' name='Address' type='s'/>"
    "<arg direction='in' name='Name' type='s'/></method>"
    "</interface></node>";
const char* const LockName = ".klangwerft-player.lock";
const char* const SocketName = ".klangwerft-player.socket";
// A running player answers at once; one that is starting needs a moment.
constexpr int AnswerTimeoutMs = 10000;
constexpr int ConnectAttempts = 100;     // 50 ms apart
constexpr size_t MaxRequestBytes = MaxAddressBytes + 1024;

// A station as it crosses to the running player: nothing that is not a
// playable address, names without line ends.
TStation Checked(const std::string& url, const std::string& name) {
    TStation station;
    if (!IsPlayableAddress(url)) return station;
    station.Url = url;
    for (char c : name.substr(0, 256))
        if (static_cast<unsigned char>(c) >= 0x20) station.Name += c;
    if (!g_utf8_validate(station.Name.data(), static_cast<gssize>(station.Name.size()), nullptr))
        station.Name.clear();
    return station;
}

// The folder as the kernel sees it: two spellings of one folder are one player.
std::string CanonicalFolder(const std::string& folder) {
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return folder;
    std::string result = real;
    free(real);
    return result;
}

}  // namespace

// ---- the session bus ----

struct TSingleInstance::TBus {
    GDBusConnection* Connection = nullptr;
    guint ObjectId = 0;
    GDBusNodeInfo* Info = nullptr;
    ~TBus() {
        if (ObjectId) g_dbus_connection_unregister_object(Connection, ObjectId);
        if (Info) g_dbus_node_info_unref(Info);
        if (Connection) g_object_unref(Connection);
    }
};

std::string TSingleInstance::BusNameFor(const std::string& folder) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : CanonicalFolder(folder)) hash = (hash ^ c) * 1099511628211ull;
    char name[80];
    std::snprintf(name, sizeof name, "de.klangwerft.Player.Folder_%016" PRIx64, hash);
    return name;
}

namespace {

void OnOpen(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer self) {
    if (strcmp(method, "Open") == 0) {
        const char* url = nullptr;
        const char* name = nullptr;
        g_variant_get(parameters, "(&s&s)", &url, &name);
        const TStation station = Checked(url, name);
        if (*url && station.Url.empty()) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "Only http and https addresses up to 8 KB can be played");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static_cast<TSingleInstance*>(self)->Deliver(station);
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
}

const GDBusInterfaceVTable OpenVTable = {OnOpen, nullptr, nullptr, {}};

// RequestName's answer: 1 primary owner, 3 exists; 0 on failure.
guint32 RequestName(GDBusConnection* connection, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        AnswerTimeoutMs, nullptr, nullptr);
    if (!reply) return 0;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
}

bool CallOpen(GDBusConnection* connection, const std::string& name, const TStation& station) {
    GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), ObjectPath, Interface, "Open",
                                                  g_variant_new("(ss)", station.Url.c_str(), station.Name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, AnswerTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

TInstanceRole TSingleInstance::ClaimOnBus(const TStation& station) {
    Bus = std::make_unique<TBus>();
    Bus->Connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!Bus->Connection) {
        Bus.reset();
        return ClaimByLock(station);
    }
    g_dbus_connection_set_exit_on_close(Bus->Connection, FALSE);
    // The object is in place before the name, so no caller finds the name without it.
    Bus->Info = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    Bus->ObjectId = g_dbus_connection_register_object(Bus->Connection, ObjectPath, Bus->Info->interfaces[0],
                                                      &OpenVTable, this, nullptr, nullptr);
    const std::string name = BusNameFor(Folder);
    // The running player may end between our two calls; then try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const guint32 answer = RequestName(Bus->Connection, name);
        if (answer == 1) return irFirst;
        if (answer == 0) {  // a bus that gives us no name: the lock file instead
            Bus.reset();
            return ClaimByLock(station);
        }
        if (answer == 3 && CallOpen(Bus->Connection, name, station)) return irHandedOver;
    }
    return irUnreachable;
}

// ---- the lock file and the socket ----

struct TSingleInstance::TSocket {
    int LockFd = -1;
    int ListenFd = -1;
    int FolderFd = -1;
    guint Watch = 0;
    std::string Path;
    ~TSocket() {
        if (Watch) g_source_remove(Watch);
        if (ListenFd >= 0) {
            unlink(Path.c_str());
            close(ListenFd);
        }
        if (FolderFd >= 0) close(FolderFd);
        if (LockFd >= 0) close(LockFd);  // releases the lock
    }
};

namespace {

// The socket's address; a folder too long for one is reached through its descriptor.
bool SocketAddress(const std::string& folder, int& folderFd, sockaddr_un& address, std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    path = folder + SocketName;
    if (path.size() >= sizeof address.sun_path) {
        if (folderFd < 0) folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) return false;
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + SocketName;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One line of at most `limit` bytes, within the socket's receive timeout.
bool ReadLine(int fd, size_t limit, std::string& line) {
    line.clear();
    char c = 0;
    while (line.size() <= limit) {
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

void SetTimeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// "address TAB name LF", answered by "ok LF".
bool SendOverSocket(const sockaddr_un& address, const TStation& station) {
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            SetTimeouts(fd, AnswerTimeoutMs);
            std::string answer;
            const bool ok = WriteAll(fd, station.Url + "\t" + station.Name + "\n") && ReadLine(fd, 16, answer) &&
                            answer == "ok";
            close(fd);
            return ok;
        }
        close(fd);
        g_usleep(50 * 1000);  // the running player may still be binding its socket
    }
    return false;
}

gboolean OnConnection(gint listenFd, GIOCondition, gpointer self) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return G_SOURCE_CONTINUE;
    // Only our own user's processes can reach the socket; they write at once.
    SetTimeouts(fd, 500);
    std::string line;
    if (ReadLine(fd, MaxRequestBytes, line)) {
        const size_t tab = line.find('\t');
        const std::string url = line.substr(0, tab);
        const TStation station = Checked(url, tab == std::string::npos ? "" : line.substr(tab + 1));
        const bool valid = url.empty() || !station.Url.empty();
        WriteAll(fd, valid ? "ok\n" : "invalid\n");
        close(fd);
        if (valid) static_cast<TSingleInstance*>(self)->Deliver(station);
        return G_SOURCE_CONTINUE;
    }
    close(fd);
    return G_SOURCE_CONTINUE;
}

}  // namespace

TInstanceRole TSingleInstance::ClaimByLock(const TStation& station) {
    Socket = std::make_unique<TSocket>();
    TSocket& s = *Socket;
    s.LockFd = open((Folder + LockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder we cannot write to holds no files of ours to protect.
    if (s.LockFd < 0) return irFirst;
    sockaddr_un address{};
    std::string path;
    if (!SocketAddress(Folder, s.FolderFd, address, path)) return irFirst;
    if (flock(s.LockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool sent = SendOverSocket(address, station);
        Socket.reset();
        return sent ? irHandedOver : irUnreachable;
    }
    // Ours: a socket left by a player that died is stale.
    unlink(path.c_str());
    s.ListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.ListenFd < 0) return irFirst;
    const mode_t old = umask(0077);
    const bool bound = bind(s.ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(s.ListenFd, 8) != 0) {
        close(s.ListenFd);
        s.ListenFd = -1;
        return irFirst;
    }
    s.Path = path;
    s.Watch = g_unix_fd_add(s.ListenFd, G_IO_IN, OnConnection, this);
    return irFirst;
}

// ---- both ----

bool SessionBusConfigured() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TSingleInstance::TSingleInstance(std::string folder) : Folder(std::move(folder)) {}

TSingleInstance::~TSingleInstance() = default;

TInstanceRole TSingleInstance::Claim(const TStation& station) {
    return SessionBusConfigured() ? ClaimOnBus(station) : ClaimByLock(station);
}

void TSingleInstance::Serve(std::function<void(const TStation&)> handler) { Handler = std::move(handler); }

void TSingleInstance::Deliver(const TStation& station) {
    if (Handler) Handler(station);
}
