/*
 * Passes a loudness target to the engine's channels and keeps the gain each address arrived at.
 * Attach lists a channel and Apply gives it the target and any stored gain. Detach, RememberAll
 * and switching off read the gain back from the engine, so they must run while the channels still
 * exist.
 */
#include "ulevelling.h"

#include <algorithm>

#include "ubass.h"
#include "ulog.h"

TLevelling::TLevelling(const std::string& dataFolder, bool enabled) : On(enabled), Gains(dataFolder) {}

void TLevelling::SetEnabled(bool on) {
    if (on == On) return;
    // Must come before On changes, because Remember does nothing while On is false.
    if (!on) RememberAll();
    On = on;
    for (const auto& [channel, url] : Channels) Apply(channel, url);
}

void TLevelling::Attach(kw_handle channel, const std::string& url) {
    if (channel == 0) return;
    // Replaces an entry with the same handle, so a channel is listed once.
    std::erase_if(Channels, [channel](const auto& c) { return c.first == channel; });
    Channels.emplace_back(channel, url);
    Apply(channel, url);
}

void TLevelling::Detach(kw_handle channel) {
    const auto it = std::find_if(Channels.begin(), Channels.end(), [channel](const auto& c) { return c.first == channel; });
    if (it == Channels.end()) return;
    if (Remember(it->first, it->second)) SaveGains();
    Channels.erase(it);
}

void TLevelling::RememberAll() {
    bool changed = false;
    // Remember stands left of the || so that it still runs once `changed` is true.
    for (const auto& [channel, url] : Channels) changed = Remember(channel, url) || changed;
    if (changed) SaveGains();
}

void TLevelling::SaveGains() {
    if (!Gains.Save()) PLAYER_LOG("player", "the stations' levelling gains could not be written");
}

// An engine without levelling refuses the attributes; the station then plays as it is.
void TLevelling::Apply(kw_handle channel, const std::string& url) const {
    if (!Bass.ChannelSetAttribute(channel, KW_ATTRIB_LEVEL, On ? TargetLufs : 0.0f)) {
        PLAYER_LOG("player", "no loudness levelling: the audio library refused it (error %d)", Bass.ErrorGetCode());
        return;
    }
    if (!On) return;
    // Without a stored gain the engine's own is left alone.
    if (const auto gain = Gains.Find(url)) Bass.ChannelSetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, *gain);
}

// Only a gain the engine arrived at by measuring is worth keeping.
bool TLevelling::Remember(kw_handle channel, const std::string& url) {
    if (!On || url.empty() || !Bass.ChannelGetAttribute) return false;
    float loudness = 0, gain = 0;
    if (!Bass.ChannelGetAttribute(channel, KW_ATTRIB_LOUDNESS, &loudness) ||
        !Bass.ChannelGetAttribute(channel, KW_ATTRIB_LEVEL_GAIN, &gain))
        return false;
    Gains.Remember(url, gain);
    PLAYER_LOG("player", "levelling gain %.1f dB kept for the station (it measured %.1f LUFS)", double(gain),
               double(loudness));
    return true;
}
