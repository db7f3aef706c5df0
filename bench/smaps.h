// What the kernel says about a process's memory: the totals of
// /proc/PID/smaps_rollup (RSS, PSS, private and anonymous pages) and, from
// /proc/PID/smaps, where those pages are mapped (per file, heap, stacks and
// anonymous mappings), to see which part of a program they belong to.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kwbench {

// Megabytes; PrivateMb is Private_Clean + Private_Dirty.
struct TMemory {
    double RssMb = -1, PssMb = -1, PrivateMb = -1, AnonMb = -1;
};

namespace smaps_detail {

// The kB of a "Key:   123 kB" line, or nothing when the line is another key.
inline std::optional<double> FieldMb(const std::string& line, const char* key) {
    const std::string prefix = std::string(key) + ":";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return std::atof(line.c_str() + prefix.size()) / 1024.0;
}

// Adds a field line of smaps or smaps_rollup to `m`; false for other lines.
inline bool AddField(const std::string& line, TMemory& m) {
    if (const auto v = FieldMb(line, "Rss")) return m.RssMb += *v, true;
    if (const auto v = FieldMb(line, "Pss")) return m.PssMb += *v, true;
    if (const auto v = FieldMb(line, "Private_Clean")) return m.PrivateMb += *v, true;
    if (const auto v = FieldMb(line, "Private_Dirty")) return m.PrivateMb += *v, true;
    if (const auto v = FieldMb(line, "Anonymous")) return m.AnonMb += *v, true;
    return false;
}

// The name a mapping line of smaps is grouped under: its file's base name,
// "[heap]", "[stack]", or "[anon]" for an unnamed mapping.
inline std::string MappingName(const std::string& header) {
    size_t field = 0, pos = 0;
    while (field < 5 && pos != std::string::npos) {  // address perms offset dev inode
        pos = header.find_first_not_of(' ', header.find(' ', pos));
        ++field;
    }
    if (pos == std::string::npos) return "[anon]";
    const std::string path = header.substr(pos);
    if (path.rfind("[stack", 0) == 0) return "[stack]";
    if (path.front() == '[') return path;
    return path.substr(path.rfind('/') + 1);
}

inline bool IsMappingHeader(const std::string& line) {
    const size_t dash = line.find('-');
    return dash != std::string::npos && dash > 0 &&
           line.find_first_not_of("0123456789abcdef") == dash;
}

}  // namespace smaps_detail

// The totals of /proc/PID/smaps_rollup; nothing when the process is gone.
inline std::optional<TMemory> MemoryOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) return std::nullopt;
    TMemory m{0, 0, 0, 0};
    bool any = false;
    for (std::string line; std::getline(in, line);) any |= smaps_detail::AddField(line, m);
    if (!any) return std::nullopt;
    return m;
}

// The memory of every mapping of `pid` grouped by name (see MappingName).
inline std::map<std::string, TMemory> MemoryByMapping(pid_t pid) {
    std::map<std::string, TMemory> groups;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    TMemory* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (smaps_detail::IsMappingHeader(line)) {
            auto [it, fresh] = groups.try_emplace(smaps_detail::MappingName(line), TMemory{0, 0, 0, 0});
            current = &it->second;
        } else if (current) {
            smaps_detail::AddField(line, *current);
        }
    }
    return groups;
}

// The `count` mappings with the most PSS, one line each, largest first.
inline void PrintLargestMappings(const std::string& who, const std::map<std::string, TMemory>& groups,
                                 size_t count) {
    std::vector<std::pair<std::string, TMemory>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.PssMb > b.second.PssMb; });
    std::printf("  where %s's pages are (RSS / PSS / private / anonymous MB, largest %zu of %zu mappings):\n",
                who.c_str(), std::min(count, sorted.size()), sorted.size());
    for (size_t i = 0; i < sorted.size() && i < count; ++i)
        std::printf("    %-34s %6.2f %6.2f %6.2f %6.2f\n", sorted[i].first.c_str(), sorted[i].second.RssMb,
                    sorted[i].second.PssMb, sorted[i].second.PrivateMb, sorted[i].second.AnonMb);
    std::fflush(stdout);
}

// Least-squares slope of `values` over `hours` (same length), per hour.
inline double SlopePerHour(const std::vector<double>& hours, const std::vector<double>& values) {
    const size_t n = std::min(hours.size(), values.size());
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) mx += hours[i], my += values[i];
    mx /= double(n);
    my /= double(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (hours[i] - mx) * (values[i] - my);
        sxx += (hours[i] - mx) * (hours[i] - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

}  // namespace kwbench
