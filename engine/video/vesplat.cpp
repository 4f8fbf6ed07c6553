// The splat renderer: materials, model building, the work buffer and its batches.
//
// A work cell holds 0x7FFFFFFF (empty) or depth << 14 + colour index, the depth in 1/128 of a
// view unit relative to the batch's depth origin, so that value >> 17 is the depth in 1/16 and
// a smaller value is nearer (at equal depth the smaller colour index wins).
#include "engine/video/vesplat.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"

namespace {

// ---- materials ----

struct tMaterialTable {
    // Each distinct 64-entry table is kept once; its position here is the material number that
    // colour indexes are built from.
    std::vector<std::array<uint32_t, 64>> entries;
    // The same tables laid flat, so that material * 64 + level finds a colour in one lookup. The
    // size is fixed from the start, and adding a material does not move the storage.
    std::vector<uint32_t> colours = std::vector<uint32_t>(size_t(kSplatMaxMaterials) * 64, 0xFF000000u);
    // Goes up with each reset. A model compares it with its own copy in Refresh to learn that its
    // material numbers no longer hold.
    uint32_t generation = 0;
};
tMaterialTable gMaterials;

// ---- the batch ----

struct tFootRow {
    // Position of the run relative to the pixel that holds the voxel face's corner.
    int16_t dy, dx;
    uint16_t first, count;  // into the footprint's offsets
};
struct tFootprint {
    std::vector<tFootRow> rows;
    std::vector<int32_t> offsets;  // depth offsets, in the cell's depth field
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// The state of the one batch that can be open at a time. SplatBegin sets it up, the draws write
// cells and mark blocks, and SplatEnd turns the cells into page pixels. The buffers, the held flag
// and the path live on from batch to batch.
struct tBatch {
    bool open = false;
    // While set, SplatBegin cuts the clip to the room there is instead of calling GrowBuffers.
    bool held = false;
    bool cutNoticed = false;
    tSplatTarget target;
    M4 view;
    tSplatPlane plane;
    tRect clip;
    int32_t workX = 0, workY = 0;  // the work buffer's origin, in page coordinates
    int32_t width = 0, height = 0, blocksAcross = 0, blocksDown = 0;
    // Rows are packed at the batch's width, not at roomWidth, so the layout differs between
    // batches. That works only because SplatEnd leaves the cells empty: SplatBegin does not clear
    // them itself.
    std::vector<uint32_t> cells;
    // One byte per 8x8 block of cells, set where a draw may have written. SplatEnd resolves and
    // empties only the marked blocks.
    std::vector<uint8_t> blocks;
    int32_t roomWidth = 0, roomHeight = 0;  // what the buffers were made for
    // Inclusive bounds of the drawn boxes in work-buffer pixels; left stays -1 until a draw
    // reaches the buffer.
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    bool haveOrigin = false;
    float depthOrigin = 0;
    tSplatPath path = spFast;
    // scratch of a draw
    tFootprint footprints[3][16];
};
tBatch gBatch;

bool gTiming = false;
float gAmbient = 0;
std::vector<tSplatLight> gLights;
tSplatCounters gCounters;

struct tPaintedModel {
    std::unique_ptr<tSplatModel> model;
};
// Keyed by the address of the voxels, which says nothing about their content; SplatModelOf
// therefore compares a checksum too.
std::map<const tVoxel*, tPaintedModel> gPainted;

void Check(bool ok, const char* message) {
    if (!ok) Error(message);
}

// Gives the light as a step along a material's table, where 16 is neutral. The sum is rounded to
// the nearest whole step: 2.5 becomes (640 + 128) >> 8 = 3, so level 19. The upper limit of 48
// plus the highest shade, 15, makes 63, the last entry of a table.
int32_t LightLevel(const V3D& normal) {
    float sum = gAmbient;
    for (const tSplatLight& l : gLights) {
        float dot = l.direction.x * normal.x + l.direction.y * normal.y + l.direction.z * normal.z;
        // A face turned away has a negative dot, so a positive back weight darkens it and a
        // negative one brightens it.
        sum += dot * (dot > 0 ? l.front : l.back);
    }
    int32_t level = ((int32_t(std::lround(double(sum) * 256)) + 128) >> 8) + 16;
    return std::clamp(level, 0, 48);
}

// Reads the cell's depth field as the depth in view units x 128 << 14.
inline int32_t DepthField(double depth) { return int32_t(std::lround(depth * 128)) * 16384; }

// Makes room for at least w by h cells and never shrinks either side: room for 400x200 asked for
// 300x500 becomes 400x500. When the room suffices the buffers are left as they are, relying on the
// last batch having emptied them.
void GrowBuffers(int32_t w, int32_t h) {
    tBatch& b = gBatch;
    if (w <= b.roomWidth && h <= b.roomHeight) return;
    int32_t nw = std::max(w, b.roomWidth), nh = std::max(h, b.roomHeight);
    // The cells are laid out at the batch's width, so a new size starts from clean cells.
    b.cells.assign(size_t(nw) * size_t(nh), kSplatEmpty);
    // Rounded up, so a partial block at the right or bottom edge has its own flag.
    b.blocks.assign(size_t((nw + 7) / 8) * size_t((nh + 7) / 8), 0);
    b.roomWidth = nw;
    b.roomHeight = nh;
}

}  // namespace

// ---- materials ----

int32_t SplatMaterial(const RGBA* colours, int32_t shades) {
    if (shades < 1 || shades > 16) ErrorF("splat material of %d shades", {shades});
    std::array<uint32_t, 64> e{};
    // Levels 0 to 15 give the first shade, level 16 + k gives shade k, and higher levels stay at
    // the last one. With 4 shades, level 10 gives shade 0, level 18 gives shade 2 and level 40
    // gives shade 3. Light can thus push a shade past either end without leaving the material.
    for (int32_t level = 0; level < 64; level++) {
        int32_t k = std::clamp(level - 16, 0, shades - 1);
        e[size_t(level)] = (RGBAToLongWord(colours[k]) & 0xFFFFFF) | 0xFF000000u;
    }
    // Equal tables share one number, so models with the same colours do not use up the table, and
    // registering a material again after a reset is harmless.
    for (size_t i = 0; i < gMaterials.entries.size(); i++)
        if (gMaterials.entries[i] == e) return int32_t(i);
    if (int32_t(gMaterials.entries.size()) >= kSplatMaxMaterials)
        ErrorF("splat: more than %d materials", {kSplatMaxMaterials});
    size_t index = gMaterials.entries.size();
    gMaterials.entries.push_back(e);
    // The renderer reads only this flat copy, so it has to be filled before the number is handed
    // out.
    std::copy(e.begin(), e.end(), gMaterials.colours.begin() + std::ptrdiff_t(index * 64));
    return int32_t(index);
}

// Cells of an open batch hold colour indexes into the current tables, hence the check. The flat
// colours are not wiped; they are overwritten as materials register again.
void SplatResetMaterials() {
    Check(!gBatch.open, "SplatResetMaterials: a splat batch is open");
    gMaterials.entries.clear();
    gMaterials.generation++;
}

int32_t SplatMaterialCount() { return int32_t(gMaterials.entries.size()); }
uint32_t SplatMaterialGeneration() { return gMaterials.generation; }
// The mask drops what lies above the 14-bit colour field, so a whole cell value can be passed as
// well as a bare index.
uint32_t SplatColour(uint32_t colourIndex) { return gMaterials.colours[colourIndex & 0x3FFF]; }

// ---- normal codes ----

V3D NormalCodeDirection(int32_t code) {
    // The 26 directions to the neighbours of a cube, x running fastest, then y, then z, with the
    // centre left out. Code 0 is (-1, -1, -1) normalised, code 4 is (0, 0, -1) and code 12 is (-1,
    // 0, 0). Stored codes depend on this order. The table is built once, on first use.
    static const std::array<V3D, kNormalCodes> directions = [] {
        std::array<V3D, kNormalCodes> t{};
        int32_t n = 0;
        for (int32_t dz = -1; dz <= 1; dz++)
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++)
                    if (dx != 0 || dy != 0 || dz != 0) t[size_t(n++)] = V3DNormalize(MakeV3D(float(dx), float(dy), float(dz)));
        return t;
    }();
    if (code < 0 || code >= kNormalCodes) return MakeV3D(0, 0, -1);
    return directions[size_t(code)];
}

// Picks the direction with the largest dot product; on a tie the lower code stays. A zero vector
// has no direction and is taken as (0, 0, -1), the same fallback that NormalCodeDirection uses for
// a code out of range.
int32_t NearestNormalCode(const V3D& normal) {
    float len = V3DLength(normal);
    if (len == 0) return NearestNormalCode(MakeV3D(0, 0, -1));
    V3D n = V3DScale(normal, 1 / len);
    int32_t best = 0;
    // Below any dot product of two unit vectors, so the first code is accepted.
    float bestDot = -2;
    for (int32_t c = 0; c < kNormalCodes; c++) {
        V3D d = NormalCodeDirection(c);
        float dot = d.x * n.x + d.y * n.y + d.z * n.z;
        if (dot > bestDot) {
            bestDot = dot;
            best = c;
        }
    }
    return best;
}

// ---- models ----

void tSplatLayer::Add(const tSplatLayerVoxel& v) {
    // The layer's room is a hard limit: going over it is an error, not a reason to grow.
    if (int32_t(voxels.size()) >= room) ErrorF("splat layer: no room for %d voxels", {int32_t(voxels.size()) + 1});
    voxels.push_back(v);
}

// Counts the stored voxels, which are those with at least one open face; BuildSplatModel drops the
// buried ones. A frame out of range counts as zero.
int32_t tSplatModel::VoxelCount(int32_t frame) const {
    if (frame < 0 || frame >= frameCount) return 0;
    return int32_t(frames[size_t(frame)].voxels.size());
}

// Open addressing over 1024 slots: the shift by 22 keeps the top 10 bits of the hash. A free slot
// ends the search, which is right only because keys are never removed.
int32_t tSplatModel::FindKey(int32_t material, int32_t shade) const {
    uint32_t pair = uint32_t(material * 16 + shade);
    uint32_t slot = (pair * 2654435761u) >> 22;
    for (int32_t probes = 0; probes < 1024; probes++, slot = (slot + 1) & 1023) {
        int16_t k = keyHash[slot];
        if (k < 0) return -1;
        if (keys[size_t(k)] == pair) return k;
    }
    return -1;
}

// Returns the existing key for a known pair, so it can be called once per voxel. The limit is 256
// because a voxel stores its key in one byte; it also keeps the hash at most a quarter full, so
// the probe for a free slot ends.
int32_t tSplatModel::AddKey(int32_t material, int32_t shade) {
    int32_t key = FindKey(material, shade);
    if (key >= 0) return key;
    if (keys.size() >= 256) Error("splat model has more than 256 (material, shade) pairs");
    key = int32_t(keys.size());
    // Shade must be 0 to 15, or it would run into the material's bits. Drawing takes the pair
    // apart again with >> 4 and & 15.
    uint16_t pair = uint16_t(material * 16 + shade);
    keys.push_back(pair);
    uint32_t slot = (uint32_t(pair) * 2654435761u) >> 22;
    while (keyHash[slot] >= 0) slot = (slot + 1) & 1023;
    keyHash[slot] = int16_t(key);
    return key;
}

// Turns the model's own materials into global numbers. It does nothing while the generation
// matches and the list is complete, so calling it before each draw is cheap. After
// SplatResetMaterials the next call registers the colours anew.
void tSplatModel::Refresh() {
    if (generation == gMaterials.generation && globalMaterials.size() == materials.size()) return;
    globalMaterials.clear();
    for (const tSplatMaterialDef& m : materials) globalMaterials.push_back(SplatMaterial(m.colours.data(), m.shades));
    generation = gMaterials.generation;
}

// Also clears the volume, since -1 marks an empty cell; earlier contents are lost.
void tSplatVolume::Resize(int32_t x, int32_t y, int32_t z, int32_t frameCount) {
    sizeX = x;
    sizeY = y;
    sizeZ = z;
    frames = frameCount;
    cells.assign(size_t(x) * size_t(y) * size_t(z) * size_t(frameCount), -1);
}

// Keeps only voxels with an open face and sorts them by the set of their open faces, so that a
// draw can skip whole groups that do not show the face being drawn.
std::unique_ptr<tSplatModel> BuildSplatModel(const tSplatVolume& v) {
    // Voxel coordinates are stored in one byte each, hence 256 a side.
    if (v.sizeX > 256 || v.sizeY > 256 || v.sizeZ > 256 || v.sizeX < 0 || v.sizeY < 0 || v.sizeZ < 0)
        ErrorF("splat model %dx%dx%d is over 256 a side", {v.sizeX, v.sizeY, v.sizeZ});
    if (v.materials.size() > 255) Error("splat model has more than 255 materials");
    auto m = std::make_unique<tSplatModel>();
    m->sizeX = v.sizeX;
    m->sizeY = v.sizeY;
    m->sizeZ = v.sizeZ;
    // The model turns about this point. It may fall inside a voxel: a side of 5 gives 2.5.
    m->centreX = v.sizeX * 0.5f;
    m->centreY = v.sizeY * 0.5f;
    m->centreZ = v.sizeZ * 0.5f;
    // At least one frame exists even for a volume without frames; it is then empty and draws
    // nothing.
    m->frameCount = std::max(v.frames, 1);
    m->materials = v.materials;
    m->keyHash.fill(-1);
    m->lighting = v.codes.empty() ? slFaces : slCodes;
    m->frames.resize(size_t(m->frameCount));
    int32_t materialCount = int32_t(v.materials.size());
    // Outside the volume counts as empty, so voxels on the border have open faces there.
    // Neighbours are looked up within the same frame only.
    auto solid = [&](int32_t f, int32_t x, int32_t y, int32_t z) {
        if (x < 0 || y < 0 || z < 0 || x >= v.sizeX || y >= v.sizeY || z >= v.sizeZ) return false;
        return v.At(f, x, y, z) >= 0;
    };
    for (int32_t f = 0; f < v.frames; f++) {
        tSplatFrame& frame = m->frames[size_t(f)];
        std::vector<tSplatVoxel> byMask[64];
        std::vector<uint8_t> codesByMask[64];
        for (int32_t z = 0; z < v.sizeZ; z++)
            for (int32_t y = 0; y < v.sizeY; y++)
                for (int32_t x = 0; x < v.sizeX; x++) {
                    int32_t cell = v.At(f, x, y, z);
                    if (cell < 0) continue;
                    // A cell packs material * 16 + shade: 37 is material 2, shade 5.
                    int32_t material = cell >> 4, shade = cell & 15;
                    if (material >= materialCount)
                        ErrorF("splat model: voxel of material %d, the model has %d", {material, materialCount});
                    // One bit per side without a solid neighbour. SplatDrawWith selects groups by
                    // these same bits.
                    uint8_t mask = uint8_t((solid(f, x - 1, y, z) ? 0 : sfNegX) | (solid(f, x + 1, y, z) ? 0 : sfPosX) |
                                           (solid(f, x, y - 1, z) ? 0 : sfNegY) | (solid(f, x, y + 1, z) ? 0 : sfPosY) |
                                           (solid(f, x, y, z - 1) ? 0 : sfNegZ) | (solid(f, x, y, z + 1) ? 0 : sfPosZ));
                    // A voxel closed in on six sides cannot be seen, so it gets neither an entry
                    // nor a key.
                    if (mask == 0) continue;
                    int32_t key = m->AddKey(material, shade);
                    byMask[mask].push_back({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(key)});
                    if (!v.codes.empty()) {
                        // The codes lie in the order frame, z, y, x, with x running fastest.
                        size_t at = ((size_t(f) * size_t(v.sizeZ) + size_t(z)) * size_t(v.sizeY) + size_t(y)) *
                                        size_t(v.sizeX) + size_t(x);
                        // Pushed in step with byMask, so that code i belongs to voxel i of the
                        // group.
                        codesByMask[mask].push_back(v.codes[at]);
                    }
                }
        // Lays the 64 groups end to end: group m covers groupStart[m] up to groupStart[m + 1].
        // Voxels and codes are appended in the same order, which keeps the two lists parallel.
        for (int32_t mask = 0; mask < 64; mask++) {
            frame.groupStart[size_t(mask)] = uint32_t(frame.voxels.size());
            frame.voxels.insert(frame.voxels.end(), byMask[mask].begin(), byMask[mask].end());
            frame.codes.insert(frame.codes.end(), codesByMask[mask].begin(), codesByMask[mask].end());
        }
        // Closes group 63, so that mask + 1 can be read for the last group too.
        frame.groupStart[64] = uint32_t(frame.voxels.size());
    }
    m->Refresh();
    return m;
}

tSplatVolume SplatVolumeOfIndexes(int32_t w, int32_t h, int32_t d, const std::vector<uint8_t>& indexes,
                                  const std::vector<RGBA>& palette, int32_t factor) {
    factor = std::max(factor, 1);
    if (w * factor > 256 || h * factor > 256 || d * factor > 256)
        ErrorF("splat model %dx%dx%d is over 256 a side", {w * factor, h * factor, d * factor});
    tSplatVolume v;
    // Sixteen palette entries make one material, the last one possibly shorter. A palette index is
    // then already a valid cell value: index 37 is material 2, shade 5, which is palette entry 2 *
    // 16 + 5.
    for (size_t i = 0; i < palette.size(); i += 16) {
        tSplatMaterialDef m;
        m.shades = int32_t(std::min<size_t>(16, palette.size() - i));
        for (int32_t k = 0; k < m.shades; k++) m.colours[size_t(k)] = palette[i + size_t(k)];
        v.materials.push_back(m);
    }
    v.Resize(w * factor, h * factor, d * factor, 1);
    for (int32_t z = 0; z < d; z++)
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint8_t index = indexes[(size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x)];
                // Index 0 means no voxel, so the first palette colour is not used by any cell.
                if (index == 0) continue;
                // Counts through the factor-sided cube with one number. With factor 2, k = 5 gives
                // the offsets x 5 % 2 = 1, y 5 / 2 % 2 = 0 and z 5 / 4 = 1.
                for (int32_t k = 0; k < factor * factor * factor; k++)
                    v.At(0, x * factor + k % factor, y * factor + k / factor % factor, z * factor + k / (factor * factor)) =
                        int16_t(index);
            }
    return v;
}

std::unique_ptr<tSplatModel> SplatModelFromPicture(const tPage& picture, int32_t sizeY, int32_t frames,
                                                   const std::vector<tSplatMaterialDef>& materials) {
    frames = std::max(frames, 1);
    int32_t sizeX = picture.width;
    // The depth follows from the picture's height: 96 rows with sizeY 8 and 3 frames give 4
    // slices. Rows left over by the division are ignored.
    int32_t sizeZ = sizeY > 0 ? picture.height / sizeY / frames : 0;
    if (sizeX > 256 || sizeY > 256 || sizeZ > 256) ErrorF("splat model %dx%dx%d is over 256 a side", {sizeX, sizeY, sizeZ});
    tSplatVolume v;
    v.materials = materials;
    v.Resize(sizeX, sizeY, sizeZ, frames);
    for (int32_t f = 0; f < frames; f++)
        for (int32_t z = 0; z < sizeZ; z++)
            for (int32_t y = 0; y < sizeY; y++) {
                // The slices are stacked downwards, sizeY rows each, with the slices of frame 0
                // first. With sizeY 8 and sizeZ 4, frame 1, z 2, y 3 is row (4 + 2) * 8 + 3 = 51.
                const uint32_t* row = picture.Row((f * sizeZ + z) * sizeY + y);
                for (int32_t x = 0; x < sizeX; x++) {
                    uint32_t p = row[x];
                    // Only fully opaque pixels are voxels; partly transparent ones count as empty.
                    if ((p >> 24) != 255) continue;
                    // Red is the material and the low four bits of green are the shade; blue is
                    // not read. 0xFF032500 gives 3 * 16 + 5 = 53.
                    v.At(f, x, y, z) = int16_t((((p >> 16) & 255) << 4) | ((p >> 8) & 15));
                }
            }
    return BuildSplatModel(v);
}

namespace {

// An order-dependent checksum over the stored pixels, used to notice that a picture changed after
// it was painted. Its cost grows with the whole page.
uint64_t PictureSum(const tPage& page) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < page.PixelCount(); i++) h = (h ^ page.pixels[i]) * 1099511628211ull;
    return h;
}

// A coloured volume as a splat volume: distinct colours become (material, shade) pairs, sixteen
// colours to a material, in the order they first appear.
void PaintFrame(const tVoxel& voxels, int32_t frameDepth, int32_t frame, tSplatVolume& v,
                std::map<uint32_t, int16_t>& pairs) {
    for (int32_t z = 0; z < frameDepth; z++)
        for (int32_t y = 0; y < voxels.height; y++) {
            const uint32_t* row = voxels.page->Row((frame * frameDepth + z) * voxels.height + y);
            for (int32_t x = 0; x < voxels.width; x++) {
                uint32_t p = row[x];
                if ((p >> 24) != 255) continue;
                uint32_t colour = p & 0xFFFFFF;
                auto it = pairs.find(colour);
                if (it == pairs.end()) {
                    int32_t n = int32_t(pairs.size());
                    if (n >= 256) Error("splat model has more than 256 (material, shade) pairs");
                    // The seventeenth colour, n = 16, opens material 1 at shade 0. Because n
                    // counts up without gaps, it is itself the cell value, material * 16 + shade.
                    if (n % 16 == 0) v.materials.emplace_back();
                    tSplatMaterialDef& m = v.materials.back();
                    m.colours[size_t(n % 16)] = RGBAFromLongWord(colour | 0xFF000000u);
                    // Grows with each colour added, so a material that is not full ends at its
                    // last real colour.
                    m.shades = n % 16 + 1;
                    it = pairs.emplace(colour, int16_t(n)).first;
                }
                v.At(frame, x, y, z) = it->second;
            }
        }
}

}  // namespace

// Builds a model from coloured voxels and keeps it in gPainted, which owns it. Painting the same
// voxels again replaces the model, so a pointer returned earlier must no longer be used. The frame
// argument is only checked for range.
tSplatModel* SplatPaint(const tVoxel& voxels, int32_t frameCount, int32_t frame) {
    frameCount = std::max(frameCount, 1);
    if (frame < 0 || frame >= frameCount) ErrorF("splat model: no frame %d of %d", {frame, frameCount});
    int32_t frameDepth = voxels.depth / frameCount;
    if (voxels.width > 256 || voxels.height > 256 || frameDepth > 256)
        ErrorF("splat model %dx%dx%d is over 256 a side", {voxels.width, voxels.height, frameDepth});
    // Every frame is painted again, so that the colour pairs stay those of the whole volume.
    tSplatVolume v;
    v.Resize(voxels.width, voxels.height, frameDepth, frameCount);
    std::map<uint32_t, int16_t> pairs;
    for (int32_t f = 0; f < frameCount; f++) PaintFrame(voxels, frameDepth, f, v, pairs);
    std::unique_ptr<tSplatModel> model = BuildSplatModel(v);
    model->painted = true;
    model->owner = &voxels;
    // Remembers what was painted, for the comparison in SplatModelOf.
    model->ownerSum = PictureSum(*voxels.page);
    tSplatModel* result = model.get();
    gPainted[&voxels].model = std::move(model);
    return result;
}

// Finds the model made by SplatPaint and raises an error if there is none or the pixels differ
// from those painted. The checksum is worked out again on each call, so keep the pointer instead
// of asking per draw.
tSplatModel* SplatModelOf(const tVoxel& voxels) {
    auto it = gPainted.find(&voxels);
    if (it == gPainted.end() || !it->second.model || it->second.model->ownerSum != PictureSum(*voxels.page))
        Error("splat: these voxels were not painted by SplatPaint, or were changed since");
    return it->second.model.get();
}

// Frees the model of these voxels, or of all voxels when given null. Pointers to the freed models
// end with it.
void SplatForget(const tVoxel* voxels) {
    if (voxels) gPainted.erase(voxels);
    else gPainted.clear();
}

// ---- lights ----

void SplatSetLights(float ambient, const std::vector<tSplatLight>& lights) {
    gAmbient = ambient;
    gLights = lights;
}

// ---- the batch ----

void SplatSetPath(tSplatPath path) { gBatch.path = path; }
void SplatSetTiming(bool on) { gTiming = on; }

namespace {

// Adds the cycles since its making to a counter, while timing is on.
class tCycles {
public:
    explicit tCycles(uint64_t& sum) : sum_(sum), start_(gTiming ? ReadTSC() : 0) {}
    ~tCycles() {
        if (gTiming) sum_ += ReadTSC() - start_;
    }

private:
    uint64_t& sum_;
    uint64_t start_;
};

}  // namespace
tSplatPath SplatPath() { return gBatch.path; }
tSplatCounters& SplatCounters() { return gCounters; }
bool SplatBatchOpen() { return gBatch.open; }
tPoint SplatWorkSize() { return tPoint{gBatch.width, gBatch.height}; }

// Makes the room ahead of time for clips up to extent a side, adding the margin of 64 on each side
// that SplatBegin uses: 300 gives 428x428. The side is limited to 2048.
void SplatReserve(int32_t extent) {
    Check(!gBatch.open, "SplatReserve: a splat batch is open");
    int32_t side = std::clamp(extent, 0, 2048 - 128) + 128;
    GrowBuffers(side, side);
}

// Call it after SplatReserve, since a held batch cannot grow its buffers. Letting go outside a
// batch frees the memory, and the next SplatBegin allocates afresh. Either way the notice about a
// cut clip may appear once more.
void SplatSetHeld(bool held) {
    gBatch.held = held;
    gBatch.cutNoticed = false;
    if (!held && !gBatch.open) {
        gBatch.cells.clear();
        gBatch.cells.shrink_to_fit();
        gBatch.blocks.clear();
        // Has to go with the cleared vectors; otherwise GrowBuffers would believe the room is
        // still there.
        gBatch.roomWidth = gBatch.roomHeight = 0;
    }
}

void SplatBegin(const tSplatTarget& target, const M4& view, const tSplatPlane& plane) {
    tBatch& b = gBatch;
    Check(!b.open, "SplatBegin: a splat batch is already open");
    tCycles cycles(gCounters.beginCycles);
    // Must happen before the batch opens, as the reset is refused during one. Models find their
    // new numbers through Refresh when they are drawn.
    if (SplatMaterialCount() > kSplatResetAbove) SplatResetMaterials();
    b.target = target;
    b.view = view;
    b.plane = plane;
    b.clip = target.clip;
    b.clip.w = std::max(b.clip.w, 0);
    b.clip.h = std::max(b.clip.h, 0);
    // 64 cells of margin on each side of the clip. An empty clip gives a size of 0, and draws then
    // return early.
    b.width = b.clip.w > 0 && b.clip.h > 0 ? b.clip.w + 128 : 0;
    b.height = b.clip.w > 0 && b.clip.h > 0 ? std::min(b.clip.h + 128, 2048) : 0;
    if (b.held && (b.width > b.roomWidth || b.height > b.roomHeight)) {
        if (!b.cutNoticed)
            InfoF("splat: a %dx%d clip over the room made for it, cut to fit (held, not grown)", {b.clip.w, b.clip.h});
        b.cutNoticed = true;
        b.width = std::min(b.width, b.roomWidth);
        b.height = std::min(b.height, b.roomHeight);
        // The clip keeps its top left corner and loses from the right and bottom. With room for
        // 428, a clip 500 wide wants 628 cells and is cut to 428 - 128 = 300.
        b.clip.w = std::max(b.width - 128, 0);
        b.clip.h = std::max(b.height - 128, 0);
        if (b.clip.w == 0 || b.clip.h == 0) b.width = b.height = 0;
    } else {
        GrowBuffers(b.width, b.height);
    }
    b.blocksAcross = (b.width + 7) / 8;
    b.blocksDown = (b.height + 7) / 8;
    // Puts the clip's first pixel at column 64 and row 64 of the work buffer, after the margin.
    b.workX = b.clip.x - 64;
    b.workY = b.clip.y - 64;
    b.left = b.top = b.right = b.bottom = -1;
    b.haveOrigin = false;
    b.open = true;
}

namespace {

// The share of one voxel coordinate in the projected corner: sx and sy in 1/256 pixel, dz as a
// depth field. The sum of an x, a y and a z entry is the voxel's corner.
struct tAxisEntry {
    int32_t sx, sy, dz;
};

// The footprint of a face spanned by e1 and e2 (pixels and depth) for a corner at the sub-pixel
// position (fx, fy) of its pixel: the pixels whose centres fall inside the face widened by a
// fifth of a pixel, which covers the quarter-pixel rounding of the corner.
void MakeFootprint(tFootprint& fp, float fx, float fy, const V3D& e1, const V3D& e2) {
    fp.rows.clear();
    fp.offsets.clear();
    // The signed area of the projected face; both edge parameters below are divided by it.
    double det = double(e1.x) * e2.y - double(e1.y) * e2.x;
    double l1 = std::hypot(double(e1.x), double(e1.y)), l2 = std::hypot(double(e2.x), double(e2.y));
    // A face seen almost edge on has hardly any area; the floor keeps the division finite.
    if (std::fabs(det) < 1e-6) det = det < 0 ? -1e-6 : 1e-6;
    // Converts 0.2 pixel into edge parameters. The sides parallel to e2 lie |det| / l2 apart, so
    // for a 4x4 pixel square es is 0.2 * 4 / 16 = 0.05, a twentieth of 4 pixels. The cap of 0.5
    // keeps a thin face from spreading without limit.
    double es = std::min(0.5, 0.2 * l2 / std::fabs(det)), et = std::min(0.5, 0.2 * l1 / std::fabs(det));
    double xs[4] = {fx, fx + e1.x, fx + e2.x, fx + e1.x + e2.x};
    double ys[4] = {fy, fy + e1.y, fy + e2.y, fy + e1.y + e2.y};
    int32_t x0 = int32_t(std::floor(*std::min_element(xs, xs + 4))) - 1, x1 = int32_t(std::ceil(*std::max_element(xs, xs + 4))) + 1;
    int32_t y0 = int32_t(std::floor(*std::min_element(ys, ys + 4))) - 1, y1 = int32_t(std::ceil(*std::max_element(ys, ys + 4))) + 1;
    fp.minX = fp.minY = 1 << 20;
    fp.maxX = fp.maxY = -(1 << 20);
    for (int32_t py = y0; py <= y1; py++) {
        int32_t runStart = 0, runCount = 0;
        size_t first = fp.offsets.size();
        for (int32_t px = x0; px <= x1; px++) {
            double qx = px + 0.5 - fx, qy = py + 0.5 - fy;
            // Solves q = s * e1 + t * e2 for the pixel centre q, measured from the corner. Inside
            // the face both s and t run from 0 to 1.
            double s = (qx * e2.y - qy * e2.x) / det, t = (e1.x * qy - e1.y * qx) / det;
            bool inside = s >= -es && s <= 1 + es && t >= -et && t <= 1 + et;
            if (!inside) continue;
            if (runCount > 0 && px != runStart + runCount) {
                // A row holds one run: a parallelogram's row is convex, so this cannot happen.
                continue;
            }
            if (runCount == 0) runStart = px;
            // In the widened rim the depth of the nearest edge is used; carrying the slope on
            // would give depths the face does not have.
            double sc = std::clamp(s, 0.0, 1.0), tc = std::clamp(t, 0.0, 1.0);
            fp.offsets.push_back(DepthField(sc * e1.z + tc * e2.z));
            runCount++;
        }
        if (runCount > 0) {
            // Rows without a pixel are left out, so rows need not be consecutive.
            fp.rows.push_back({int16_t(py), int16_t(runStart), uint16_t(first), uint16_t(runCount)});
            fp.minX = std::min(fp.minX, runStart);
            fp.maxX = std::max(fp.maxX, runStart + runCount - 1);
            fp.minY = std::min(fp.minY, py);
            fp.maxY = std::max(fp.maxY, py);
        }
    }
}

struct tSample {
    int32_t sx, sy, dz;
};

// What the voxels of one draw share for one face direction. Either samples or footprints is
// filled, depending on the scale.
struct tFaceDraw {
    uint8_t bit;
    int32_t level;
    std::vector<tSample> samples;  // the small-scale path
    const tFootprint* footprints;  // the large-scale path (16)
    int32_t baseX, baseY, baseZ;   // the face's corner from the voxel's, 1/256 pixel and depth field
    // Per key of the model, the colour index with the face's light included, unless light codes
    // are added per voxel.
    int32_t colours[256];
    int32_t codeLevels[kNormalCodes];
};

// Draws one face direction for n voxels, using only table lookups and additions to place each. The
// flags are template arguments so that the inner loops carry no tests for them. Without checked
// nothing is tested against the buffer's edges, so the caller must know that the whole model fits.
template <bool checked, bool large, bool coded>
void DrawVoxels(const tSplatVoxel* v, const uint8_t* codes, size_t n, const tFaceDraw& face, const tAxisEntry* tx,
                const tAxisEntry* ty, const tAxisEntry* tz, void (*minRow)(uint32_t*, const int32_t*, int32_t, int32_t)) {
    tBatch& b = gBatch;
    uint32_t* cells = b.cells.data();
    const int32_t w = b.width, h = b.height;
    int64_t splats = 0;
    for (size_t i = 0; i < n; i++) {
        const tAxisEntry& ax = tx[v[i].x];
        const tAxisEntry& ay = ty[v[i].y];
        const tAxisEntry& az = tz[v[i].z];
        int32_t sx = ax.sx + ay.sx + az.sx + face.baseX;
        int32_t sy = ax.sy + ay.sy + az.sy + face.baseY;
        int32_t colour = face.colours[v[i].key];
        if constexpr (coded) colour += face.codeLevels[codes[i]];
        // Depth field plus colour index in one number, so one comparison settles both. This holds
        // because the depth parts have 14 zero bits at the bottom and the colour stays below
        // 16384.
        int32_t value = ax.dz + ay.dz + az.dz + face.baseZ + colour;
        if constexpr (large) {
            // Chooses the footprint by the quarter pixel the corner falls in. For sx = 1000 the
            // pixel is 1000 >> 8 = 3 and the quarter is (1000 >> 6) & 3 = 3, matching 1000 / 256 =
            // 3.9.
            const tFootprint& fp = face.footprints[((sy >> 6) & 3) * 4 + ((sx >> 6) & 3)];
            int32_t px = sx >> 8, py = sy >> 8;
            for (const tFootRow& r : fp.rows) {
                int32_t y = py + r.dy;
                int32_t x = px + r.dx;
                int32_t count = r.count;
                const int32_t* off = fp.offsets.data() + r.first;
                if constexpr (checked) {
                    if (y < 0 || y >= h) continue;
                    // Clips the run at both sides, and the offsets move along with the cells. With
                    // x = -3 and count = 10 in a wide buffer, skip is 3 and the 7 remaining cells
                    // start at column 0.
                    int32_t skip = std::max(0, -x);
                    int32_t end = std::min(count, w - x);
                    if (end <= skip) continue;
                    minRow(cells + size_t(y) * size_t(w) + size_t(x + skip), off + skip, end - skip, value);
                } else {
                    minRow(cells + size_t(y) * size_t(w) + size_t(x), off, count, value);
                }
                splats += count;
            }
        } else {
            for (const tSample& s : face.samples) {
                int32_t x = (sx + s.sx) >> 8, y = (sy + s.sy) >> 8;
                if constexpr (checked) {
                    // As unsigned numbers negative coordinates become huge, so one comparison
                    // covers both ends.
                    if (uint32_t(x) >= uint32_t(w) || uint32_t(y) >= uint32_t(h)) continue;
                }
                uint32_t& cell = cells[size_t(y) * size_t(w) + size_t(x)];
                int32_t candidate = value + s.dz;
                // Signed on purpose: cells nearer than the depth origin are negative. An empty
                // cell is the largest signed value, so it loses to a candidate with a real depth.
                if (candidate < int32_t(cell)) cell = uint32_t(candidate);
            }
            splats += int64_t(face.samples.size());
        }
    }
    gCounters.splats += splats;
}

}  // namespace

void SplatDraw(const tSplatModel* model, bool lit, int32_t frame, float scale) {
    Check(gBatch.open, "SplatDraw: no splat batch is open");
    SplatDrawWith(model, lit, frame, scale, gBatch.view);
}

// Adds a model to the open batch under its own view. Models of one batch share cells and depth
// origin, so they hide each other correctly whatever the order of the calls. Null models, bad
// frames and models out of reach are skipped without an error.
void SplatDrawWith(const tSplatModel* model, bool lit, int32_t frame, float scale, const M4& view) {
    tBatch& b = gBatch;
    Check(b.open, "SplatDraw: no splat batch is open");
    tCycles cycles(gCounters.drawCycles);
    if (!model || scale <= 0 || frame < 0 || frame >= model->frameCount) return;
    const tSplatFrame& fr = model->frames[size_t(frame)];
    bool anyLayer = false;
    for (const tSplatLayer& l : model->layers) anyLayer |= !l.voxels.empty();
    if (fr.voxels.empty() && !anyLayer) return;
    if (b.width == 0 || b.height == 0) return;
    // Needed before globalMaterials is read below, since a reset may have made its numbers stale.
    // Only this cached lookup changes in the const model.
    const_cast<tSplatModel*>(model)->Refresh();

    // The model's axes in view space, one voxel long.
    V3D axis[3];
    // Column k of the view's 3x3 part is where the model's axis k points; the translation sits in
    // elements 3, 7 and 11.
    for (int32_t k = 0; k < 3; k++)
        axis[k] = MakeV3D(view.m[k] * scale, view.m[4 + k] * scale, view.m[8 + k] * scale);
    float px = view.m[3] + float(b.target.originX) - float(b.workX);
    float py = view.m[7] + float(b.target.originY) - float(b.workY);
    if (!b.haveOrigin) {
        // The first model that gets here fixes the origin for the batch, which keeps the stored
        // depths small. A model at 5000.3 sets 5000 and is stored at 0.3. It must not move later,
        // as cells already written are relative to it.
        b.depthOrigin = float(std::lround(view.m[11]));
        b.haveOrigin = true;
    }
    float depth = view.m[11] - b.depthOrigin;
    // Out of reach: too far across, or too deep for the depth field.
    if (std::fabs(px) > 12000 || std::fabs(py) > 12000) return;
    // The most that the model's own size can add to its depth. The limit of 1000 stays under the
    // 1024 at which DepthField would overflow.
    float reach = std::fabs(axis[0].z) * model->sizeX + std::fabs(axis[1].z) * model->sizeY + std::fabs(axis[2].z) * model->sizeZ;
    if (std::fabs(depth) + reach >= 1000) return;

    // Axis tables: the corner of voxel coordinate i along each axis.
    tAxisEntry tables[3][257];
    float centre[3] = {model->centreX, model->centreY, model->centreZ};
    int32_t sizes[3] = {model->sizeX, model->sizeY, model->sizeZ};
    for (int32_t k = 0; k < 3; k++)
        for (int32_t i = 0; i <= sizes[k]; i++) {
            double t = double(i) - centre[k];
            // Only the x table carries the position, so adding the three entries counts it once.
            double sx = t * axis[k].x + (k == 0 ? px : 0), sy = t * axis[k].y + (k == 0 ? py : 0);
            double dz = t * axis[k].z + (k == 0 ? depth : 0);
            tables[k][i] = {int32_t(std::lround(sx * 256)), int32_t(std::lround(sy * 256)), DepthField(dz)};
        }

    // The projected box of the model, in work-buffer pixels.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    // The bits of c choose the corner: c = 5 takes the far end of x and z and the near end of y.
    for (int32_t c = 0; c < 8; c++) {
        float x = px, y = py;
        for (int32_t k = 0; k < 3; k++) {
            float t = ((c >> k) & 1 ? float(sizes[k]) : 0.0f) - centre[k];
            x += t * axis[k].x;
            y += t * axis[k].y;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // Two spare pixels on each side take up the rounding of the tables and the widened footprints.
    int32_t boxL = int32_t(std::floor(minX)) - 2, boxT = int32_t(std::floor(minY)) - 2;
    int32_t boxR = int32_t(std::ceil(maxX)) + 2, boxB = int32_t(std::ceil(maxY)) + 2;
    // Decided on the box before it is cut to the buffer; afterwards it would fit in any case and
    // the unchecked loops could write outside.
    bool checked = boxL < 0 || boxT < 0 || boxR >= b.width || boxB >= b.height;
    boxL = std::max(boxL, 0);
    boxT = std::max(boxT, 0);
    boxR = std::min(boxR, b.width - 1);
    boxB = std::min(boxB, b.height - 1);
    if (boxL > boxR || boxT > boxB) return;

    // From two pixels a voxel on, faces are filled row by row from footprints; below that, a few
    // sample points per face are enough.
    bool large = scale >= 2;
    bool coded = model->lighting != slFaces && lit && !fr.codes.empty();
    int32_t codeLevels[kNormalCodes] = {};
    if (coded)
        for (int32_t c = 0; c < kNormalCodes; c++) codeLevels[c] = LightLevel(NormalCodeDirection(c));

    // Both functions have to keep the same minimum rule, as the path is free to differ from batch
    // to batch.
    auto minRow = b.path == spFast ? SplatMinRowFast : SplatMinRowRef;
    gCounters.models++;
    // Of two opposite faces at most one looks at the viewer, so a draw handles three directions at
    // most.
    for (int32_t k = 0; k < 3; k++) {
        // Seen exactly edge on, neither face of this axis shows.
        if (axis[k].z == 0) continue;
        // The face toward the viewer: the negative one when the axis runs away from it.
        bool negative = axis[k].z > 0;
        // Bits run in pairs, negative before positive: for the y axis they are 1 << 2 and 1 << 3.
        // The sf flags in the groups must keep this order.
        uint8_t bit = uint8_t(1u << (k * 2 + (negative ? 0 : 1)));
        // In the model's own axes, so turning the model through the view does not change its
        // light.
        V3D normal = MakeV3D(0, 0, 0);
        (k == 0 ? normal.x : k == 1 ? normal.y : normal.z) = negative ? -1.0f : 1.0f;
        tFaceDraw face;
        face.bit = bit;
        face.level = lit ? LightLevel(normal) : 16;
        const V3D& e1 = axis[(k + 1) % 3];
        const V3D& e2 = axis[(k + 2) % 3];
        // The positive face starts one voxel further along its axis than the voxel's own corner.
        V3D base = negative ? MakeV3D(0, 0, 0) : axis[k];
        face.baseX = int32_t(std::lround(double(base.x) * 256));
        face.baseY = int32_t(std::lround(double(base.y) * 256));
        face.baseZ = DepthField(base.z);
        for (size_t key = 0; key < model->keys.size(); key++) {
            int32_t material = model->keys[key] >> 4, shade = model->keys[key] & 15;
            // With codes the light is added voxel by voxel in DrawVoxels; adding it here too would
            // count it twice.
            int32_t level = coded ? 0 : face.level;
            // For global material 3, shade 5 and level 16 this is 3 * 64 + 21 = 213, the table
            // entry of the unchanged shade 5.
            face.colours[key] = model->globalMaterials[size_t(material)] * 64 + shade + level;
        }
        // Light comes from the code alone or, in the other coded mode, from the mean of code and
        // face, halves rounded up: 20 and 17 give 38 >> 1 = 19.
        if (coded) {
            for (int32_t c = 0; c < kNormalCodes; c++)
                face.codeLevels[c] = model->lighting == slCodes ? codeLevels[c] : (codeLevels[c] + face.level + 1) >> 1;
        }
        if (large) {
            // One footprint per quarter-pixel position, built for the middle of the quarter: s = 6
            // is x 0.625, y 0.375. The row * 4 + column order must match the lookup in DrawVoxels.
            for (int32_t s = 0; s < 16; s++)
                MakeFootprint(b.footprints[k][s], ((s & 3) + 0.5f) / 4, ((s >> 2) + 0.5f) / 4, e1, e2);
            face.footprints = b.footprints[k];
        } else {
            // Samples no more than two thirds of a pixel apart along both edges, corners included.
            int32_t n1 = std::max(2, int32_t(std::ceil(1.5 * std::hypot(e1.x, e1.y))) + 1);
            int32_t n2 = std::max(2, int32_t(std::ceil(1.5 * std::hypot(e2.x, e2.y))) + 1);
            for (int32_t i = 0; i < n1; i++)
                for (int32_t j = 0; j < n2; j++) {
                    double s = double(i) / (n1 - 1), t = double(j) / (n2 - 1);
                    face.samples.push_back({int32_t(std::lround((s * e1.x + t * e2.x) * 256)),
                                            int32_t(std::lround((s * e1.y + t * e2.y) * 256)),
                                            DepthField(s * e1.z + t * e2.z)});
                }
        }
        // Turns the three run-time flags into template arguments; exactly one of the eight cases
        // matches.
        auto run = [&](const tSplatVoxel* v, const uint8_t* codes, size_t n, bool withCodes) {
            if (n == 0) return;
            gCounters.voxels += int64_t(n);
            const tAxisEntry *tx = tables[0], *ty = tables[1], *tz = tables[2];
#define QV_SPLAT_CASE(C, L, D) \
    if (checked == C && large == L && withCodes == D) return DrawVoxels<C, L, D>(v, codes, n, face, tx, ty, tz, minRow);
            QV_SPLAT_CASE(false, false, false)
            QV_SPLAT_CASE(false, false, true)
            QV_SPLAT_CASE(false, true, false)
            QV_SPLAT_CASE(false, true, true)
            QV_SPLAT_CASE(true, false, false)
            QV_SPLAT_CASE(true, false, true)
            QV_SPLAT_CASE(true, true, false)
            QV_SPLAT_CASE(true, true, true)
#undef QV_SPLAT_CASE
        };
        for (int32_t mask = 0; mask < 64; mask++) {
            // Skips the groups whose voxels have a solid neighbour on this side.
            if (!(mask & bit)) continue;
            uint32_t first = fr.groupStart[size_t(mask)], last = fr.groupStart[size_t(mask) + 1];
            run(fr.voxels.data() + first, coded ? fr.codes.data() + first : nullptr, last - first, coded);
        }
        // Layers carry no codes: they take the face's light.
        if (coded)
            for (size_t key = 0; key < model->keys.size(); key++) face.colours[key] += face.level;
        for (const tSplatLayer& l : model->layers) {
            if (!(l.faces & bit)) continue;
            // One depth step nearer than the voxel it lies on.
            const int32_t base = face.baseZ;
            // A full step makes the layer win over the voxel below whatever their colour indexes;
            // at equal depth the smaller index would decide.
            if (l.over) face.baseZ -= DepthField(1.0 / 128);
            run(l.voxels.data(), nullptr, l.voxels.size(), false);
            face.baseZ = base;
        }
    }

    // Touched bounds and blocks.
    if (b.left < 0) {
        b.left = boxL;
        b.top = boxT;
        b.right = boxR;
        b.bottom = boxB;
    } else {
        b.left = std::min(b.left, boxL);
        b.top = std::min(b.top, boxT);
        b.right = std::max(b.right, boxR);
        b.bottom = std::max(b.bottom, boxB);
    }
    // Marks the whole box, written or not. Each cell a draw writes has to lie in a marked block,
    // or SplatEnd would leave it behind for the next batch.
    for (int32_t by = boxT >> 3; by <= boxB >> 3; by++)
        std::fill_n(b.blocks.begin() + std::ptrdiff_t(by * b.blocksAcross + (boxL >> 3)), (boxR >> 3) - (boxL >> 3) + 1,
                    uint8_t(1));
}

// Writes the batch to the page and empties the work buffer in the same pass. Returns the box
// around what was drawn, cut to the clip, which may be larger than the pixels that changed; it is
// empty when nothing was drawn.
tRect SplatEnd() {
    tBatch& b = gBatch;
    Check(b.open, "SplatEnd: no splat batch is open");
    b.open = false;
    tCycles cycles(gCounters.endCycles);
    if (b.left < 0) return tRect{};

    // The alpha plane in integers.
    tSplatResolve r;
    if (b.target.maskDepth) {
        const tSplatPlane& p = b.plane;
        // Alpha is worked out in 1/65536. Depth arrives in 1/16, so c is scaled by 4096: 4096 * 16
        // = 65536. Its clamp keeps it in 16 bits, which limits the slope to just under 8 alpha
        // steps per depth unit.
        r.a = int32_t(std::lround(double(p.a) * 65536));
        r.b = int32_t(std::lround(double(p.b) * 65536));
        r.c = std::clamp(int32_t(std::lround(double(p.c) * 4096)), -32767, 32767);
        // Moves the plane to the work buffer's origin, at pixel centres, and adds back the depth
        // origin that the cells leave out. The final 32768 is one half, so the later shift by 16
        // rounds to nearest.
        r.d = int32_t(std::lround(65536.0 * (double(p.d) + double(p.a) * (b.workX + 0.5) + double(p.b) * (b.workY + 0.5) +
                                             double(p.c) * b.depthOrigin))) + 32768;
        r.bias = p.bias;
    } else {
        r.a = r.b = r.c = 0;
        // Without a depth mask each pixel gets alpha 255, and a bias of 256 lets it pass the test
        // whatever the page holds.
        r.d = 255 * 65536;
        r.bias = 256;
    }
    r.colours = gMaterials.colours.data();
    auto resolve = b.path == spFast ? SplatResolveRunFast : SplatResolveRunRef;

    tPage* page = b.target.page;
    tRect clip = b.clip;
    // The clip within the page's stored pixels.
    RectIntersect(clip, page->Rect());
    for (int32_t by = b.top >> 3; by <= b.bottom >> 3; by++) {
        uint8_t* row = b.blocks.data() + size_t(by) * size_t(b.blocksAcross);
        for (int32_t bx = b.left >> 3; bx <= b.right >> 3; bx++) {
            if (!row[bx]) continue;
            // Joins marked neighbours into one run and clears their flags on the way. The loop
            // stops at an unmarked block, which the for statement's own step may then skip.
            int32_t first = bx;
            while (bx <= b.right >> 3 && row[bx]) row[bx++] = 0;
            // The last block can reach past the buffer's width.
            int32_t col0 = first * 8, col1 = std::min(bx * 8, b.width);
            for (int32_t y = by * 8; y < std::min(by * 8 + 8, b.height); y++) {
                tSplatRun run;
                run.cells = b.cells.data() + size_t(y) * size_t(b.width) + size_t(col0);
                run.count = col1 - col0;
                run.column = col0;
                run.row = y;
                int32_t pageY = b.workY + y;
                int32_t x0 = std::max(b.workX + col0, clip.x), x1 = std::min(b.workX + col1, clip.x + clip.w);
                if (pageY >= clip.y && pageY < clip.y + clip.h && x1 > x0) {
                    run.targetFirst = x0 - (b.workX + col0);
                    run.targetCount = x1 - x0;
                    // Shifted back by targetFirst so that target[i] belongs to cells[i]. Only
                    // indexes from targetFirst on, targetCount of them, may be used.
                    run.target = page->Row(pageY - page->originY) + (x0 - page->originX) - run.targetFirst;
                } else {
                    // Rows outside the clip are still resolved, because their cells have to be
                    // emptied.
                    run.target = nullptr;
                    run.targetFirst = run.targetCount = 0;
                }
                resolve(run, r);
            }
        }
    }
    tRect touched{b.workX + b.left, b.workY + b.top, b.right - b.left + 1, b.bottom - b.top + 1};
    RectIntersect(touched, b.clip);
    return touched;
}

void SplatResolveRunRef(const tSplatRun& run, const tSplatResolve& r) {
    // Unsigned arithmetic, so that an overflow wraps instead of being undefined.
    int32_t rowBase = int32_t(uint32_t(r.d) + uint32_t(r.b) * uint32_t(run.row));
    for (int32_t i = 0; i < run.count; i++) {
        uint32_t v = run.cells[i];
        if (v == kSplatEmpty) continue;
        // Emptied before the target test, so cells in the margin are cleared as well.
        run.cells[i] = kSplatEmpty;
        if (!run.target || i < run.targetFirst || i >= run.targetFirst + run.targetCount) continue;
        // Depth in 1/16: 2.5 units are stored as 320 << 14, and shifting that right by 17 gives 40
        // = 2.5 * 16.
        int32_t depth16 = int16_t(uint16_t(uint32_t(int32_t(v) >> 17)));
        uint32_t t = uint32_t(rowBase) + uint32_t(r.a) * uint32_t(run.column + i) + uint32_t(depth16 * r.c);
        // At least 1, so a drawn pixel differs from one with alpha 0.
        int32_t alpha = std::clamp(int32_t(t) >> 16, 1, 255);
        uint32_t& target = run.target[i];
        // Alpha serves as the page's depth here: the larger one wins, with bias as tolerance. With
        // bias 2 and 130 on the page, an alpha of 129 is drawn (128 < 129) and one of 128 is not.
        if (int32_t(target >> 24) - r.bias < alpha) target = (r.colours[v & 0x3FFF] & 0xFFFFFF) | (uint32_t(alpha) << 24);
    }
}

// Keeps the smaller of cell and candidate. The offsets are whole depth steps, so the colour index
// within value is unchanged.
void SplatMinRowRef(uint32_t* cells, const int32_t* offsets, int32_t n, int32_t value) {
    for (int32_t i = 0; i < n; i++) {
        int32_t candidate = value + offsets[i];
        if (candidate < int32_t(cells[i])) cells[i] = uint32_t(candidate);
    }
}

// Side of a square around the position that holds the model at any rotation, from half its
// diagonal. Sizes 6, 8 and 0 at scale 1 without stretching give 2 * (2 + 5) + 1 = 15. Scales below
// 1 count as 1, which only makes the square larger.
int32_t SplatExtent(const tSplatModel* model, float scale, const M4& matrix) {
    if (!model) return 0;
    double half = 0.5 * std::sqrt(double(model->sizeX) * model->sizeX + double(model->sizeY) * model->sizeY +
                                  double(model->sizeZ) * model->sizeZ);
    double row0 = std::sqrt(double(matrix.m[0]) * matrix.m[0] + double(matrix.m[1]) * matrix.m[1] + double(matrix.m[2]) * matrix.m[2]);
    double row1 = std::sqrt(double(matrix.m[4]) * matrix.m[4] + double(matrix.m[5]) * matrix.m[5] + double(matrix.m[6]) * matrix.m[6]);
    double s = std::max(double(scale), 1.0);
    return int32_t(std::ceil(2 * (2 + half * s * std::max(row0, row1)))) + 1;
}

tRect SplatDrawModelMatrix(const tSplatTarget& target, bool lit, const tSplatModel* model, int32_t frame, float scale,
                           const M4& matrix, const V3D& position, const tSplatPlane& plane) {
    // This and the empty-clip return come before SplatBegin, so no batch is left open. The call is
    // a whole batch of its own and cannot be made inside another.
    if (!model) return tRect{};
    tCycles cycles(gCounters.oneCallCycles);
    int32_t e = SplatExtent(model, scale, matrix);
    int32_t cx = int32_t(std::lround(position.x)) + target.originX, cy = int32_t(std::lround(position.y)) + target.originY;
    tSplatTarget t = target;
    // Limits the work buffer to the model's surroundings instead of the full target clip.
    t.clip = tRect{cx - e / 2, cy - e / 2, e, e};
    RectIntersect(t.clip, target.clip);
    if (RectEmpty(t.clip)) return tRect{};
    // The position replaces whatever translation the matrix holds.
    M4 view = matrix;
    view.m[3] = position.x;
    view.m[7] = position.y;
    view.m[11] = position.z;
    SplatBegin(t, view, plane);
    SplatDraw(model, lit, frame, scale);
    return SplatEnd();
}

tRect SplatDrawModel(const tSplatTarget& target, bool lit, const tSplatModel* model, int32_t frame, float scale,
                     const V3D& angles, const V3D& position, const tSplatPlane& plane) {
    return SplatDrawModelMatrix(target, lit, model, frame, scale, M4FromEuler(angles.x, angles.y, angles.z), position, plane);
}

void InitSplat() {
    // Picks the fast kernels only where the processor tier allows; SplatSetPath can change the
    // choice later.
    gBatch.path = CoreTierAvailable(ctMMX) ? spFast : spReference;
    gCounters = {};
    // The unit starts with no materials; models made before see the new generation.
    if (!gBatch.open) SplatResetMaterials();
}
