// Goals of the benchmarks, printed as met or missed with the ratio of the
// measured figure to its limit (below 1 is met for an upper limit).
#pragma once

#include <cstdio>
#include <string>

namespace kwbench {

// "goal <what>: <value> <unit> <= <limit> <unit>: met (ratio 0.83)"; a value
// below 0 was not measured. `whyMissed`, printed below a missed goal: the
// cause found and what was tried.
inline void PrintGoal(const std::string& what, double value, double limit, const char* unit,
                      const char* whyMissed = nullptr) {
    if (value < 0 || limit <= 0) {
        std::printf("goal %s: not measured (limit %.3g %s)\n", what.c_str(), limit, unit);
    } else {
        const double ratio = value / limit;
        std::printf("goal %s: %.3g %s <= %.3g %s: %s (ratio %.2f)\n", what.c_str(), value, unit, limit, unit,
                    ratio <= 1.0 ? "met" : "MISSED", ratio);
        if (ratio > 1.0 && whyMissed) std::printf("  why: %s\n", whyMissed);
    }
    std::fflush(stdout);
}

}  // namespace kwbench
