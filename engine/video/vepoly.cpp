/*
 * Draws a four-cornered piece of a page by scan conversion: the corners become one left and right
 * end per row, each carrying 16.16 texture coordinates, and pixels are stepped linearly between
 * them. DrawPageQuad moves the corners to page coordinates, has the shared scan line table set up,
 * then walks the rows inside its bounds. Setup overwrites that table, so a caller must finish with
 * its rows before the next Setup. The two span routines at the end stand apart from this and work
 * on plain arrays.
 */
#include "engine/video/vepoly.h"

#include <emmintrin.h>

#include <algorithm>

namespace {

std::unique_ptr<tScanLines> gScanLines;

// Half a unit in 16.16, used both to aim at texel centres and to round a pixel position to
// nearest.
constexpr int32_t kHalfTexel = 0x8000;

bool WithinLimit(int64_t v) { return v >= -kQuadCoordinateLimit && v <= kQuadCoordinateLimit; }

// A rectangle whose corners, pulled half a texel in, fit 16.16 in 32 bits.
bool FitsFixedPoint(const tRect& r) {
    // The right edge must stay at or below 32767, because 32768 * 65536 is already 2^31 and
    // overflows int32_t.
    return r.x >= INT16_MIN && r.y >= INT16_MIN && int64_t(r.x) + r.w <= INT16_MAX && int64_t(r.y) + r.h <= INT16_MAX;
}

}  // namespace

// ---- scan lines ----

bool tScanLines::Setup(const std::array<tPoint, 4>& p, const std::array<int32_t, 4>& u,
                       const std::array<int32_t, 4>& v, const tRect& clipRect, bool rejectClockwise) {
    clip = clipRect;
    // Results are emptied before the first early return, so after a refused quad RowInUse answers
    // false for every row.
    bounds = tRect{};
    top_ = 0;
    bottom_ = -1;
    if (RectEmpty(clip)) return false;
    for (const tPoint& q : p)
        if (!WithinLimit(q.x) || !WithinLimit(q.y)) return false;
    // Only the first three corners decide the winding. For (0,0), (10,0), (10,10) the product is
    // 10 * 10 - 0 * 10 = 100, so the quad is refused; a zero product passes.
    if (rejectClockwise) {
        // With y growing downwards a positive cross product turns clockwise on the screen.
        int64_t cross = int64_t(p[1].x - p[0].x) * (p[2].y - p[0].y) - int64_t(p[1].y - p[0].y) * (p[2].x - p[0].x);
        if (cross > 0) return false;
    }
    int32_t minY = p[0].y, maxY = p[0].y;
    for (const tPoint& q : p) {
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    top_ = std::max(minY, clip.y);
    bottom_ = std::min<int64_t>(maxY, int64_t(clip.y) + clip.h - 1);
    if (top_ > bottom_) return false;
    if (rows_.size() < static_cast<size_t>(clip.h)) rows_.resize(static_cast<size_t>(clip.h));
    // Left above right marks an empty row, and the first Widen then sets both ends. The table is
    // indexed from the clip's top and never shrinks, so old rows must be reset here.
    for (int32_t y = top_; y <= bottom_; y++) rows_[static_cast<size_t>(y - clip.y)] = tScanRow{INT32_MAX, INT32_MIN};
    for (int e = 0; e < 4; e++) {
        int f = (e + 1) % 4;
        Edge(p[e], u[e], v[e], p[f], u[f], v[f]);
    }
    // Bounds are the tight box of what remains after clipping sideways. The rows keep their
    // unclipped ends, since the texture step has to be worked out over the full span.
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    int64_t clipRight = int64_t(clip.x) + clip.w - 1;
    for (int32_t y = top_; y <= bottom_; y++) {
        const tScanRow& r = Row(y);
        int64_t l = std::max<int64_t>(r.left, clip.x), rr = std::min<int64_t>(r.right, clipRight);
        if (l > rr) continue;
        x0 = std::min(x0, l);
        x1 = std::max(x1, rr);
        y0 = std::min<int64_t>(y0, y);
        y1 = std::max<int64_t>(y1, y);
    }
    if (y1 < y0) return false;
    bounds = tRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0 + 1),
                   static_cast<int32_t>(y1 - y0 + 1)};
    return true;
}

bool tScanLines::RowInUse(int32_t y) const {
    if (y < top_ || y > bottom_) return false;
    const tScanRow& r = Row(y);
    return r.left <= r.right;
}

void tScanLines::Edge(tPoint a, int32_t ua, int32_t va, tPoint b, int32_t ub, int32_t vb) {
    // A level edge touches one row, so its two ends are enough, and the division by the row count
    // below would be by zero.
    if (a.y == b.y) {
        Widen(a.y, int64_t(a.x) << 16, ua, va);
        Widen(b.y, int64_t(b.x) << 16, ub, vb);
        return;
    }
    if (a.y > b.y) {
        std::swap(a, b);
        std::swap(ua, ub);
        std::swap(va, vb);
    }
    int64_t rows = int64_t(b.y) - a.y;
    int64_t dx = ((int64_t(b.x) - a.x) * 65536) / rows;
    int64_t du = (int64_t(ub) - ua) / rows, dv = (int64_t(vb) - va) / rows;
    int64_t from = std::max(a.y, top_), to = std::min(b.y, bottom_);
    for (int64_t y = from; y <= to; y++) {
        // Counting from the edge's own start keeps position and texture right when the clip cuts
        // off its upper rows: from y = -10 with the clip at 0, the first k is 10.
        int64_t k = y - a.y;
        Widen(static_cast<int32_t>(y), (int64_t(a.x) << 16) + dx * k, ua + du * k, va + dv * k);
    }
}

void tScanLines::Widen(int32_t y, int64_t x16, int64_t u, int64_t v) {
    if (y < top_ || y > bottom_) return;
    tScanRow& r = rows_[static_cast<size_t>(y - clip.y)];
    // Rounding to nearest absorbs the truncated step. An edge from (0,0) to (10,3) steps 218453 a
    // row and reaches 655359 on row 3, just under 10.0, yet still lands on pixel 10.
    int32_t x = static_cast<int32_t>((x16 + kHalfTexel) >> 16);
    if (x < r.left) {
        r.left = x;
        r.leftU = static_cast<int32_t>(u);
        r.leftV = static_cast<int32_t>(v);
    }
    if (x > r.right) {
        r.right = x;
        r.rightU = static_cast<int32_t>(u);
        r.rightV = static_cast<int32_t>(v);
    }
}

tScanLines& ScanLines() {
    if (!gScanLines) gScanLines = std::make_unique<tScanLines>();
    return *gScanLines;
}

void InitPoly() { ScanLines(); }

// ---- quads ----

void DrawPageQuad(const tDrawContext& c, const tPage& page, const tRect& sourceRect, const std::array<tPoint, 4>& points) {
    if (c.page == nullptr || c.page->Empty() || page.Empty() || c.mode == dmNone || RectEmpty(sourceRect) ||
        !FitsFixedPoint(sourceRect))
        return;
    std::array<tPoint, 4> p;
    for (int i = 0; i < 4; i++) {
        int64_t x = int64_t(points[i].x) + c.originX, y = int64_t(points[i].y) + c.originY;
        if (!WithinLimit(x) || !WithinLimit(y)) return;
        p[i] = tPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    }
    const tRect& s = sourceRect;
    // Corners name the outermost pixels, so the ends are texel centres. With x = 0 and w = 4 they
    // are 0.5 and 3.5; over four pixels the step is exactly 1 and texels 0, 1, 2, 3 are read.
    int32_t left = s.x * 65536 + kHalfTexel, right = (s.x + s.w) * 65536 - kHalfTexel;
    int32_t top = s.y * 65536 + kHalfTexel, bottom = (s.y + s.h) * 65536 - kHalfTexel;
    std::array<int32_t, 4> u{left, right, right, left}, v{top, top, bottom, bottom};
    tRect clip = c.clip;
    RectIntersect(clip, c.page->Rect());
    tScanLines& lines = ScanLines();
    if (!lines.Setup(p, u, v, clip)) return;

    tRect onPage = page.Rect();
    RectIntersect(onPage, s);
    // Texels may be copied straight across only when nothing alters them and the whole source
    // rectangle lies on the page.
    bool direct = c.mode == dmCopy && RGBAToLongWord(c.tint) == 0xFFFFFFFFu && onPage.x == s.x && onPage.y == s.y &&
                  onPage.w == s.w && onPage.h == s.h;
    // The slow path draws each row from a one-row page, at page coordinates, reporting nothing
    // until the whole quad is done.
    std::unique_ptr<tPage> rowPage;
    tDrawContext rowContext = c;
    rowContext.originX = 0;
    rowContext.originY = 0;
    rowContext.dirtyBits = 0;
    if (!direct) rowPage = tPage::CreateSize(lines.bounds.w, 1, false);

    const tRect& b = lines.bounds;
    int32_t sx1 = s.x + s.w - 1, sy1 = s.y + s.h - 1;
    for (int32_t y = b.y; y < b.y + b.h; y++) {
        if (!lines.RowInUse(y)) continue;
        const tScanRow& r = lines.Row(y);
        int32_t x0 = std::max(r.left, b.x), x1 = std::min(r.right, b.x + b.w - 1);
        if (x0 > x1) continue;
        // A span has one step fewer than it has pixels; a single pixel has none, hence the zero
        // test.
        int64_t n = int64_t(r.right) - r.left;
        int64_t du = n > 0 ? (int64_t(r.rightU) - r.leftU) / n : 0;
        int64_t dv = n > 0 ? (int64_t(r.rightV) - r.leftV) / n : 0;
        // Skips the texture past pixels hidden on the left: a row starting at -5 and shown from 0
        // begins five steps in.
        int64_t tu = r.leftU + du * (x0 - r.left), tv = r.leftV + dv * (x0 - r.left);
        uint32_t* out = direct ? c.page->Row(y - c.page->originY) + (x0 - c.page->originX) : rowPage->pixels;
        for (int32_t x = x0; x <= x1; x++, tu += du, tv += dv) {
            // Clamping keeps each sample inside the source rectangle, which the direct path relies
            // on when it indexes the page row.
            int32_t tx = std::clamp(static_cast<int32_t>(tu >> 16), s.x, sx1);
            int32_t ty = std::clamp(static_cast<int32_t>(tv >> 16), s.y, sy1);
            out[x - x0] = direct ? page.Row(ty - page.originY)[tx - page.originX] : RGBAToLongWord(page.GetPixel(tx, ty));
        }
        if (!direct) DrawPage(rowContext, *rowPage, tRect{0, 0, x1 - x0 + 1, 1}, tPoint{x0, y});
    }
    MarkDrawn(c, b);
}

// ---- spans ----

void DrawPalettedSpan(uint32_t* destination, const uint8_t* texture, const uint32_t* palette, int32_t count, int32_t dv,
                      int32_t du, int32_t v, int32_t u) {
    int64_t tu = u, tv = v;
    for (int32_t i = 0; i < count; i++, tu += du, tv += dv)
        destination[i] = palette[texture[(tv >> 16) * 128 + (tu >> 16)]];
}

void ExtractAlpha(const uint32_t* pixels, uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), 24);
        __m128i b = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i + 4)), 24);
        // After the shift each value is 0 to 255, so neither saturating pack changes it, and pixel
        // order is kept. A count of 19 takes two blocks of eight and leaves three for the last
        // loop.
        __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(words, words));
    }
    for (; i < count; i++) bytes[i] = static_cast<uint8_t>(pixels[i] >> 24);
}
