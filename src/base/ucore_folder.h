// The program folder, where the player keeps its own and the user's files.
#pragma once

#include <string>

// Folder of the running executable as the kernel reports it, with a trailing
// "/". The program folder: found once at start and handed to whoever keeps
// files in it.
std::string ExecutableFolder();
// appFolder + "AUFNAHME", no trailing "/". Neither checked nor created.
std::string RecordingsFolder(const std::string& appFolder);
