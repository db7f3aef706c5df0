// Station logos as pictures: fetched bytes decoded within limits into the
// PNG that is kept, cached files read back, and the drawing of a logo or,
// for a station without one, of a tile with its initial on a colour taken
// from its name.
// Thread: DecodeLogo and LogoTilePng on any thread (no GDK display is
// touched); the drawing functions on the GUI thread.
#pragma once

#include <cairo.h>

#include <optional>
#include <string>

#include "uicon.h"

// The largest side a kept logo has; smaller ones stay as they came.
constexpr int LogoKeptPixels = 128;

// The PNG of `bytes` (PNG, JPEG, GIF, ICO, BMP or WebP) scaled to at most
// LogoKeptPixels; none for anything else, for a broken image and for one
// wider or higher than `maxPixels`, which is refused before its pixels are
// decoded.
std::optional<std::string> DecodeLogo(const std::string& bytes, int maxPixels);
// A kept logo read back; empty when it is missing or no small image.
TPixbufPtr LoadLogoFile(const std::string& path);
// The tile's colour for `name` (0xRRGGBB): the same name, the same colour.
uint32_t LogoTileColour(const std::string& name);
// The tile as a PNG of `pixels` × `pixels`, for the desktop (notifications, media controls).
std::string LogoTilePng(const std::string& name, int pixels);

// Draws `logo` (or, when null, the tile of `name`) into the square at (x, y).
void DrawStationLogo(cairo_t* cr, const GdkPixbuf* logo, const std::string& name, int x, int y, int size);
