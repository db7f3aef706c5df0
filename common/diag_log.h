// The diagnostic log: why something failed, one bounded line per cause on
// standard error with the module's name. Off unless the environment variable
// KLANGWERFT_LOG lists the module (KLANGWERFT_LOG=net,hls or KLANGWERFT_LOG=all).
// Every line is stripped of passwords: the user part of an address and the
// values of query keys such as password or token become "***".
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "ascii_text.h"

namespace kwlog {

constexpr size_t kMaxLineBytes = 600;           // of the message, prefix not counted
constexpr size_t kMaxFormattedBytes = 64 * 1024;  // what is read of a message before it is cut
constexpr size_t kMaxListBytes = 512;             // of the variable's value

// Whether the comma- or space-separated `list` names `module` (or "all").
inline bool ModuleListed(std::string_view list, std::string_view module) {
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find_first_of(", ", pos);
        if (end == std::string_view::npos) end = list.size();
        std::string_view name = list.substr(pos, end - pos);
        if (!name.empty() && (ascii::EqualNoCase(name, "all") || name == "*" || ascii::EqualNoCase(name, module))) return true;
        pos = end + 1;
    }
    return false;
}

// The variable is read once per library: setting it later changes nothing.
inline bool Enabled(const char* module) {
    static const std::string list = [] {
        const char* value = std::getenv("KLANGWERFT_LOG");
        return value ? std::string(value).substr(0, kMaxListBytes) : std::string();
    }();
    return !list.empty() && ModuleListed(list, module);
}

inline bool EndsAddress(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Whether an address in `text` ends at `at`: a blank or quote, also the German
// quotes „“ and ” that the player's messages put around addresses.
inline bool EndsAddressAt(std::string_view text, size_t at) {
    if (EndsAddress(text[at])) return true;
    const std::string_view rest = text.substr(at, 3);
    return rest == "\xE2\x80\x9C" || rest == "\xE2\x80\x9D" || rest == "\xE2\x80\x9E";
}

inline bool SecretQueryKey(std::string_view key) {
    const std::string lower = ascii::Lower(key);
    for (std::string_view secret : {"pass", "pwd", "token", "secret", "auth", "key", "sig", "session", "sid"})
        if (lower.find(secret) != std::string::npos) return true;
    return false;
}

// Replaces the values of secret query keys in text[begin, end) by "***"; the new end.
inline size_t RedactQuery(std::string& text, size_t begin, size_t end) {
    size_t pos = begin;
    while (pos < end) {
        size_t stop = text.find_first_of("&;#", pos);
        if (stop == std::string::npos || stop > end) stop = end;
        size_t equals = text.find('=', pos);
        if (equals != std::string::npos && equals < stop &&
            SecretQueryKey(std::string_view(text).substr(pos, equals - pos)) && stop > equals + 1) {
            text.replace(equals + 1, stop - equals - 1, "***");
            end = end - (stop - equals - 1) + 3;
            stop = equals + 4;
        }
        if (stop < text.size() && text[stop] == '#') break;
        pos = stop + 1;
    }
    return end;
}

// Every "scheme://user:password@host/...?token=..." in `text` loses its user part and secrets.
inline void RedactAddresses(std::string& text) {
    size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string::npos) {
        size_t host = pos + 3;
        size_t end = host;
        while (end < text.size() && !EndsAddressAt(text, end)) ++end;
        while (end > host && std::string_view(":,.)").find(text[end - 1]) != std::string_view::npos) --end;  // prose
        size_t authority_end = std::min(text.find_first_of("/?#", host), end);
        size_t at = authority_end > host ? text.rfind('@', authority_end - 1) : std::string::npos;
        if (at != std::string::npos && at > host) {
            size_t removed = at - host;
            text.replace(host, removed, "***");
            end = end - removed + 3;
            authority_end = authority_end - removed + 3;
        }
        size_t query = text.find('?', authority_end);
        size_t fragment = text.find('#', authority_end);
        if (query < end && query < fragment) end = RedactQuery(text, query + 1, end);
        pos = end;
    }
}

// Whether text[at] starts a C1 control (U+0080..U+009F, C2 80..C2 9F): some
// terminals take U+009B for an escape sequence's start.
inline bool C1ControlAt(const std::string& text, size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// Control characters (C0, DEL and C1) become '?' and the text ends within `limit`
// bytes, not inside a UTF-8 sequence.
inline void Bound(std::string& text, size_t limit) {
    std::string shown;
    shown.reserve(std::min(text.size(), limit + 4));
    for (size_t i = 0; i < text.size() && shown.size() <= limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < ' ' || c == 0x7f) {
            shown += '?';
        } else if (C1ControlAt(text, i)) {
            shown += '?';
            ++i;
        } else {
            shown += text[i];
        }
    }
    if (shown.size() > limit) {
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown.resize(cut);
        shown += "...";
    }
    text = std::move(shown);
}

// Text for the terminal outside the log (the command line's errors): the same
// redaction and bound, so a file name cannot forge lines or send escape sequences.
inline std::string ForTerminal(std::string text) {
    RedactAddresses(text);
    Bound(text, kMaxLineBytes);
    return text;
}

// The finished line for `message`: redacted and bounded.
inline std::string Line(const char* program, const char* module, std::string message) {
    RedactAddresses(message);
    Bound(message, kMaxLineBytes);
    std::string line;
    line.reserve(message.size() + 32);
    line.append(program).append(" ").append(module).append(": ").append(message).append("\n");
    return line;
}

inline void WriteV(const char* program, const char* module, const char* format, va_list args) {
    try {
        va_list again;
        va_copy(again, args);
        int needed = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        if (needed < 0) return;
        std::string message(std::min(size_t(needed), kMaxFormattedBytes) + 1, '\0');
        std::vsnprintf(message.data(), message.size(), format, args);
        message.pop_back();
        std::string line = Line(program, module, std::move(message));
        std::fwrite(line.data(), 1, line.size(), stderr);  // one call: lines of threads do not mix
    } catch (...) {
        // Without memory for the line the cause goes unlogged; the error itself stands.
    }
}

__attribute__((format(printf, 3, 4))) inline void Write(const char* program, const char* module,
                                                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(program, module, format, args);
    va_end(args);
}

}  // namespace kwlog

// A line of `program`'s `module` when KLANGWERFT_LOG asks for it; the arguments are only
// evaluated then.
#define KW_DIAG(program, module, format, ...)                                                 \
    do {                                                                                      \
        if (::kwlog::Enabled(module)) ::kwlog::Write(program, module, format __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
