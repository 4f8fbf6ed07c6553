/*
 * Arithmetic on integer rectangles and points. A rectangle covers x up to but not including x + w,
 * and likewise downwards; RectEmpty decides what counts as empty for the intersection and the
 * union. RectUnion grows its first rectangle through RectIncludePoint, and the copying forms share
 * their work with those that change a rectangle in place.
 */
#include "engine/core/verect.h"

#include <algorithm>

tRect MakeRect(int32_t x, int32_t y, int32_t w, int32_t h) { return tRect{x, y, w, h}; }
void RectClear(tRect& r) { r = tRect{}; }
// Widened before multiplying, so large sides do not overflow 32 bits.
int64_t RectArea(const tRect& r) { return int64_t(r.w) * r.h; }
bool RectEmpty(const tRect& r) { return r.w <= 0 || r.h <= 0; }
tPoint PointAdd(const tPoint& a, const tPoint& b) { return tPoint{a.x + b.x, a.y + b.y}; }
tPoint PointSub(const tPoint& a, const tPoint& b) { return tPoint{a.x - b.x, a.y - b.y}; }
tPoint PointCopy(const tPoint& p) { return p; }

void RectInflate(tRect& r, int32_t d) { r = RectInflated(r, d); }
// The size changes by twice d, once for each side: {10, 10, 4, 4} by 2 gives {8, 8, 8, 8}. A
// negative d shrinks and may leave an empty rectangle.
tRect RectInflated(const tRect& r, int32_t d) { return tRect{r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }

void RectIntersect(tRect& r, const tRect& o) {
    // Right and bottom edges in 64 bits: near the 32-bit limits x + w would wrap.
    int64_t x1 = std::max(r.x, o.x), y1 = std::max(r.y, o.y);
    int64_t x2 = std::min<int64_t>(int64_t(r.x) + r.w, int64_t(o.x) + o.w);
    int64_t y2 = std::min<int64_t>(int64_t(r.y) + r.h, int64_t(o.y) + o.h);
    // Edges that merely touch do not overlap: {0, 0, 10, 10} and {10, 0, 5, 5} give x1 = x2 = 10
    // and so a cleared r.
    if (x2 <= x1 || y2 <= y1 || RectEmpty(r) || RectEmpty(o)) {
        RectClear(r);
        return;
    }
    r = tRect{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 - x1),
              static_cast<int32_t>(y2 - y1)};
}

tRect RectIntersection(const tRect& a, const tRect& b) {
    tRect r = a;
    RectIntersect(r, b);
    return r;
}

bool RectEqual(const tRect& a, const tRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool RectWithin(const tRect& inner, const tRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && int64_t(inner.x) + inner.w <= int64_t(outer.x) + outer.w &&
           int64_t(inner.y) + inner.h <= int64_t(outer.y) + outer.h;
}

void RectUnion(tRect& r, const tRect& o) {
    if (RectEmpty(o)) return;
    // An empty r is replaced, not grown, or its own position would be drawn into the result.
    if (RectEmpty(r)) {
        r = o;
        return;
    }
    RectIncludePoint(r, tPoint{o.x, o.y});
    // The last covered point, hence the -1. The first call stretches r left and up, this one right
    // and down.
    RectIncludePoint(r, tPoint{o.x + o.w - 1, o.y + o.h - 1});
}

void RectIncludePoint(tRect& r, const tPoint& p) {
    // Width grows by as much as x moves, so the right edge stays: {5, 5, 2, 2} with point (3, 6)
    // becomes {3, 5, 4, 2}.
    if (p.x < r.x) {
        r.w += r.x - p.x;
        r.x = p.x;
    }
    r.w = std::max(r.w, p.x - r.x + 1);
    if (p.y < r.y) {
        r.h += r.y - p.y;
        r.y = p.y;
    }
    r.h = std::max(r.h, p.y - r.y + 1);
}

bool RectContains(const tRect& r, int32_t px, int32_t py) {
    return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h;
}

tPoint RectBottomRight(const tRect& r) { return tPoint{r.x + r.w, r.y + r.h}; }
tPoint RectBottomLeft(const tRect& r) { return tPoint{r.x, r.y + r.h}; }
tPoint RectTopRight(const tRect& r) { return tPoint{r.x + r.w, r.y}; }

// The top left corner stays. A point left of it or above it gives a negative size, which counts as
// empty.
void RectSetBottomRight(tRect& r, const tPoint& p) {
    r.w = p.x - r.x;
    r.h = p.y - r.y;
}
