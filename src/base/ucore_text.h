// Text helpers. All texts are byte strings holding UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf8_text.h"

std::string Trim(const std::string& s);  // removes bytes <= 32 at both ends
// Without the characters that turn the direction of the text around it
// (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C): a name or title
// must not reverse a list row or a file name.
std::string WithoutBidiControls(std::string_view text);
std::string SafeFileName(const std::string& name);
// `s` cut to at most `maxBytes` at the start of a UTF-8 character.
std::string CutUtf8(std::string s, size_t maxBytes);
std::string HostOfUrl(const std::string& url);
// Longest station address the player takes from any source (bus, lists,
// settings); longer ones are refused or dropped.
constexpr size_t MaxAddressLength = 8 * 1024;
std::string XmlUnescape(const std::string& s);
std::string TagValue(std::string_view block, std::string_view name);
