// The grey-out of a rectangle of a page (the player screen greys what cannot be chosen).
#pragma once
#include <cstdint>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

inline constexpr int32_t kGreyLevelMax = 218;

// Each pixel of the rectangle (page coordinates, clipped to the page) becomes the grey
// ((77 red + 150 green + 29 blue) x level) >> 16 in red, green and blue; alpha stays. A level
// outside 0..218 raises "Grey level %d is outside 0..218".
void GreyRect(tPage& page, const tRect& rect, int32_t level);
