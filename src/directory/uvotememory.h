// Which stations were recommended lately: the directory counts one vote per
// station and address in ten minutes, so the player sends no more. Kept in
// memory only, on the core's steady clock. GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

class TVoteMemory {
public:
    static constexpr double WaitSeconds = 10 * 60;

    // True (and the vote remembered from now on) when `uuid` was not voted
    // for within WaitSeconds.
    bool TryVote(const std::string& uuid);
    // A vote that never reached the directory does not count.
    void Forget(const std::string& uuid);
    // Seconds until `uuid` may be voted for again; 0: now.
    double SecondsLeft(const std::string& uuid) const;

private:
    static constexpr size_t MaxRemembered = 1000;
    void DropExpired(double now);
    std::unordered_map<std::string, double> VotedAt;  // steady seconds
};
