// The splat renderer's packed inner loops (SSE2): the same results as the reference loops of
// vesplat.cpp, four cells at a time.
#include <emmintrin.h>

#include <algorithm>

#include "engine/video/vesplat.h"

// Cells are compared as signed integers, which makes the empty value 0x7FFFFFFF the largest
// possible, so a smaller candidate replaces it without a special case. On a tie the cell keeps
// what it has.
void SplatMinRowFast(uint32_t* cells, const int32_t* offsets, int32_t n, int32_t value) {
    const __m128i v = _mm_set1_epi32(value);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
        __m128i candidate = _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i)));
        // SSE2 has no 32-bit minimum, so the comparison gives a mask of ones or zeros per cell
        // that picks the candidate or the old value.
        __m128i nearer = _mm_cmpgt_epi32(c, candidate);
        c = _mm_or_si128(_mm_and_si128(nearer, candidate), _mm_andnot_si128(nearer, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), c);
    }
    for (; i < n; i++) {
        int32_t candidate = value + offsets[i];
        if (candidate < int32_t(cells[i])) cells[i] = uint32_t(candidate);
    }
}

void SplatResolveRunFast(const tSplatRun& run, const tSplatResolve& r) {
    const __m128i empty = _mm_set1_epi32(int32_t(kSplatEmpty));
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    // Depth and c both keep a zero upper half, so the 16-bit multiply-add below yields exactly
    // depth x c; c must therefore fit a signed 16-bit number.
    const __m128i c = _mm_set1_epi32(r.c & 0xFFFF);
    const __m128i one = _mm_set1_epi16(1), top = _mm_set1_epi16(255);
    uint32_t rowBase = uint32_t(r.d) + uint32_t(r.b) * uint32_t(run.row);
    int32_t i = 0;
    for (; i + 4 <= run.count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.cells + i));
        // Four mask bits per cell, set where the cell holds a splat.
        int32_t filled = _mm_movemask_epi8(_mm_cmpeq_epi32(v, empty)) ^ 0xFFFF;
        if (filled == 0) continue;
        // Cells are emptied as they are read, even on rows without a target, so no splat stays
        // behind in the buffer.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run.cells + i), empty);
        if (!run.target) continue;
        // alpha = (depth x c + row base + a x column) >> 16, clamped to 1..255
        __m128i depth = _mm_and_si128(_mm_srai_epi32(v, 17), low16);
        uint32_t b0 = rowBase + uint32_t(r.a) * uint32_t(run.column + i);
        __m128i base = _mm_setr_epi32(int32_t(b0), int32_t(b0 + uint32_t(r.a)), int32_t(b0 + 2 * uint32_t(r.a)),
                                      int32_t(b0 + 3 * uint32_t(r.a)));
        __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(depth, c), base), 16);
        __m128i a16 = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(t, t), one), top);
        alignas(16) int16_t alpha[8];
        alignas(16) uint32_t values[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(alpha), a16);
        _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
        for (int32_t k = 0; k < 4; k++) {
            int32_t at = i + k;
            // The target is indexed by cell, so cells outside the clip must be skipped before
            // their pixel is touched.
            if (!(filled & (0xF << (4 * k))) || at < run.targetFirst || at >= run.targetFirst + run.targetCount) continue;
            uint32_t& target = run.target[at];
            // With a target alpha of 100 and a bias of 2, an alpha of 99 is drawn and 98 is not.
            if (int32_t(target >> 24) - r.bias < alpha[k])
                target = (r.colours[values[k] & 0x3FFF] & 0xFFFFFF) | (uint32_t(alpha[k]) << 24);
        }
    }
    // The last one to three cells go to the reference loop. Moving the column keeps the alpha
    // slope continuous, and targetFirst may turn negative: 3 becomes -5 after eight cells, with
    // the clip's end still on the same pixel.
    tSplatRun rest = run;
    rest.cells += i;
    rest.count -= i;
    rest.column += i;
    rest.targetFirst -= i;
    if (rest.target) rest.target += i;
    if (rest.count > 0) SplatResolveRunRef(rest, r);
}
