// Search text, request paths and the directory's JSON answers. The answer is
// read event by event straight into stations: nothing but the stations kept
// is built, and nesting deeper than an array of flat objects is refused.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ascii_text.h"
#include "ucore_text.h"
#include "ucountrycodes.h"
#include "uradiobrowser.h"
#include "ulog.h"

const char* const PlayerVersion = KW_VERSION;

namespace {

constexpr size_t MaxStationsPerAnswer = 10000;
constexpr size_t MaxCodeBytes = 32;
constexpr size_t MaxUuidBytes = 64;

// The limit counts bytes, and the cut moves back rather than split a character. "aü" is three
// bytes, so with a limit of 2 the cut would fall inside the "ü" and only "a" remains.
std::string CutAtCharacter(std::string s, size_t limit) {
    if (s.size() <= limit) return s;
    size_t end = limit;
    // Back to the start of a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

// Works byte by byte, so "ü" becomes %C3%BC and a blank %20. The unsigned char matters: a negative
// value would print as more than two hex digits. The buffer holds exactly the percent sign, two
// digits and the final zero.
std::string Escape(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (ascii::IsAlnum(char(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Gives the address back unchanged or not at all; shortening it would make a different address.
// Blanks and control characters are refused, while bytes above 0x7F pass because the comparison is
// unsigned.
std::string CleanUrl(const std::string& url) {
    if (url.size() > MaxDirectoryUrlBytes) return {};
    if (!ascii::StartsWithNoCase(url, "http://") && !ascii::StartsWithNoCase(url, "https://")) return {};
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }))
        return {};
    return url;
}

// The id is later appended unescaped to "/json/url/" and "/json/vote/", so a slash or question
// mark in it would change the request. A refused id becomes empty, and CountClick and Vote ignore
// empty ones.
std::string CleanUuid(const std::string& uuid) {
    if (uuid.size() > MaxUuidBytes) return {};
    const bool ok = std::all_of(uuid.begin(), uuid.end(), [](char c) { return ascii::IsAlnum(c) || c == '-'; });
    return ok ? uuid : std::string();
}

const char* const WrongShape = "Antwort des Verzeichnisses hat ein unerwartetes Format";

// SAX events of nlohmann::json into stations. Depth 1 is the answer's array,
// depth 2 a station; anything deeper, or a value of the wrong type, ends the
// reading with an error.
class TStationReader : public nlohmann::json_sax<nlohmann::json> {
public:
    TDirectoryStations Stations;
    std::string Error;

    bool null() override { return Value(Kind::Null); }
    // Booleans count as the numbers 1 and 0, so "hls": true and "hls": 1 read the same.
    bool boolean(bool v) override { return Value(Kind::Number, v ? 1 : 0); }
    bool number_integer(number_integer_t v) override { return Value(Kind::Number, v); }
    bool number_unsigned(number_unsigned_t v) override {
        // Values beyond the signed range are held at its maximum, as a plain conversion would turn
        // them negative and the later clamp would make them 0.
        return Value(Kind::Number, int64_t(std::min<number_unsigned_t>(v, std::numeric_limits<int64_t>::max())));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (!std::isfinite(v)) return Fail(WrongShape);
        // Clamped before the conversion because casting a double outside the int64_t range is
        // undefined.
        return Value(Kind::Number, int64_t(std::clamp(v, -1e15, 1e15)));
    }
    bool string(string_t& v) override { return Value(Kind::Text, 0, &v); }
    bool binary(binary_t&) override { return Fail(WrongShape); }
    bool start_object(std::size_t) override {
        // Objects are accepted only directly inside the array, so a station holding another object
        // ends the reading, as does an answer that is itself an object.
        if (Depth != 1) return Fail(WrongShape);
        Depth = 2;
        // Starts from the defaults so that a field this station lacks does not keep the value of
        // the one before.
        Current = {};
        return true;
    }
    bool key(string_t& k) override {
        Key = k;
        return true;
    }
    bool end_object() override {
        Depth = 1;
        Current.Url = CleanUrl(Current.Url);
        Current.UrlResolved = CleanUrl(Current.UrlResolved);
        // Stations beyond the cap are read and dropped; returning false instead would refuse the
        // whole answer.
        if (Current.PlayUrl().empty() || Stations.size() >= MaxStationsPerAnswer) return true;
        if (Current.Name.empty()) Current.Name = HostOfUrl(Current.PlayUrl());
        Stations.push_back(std::move(Current));
        return true;
    }
    bool start_array(std::size_t) override {
        if (Depth != 0) return Fail(WrongShape);
        Depth = 1;
        return true;
    }
    bool end_array() override {
        Depth = 0;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return Fail("Antwort des Verzeichnisses ist kein gültiges JSON");
    }

private:
    enum class Kind { Null, Number, Text };
    int Depth = 0;
    std::string Key;
    TDirectoryStation Current;

    // Returning false makes the parser stop. The first message is kept, so a later call cannot
    // hide the original cause.
    bool Fail(const char* message) {
        if (Error.empty()) Error = message;
        return false;
    }

    // Sorts a value by the key read just before it. Null leaves the field at its default, a known
    // field with the wrong type refuses the whole answer, and unknown keys are passed over. A
    // repeated key overwrites the earlier value, except when it is null.
    bool Value(Kind kind, int64_t number = 0, std::string* text = nullptr) {
        if (Depth != 2) return Fail(WrongShape);  // a bare value, or one in the array itself
        if (kind == Kind::Null) return true;
        if (auto* field = TextField()) {
            if (kind != Kind::Text) return Fail(WrongShape);
            *field = *text;
            return true;
        }
        if (auto* field = NumberField()) {
            // The counts are held between 0 and the int32_t maximum, so "votes": -5 is stored as
            // 0.
            if (kind != Kind::Number) return Fail(WrongShape);
            *field = std::clamp<int64_t>(number, 0, std::numeric_limits<int32_t>::max());
            return true;
        }
        if (Key == "hls" || Key == "lastcheckok") {
            if (kind != Kind::Number) return Fail(WrongShape);
            (Key == "hls" ? Current.Hls : Current.LastCheckOk) = number != 0;
            return true;
        }
        if (Key == "bitrate") {
            if (kind != Kind::Number) return Fail(WrongShape);
            Current.Bitrate = int32_t(std::clamp<int64_t>(number, 0, 100000));
        }
        return true;  // fields we do not use, of any flat type
    }

    // Returns a pointer into Current, good only until the station is finished; nullptr sends Value
    // on to the number fields.
    std::string* TextField() {
        TDirectoryStation& s = Current;
        if (Key == "stationuuid") return &s.Uuid;
        if (Key == "name") return &s.Name;
        if (Key == "url") return &s.Url;
        if (Key == "url_resolved") return &s.UrlResolved;
        if (Key == "homepage") return &s.Homepage;
        if (Key == "favicon") return &s.Favicon;
        if (Key == "tags") return &s.Tags;
        if (Key == "countrycode") return &s.CountryCode;
        if (Key == "language") return &s.Language;
        if (Key == "codec") return &s.Codec;
        return nullptr;
    }

    int64_t* NumberField() {
        if (Key == "votes") return &Current.Votes;
        if (Key == "clickcount") return &Current.ClickCount;
        return nullptr;
    }
};

void CleanStation(TDirectoryStation& s) {
    s.Uuid = CleanUuid(s.Uuid);
    s.Name = CleanDirectoryText(s.Name);
    // Needed again after end_object: a name of control characters alone was not empty there but is
    // now.
    if (s.Name.empty()) s.Name = HostOfUrl(s.PlayUrl());
    s.Tags = CleanDirectoryText(s.Tags);
    s.Language = CleanDirectoryText(s.Language);
    // Cleaning alone would allow 200 bytes; codes get the tighter limit of 32 in a second cut.
    s.CountryCode = CutAtCharacter(CleanDirectoryText(s.CountryCode), MaxCodeBytes);
    s.Codec = CutAtCharacter(CleanDirectoryText(s.Codec), MaxCodeBytes);
    s.Homepage = CleanUrl(s.Homepage);
    s.Favicon = CleanUrl(s.Favicon);
}

}  // namespace

std::string CleanDirectoryText(std::string_view text) {
    // Text that is not valid UTF-8 is taken as Latin-1, so the loop below sees UTF-8 either way.
    // It tests only for ASCII values, which never occur inside a longer character.
    const std::string s = WithoutBidiControls(IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text));
    std::string out;
    out.reserve(std::min(s.size(), MaxDirectoryTextBytes + 4));
    for (char c : s) {
        const bool blank = static_cast<unsigned char>(c) < ' ' || c == 0x7F || c == ' ';
        if (blank) {
            // Writes no blank at the start or after another one, so "\t Jazz \n FM" becomes "Jazz
            // FM"; Trim removes the one that may be left at the end.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
        // Stops a little past the limit instead of copying a huge text to the end. The break may
        // split a character, but CutAtCharacter then cuts further back, at a character's start.
        if (out.size() > MaxDirectoryTextBytes + 4) break;
    }
    return Trim(CutAtCharacter(std::move(out), MaxDirectoryTextBytes));
}

bool ParseDirectoryStations(std::string_view json, TDirectoryStations& stations, std::string& error) {
    stations.clear();
    error.clear();
    if (json.size() > MaxDirectoryResponseBytes) {
        error = "Antwort des Verzeichnisses ist zu groß";
        return false;
    }
    TStationReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // The reader has no message when parsing ended in an exception, so the general one stands
        // in. On failure the list stays empty, having been cleared at the start.
        error = reader.Error.empty() ? WrongShape : reader.Error;
        PLAYER_LOG("directory", "answer refused: %s", error.c_str());
        return false;
    }
    // Cleaned only after the whole answer was accepted, so a refused one costs no cleaning work.
    for (TDirectoryStation& s : reader.Stations) CleanStation(s);
    stations = std::move(reader.Stations);
    return true;
}

// Written field by field: a whole document tree of ten thousand stations
// costs many times what the text does.
std::string DirectoryStationsToJson(const TDirectoryStations& stations) {
    // dump also adds the quotes and escapes, so the result can be joined into the text as it is.
    const auto text = [](const std::string& value) {
        // Text from outside may hold anything; replace what is not UTF-8 rather than throw.
        return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "[";
    for (const TDirectoryStation& s : stations) {
        // The size exceeds 1 only once a station follows the opening bracket, so the first gets no
        // comma and an empty list gives "[]".
        if (out.size() > 1) out += ",\n";
        out += "{\"stationuuid\":" + text(s.Uuid) + ",\"name\":" + text(s.Name) + ",\"url\":" + text(s.Url) +
               ",\"url_resolved\":" + text(s.UrlResolved) + ",\"homepage\":" + text(s.Homepage) +
               ",\"favicon\":" + text(s.Favicon) + ",\"tags\":" + text(s.Tags) +
               ",\"countrycode\":" + text(s.CountryCode) + ",\"language\":" + text(s.Language) +
               ",\"codec\":" + text(s.Codec) + ",\"bitrate\":" + std::to_string(s.Bitrate) +
               ",\"hls\":" + (s.Hls ? "1" : "0") + ",\"lastcheckok\":" + (s.LastCheckOk ? "1" : "0") +
               ",\"votes\":" + std::to_string(s.Votes) + ",\"clickcount\":" + std::to_string(s.ClickCount) + "}";
    }
    return out + "]";
}

// Splits at blanks and tabs, so a field value is always a single word: "genre:classic rock
// land:de" searches the tag "classic", the name "rock" and the country code for "de". If a field
// is given twice, the later one wins.
TSearchQuery ParseSearchText(const std::string& text) {
    TSearchQuery query;
    std::string name;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        pos = end;
        const size_t colon = word.find(':');
        const std::string prefix = colon == std::string::npos ? "" : ascii::Lower(word.substr(0, colon));
        const std::string value = colon == std::string::npos ? "" : word.substr(colon + 1);
        std::string* field = nullptr;
        if (prefix == "genre" || prefix == "tag") field = &query.Tag;
        else if (prefix == "land" || prefix == "country") field = &query.CountryCode;
        else if (prefix == "sprache" || prefix == "language") field = &query.Language;
        else if (prefix == "codec") field = &query.Codec;
        if (field == &query.CountryCode && !value.empty()) {
            // The directory knows countries by their ISO codes only.
            query.CountryCode = CountryCodeFor(value);
            // The unknown country is kept apart because SearchPath leaves out an empty code and
            // would otherwise search every country without a sign of it.
            if (query.CountryCode.empty()) query.UnknownCountry = CutAtCharacter(value, MaxDirectoryTextBytes);
            continue;
        }
        // A prefix with nothing after it, such as "genre:", falls through and becomes part of the
        // name, like a word with an unknown prefix.
        if (field != nullptr && !value.empty()) {
            *field = CutAtCharacter(value, MaxDirectoryTextBytes);
            continue;
        }
        if (!name.empty()) name += ' ';
        name += word;
    }
    query.Name = CutAtCharacter(name, MaxDirectoryTextBytes);
    return query;
}

// Empty fields are left out. A query for the name "jazz" alone gives
// "/json/stations/search?hidebroken=true&name=jazz&order=votes&reverse=true&limit=100&offset=0".
std::string SearchPath(const TSearchQuery& q) {
    std::string path = "/json/stations/search?hidebroken=true";
    const std::pair<const char*, const std::string*> fields[] = {
        {"name", &q.Name}, {"tag", &q.Tag}, {"countrycode", &q.CountryCode},
        {"language", &q.Language}, {"codec", &q.Codec}};
    for (const auto& [key, value] : fields)
        if (!value->empty()) path += std::string("&") + key + "=" + Escape(*value);
    path += "&order=" + Escape(q.Order.empty() ? std::string("votes") : q.Order);
    path += q.Reverse ? "&reverse=true" : "&reverse=false";
    // Limit and offset are forced into range here, so a limit of 0 asks for 1 station and a
    // negative offset starts at the first.
    path += "&limit=" + std::to_string(std::clamp(q.Limit, 1, 100000));
    path += "&offset=" + std::to_string(std::max(q.Offset, 0));
    return path;
}

bool ParseVoteAnswer(std::string_view json, bool& counted, std::string& message) {
    // The answer is one small object; anything long is no vote answer.
    constexpr size_t MaxVoteAnswerBytes = 4096;
    if (json.size() > MaxVoteAnswerBytes) return false;
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and
    // fails the next test.
    const nlohmann::json answer = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!answer.is_object()) return false;
    const auto ok = answer.find("ok");
    // "ok" must be a real boolean; the text "true" or the number 1 is refused. Both outputs are
    // written only after this test, so a false return leaves them as they were.
    if (ok == answer.end() || !ok->is_boolean()) return false;
    counted = ok->get<bool>();
    const auto text = answer.find("message");
    // A missing message, or one that is not text, does not spoil the vote; it just becomes empty.
    message = text != answer.end() && text->is_string() ? CleanDirectoryText(text->get<std::string>()) : std::string();
    return true;
}
