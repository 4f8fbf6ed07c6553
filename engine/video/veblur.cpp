#include "engine/video/veblur.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kReach = 3;            // pixels on each side of the 7-wide window
constexpr int32_t kTaps = 2 * kReach + 1;
constexpr uint32_t kRound = 3, kScale = 9363;  // (sum + 3) x 9363 >> 16: the average of 7

// The passes' buffers: one extended row pair, the intermediate image of the row pass, and the
// column sums of the column pass.
std::vector<uint32_t> gExtended;
std::vector<uint32_t> gIntermediate;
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
    for (; i < from - first; i++) out[i] = row[clip.x];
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

inline __m128i Wide(uint32_t a, uint32_t b) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b))),
                             _mm_setzero_si128());
}

inline __m128i AverageLanes(__m128i s) {
    return _mm_mulhi_epu16(_mm_add_epi16(s, _mm_set1_epi16(kRound)), _mm_set1_epi16(short(kScale)));
}

// Two extended rows at once: the low four lanes carry row a, the high four row b.
void RowPassMMX(const uint32_t* a, const uint32_t* b, uint32_t* outA, uint32_t* outB, int32_t w) {
    __m128i s = _mm_setzero_si128();
    for (int32_t k = 0; k < kTaps; k++) s = _mm_add_epi16(s, Wide(a[k], b[k]));
    for (int32_t i = 0;; i++) {
        const __m128i v = _mm_packus_epi16(AverageLanes(s), s);
        outA[i] = uint32_t(_mm_cvtsi128_si32(v));
        outB[i] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        if (i + 1 == w) break;
        s = _mm_sub_epi16(_mm_add_epi16(s, Wide(a[i + kTaps], b[i + kTaps])), Wide(a[i], b[i]));
    }
}

void ColumnPassMMX(const uint32_t* im, int32_t w, int32_t h, uint16_t* sums, tPage& target, int32_t tx, int32_t ty) {
    const __m128i zero = _mm_setzero_si128();
    auto load2 = [&](const uint32_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    auto load1 = [&](const uint32_t* p) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(*p)), zero); };
    const int32_t pairs = w / 2;
    std::fill_n(sums, size_t(w) * 4, uint16_t(0));
    for (int32_t k = 0; k < kTaps; k++) {
        const uint32_t* row = im + size_t(k) * size_t(w);
        for (int32_t p = 0; p < pairs; p++) {
            __m128i* s = reinterpret_cast<__m128i*>(sums + p * 8);
            _mm_storeu_si128(s, _mm_add_epi16(_mm_loadu_si128(s), load2(row + p * 2)));
        }
        if (w & 1) {
            __m128i* s = reinterpret_cast<__m128i*>(sums + pairs * 8);
            _mm_storel_epi64(s, _mm_add_epi16(_mm_loadl_epi64(s), load1(row + w - 1)));
        }
    }
    for (int32_t j = 0;; j++) {
        uint32_t* out = target.Row(ty + j - target.originY) + (tx - target.originX);
        const bool last = j + 1 == h;
        const uint32_t* in = im + size_t(j + kTaps) * size_t(w);
        const uint32_t* gone = im + size_t(j) * size_t(w);
        for (int32_t p = 0; p < pairs; p++) {
            __m128i* sp = reinterpret_cast<__m128i*>(sums + p * 8);
            const __m128i s = _mm_loadu_si128(sp);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p * 2), _mm_packus_epi16(AverageLanes(s), s));
            if (!last) _mm_storeu_si128(sp, _mm_sub_epi16(_mm_add_epi16(s, load2(in + p * 2)), load2(gone + p * 2)));
        }
        if (w & 1) {
            __m128i* sp = reinterpret_cast<__m128i*>(sums + pairs * 8);
            const __m128i s = _mm_loadl_epi64(sp);
            out[w - 1] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(AverageLanes(s), s)));
            if (!last) _mm_storel_epi64(sp, _mm_sub_epi16(_mm_add_epi16(s, load1(in + w - 1)), load1(gone + w - 1)));
        }
        if (last) break;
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

    // Row pass: h + 6 rows, each from its source row clamped into the clip.
    const size_t extended = size_t(w) + 2 * kReach;
    uint32_t* ext = Room(gExtended, 2 * extended);
    uint32_t* im = Room(gIntermediate, size_t(w) * size_t(rows));
    auto sourceRow = [&](int32_t k) { return std::clamp(ry - kReach + k, clip.y, clip.y + clip.h - 1); };
    for (int32_t k = 0; k < rows;) {
        if (useMMX && k + 1 < rows) {
            ExtendRow(source, clip, sourceRow(k), rx, w, ext);
            ExtendRow(source, clip, sourceRow(k + 1), rx, w, ext + extended);
            RowPassMMX(ext, ext + extended, im + size_t(k) * size_t(w), im + size_t(k + 1) * size_t(w), w);
            k += 2;
        } else if (useMMX) {
            // The last row alone: its partner lane works on a copy of it.
            ExtendRow(source, clip, sourceRow(k), rx, w, ext);
            uint32_t* out = im + size_t(k) * size_t(w);
            RowPassMMX(ext, ext, out, out, w);
            k++;
        } else {
            ExtendRow(source, clip, sourceRow(k), rx, w, ext);
            RowPassPlain(ext, im + size_t(k) * size_t(w), w);
            k++;
        }
    }

    // Column pass into the target.
    if (useMMX) {
        ColumnPassMMX(im, w, h, Room(gColumnSums16, size_t(w) * 4 + 8), target, landed.x, landed.y);
    } else {
        ColumnPassPlain(im, w, h, Room(gColumnSums, size_t(w) * 4), target, landed.x, landed.y);
    }
}
