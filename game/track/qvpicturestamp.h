// Stamping pixels of the track picture: ground stamps and landed particles change its ground
// colour after the race has started. Where a prop canvas holds a prop over the pixel, the
// change goes into the prop's saved ground through the canvas's hooks, so that it survives the
// prop's next erase; every changed pixel is noted once in one list that the frame's drawing
// takes: up to 256 pixels one by one, beyond that their bounding rectangle.
#pragma once
#include <cstdint>

#include "engine/core/verect.h"

class tPage;
class tRaceTrack;

// A prop canvas's two pixel hooks and the 8x8 cells they cover.
class tStampHooks {
public:
    virtual ~tStampHooks() = default;
    // Whether a prop's bounds touch the 8x8 cell of the pixel.
    virtual bool CellCovered(int32_t x, int32_t y) const = 0;
    // The ground colour to read and write for the pixel.
    virtual uint32_t* StampTarget(int32_t x, int32_t y) = 0;
    // Recomposes the visible pixel after its ground changed.
    virtual void StampWrite(int32_t x, int32_t y) = 0;
};

// The canvas's hooks for stamps on the picture (nullptr: none).
void SetStampHooks(tStampHooks* hooks);
tStampHooks* StampHooks();

// The ground pixel a stamp changes at picture point (x, y), within the picture, and the note
// that it did.
uint32_t* StampPixelTarget(tPage& picture, int32_t x, int32_t y);
void StampPixelDone(int32_t x, int32_t y);
// The track's depth mask at a picture pixel as the ground has it: under a prop, the depth of
// the ground the prop stands on, not the prop's own.
uint8_t GroundMaskAt(const tRaceTrack& track, int32_t x, int32_t y);

inline constexpr int32_t kStampedPixelList = 256;

struct tStampedPixels {
    int32_t count = 0;
    int32_t x[kStampedPixelList] = {}, y[kStampedPixelList] = {};
    tRect spill;  // the pixels beyond the list (empty when none)
};
// Takes the pixels changed since the last take.
const tStampedPixels& TakeStampedPixels();
void ClearStampedPixels();
// The bounding rectangle of a taken list (empty when none).
tRect StampedBounds(const tStampedPixels& list);
