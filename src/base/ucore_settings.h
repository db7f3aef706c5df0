// Settings kept in player.ini.
#pragma once

#include <cstdint>
#include <string>

#include "ucore_stations.h"

// How a recording is divided and what it stores; kept in player.ini.
enum class TRecordSplit { Session = 0, PerTitle = 1 };    // "Ganze Sendung", "Ein Titel je Datei"
enum class TRecordFormat { Lame = 0, Original = 1 };      // "MP3 (lame)", "Original (ohne Umwandlung)"
struct TRecordOptions {
    TRecordSplit Split = TRecordSplit::Session;
    TRecordFormat Format = TRecordFormat::Lame;
};

// Look-back ("Rueckblick"): minutes of the live stream kept while live; 0 = off.
constexpr int32_t MaxLookbackMinutes = 240;

// What player.ini (section "Player" in the program folder) holds, read once
// at start and handed to the core and the window.
struct TSettings {
    int32_t Volume = 80;             // "Lautstaerke", 0..100
    bool AutoStart = true;           // "AutoStart": the last station plays at start
    bool TitelEinblenden = true;     // "TitelEinblenden": a new title is announced on the desktop
    bool LautstaerkeAngleichen = false;  // "LautstaerkeAngleichen": stations are levelled to one loudness
    TStation LastStation;            // "LetzterSender", "LetzteAdresse"
    TRecordOptions RecordOptions;    // "AufnahmeModus", "AufnahmeFormat"
    int32_t LookbackMinutes = 0;     // "Rueckblick", 0..MaxLookbackMinutes
    std::string DirectoryServer;     // "Verzeichnis": the station directory's base address; empty: find its servers
};

// Values missing or unreadable keep their defaults.
TSettings LoadSettings(const std::string& appFolder);
// Writes what changes as the player runs: volume, AutoStart,
// TitelEinblenden and the last station. The record options and the
// look-back length are written on their own when the user changes them,
// and so is LautstaerkeAngleichen (SaveLevelling).
void SaveSettings(const std::string& appFolder, const TSettings& settings);
bool SaveLevelling(const std::string& appFolder, bool on);
int32_t LoadLookbackMinutes(const std::string& appFolder);
bool SaveLookbackMinutes(const std::string& appFolder, int32_t minutes);
// Keys AufnahmeModus and AufnahmeFormat (0 or 1 each).
TRecordOptions LoadRecordOptions(const std::string& appFolder);
// False when the file could not be written.
bool SaveRecordOptions(const std::string& appFolder, const TRecordOptions& options);
