// Why a recording stores nothing, told in the user's words: the cause of a
// failed write or create, and a probe of whether a folder takes data at all
// (a dead encoder does not say why it died).
#pragma once

#include <string>

// "Datenträger voll", "Ordner schreibgeschützt", ... for the errno `error`.
std::string StorageTroubleText(int error);
// The recording line's text for a recording that stores nothing: "Aufnahme
// fehlgeschlagen – <cause>".
std::string RecordingFailedText(const std::string& cause);
// Writes some data into an unnamed file in `folder`: 0 when the folder
// takes it, else the errno of the failure. Leaves nothing behind.
int ProbeFolder(const std::string& folder);
