// The span kernels behind the drawing back ends: fills, blits and bilinear rows of 32-bit pixels.
// dbREF and dbASM run the portable reference code; dbMMX runs SSE2 kernels with MMX's
// saturating byte arithmetic that give the same pixels. Callers: the veGraph units.
#pragma once
#include <cstdint>

#include "engine/video/vegraph32.h"

// Per-pixel rules, each channel of AARRGGBB words (see the mode table in vegraph32.h).
inline uint32_t MulByte(uint32_t c, uint32_t t) { return (c * t + 255) >> 8; }

inline uint32_t PixTint(uint32_t p, uint32_t t) {
    return MulByte(p & 0xFF, t & 0xFF) | MulByte((p >> 8) & 0xFF, (t >> 8) & 0xFF) << 8 |
           MulByte((p >> 16) & 0xFF, (t >> 16) & 0xFF) << 16 | MulByte(p >> 24, t >> 24) << 24;
}
// Colour channels times alpha; alpha kept.
inline uint32_t PixPremultiply(uint32_t p) {
    uint32_t a = p >> 24;
    return MulByte(p & 0xFF, a) | MulByte((p >> 8) & 0xFF, a) << 8 | MulByte((p >> 16) & 0xFF, a) << 16 | (p & 0xFF000000u);
}
inline uint32_t PixBlend(uint32_t d, uint32_t s) {
    uint32_t a = s >> 24, ia = 255 - a, out = 0;
    for (int sh = 0; sh < 32; sh += 8) out |= ((((d >> sh) & 0xFF) * ia + ((s >> sh) & 0xFF) * a + 255) >> 8) << sh;
    return out;
}
inline uint32_t PixAddPremultiplied(uint32_t d, uint32_t s) {
    uint32_t ia = 255 - (s >> 24), out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t v = ((((d >> sh) & 0xFF) * ia + 255) >> 8) + ((s >> sh) & 0xFF);
        out |= (v > 255 ? 255 : v) << sh;
    }
    return out;
}
// The single-pixel form of dmBlend.
inline uint32_t PixPlotBlend(uint32_t d, uint32_t s) {
    uint32_t a = s >> 24, ia = 255 - a, out = 0;
    for (int sh = 0; sh < 24; sh += 8) out |= ((((d >> sh) & 0xFF) * ia >> 8) + (((s >> sh) & 0xFF) * a >> 8)) << sh;
    return out | ((a | (d >> 24)) << 24);
}

// n pixels of one colour (already tinted); mode dmCopy, dmBlend or dmPremultiplied.
void SpanFill(tDrawBackend backend, uint32_t* dst, int32_t n, uint32_t colour, uint8_t mode);
// n source pixels onto n target pixels; mode dmCopy, dmBlend, dmPremultiply or dmPremultiplied.
// With tinted, each source pixel is first multiplied by tint.
void SpanBlit(tDrawBackend backend, uint32_t* dst, const uint32_t* src, int32_t n, uint8_t mode, bool tinted,
              uint32_t tint);
// n bilinear samples of source along a row: sample i at (x + i step, y), in 1/256 of a stored pixel.
void SpanBilinear(tDrawBackend backend, const tPage& source, uint32_t* out, int32_t n, int64_t x, int64_t step,
                  int64_t y);
// One reference sample (tPage::SampleBilinear).
uint32_t PageSampleBilinear(const tPage& page, int64_t x, int64_t y);
