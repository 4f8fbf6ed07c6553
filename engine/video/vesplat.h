// The voxel splat renderer: every exposed face of every voxel of a model is splatted into a
// private work buffer of depth and colour index per pixel (nearest wins); closing the batch
// resolves the buffer into a 32-bit page, where each pixel is tested against the page's alpha
// (the depth mask of the track picture), so scenery hides the models behind it.
//
// A batch: SplatBegin, any number of SplatDraw, SplatEnd. There is one global batch.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tVoxel;

inline constexpr int32_t kSplatMaxMaterials = 256;
inline constexpr int32_t kSplatResetAbove = 192;
inline constexpr uint32_t kSplatEmpty = 0x7FFFFFFF;

// ---- materials ----

// Registers a ramp of 1..16 colours; an identical material already registered is shared.
int32_t SplatMaterial(const RGBA* colours, int32_t shades);
void SplatResetMaterials();
int32_t SplatMaterialCount();
uint32_t SplatMaterialGeneration();
// The 32-bit pixel of a colour index (material x 64 + level).
uint32_t SplatColour(uint32_t colourIndex);

// ---- models ----

struct tSplatVoxel {
    uint8_t x, y, z, key;
};

using tSplatLayerVoxel = tSplatVoxel;

// Extra voxels painted over a model (stains, a tyre's mud), their keys the model's; drawn on
// those of the model's visible faces that the layer's face bits name. A layer `over` the model
// lies on the model's own voxels and wins a tie of depth against them (body stains).
struct tSplatLayer {
    std::vector<tSplatLayerVoxel> voxels;
    int32_t room = 0;
    uint8_t faces = 63;
    bool over = false;
    void Add(const tSplatLayerVoxel& v);
};

// A material as a model keeps it, so that it can register it again after a reset.
struct tSplatMaterialDef {
    std::array<RGBA, 16> colours{};
    int32_t shades = 1;
};

// Face bits of a voxel's exposed faces: -x, +x, -y, +y, -z, +z.
enum : uint8_t { sfNegX = 1, sfPosX = 2, sfNegY = 4, sfPosY = 8, sfNegZ = 16, sfPosZ = 32 };

// The number of neighbour directions a lit model's voxels are coded by.
inline constexpr int32_t kNormalCodes = 26;
// Direction of code i: dz outermost, then dy, then dx, each -1..1, (0, 0, 0) left out.
V3D NormalCodeDirection(int32_t code);
// The code nearest to a normal (the first on a tie); a zero normal gives the upward code.
int32_t NearestNormalCode(const V3D& normal);

struct tSplatFrame {
    std::vector<tSplatVoxel> voxels;  // sorted by exposed-face mask
    std::vector<uint8_t> codes;       // per voxel, when the model is coded
    std::array<uint32_t, 65> groupStart{};
};

// How a coded model is lit: by its voxels' normal codes alone, or half by code, half by face.
enum : uint8_t { slFaces = 0, slCodes = 1, slCodesAndFaces = 2 };

class tSplatModel {
public:
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    float centreX = 0, centreY = 0, centreZ = 0;
    int32_t frameCount = 0;
    std::vector<tSplatFrame> frames;
    std::vector<uint16_t> keys;  // local material x 16 + shade
    std::array<int16_t, 1024> keyHash{};
    std::vector<tSplatMaterialDef> materials;
    std::vector<int32_t> globalMaterials;  // per local material, valid for `generation`
    uint32_t generation = 0xFFFFFFFF;
    std::vector<tSplatLayer> layers;
    uint8_t lighting = slFaces;
    bool painted = false;
    const tVoxel* owner = nullptr;
    uint64_t ownerSum = 0;

    int32_t VoxelCount(int32_t frame) const;
    // The key of a (material, shade) pair, -1 when the model has none.
    int32_t FindKey(int32_t material, int32_t shade) const;
    // The key of a pair, added when the model has none (for colours its voxels may be given
    // later); "splat model has more than 256 (material, shade) pairs" when the table is full.
    int32_t AddKey(int32_t material, int32_t shade);
    // Registers the materials again when the table was reset since.
    void Refresh();
};

// A voxel volume to build a model from: cells of -1 (empty) or local material x 16 + shade,
// frame by frame, each frame slice by slice (z), row by row (y).
struct tSplatVolume {
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0, frames = 1;
    std::vector<int16_t> cells;
    std::vector<tSplatMaterialDef> materials;
    std::vector<uint8_t> codes;  // optional: a normal code per cell (lit models)
    int16_t& At(int32_t f, int32_t x, int32_t y, int32_t z) {
        return cells[((size_t(f) * size_t(sizeZ) + size_t(z)) * size_t(sizeY) + size_t(y)) * size_t(sizeX) + size_t(x)];
    }
    int16_t At(int32_t f, int32_t x, int32_t y, int32_t z) const {
        return cells[((size_t(f) * size_t(sizeZ) + size_t(z)) * size_t(sizeY) + size_t(y)) * size_t(sizeX) + size_t(x)];
    }
    void Resize(int32_t x, int32_t y, int32_t z, int32_t frameCount);
};

std::unique_ptr<tSplatModel> BuildSplatModel(const tSplatVolume& volume);
// A volume of palette indexes (0 empty; w x h x d, x fastest, then y, then z) with its palette,
// each voxel made factor x factor x factor voxels: index i becomes material i / 16, shade i % 16.
tSplatVolume SplatVolumeOfIndexes(int32_t w, int32_t h, int32_t d, const std::vector<uint8_t>& indexes,
                                  const std::vector<RGBA>& palette, int32_t factor);
// A model from a voxel picture: slices stacked vertically (width = x, height = y x z per frame);
// a voxel is a pixel of alpha 255, its red byte its material and its green byte's low bits its
// shade.
std::unique_ptr<tSplatModel> SplatModelFromPicture(const tPage& picture, int32_t sizeY, int32_t frames,
                                                   const std::vector<tSplatMaterialDef>& materials);
// The model made for a coloured voxel volume: each distinct colour a (material, shade) pair.
// Painting again replaces frame `frame` of the model kept for that volume.
tSplatModel* SplatPaint(const tVoxel& voxels, int32_t frameCount, int32_t frame);
tSplatModel* SplatModelOf(const tVoxel& voxels);
// Forgets the models made by SplatPaint for a volume (it is going away), or all of them.
void SplatForget(const tVoxel* voxels);

// ---- lights ----

struct tSplatLight {
    V3D direction;  // toward the light, in the model's frame
    float front = 0, back = 0;
};
void SplatSetLights(float ambient, const std::vector<tSplatLight>& lights);

// ---- the batch ----

// The target: a page, the origin that view coordinates are moved by, a clip in page
// coordinates, and whether the page's alpha is a depth mask to test against.
struct tSplatTarget {
    tPage* page = nullptr;
    int32_t originX = 0, originY = 0;
    tRect clip;
    bool maskDepth = true;
};

// The alpha a drawn pixel takes: a x + b y + c depth + d (x, y page pixel centres), and the bias
// a target pixel's alpha is lowered by before the test.
struct tSplatPlane {
    float a = 0, b = 0, c = 0, d = 0;
    int32_t bias = 0;
};

// The processor path: the reference code or packed integer instructions.
enum tSplatPath : uint8_t { spReference, spFast };
void SplatSetPath(tSplatPath path);
tSplatPath SplatPath();

void SplatReserve(int32_t extent);
void SplatSetHeld(bool held);
// view: model space to view coordinates (x, y of the target before its origin, and depth);
// translation in elements 3, 7 and 11.
void SplatBegin(const tSplatTarget& target, const M4& view, const tSplatPlane& plane);
void SplatDraw(const tSplatModel* model, bool lit, int32_t frame, float scale);
// Draws into the open batch with a view of its own (the batch's depth origin is kept).
void SplatDrawWith(const tSplatModel* model, bool lit, int32_t frame, float scale, const M4& view);
tRect SplatEnd();
bool SplatBatchOpen();
// The open batch's work buffer: width and height in cells.
tPoint SplatWorkSize();

int32_t SplatExtent(const tSplatModel* model, float scale, const M4& matrix);
tRect SplatDrawModelMatrix(const tSplatTarget& target, bool lit, const tSplatModel* model, int32_t frame, float scale,
                           const M4& matrix, const V3D& position, const tSplatPlane& plane = {});
tRect SplatDrawModel(const tSplatTarget& target, bool lit, const tSplatModel* model, int32_t frame, float scale,
                     const V3D& angles, const V3D& position, const tSplatPlane& plane = {});

// Counters of the renderer since the last reset (benchmarks and the statistics line).
struct tSplatCounters {
    int64_t models = 0, voxels = 0, splats = 0;
    // Time-stamp cycles of the batch steps and the one-call path, while timing is on.
    uint64_t beginCycles = 0, drawCycles = 0, endCycles = 0, oneCallCycles = 0;
};
void SplatSetTiming(bool on);
tSplatCounters& SplatCounters();

// Unit start of veSplat: the packed path where the processor has it.
void InitSplat();

// ---- the inner loops (vesplat.cpp the reference, vesplatfast.cpp the packed forms) ----

struct tSplatRun {
    uint32_t* cells;       // first cell of the run in the work buffer
    uint32_t* target;      // first target pixel, or nullptr where the row lies outside the clip
    int32_t count;         // cells in the run
    int32_t targetFirst;   // cells before the first one inside the clip
    int32_t targetCount;   // cells inside the clip
    int32_t column, row;   // work-buffer position of the first cell
};
struct tSplatResolve {
    int32_t a, b, c, d, bias;
    const uint32_t* colours;  // 256 x 64 pixels
};
void SplatResolveRunRef(const tSplatRun& run, const tSplatResolve& r);
void SplatResolveRunFast(const tSplatRun& run, const tSplatResolve& r);
// Stores value + offsets[i] into cells[i] where smaller, for n contiguous cells.
void SplatMinRowRef(uint32_t* cells, const int32_t* offsets, int32_t n, int32_t value);
void SplatMinRowFast(uint32_t* cells, const int32_t* offsets, int32_t n, int32_t value);
