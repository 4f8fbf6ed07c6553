// The water list and the under-water blend.
#include "game/render/qvcarwater.h"

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"
#include "game/track/qvracetrack.h"

namespace {

// Under-water weights of the car's colour, in 256ths, by depth level.
constexpr int32_t kWaterWeights[12] = {82, 41, 21, 10, 5, 3, 1, 1, 0, 0, 0, 0};

// One water pixel set aside: its place in the canvas, the water's mask value, and the whole pixel
// as it was. The pointer leads into the canvas, so the canvas must keep its memory until WaterScan
// has run.
struct tWaterPixel {
    uint32_t* pixel;
    uint8_t value;
    uint32_t saved;
};
std::vector<tWaterPixel> gWater;
size_t gWaterRoom = 0;
bool gWaterCutNoted = false;

}  // namespace

void SetWaterRoom(size_t pixels) {
    gWaterRoom = std::max(gWaterRoom, pixels);
    gWater.reserve(gWaterRoom);
}

size_t WaterCount() { return gWater.size(); }

// ---- water ----

void WaterRect(tPage& canvas, const tRaceTrack& track, const tRect& rect, const tCarCamera& camera) {
    tRect r = rect;
    RectIntersect(r, canvas.Rect());
    gWater.clear();
    if (RectEmpty(r)) return;
    size_t room = std::max(gWaterRoom, size_t(1));
    // A rect larger than the room loses its lower rows. With room for 1000 pixels, a 60x40 rect is
    // cut to 16 rows, 960 pixels.
    if (size_t(r.w) * size_t(r.h) > room) {
        if (!gWaterCutNoted)
            InfoF("water: a %dx%d rect over the room for %d, cut to fit", {r.w, r.h, int64_t(room)});
        gWaterCutNoted = true;
        r.h = std::max(1, int32_t(room / size_t(r.w)));
        if (size_t(r.w) > room) r.w = int32_t(room);
    }
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        int32_t py = y + camera.y;
        if (py < 0 || py >= track.MaskHeight()) continue;
        uint32_t* row = canvas.Row(y - canvas.originY) - canvas.originX;
        for (int32_t x = r.x; x < r.x + r.w; x++) {
            int32_t px = x + camera.x;
            if (px < 0 || px >= track.MaskWidth()) continue;
            int32_t cx = px / kTrackCell, cy = py / kTrackCell;
            if (cx >= track.CellsAcross() || cy >= track.CellsDown()) continue;
            uint8_t mark = track.CellMark(cx, cy);
            if (!(mark & (cmSomeLiquid | cmAllLiquid))) continue;
            uint8_t value = track.MaskAt(px, py);
            uint32_t& p = row[x];
            // An alpha above the water's value means something already stands in front of the
            // water here, so the pixel is left alone.
            if (value == 0 || value < (p >> 24)) continue;
            if (!(mark & cmAllLiquid) && !track.TerrainRecordAtWorld(GroundAtPicture(float(px), float(py))).liquid) continue;
            gWater.push_back({&p, value, p});
            p &= 0xFFFFFF;
        }
    }
}

uint32_t UnderWater(uint32_t car, uint32_t water, int32_t depth) {
    // Three levels down the weight is 21: a car channel of 200 in water of 100 gives (200 * 21 +
    // 100 * 235) >> 8 = 108. From level 9 on the weight is 0 and only the water shows.
    uint32_t weight = uint32_t(kWaterWeights[std::clamp(depth, 1, 12) - 1]);
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 24; shift += 8)
        out |= (((car >> shift & 255) * weight + (water >> shift & 255) * (256 - weight)) >> 8) << shift;
    return out;
}

int32_t WaterScan(tPage&) {
    int32_t sunk = 0;
    for (const tWaterPixel& w : gWater) {
        uint32_t p = *w.pixel;
        int32_t a = int32_t(p >> 24);
        // Alpha still 0 means the car drew nothing here, so the water comes back with its mask
        // value as alpha.
        if (a == 0) {
            *w.pixel = (w.saved & 0xFFFFFF) | (uint32_t(w.value) << 24);
            continue;
        }
        // The car lies at or in front of the surface here and keeps its pixel.
        if (a >= w.value) continue;
        *w.pixel = UnderWater(p, w.saved, w.value - a) | (uint32_t(w.value) << 24);
        sunk++;
    }
    gWater.clear();
    return sunk;
}
