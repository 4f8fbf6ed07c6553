// The edge pass over the cars' rectangles.
#include "game/render/qvedgeaa.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Smooths r in place but reads from copies of the rows, since a row already written would feed its
// changed colours into the next one. Neighbours outside r are replaced by r's own edge pixels.
void SmoothRect(tPage& canvas, const tRect& r) {
    if (RectEmpty(r)) return;
    int32_t w = r.w;
    // Three rows of alphas and colours, each padded by one pixel with the edge values repeated.
    std::vector<uint32_t> rows[3];
    auto load = [&](int32_t y, std::vector<uint32_t>& out) {
        int32_t yy = std::clamp(y, r.y, r.y + r.h - 1);
        const uint32_t* src = canvas.Row(yy - canvas.originY) + (r.x - canvas.originX);
        out.resize(size_t(w) + 2);
        std::copy(src, src + w, out.begin() + 1);
        out[0] = src[0];
        out[size_t(w) + 1] = src[w - 1];
    };
    load(r.y - 1, rows[0]);
    load(r.y, rows[1]);
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        // Loaded before row y is written. On the last row the clamp makes this a copy of that same
        // row, still unsmoothed.
        load(y + 1, rows[2]);
        uint32_t* dst = canvas.Row(y - canvas.originY) + (r.x - canvas.originX);
        const std::vector<uint32_t>&up = rows[0], &mid = rows[1], &down = rows[2];
        for (int32_t i = 0; i < w; i++) {
            uint32_t p = mid[size_t(i) + 1];
            int32_t a = int32_t(p >> 24);
            uint32_t l = mid[size_t(i)], rr = mid[size_t(i) + 2], u = up[size_t(i) + 1], d = down[size_t(i) + 1];
            int32_t al = int32_t(l >> 24), ar = int32_t(rr >> 24), au = int32_t(u >> 24), ad = int32_t(d >> 24);
            if (std::abs(al - ar) <= 2 && std::abs(au - ad) <= 2) continue;
            // On each axis the partner is the neighbour whose alpha differs more from the pixel's
            // own, so the colour comes from across the edge. A channel of 200 with both partners
            // at 40 becomes (1200 + 40 + 40) / 8 = 160.
            uint32_t hp = std::abs(al - a) >= std::abs(ar - a) ? l : rr;
            uint32_t vp = std::abs(au - a) >= std::abs(ad - a) ? u : d;
            uint32_t out = p & 0xFF000000u;
            for (int32_t shift = 0; shift < 24; shift += 8) {
                uint32_t c = (6 * ((p >> shift) & 255) + ((hp >> shift) & 255) + ((vp >> shift) & 255)) / 8;
                out |= c << shift;
            }
            dst[i] = out;
        }
        // The window moves down a row: middle becomes upper, lower becomes middle, and the old
        // upper buffer is free for the next load.
        std::swap(rows[0], rows[1]);
        std::swap(rows[1], rows[2]);
    }
}

// r minus cut, in up to four pieces.
void Subtract(const tRect& r, const tRect& cut, std::vector<tRect>& out) {
    // The strips above and below take r's full width, those at the sides only the cut's height, so
    // the pieces don't overlap. A 4x4 cut inside 10x10 leaves 84 pixels.
    tRect o = r;
    RectIntersect(o, cut);
    if (RectEmpty(o)) {
        out.push_back(r);
        return;
    }
    if (o.y > r.y) out.push_back({r.x, r.y, r.w, o.y - r.y});
    if (o.y + o.h < r.y + r.h) out.push_back({r.x, o.y + o.h, r.w, r.y + r.h - o.y - o.h});
    if (o.x > r.x) out.push_back({r.x, o.y, o.x - r.x, o.h});
    if (o.x + o.w < r.x + r.w) out.push_back({o.x + o.w, o.y, r.x + r.w - o.x - o.w, o.h});
}

}  // namespace

void EdgeAAPass(tPage& canvas, const std::vector<tRect>& rects) {
    std::vector<tRect> done;
    for (const tRect& given : rects) {
        tRect r = given;
        RectIntersect(r, canvas.Rect());
        if (RectEmpty(r)) continue;
        std::vector<tRect> pieces{r};
        // The pieces may shrink to none, when earlier rectangles cover r completely.
        for (const tRect& d : done) {
            std::vector<tRect> next;
            for (const tRect& p : pieces) Subtract(p, d, next);
            pieces.swap(next);
        }
        for (const tRect& p : pieces) SmoothRect(canvas, p);
        done.push_back(r);
    }
}

