// A table of the country names listeners use most, in German and English.
#include "ucountrycodes.h"

#include <glib.h>

#include <utility>

namespace {

struct TCountry {
    const char* Code;
    const char* Names;  // lower case, separated by '|'
};

// Searched from the top, and the first row with the name wins, so a name belongs in one row only.
// Names of several words are written with hyphens because Folded turns spaces and underscores into
// hyphens.
const TCountry Countries[] = {
    {"DE", "deutschland|germany|brd"},
    {"AT", "österreich|austria"},
    {"CH", "schweiz|switzerland|suisse|svizzera"},
    {"LI", "liechtenstein"},
    {"LU", "luxemburg|luxembourg"},
    {"NL", "niederlande|holland|netherlands"},
    {"BE", "belgien|belgium"},
    {"FR", "frankreich|france"},
    {"IT", "italien|italy|italia"},
    {"ES", "spanien|spain|españa|espana"},
    {"PT", "portugal"},
    {"GB", "großbritannien|grossbritannien|england|schottland|scotland|wales|uk|vereinigtes-königreich|united-kingdom|britain"},
    {"IE", "irland|ireland"},
    {"DK", "dänemark|denmark"},
    {"NO", "norwegen|norway"},
    {"SE", "schweden|sweden"},
    {"FI", "finnland|finland"},
    {"IS", "island|iceland"},
    {"PL", "polen|poland"},
    {"CZ", "tschechien|czechia|czech-republic"},
    {"SK", "slowakei|slovakia"},
    {"HU", "ungarn|hungary"},
    {"SI", "slowenien|slovenia"},
    {"HR", "kroatien|croatia"},
    {"RS", "serbien|serbia"},
    {"BA", "bosnien|bosnia"},
    {"RO", "rumänien|romania"},
    {"BG", "bulgarien|bulgaria"},
    {"GR", "griechenland|greece"},
    {"TR", "türkei|turkey|türkiye|turkiye"},
    {"CY", "zypern|cyprus"},
    {"MT", "malta"},
    {"EE", "estland|estonia"},
    {"LV", "lettland|latvia"},
    {"LT", "litauen|lithuania"},
    {"UA", "ukraine"},
    {"BY", "belarus|weißrussland|weissrussland"},
    {"RU", "russland|russia"},
    {"US", "usa|amerika|america|vereinigte-staaten|united-states"},
    {"CA", "kanada|canada"},
    {"MX", "mexiko|mexico"},
    {"BR", "brasilien|brazil|brasil"},
    {"AR", "argentinien|argentina"},
    {"CL", "chile"},
    {"CO", "kolumbien|colombia"},
    {"PE", "peru"},
    {"CU", "kuba|cuba"},
    {"JM", "jamaika|jamaica"},
    {"AU", "australien|australia"},
    {"NZ", "neuseeland|new-zealand"},
    {"JP", "japan"},
    {"CN", "china"},
    {"KR", "südkorea|korea|south-korea"},
    {"IN", "indien|india"},
    {"ID", "indonesien|indonesia"},
    {"TH", "thailand"},
    {"VN", "vietnam"},
    {"PH", "philippinen|philippines"},
    {"IL", "israel"},
    {"EG", "ägypten|egypt"},
    {"MA", "marokko|morocco"},
    {"TN", "tunesien|tunisia"},
    {"ZA", "südafrika|south-africa"},
    {"NG", "nigeria"},
    {"KE", "kenia|kenya"},
};

// Lower case; "ae", "oe", "ue" and "ss" as the letters they stand for.
std::string Folded(const std::string& text) {
    // Unicode lowering, so that "Ö" becomes "ö" too; it needs valid UTF-8, which CountryCodeFor
    // checks before it passes on typed text.
    gchar* lower = g_utf8_strdown(text.data(), gssize(text.size()));
    std::string s = lower ? lower : text;
    g_free(lower);
    // The pairs are replaced wherever they occur, also where no umlaut is meant: "israel" becomes
    // "isräl". This still matches because the table's names go through the same function as the
    // typed text.
    const std::pair<const char*, const char*> spellings[] = {
        {"ae", "ä"}, {"oe", "ö"}, {"ue", "ü"}, {"ss", "ß"}, {" ", "-"}, {"_", "-"}};
    // The search goes on behind the inserted text, measured in bytes: "ä" takes two.
    for (const auto& [from, to] : spellings)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + std::string(to).size()))
            s.replace(at, std::string(from).size(), to);
    return s;
}

}  // namespace

std::string CountryCodeFor(const std::string& text) {
    // Two ASCII letters are passed on as a code without a look at the table, so "ve" gives "VE"
    // though it has no row. A lone "ö" is also two bytes long but fails the letter test.
    const bool letters = text.size() == 2 && g_ascii_isalpha(text[0]) && g_ascii_isalpha(text[1]);
    if (letters) return {char(g_ascii_toupper(text[0])), char(g_ascii_toupper(text[1]))};
    if (text.empty() || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return {};
    const std::string wanted = Folded(text);
    for (const TCountry& country : Countries) {
        const std::string names = country.Names;
        size_t start = 0;
        for (;;) {
            const size_t end = names.find('|', start);
            // "deutschland|germany|brd" is cut at starts 0, 12 and 20. For the last name end is
            // npos, and substr clamps the huge length to the rest. The whole name must match:
            // "deutsch" finds nothing.
            if (Folded(names.substr(start, end - start)) == wanted) return country.Code;
            // Tested after the comparison, so that the last or only name, such as "malta", is
            // still compared.
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return {};
}
