/*
 * Sends a change of the track picture's ground colour to the picture or, under a prop, to the
 * hooks' target, and gathers the changed pixels. StampPixelTarget gives the address, the caller
 * writes there, and StampPixelDone then recomposes and notes the pixel; TakeStampedPixels hands
 * the list over and empties it.
 */
#include "game/track/qvpicturestamp.h"

#include "engine/video/vegraph32.h"
#include "game/track/qvracetrack.h"

namespace {

tStampHooks* gHooks = nullptr;
tStampedPixels gPending, gTaken;
bool gHooked = false;  // the last target came from the hooks

}  // namespace

void SetStampHooks(tStampHooks* hooks) { gHooks = hooks; }
tStampHooks* StampHooks() { return gHooks; }

uint32_t* StampPixelTarget(tPage& picture, int32_t x, int32_t y) {
    // Remembered for StampPixelDone, which must follow for the same pixel before another target is
    // asked for.
    gHooked = gHooks && gHooks->CellCovered(x, y);
    if (gHooked) return gHooks->StampTarget(x, y);
    return picture.Row(y - picture.originY) + (x - picture.originX);
}

void StampPixelDone(int32_t x, int32_t y) {
    if (gHooked && gHooks) gHooks->StampWrite(x, y);
    gHooked = false;
    tStampedPixels& p = gPending;
    if (p.count < kStampedPixelList) {
        p.x[p.count] = x;
        p.y[p.count] = y;
        p.count++;
        return;
    }
    tRect one{x, y, 1, 1};
    if (RectEmpty(p.spill)) p.spill = one;
    else RectUnion(p.spill, one);
}

uint8_t GroundMaskAt(const tRaceTrack& track, int32_t x, int32_t y) {
    const uint8_t mask = track.MaskAt(x, y);
    if (mask == 0 || !gHooks || !gHooks->CellCovered(x, y)) return mask;
    return uint8_t(*gHooks->StampTarget(x, y) >> 24);
}

const tStampedPixels& TakeStampedPixels() {
    // Copied out, so the returned reference keeps its content until the next take.
    gTaken = gPending;
    ClearStampedPixels();
    return gTaken;
}

void ClearStampedPixels() {
    gPending.count = 0;
    RectClear(gPending.spill);
}

tRect StampedBounds(const tStampedPixels& list) {
    tRect r = list.spill;
    for (int32_t i = 0; i < list.count; i++) {
        tRect one{list.x[i], list.y[i], 1, 1};
        if (RectEmpty(r)) r = one;
        else RectUnion(r, one);
    }
    return r;
}
