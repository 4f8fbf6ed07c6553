/*
 * Works out the rumble of the ground, a fading shake and a coat that builds up over ticks, and
 * keeps the dirt on voxel tyres. A tTyreShape prepares what a wheel's tyres start from: a padded
 * grid, the runs of voxels that take stains, the places for mud and a model. Each tTyre has its
 * own voxels and model; Roll dirties what faces the ground, while Clean and RepaintStains put
 * clean voxels back. These only set modelChanged, and the model catches up when drawn. InitTyres
 * must fill the rotation table before Roll or Clean is used.
 */
#include "game/sim/qvtyres.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "game/track/qvterraintypes.h"

namespace {
tRotationEntry gRotation[256];
}

tRumble Rumble(float speed, int32_t terrainA, int32_t terrainB) {
    const tTerrainRecord& a = TerrainRecord(terrainA);
    const tTerrainRecord& b = TerrainRecord(terrainB);
    tRumble r;
    // The strength grows with the square of the speed up to 200, times the mean roughness: speed
    // 100 on 0.4 and 0.6 gives 0.25 * 0.5 = 0.125.
    float s = std::min(speed / 200.0f, 1.0f);
    r.amplitude = s * s * 0.5f * (a.rough + b.rough);
    // On equal roughness the first terrain wins; its grain sets the frequency, and a grain of 0
    // gives 0 instead of a division by zero.
    const tTerrainRecord& rougher = b.rough > a.rough ? b : a;
    r.terrain = rougher.id;
    r.frequency = rougher.grain > 0 && r.amplitude != 0 ? speed / rougher.grain : 0.0f;
    return r;
}

// Keeps the stronger of the old and new value instead of their sum, so repeated knocks cannot
// build up past 1.
void tShake::Add(float v) { value = std::max(value, std::min(v, 1.0f)); }

void tShake::Fade(float dt) {
    if (value <= 0) return;
    // Halves the value every 0.08 seconds however the time is cut into steps: 1 becomes 0.5, then
    // 0.25 after 0.16. The cut-off below ends the tail, which would otherwise linger.
    value *= std::exp2(-dt / 0.08f);
    if (value < 0.01f) value = 0;
}

int32_t CoatStep(int32_t amount, int32_t wheels, int32_t tick, int32_t span) {
    int64_t r = std::max(wheels, 1);
    int64_t phase = ((tick % 480) + 480) % 480;
    int64_t b = phase * r * 255;
    // The difference of two running totals, so the fractions lost in one step come back in a later
    // one. One wheel with a span of 1 adds 0 at phase 0 and 1 at phase 1, and exactly 255 over 480
    // ticks; two wheels fill the coat in half that. With no wheel it drains at the rate of one.
    int64_t d = ((phase + span) * r * 255) / 480 - b / 480;
    int64_t a = amount;
    a = wheels >= 1 ? std::min<int64_t>(a + d, 255) : std::max<int64_t>(a - d, 0);
    return static_cast<int32_t>(a);
}

const tRotationEntry& RotationAt(float angle) {
    // Rounds to the nearest of 256 steps; the mask also wraps negative angles, so -1 becomes 255.
    // A quarter turn gives entry 64.
    int32_t i = static_cast<int32_t>(std::lround(angle * 256.0 / (2 * M_PI))) & 255;
    return gRotation[i];
}

uint32_t TyreSeed(int32_t car, int32_t wheel) {
    // The added 1 keeps the first wheel of car 0 from getting seed 0, and four numbers per car
    // keep wheels 0 to 3 of different cars apart.
    return static_cast<uint32_t>(wheel + 4 * car + 1) * 0x9E3779B1u;
}

void InitTyres() {
    for (int32_t i = 0; i < 256; i++) {
        double a = 2 * M_PI * i / 256;
        gRotation[i].s = static_cast<int32_t>(std::lround(256 * std::sin(a)));
        // The cosine is negated so that x * s + y * c is largest for the voxels at the ground: at
        // angle 0 the entry is (0, -256), which favours the most negative y.
        gRotation[i].c = static_cast<int32_t>(std::lround(-256 * std::cos(a)));
    }
}

// ---- dirty tyres ----

namespace {

// Each ramp runs from dark to light and is indexed by a run's level of 0 to 3. The mud takes its
// colours from the first.
const RGBA kStainRamps[2][4] = {
    {MakeRGBA(14, 18, 22, 255), MakeRGBA(21, 27, 34, 255), MakeRGBA(28, 37, 46, 255), MakeRGBA(38, 50, 61, 255)},
    {MakeRGBA(51, 56, 63, 255), MakeRGBA(64, 71, 81, 255), MakeRGBA(78, 87, 98, 255), MakeRGBA(92, 102, 115, 255)}};

bool Solid(const tWheelGrid& g, int32_t x, int32_t y, int32_t z) {
    // Outside the grid counts as empty, so callers can test neighbours over the edge without
    // checks of their own.
    if (x < 0 || y < 0 || z < 0 || x >= g.width || y >= g.height || z >= g.depth) return false;
    return g.voxels[size_t(g.Index(x, y, z))] != 0;
}

}  // namespace

void MakeWheelRound(tWheelGrid& g) {
    for (int32_t z = 0; z < g.depth; z++) {
        int32_t x0 = g.width, y0 = g.height, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < g.height; y++)
            for (int32_t x = 0; x < g.width; x++)
                if (Solid(g, x, y, z)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        // Slices that are empty or whose bounds are not square are left alone, as one radius could
        // not describe them.
        if (x1 < 0 || x1 - x0 != y1 - y0) continue;
        float cx = float(x0 + x1 + 1) * 0.5f, cy = float(y0 + y1 + 1) * 0.5f, radius = float(x1 - x0 + 1) * 0.5f;
        int32_t hits = 0;
        // Sends 64 rays out from the centre and counts those that meet a solid voxel; at least 58
        // must, so a slice with a wide gap in its ring stays as it is. A solid centre makes all of
        // them hit.
        for (int32_t k = 0; k < 64; k++) {
            float s = std::sin(float(2 * kPi) * float(k) / 64), c = std::cos(float(2 * kPi) * float(k) / 64);
            for (float t = 0; t <= radius; t += 0.25f)
                if (Solid(g, int32_t(std::floor(cx + t * c)), int32_t(std::floor(cy + t * s)), z)) {
                    hits++;
                    break;
                }
        }
        if (hits <= 57) continue;
        // The fill colours come from the slice as it was.
        std::vector<std::pair<int32_t, int32_t>> fills;
        // The outer 1.5 voxels are not filled, which keeps the outline as modelled: a slice 10
        // wide has radius 5 and is filled out to 3.5.
        float reach = radius - 1.5f;
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++) {
                float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
                if (Solid(g, x, y, z) || dx * dx + dy * dy > reach * reach) continue;
                int32_t best = -1, bestD = 1 << 30;
                for (int32_t v = y0; v <= y1; v++)
                    for (int32_t u = x0; u <= x1; u++) {
                        int32_t d = (u - x) * (u - x) + (v - y) * (v - y);
                        if (d < bestD && Solid(g, u, v, z)) {
                            bestD = d;
                            best = g.Index(u, v, z);
                        }
                    }
                if (best >= 0) fills.emplace_back(g.Index(x, y, z), best);
            }
        for (const auto& f : fills) {
            g.voxels[size_t(f.first)] = g.voxels[size_t(f.second)];
            if (!g.rubber.empty()) g.rubber[size_t(f.first)] = g.rubber[size_t(f.second)];
        }
    }
}

tWheelGrid WheelGridOf(const tV3DModel& wheel) {
    if (!wheel.sheet || wheel.sheet->Empty()) Error("tyre: the wheel model has no voxels");
    tWheelGrid g;
    // One empty voxel on each side leaves room for mud around the tread. The axes change too: grid
    // y is the model's z, and grid z, the axle, is the model's y.
    g.width = wheel.width + 2;
    g.height = wheel.depth + 2;
    g.depth = wheel.height + 2;
    size_t n = size_t(g.width) * size_t(g.height) * size_t(g.depth);
    g.voxels.assign(n, 0);
    g.rubber.assign(n, 0);
    int32_t rubber = wheel.FindMaterial("rubber");
    g.hasRubber = rubber > 0;
    // Index 0 stands for an empty voxel, so real colours start at 1.
    g.palette.push_back(MakeRGBA(0, 0, 0, 0));
    g.pairs.push_back(0);
    for (const tV3DMaterial& m : wheel.materials) {
        tSplatMaterialDef d;
        d.colours = m.colours;
        d.shades = std::clamp(wheel.shades, 1, 16);
        g.materials.push_back(d);
    }
    std::vector<int16_t> indexOf(size_t(256) * 16, -1);
    int32_t pairs = 0;
    for (int32_t z = 0; z < wheel.depth; z++)
        for (int32_t y = 0; y < wheel.height; y++) {
            const uint32_t* row = wheel.sheet->Row(z * wheel.height + y);
            for (int32_t x = 0; x < wheel.width; x++) {
                uint32_t p = row[x];
                int32_t material = int32_t((p >> 16) & 255), shade = int32_t((p >> 8) & 15);
                // Material numbers count from 1; pixels that are not fully opaque, have no
                // material or name one past the list stay empty.
                if ((p >> 24) != 255 || material == 0 || material > int32_t(wheel.materials.size())) continue;
                // Each pair of material and shade gets one palette index, in the order first met.
                // It is packed with the material counted from 0: material 3 with shade 5 gives 2 *
                // 16 + 5 = 37.
                int16_t& index = indexOf[size_t(material) * 16 + size_t(shade)];
                if (index < 0) {
                    if (++pairs > 255) ErrorF("tyre: a wheel of %d keys has no room for its stains", {pairs + 1});
                    index = int16_t(g.palette.size());
                    RGBA c = wheel.materials[size_t(material - 1)].colours[size_t(shade)];
                    c.a = 255;
                    g.palette.push_back(c);
                    g.pairs.push_back(uint16_t((material - 1) * 16 + shade));
                }
                size_t at = size_t(g.Index(x + 1, z + 1, y + 1));
                g.voxels[at] = uint8_t(index);
                g.rubber[at] = material == rubber ? 1 : 0;
            }
        }
    MakeWheelRound(g);
    return g;
}

tTyreShape::tTyreShape(const tV3DModel& wheel) : tTyreShape(WheelGridOf(wheel)) {
    // Replaces the padded grid's sizes, set by the other constructor, with the model's own.
    modelSize = {wheel.width, wheel.height, wheel.depth, wheel.frames};
}

tTyreShape::tTyreShape(const tWheelGrid& wheel) : grid_(wheel) {
    modelSize = {wheel.width, wheel.depth, wheel.height, 1};
    int32_t keys = static_cast<int32_t>(grid_.palette.size());
    // The two ramps of four shades are appended to the palette, and voxels hold byte indexes, so
    // at most 248 entries may come before them.
    if (keys + 8 > 256) ErrorF("tyre: a wheel of %d keys has no room for its stains", {keys});
    bool ownMaterials = !grid_.materials.empty() && grid_.pairs.size() == grid_.palette.size();
    for (int32_t k = 0; k < 2; k++) {
        rampBase_[k] = static_cast<uint8_t>(grid_.palette.size());
        int32_t material = int32_t(grid_.materials.size());
        for (int32_t i = 0; i < 4; i++) {
            grid_.palette.push_back(kStainRamps[k][i]);
            if (ownMaterials) grid_.pairs.push_back(uint16_t(material * 16 + i));
        }
        if (ownMaterials) {
            tSplatMaterialDef ramp;
            std::copy(kStainRamps[k], kStainRamps[k] + 4, ramp.colours.begin());
            ramp.shades = 4;
            grid_.materials.push_back(ramp);
        }
    }
    // Without one pair for each palette entry the materials are unusable; empty pairs send
    // BuildModel down its path of plain colours.
    if (!ownMaterials) {
        grid_.materials.clear();
        grid_.pairs.clear();
    }
    const int32_t w = grid_.width, h = grid_.height, d = grid_.depth;
    // Largest radius in half-voxel units.
    float R = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            for (int32_t z = 0; z < d; z++)
                if (Solid(grid_, x, y, z)) {
                    // Centres measured in half voxels are whole numbers and symmetrical about the
                    // axle: at width 12, x runs from -11 to 11.
                    float cx = float(2 * x + 1 - w), cy = float(2 * y + 1 - h);
                    R = std::max(R, std::sqrt(cx * cx + cy * cy));
                }
    struct tColumn {
        tTreadRun run;
        std::vector<uint16_t> voxels;
        bool main;
    };
    std::vector<tColumn> columns;
    // Gathers, for each x and y, the solid voxels along the axle that have an open side in the
    // wheel's plane. Such a column becomes one run, stained and cleaned as a whole.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            tColumn col{};
            col.run.x = static_cast<int16_t>(2 * x + 1 - w);
            col.run.y = static_cast<int16_t>(2 * y + 1 - h);
            float r = std::sqrt(float(col.run.x) * col.run.x + float(col.run.y) * col.run.y);
            bool rubber = false;
            for (int32_t z = 0; z < d; z++) {
                if (!Solid(grid_, x, y, z)) continue;
                bool outer = !Solid(grid_, x - 1, y, z) || !Solid(grid_, x + 1, y, z) || !Solid(grid_, x, y - 1, z) ||
                             !Solid(grid_, x, y + 1, z);
                if (!outer) continue;
                int32_t i = grid_.Index(x, y, z);
                if (i > 65535) ErrorF("tyre: %d faces will not fit a slot", {i + 1});
                if (col.voxels.empty()) {
                    uint8_t p = grid_.voxels[size_t(i)];
                    col.run.clean = p;
                    const RGBA& c = grid_.palette[p < keys ? p : 0];
                    // The first voxel's brightness picks the stain's shade, so stains keep the
                    // wheel's light and dark: 50, 50, 50 gives 150 / 96 = 1, and 288 or more in
                    // total gives 3.
                    col.run.level = static_cast<uint8_t>(std::min((c.r + c.g + c.b) / 96, 3));
                }
                if (!grid_.hasRubber || grid_.rubber[size_t(i)]) rubber = true;
                col.voxels.push_back(static_cast<uint16_t>(i));
            }
            if (col.voxels.empty()) continue;
            // The tread is the rubber in the outer 32 percent of the radius; a grid without marked
            // rubber counts as rubber throughout.
            col.main = rubber && r >= 0.68f * R;
            if (!col.main && !grid_.hasRubber) continue;  // without rubber only the tread counts
            columns.push_back(std::move(col));
        }
    // Tread runs must come first: mainRuns_ alone marks where they end, and Roll, Clean and
    // RepaintStains split the list there.
    std::stable_partition(columns.begin(), columns.end(), [](const tColumn& c) { return c.main; });
    for (tColumn& c : columns) {
        if (runVoxels_.size() + c.voxels.size() > 65535)
            ErrorF("tyre: %d faces will not fit a slot", {int32_t(runVoxels_.size() + c.voxels.size())});
        c.run.first = static_cast<uint16_t>(runVoxels_.size());
        // Exactly as many voxels are stored as the byte can count, so a longer column is cut short
        // and the next run's first still matches.
        c.run.count = static_cast<uint8_t>(std::min<size_t>(c.voxels.size(), 255));
        runVoxels_.insert(runVoxels_.end(), c.voxels.begin(), c.voxels.begin() + c.run.count);
        runs_.push_back(c.run);
        if (c.main) mainRuns_++;
    }
    // Needs the ramps in the palette and runVoxels_ filled, and must come before the mud layers
    // are added to the model it makes.
    BuildModel();
    // Mud grows one voxel outside the tread where the noise allows.
    uint32_t state = 12345;
    // The fixed start gives a wheel the same mud each time; changing the number or order of the
    // draws changes the pattern.
    auto draw = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    std::vector<uint8_t> taken(size_t(w) * size_t(h) * size_t(d), 0);
    for (int32_t r = 0; r < mainRuns_; r++) {
        const tTreadRun& run = runs_[size_t(r)];
        // Undoes the half-voxel coordinates: -11 at width 12 gives back 0.
        int32_t x = (run.x + w - 1) / 2, y = (run.y + h - 1) / 2;
        float rr = float(run.x) * run.x + float(run.y) * run.y;
        for (int32_t dy = -1; dy <= 1; dy++)
            for (int32_t dx = -1; dx <= 1; dx++) {
                if (dx == 0 && dy == 0) continue;
                int32_t nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                float hx = float(2 * nx + 1 - w), hy = float(2 * ny + 1 - h);
                // Mud goes on neighbours farther from the axle than the run itself.
                if (hx * hx + hy * hy <= rr) continue;
                for (int32_t z = 0; z < d; z++) {
                    int32_t i = grid_.Index(nx, ny, z);
                    // Only accepted places are marked, so one refused here gets another chance
                    // from the next run beside it.
                    if (Solid(grid_, nx, ny, z) || taken[size_t(i)]) continue;
                    float t = std::atan2(hy, hx);
                    float noise = 0.25f * std::sin(3 * t + 0.4f * draw()) + 0.5f + 0.25f * std::sin(7 * t + 0.5f * float(z));
                    // The noise lies between 0 and 1. At 1 the place is kept whatever the draw; at
                    // 0 it needs a draw of about 0.56 or more.
                    if (0.55f * noise + 0.45f * draw() < 0.25f) continue;
                    taken[size_t(i)] = 1;
                    tMudVoxel m{};
                    m.x = static_cast<int16_t>(hx);
                    m.y = static_cast<int16_t>(hy);
                    m.index = static_cast<uint16_t>(i);
                    m.gx = static_cast<uint8_t>(nx);
                    m.gy = static_cast<uint8_t>(ny);
                    m.gz = static_cast<uint8_t>(z);
                    const int32_t n[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
                    // Faces are tested against the bare wheel, not against other mud, because
                    // neighbouring mud voxels are set and cleared separately.
                    for (int32_t f = 0; f < 6; f++)
                        if (!Solid(grid_, nx + n[f][0], ny + n[f][1], z + n[f][2])) m.faces |= uint8_t(1u << f);
                    mud_.push_back(m);
                }
            }
    }
    // One layer per face for the mud, four sub-voxels of a mud voxel on each of its open faces.
    model_->layers.resize(6);
    for (int32_t f = 0; f < 6; f++) {
        model_->layers[size_t(f)].faces = uint8_t(1u << f);
        model_->layers[size_t(f)].room = int32_t(mud_.size()) * 4;
    }
    // The limits are scaled by 256 like the rotation table, so they compare directly with x * s +
    // y * c. With R = 20, contact is 2970 and top is 4557.
    contact = static_cast<int32_t>(std::lround(256 * 0.58 * R));
    top = static_cast<int32_t>(std::lround(256 * (R - 2.2)));
    mudLevel = static_cast<int32_t>(std::lround(256 * (R - 3.4)));
    // The share of a full turn taken up by the arc that reaches above top: about 0.15 for R = 20.
    // It is at least 0.05, so Clean can divide by it.
    topArc = R > 0 ? std::max(float(std::acos(std::max(1 - 2.2 / R, -1.0)) / kPi), 0.05f) : 0.05f;
}

// The grid at twice its resolution in the wheel model's axes: model x = grid x, model y (the
// axle) = grid z, model z = grid y. Every palette index gets a key, so that a voxel can take any
// of them; the voxels that show the runs are listed for recolouring.
void tTyreShape::BuildModel() {
    const int32_t w = grid_.width, h = grid_.height, d = grid_.depth;
    std::vector<uint8_t> indexes(grid_.voxels.size(), 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t z = 0; z < d; z++)
            for (int32_t x = 0; x < w; x++)
                indexes[(size_t(y) * size_t(d) + size_t(z)) * size_t(w) + size_t(x)] = grid_.voxels[size_t(grid_.Index(x, y, z))];
    std::vector<uint16_t> pairs = grid_.pairs;
    if (pairs.empty()) {
        model_ = BuildSplatModel(SplatVolumeOfIndexes(w, d, h, indexes, grid_.palette, 2));
        // Here a palette index serves as its own pair, split into material and shade by 16 below.
        for (size_t i = 0; i < grid_.palette.size(); i++) pairs.push_back(uint16_t(i));
    } else {
        tSplatVolume v;
        v.materials = grid_.materials;
        v.Resize(2 * w, 2 * d, 2 * h, 1);
        for (int32_t z = 0; z < 2 * h; z++)
            for (int32_t y = 0; y < 2 * d; y++)
                for (int32_t x = 0; x < 2 * w; x++) {
                    // Halving the coordinates makes each grid voxel a block of 2 * 2 * 2 in the
                    // model.
                    uint8_t index = indexes[(size_t(z / 2) * size_t(d) + size_t(y / 2)) * size_t(w) + size_t(x / 2)];
                    if (index) v.At(0, x, y, z) = int16_t(pairs[index]);
                }
        model_ = BuildSplatModel(v);
    }
    keyOf_.fill(-1);
    // Index 0 keeps -1, so an empty voxel has no key.
    for (size_t i = 1; i < grid_.palette.size(); i++) keyOf_[i] = int16_t(model_->AddKey(pairs[i] / 16, pairs[i] % 16));
    std::vector<uint8_t> isRun(grid_.voxels.size(), 0);
    for (uint16_t v : runVoxels_) isRun[v] = 1;
    const std::vector<tSplatVoxel>& voxels = model_->frames[0].voxels;
    for (size_t i = 0; i < voxels.size(); i++) {
        // Goes back from model to grid with y and z swapped: model (7, 4, 9) is grid (3, 4, 2).
        int32_t g = grid_.Index(voxels[i].x / 2, voxels[i].z / 2, voxels[i].y / 2);
        if (!isRun[size_t(g)]) continue;
        if (i > 65535 || runFaces_.size() >= 65535)
            ErrorF("tyre: %d faces will not fit a slot", {int32_t(std::max(i + 1, runFaces_.size() + 1))});
        // The two lists run in step: the place in the model's voxel list, and the grid voxel whose
        // colour it shows. A tyre's copied model must keep its voxels in this order.
        runFaces_.push_back(uint16_t(i));
        runFaceSources_.push_back(uint16_t(g));
    }
}

tTyre::tTyre(const tTyreShape& shape, uint32_t seed)
    : random(seed ? seed : 1),
      shape_(shape),
      model_(std::make_unique<tSplatModel>(shape.Model())),
      voxels_(shape.Grid().voxels),
      mudFlags_(shape.Mud().size(), 0) {}

void tTyre::RefreshModel() {
    std::vector<tSplatVoxel>& voxels = model_->frames[0].voxels;
    const std::vector<uint16_t>& faces = shape_.RunFaces();
    const std::vector<uint16_t>& sources = shape_.RunFaceSources();
    for (size_t i = 0; i < faces.size(); i++) {
        int16_t key = shape_.KeyOf(voxels_[sources[i]]);
        if (key >= 0) voxels[faces[i]].key = uint8_t(key);
    }
    // Mud: the shape's empty layers, then each set mud voxel on the layers of its open faces.
    // Grid faces -x, +x, -y, +y, -z, +z are the model's -x, +x, -z, +z, -y, +y.
    static const int32_t kLayerOf[6] = {0, 1, 4, 5, 2, 3};
    // The layers are emptied and refilled each time, so mud that was cleaned off disappears.
    for (size_t l = 0; l < model_->layers.size(); l++) model_->layers[l].voxels.clear();
    for (size_t m = 0; m < mudFlags_.size(); m++) {
        if (!mudFlags_[m]) continue;
        const tMudVoxel& v = shape_.Mud()[m];
        // The sum of the coordinates picks one of the ramp's four shades, which speckles the mud:
        // 3 + 4 + 2 = 9 gives shade 1.
        int16_t key = shape_.KeyOf(uint8_t(shape_.RampBase(0) + ((v.gx + v.gy + v.gz) & 3)));
        if (key < 0) continue;
        int32_t base[3] = {2 * v.gx, 2 * v.gz, 2 * v.gy};
        for (int32_t f = 0; f < 6; f++) {
            if (!(v.faces & (1u << f))) continue;
            int32_t layer = kLayerOf[f], axis = layer / 2;
            // The layer's low bit picks the half next to the open face, and k runs over the other
            // two axes. Mud at grid (3, 4, 2) with its +y face open goes to layer 5, at z 9, x 6
            // to 7 and y 4 to 5.
            for (int32_t k = 0; k < 4; k++) {
                int32_t p[3];
                int32_t other = 0;
                for (int32_t a = 0; a < 3; a++)
                    p[a] = base[a] + (a == axis ? (layer & 1) : (k >> other++) & 1);
                model_->layers[size_t(layer)].Add({uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(key)});
            }
        }
    }
    modelChanged = false;
}

void tTyre::Draw(const M4& view, float angle, float scale, bool lit) {
    if (modelChanged) RefreshModel();
    // Lowered along the wheel frame's z (down), then turned about the axle so that the point at
    // the ground for the angle (x sin a + y cos a largest) is at the bottom.
    M4 placed = view;
    for (int32_t r = 0; r < 3; r++) placed.m[r * 4 + 3] += placed.m[r * 4 + 2] * 0.5f * scale;
    float s, c;
    // Pi minus the angle gives the sine and the negated cosine, the same pair as in the rotation
    // table, so the runs that Roll stains are drawn at the bottom.
    SinCos(float(kPi) - angle, s, c);
    M4 roll = M4Identity();
    roll.m[0] = c;
    roll.m[2] = -s;
    roll.m[8] = s;
    roll.m[10] = c;
    SplatDrawWith(model_.get(), lit, 0, scale, M4Mul(roll, placed));
}

uint32_t tTyre::Draw() {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
}

bool tTyre::RunDirty(size_t r) const {
    const tTreadRun& run = shape_.Runs()[r];
    // One voxel is enough, as a run is painted and restored whole and clean was taken from its
    // first voxel.
    return voxels_[shape_.RunVoxels()[run.first]] != run.clean;
}

void tTyre::PaintRun(size_t r, uint8_t index) {
    const tTreadRun& run = shape_.Runs()[r];
    for (int32_t k = 0; k < run.count; k++) voxels_[shape_.RunVoxels()[size_t(run.first + k)]] = index;
    modelChanged = true;
}

void tTyre::RestoreRun(size_t r) {
    const tTreadRun& run = shape_.Runs()[r];
    for (int32_t k = 0; k < run.count; k++) {
        uint16_t v = shape_.RunVoxels()[size_t(run.first + k)];
        // Copies voxel by voxel, since the voxels of one run may differ in colour when clean.
        voxels_[v] = shape_.Grid().voxels[v];
    }
    modelChanged = true;
}

void tTyre::Roll(int32_t ramp, float angle) {
    const tRotationEntry& e = RotationAt(angle);
    const auto& runs = shape_.Runs();
    for (size_t r = 0; r < runs.size(); r++) {
        bool extra = int32_t(r) >= shape_.MainRuns();
        // Runs off the tread take a stain in about 1 of 12 tries (5461 of 65536). The draw comes
        // before the contact test, so a roll uses the same number of draws at any angle.
        if (extra && (Draw() >> 16) >= 0x1555u) continue;
        const tTreadRun& run = runs[r];
        if (run.x * e.s + run.y * e.c < shape_.contact) continue;
        uint8_t index = static_cast<uint8_t>(shape_.RampBase(ramp) + run.level);
        if (voxels_[shape_.RunVoxels()[run.first]] == index) continue;
        // Must come before painting, while the run still shows its old state; a run changing from
        // one ramp to the other is not counted twice.
        if (!RunDirty(r)) (extra ? extraDirtyRuns : dirtyRuns)++;
        PaintRun(r, index);
    }
    if (ramp == 0)
        for (size_t m = 0; m < mudFlags_.size(); m++) {
            const tMudVoxel& v = shape_.Mud()[m];
            if (mudFlags_[m] || v.x * e.s + v.y * e.c < shape_.contact) continue;
            mudFlags_[m] = 1;
            mudCount++;
            modelChanged = true;
        }
}

void tTyre::Clean(float turn, float angle) {
    // Stains off the tread do not count here, as this method leaves them in place.
    if (dirtyRuns == 0 && mudCount == 0) return;
    // The state is put back at the end, so cleaning does not shift the draws that later rolls get.
    uint32_t saved = random;
    // The chance in 65536ths that a stain in the arc comes off: a turn of 0.03 against an arc of
    // 0.15 gives 13107, one in five. A turn as long as the arc gives 65536, above any 16-bit draw,
    // so all of them go.
    int64_t n = std::lround(65536.0 * std::min(double(turn) / shape_.topArc, 1.0));
    const tRotationEntry& e = RotationAt(angle);
    for (int32_t r = 0; r < shape_.MainRuns(); r++) {
        const tTreadRun& run = shape_.Runs()[size_t(r)];
        if (!RunDirty(size_t(r)) || run.x * e.s + run.y * e.c < shape_.top) continue;
        if (int64_t(Draw() >> 16) >= n) continue;
        RestoreRun(size_t(r));
        dirtyRuns--;
    }
    for (size_t m = 0; m < mudFlags_.size(); m++) {
        const tMudVoxel& v = shape_.Mud()[m];
        if (!mudFlags_[m] || v.x * e.s + v.y * e.c < shape_.mudLevel) continue;
        if (int64_t(Draw() >> 16) >= n) continue;
        mudFlags_[m] = 0;
        mudCount--;
        modelChanged = true;
    }
    random = saved;
}

void tTyre::RepaintStains(bool keepExtra) {
    // With no dirty runs off the tread there is nothing to keep, so both cases become a full
    // restore. Otherwise those runs and their count stay, while the tread and all mud are cleaned.
    bool all = !keepExtra || extraDirtyRuns == 0;
    size_t end = all ? shape_.Runs().size() : size_t(shape_.MainRuns());
    for (size_t r = 0; r < end; r++)
        if (RunDirty(r)) RestoreRun(r);
    dirtyRuns = 0;
    if (all) extraDirtyRuns = 0;
    std::fill(mudFlags_.begin(), mudFlags_.end(), 0);
    mudCount = 0;
    modelChanged = true;
}
