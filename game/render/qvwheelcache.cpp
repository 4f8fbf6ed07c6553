// Wheel views rendered through the splat renderer into a scratch page, kept as pixel lists.
#include "game/render/qvwheelcache.h"

#include <algorithm>
#include <cmath>

#include "game/render/qvcarlight.h"
#include "game/track/qvracetrack.h"

M4 WheelMatrix(float heading, float steer) { return M4Heading(heading + steer); }

// Each view is splatted into the same cleared page and its non-zero pixels are appended to one
// shared list, of which the view keeps its start and count.
tWheelCache::tWheelCache(const tSplatModel& wheel, int32_t views, float scale) : scale_(scale) {
    if (views != 4 && views != 8 && views != 16) views = 16;
    auto page = tPage::CreateSize(64, 64, true);
    for (int32_t i = 0; i < views; i++) {
        float heading = float(2 * kPi * i / views);
        page->Clear(RGBA{0, 0, 0, 0});
        // The wheel's centre at the page's centre, the plane's 64 at the centre's height.
        M4 view = ViewTimes(WheelMatrix(heading, 0));
        view.m[3] = 32;
        view.m[7] = 32;
        view.m[11] = 0;
        tSplatTarget target{page.get(), 0, 0, tRect{0, 0, 64, 64}, true};
        tSplatPlane plane;
        // Relative to the centre: A = 64 - r12 z, z from the page pixel less the centre.
        const tTrackView& tv = TrackView();
        double k = tv.rows[1][2];
        plane.a = float(-k * tv.rows[0][2]);
        plane.b = float(-k * tv.rows[1][2]);
        plane.c = float(-k * tv.rows[2][2]);
        // The constant cancels the a and b terms at pixel (32, 32), so the plane is 64 at the
        // wheel's centre.
        plane.d = float(64 + k * (tv.rows[0][2] * 32 + tv.rows[1][2] * 32));
        plane.bias = 0;
        SplatBegin(target, view, plane);
        SplatDraw(&wheel, true, 0, scale);
        SplatEnd();
        tWheelView v;
        v.first = int32_t(pixels_.size());
        // Both limits start beyond what an alpha can give, so the first pixel sets them.
        v.minDepth = 1 << 20;
        v.maxDepth = -(1 << 20);
        int32_t x0 = 64, y0 = 64, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                uint32_t p = page->Row(y)[x];
                uint32_t a = p >> 24;
                if (a == 0) continue;
                // The pixels are still stored; the flag alone tells a caller to leave the cache
                // be.
                if (a == 1 || a == 255 || x < 2 || y < 2 || x >= 62 || y >= 62) usable_ = false;
                // Alpha 70 is depth 6 and alpha 60 is depth -4.
                int32_t depth = int32_t(a) - 64;
                pixels_.push_back({int16_t(x - 32), int16_t(y - 32), int16_t(depth), p & 0xFFFFFF});
                v.minDepth = std::min(v.minDepth, depth);
                v.maxDepth = std::max(v.maxDepth, depth);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        v.count = int32_t(pixels_.size()) - v.first;
        v.valid = v.count > 0;
        if (v.valid) v.rect = tRect{x0 - 32, y0 - 32, x1 - x0 + 1, y1 - y0 + 1};
        views_.push_back(v);
    }
}

int32_t tWheelCache::ViewFor(float heading) const {
    int32_t n = Views();
    // Rounding can reach n itself: with 16 views heading 6.2 gives 15.79, so 16, which the
    // remainder turns back to view 0.
    int32_t i = int32_t(std::lround(WrapAngle2Pi(heading) / (2 * kPi) * n));
    return ((i % n) + n) % n;
}

std::unique_ptr<tWheelCache> CacheWheelViews(const tSplatModel& wheel, int32_t views, float scale) {
    return std::make_unique<tWheelCache>(wheel, views, scale);
}

