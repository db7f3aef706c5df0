/*
 * Splits a command line into words at blanks in one pass, with double quotes protecting the blanks
 * inside them and no escape character.
 */
#include "enc/command_line.h"

namespace kw::enc {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

bool SplitCommandLine(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false;  // a quoted empty word counts as a word too
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            // Quotes may open or close inside a word: a "b c"d gives a and b cd.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && IsBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            // Gives the moved-from string a defined, empty state again.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        words.clear();
        return false;
    }
    if (inWord) words.push_back(std::move(word));
    // A blank line has no words and fails too.
    return !words.empty();
}

}  // namespace kw::enc
