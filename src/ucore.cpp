// Placeholder until the data files land.
#include "ucore.h"
std::string AppFolder;
bool TitelEinblenden = true;
TTerminArray Schedule;
void InitAppFolder() {}
