#include "engine/video/veblur.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int32_t kReach = 3;            // pixels on each side of the 7-wide window
constexpr int32_t kTaps = 2 * kReach + 1;
constexpr uint32_t kRound = 3, kScale = 9363;  // (sum + 3) x 9363 >> 16: the average of 7

// The passes' buffers: the extended row, the
// intermediate image of the plain row pass or the MMX path's ring of its last rows, and the
// column sums.
std::vector<uint32_t> gExtended;
std::vector<uint32_t> gIntermediate;
std::vector<uint16_t> gRing16;
std::vector<uint32_t> gColumnSums;
std::vector<uint16_t> gColumnSums16;

template <class T>
T* Room(std::vector<T>& buffer, size_t need) {
    if (buffer.size() < need) buffer.resize(need + need / 2);
    return buffer.data();
}

inline uint32_t Average(uint32_t sum) { return ((sum + kRound) * kScale) >> 16; }

// The w + 6 pixels of source row sy from column x0 - 3 on, with the clip's edge pixels repeated
// outside it. sy lies inside the clip.
void ExtendRow(const tPage& source, const tRect& clip, int32_t sy, int32_t x0, int32_t w, uint32_t* out) {
    const uint32_t* row = source.Row(sy - source.originY) - source.originX;
    const int32_t first = x0 - kReach, n = w + 2 * kReach;
    const int32_t clipEnd = clip.x + clip.w;
    const int32_t from = std::clamp(first, clip.x, clipEnd), to = std::clamp(first + n, clip.x, clipEnd);
    int32_t i = 0;
    for (; i < std::min(from - first, n); i++) out[i] = row[clip.x];
    if (to > from) {
        std::memcpy(out + i, row + from, size_t(to - from) * 4);
        i += to - from;
    }
    for (; i < n; i++) out[i] = row[clipEnd - 1];
}

// ---- plain path: one channel at a time ----

void RowPassPlain(const uint32_t* ext, uint32_t* out, int32_t w) {
    uint32_t s[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < kTaps; k++)
        for (int c = 0; c < 4; c++) s[c] += (ext[k] >> (8 * c)) & 0xFF;
    for (int32_t i = 0;; i++) {
        out[i] = Average(s[0]) | Average(s[1]) << 8 | Average(s[2]) << 16 | Average(s[3]) << 24;
        if (i + 1 == w) break;
        const uint32_t in = ext[i + kTaps], gone = ext[i];
        for (int c = 0; c < 4; c++) s[c] += ((in >> (8 * c)) & 0xFF) - ((gone >> (8 * c)) & 0xFF);
    }
}

void ColumnPassPlain(const uint32_t* im, int32_t w, int32_t h, uint32_t* sums, tPage& target, int32_t tx, int32_t ty) {
    std::fill_n(sums, size_t(w) * 4, 0u);
    for (int32_t k = 0; k < kTaps; k++) {
        const uint32_t* row = im + size_t(k) * size_t(w);
        for (int32_t i = 0; i < w; i++)
            for (int c = 0; c < 4; c++) sums[i * 4 + c] += (row[i] >> (8 * c)) & 0xFF;
    }
    for (int32_t j = 0;; j++) {
        uint32_t* out = target.Row(ty + j - target.originY) + (tx - target.originX);
        const uint32_t* s = sums;
        for (int32_t i = 0; i < w; i++, s += 4)
            out[i] = Average(s[0]) | Average(s[1]) << 8 | Average(s[2]) << 16 | Average(s[3]) << 24;
        if (j + 1 == h) break;
        const uint32_t* in = im + size_t(j + kTaps) * size_t(w);
        const uint32_t* gone = im + size_t(j) * size_t(w);
        for (int32_t i = 0; i < w; i++)
            for (int c = 0; c < 4; c++)
                sums[i * 4 + c] += ((in[i] >> (8 * c)) & 0xFF) - ((gone[i] >> (8 * c)) & 0xFF);
    }
}

// ---- MMX path: four channels at once in 16-bit lanes ----

inline __m128i ScaleLanes(__m128i s) { return _mm_mulhi_epu16(s, _mm_set1_epi16(short(kScale))); }
inline __m128i AverageLanes(__m128i s) { return ScaleLanes(_mm_add_epi16(s, _mm_set1_epi16(kRound))); }

// The row pass of the MMX path: two output pixels a step from an extended row (with one pixel
// of slack past its end), each window of seven as three sums of neighbouring pairs and one
// pixel, with no chain from one step to the next. The averages stay in 16-bit lanes; out has
// room for one pixel past w.
void RowPassMMX(const uint32_t* ext, uint16_t* out, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    // Pixels 2m and 2m + 1, one in each half.
    auto pair = [&](int32_t m) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ext + 2 * m)), zero);
    };
    // Pixels 2m + 1 and 2m + 2 from the pairs m and m + 1.
    auto between = [](__m128i a, __m128i b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
    };
    __m128i p0 = pair(0), p1 = pair(1), p2 = pair(2);
    __m128i t0 = _mm_add_epi16(p0, between(p0, p1)), t2 = _mm_add_epi16(p1, between(p1, p2));
    for (int32_t i = 0; i < w; i += 2) {
        const __m128i p3 = pair(i / 2 + 3);
        const __m128i t4 = _mm_add_epi16(p2, between(p2, p3));
        const __m128i s = _mm_add_epi16(_mm_add_epi16(t0, t2), _mm_add_epi16(t4, p3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), AverageLanes(s));
        t0 = t2;
        t2 = t4;
        p2 = p3;
    }
}

// Both passes row by row: the row pass's last seven rows stay in a ring, the column sums move
// down by adding the row that comes in and taking out the one that leaves, and each target row
// is written as its sums stand. Rows of 16-bit lanes have room for one pixel past w.
void BlurMMX(tPage& target, int32_t tx, int32_t ty, int32_t w, int32_t h, const std::function<void(int32_t, uint16_t*)>& rowPass) {
    const size_t stride = ((size_t(w) + 2) & ~size_t(1)) * 4;  // whole pairs, with the slack pixel
    uint16_t* ring = Room(gRing16, stride * (kTaps + 1));
    uint16_t* rows[kTaps + 1];
    for (int32_t k = 0; k <= kTaps; k++) rows[k] = ring + size_t(k) * stride;
    // The sums start at the rounding term, so that each average is one multiply.
    uint16_t* sums = Room(gColumnSums16, stride);
    std::fill_n(sums, stride, uint16_t(kRound));
    for (int32_t k = 0; k < kTaps; k++) {
        rowPass(k, rows[k]);
        for (size_t i = 0; i < stride; i += 8) {
            __m128i* sp = reinterpret_cast<__m128i*>(sums + i);
            _mm_storeu_si128(sp, _mm_add_epi16(_mm_loadu_si128(sp), _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i))));
        }
    }
    const int32_t pairs = w / 2;
    for (int32_t j = 0;; j++) {
        uint32_t* out = target.Row(ty + j - target.originY) + (tx - target.originX);
        if (j + 1 == h) {
            for (int32_t p = 0; p < pairs; p++) {
                const __m128i a = ScaleLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + p * 8)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p * 2), _mm_packus_epi16(a, a));
            }
            if (w & 1) {
                const __m128i a = ScaleLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + pairs * 8)));
                out[w - 1] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
            }
            break;
        }
        // The row that comes in takes the spare slot; the one that leaves (row j) frees its own.
        uint16_t* in = rows[kTaps];
        rowPass(j + kTaps, in);
        const uint16_t* gone = rows[0];
        for (int32_t p = 0; p < pairs; p++) {
            __m128i* sp = reinterpret_cast<__m128i*>(sums + p * 8);
            const __m128i s = _mm_loadu_si128(sp);
            const __m128i a = ScaleLanes(s);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p * 2), _mm_packus_epi16(a, a));
            const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p * 8));
            const __m128i sub = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gone + p * 8));
            _mm_storeu_si128(sp, _mm_sub_epi16(_mm_add_epi16(s, add), sub));
        }
        if (w & 1) {
            __m128i* sp = reinterpret_cast<__m128i*>(sums + pairs * 8);
            const __m128i s = _mm_loadl_epi64(sp);
            const __m128i a = ScaleLanes(s);
            out[w - 1] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
            const __m128i add = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + pairs * 8));
            const __m128i sub = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gone + pairs * 8));
            _mm_storel_epi64(sp, _mm_sub_epi16(_mm_add_epi16(s, add), sub));
        }
        uint16_t* freed = rows[0];
        for (int32_t k = 0; k < kTaps; k++) rows[k] = rows[k + 1];
        rows[kTaps] = freed;
    }
}

}  // namespace

void BlurPage(tPage& target, int32_t x, int32_t y, bool useMMX, const tRect& clipRect, const tRect& region,
              const tPage& source) {
    if (RectEmpty(region) || RectEmpty(clipRect) || source.Empty() || target.Empty()) return;
    const tRect clip = RectIntersection(clipRect, source.Rect());
    if (RectEmpty(clip)) return;
    // Only the part that lands on the target is worked out: each output pixel depends on its
    // place alone, so a smaller region gives the same pixels there.
    const tRect landed = RectIntersection(tRect{x, y, region.w, region.h}, target.Rect());
    if (RectEmpty(landed)) return;
    const int32_t rx = region.x + (landed.x - x), ry = region.y + (landed.y - y);
    const int32_t w = landed.w, h = landed.h, rows = h + 2 * kReach;

    auto sourceRow = [&](int32_t k) { return std::clamp(ry - kReach + k, clip.y, clip.y + clip.h - 1); };
    const size_t extended = size_t(w) + 2 * kReach + 1;
    if (useMMX) {
        uint32_t* ext = Room(gExtended, extended + 1);
        BlurMMX(target, landed.x, landed.y, w, h, [&](int32_t k, uint16_t* out) {
            ExtendRow(source, clip, sourceRow(k), rx, w + 1, ext);
            RowPassMMX(ext, out, w);
        });
        return;
    }
    // Row pass: h + 6 rows, each from its source row clamped into the clip; then the column pass
    // into the target.
    uint32_t* ext = Room(gExtended, extended);
    uint32_t* im = Room(gIntermediate, size_t(w) * size_t(rows));
    for (int32_t k = 0; k < rows; k++) {
        ExtendRow(source, clip, sourceRow(k), rx, w, ext);
        RowPassPlain(ext, im + size_t(k) * size_t(w), w);
    }
    ColumnPassPlain(im, w, h, Room(gColumnSums, size_t(w) * 4), target, landed.x, landed.y);
}
