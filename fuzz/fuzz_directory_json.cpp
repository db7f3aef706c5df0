// The station directory's JSON answers (searches and the offline copy) on any
// bytes: what is kept is bounded and clean, and the offline copy written from
// it reads back the same.
#include <string>
#include <tuple>

#include "ascii_text.h"
#include "fuzz_input.h"
#include "ucore_text.h"
#include "uradiobrowser.h"

namespace {

auto Fields(const TDirectoryStation& s) {
    return std::tie(s.Uuid, s.Name, s.Url, s.UrlResolved, s.Homepage, s.Favicon, s.Tags, s.CountryCode, s.Language,
                    s.Codec, s.Bitrate, s.Hls, s.LastCheckOk, s.Votes, s.ClickCount);
}

bool IsWebAddress(const std::string& url) {
    return ascii::StartsWithNoCase(url, "http://") || ascii::StartsWithNoCase(url, "https://");
}

void CheckStation(const TDirectoryStation& s) {
    kwfuzz::Check(IsWebAddress(s.PlayUrl()), "every station has an http or https address");
    for (const std::string* url : {&s.Url, &s.UrlResolved, &s.Homepage, &s.Favicon})
        kwfuzz::Check(url->empty() || (IsWebAddress(*url) && url->size() <= MaxDirectoryUrlBytes),
                      "addresses are web addresses of bounded length");
    for (const std::string* text : {&s.Name, &s.Tags, &s.Language, &s.CountryCode, &s.Codec})
        kwfuzz::Check(IsValidUtf8(*text) && text->size() <= MaxDirectoryTextBytes,
                      "texts are UTF-8 of bounded length");
    kwfuzz::Check(s.Bitrate >= 0 && s.Votes >= 0 && s.ClickCount >= 0, "numbers are not negative");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    TDirectoryStations stations;
    std::string error;
    if (!ParseDirectoryStations(json, stations, error)) {
        kwfuzz::Check(!error.empty() && stations.empty(), "a refused answer says why and keeps nothing");
        return 0;
    }
    kwfuzz::Check(error.empty(), "an accepted answer has no error");
    // The shortest station is {"url":"http://"}: at least sixteen bytes each.
    kwfuzz::Check(stations.size() <= size / 16, "stations are bounded by the answer's length");
    for (const TDirectoryStation& s : stations) CheckStation(s);

    TDirectoryStations again;
    kwfuzz::Check(ParseDirectoryStations(DirectoryStationsToJson(stations), again, error),
                  "the offline copy reads back");
    kwfuzz::Check(again.size() == stations.size(), "the offline copy keeps every station");
    for (size_t i = 0; i < stations.size(); ++i)
        kwfuzz::Check(Fields(again[i]) == Fields(stations[i]), "the offline copy keeps every field");
    return 0;
}
