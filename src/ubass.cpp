// Placeholder until the binding lands.
#include "ubass.h"
TBassTable Bass;
bool LoadBass(const std::string&, std::string&) { return false; }
void InstallFakeBass(const TBassTable& fake) { Bass = fake; }
void RemoveFakeBass() {}
