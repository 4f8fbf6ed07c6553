/*
 * Draws horizontal runs of 32-bit pixels: a fill with one colour, a copy or blend of a source run,
 * and bilinear samples of a page. Each operation exists as plain reference code and as SSE2 code,
 * and the Span functions choose between them by the backend. The SSE2 fill and blit take four
 * pixels at a time and leave the last one to three to the scalar code, so both must round alike or
 * a seam would show at the end of a run. Both bilinear versions get their neighbours and weights
 * from BilinearTap. No state is kept between calls.
 */
#include "engine/video/vespans.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// ---- reference ----

void RefFill(uint32_t* d, int32_t n, uint32_t colour, uint8_t mode) {
    switch (mode) {
        case dmCopy:
            for (int32_t i = 0; i < n; i++) d[i] = colour;
            break;
        case dmBlend:
            for (int32_t i = 0; i < n; i++) d[i] = PixBlend(d[i], colour);
            break;
        case dmPremultiplied:
            for (int32_t i = 0; i < n; i++) d[i] = PixAddPremultiplied(d[i], colour);
            break;
        // Other modes, dmPremultiply among them, leave the run as it was; MmxFill does the same.
        default:
            break;
    }
}

// The tint comes first, so that the premultiply works with the tinted pixel. MmxSource16 keeps the
// same order.
inline uint32_t RefSource(uint32_t s, uint8_t mode, bool tinted, uint32_t tint) {
    if (tinted) s = PixTint(s, tint);
    if (mode == dmPremultiply) s = PixPremultiply(s);
    return s;
}

void RefBlit(uint32_t* d, const uint32_t* s, int32_t n, uint8_t mode, bool tinted, uint32_t tint) {
    switch (mode) {
        case dmCopy:
            // An untinted copy may overlap its source; the other cases simply run from the first
            // pixel to the last.
            if (!tinted)
                std::memmove(d, s, static_cast<size_t>(n) * 4);
            else
                for (int32_t i = 0; i < n; i++) d[i] = PixTint(s[i], tint);
            break;
        case dmBlend:
            for (int32_t i = 0; i < n; i++) d[i] = PixBlend(d[i], RefSource(s[i], mode, tinted, tint));
            break;
        // The two modes differ only in RefSource, which premultiplies for the first and expects
        // finished pixels for the second.
        case dmPremultiply:
        case dmPremultiplied:
            for (int32_t i = 0; i < n; i++) d[i] = PixAddPremultiplied(d[i], RefSource(s[i], mode, tinted, tint));
            break;
        default:
            break;
    }
}

// The four neighbours of (x, y) in 1/256 pixel, clamped to the stored area.
struct tBilinearTap {
    const uint32_t* row0;
    const uint32_t* row1;
    int32_t x0, x1;
    // Fractions from 0 to 255: the weight of column x1 and of row1.
    uint32_t fx, fy;
};

// Position 640 gives column 2 with fx 128, halfway to column 3. The page must have at least one
// pixel each way, since the clamp always yields a pixel to read.
inline tBilinearTap BilinearTap(const tPage& p, int64_t xs, int64_t ys) {
    // Clamped while still 64 bits wide, so a position far outside the page cannot wrap when it is
    // narrowed.
    int64_t maxX = (p.width - 1) * 256, maxY = (p.height - 1) * 256;
    int32_t x = static_cast<int32_t>(xs < 0 ? 0 : (xs > maxX ? maxX : xs));
    int32_t y = static_cast<int32_t>(ys < 0 ? 0 : (ys > maxY ? maxY : ys));
    tBilinearTap t;
    t.x0 = x >> 8;
    // The last column has no right neighbour and stands in for it; the rows below do the same.
    t.x1 = t.x0 + 1 < p.width ? t.x0 + 1 : t.x0;
    int32_t y0 = y >> 8, y1 = y0 + 1 < p.height ? y0 + 1 : y0;
    t.row0 = p.Row(y0);
    t.row1 = p.Row(y1);
    t.fx = static_cast<uint32_t>(x & 255);
    t.fy = static_cast<uint32_t>(y & 255);
    return t;
}

// Each channel: the four neighbours weighted (256 - fx or fx) x (256 - fy or fy), rounded by
// 0x8000 over 16 bits.
inline uint32_t RefBilinear(const tBilinearTap& t) {
    uint32_t c00 = t.row0[t.x0], c10 = t.row0[t.x1], c01 = t.row1[t.x0], c11 = t.row1[t.x1];
    // The four weights add up to 65536, so a sum stays within 32 bits and a result within 255.
    // With fx 128 and fy 0, channels 10 and 21 weigh 32768 each and give 15.5, rounded to 16.
    uint32_t w00 = (256 - t.fx) * (256 - t.fy), w10 = t.fx * (256 - t.fy), w01 = (256 - t.fx) * t.fy,
             w11 = t.fx * t.fy;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t v = ((c00 >> sh) & 0xFF) * w00 + ((c10 >> sh) & 0xFF) * w10 + ((c01 >> sh) & 0xFF) * w01 +
                     ((c11 >> sh) & 0xFF) * w11;
        out |= ((v + 0x8000) >> 16) << sh;
    }
    return out;
}

// ---- SSE2 ----

inline __m128i AlphaLanes(__m128i v16) {
    // Alpha is the top byte of a pixel, so after widening it is lane 3 of each group of four; it
    // is copied over the whole group.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// (v16 x w16 + 255) >> 8 in 16-bit lanes; exact since both factors are bytes.
inline __m128i MulBytes16(__m128i v16, __m128i w16) {
    // The largest sum is 255 x 255 + 255 = 65280, which still fits 16 bits. A factor of 255 leaves
    // the other unchanged and 0 gives 0.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v16, w16), _mm_set1_epi16(255)), 8);
}

void MmxFill(uint32_t* d, int32_t n, uint32_t colour, uint8_t mode) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    if (mode == dmCopy) {
        __m128i c = _mm_set1_epi32(static_cast<int32_t>(colour));
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), c);
        for (; i < n; i++) d[i] = colour;
        return;
    }
    __m128i s8 = _mm_set1_epi32(static_cast<int32_t>(colour));
    // All four pixels are the same colour, so the low half serves both halves of the destination.
    __m128i s16 = _mm_unpacklo_epi8(s8, zero);
    __m128i a16 = AlphaLanes(s16);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a16);
    if (mode == dmBlend) {
        // The source's share and the rounding are the same for the whole run and are worked out
        // once. The weights add up to 255, so the sum cannot overflow. Source 200 at alpha 128
        // over 100: (100 x 127 + 200 x 128 + 255) >> 8 = 150.
        __m128i k = _mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_set1_epi16(255));
        for (; i + 4 <= n; i += 4) {
            __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), inv), k), 8);
            __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), inv), k), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
        }
        for (; i < n; i++) d[i] = PixBlend(d[i], colour);
    } else if (mode == dmPremultiplied) {
        for (; i + 4 <= n; i += 4) {
            __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            __m128i lo = MulBytes16(_mm_unpacklo_epi8(dv, zero), inv);
            __m128i hi = MulBytes16(_mm_unpackhi_epi8(dv, zero), inv);
            // The colour already carries its alpha, so only the destination is scaled. The
            // saturating add stops at 255 where a colour is brighter than its alpha allows.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_adds_epu8(_mm_packus_epi16(lo, hi), s8));
        }
        for (; i < n; i++) d[i] = PixAddPremultiplied(d[i], colour);
    }
}

// Two source pixels in 16-bit lanes, tinted and premultiplied as the mode asks.
inline __m128i MmxSource16(__m128i s16, uint8_t mode, bool tinted, __m128i tint16, __m128i alphaMask) {
    if (tinted) s16 = MulBytes16(s16, tint16);
    if (mode == dmPremultiply) {
        __m128i m = MulBytes16(s16, AlphaLanes(s16));
        // The product has also multiplied alpha by itself; the mask puts the plain alpha back and
        // takes only the colour lanes from the product.
        s16 = _mm_or_si128(_mm_andnot_si128(alphaMask, m), _mm_and_si128(alphaMask, s16));
    }
    return s16;
}

// Alpha is read from the prepared source, after any tint. A blend adds both products before its
// single rounding, as two separate roundings could give another result.
inline __m128i MmxCombine16(__m128i d16, __m128i s16, uint8_t mode) {
    __m128i a16 = AlphaLanes(s16);
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a16);
    if (mode == dmBlend)
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, inv), _mm_mullo_epi16(s16, a16)), _mm_set1_epi16(255)), 8);
    return MulBytes16(d16, inv);  // the premultiplied modes add the source after packing
}

void MmxBlit(uint32_t* d, const uint32_t* s, int32_t n, uint8_t mode, bool tinted, uint32_t tint) {
    if (mode == dmCopy && !tinted) {
        std::memmove(d, s, static_cast<size_t>(n) * 4);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i tint16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(tint)), zero);
    // Selects lanes 3 and 7, the alpha of the two pixels.
    const __m128i alphaMask = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i slo = MmxSource16(_mm_unpacklo_epi8(sv, zero), mode, tinted, tint16, alphaMask);
        __m128i shi = MmxSource16(_mm_unpackhi_epi8(sv, zero), mode, tinted, tint16, alphaMask);
        __m128i out;
        if (mode == dmCopy) {
            out = _mm_packus_epi16(slo, shi);
        } else {
            __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            __m128i lo = MmxCombine16(_mm_unpacklo_epi8(dv, zero), slo, mode);
            __m128i hi = MmxCombine16(_mm_unpackhi_epi8(dv, zero), shi, mode);
            out = _mm_packus_epi16(lo, hi);
            // MmxCombine16 returned only the scaled destination for these modes; the source is
            // added here in bytes, where the sum stops at 255.
            if (mode != dmBlend) out = _mm_adds_epu8(out, _mm_packus_epi16(slo, shi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
    }
    if (i < n) RefBlit(d + i, s + i, n - i, mode, tinted, tint);
}

// One sample: rows are blended across with 8-bit weights first (exact in 16 bits), then down
// with 32-bit products; the same sum as the reference's four weights.
inline uint32_t MmxBilinear(const tBilinearTap& t) {
    const __m128i zero = _mm_setzero_si128();
    __m128i top = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t.row0[t.x0])),
                                     _mm_cvtsi32_si128(static_cast<int32_t>(t.row0[t.x1])));
    __m128i bot = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t.row1[t.x0])),
                                     _mm_cvtsi32_si128(static_cast<int32_t>(t.row1[t.x1])));
    // A weight can be 256, one more than a byte holds, but 255 x 256 = 65280 still fits a 16-bit
    // lane.
    int16_t w0 = static_cast<int16_t>(256 - t.fx), w1 = static_cast<int16_t>(t.fx);
    __m128i wx = _mm_set_epi16(w1, w1, w1, w1, w0, w0, w0, w0);
    __m128i tp = _mm_mullo_epi16(_mm_unpacklo_epi8(top, zero), wx);
    __m128i bt = _mm_mullo_epi16(_mm_unpacklo_epi8(bot, zero), wx);
    // The right pixel's products lie in the upper half; shifting them down by 8 bytes adds them to
    // the left pixel's. The weights add up to 256, so this sum is at most 65280 too.
    tp = _mm_add_epi16(tp, _mm_srli_si128(tp, 8));
    bt = _mm_add_epi16(bt, _mm_srli_si128(bt, 8));
    __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(256 - t.fy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(t.fy));
    // Low and high halves of each product are interleaved into 32-bit values. The high half must
    // be the unsigned one, since the row sums can exceed 32767.
    __m128i t32 = _mm_unpacklo_epi16(_mm_mullo_epi16(tp, wy0), _mm_mulhi_epu16(tp, wy0));
    __m128i b32 = _mm_unpacklo_epi16(_mm_mullo_epi16(bt, wy1), _mm_mulhi_epu16(bt, wy1));
    __m128i sum = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(t32, b32), _mm_set1_epi32(0x8000)), 16);
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
}

}  // namespace

void SpanFill(tDrawBackend backend, uint32_t* dst, int32_t n, uint32_t colour, uint8_t mode) {
    if (n <= 0) return;
    if (backend == dbMMX)
        MmxFill(dst, n, colour, mode);
    else
        RefFill(dst, n, colour, mode);
}

void SpanBlit(tDrawBackend backend, uint32_t* dst, const uint32_t* src, int32_t n, uint8_t mode, bool tinted,
              uint32_t tint) {
    // A negative count must not get through: memmove would take it as a huge size.
    if (n <= 0) return;
    if (backend == dbMMX)
        MmxBlit(dst, src, n, mode, tinted, tint);
    else
        RefBlit(dst, src, n, mode, tinted, tint);
}

// Positions and step are in 1/256 pixel, and y holds for the whole run: a step of 128 samples
// every half pixel. Each position is computed from i in 64 bits, so nothing builds up along the
// run, and a count of 0 or less writes nothing.
void SpanBilinear(tDrawBackend backend, const tPage& source, uint32_t* out, int32_t n, int64_t x, int64_t step,
                  int64_t y) {
    if (backend == dbMMX) {
        for (int32_t i = 0; i < n; i++) out[i] = MmxBilinear(BilinearTap(source, x + i * step, y));
    } else {
        for (int32_t i = 0; i < n; i++) out[i] = RefBilinear(BilinearTap(source, x + i * step, y));
    }
}

// A single sample takes the reference path whatever the backend.
uint32_t PageSampleBilinear(const tPage& page, int64_t x, int64_t y) { return RefBilinear(BilinearTap(page, x, y)); }
