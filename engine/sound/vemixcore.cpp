#include "engine/sound/vemixcore.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/sound/vesound.h"

namespace {

inline int32_t Mult(int32_t gain) { return static_cast<int32_t>(static_cast<uint32_t>(gain) >> 16); }

inline void Source(const uint8_t* d, uint8_t format, uint32_t i, int32_t& l, int32_t& r) {
    switch (format) {
        case sfStereo16: {
            int16_t p[2];
            std::memcpy(p, d + 4 * size_t(i), 4);
            l = p[0], r = p[1];
            break;
        }
        case sfStereo8:
            l = (d[2 * size_t(i)] - 128) * 256;
            r = (d[2 * size_t(i) + 1] - 128) * 256;
            break;
        case sfMono16: {
            int16_t p;
            std::memcpy(&p, d + 2 * size_t(i), 2);
            l = r = p;
            break;
        }
        default: l = r = (d[i] - 128) * 256; break;
    }
}

inline bool Unity(const tMixVoice& v, bool mono) {
    return v.step == 0x100 && v.incLeft == 0 && v.gainLeft == kUnityGain &&
           (mono || (v.incRight == 0 && v.gainRight == kUnityGain));
}

// The 16-bit sample of frame i: stereo as a pair.
inline int16_t Load16(const uint8_t* d, size_t byteOffset) {
    int16_t v;
    std::memcpy(&v, d + byteOffset, 2);
    return v;
}

}  // namespace

uint32_t MixPlainStereo(const tMixVoice& v, int32_t* acc, uint32_t n) {
    uint32_t pos = v.position;
    const uint8_t* d = v.data;
    if (Unity(v, false) && v.format != sfMono8) {
        // Unity gain at the natural rate: the samples themselves.
        for (uint32_t k = 0; k < n; k++, pos += 0x100) {
            int32_t l, r;
            Source(d, v.format, pos >> 8, l, r);
            acc[2 * k] += l * 256;
            acc[2 * k + 1] += r * 256;
        }
        return pos;
    }
    int32_t gl = v.gainLeft, gr = v.gainRight;
    if (v.gainLeft == v.gainRight && v.incLeft == v.incRight) {
        for (uint32_t k = 0; k < n; k++, pos += v.step, gl += v.incLeft) {
            int32_t l, r;
            Source(d, v.format, pos >> 8, l, r);
            int32_t m = Mult(gl);
            acc[2 * k] += (l * m) >> 6;
            acc[2 * k + 1] += (r * m) >> 6;
        }
        return pos;
    }
    for (uint32_t k = 0; k < n; k++, pos += v.step, gl += v.incLeft, gr += v.incRight) {
        int32_t l, r;
        Source(d, v.format, pos >> 8, l, r);
        acc[2 * k] += (l * Mult(gl)) >> 6;
        acc[2 * k + 1] += (r * Mult(gr)) >> 6;
    }
    return pos;
}

uint32_t MixPlainMono(const tMixVoice& v, int32_t* acc, uint32_t n) {
    uint32_t pos = v.position;
    const uint8_t* d = v.data;
    const bool stereoSource = v.format == sfStereo16 || v.format == sfStereo8;
    if (Unity(v, true) && v.format == sfMono16) {
        for (uint32_t k = 0; k < n; k++, pos += 0x100) acc[k] += Load16(d, 2 * size_t(pos >> 8)) * 256;
        return pos;
    }
    int32_t g = v.gainLeft;
    for (uint32_t k = 0; k < n; k++, pos += v.step, g += v.incLeft) {
        int32_t l, r;
        Source(d, v.format, pos >> 8, l, r);
        acc[k] += stereoSource ? ((l + r) * Mult(g)) >> 7 : (l * Mult(g)) >> 6;
    }
    return pos;
}

uint32_t MixMmxStereo(const tMixVoice& v, int32_t* acc, uint32_t n) {
    if (v.format != sfStereo16 && v.format != sfMono16) return MixPlainStereo(v, acc, n);
    const uint8_t* d = v.data;
    const bool stereo = v.format == sfStereo16;
    uint32_t pos = v.position;
    const uint32_t step = v.step;
    __m128i gl = _mm_setr_epi32(v.gainLeft, v.gainLeft + v.incLeft, v.gainLeft + 2 * v.incLeft, v.gainLeft + 3 * v.incLeft);
    __m128i gr = _mm_setr_epi32(v.gainRight, v.gainRight + v.incRight, v.gainRight + 2 * v.incRight,
                                v.gainRight + 3 * v.incRight);
    const __m128i dl = _mm_set1_epi32(4 * v.incLeft), dr = _mm_set1_epi32(4 * v.incRight);
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i s;
        if (step == 0x100) {
            uint32_t i = pos >> 8;
            if (stereo) {
                s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * size_t(i)));
            } else {
                __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * size_t(i)));
                s = _mm_unpacklo_epi16(m, m);
            }
        } else {
            uint32_t i0 = pos >> 8, i1 = (pos + step) >> 8, i2 = (pos + 2 * step) >> 8, i3 = (pos + 3 * step) >> 8;
            if (stereo) {
                int32_t f0, f1, f2, f3;
                std::memcpy(&f0, d + 4 * size_t(i0), 4);
                std::memcpy(&f1, d + 4 * size_t(i1), 4);
                std::memcpy(&f2, d + 4 * size_t(i2), 4);
                std::memcpy(&f3, d + 4 * size_t(i3), 4);
                s = _mm_setr_epi32(f0, f1, f2, f3);
            } else {
                s = _mm_setr_epi16(Load16(d, 2 * size_t(i0)), Load16(d, 2 * size_t(i0)), Load16(d, 2 * size_t(i1)),
                                   Load16(d, 2 * size_t(i1)), Load16(d, 2 * size_t(i2)), Load16(d, 2 * size_t(i2)),
                                   Load16(d, 2 * size_t(i3)), Load16(d, 2 * size_t(i3)));
            }
        }
        // Multipliers interleaved as the samples are: left, right of each frame.
        __m128i m = _mm_or_si128(_mm_srli_epi32(gl, 16), _mm_slli_epi32(_mm_srli_epi32(gr, 16), 16));
        __m128i lo = _mm_mullo_epi16(s, m), hi = _mm_mulhi_epi16(s, m);
        __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6);
        __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6);
        __m128i* a = reinterpret_cast<__m128i*>(acc + 2 * k);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), p0));
        _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), p1));
        gl = _mm_add_epi32(gl, dl);
        gr = _mm_add_epi32(gr, dr);
        pos += 4 * step;
    }
    if (k < n) {
        tMixVoice rest = v;
        rest.position = pos;
        rest.gainLeft = _mm_cvtsi128_si32(gl);
        rest.gainRight = _mm_cvtsi128_si32(gr);
        pos = MixPlainStereo(rest, acc + 2 * k, n - k);
    }
    return pos;
}

uint32_t MixMmxMono(const tMixVoice& v, int32_t* acc, uint32_t n) {
    if (v.format != sfStereo16 && v.format != sfMono16) return MixPlainMono(v, acc, n);
    const uint8_t* d = v.data;
    const bool stereo = v.format == sfStereo16;
    uint32_t pos = v.position;
    const uint32_t step = v.step;
    __m128i g = _mm_setr_epi32(v.gainLeft, v.gainLeft + v.incLeft, v.gainLeft + 2 * v.incLeft, v.gainLeft + 3 * v.incLeft);
    const __m128i dg = _mm_set1_epi32(4 * v.incLeft);
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        uint32_t i0 = pos >> 8, i1 = (pos + step) >> 8, i2 = (pos + 2 * step) >> 8, i3 = (pos + 3 * step) >> 8;
        __m128i mult = _mm_srli_epi32(g, 16);
        __m128i sum;
        if (stereo) {
            // (left + right) x m in one multiply-add of the pair.
            int32_t f0, f1, f2, f3;
            std::memcpy(&f0, d + 4 * size_t(i0), 4);
            std::memcpy(&f1, d + 4 * size_t(i1), 4);
            std::memcpy(&f2, d + 4 * size_t(i2), 4);
            std::memcpy(&f3, d + 4 * size_t(i3), 4);
            __m128i s = _mm_setr_epi32(f0, f1, f2, f3);
            __m128i m2 = _mm_or_si128(mult, _mm_slli_epi32(mult, 16));
            sum = _mm_srai_epi32(_mm_madd_epi16(s, m2), 7);
        } else {
            __m128i s = _mm_setr_epi32(Load16(d, 2 * size_t(i0)) & 0xFFFF, Load16(d, 2 * size_t(i1)) & 0xFFFF,
                                       Load16(d, 2 * size_t(i2)) & 0xFFFF, Load16(d, 2 * size_t(i3)) & 0xFFFF);
            sum = _mm_srai_epi32(_mm_madd_epi16(s, mult), 6);
        }
        __m128i* a = reinterpret_cast<__m128i*>(acc + k);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), sum));
        g = _mm_add_epi32(g, dg);
        pos += 4 * step;
    }
    if (k < n) {
        tMixVoice rest = v;
        rest.position = pos;
        rest.gainLeft = _mm_cvtsi128_si32(g);
        pos = MixPlainMono(rest, acc + k, n - k);
    }
    return pos;
}
