/*
 * Turns a clipped rectangle of a page to darkened grey in place, leaving alpha alone.
 */
#include "engine/video/vegrey.h"

#include "engine/core/vedebug.h"

void GreyRect(tPage& page, const tRect& rect, int32_t level) {
    if (level < 0 || level > kGreyLevelMax) RaiseValueErrorF("Grey level %d is outside 0..%d", {level, kGreyLevelMax});
    if (page.Empty()) return;
    tRect r = rect;
    RectIntersect(r, page.Rect());
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        uint32_t* p = page.Row(y - page.originY) + (r.x - page.originX);
        for (int32_t i = 0; i < r.w; i++) {
            uint32_t v = p[i];
            uint32_t luma = 77 * ((v >> 16) & 0xFF) + 150 * ((v >> 8) & 0xFF) + 29 * (v & 0xFF);
            // The weights add up to 256, so white gives 65280; at level 218 that is 65280 x 218 >>
            // 16 = 217.
            uint32_t g = (luma * static_cast<uint32_t>(level)) >> 16;
            p[i] = (v & 0xFF000000u) | g * 0x010101u;
        }
    }
}
