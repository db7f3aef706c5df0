// The program's icon file read at the few sizes a desktop shows (window
// list, title bar, tray). Only the chosen images of the .ico are decoded:
// the large ones stay on disk, and their pixels never reach the window's
// icon property or the X server.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>
#include <vector>

struct TPixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using TPixbufPtr = std::unique_ptr<GdkPixbuf, TPixbufUnref>;

// For each of `sizes` (ascending), the smallest image of the .ico at `path`
// that is at least that size (or failing that the largest), each image
// once; empty when the file is missing, not a regular file or not an icon.
std::vector<TPixbufPtr> LoadIconSizes(const std::string& path, const std::vector<int>& sizes);
