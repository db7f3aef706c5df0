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

#include <cerrno>
#include <cinttypes>
#include <list>
#include <cstdio>
#include <cstring>

#include "ucommandline.h"
#include "ucore.h"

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

// The folder's lock is ours; the bus name is claimed beside the socket so
// that starts with a bus find us there too.
TInstanceRole TSingleInstance::ClaimOnBus(const TStation& station) {
    Bus = std::make_unique<TBus>();
    Bus->Connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!Bus->Connection) {
        Bus.reset();
        return irFirst;
    }
    g_dbus_connection_set_exit_on_close(Bus->Connection, FALSE);
    // The object is in place before the name, so no caller finds the name without it.
    Bus->Info = g_dbus_node_info_new_for_xml(Introspection, nullptr);
    Bus->ObjectId = g_dbus_connection_register_object(Bus->Connection, ObjectPath, Bus->Info->interfaces[0],
                                                      &OpenVTable, this, nullptr, nullptr);
    const std::string name = BusNameFor(Folder);
    // A player that holds the name without the lock (an earlier version)
    // is the folder's player still; it may end between our two calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const guint32 answer = RequestName(Bus->Connection, name);
        if (answer == 1) return irFirst;
        if (answer == 0) {  // a bus that gives us no name: the socket serves alone
            Bus.reset();
            return irFirst;
        }
        if (answer == 3 && CallOpen(Bus->Connection, name, station)) return irHandedOver;
    }
    return irUnreachable;
}

// ---- the lock file and the socket ----

// A request being read: its bytes so far and its deadline. Closed when it
// is answered, when it takes longer than its deadline, or when newer ones
// need its place.
struct TRequest {
    TSingleInstance* Owner = nullptr;
    int Fd = -1;
    std::string Line;
    guint ReadWatch = 0;
    guint DeadlineWatch = 0;
    ~TRequest() {
        if (ReadWatch) g_source_remove(ReadWatch);
        if (DeadlineWatch) g_source_remove(DeadlineWatch);
        if (Fd >= 0) close(Fd);
    }
};

// Thread: GUI (main loop) only. Requests are read without blocking as their
// bytes come, so no client holds the window.
struct TSingleInstance::TSocket {
    int LockFd = -1;
    int ListenFd = -1;
    int FolderFd = -1;
    guint Watch = 0;
    std::string Path;
    std::list<std::unique_ptr<TRequest>> Requests;  // oldest first
    ~TSocket() {
        Requests.clear();
        if (Watch) g_source_remove(Watch);
        if (ListenFd >= 0) {
            unlink(Path.c_str());
            close(ListenFd);
        }
        if (FolderFd >= 0) close(FolderFd);
        if (LockFd >= 0) close(LockFd);  // releases the lock
    }
    void Drop(TRequest* request) {
        Requests.remove_if([request](const std::unique_ptr<TRequest>& r) { return r.get() == request; });
    }
};

namespace {

// A request is one short line written at once; a client gets this long.
constexpr guint RequestDeadlineMs = 1000;
// Open requests at most; a newer one closes the oldest.
constexpr size_t MaxOpenRequests = 8;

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

}  // namespace

// Bytes of a request as they come; the whole line is answered and delivered.
gboolean TSingleInstance::OnRequestReadable(gint fd, GIOCondition, gpointer data) {
    // The request removes its sources when it goes, so it outlives them.
    auto* request = static_cast<TRequest*>(data);
    TSingleInstance* self = request->Owner;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) request->Line.append(buffer, static_cast<size_t>(n));
    const size_t end = request->Line.find('\n');
    if (end == std::string::npos) {
        if (n > 0 && request->Line.size() <= MaxRequestBytes) return G_SOURCE_CONTINUE;
        self->Socket->Drop(request);  // closed early or too long
        return G_SOURCE_REMOVE;
    }
    const std::string line = request->Line.substr(0, end);
    const size_t tab = line.find('\t');
    const std::string url = line.substr(0, tab);
    const TStation station = Checked(url, tab == std::string::npos ? "" : line.substr(tab + 1));
    const bool valid = end <= MaxRequestBytes && (url.empty() || !station.Url.empty());
    // A fresh socket's buffer holds the short answer; it never waits.
    const char* answer = valid ? "ok\n" : "invalid\n";
    (void)!send(fd, answer, strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
    self->Socket->Drop(request);
    // The handler may ask the user and so run the main loop: the request is gone by then.
    if (valid) self->Deliver(station);
    return G_SOURCE_REMOVE;
}

gboolean TSingleInstance::OnRequestDeadline(gpointer data) {
    auto* request = static_cast<TRequest*>(data);
    request->DeadlineWatch = 0;  // this source ends with the return
    request->Owner->Socket->Drop(request);
    return G_SOURCE_REMOVE;
}

gboolean TSingleInstance::OnConnection(gint listenFd, GIOCondition, gpointer data) {
    auto* self = static_cast<TSingleInstance*>(data);
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return G_SOURCE_CONTINUE;
        TSocket& s = *self->Socket;
        if (s.Requests.size() >= MaxOpenRequests) s.Requests.pop_front();
        auto request = std::make_unique<TRequest>();
        request->Owner = self;
        request->Fd = fd;
        request->ReadWatch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                           OnRequestReadable, request.get());
        request->DeadlineWatch = g_timeout_add(RequestDeadlineMs, OnRequestDeadline, request.get());
        s.Requests.push_back(std::move(request));
    }
}

// The folder's player holds the lock: over its bus name when there is a
// bus, else (or when it has no name there) over its socket.
bool TSingleInstance::HandOver(const TStation& station) {
    if (SessionBusConfigured()) {
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection) {
            const bool sent = CallOpen(connection, BusNameFor(Folder), station);
            g_object_unref(connection);
            if (sent) return true;
        }
    }
    sockaddr_un address{};
    std::string path;
    return SocketAddress(Folder, Socket->FolderFd, address, path) && SendOverSocket(address, station);
}

namespace {

// Why a lock path cannot serve, in the user's words.
std::string LockProblem(int error) {
    switch (error) {
        case ELOOP: return "sie ist ein symbolischer Verweis";
        case EISDIR: return "sie ist ein Ordner";
        case EACCES:
        case EPERM: return "keine Berechtigung";
        case EROFS: return "der Ordner ist schreibgeschützt";
        case ENOSPC: return "der Datenträger ist voll";
        default: return "Fehler " + std::to_string(error);
    }
}

}  // namespace

// Opens the lock file, never following a link; only a regular file serves.
TSingleInstance::TLock TSingleInstance::TakeLock() {
    const std::string path = Folder + LockName;
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // One we may not write to (made by someone else) still takes a lock.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) {
        Refusal = LockProblem(errno);
        return lkUnusable;
    }
    Socket->LockFd = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Refusal = "sie ist keine gewöhnliche Datei";
        return lkUnusable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lkOurs;
    if (errno == EWOULDBLOCK) return lkHeld;
    Refusal = LockProblem(errno);
    return lkUnusable;
}

// Serves the socket beside the data files; without it only the bus reaches us.
void TSingleInstance::Listen() {
    TSocket& s = *Socket;
    sockaddr_un address{};
    std::string path;
    if (!SocketAddress(Folder, s.FolderFd, address, path)) return;
    unlink(path.c_str());  // ours now: one left by a player that died is stale
    s.ListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.ListenFd < 0) return;
    const mode_t old = umask(0077);
    const bool bound = bind(s.ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(s.ListenFd, 64) != 0) {
        close(s.ListenFd);
        s.ListenFd = -1;
        return;
    }
    s.Path = path;
    s.Watch = g_unix_fd_add(s.ListenFd, G_IO_IN, OnConnection, this);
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

// The lock file decides, with a bus or without: two starts of one folder
// never both become its player, whatever their environment.
TInstanceRole TSingleInstance::Claim(const TStation& station) {
    Socket = std::make_unique<TSocket>();
    switch (TakeLock()) {
        case lkUnusable: Socket.reset(); return irRefused;
        case lkHeld: {
            const bool sent = HandOver(station);
            Socket.reset();
            return sent ? irHandedOver : irUnreachable;
        }
        case lkOurs: break;
    }
    Listen();
    if (!SessionBusConfigured()) return irFirst;
    const TInstanceRole role = ClaimOnBus(station);
    if (role != irFirst) {
        Bus.reset();
        Socket.reset();
    }
    return role;
}

std::string TSingleInstance::RefusalText() const {
    return "Die Sperrdatei " + Folder + LockName + " ist nicht nutzbar (" + Refusal +
           "). Damit nicht zwei Player denselben Ordner benutzen, startet der Player nicht; "
           "bitte die Datei entfernen.";
}

void TSingleInstance::Serve(std::function<void(const TStation&)> handler) { Handler = std::move(handler); }

void TSingleInstance::Deliver(const TStation& station) {
    if (Handler) Handler(station);
}
