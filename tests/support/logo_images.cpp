// Test images for the logos; see logo_images.h.
#include "logo_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <array>
#include <vector>

namespace kwtest {

namespace {

// The CRC that PNG chunks carry, taken a byte at a time through a table built on first use. The
// register starts as all ones and is inverted at the end: "123456789" gives 0xCBF43926, empty
// input 0. Bytes are read as unsigned, so values from 0x80 up index the table correctly.
uint32_t Crc32(const std::string& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Highest byte first, as PNG stores numbers: 417 (0x1A1) becomes 00 00 01 A1.
std::string BigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    // The length counts the data alone, while the CRC covers type and data. An empty IEND
    // therefore takes 4 + 4 + 0 + 4 = 12 bytes.
    return BigEndian(uint32_t(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// `count` zero bytes through zlib, fed a row at a time.
std::string DeflatedZeros(size_t rowBytes, size_t rows) {
    GConverter* z = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 6));
    const std::vector<char> row(rowBytes, 0);
    std::string out;
    std::vector<char> buffer(64 * 1024);
    // The extra round after the last row offers no input but announces its end, which makes the
    // compressor write out what it still holds.
    for (size_t r = 0; r <= rows; ++r) {
        const bool last = r == rows;
        size_t offered = last ? 0 : row.size();
        const char* in = row.data();
        // One call may take part of the input or fill the buffer, so it repeats until the row is
        // used up or, in the last round, the stream is finished.
        for (;;) {
            gsize read = 0, written = 0;
            const GConverterResult result =
                g_converter_convert(z, in, offered, buffer.data(), buffer.size(),
                                    last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
            out.append(buffer.data(), written);
            in += read;
            offered -= read;
            if (result == G_CONVERTER_FINISHED || result == G_CONVERTER_ERROR) break;
            if (!last && offered == 0) break;
        }
    }
    g_object_unref(z);
    return out;
}

}  // namespace

std::string SolidPng(int width, int height, uint32_t rgb) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // The fill colour is RGBA: 0xFF8000 becomes 0xFF8000FF, fully opaque.
    gdk_pixbuf_fill(image, (rgb << 8) | 0xFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(image);
    return png;
}

std::string HugeBlankPng(int side) {
    // Two 4-byte sizes and five single bytes make the 13 bytes of an IHDR; the first of the five
    // is the bit depth.
    const std::string header = BigEndian(uint32_t(side)) + BigEndian(uint32_t(side)) +
                               std::string{char(1), char(0), char(0), char(0), char(0)};  // 1-bit grey
    // Rounded up to whole bytes: a side of 10000 needs 1 + 1250 = 1251 bytes a row, about 12.5 MB
    // before deflating.
    const size_t rowBytes = 1 + (size_t(side) + 7) / 8;  // filter byte and the bits
    return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", header) +
           Chunk("IDAT", DeflatedZeros(rowBytes, size_t(side))) + Chunk("IEND", "");
}

}  // namespace kwtest
