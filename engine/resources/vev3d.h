// V3D voxel models: the LV3D file (header, materials of sixteen colours, per-frame bounds and
// one P37 sheet with a pixel per voxel), the coloured volume of one frame, and colour ramps.
#pragma once
#include <array>
#include <cstdint>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"

using tSwatch = std::array<RGBA, 16>;

// Sixteen colours, the first `shades` a ramp through the colour: style 0 for paints, 1 for
// brighter ramps.
tSwatch BuildSwatch(int32_t shades, int32_t style, const RGBA& colour);

// The 3x3 matrix (M3 R)^T, M3 the upper-left 3x3 of the matrix and R = Rz(c) Ry(b) Rx(a);
// row-major.
struct tMatrix3 {
    float m[9] = {};
};
tMatrix3 RotateByEuler(const M4& matrix, float a, float b, float c);
