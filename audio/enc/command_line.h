// Splitting an encoder command line into the program and its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw::enc {

// Splits `line` the way a shell splits plain words, without ever running one:
// blanks (space, tab, line breaks) separate words, double quotes group blanks
// into a word and may join with unquoted text ("a b"c is `a bc`), "" is an
// empty word. Nothing else is special: no escapes, variables, globs or single
// quotes, so paths arrive exactly as written. False for an unclosed quote or
// a line without words.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words);

}  // namespace kw::enc
