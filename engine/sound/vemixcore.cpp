#include "engine/sound/vemixcore.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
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

namespace {

// Four frames of a 16-bit source as interleaved pairs (a mono sample on both sides); the
// source's layout and a step of exactly one frame are known when the loop is made, so that the
// loops carry no test of them.
template <bool Stereo, bool UnitStep>
inline __m128i FourFrames(const uint8_t* d, uint32_t pos, uint32_t step) {
    if (UnitStep) {
        uint32_t i = pos >> 8;
        if (Stereo) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * size_t(i)));
        __m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * size_t(i)));
        return _mm_unpacklo_epi16(m, m);
    }
    uint32_t i0 = pos >> 8, i1 = (pos + step) >> 8, i2 = (pos + 2 * step) >> 8, i3 = (pos + 3 * step) >> 8;
    if (Stereo) {
        int32_t f0, f1, f2, f3;
        std::memcpy(&f0, d + 4 * size_t(i0), 4);
        std::memcpy(&f1, d + 4 * size_t(i1), 4);
        std::memcpy(&f2, d + 4 * size_t(i2), 4);
        std::memcpy(&f3, d + 4 * size_t(i3), 4);
        return _mm_setr_epi32(f0, f1, f2, f3);
    }
    __m128i m = _mm_cvtsi32_si128(static_cast<uint16_t>(Load16(d, 2 * size_t(i0))));
    m = _mm_insert_epi16(m, Load16(d, 2 * size_t(i1)), 1);
    m = _mm_insert_epi16(m, Load16(d, 2 * size_t(i2)), 2);
    m = _mm_insert_epi16(m, Load16(d, 2 * size_t(i3)), 3);
    return _mm_unpacklo_epi16(m, m);
}

// acc[0..7] += (s x m) sar 6, lane by lane, exactly as the plain core's products.
inline void AddProducts(int32_t* acc, __m128i s, __m128i m) {
    __m128i lo = _mm_mullo_epi16(s, m), hi = _mm_mulhi_epi16(s, m);
    __m128i* a = reinterpret_cast<__m128i*>(acc);
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6)));
    _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6)));
}

// Multipliers interleaved as the samples are: left, right of each frame.
inline __m128i Multipliers(__m128i gl, __m128i gr) {
    return _mm_or_si128(_mm_srli_epi32(gl, 16), _mm_slli_epi32(_mm_srli_epi32(gr, 16), 16));
}

}  // namespace

namespace {

template <bool Stereo, bool UnitStep>
uint32_t MixMmxStereoOf(const tMixVoice& v, int32_t* acc, uint32_t n) {
    const uint8_t* d = v.data;
    uint32_t pos = v.position;
    const uint32_t step = v.step;
    uint32_t k = 0;
    int32_t endLeft = v.gainLeft, endRight = v.gainRight;
    if (v.incLeft == 0 && v.incRight == 0) {
        // Constant gains: one set of multipliers for the whole piece.
        const __m128i m = Multipliers(_mm_set1_epi32(v.gainLeft), _mm_set1_epi32(v.gainRight));
        for (; k + 8 <= n; k += 8) {
            __m128i s0 = FourFrames<Stereo, UnitStep>(d, pos, step);
            __m128i s1 = FourFrames<Stereo, UnitStep>(d, pos + 4 * step, step);
            AddProducts(acc + 2 * k, s0, m);
            AddProducts(acc + 2 * k + 8, s1, m);
            pos += 8 * step;
        }
    } else {
        __m128i gl = _mm_setr_epi32(v.gainLeft, v.gainLeft + v.incLeft, v.gainLeft + 2 * v.incLeft, v.gainLeft + 3 * v.incLeft);
        __m128i gr = _mm_setr_epi32(v.gainRight, v.gainRight + v.incRight, v.gainRight + 2 * v.incRight,
                                    v.gainRight + 3 * v.incRight);
        const __m128i dl = _mm_set1_epi32(4 * v.incLeft), dr = _mm_set1_epi32(4 * v.incRight);
        for (; k + 4 <= n; k += 4) {
            AddProducts(acc + 2 * k, FourFrames<Stereo, UnitStep>(d, pos, step), Multipliers(gl, gr));
            gl = _mm_add_epi32(gl, dl);
            gr = _mm_add_epi32(gr, dr);
            pos += 4 * step;
        }
        endLeft = _mm_cvtsi128_si32(gl);
        endRight = _mm_cvtsi128_si32(gr);
    }
    if (k < n) {
        tMixVoice rest = v;
        rest.position = pos;
        rest.gainLeft = endLeft;
        rest.gainRight = endRight;
        pos = MixPlainStereo(rest, acc + 2 * k, n - k);
    }
    return pos;
}

}  // namespace

namespace {

// The wide form of the stereo core on processors with AVX2: eight frames a step, read from
// windows of the source by byte shuffles (or by one load at the natural rate), the same 16 x 16-bit products and shifts, so the
// sums are the plain core's. The frames of a step are held in the order 0 1 4 5 2 3 6 7, so
// that the in-lane unpacks of the products come out as the accumulator's order.
#define QV_WIDE __attribute__((target("avx2")))

// The largest step the windows serve.
constexpr uint32_t kWideStep = 0x166;

QV_WIDE inline __m256i WideOrder() { return _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7); }

// acc[0..15] += (s x m) sar 6 for eight frames held in the wide order.
QV_WIDE inline void AddProductsWide(int32_t* acc, __m256i s, __m256i m) {
    __m256i lo = _mm256_mullo_epi16(s, m), hi = _mm256_mulhi_epi16(s, m);
    __m256i* a = reinterpret_cast<__m256i*>(acc);
    _mm256_storeu_si256(a, _mm256_add_epi32(_mm256_loadu_si256(a), _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 6)));
    _mm256_storeu_si256(a + 1, _mm256_add_epi32(_mm256_loadu_si256(a + 1), _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 6)));
}

// Eight frames from the first at pos as interleaved pairs in the wide order. Off the natural
// rate, each 128-bit lane takes its four frames out of a window of eight source frames that starts
// at the lane's first frame (frame 0 or 2), picked by byte shuffles; a step up to kWideStep keeps
// every frame of a lane inside its window.
template <bool Stereo, bool UnitStep>
QV_WIDE inline __m256i EightFrames(const uint8_t* d, uint32_t pos, uint32_t step, __m256i offsets) {
    if (UnitStep) {
        const size_t i = pos >> 8;
        if (Stereo) {
            __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
            return _mm256_permute4x64_epi64(f, _MM_SHUFFLE(3, 1, 2, 0));
        }
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * i));
        __m256i w = _mm256_cvtepu16_epi32(_mm_shuffle_epi32(m, _MM_SHUFFLE(3, 1, 2, 0)));
        return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
    }
    const size_t b0 = pos >> 8, b1 = (pos + 2 * step) >> 8;
    __m256i idx = _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(pos)), offsets), 8);
    __m256i o = _mm256_sub_epi32(idx, _mm256_shuffle_epi32(idx, 0));  // 0..7 from the lane's first frame
    const __m256i byte0 = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                           8, 8, 8, 8, 12, 12, 12, 12);
    if (!Stereo) {
        // Bytes 2o, 2o + 1 on both sides of the frame.
        __m256i pick = _mm256_add_epi8(_mm256_shuffle_epi8(_mm256_add_epi32(o, o), byte0), _mm256_set1_epi32(0x01000100));
        __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * b0))),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * b1)), 1);
        return _mm256_shuffle_epi8(w, pick);
    }
    // Bytes 4o .. 4o + 3 out of two 16-byte halves of the window: a shuffle gives zero where the
    // pick's top bit is set, so each half gives only its own bytes.
    __m256i pick = _mm256_add_epi8(_mm256_shuffle_epi8(_mm256_slli_epi32(o, 2), byte0), _mm256_set1_epi32(0x03020100));
    __m256i w0 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * b0))),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * b1)), 1);
    __m256i w1 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * b0 + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * b1 + 16)), 1);
    __m256i first = _mm256_shuffle_epi8(w0, _mm256_adds_epu8(pick, _mm256_set1_epi8(0x70)));
    __m256i second = _mm256_shuffle_epi8(w1, _mm256_sub_epi8(pick, _mm256_set1_epi8(16)));
    return _mm256_or_si256(first, second);
}

template <bool Stereo, bool UnitStep>
QV_WIDE uint32_t MixWideStereoOf(const tMixVoice& v, int32_t* acc, uint32_t n) {
    const uint8_t* d = v.data;
    uint32_t pos = v.position;
    const uint32_t step = v.step;
    // The windows read up to seven frames past a lane's first one: a step is taken wide only
    // while the windows end inside the piece (its last frame is inside the sound).
    const uint32_t lastIndex = (pos + (n - 1) * step) >> 8;
    auto inWindows = [&](uint32_t at) { return UnitStep || ((at + 2 * step) >> 8) + 7 <= lastIndex; };
    const __m256i offsets = _mm256_mullo_epi32(WideOrder(), _mm256_set1_epi32(static_cast<int32_t>(step)));
    uint32_t k = 0;
    if (v.incLeft == 0 && v.incRight == 0) {
        const __m256i m = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(v.gainLeft) >> 16) |
                                                                 ((static_cast<uint32_t>(v.gainRight) >> 16) << 16)));
        for (; k + 8 <= n && inWindows(pos); k += 8, pos += 8 * step)
            AddProductsWide(acc + 2 * k, EightFrames<Stereo, UnitStep>(d, pos, step, offsets), m);
    } else {
        const __m256i order = WideOrder();
        __m256i gl = _mm256_add_epi32(_mm256_set1_epi32(v.gainLeft), _mm256_mullo_epi32(order, _mm256_set1_epi32(v.incLeft)));
        __m256i gr = _mm256_add_epi32(_mm256_set1_epi32(v.gainRight), _mm256_mullo_epi32(order, _mm256_set1_epi32(v.incRight)));
        const __m256i dl = _mm256_set1_epi32(static_cast<int32_t>(8 * static_cast<uint32_t>(v.incLeft)));
        const __m256i dr = _mm256_set1_epi32(static_cast<int32_t>(8 * static_cast<uint32_t>(v.incRight)));
        for (; k + 8 <= n && inWindows(pos); k += 8, pos += 8 * step) {
            __m256i m = _mm256_or_si256(_mm256_srli_epi32(gl, 16), _mm256_slli_epi32(_mm256_srli_epi32(gr, 16), 16));
            AddProductsWide(acc + 2 * k, EightFrames<Stereo, UnitStep>(d, pos, step, offsets), m);
            gl = _mm256_add_epi32(gl, dl);
            gr = _mm256_add_epi32(gr, dr);
        }
    }
    if (k < n) {
        tMixVoice rest = v;
        rest.position = pos;
        rest.gainLeft = static_cast<int32_t>(static_cast<uint32_t>(v.gainLeft) + k * static_cast<uint32_t>(v.incLeft));
        rest.gainRight = static_cast<int32_t>(static_cast<uint32_t>(v.gainRight) + k * static_cast<uint32_t>(v.incRight));
        pos = MixMmxStereoOf<Stereo, UnitStep>(rest, acc + 2 * k, n - k);
    }
    return pos;
}

#undef QV_WIDE

// The widest form, on processors with AVX-512 (BW): sixteen frames a step into 32 sums, held as
// two registers of 32-bit lanes in the accumulator's order (left, right of each frame). A
// permute puts each lane's sample in its low word (a mono source: words out of a window of 32
// samples; a stereo source: the frame's pair out of a window of 32 frames), and a multiply-add
// with the multiplier in the lane's matching word and zero in the other gives sample x
// multiplier exactly: the same products and shifts as the plain core.
#define QV_WIDEST __attribute__((target("avx512f,avx512bw")))
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 shifts start from an undefined register on purpose, which its own warnings flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The largest step the windows serve: sixteen frames from a window's first one stay within 32.
constexpr uint32_t kWidestStep = 0x200;

// Each lane's frame and side: lane 2f + s of a register is frame f (0..7 in the first register,
// 8..15 in the second), left for s = 0.
QV_WIDEST inline __m512i LaneFrames(int first) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm512_add_epi32(_mm512_set1_epi32(first), _mm512_srli_epi32(lanes, 1));
}
constexpr __mmask16 kLeftLanes = 0x5555;

QV_WIDEST inline __m512i PerLane(int32_t left, int32_t right) {
    return _mm512_mask_set1_epi32(_mm512_set1_epi32(right), kLeftLanes, left);
}

// The lanes' multipliers from their gains: a mono source's sample sits in the low word of every
// lane; a stereo source's pair is the whole lane, so a right lane takes the gain's upper half in
// place.
template <bool Stereo>
QV_WIDEST inline __m512i LaneMultipliers(__m512i g) {
    if (!Stereo) return _mm512_srli_epi32(g, 16);
    return _mm512_mask_srli_epi32(_mm512_and_si512(g, _mm512_set1_epi32(static_cast<int32_t>(0xFFFF0000u))), kLeftLanes,
                                  g, 16);
}

// The frame offsets (position's fraction + frame x step) shr 8 from the window's first frame,
// as word indices (a mono source, every word of a lane) or 32-bit lane indices (a stereo one).
template <bool Stereo>
QV_WIDEST inline __m512i LaneIndices(__m512i frameSteps, uint32_t fraction) {
    if (Stereo)
        return _mm512_srli_epi32(_mm512_add_epi32(frameSteps, _mm512_set1_epi32(static_cast<int32_t>(fraction))), 8);
    return _mm512_srli_epi16(_mm512_add_epi16(frameSteps, _mm512_set1_epi16(static_cast<int16_t>(fraction))), 8);
}

template <bool Stereo>
QV_WIDEST inline __m512i PickLanes(__m512i w0, __m512i w1, __m512i idx) {
    if (Stereo) return _mm512_permutex2var_epi32(w0, idx, w1);
    return _mm512_permutexvar_epi16(idx, w0);
}

QV_WIDEST inline void AddLaneProducts(int32_t* acc, __m512i s, __m512i m) {
    _mm512_storeu_si512(acc, _mm512_add_epi32(_mm512_loadu_si512(acc), _mm512_srai_epi32(_mm512_madd_epi16(s, m), 6)));
}

template <bool Stereo, bool UnitStep>
QV_WIDEST uint32_t MixWidestStereoOf(const tMixVoice& v, int32_t* acc, uint32_t n) {
    const uint8_t* d = v.data;
    uint32_t pos = v.position;
    const uint32_t step = v.step;
    constexpr size_t kFrameBytes = Stereo ? 4 : 2;
    // A window holds 32 source frames from the step's first: a step is taken while its window
    // ends inside the source (the piece's last frame is in it).
    const uint32_t lastIndex = std::max((pos + (n - 1) * step) >> 8, v.frames ? v.frames - 1 : 0);
    // frame x step for each lane's frame: 32-bit lanes, or the words of the lanes.
    const __m512i fa = _mm512_mullo_epi32(LaneFrames(0), _mm512_set1_epi32(static_cast<int32_t>(step)));
    const __m512i fb = _mm512_mullo_epi32(LaneFrames(8), _mm512_set1_epi32(static_cast<int32_t>(step)));
    const __m512i stepsA = Stereo ? fa : _mm512_or_si512(fa, _mm512_slli_epi32(fa, 16));
    const __m512i stepsB = Stereo ? fb : _mm512_or_si512(fb, _mm512_slli_epi32(fb, 16));
    // The gains of each lane's frame, and their step over sixteen frames.
    const auto times = [](uint32_t f, int32_t inc) { return static_cast<int32_t>(f * static_cast<uint32_t>(inc)); };
    __m512i ga = _mm512_add_epi32(PerLane(v.gainLeft, v.gainRight),
                                  _mm512_mullo_epi32(LaneFrames(0), PerLane(v.incLeft, v.incRight)));
    __m512i gb = _mm512_add_epi32(ga, PerLane(times(8, v.incLeft), times(8, v.incRight)));
    const __m512i inc16 = PerLane(times(16, v.incLeft), times(16, v.incRight));
    const bool ramps = v.incLeft != 0 || v.incRight != 0;
    uint32_t k = 0;
    for (; k + 16 <= n && (pos >> 8) + 31 <= lastIndex; k += 16, pos += 16 * step) {
        const uint8_t* w = d + kFrameBytes * size_t(pos >> 8);
        const __m512i w0 = _mm512_loadu_si512(w);
        const __m512i w1 = Stereo ? _mm512_loadu_si512(w + 64) : w0;
        const uint32_t fraction = (UnitStep ? v.position : pos) & 0xFF;
        const __m512i sa = PickLanes<Stereo>(w0, w1, LaneIndices<Stereo>(stepsA, fraction));
        const __m512i sb = PickLanes<Stereo>(w0, w1, LaneIndices<Stereo>(stepsB, fraction));
        AddLaneProducts(acc + 2 * k, sa, LaneMultipliers<Stereo>(ga));
        AddLaneProducts(acc + 2 * k + 16, sb, LaneMultipliers<Stereo>(gb));
        if (ramps) {
            ga = _mm512_add_epi32(ga, inc16);
            gb = _mm512_add_epi32(gb, inc16);
        }
    }
    if (k < n) {
        tMixVoice rest = v;
        rest.position = pos;
        rest.gainLeft = static_cast<int32_t>(static_cast<uint32_t>(v.gainLeft) + k * static_cast<uint32_t>(v.incLeft));
        rest.gainRight = static_cast<int32_t>(static_cast<uint32_t>(v.gainRight) + k * static_cast<uint32_t>(v.incRight));
        pos = step <= kWideStep ? MixWideStereoOf<Stereo, UnitStep>(rest, acc + 2 * k, n - k)
                                : MixMmxStereoOf<Stereo, UnitStep>(rest, acc + 2 * k, n - k);
    }
    return pos;
}

// The half's start and end sixteen samples a step.
QV_WIDEST void MusicToSumsWidest(const int16_t* music, int32_t* acc, uint32_t count) {
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(music + i));
        _mm512_storeu_si512(acc + i, _mm512_slli_epi32(_mm512_cvtepi16_epi32(m), 8));
    }
}

QV_WIDEST void SumsToSamplesWidest(const int32_t* acc, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        const __m512i sums = _mm512_srai_epi32(_mm512_loadu_si512(acc + i), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtsepi32_epi16(sums));
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef QV_WIDEST

bool WidestCores() {
    static const bool widest =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0);
    return widest;
}

bool WideCores() {
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return wide;
}

}  // namespace

uint32_t MixMmxStereo(const tMixVoice& v, int32_t* acc, uint32_t n) {
    if (n >= 32 && v.step <= kWidestStep && WidestCores()) {
        const bool unit = v.step == 0x100;
        if (v.format == sfStereo16)
            return unit ? MixWidestStereoOf<true, true>(v, acc, n) : MixWidestStereoOf<true, false>(v, acc, n);
        if (v.format == sfMono16)
            return unit ? MixWidestStereoOf<false, true>(v, acc, n) : MixWidestStereoOf<false, false>(v, acc, n);
    }
    if (n >= 16 && v.step <= kWideStep && WideCores()) {
        if (v.format == sfStereo16)
            return v.step == 0x100 ? MixWideStereoOf<true, true>(v, acc, n) : MixWideStereoOf<true, false>(v, acc, n);
        if (v.format == sfMono16)
            return v.step == 0x100 ? MixWideStereoOf<false, true>(v, acc, n) : MixWideStereoOf<false, false>(v, acc, n);
    }
    if (v.format == sfStereo16) return v.step == 0x100 ? MixMmxStereoOf<true, true>(v, acc, n) : MixMmxStereoOf<true, false>(v, acc, n);
    if (v.format == sfMono16) return v.step == 0x100 ? MixMmxStereoOf<false, true>(v, acc, n) : MixMmxStereoOf<false, false>(v, acc, n);
    return MixPlainStereo(v, acc, n);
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

void MusicToSums(const int16_t* music, int32_t* acc, uint32_t frames, bool mono, bool mmx) {
    if (!music) {
        std::memset(acc, 0, size_t(frames) * (mono ? 1 : 2) * sizeof(int32_t));
        return;
    }
    uint32_t i = 0;
    if (mmx && !mono && WidestCores()) {
        MusicToSumsWidest(music, acc, 2 * frames);
        i = 2 * frames & ~15u;
    }
    if (mmx && !mono) {
        for (; i + 8 <= 2 * frames; i += 8) {
            __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(music + i));
            __m128i sign = _mm_srai_epi16(m, 15);
            __m128i* a = reinterpret_cast<__m128i*>(acc + i);
            _mm_storeu_si128(a, _mm_slli_epi32(_mm_unpacklo_epi16(m, sign), 8));
            _mm_storeu_si128(a + 1, _mm_slli_epi32(_mm_unpackhi_epi16(m, sign), 8));
        }
    }
    if (mono) {
        for (uint32_t f = 0; f < frames; f++) acc[f] = (music[2 * f] + music[2 * f + 1]) * 128;
    } else {
        for (; i < 2 * frames; i++) acc[i] = music[i] * 256;
    }
}

void SumsToSamples(const int32_t* acc, int16_t* out, uint32_t count, bool mmx) {
    uint32_t i = 0;
    if (mmx && WidestCores()) {
        SumsToSamplesWidest(acc, out, count);
        i = count & ~15u;
    }
    if (mmx) {
        for (; i + 8 <= count; i += 8) {
            __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i)), 8);
            __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 4)), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
        }
    }
    for (; i < count; i++) {
        int32_t v = acc[i] >> 8;
        out[i] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
}
