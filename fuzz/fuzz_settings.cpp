// The settings reader (player.ini) on any bytes; the values read, written
// back, read the same.
#include "fuzz_input.h"
#include "ucore_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One folder serves the whole run; each input replaces the player.ini of the one before.
    static const std::string folder = kwfuzz::PrivateFolder();
    kwfuzz::WriteInput("player.ini", {reinterpret_cast<const char*>(data), size});
    const TSettings first = LoadSettings(folder);
    kwfuzz::Check(first.Volume >= 0 && first.Volume <= 100, "the volume is 0..100");
    kwfuzz::Check(first.LookbackMinutes >= 0 && first.LookbackMinutes <= MaxLookbackMinutes,
                  "the look-back is bounded");

    // Both sides of the comparison below are results of the reader, not the raw bytes: a value
    // which the first reading changed or dropped only has to stay the same from then on.
    SaveSettings(folder, first);
    const TSettings second = LoadSettings(folder);
    kwfuzz::Check(second.Volume == first.Volume && second.AutoStart == first.AutoStart &&
                      second.TitelEinblenden == first.TitelEinblenden,
                  "numbers survive a rewrite");
    kwfuzz::Check(second.LastStation.Name == first.LastStation.Name && second.LastStation.Url == first.LastStation.Url,
                  "texts survive a rewrite");
    return 0;
}
