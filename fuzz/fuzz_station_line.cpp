// ParseStationLine on every line of the input. A parsed station added as a
// favourite (written to the favourites file and read back) keeps its address
// and its logo's address, and its name from then on.
#include <cstdio>
#include <string_view>

#include "ascii_text.h"
#include "fuzz_input.h"
#include "ucore_stations.h"
#include "ucore_text.h"

namespace {

// The favourite as the favourites file gives it back after AddFavourite.
const std::string& ProgramFolder() {
    static const std::string folder = kwfuzz::PrivateFolder();
    return folder;
}

TStation AddAndReadBack(const TStation& station) {
    std::remove((ProgramFolder() + "favoriten.txt").c_str());
    AddFavourites(ProgramFolder(), {station});
    TStationArray favourites;
    LoadFavourites(ProgramFolder(), favourites);
    kwfuzz::Check(!favourites.empty(), "an added favourite is read back");
    return favourites.back();
}

void CheckRoundTrip(const TStation& station) {
    const TStation first = AddAndReadBack(station);
    kwfuzz::Check(first.Url == station.Url, "an added favourite keeps its address");
    kwfuzz::Check(first.Logo == station.Logo, "an added favourite keeps its logo's address");
    // A name may lose what cannot be written ("#" at the start, "=" at the end), but only once.
    const TStation second = AddAndReadBack(first);
    kwfuzz::Check(second.Name == first.Name && second.Url == first.Url, "a favourite read back is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int written = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        start = end + 1;
        TStation station;
        if (!ParseStationLine(line, station)) continue;
        kwfuzz::Check(ascii::StartsWithNoCase(station.Url, "http://") || ascii::StartsWithNoCase(station.Url, "https://"),
                      "the address is http or https");
        kwfuzz::Check(station.Logo.empty() || ascii::StartsWithNoCase(station.Logo, "http://") ||
                          ascii::StartsWithNoCase(station.Logo, "https://"),
                      "the logo's address is http or https");
        // Lines in the file are UTF-8 without line ends; others never reach the parser.
        if (written++ < 2 && IsValidUtf8(line) && line.find('\r') == std::string::npos) CheckRoundTrip(station);
    }
    return 0;
}
