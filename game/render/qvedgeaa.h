// The edge pass: one smoothing pass over the silhouettes of the cars drawn in a frame, walking
// only their rectangles and each pixel of them once.
#pragma once
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

// A pixel whose left and right (or upper and lower) neighbours' alphas differ by more than 2
// takes (6 x itself + its horizontal and vertical partners) / 8; alpha is kept.
void EdgeAAPass(tPage& canvas, const std::vector<tRect>& rects);
