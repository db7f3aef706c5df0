// Placeholder: timeshift buffer file and its callbacks.
#pragma once
#include <string>
class TTimeshift {};
struct TTsReader {};
// Deletes files named "Timeshift_*" left in `folder` by an earlier run.
inline void DeleteLeftoverTimeshiftFiles(const std::string& /*folder*/) {}
