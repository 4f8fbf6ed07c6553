// The tyres' per-car values that the car step feeds: the rumble of the ground under the
// wheels, the hit shake, and the whole-number oil coat step.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/resources/vev3d.h"
#include "engine/video/vesplat.h"

struct tRumble {
    float amplitude = 0;
    float frequency = 0;
    int32_t terrain = 0;
};

// How hard two wheel terrains shake the wheels at a speed.
tRumble Rumble(float speed, int32_t terrainA, int32_t terrainB);

struct tShake {
    float value = 0;
    void Add(float v);
    void Fade(float dt);
};

// The coat amount after one coat update: up while wheels are on oil, down when none is.
int32_t CoatStep(int32_t amount, int32_t wheels, int32_t tick, int32_t span);

// The rotation table: entry i holds round(256 sin(2 pi i / 256)) and round(-256 cos(...)).
struct tRotationEntry {
    int32_t s, c;
};
const tRotationEntry& RotationAt(float angle);
// The seed of wheel w of car c.
uint32_t TyreSeed(int32_t car, int32_t wheel);

// Unit start of qvTyres: the rotation table.
void InitTyres();

// ---- dirty tyres ----

// A wheel's voxels as the tyre works on them: palette indexes (0 empty) over a w x h x d grid,
// the axle along d, a material flag per voxel (1 = the material named "rubber") and the palette.
struct tWheelGrid {
    int32_t width = 0, height = 0, depth = 0;
    std::vector<uint8_t> voxels;
    std::vector<uint8_t> rubber;
    bool hasRubber = false;
    std::vector<RGBA> palette;
    // Optional: the model's materials and each palette index's material x 16 + shade in them,
    // so that the splat model lights each material along its own ramp. Without them index i is
    // material i / 16, shade i % 16 of the palette cut in sixteens.
    std::vector<tSplatMaterialDef> materials;
    std::vector<uint16_t> pairs;
    int32_t Index(int32_t x, int32_t y, int32_t z) const { return (z * height + y) * width + x; }
};

// The grid of frame 0 of a wheel model (its y the axle, x along the car, z down): grid x is the
// model's x, grid y its z and grid z its y, with one empty voxel round every side for the mud;
// each (material, shade) pair a palette index from 1. The wheel is first made round.
tWheelGrid WheelGridOf(const tV3DModel& wheel);
// Step one of the shape: in each slice across the axle whose solid box is square, when more
// than 57 of 64 directions from its centre meet solid voxels, the empty voxels within the
// radius less 1.5 take the colour of the slice's nearest solid voxel.
void MakeWheelRound(tWheelGrid& grid);

#pragma pack(push, 1)
struct tTreadRun {
    int16_t x, y;
    uint16_t first;
    uint8_t count;
    uint8_t clean;
    uint8_t level;
};
struct tMudVoxel {
    int16_t x, y;
    uint16_t index;
    uint8_t gx, gy, gz;
    uint8_t faces;
};
#pragma pack(pop)
static_assert(sizeof(tTreadRun) == 9);

class tTyreShape {
public:
    // Errors: the palette cannot take the 8 stain entries, or the run list outgrows 65535.
    explicit tTyreShape(const tWheelGrid& wheel);
    explicit tTyreShape(const tV3DModel& wheel);
    // The tyre's splat model: the grid at twice its resolution, in the wheel model's axes (y
    // the axle), its keys holding every palette index; six empty mud layers of one face each.
    const tSplatModel& Model() const { return *model_; }
    // The model's key of a palette index (-1 where the palette has no such entry).
    int16_t KeyOf(uint8_t index) const { return keyOf_[index]; }
    // The splat voxels that show run voxels, and the grid voxel each shows.
    const std::vector<uint16_t>& RunFaces() const { return runFaces_; }
    const std::vector<uint16_t>& RunFaceSources() const { return runFaceSources_; }
    // The wheel model's width, height, depth and frame count (the grid's when built from one).
    std::array<int32_t, 4> modelSize{};
    const tWheelGrid& Grid() const { return grid_; }
    const std::vector<tTreadRun>& Runs() const { return runs_; }
    int32_t MainRuns() const { return mainRuns_; }
    const std::vector<uint16_t>& RunVoxels() const { return runVoxels_; }
    const std::vector<tMudVoxel>& Mud() const { return mud_; }
    uint8_t RampBase(int32_t k) const { return rampBase_[k & 1]; }
    int32_t contact = 0, top = 0, mudLevel = 0;
    float topArc = 0.05f;

private:
    void BuildModel();
    tWheelGrid grid_;
    std::unique_ptr<tSplatModel> model_;
    std::array<int16_t, 256> keyOf_{};
    std::vector<uint16_t> runFaces_, runFaceSources_;
    std::vector<tTreadRun> runs_;
    int32_t mainRuns_ = 0;
    std::vector<uint16_t> runVoxels_;
    std::vector<tMudVoxel> mud_;
    uint8_t rampBase_[2] = {};
};

class tTyre {
public:
    tTyre(const tTyreShape& shape, uint32_t seed);
    void Roll(int32_t ramp, float angle);
    void Clean(float turn, float angle);
    void RepaintStains(bool keepExtra);
    // The tyre's own palette indexes, as drawn.
    const std::vector<uint8_t>& Voxels() const { return voxels_; }
    // The tyre's copy of the shape's model, its dirty colours and mud put in by the last Draw.
    const tSplatModel& Model() const { return *model_; }
    // Into the open splat batch: view takes the wheel's frame (x along the car, y the axle, z
    // down, one unit a world unit) to the view; the tyre is turned by its angle about the axle,
    // lowered by half a voxel and drawn at scale (world units a tyre voxel).
    void Draw(const M4& view, float angle, float scale, bool lit);
    // Puts the dirty colours and the set mud into the model (Draw does it when changed).
    void RefreshModel();
    const std::vector<uint8_t>& MudFlags() const { return mudFlags_; }
    int32_t dirtyRuns = 0, extraDirtyRuns = 0, mudCount = 0;
    bool modelChanged = false;
    uint32_t random;

private:
    uint32_t Draw();
    bool RunDirty(size_t r) const;
    void PaintRun(size_t r, uint8_t index);
    void RestoreRun(size_t r);
    const tTyreShape& shape_;
    std::unique_ptr<tSplatModel> model_;
    std::vector<uint8_t> voxels_;
    std::vector<uint8_t> mudFlags_;
};
