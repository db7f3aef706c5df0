// "Lautstärke angleichen": the engine brings the playing station to one
// loudness (TargetLufs) and each station's gain is remembered
// (TStationGains), so that its next start begins at the right gain.
// Recordings are not touched: the engine levels after its recording taps.
// Thread: GUI only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kwaudio.h"
#include "ustation_gains.h"

class TLevelling {
public:
    static constexpr float TargetLufs = -18.0f;

    // `dataFolder`: where the stations' gains are kept.
    TLevelling(const std::string& dataFolder, bool enabled);
    TLevelling(const TLevelling&) = delete;
    TLevelling& operator=(const TLevelling&) = delete;

    bool Enabled() const { return On; }
    // Applies to the channels playing now, too.
    void SetEnabled(bool on);
    // `channel` plays the station `url` from now on; call before it plays.
    void Attach(kw_handle channel, const std::string& url);
    // `channel` is about to be freed: the gain it found is remembered.
    void Detach(kw_handle channel);
    // Remembers the gains of the channels attached now (at close).
    void RememberAll();

private:
    void Apply(kw_handle channel, const std::string& url) const;
    bool Remember(kw_handle channel, const std::string& url);
    void SaveGains();  // logs a failed write

    bool On;
    TStationGains Gains;
    std::vector<std::pair<kw_handle, std::string>> Channels;  // live and timeshift
};
