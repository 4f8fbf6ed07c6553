/*
 * Turns a captured picture into opaque 32-bit pixels, row by row. PictureToXrgb first decides
 * whether the picture has usable pixels, then picks a row converter by colour depth; the 15- and
 * 16-bit converters look each pixel up in tables that are built on first use and shared by later
 * calls.
 */
#include "platform/pc/scanout.h"

#include <bit>
#include <cstring>
#include <vector>

namespace pc {

static_assert(std::endian::native == std::endian::little, "pictures are read as little-endian words");

namespace {

// Repeating the top bits makes full scale reach 255: 31 gives 248 | 7 = 255, and 16 gives 128 | 4
// = 132.
inline uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

void Row8(const uint8_t* in, uint32_t* out, uint32_t w, const uint32_t* palette) {
    for (uint32_t x = 0; x < w; x++) out[x] = palette[in[x]];
}

// Every 16-bit value widened, for 15 and for 16 bits per pixel (a table is several times
// faster than the shifts, per pixel).
struct WideTables {
    std::vector<uint32_t> t15, t16;
    WideTables() : t15(65536), t16(65536) {
        for (uint32_t v = 0; v < 65536; v++) {
            t15[v] = 0xFF000000u | Widen5((v >> 10) & 31u) << 16 | Widen5((v >> 5) & 31u) << 8 | Widen5(v & 31u);
            t16[v] = 0xFF000000u | Widen5(v >> 11) << 16 | Widen6((v >> 5) & 63u) << 8 | Widen5(v & 31u);
        }
    }
};

const WideTables& Tables() {
    static const WideTables tables;
    return tables;
}

void Row16Bit(const uint8_t* in, uint32_t* out, uint32_t w, const uint32_t* table) {
    for (uint32_t x = 0; x < w; x++) {
        uint16_t v;
        // Copying two bytes avoids a misaligned or wrongly typed read through the byte pointer.
        std::memcpy(&v, in + x * 2, 2);
        out[x] = table[v];
    }
}

void Row24(const uint8_t* in, uint32_t* out, uint32_t w) {
    for (uint32_t x = 0; x < w; x++)
        out[x] = 0xFF000000u | uint32_t(in[x * 3 + 2]) << 16 | uint32_t(in[x * 3 + 1]) << 8 | in[x * 3];
}

void Row32(const uint8_t* in, uint32_t* out, uint32_t w) {
    std::memcpy(out, in, size_t(w) * 4);
    // The source's fourth byte is not relied on, so alpha is forced to opaque.
    for (uint32_t x = 0; x < w; x++) out[x] |= 0xFF000000u;
}

}  // namespace

void PictureToXrgb(const Picture& p, uint32_t* dst, size_t dstPitch) {
    const uint32_t w = p.width, h = p.height;
    const size_t bytesPerPixel = (p.bpp + 7u) / 8u;
    // A pixel buffer too short for the picture's size is drawn black like a blanked one, so the
    // row converters do not read past its end.
    const bool have = !p.blank && p.pixels.size() >= size_t(w) * h * bytesPerPixel;
    for (uint32_t y = 0; y < h; y++) {
        uint32_t* out = dst + y * dstPitch;
        if (!have) {
            for (uint32_t x = 0; x < w; x++) out[x] = 0xFF000000u;
            continue;
        }
        const uint8_t* in = p.pixels.data() + size_t(y) * w * bytesPerPixel;
        switch (p.bpp) {
            case 8: Row8(in, out, w, p.palette.data()); break;
            case 15: Row16Bit(in, out, w, Tables().t15.data()); break;
            case 16: Row16Bit(in, out, w, Tables().t16.data()); break;
            case 24: Row24(in, out, w); break;
            default: Row32(in, out, w); break;
        }
    }
}

}  // namespace pc
