#include "platform/pc/scanout.h"

namespace pc {

namespace {

inline uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

void PictureToXrgb(const Picture& p, uint32_t* dst, size_t dstPitch) {
    const uint32_t w = p.width, h = p.height;
    const size_t bytesPerPixel = (p.bpp + 7u) / 8u;
    const bool have = !p.blank && p.pixels.size() >= size_t(w) * h * bytesPerPixel;
    for (uint32_t y = 0; y < h; y++) {
        uint32_t* out = dst + y * dstPitch;
        if (!have) {
            for (uint32_t x = 0; x < w; x++) out[x] = 0xFF000000u;
            continue;
        }
        const uint8_t* in = p.pixels.data() + size_t(y) * w * bytesPerPixel;
        switch (p.bpp) {
            case 8:
                for (uint32_t x = 0; x < w; x++) out[x] = p.palette[in[x]];
                break;
            case 15:
                for (uint32_t x = 0; x < w; x++) {
                    uint32_t v = in[x * 2] | (in[x * 2 + 1] << 8);
                    out[x] = 0xFF000000u | Widen5((v >> 10) & 31) << 16 | Widen5((v >> 5) & 31) << 8 |
                             Widen5(v & 31);
                }
                break;
            case 16:
                for (uint32_t x = 0; x < w; x++) {
                    uint32_t v = in[x * 2] | (in[x * 2 + 1] << 8);
                    out[x] = 0xFF000000u | Widen5(v >> 11) << 16 | Widen6((v >> 5) & 63) << 8 | Widen5(v & 31);
                }
                break;
            case 24:
                for (uint32_t x = 0; x < w; x++)
                    out[x] = 0xFF000000u | uint32_t(in[x * 3 + 2]) << 16 | uint32_t(in[x * 3 + 1]) << 8 | in[x * 3];
                break;
            default:  // 32
                for (uint32_t x = 0; x < w; x++)
                    out[x] = 0xFF000000u | uint32_t(in[x * 4 + 2]) << 16 | uint32_t(in[x * 4 + 1]) << 8 | in[x * 4];
                break;
        }
    }
}

}  // namespace pc
