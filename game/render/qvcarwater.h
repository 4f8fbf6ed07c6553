// Cars in water: before a car is drawn the water pixels of its rectangle are set aside (alpha 0)
// so that the body can be drawn there; afterwards each is put back, or blended with what the car
// drew below the water's surface.
#pragma once
#include <cstdint>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "game/render/qvcarlight.h"

class tRaceTrack;

// Room of the water list in pixels (grown, never shrunk).
void SetWaterRoom(size_t pixels);
void WaterRect(tPage& canvas, const tRaceTrack& track, const tRect& rect, const tCarCamera& camera);
// The pixels of the last WaterRect that lie under water; returns how many.
int32_t WaterScan(tPage& canvas);
// Water pixels recorded by the last WaterRect.
size_t WaterCount();
// The colour (no alpha) of a car pixel seen through water `depth` levels deep (1..).
uint32_t UnderWater(uint32_t car, uint32_t water, int32_t depth);
