/*
 * Reads memory figures from /proc/self/status and measures a peak against a baseline.
 */
#include "process_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kwtest {

long long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    size_t length = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1);
    return 0;
}

void PeakMemory::Reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // VmHWM starts again from VmRSS
    if (!clear.flush()) ADD_FAILURE() << "could not reset the peak memory (/proc/self/clear_refs)";
    // The baseline is read after the reset, so growth counts from here.
    base_kb_ = StatusKb("VmRSS");
}

long long PeakMemory::GrowthKb() const { return StatusKb("VmHWM") - base_kb_; }

}  // namespace kwtest
