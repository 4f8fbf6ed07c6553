// Colours and rectangles shared by the drawing code.
#pragma once
#include <cstdint>

// A colour in memory order blue, green, red, alpha: read as a little-endian word it is AARRGGBB.
struct RGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline RGBA MakeRGBA(int32_t r, int32_t g, int32_t b, int32_t a) {
    return RGBA{ClampByte(b), ClampByte(g), ClampByte(r), ClampByte(a)};
}
inline RGBA RGBAWhite() { return RGBA{255, 255, 255, 255}; }
inline RGBA RGBABlack() { return RGBA{0, 0, 0, 255}; }
inline RGBA RGBAClear() { return RGBA{0, 0, 0, 0}; }
inline uint32_t RGBAToLongWord(RGBA c) {
    return static_cast<uint32_t>(c.b) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.r) << 16 |
           static_cast<uint32_t>(c.a) << 24;
}
inline RGBA RGBAFromLongWord(uint32_t v) {
    return RGBA{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
}
inline bool RGBAEqual(RGBA a, RGBA b) { return RGBAToLongWord(a) == RGBAToLongWord(b); }

struct tPoint {
    int32_t x = 0, y = 0;
};

// An integer rectangle; w or h at or below 0 is empty.
struct tRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

inline tRect MakeRect(int32_t x, int32_t y, int32_t w, int32_t h) { return tRect{x, y, w, h}; }
inline tPoint MakePoint(int32_t x, int32_t y) { return tPoint{x, y}; }
inline int64_t RectArea(const tRect& r) { return static_cast<int64_t>(r.w) * r.h; }
inline bool RectEmpty(const tRect& r) { return r.w <= 0 || r.h <= 0; }
inline bool RectContains(const tRect& r, int32_t px, int32_t py) {
    return px >= r.x && py >= r.y && static_cast<int64_t>(px) < static_cast<int64_t>(r.x) + r.w &&
           static_cast<int64_t>(py) < static_cast<int64_t>(r.y) + r.h;
}
// The overlap; an empty overlap leaves r all zero.
inline void RectIntersect(tRect& r, const tRect& o) {
    int64_t x0 = r.x > o.x ? r.x : o.x;
    int64_t y0 = r.y > o.y ? r.y : o.y;
    int64_t x1 = static_cast<int64_t>(r.x) + r.w, ox1 = static_cast<int64_t>(o.x) + o.w;
    int64_t y1 = static_cast<int64_t>(r.y) + r.h, oy1 = static_cast<int64_t>(o.y) + o.h;
    if (ox1 < x1) x1 = ox1;
    if (oy1 < y1) y1 = oy1;
    if (x1 <= x0 || y1 <= y0 || r.w <= 0 || r.h <= 0 || o.w <= 0 || o.h <= 0) {
        r = tRect{};
        return;
    }
    r = tRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0)};
}
// r grows to include other's first and last cell.
inline void RectUnion(tRect& r, const tRect& o) {
    if (RectEmpty(o)) return;
    if (RectEmpty(r)) {
        r = o;
        return;
    }
    int32_t x0 = r.x < o.x ? r.x : o.x, y0 = r.y < o.y ? r.y : o.y;
    int32_t x1 = r.x + r.w > o.x + o.w ? r.x + r.w : o.x + o.w;
    int32_t y1 = r.y + r.h > o.y + o.h ? r.y + r.h : o.y + o.h;
    r = tRect{x0, y0, x1 - x0, y1 - y0};
}

// A single-precision point.
struct V2D {
    float x = 0, y = 0;
};
