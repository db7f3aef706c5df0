// The settings reader (player.ini) on any bytes; the values read, written
// back, read the same.
#include "fuzz_input.h"
#include "ucore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = kwfuzz::PrivateFolder();
    kwfuzz::WriteInput("player.ini", {reinterpret_cast<const char*>(data), size});
    int32_t volume = -1;
    bool autoStart = false;
    bool titles = false;
    std::string name, address;
    LoadSettings(folder, volume, autoStart, titles, name, address);
    kwfuzz::Check(volume >= 0 && volume <= 100, "the volume is 0..100");

    SaveSettings(folder, volume, autoStart, titles, name, address);
    int32_t volume2 = -1;
    bool autoStart2 = false;
    bool titles2 = !titles;
    std::string name2, address2;
    LoadSettings(folder, volume2, autoStart2, titles2, name2, address2);
    kwfuzz::Check(volume2 == volume && autoStart2 == autoStart && titles2 == titles,
                  "numbers survive a rewrite");
    kwfuzz::Check(name2 == name && address2 == address, "texts survive a rewrite");
    return 0;
}
