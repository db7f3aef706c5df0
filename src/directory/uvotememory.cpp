// See uvotememory.h.
#include "uvotememory.h"

#include <algorithm>

#include "ucore_clock.h"

// Remembers when a station was last voted for and refuses another vote until WaitSeconds have
// passed. A refused try leaves the stored time alone, so it does not lengthen the wait.
bool TVoteMemory::TryVote(const std::string& uuid) {
    const double now = SteadySeconds();
    if (SecondsLeft(uuid) > 0) return false;
    DropExpired(now);
    if (VotedAt.size() >= MaxRemembered) {
        // Full of votes within the last ten minutes: the oldest goes.
        VotedAt.erase(std::min_element(VotedAt.begin(), VotedAt.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    VotedAt[uuid] = now;
    return true;
}

void TVoteMemory::Forget(const std::string& uuid) { VotedAt.erase(uuid); }

double TVoteMemory::SecondsLeft(const std::string& uuid) const {
    const auto voted = VotedAt.find(uuid);
    if (voted == VotedAt.end()) return 0;
    // Voted at 100, asked at 400: 100 + 600 - 400 leaves 300; past 700 the clamp gives 0.
    return std::max(0.0, voted->second + WaitSeconds - SteadySeconds());
}

void TVoteMemory::DropExpired(double now) {
    std::erase_if(VotedAt, [now](const auto& entry) { return now - entry.second >= WaitSeconds; });
}
