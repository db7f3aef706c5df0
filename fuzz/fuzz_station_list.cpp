// The station list reader (stations.xml) on any bytes.
#include "fuzz_input.h"
#include "ucore_stations.h"
#include "ucore_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = kwfuzz::PrivateFolder();
    kwfuzz::WriteInput("stations.xml", {reinterpret_cast<const char*>(data), size});
    TStationArray stations;
    LoadStations(folder, stations);
    // An empty list passes: bytes without a usable station are no error, but whatever gets into
    // the list must have an address and valid text.
    for (const TStation& s : stations) {
        kwfuzz::Check(!s.Url.empty(), "a station has an address");
        kwfuzz::Check(IsValidUtf8(s.Name) && IsValidUtf8(s.Url), "names and addresses are UTF-8");
    }
    return 0;
}
