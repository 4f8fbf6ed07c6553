// The V3D writer: a voxel model held as cells (material and shade per voxel, frame by frame)
// written as an LV3D file with its tables and its P37 sheet.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"

namespace tools {

struct tV3DMaterialSpec {
    std::string name;
    std::string second;
    uint8_t slot = 0;  // custom swatch 1..3, or 0
    std::array<RGBA, 16> colours{};
};

// One voxel: material 0 is empty; shade 0..shades-1.
struct tVoxelCell {
    uint8_t material = 0;
    uint8_t shade = 0;
};

struct tV3DSource {
    int32_t width = 0, height = 0, depth = 0, frames = 1, shades = 16;
    std::vector<tV3DMaterialSpec> materials;
    std::vector<tVoxelCell> cells;  // frame, then z, then y, then x
    // Store each empty voxel's distance to the nearest solid one, and each frame's bounds.
    bool storeDistances = false;

    void Resize(int32_t w, int32_t h, int32_t d, int32_t f = 1);
    tVoxelCell& At(int32_t x, int32_t y, int32_t z, int32_t f = 0);
    const tVoxelCell& At(int32_t x, int32_t y, int32_t z, int32_t f = 0) const;
    bool Inside(int32_t x, int32_t y, int32_t z) const {
        return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth;
    }
    // The number of the named material (1..), added when new.
    uint8_t Material(const std::string& name, const RGBA& colour, uint8_t slot = 0);
};

// The LV3D bytes of a model (version 2, the sheet as a P37 picture).
std::vector<uint8_t> WriteV3D(const tV3DSource& model);

}  // namespace tools
