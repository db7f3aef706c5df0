// Reading back what a paint routine draws, off screen.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace kwtest {

// Paints with `paint(cairo_t*)` into an RGB image of w x h and returns the
// pixel at (x, y) as 0xRRGGBB.
template <typename Paint>
uint32_t PixelAfter(int w, int h, int x, int y, Paint paint) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                        y * cairo_image_surface_get_stride(surface));
    const uint32_t pixel = row[x] & 0xFFFFFF;
    cairo_surface_destroy(surface);
    return pixel;
}

}  // namespace kwtest
