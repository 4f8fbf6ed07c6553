// V3D voxel models: the LV3D file (header, materials of sixteen colours, per-frame bounds and
// one P37 sheet with a pixel per voxel), the coloured volume of one frame, and colour ramps.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/core/vestream.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vep37.h"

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

struct tV3DMaterial {
    std::string name;
    std::string second;
    uint8_t slot = 0;
    tSwatch colours{};
};

// A solid box (minimum inclusive, maximum exclusive), the lowest alpha and whether some alpha
// is off the distance ladder 255 - 4k.
struct tVoxelBounds {
    V3D min, max;
    int32_t lowestAlpha = 255;
    bool offLadder = false;
};

struct tV3DFrame {
    bool hasBounds = false;
    tVoxelBounds bounds;
};

// The coloured volume of one frame: W x (H D) pixels, slice z taking H rows.
class tVoxel {
public:
    // Takes the page; the first form computes the bounds.
    tVoxel(std::unique_ptr<tPage> voxelPage, int32_t voxelHeight);
    tVoxel(std::unique_ptr<tPage> voxelPage, int32_t voxelHeight, const tVoxelBounds& voxelBounds);
    const tVoxelBounds& GetBounds() const { return bounds; }
    std::unique_ptr<tVoxel> Clone() const;
    // The solid box's centre from the volume's centre.
    V3D Centre() const;
    void ComputeBounds();
    // Empty voxels get 255 - 4 d (d the distance to the nearest solid voxel, at most 8).
    void ComputeDistances();

    int32_t width = 0, height = 0, depth = 0;
    float diagonal = 0;
    int32_t count = 0;
    uint8_t logWidth = 0, logHeight = 0;
    tVoxelBounds bounds;
    std::unique_ptr<tPage> page;

private:
    void SetUp(int32_t voxelHeight);
};

class tV3DModel {
public:
    tV3DModel();
    ~tV3DModel();
    // A whole file at once: header, tables and sheet.
    void LoadFromFile(const std::string& path);
    // The header and tables from the stream; leaves the sheet's decoder pending at the sheet.
    void ReadHeader(tStream& stream);
    // One step of the pending sheet; when the sheet is complete it is checked. True when done.
    bool DecodeSheetStep(int32_t budgetMs);
    float SheetProgress() const;
    void CheckSheet();
    // A new volume of one frame, coloured; custom swatches for the materials' slots 1..3.
    std::unique_ptr<tVoxel> FrameToVoxel(int32_t frame, const std::vector<tSwatch>& swatches) const;
    // The same with another colouring of the model's materials (a painted copy of them).
    std::unique_ptr<tVoxel> FrameToVoxel(int32_t frame, const std::vector<tSwatch>& swatches,
                                         const std::vector<tV3DMaterial>& colouring) const;
    // The number (1..) of the last material of that name, 0 when none.
    int32_t FindMaterial(const std::string& materialName) const;

    std::unique_ptr<tP37PageDecoder> decoder;
    int32_t width = 0, height = 0, depth = 0, frames = 0;
    uint8_t storesDistance = 0, storesAO = 0;
    int32_t shades = 0;
    std::vector<tV3DMaterial> materials;
    std::vector<tV3DFrame> frameTable;
    std::unique_ptr<tPage> sheet;
    uint8_t sheetColourSpace = 0;  // as stored in the sheet's header, before decoding
};
