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
    float s = std::min(speed / 200.0f, 1.0f);
    r.amplitude = s * s * 0.5f * (a.rough + b.rough);
    const tTerrainRecord& rougher = b.rough > a.rough ? b : a;
    r.terrain = rougher.id;
    r.frequency = rougher.grain > 0 && r.amplitude != 0 ? speed / rougher.grain : 0.0f;
    return r;
}

void tShake::Add(float v) { value = std::max(value, std::min(v, 1.0f)); }

void tShake::Fade(float dt) {
    if (value <= 0) return;
    value *= std::exp2(-dt / 0.08f);
    if (value < 0.01f) value = 0;
}

int32_t CoatStep(int32_t amount, int32_t wheels, int32_t tick, int32_t span) {
    int64_t r = std::max(wheels, 1);
    int64_t phase = ((tick % 480) + 480) % 480;
    int64_t b = phase * r * 255;
    int64_t d = ((phase + span) * r * 255) / 480 - b / 480;
    int64_t a = amount;
    a = wheels >= 1 ? std::min<int64_t>(a + d, 255) : std::max<int64_t>(a - d, 0);
    return static_cast<int32_t>(a);
}

const tRotationEntry& RotationAt(float angle) {
    int32_t i = static_cast<int32_t>(std::lround(angle * 256.0 / (2 * M_PI))) & 255;
    return gRotation[i];
}

uint32_t TyreSeed(int32_t car, int32_t wheel) {
    return static_cast<uint32_t>(wheel + 4 * car + 1) * 0x9E3779B1u;
}

void InitTyres() {
    for (int32_t i = 0; i < 256; i++) {
        double a = 2 * M_PI * i / 256;
        gRotation[i].s = static_cast<int32_t>(std::lround(256 * std::sin(a)));
        gRotation[i].c = static_cast<int32_t>(std::lround(-256 * std::cos(a)));
    }
}

// ---- dirty tyres ----

namespace {

const RGBA kStainRamps[2][4] = {
    {MakeRGBA(14, 18, 22, 255), MakeRGBA(21, 27, 34, 255), MakeRGBA(28, 37, 46, 255), MakeRGBA(38, 50, 61, 255)},
    {MakeRGBA(51, 56, 63, 255), MakeRGBA(64, 71, 81, 255), MakeRGBA(78, 87, 98, 255), MakeRGBA(92, 102, 115, 255)}};

bool Solid(const tWheelGrid& g, int32_t x, int32_t y, int32_t z) {
    if (x < 0 || y < 0 || z < 0 || x >= g.width || y >= g.height || z >= g.depth) return false;
    return g.voxels[size_t(g.Index(x, y, z))] != 0;
}

}  // namespace

tTyreShape::tTyreShape(const tWheelGrid& wheel) : grid_(wheel) {
    int32_t keys = static_cast<int32_t>(grid_.palette.size());
    if (keys + 8 > 256) ErrorF("tyre: a wheel of %d keys has no room for its stains", {keys});
    for (int32_t k = 0; k < 2; k++) {
        rampBase_[k] = static_cast<uint8_t>(grid_.palette.size());
        for (const RGBA& c : kStainRamps[k]) grid_.palette.push_back(c);
    }
    const int32_t w = grid_.width, h = grid_.height, d = grid_.depth;
    // Largest radius in half-voxel units.
    float R = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            for (int32_t z = 0; z < d; z++)
                if (Solid(grid_, x, y, z)) {
                    float cx = float(2 * x + 1 - w), cy = float(2 * y + 1 - h);
                    R = std::max(R, std::sqrt(cx * cx + cy * cy));
                }
    struct tColumn {
        tTreadRun run;
        std::vector<uint16_t> voxels;
        bool main;
    };
    std::vector<tColumn> columns;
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
                if (col.voxels.empty()) {
                    uint8_t p = grid_.voxels[size_t(i)];
                    col.run.clean = p;
                    const RGBA& c = grid_.palette[p < keys ? p : 0];
                    col.run.level = static_cast<uint8_t>(std::min((c.r + c.g + c.b) / 96, 3));
                }
                if (!grid_.hasRubber || grid_.rubber[size_t(i)]) rubber = true;
                col.voxels.push_back(static_cast<uint16_t>(i));
            }
            if (col.voxels.empty()) continue;
            col.main = rubber && r >= 0.68f * R;
            if (!col.main && !grid_.hasRubber) continue;  // without rubber only the tread counts
            columns.push_back(std::move(col));
        }
    std::stable_partition(columns.begin(), columns.end(), [](const tColumn& c) { return c.main; });
    for (tColumn& c : columns) {
        if (runVoxels_.size() + c.voxels.size() > 65535)
            ErrorF("tyre: %d faces will not fit a slot", {int32_t(runVoxels_.size() + c.voxels.size())});
        c.run.first = static_cast<uint16_t>(runVoxels_.size());
        c.run.count = static_cast<uint8_t>(std::min<size_t>(c.voxels.size(), 255));
        runVoxels_.insert(runVoxels_.end(), c.voxels.begin(), c.voxels.begin() + c.run.count);
        runs_.push_back(c.run);
        if (c.main) mainRuns_++;
    }
    // Mud grows one voxel outside the tread where the noise allows.
    uint32_t state = 12345;
    auto draw = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    std::vector<uint8_t> taken(size_t(w) * size_t(h) * size_t(d), 0);
    for (int32_t r = 0; r < mainRuns_; r++) {
        const tTreadRun& run = runs_[size_t(r)];
        int32_t x = (run.x + w - 1) / 2, y = (run.y + h - 1) / 2;
        float rr = float(run.x) * run.x + float(run.y) * run.y;
        for (int32_t dy = -1; dy <= 1; dy++)
            for (int32_t dx = -1; dx <= 1; dx++) {
                if (dx == 0 && dy == 0) continue;
                int32_t nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                float hx = float(2 * nx + 1 - w), hy = float(2 * ny + 1 - h);
                if (hx * hx + hy * hy <= rr) continue;
                for (int32_t z = 0; z < d; z++) {
                    int32_t i = grid_.Index(nx, ny, z);
                    if (Solid(grid_, nx, ny, z) || taken[size_t(i)]) continue;
                    float t = std::atan2(hy, hx);
                    float noise = 0.25f * std::sin(3 * t + 0.4f * draw()) + 0.5f + 0.25f * std::sin(7 * t + 0.5f * float(z));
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
                    for (int32_t f = 0; f < 6; f++)
                        if (!Solid(grid_, nx + n[f][0], ny + n[f][1], z + n[f][2])) m.faces |= uint8_t(1u << f);
                    mud_.push_back(m);
                }
            }
    }
    contact = static_cast<int32_t>(std::lround(256 * 0.58 * R));
    top = static_cast<int32_t>(std::lround(256 * (R - 2.2)));
    mudLevel = static_cast<int32_t>(std::lround(256 * (R - 3.4)));
    topArc = R > 0 ? std::max(float(std::acos(std::max(1 - 2.2 / R, -1.0)) / kPi), 0.05f) : 0.05f;
}

tTyre::tTyre(const tTyreShape& shape, uint32_t seed)
    : random(seed ? seed : 1), shape_(shape), voxels_(shape.Grid().voxels), mudFlags_(shape.Mud().size(), 0) {}

uint32_t tTyre::Draw() {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
}

bool tTyre::RunDirty(size_t r) const {
    const tTreadRun& run = shape_.Runs()[r];
    return voxels_[shape_.RunVoxels()[run.first]] != run.clean;
}

void tTyre::PaintRun(size_t r, uint8_t index) {
    const tTreadRun& run = shape_.Runs()[r];
    for (int32_t k = 0; k < run.count; k++) voxels_[shape_.RunVoxels()[size_t(run.first + k)]] = index;
    modelChanged = true;
}

void tTyre::Roll(int32_t ramp, float angle) {
    const tRotationEntry& e = RotationAt(angle);
    const auto& runs = shape_.Runs();
    for (size_t r = 0; r < runs.size(); r++) {
        bool extra = int32_t(r) >= shape_.MainRuns();
        if (extra && (Draw() >> 16) >= 0x1555u) continue;
        const tTreadRun& run = runs[r];
        if (run.x * e.s + run.y * e.c < shape_.contact) continue;
        uint8_t index = static_cast<uint8_t>(shape_.RampBase(ramp) + run.level);
        if (voxels_[shape_.RunVoxels()[run.first]] == index) continue;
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
    if (dirtyRuns == 0 && mudCount == 0) return;
    uint32_t saved = random;
    int64_t n = std::lround(65536.0 * std::min(double(turn) / shape_.topArc, 1.0));
    const tRotationEntry& e = RotationAt(angle);
    for (int32_t r = 0; r < shape_.MainRuns(); r++) {
        const tTreadRun& run = shape_.Runs()[size_t(r)];
        if (!RunDirty(size_t(r)) || run.x * e.s + run.y * e.c < shape_.top) continue;
        if (int64_t(Draw() >> 16) >= n) continue;
        PaintRun(size_t(r), run.clean);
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
    bool all = !keepExtra || extraDirtyRuns == 0;
    size_t end = all ? shape_.Runs().size() : size_t(shape_.MainRuns());
    for (size_t r = 0; r < end; r++)
        if (RunDirty(r)) PaintRun(r, shape_.Runs()[r].clean);
    dirtyRuns = 0;
    if (all) extraDirtyRuns = 0;
    std::fill(mudFlags_.begin(), mudFlags_.end(), 0);
    mudCount = 0;
    modelChanged = true;
}
