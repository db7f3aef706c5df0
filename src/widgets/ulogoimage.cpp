// Decoding, keeping and drawing station logos; see ulogoimage.h.
#include "ulogoimage.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Images go to the loader in pieces of this size, so that LoadWithin can stop soon after
// SizePrepared has refused one.
constexpr size_t FeedBytes = 16 * 1024;

struct TObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using TLoaderPtr = std::unique_ptr<GdkPixbufLoader, TObjectUnref>;

// The loader for the image format `bytes` start with; null for any other
// (vector images, text, documents are never handed to a loader).
const char* ImageType(const std::string& b) {
    // The length is passed along because the .ico signature contains zero bytes, at which a plain
    // C string would end.
    auto starts = [&b](const char* magic, size_t length, size_t at = 0) {
        return b.size() >= at + length && b.compare(at, length, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1A\n", 8)) return "png";
    if (starts("\xFF\xD8\xFF", 3)) return "jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
    if (starts("\0\0\1\0", 4)) return "ico";
    if (starts("BM", 2)) return "bmp";
    // RIFF is a container for several formats; the one inside is named at byte 8.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "webp";
    return nullptr;
}

// Shared by LoadWithin and its signal handler: the limit goes in, the refusal comes out.
struct TSizeCheck {
    int MaxPixels = 0;
    bool Refused = false;
};

// Called once the header is read, before any pixel: too large an image gets
// the size 0 × 0, which tells the loader to stop without allocating it.
void SizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<TSizeCheck*>(data);
    if (width > 0 && height > 0 && width <= check->MaxPixels && height <= check->MaxPixels) return;
    check->Refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

TPixbufPtr LoadWithin(const std::string& bytes, int maxPixels) {
    const char* type = ImageType(bytes);
    if (!type) return nullptr;
    TLoaderPtr loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
    if (!loader) return nullptr;  // no loader for it here
    TSizeCheck check{maxPixels, false};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(SizePrepared), &check);
    bool ok = true;
    // A file of 40960 bytes goes in as 16384, 16384 and 8192. The loop ends at the first error or
    // refusal.
    for (size_t at = 0; ok && !check.Refused && at < bytes.size(); at += FeedBytes) {
        const size_t n = std::min(FeedBytes, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr);
    }
    // The loader is closed on failure too, as GdkPixbuf requires before it is released. Closing
    // can itself report an error, for example when the data ends too early, so its result counts
    // as well.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!ok || !closed || check.Refused) return nullptr;
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The limit is checked again on the finished image, whatever size the header announced.
    if (!image || gdk_pixbuf_get_width(image) > maxPixels || gdk_pixbuf_get_height(image) > maxPixels) return nullptr;
    // The loader keeps its own reference and drops it on return; this one belongs to the caller.
    return TPixbufPtr(GDK_PIXBUF(g_object_ref(image)));
}

TPixbufPtr FitInto(const GdkPixbuf* image, int pixels) {
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    // Shrinks only, keeping the proportions: 400 × 100 into 128 has scale 0.32 and gives 128 × 32.
    // A smaller image is returned as it is, with one more reference.
    const double scale = std::min(1.0, double(pixels) / std::max(w, h));
    if (scale >= 1.0) return TPixbufPtr(GDK_PIXBUF(g_object_ref(const_cast<GdkPixbuf*>(image))));
    // At least 1 pixel each way: 1000 × 3 into 128 would otherwise round to a height of 0.
    return TPixbufPtr(gdk_pixbuf_scale_simple(image, std::max(1, int(std::lround(w * scale))),
                                              std::max(1, int(std::lround(h * scale))), GDK_INTERP_BILINEAR));
}

void SetColour(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void RoundedSquare(cairo_t* cr, double x, double y, double size) {
    const double r = size / 6;
    // Without a new sub-path, cairo would draw a line from the current point to the first arc. The
    // straight sides come from cairo joining each arc to the one before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + size - r, y + size - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + size - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The first letter or digit of the name, in capitals; "?" when it has none.
std::string Initial(const std::string& name) {
    // The loop steps by whole characters, which is defined only for valid UTF-8; other names get
    // "?".
    if (g_utf8_validate(name.data(), gssize(name.size()), nullptr))
        for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
            const gunichar c = g_utf8_get_char(p);
            if (!g_unichar_isalnum(c)) continue;
            // A character takes at most 6 bytes and g_unichar_to_utf8 adds no terminator, so the
            // zeroed rest ends the string.
            char out[8] = {};
            g_unichar_to_utf8(g_unichar_toupper(c), out);
            return out;
        }
    return "?";
}

void DrawTile(cairo_t* cr, const std::string& name, int x, int y, int size) {
    RoundedSquare(cr, x, y, size);
    SetColour(cr, LogoTileColour(name));
    cairo_fill(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    // An absolute size is in pixels and does not depend on the screen's resolution: a tile of 40
    // gets a font size of 22.
    pango_font_description_set_absolute_size(font, size * 0.55 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    const std::string initial = Initial(name);
    pango_layout_set_text(layout, initial.c_str(), -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Centres the visible ink, not the line box with its room for accents and descenders. With
    // size 40, ink.width 14 and ink.x 1, the layout starts at x + 13 - 1 = x + 12.
    cairo_move_to(cr, x + (size - ink.width) / 2.0 - ink.x, y + (size - ink.height) / 2.0 - ink.y);
    SetColour(cr, 0xFFFFFF);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

// A logo on a light square: most are drawn for white pages.
void DrawImage(cairo_t* cr, const GdkPixbuf* logo, int x, int y, int size) {
    RoundedSquare(cr, x, y, size);
    SetColour(cr, 0xF4F5F8);
    cairo_fill_preserve(cr);
    // The clip, like the transform below, stays in force until DrawStationLogo restores the
    // context.
    cairo_clip(cr);
    const int inset = std::max(1, size / 12);
    const int room = size - 2 * inset;
    const int w = gdk_pixbuf_get_width(logo), h = gdk_pixbuf_get_height(logo);
    // The longer side fills the room, so small logos are enlarged. With size 48 the inset is 4 and
    // the room 40: a logo of 80 × 40 is drawn as 40 × 20 at x + 4, y + 14.
    const double scale = double(room) / std::max(w, h);
    cairo_translate(cr, x + inset + (room - w * scale) / 2, y + inset + (room - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
}

// Cairo hands over the PNG in pieces, which are joined here in order.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Checks and decodes the bytes, shrinks the image to LogoKeptPixels and encodes it again, so the
// result is a PNG whatever the input format was. Its sides therefore pass the limit in
// LoadLogoFile. A failure at any step gives nullopt.
std::optional<std::string> DecodeLogo(const std::string& bytes, int maxPixels) {
    const TPixbufPtr image = LoadWithin(bytes, maxPixels);
    if (!image) return std::nullopt;
    const TPixbufPtr kept = FitInto(image.get(), LogoKeptPixels);
    if (!kept) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(kept.get(), &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

TPixbufPtr LoadLogoFile(const std::string& path) {
    int width = 0, height = 0;
    // Reads the size from the file before any pixels are decoded; a file larger than DecodeLogo
    // produces is refused.
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0 ||
        width > LogoKeptPixels || height > LogoKeptPixels)
        return nullptr;
    return TPixbufPtr(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
}

uint32_t LogoTileColour(const std::string& name) {
    uint32_t hash = 2166136261u;
    // Unsigned arithmetic wraps around, and only the bytes of the name count, so a name has the
    // same colour on every run.
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    // A muted colour of any hue: the white initial reads on each of them.
    const double hue = (hash % 360) / 60.0, saturation = 0.55, value = 0.62;
    // The usual HSV to RGB conversion; hue is from 0 to below 6 and its whole part selects the
    // case. For hash % 360 = 90, hue is 1.5, c 0.341, x 0.1705 and m 0.279; case 1 then gives 115,
    // 158, 71, or 0x739E47.
    const double c = value * saturation, x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1)), m = value - c;
    double r = 0, g = 0, b = 0;
    switch (int(hue)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    auto byte = [m](double v) { return uint32_t(std::lround((v + m) * 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

std::string LogoTilePng(const std::string& name, int pixels) {
    // A new ARGB surface is transparent, so the corners outside the rounded square stay so in the
    // PNG.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    DrawTile(cr, name, 0, 0, pixels);
    cairo_destroy(cr);
    std::string png;
    // Drops a half-written PNG, so the caller gets either a whole image or an empty string.
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

void DrawStationLogo(cairo_t* cr, const GdkPixbuf* logo, const std::string& name, int x, int y, int size) {
    if (size <= 0) return;
    // Keeps the clip, scale and colours of the two drawing functions away from the caller's
    // context.
    cairo_save(cr);
    if (logo)
        DrawImage(cr, logo, x, y, size);
    else
        DrawTile(cr, name, x, y, size);
    cairo_restore(cr);
}
