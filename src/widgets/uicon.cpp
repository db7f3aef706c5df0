// See uicon.h.
#include "uicon.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace {

// An icon file this size or larger is not ours.
constexpr size_t MaxIconFileBytes = 4u << 20;
// The layout of an .ico file: a 6-byte header, then one 16-byte record per image, so record i
// starts at 6 + 16 * i.
constexpr size_t HeaderBytes = 6, RecordBytes = 16;

struct TIconEntry {
    int Size = 0;       // width in pixels
    size_t Record = 0;  // where its directory record starts
    size_t Offset = 0, Bytes = 0;
};

// Reads a little-endian number; the highest byte goes in first, so the bytes 10 02 (hex) give
// 0x0210 = 528. The caller must have checked that at + bytes lies inside the data.
uint32_t Le(const std::string& data, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(data[at + size_t(i)]);
    return v;
}

void PutLe32(std::string& data, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// The directory of an .ico file, smallest image first; entries that point
// outside the file are left out.
std::vector<TIconEntry> IconEntries(const std::string& data) {
    std::vector<TIconEntry> entries;
    // The length test comes first so that the reads of the header stay in range. The type word
    // must be 1; a cursor file has 2 there.
    if (data.size() < HeaderBytes || Le(data, 0, 2) != 0 || Le(data, 2, 2) != 1) return entries;
    const size_t count = Le(data, 4, 2);
    // The header may promise more records than the file holds, so the loop ends at the last whole
    // record.
    for (size_t i = 0; i < count && HeaderBytes + (i + 1) * RecordBytes <= data.size(); ++i) {
        TIconEntry e;
        e.Record = HeaderBytes + i * RecordBytes;
        // The width is one byte, and 0 stands for 256.
        e.Size = uint8_t(data[e.Record]) == 0 ? 256 : uint8_t(data[e.Record]);
        e.Bytes = Le(data, e.Record + 8, 4);
        e.Offset = Le(data, e.Record + 12, 4);
        // Testing Offset first keeps the subtraction from wrapping. With 1000 bytes of data,
        // Offset 900 and Bytes 200, only 100 remain and the entry is dropped.
        if (e.Bytes > 0 && e.Offset <= data.size() && e.Bytes <= data.size() - e.Offset) entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TIconEntry& a, const TIconEntry& b) { return a.Size < b.Size; });
    return entries;
}

// One image of the file, decoded as an .ico holding only that image.
TPixbufPtr DecodeEntry(const std::string& data, const TIconEntry& e) {
    std::string single = data.substr(0, HeaderBytes) + data.substr(e.Record, RecordBytes);
    single[4] = 1;
    single[5] = 0;
    // In the new file the image follows its only record directly, so the offset field at byte 18
    // becomes 6 + 16 = 22.
    PutLe32(single, HeaderBytes + 12, uint32_t(HeaderBytes + RecordBytes));
    single.append(data, e.Offset, e.Bytes);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", &error);
    if (!loader) {
        g_clear_error(&error);
        return nullptr;
    }
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(single.data()),
                                              single.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);  // safe after a failed write
    g_clear_error(&error);
    GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the image it returns; without this reference the image would go with the
    // loader below.
    if (image) g_object_ref(image);
    g_object_unref(loader);
    return TPixbufPtr(image);
}

}  // namespace

std::vector<TPixbufPtr> LoadIconSizes(const std::string& path, const std::vector<int>& sizes) {
    std::vector<TPixbufPtr> images;
    // A pipe or device in its place would block the reader or never end.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return images;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff length = in ? std::streamoff(in.tellg()) : -1;
    // A file that did not open has length -1 and ends here too, before memory is reserved.
    if (length <= 0 || length >= std::streamoff(MaxIconFileBytes)) return images;
    std::string data(size_t(length), '\0');
    in.seekg(0);
    if (!in.read(data.data(), std::streamsize(length))) return images;
    const std::vector<TIconEntry> entries = IconEntries(data);
    if (entries.empty()) return images;
    std::vector<size_t> chosen;
    for (const int size : sizes) {
        // Starts at the largest image, which stays chosen when none is big enough. With images of
        // 16, 32, 48 and 256, the sizes 16, 24, 32 and 64 pick 16, 32, 32 and 256; the second 32
        // is dropped below.
        size_t pick = entries.size() - 1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].Size >= size) {
                pick = i;
                break;
            }
        if (std::find(chosen.begin(), chosen.end(), pick) == chosen.end()) chosen.push_back(pick);
    }
    // An image that fails to decode is skipped, so the result can be shorter than the choice.
    for (const size_t i : chosen)
        if (TPixbufPtr image = DecodeEntry(data, entries[i])) images.push_back(std::move(image));
    return images;
}
