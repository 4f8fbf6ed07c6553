// Integer rectangles (x, y, w, h; empty when w or h is at or below 0) and points.
#pragma once
#include <cstdint>

struct tPoint {
    int32_t x = 0, y = 0;
};

struct tRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

tRect MakeRect(int32_t x, int32_t y, int32_t w, int32_t h);
void RectClear(tRect& r);
int64_t RectArea(const tRect& r);
bool RectEmpty(const tRect& r);
tPoint PointAdd(const tPoint& a, const tPoint& b);
tPoint PointSub(const tPoint& a, const tPoint& b);
tPoint PointCopy(const tPoint& p);
void RectInflate(tRect& r, int32_t d);
tRect RectInflated(const tRect& r, int32_t d);
// The overlap; none leaves r all zero.
void RectIntersect(tRect& r, const tRect& other);
tRect RectIntersection(const tRect& a, const tRect& b);
bool RectEqual(const tRect& a, const tRect& b);
// inner lies wholly inside outer.
bool RectWithin(const tRect& inner, const tRect& outer);
void RectUnion(tRect& r, const tRect& other);
void RectIncludePoint(tRect& r, const tPoint& p);
bool RectContains(const tRect& r, int32_t px, int32_t py);
tPoint RectBottomRight(const tRect& r);  // (x + w, y + h)
tPoint RectBottomLeft(const tRect& r);   // (x, y + h)
tPoint RectTopRight(const tRect& r);     // (x + w, y)
void RectSetBottomRight(tRect& r, const tPoint& p);
