// The causes of a recording that stores nothing; see urecorder_trouble.h.
#include "urecorder_trouble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ucore.h"

namespace {

// About four seconds of a 128 kbit/s recording: a disk that cannot take this
// cannot take the recording either.
constexpr size_t ProbeBytes = 64 * 1024;

// An unnamed file where the file system offers it, else a named one removed at once.
int OpenProbe(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/.schreibprobe-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::string StorageTroubleText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "Datenträger voll";
    case EFBIG:
        return "Datei zu groß für den Datenträger";
    case EROFS:
    case EACCES:
    case EPERM:
        return "Ordner schreibgeschützt";
    case ENOENT:
    case ENOTDIR:
        return "Ordner nicht vorhanden";
    case EIO:
        return "Fehler des Datenträgers";
    default:
        return "Schreibfehler (Fehler " + std::to_string(error) + ")";
    }
}

std::string RecordingFailedText(const std::string& cause) { return "Aufnahme fehlgeschlagen \u2013 " + cause; }

int ProbeFolder(const std::string& folder) {
    const int fd = OpenProbe(folder);
    if (fd < 0) return errno != 0 ? errno : EIO;
    const std::string data(ProbeBytes, '\0');
    const bool written = WriteAll(fd, data.data(), data.size());
    const int error = written ? 0 : (errno != 0 ? errno : ENOSPC);
    ::close(fd);
    return error;
}
