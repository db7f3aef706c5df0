// Country names as listeners type them ("Deutschland", "Austria") to the
// two-letter codes the station directory knows.
#pragma once

#include <string>

// The upper-case ISO 3166 code for a two-letter code or a German or English
// country name (any case, umlauts or their "ae/oe/ue" spelling); empty when
// the name is not known.
std::string CountryCodeFor(const std::string& text);
