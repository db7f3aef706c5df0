// Program folder, clock, text helpers and atomic file replacement.
#include "ucore_clock.h"
#include "ucore_files.h"
#include "ucore_folder.h"
#include "ucore_text.h"

#include <dirent.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>

// ---- Program folder ---------------------------------------------------------

namespace {

// Gives the root when getcwd fails, for instance because the folder was deleted. The buffer starts
// out filled with NULs, and the first one left marks the end of the path.
std::string CurrentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// readlink writes no NUL and returns the length, so the buffer is cut to n. An empty result means
// failure.
std::string ExecutablePath() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

}  // namespace

// The result ends in a slash, which RecordingsFolder needs because it appends its name directly.
// "/opt/app/player" gives "/opt/app/"; without a readable link the current directory is used.
std::string ExecutableFolder() {
    std::string exe = ExecutablePath();
    if (!exe.empty() && exe[0] != '/') exe = CurrentDirectory() + "/" + exe;
    const size_t slash = exe.rfind('/');
    std::string folder = slash == std::string::npos ? CurrentDirectory() : exe.substr(0, slash + 1);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string RecordingsFolder(const std::string& appFolder) { return appFolder + "AUFNAHME"; }

// ---- Clock ------------------------------------------------------------------

namespace {

// Guards both providers. Readers copy the function under the lock and call it after the release,
// so a provider that installs another one does not deadlock.
std::mutex NowLock;
std::function<TDateTime()> NowProvider;
std::function<double()> SteadyProvider;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the year before. The leap day then comes last in
    // its year and shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before a month, counted from March = 0: April (1) gives 155 / 5 = 31, May (2) gives 308
    // / 5 = 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives
// day 1, month 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The value is -25569, so subtracting it turns 1970-01-01 into day 25569.
const int64_t EpochOffset = DaysFromCivil(1899, 12, 30);  // TDateTime day 0
constexpr int64_t MsPerDay = 86400000;
// 0001-01-01 and 9999-12-31 23:59:59.999: keeps conversions away from overflow.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958466.0 - 1.0 / MsPerDay;

// Local time, so it jumps with daylight saving and when the clock is set; intervals belong to
// SteadySeconds.
TDateTime RealNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec) +
           static_cast<double>(ts.tv_nsec) / 1e9 / 86400.0;
}

}  // namespace

TDateTime Now() {
    std::function<TDateTime()> provider;
    {
        std::lock_guard<std::mutex> guard(NowLock);
        provider = NowProvider;
    }
    return provider ? provider() : RealNow();
}

// An empty function brings the real clock back.
void SetNowProvider(std::function<TDateTime()> provider) {
    std::lock_guard<std::mutex> guard(NowLock);
    NowProvider = std::move(provider);
}

namespace {

// Owns one GLib timeout. The source holds a raw pointer to this object, so the destructor must
// remove it and copying is forbidden. Ticks arrive only while the main loop runs.
class TMainLoopTicks final : public TTickSource {
public:
    explicit TMainLoopTicks(unsigned intervalMs) : IntervalMs(intervalMs) {}
    ~TMainLoopTicks() override {
        if (Source != 0) g_source_remove(Source);
    }
    TMainLoopTicks(const TMainLoopTicks&) = delete;
    TMainLoopTicks& operator=(const TMainLoopTicks&) = delete;

    void Start(std::function<void()> tick) override {
        OnTick = std::move(tick);
        // A second Start only swaps the callback; the running timer keeps its rhythm.
        if (Source != 0) return;
        Source = g_timeout_add(IntervalMs, +[](gpointer self) -> gboolean {
            static_cast<TMainLoopTicks*>(self)->OnTick();
            // Any other answer would make GLib drop the source and leave a dead id in Source.
            return G_SOURCE_CONTINUE;
        }, this);
    }

private:
    unsigned IntervalMs;
    std::function<void()> OnTick;
    guint Source = 0;
};

}  // namespace

std::unique_ptr<TTickSource> MainLoopTicks(unsigned intervalMs) { return std::make_unique<TMainLoopTicks>(intervalMs); }
// A steady provider comes first, then a replaced wall clock turned from days into seconds, so that
// setting Now alone moves both clocks together. The zero point differs between the sources, so
// only differences have a meaning.
double SteadySeconds() {
    std::function<TDateTime()> wall;
    std::function<double()> steady;
    {
        std::lock_guard<std::mutex> guard(NowLock);
        wall = NowProvider;
        steady = SteadyProvider;
    }
    if (steady) return steady();
    if (wall) return wall() * 86400.0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SetSteadyProvider(std::function<double()> provider) {
    std::lock_guard<std::mutex> guard(NowLock);
    SteadyProvider = std::move(provider);
}

bool IsValidDate(int year, int month, int day) {
    static const int daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // Full centuries are leap years only when 400 divides them: 2000-02-29 is valid, 1900-02-29 is
    // not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = daysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

// Does not check its arguments. The whole part is the day and the fraction the time: 1970-01-01
// 18:00 gives 25569.75. Before day 0 the time still counts forward, so 1899-12-29 06:00 is -0.75.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - EpochOffset);
    return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

void DecodeDateTime(TDateTime t, int& year, int& month, int& day, int& hour, int& minute,
                    int& second) {
    // NaN and infinity become day 0 and the rest is clamped, because llround has no defined result
    // for values beyond its range.
    if (!std::isfinite(t)) t = 0;
    if (t < MinDateTime) t = MinDateTime;
    if (t > MaxDateTime) t = MaxDateTime;
    // Round to the millisecond first so 20:00 stored as 0.8333… is not 19:59:59.
    const int64_t ms = std::llround(t * static_cast<double>(MsPerDay));
    int64_t dayNumber = ms / MsPerDay;
    int64_t msOfDay = ms % MsPerDay;
    // Division rounds toward zero, so a negative time has to move to the day before: -0.75 gives
    // day 0 and -64800000 ms, then day -1 and 21600000 ms, which is 06:00.
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --dayNumber;
    }
    CivilFromDays(dayNumber + EpochOffset, year, month, day);
    // Milliseconds are cut off here, so 19:59:59.900 stays 19:59:59.
    const int64_t secs = msOfDay / 1000;
    hour = static_cast<int>(secs / 3600);
    minute = static_cast<int>(secs / 60 % 60);
    second = static_cast<int>(secs % 60);
}

// Gives 1 for Sunday to 7 for Saturday. Day 2, 1900-01-01, gives (2 + 6) % 7 + 1 = 2, a Monday.
// floor keeps times before day 0 on their own day.
int DayOfWeek(TDateTime t) {
    int64_t day = static_cast<int64_t>(std::floor(t));
    int64_t mod = (day + 6) % 7;  // day 0 is a Saturday (7)
    if (mod < 0) mod += 7;
    return static_cast<int>(mod) + 1;
}

// Zero-padded from the year down to the second, so that sorting by name sorts by time; there are
// no colons, which SafeFileName would replace.
std::string FormatFileTimeStamp(TDateTime t) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(t, y, mo, d, h, mi, s);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d_%02d-%02d-%02d", y, mo, d, h, mi, s);
    return buffer;
}

// Seconds are dropped, not rounded: 19:59:59 shows as 19:59.
std::string FormatClockTime(TDateTime t) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(t, y, mo, d, h, mi, s);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", h, mi);
    return buffer;
}

// ---- Text helpers -----------------------------------------------------------

namespace {

// Covers the space and the control characters below it. Without the cast, bytes of UTF-8
// characters would be negative where char is signed and be trimmed too.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 32; }

// The result points into s, so it must not outlive that text.
std::string_view TrimmedView(std::string_view s) {
    size_t first = 0, last = s.size();
    while (first < last && IsTrimmable(s[first])) ++first;
    while (last > first && IsTrimmable(s[last - 1])) --last;
    return s.substr(first, last - first);
}

// Start of the UTF-8 character that holds byte `pos` (continuation bytes skipped back).
size_t CharacterStart(const std::string& s, size_t pos) {
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

std::string Trim(const std::string& s) { return std::string(TrimmedView(s)); }

// Drops U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, recognised by their UTF-8
// bytes. They are invisible but can change the order in which a name is displayed.
std::string WithoutBidiControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions past the end read as 0, which fits no pattern, so a sequence cut off at the
        // end is copied as it is.
        const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        const bool arabicMark = byte(0) == 0xD8 && byte(1) == 0x9C;
        const bool marks = byte(0) == 0xE2 && ((byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F ||
                                                                     (byte(2) >= 0xAA && byte(2) <= 0xAE))) ||
                                               (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9));
        if (arabicMark || marks) {
            // One less than the length of the sequence; the loop's own step skips the last byte.
            i += arabicMark ? 1 : 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// If the first byte to go lies inside a character, the whole character goes: "aä" has three bytes,
// and cut to two it gives "a".
std::string CutUtf8(std::string s, size_t maxBytes) {
    if (s.size() > maxBytes) s.resize(CharacterStart(s, maxBytes));
    return s;
}

// The steps build on each other: "-..a/b" becomes "-..a_b", then "..a_b", then "__a_b". The dots
// come after the dashes, since removing a dash can bring a dot to the front. A name with nothing
// left gives "Aufnahme".
std::string SafeFileName(const std::string& name) {
    constexpr size_t MaxBytes = 60;
    std::string result = Trim(WithoutBidiControls(name));
    for (char& c : result) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    // Trimmed a second time because the cut can leave a blank at the end.
    result = Trim(CutUtf8(std::move(result), MaxBytes));  // stays valid UTF-8
    // A leading dash makes a name that commands take for an option.
    const size_t start = result.find_first_not_of("- ");
    result.erase(0, start == std::string::npos ? result.size() : start);
    // Leading dots would make hidden files and "." / ".." folder names.
    for (size_t i = 0; i < result.size() && result[i] == '.'; ++i) result[i] = '_';
    return result.empty() ? "Aufnahme" : result;
}

std::string HostOfUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    const std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/:?"));
}

namespace {

// The five predefined entities, in one pass and in place (the text only
// shrinks). A replaced "&amp;" is not read again, so "&amp;lt;" gives "&lt;".
void UnescapeEntities(std::string& s) {
    static constexpr std::pair<std::string_view, char> Entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    size_t in = s.find('&');
    if (in == std::string::npos) return;
    size_t out = in;
    while (in < s.size()) {
        const std::string_view rest = std::string_view(s).substr(in);
        const auto* entity = std::find_if(std::begin(Entities), std::end(Entities),
                                          [&](const auto& e) { return rest.starts_with(e.first); });
        // An entity is longer than its character, so out never overtakes in and no unread text is
        // overwritten. An unknown entity or a lone "&" is copied unchanged.
        if (entity != std::end(Entities)) {
            s[out++] = entity->second;
            in += entity->first.size();
        } else {
            s[out++] = s[in++];
        }
    }
    s.resize(out);
}

}  // namespace

std::string XmlUnescape(const std::string& s) {
    std::string out = s;
    UnescapeEntities(out);
    return out;
}

// Looks for the exact text of the tag, so an opening tag with attributes is not found. The first
// closing tag after it ends the value. A missing tag gives an empty text, just like an empty
// element.
std::string TagValue(std::string_view block, std::string_view name) {
    const std::string open = std::string("<").append(name).append(">");
    const size_t openPos = block.find(open);
    if (openPos == std::string_view::npos) return {};
    const size_t contentStart = openPos + open.size();
    const size_t closePos = block.find(std::string("</").append(name).append(">"), contentStart);
    if (closePos == std::string_view::npos) return {};
    // Entities hold no blanks, so trimming before unescaping gives the same
    // text and spares a copy.
    std::string value(TrimmedView(block.substr(contentStart, closePos - contentStart)));
    UnescapeEntities(value);
    return value;
}

// ---- Atomic file replacement -----------------------------------------------

namespace {

// Owns a descriptor; a negative one counts as none. Close exists beside the destructor because
// closing can report a write error, which WriteFileAtomic must know before it renames.
class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd; }
    bool Close() {
        const int fd = Fd;
        // Cleared first, so that the destructor does not close the same number again when it may
        // already belong to another file.
        Fd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int Fd;
};

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links (also a dangling one) to the file that is
// really written, so that replacing it keeps the links intact.
std::string ResolveLinks(std::string path) {
    // The limit ends a circle of links. What comes back then is still a link, which MayReplaceFile
    // refuses because it is not a regular file.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return path;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the folder of the link, not from the current directory:
        // "/a/x" pointing to "../b/f" becomes "/a/../b/f".
        path = target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

// umask can only be read by setting it; do that once, before any thread runs.
mode_t ReadUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}
const mode_t ProcessUmask = ReadUmask();

// Whether the user may write the file itself: what the kernel grants the
// effective ids (mode, ACLs, read-only mounts). Root is granted everything,
// so root is held to the owner's write bit: a file made read-only with chmod
// stays as it is for root too.
bool MayReplaceFile(const std::string& path, const struct stat& st) {
    // These checks are needed because rename asks only for rights on the folder and would replace
    // a read-only file.
    if (!IsDataFile(st)) return false;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    return geteuid() != 0 || (st.st_mode & S_IWUSR) != 0;
}

// Gives the temporary file what the file it replaces has: owner, group and
// mode (owner first: a change of owner clears the set-id bits). A new file
// gets the usual 0666 less umask.
bool TakeOverAttributes(int fd, const struct stat* replaced) {
    // mkostemp creates the file for its owner alone (0600), so a new file needs its mode set too.
    if (replaced == nullptr) return fchmod(fd, 0666 & ~ProcessUmask) == 0;
    struct stat own {};
    if (fstat(fd, &own) != 0) return false;
    if ((own.st_uid != replaced->st_uid || own.st_gid != replaced->st_gid) &&
        fchown(fd, replaced->st_uid, replaced->st_gid) != 0)
        return false;
    // The mask removes the file type and keeps the permission, set-id and sticky bits.
    return fchmod(fd, replaced->st_mode & 07777) == 0;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a rewrite: hidden, beside the target.
constexpr std::string_view TempInfix = ".tmp-";
constexpr size_t TempRandomChars = 6;  // mkostemp's XXXXXX
// Our rewrites take milliseconds; a temporary file older than this was left by a killed run.
constexpr time_t TempFileAgeSeconds = 60;

// "/app/player.ini" gives "/app/.player.ini.tmp-". It has to be the same folder, since rename does
// not work across file systems.
std::string TempPrefixFor(const std::string& target) {
    return DirectoryOf(target) + "/." + FileNameOf(target) + std::string(TempInfix);
}

// Length and alphabet must both fit, so that a file like ".player.ini.tmp-old" is not deleted as a
// leftover.
bool IsTempSuffix(std::string_view rest) {
    return rest.size() == TempRandomChars &&
           std::all_of(rest.begin(), rest.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

bool IsDataFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size <= MaxDataFileBytes;
}

// A reader sees either the old content or the new, never a part: the data goes to a temporary
// file, which takes the target's name only when complete. If a step up to the rename fails, the
// target stays as it was and the temporary file is removed.
bool WriteFileAtomic(const std::string& path, const std::string& data) {
    if (path.empty()) return false;
    const std::string target = ResolveLinks(path);
    struct stat replaced {};
    const bool exists = lstat(target.c_str(), &replaced) == 0;
    // ENOENT means a new file. After any other error it is unknown what would be replaced, so
    // nothing is written.
    if (!exists && errno != ENOENT) return false;
    if (exists && !MayReplaceFile(target, replaced)) return false;
    std::string temp = TempPrefixFor(target) + std::string(TempRandomChars, 'X');
    // Fills in the X in temp itself, so temp is the real name for rename and unlink below.
    TFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) return false;
    // Without fsync before the rename, a power cut could leave the target's name on a file whose
    // data never reached the disk.
    const bool written = WriteAll(fd.Get(), data) &&
                         TakeOverAttributes(fd.Get(), exists ? &replaced : nullptr) &&
                         fsync(fd.Get()) == 0;
    // Close stands first so that it runs even after a failed write; rename is reached only when
    // both went well.
    if (!fd.Close() || !written || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    TFd dir(open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result does not count: the new file is already in place.
    if (dir.Get() >= 0) fsync(dir.Get());
    return true;
}

void DeleteStaleTempFiles(const std::string& path) {
    if (path.empty()) return;
    // Links are resolved as in WriteFileAtomic, because the temporary files lie beside the real
    // file and not beside the link.
    const std::string prefix = TempPrefixFor(ResolveLinks(path));
    const std::string folder = DirectoryOf(prefix);
    const std::string namePrefix = FileNameOf(prefix);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(namePrefix) || !IsTempSuffix(name.substr(namePrefix.size()))) continue;
        const std::string file = folder + "/" + std::string(name);
        struct stat st {};
        // lstat does not follow links, so a link with a fitting name is left alone.
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A fresh one may belong to a rewrite another player in this folder is doing right now.
        if (time(nullptr) - st.st_mtime > TempFileAgeSeconds) unlink(file.c_str());
    }
    closedir(dir);
}

// write may take fewer bytes than asked, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. On failure a part may already be written.
bool WriteAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise the loop could run forever without progress.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
