// The 7 x 7 box blur of 32-bit pages: the panel backings of the screen and the score and controls
// screens lay it behind their panels.
//
// Each output byte is the average of the 7 x 7 source bytes around it, per channel (all four
// bytes), in two separable passes with running sums: a row pass into an intermediate image, then
// a column pass into the target. Both passes round the same way, (sum + 3) x 9363 >> 16, which
// gives back every byte v of a uniform region, since (7 v + 3) x 9363 >> 16 = v. Source pixels
// outside the clip rectangle are its edge pixels repeated, so a blur at the picture's edge does
// not darken or wrap around.
//
// The plain path works one channel at a time; the MMX path works four channels at once in 16-bit
// lanes (SSE2 with the same sums and the same rounding) and gives the same bytes.
#pragma once
#include <cstdint>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

// Blurs the source's region (source page coordinates) into the target with the region's first
// pixel at (x, y) (target page coordinates). Source pixels are taken from inside clip (also
// limited to the source's stored pixels); target pixels outside the target's stored pixels are
// left out. Nothing happens when the region or the clip is empty. The buffers of the passes are
// kept between calls and grown when too small.
void BlurPage(tPage& target, int32_t x, int32_t y, bool useMMX, const tRect& clip, const tRect& region,
              const tPage& source);
