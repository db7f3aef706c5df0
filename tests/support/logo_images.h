// Images for the logo tests, made at test time.
#pragma once

#include <cstdint>
#include <string>

namespace kwtest {

// A PNG of w × h in one colour (0xRRGGBB).
std::string SolidPng(int width, int height, uint32_t rgb);
// A valid PNG of side × side black pixels (1-bit grey) whose pixels deflate
// to a few kilobytes: its header alone tells its size.
std::string HugeBlankPng(int side);

}  // namespace kwtest
