// The titles heard; see utitle_history.h.
#include "utitle_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "ucore_files.h"
#include "ucore_text.h"
#include "ulog.h"

namespace {

// Bounds of what is kept and read: a field longer than its bound is cut (when
// written) or its line skipped (when read); the file is read up to the
// size that its entries can fill at most.
constexpr size_t MaxStationBytes = 512;
constexpr size_t MaxTitleBytes = 1024;
// The time's 19 characters and three tabs take 22 of the spare 64 bytes, so a line with every
// field at its bound still passes ParseLine's length check.
constexpr size_t MaxLineBytes = MaxStationBytes + MaxAddressLength + MaxTitleBytes + 64;
constexpr size_t MaxFileBytes = TTitleHistory::MaxEntries * MaxLineBytes;

const char* const Comment = "# Klangwerft Player: Titelverlauf, neuester zuerst (Zeit, Sender, Adresse, Titel)";

// One line's field: no tab or line break can split it, no control
// character reaches a list row, and it is valid UTF-8, cut to `maxBytes`
// at a character's start.
std::string Field(const std::string& text, size_t maxBytes) {
    // The conversion comes before the cut because a Latin-1 byte above 0x7F grows to two bytes in
    // UTF-8.
    std::string field = IsValidUtf8(text) ? text : Latin1ToUtf8(text);
    // Without the cast, a signed char would make bytes from 0x80 up negative, and every non-ASCII
    // character would turn into spaces.
    for (char& c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return CutUtf8(std::move(field), maxBytes);
}

std::string FormatTime(TDateTime t) {
    int year, month, day, hour, minute, second;
    DecodeDateTime(t, year, month, day, hour, minute, second);
    char text[32];
    // A four-digit year gives exactly the 19 characters that ParseTime insists on; fractions of a
    // second are not kept.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

bool ParseTime(std::string_view text, TDateTime& t) {
    if (text.size() != 19) return false;
    int year, month, day, hour, minute, second;
    char tail;
    // sscanf needs a terminating null, which a view into the middle of the file's text does not
    // have.
    const std::string copy(text);
    // The final %c catches leftovers: "2024-5-01 10:00:00x" also has 19 characters but converts
    // seven items, not six, and is refused.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) !=
        6)
        return false;
    // %2d accepts a sign, so "-1" gets as far as this check.
    if (!IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
        second < 0)
        return false;
    t = EncodeDateTime(year, month, day, hour, minute, second);
    return true;
}

// Empty fields are kept, so a missing station does not shift the address. The views point into
// `line` and must not outlive its text.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        // A fifth field is enough for ParseLine to refuse the line, so the rest is not split.
        if (tab == std::string_view::npos || fields.size() > 4) return fields;
        start = tab + 1;
    }
}

// On false, `entry` may be partly filled and must be discarded.
bool ParseLine(std::string_view line, THistoryEntry& entry) {
    // Left in place, the '\r' of a CRLF file would push a title of exactly 1024 bytes over its
    // bound.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.size() > MaxLineBytes || !IsValidUtf8(line)) return false;
    const std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() != 4 || !ParseTime(fields[0], entry.Time)) return false;
    if (fields[1].size() > MaxStationBytes || fields[2].size() > MaxAddressLength || fields[3].size() > MaxTitleBytes)
        return false;
    // Encoding and lengths are already checked, so here Field only turns remaining control
    // characters into spaces.
    entry.Station = Field(std::string(fields[1]), MaxStationBytes);
    entry.StationUrl = Field(std::string(fields[2]), MaxAddressLength);
    entry.Title = Trim(Field(std::string(fields[3]), MaxTitleBytes));
    return !entry.Title.empty();
}

// The file's first MaxFileBytes; empty when it is missing or no data file.
std::string ReadBounded(const std::string& path) {
    // O_NONBLOCK keeps a FIFO of this name from blocking the open until a writer comes; the
    // S_ISREG check then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(MaxFileBytes);
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // End of file and a read error both end the loop, keeping what was read so far.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    return text;
}

}  // namespace

std::string HistoryFileText(const THistoryList& entries) {
    std::string text = std::string(Comment) + "\n";
    // Entries from Add pass through Field unchanged; a list built elsewhere is cleaned here, so
    // its tabs or line breaks cannot split a line.
    for (const THistoryEntry& e : entries)
        text += FormatTime(e.Time) + "\t" + Field(e.Station, MaxStationBytes) + "\t" +
                Field(e.StationUrl, MaxAddressLength) + "\t" + Field(e.Title, MaxTitleBytes) + "\n";
    return text;
}

THistoryList ParseHistoryText(std::string_view text) {
    THistoryList entries;
    // A UTF-8 byte-order mark, as an editor may leave it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Only accepted entries count towards the limit, not comments or skipped lines.
    for (size_t start = 0; start < text.size() && entries.size() < TTitleHistory::MaxEntries;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        THistoryEntry entry;
        if (ParseLine(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

TTitleHistory::TTitleHistory(std::string path) : Path(std::move(path)) {
    if (!Path.empty()) List = ParseHistoryText(ReadBounded(Path));
    // Ids are not stored, and they do not follow age: of three entries read, the newest gets 1 and
    // the oldest 3, and the next one added gets 4.
    for (THistoryEntry& entry : List) entry.Id = NextId++;
}

uint64_t TTitleHistory::Add(TDateTime time, const std::string& station, const std::string& url,
                            const std::string& title) {
    // Cleaned before the comparison below, so that a repeat is matched in the form in which the
    // list holds it.
    const std::string cleanTitle = Trim(Field(title, MaxTitleBytes));
    const std::string cleanStation = Field(station, MaxStationBytes);
    if (cleanTitle.empty()) return 0;
    // Only the newest entry is compared: A, B, A makes three entries. A repeat keeps the first
    // one's time and address, also when that entry came from the file.
    if (!List.empty() && List.front().Title == cleanTitle && List.front().Station == cleanStation) return 0;
    List.push_front({time, cleanStation, Field(url, MaxAddressLength), cleanTitle, NextId++});
    while (List.size() > MaxEntries) List.pop_back();
    // After a failed write the entry stays in the list, and the next added title writes the whole
    // list again.
    if (!Path.empty() && !WriteFileAtomic(Path, HistoryFileText(List)))
        PLAYER_LOG("player", "cannot write %s", Path.c_str());
    return List.front().Id;
}

// The pointer stays good while its entry is in the list, as a deque's push_front and pop_back do
// not move other elements; it dangles once Add drops that entry as the oldest.
const THistoryEntry* TTitleHistory::Find(uint64_t id) const {
    if (id == 0) return nullptr;
    for (const THistoryEntry& entry : List)
        if (entry.Id == id) return &entry;
    return nullptr;
}
