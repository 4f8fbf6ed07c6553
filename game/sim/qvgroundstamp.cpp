/*
 * Grows irregular blots of terrain into the track's terrain map and, outside simulation, paints
 * the same ground in its picture. LayGroundStamp picks cells from a cached shape, gives each a due
 * tick and sorts them into a slot; StepGroundStamps applies those whose tick has come until the
 * slot is spent. Slots, scratch space and shapes are shared. Shapes are best prepared before
 * ResetGroundStamps, which binds the track and closes the list to shapes made on demand.
 */
#include "game/sim/qvgroundstamp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/core/vemaths.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvpicturestamp.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"

namespace {

// The outline of a stamp for one radius: one entry per map cell it can cover.
struct tShape {
    float radius = 0;
    std::vector<int16_t> dx, dy;
    // distance is measured on the ground from the centre; rowRate is its change per map row
    // downward.
    std::vector<float> distance, rowRate;
    std::vector<uint8_t> angle;
};

// reach is the distance divided by that of the blot's edge in the same direction, so 4096 lies on
// the edge. due is a step number in gScratch and an absolute tick in a slot.
struct tStampCell {
    int16_t column, row;
    int32_t due;
    int16_t reach, rowRate;  // 4096 = 1.0
};

// cells is sized for the largest shape; only the first cellCount entries count, in order of due,
// and the first cellsDone of them are applied.
struct tStamp {
    uint8_t terrain = 0;
    tStampPainter painter = nullptr;
    std::vector<tStampCell> cells;
    int32_t cellCount = 0, cellsDone = 0;
};

// Shuffles 0 to 255 with a fixed generator, so each value occurs once and the table is the same in
// every run. The first step has s = 101 and swaps entries 255 and 101.
std::array<uint8_t, 256> MakeNoise() {
    std::array<uint8_t, 256> p{};
    for (int32_t i = 0; i < 256; i++) p[size_t(i)] = uint8_t(i);
    int32_t s = 0;
    for (int32_t i = 255; i >= 1; i--) {
        s = (s * 37 + 101) % 251;
        int32_t j = s % (i + 1);
        std::swap(p[size_t(i)], p[size_t(j)]);
    }
    return p;
}
const std::array<uint8_t, 256> gNoise = MakeNoise();

std::vector<tShape> gShapes;
bool gShapesClosed = false;
// The largest cell count of any shape made so far. It does not shrink when shapes are forgotten.
int32_t gCapacity = 0;
std::vector<tStampCell> gScratch;
std::vector<tStamp> gSlots;
// Slots below gActive are growing; the rest are free.
int32_t gActive = 0, gPeak = 0;
int32_t gDueCounts[kMaxStampSteps + 1];
const tRaceTrack* gTrack = nullptr;
bool gWarnedFull = false, gWarnedSteps = false, gWarnedShape = false;

constexpr float kTwoPi = float(2 * kPi);

// The ground-plane block of the picture projection and its inverse.
void ViewBlock(double m[2][2], double inv[2][2]) {
    const tTrackView& v = TrackView();
    m[0][0] = v.rows[0][0];
    m[0][1] = v.rows[0][1];
    m[1][0] = v.rows[1][0];
    m[1][1] = v.rows[1][1];
    // The view must not flatten the ground to a line, or this is 0 and there is no inverse.
    double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    inv[0][0] = m[1][1] / det;
    inv[0][1] = -m[0][1] / det;
    inv[1][0] = -m[1][0] / det;
    inv[1][1] = m[0][0] / det;
}

const tShape& MakeStampShape(float radius) {
    double m[2][2], inv[2][2];
    ViewBlock(m, inv);
    // The edge wobbles out to at most 1.16 times the radius; the extra 1 takes in cells that
    // straddle it.
    float r = 1 + 1.16f * radius;
    int32_t ex = int32_t(std::ceil(r * std::sqrt(float(m[0][0] * m[0][0] + m[0][1] * m[0][1]))));
    int32_t ey = int32_t(std::ceil(r * std::sqrt(float(m[1][0] * m[1][0] + m[1][1] * m[1][1]))));
    tShape s;
    s.radius = radius;
    for (int32_t dy = -ey; dy <= ey; dy++)
        for (int32_t dx = -ex; dx <= ex; dx++) {
            float wx = float(inv[0][0] * dx + inv[0][1] * dy), wy = float(inv[1][0] * dx + inv[1][1] * dy);
            float d = std::sqrt(wx * wx + wy * wy);
            if (d > r) continue;
            s.dx.push_back(int16_t(dx));
            s.dy.push_back(int16_t(dy));
            s.distance.push_back(d);
            // At the centre the distance has no direction of change, and dividing by it would
            // fail.
            s.rowRate.push_back(d == 0 ? 0.0f : float(inv[0][1] * wx + inv[1][1] * wy) / d);
            // Angles are kept in 64ths of a turn. The mask wraps negative ones: a quarter turn
            // back is -16, stored as 48.
            s.angle.push_back(uint8_t(std::lround(std::atan2(wy, wx) * 64 / kTwoPi) & 63));
        }
    gShapes.push_back(std::move(s));
    // Adding a shape can move the others, so this reference holds only until the next one is made.
    return gShapes.back();
}

void GrowStampCapacity(int32_t cells) {
    if (cells <= gCapacity) return;
    gCapacity = cells;
    gScratch.resize(size_t(cells));
    for (tStamp& slot : gSlots) slot.cells.resize(size_t(cells));
}

// Takes the smallest shape that is large enough, as LayGroundStamp rejects the surplus cells
// itself. With shapes of 10 and 20, a radius of 12 uses the 20.
const tShape& StampShapeFor(float radius) {
    const tShape* best = nullptr;
    for (const tShape& s : gShapes)
        if (s.radius >= radius && (!best || s.radius < best->radius)) best = &s;
    if (best) return *best;
    if (!gShapesClosed || gShapes.empty()) {
        const tShape& made = MakeStampShape(radius);
        GrowStampCapacity(int32_t(made.dx.size()));
        return gShapes.back();
    }
    if (!gWarnedShape) Warn(Format("ground stamps: no shape made for radius %.2f, the nearest taken", {radius}));
    gWarnedShape = true;
    // Each shape left is smaller than the radius, so the nearest is the largest, and the blot
    // cannot reach beyond its cells.
    const tShape* nearest = &gShapes.front();
    for (const tShape& s : gShapes)
        if (std::fabs(s.radius - radius) < std::fabs(nearest->radius - radius)) nearest = &s;
    return *nearest;
}

void MakeSlots() {
    if (!gSlots.empty()) return;
    gSlots.resize(kStampSlots);
    for (tStamp& slot : gSlots) slot.cells.resize(size_t(gCapacity));
    gActive = 0;
}


// The picture row that shows the ground of map cell (c, r).
int32_t GroundRowOf(const tRaceTrack& track, int32_t c, int32_t r) {
    const tPage8& heights = *track.Heights();
    // Cells outside the height map count as height 0.
    int32_t h = (c >= 0 && r >= 0 && c < heights.width && r < heights.height) ? heights.Row(r)[c] : 0;
    float k = float(TrackView().rows[1][2]);
    return r + track.LayersY() + int32_t(std::lround(-((float(h + track.Zero())) / 6 + 0.08f) * k));
}

void ApplyStampCell(const tStampCell& cell, uint8_t terrain, tStampPainter painter) {
    const tRaceTrack& track = *gTrack;
    tPage8& map = *track.Terrain();
    uint8_t& here = map.Row(cell.row)[cell.column];
    // Tested again because another stamp may have changed the cell since this one was laid.
    if (!StampableTerrain(here)) return;
    // Cells centred beyond the edge keep their terrain and can only lend some of their rows to the
    // painting.
    if (cell.reach <= 4096) here = terrain;
    tPage* picture = track.Picture();
    // The terrain is already written, so the ground changes alike with or without a picture.
    if (Simulating || !picture || !track.Heights()) return;
    int32_t top = GroundRowOf(track, cell.column, cell.row), bottom = top;
    // A cell covers the picture rows down to the one before the next cell's ground, several where
    // the ground drops, and at least one.
    if (cell.row + 1 < map.height) bottom = std::max(GroundRowOf(track, cell.column, cell.row + 1) - 1, top);
    int32_t span = bottom + 1 - top;
    if (cell.reach > 4096 && span == 1) return;
    int32_t px = cell.column + track.LayersX();
    if (px < 0 || px >= track.MaskWidth() || px >= picture->width) return;
    int32_t last = std::min(bottom, picture->height - 1);
    for (int32_t y = std::max(top, 0); y <= last; y++) {
        if (span > 1) {
            // Moves the edge test to the middle of each picture row. With span 4, reach 4000 and
            // rowRate 400 the rows get 3850, 3950, 4050 and 4150, so the last is left unpainted.
            int32_t reach = cell.reach + ((2 * (y - top) + 1 - span) * cell.rowRate) / (2 * span);
            if (reach > 4096) continue;
        }
        // Hidden where the picture shows something standing above this ground (the bare ground
        // itself has exactly the depth of its own row).
        int32_t need = std::clamp(cell.row + track.LayersY() + 64 - y, 1, 255);
        if (GroundMaskAt(track, px, y) > need) continue;
        uint32_t& pixel = *StampPixelTarget(*picture, px, y);
        RGBA c = painter(px, y);
        c = track.LightColour(px, y, c);
        pixel = (pixel & 0xFF000000u) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        StampPixelDone(px, y);
    }
}

}  // namespace

const uint8_t* NoiseTable() { return gNoise.data(); }

// Blends the four nearest lattice values, w by h pixels apart; o selects another stretch of the
// pattern. x and y must not be negative, since division and remainder round toward zero.
uint8_t StampNoise(int32_t x, int32_t y, int32_t w, int32_t h, int32_t o) {
    const uint8_t* p = gNoise.data();
    int32_t xi = x / w, yi = y / h, fx = x % w, fy = y % h;
    auto at = [p](int32_t i) { return int32_t(p[size_t(i & 255)]); };
    int32_t a = at(at(xi + o) + yi), b = at(at(xi + o + 1) + yi);
    int32_t c = at(at(xi + o) + yi + 1), d = at(at(xi + o + 1) + yi + 1);
    return uint8_t(((a * (w - fx) + b * fx) * (h - fy) + (c * (w - fx) + d * fx) * fy) / (w * h));
}

RGBA OilPainter(int32_t x, int32_t y) {
    int32_t a = ((x + y) / 5 + (x - y) / 11) & 15;
    // A triangle wave: a of 0 or 15 gives 0, and 7 or 8 gives the peak of 14.
    int32_t t = 15 - std::abs(2 * a - 15);
    return MakeRGBA(18 + t, 16 + t, 24 + 2 * t);
}

RGBA MudPainter(int32_t x, int32_t y) {
    int32_t n = StampNoise(x, y, 5, 3, 31);
    // Noise up to 173 gives the base colour, 212 and above the brightest.
    int32_t v = std::clamp(((n - 170) * 11) / 42, 0, 11);
    return MakeRGBA(82 + v, 52 + v, 30 + v);
}

RGBA SandPainter(int32_t x, int32_t y) {
    const uint8_t* p = gNoise.data();
    int32_t n = StampNoise(x, y, 16, 16, 0);
    // Adds a grain of -8 to 7 to a slow drift of -4 to 4.
    int32_t e = (p[size_t((p[size_t((x + 97) & 255)] + y) & 255)] & 15) - 8 + (n - 128) / 26;
    return MakeRGBA(176 + e, 155 + (7 * e) / 8, 107 + (5 * e) / 8);
}

tStampPainter StampPainterFor(uint8_t terrain) {
    if (terrain == terSand) return SandPainter;
    if (terrain == terMud) return MudPainter;
    return OilPainter;
}

// Mud is not listed, so later stamps leave it alone, while sand can be stamped over.
bool StampableTerrain(uint8_t t) {
    switch (t) {
        case terDirt: case terGrass: case terTarmac: case terSand: case terIce: case terRumble:
        case terConcrete: case terVerge: case terAstroturf: case terKerb: case terGravel: case terGrooved:
            return true;
        default:
            return false;
    }
}

void ResetGroundStamps(const tRaceTrack* track) {
    gTrack = track;
    gSlots.clear();
    MakeSlots();
    gShapesClosed = true;
    gPeak = 0;
    gWarnedFull = gWarnedSteps = gWarnedShape = false;
    ClearStampedPixels();
}

void ClearGroundStamps() {
    gSlots.clear();
    gTrack = nullptr;
    gActive = 0;
    // Shapes can again be made on demand until the next ResetGroundStamps.
    gShapesClosed = false;
    ClearStampedPixels();
}

void ForgetStampShapes() {
    gShapes.clear();
    gWarnedShape = false;
}

void PrepareStampShape(float radius) {
    for (const tShape& s : gShapes)
        if (s.radius == radius) return;
    GrowStampCapacity(int32_t(MakeStampShape(radius).dx.size()));
}

int32_t GroundStampPeak() { return gPeak; }
int32_t GroundStampsGrowing() { return gActive; }

tRect TakeStampRepaints() {
    tRect r = StampedBounds(TakeStampedPixels());
    return r;
}

void LayGroundStamp(const tRaceTrack* track, uint8_t terrain, tStampPainter painter, uint32_t seed, int32_t steps,
                    int32_t startTick, float radius, float x, float y) {
    if (!track || !track->Terrain()) return;
    tFeatureTimer clock(sfStamps);
    if (track != gTrack) {
        // With the slots gone, MakeSlots sets gActive to 0, so half-grown stamps of the former
        // track are not applied to this one.
        gSlots.clear();
        gTrack = track;
    }
    MakeSlots();
    if (gActive >= kStampSlots) {
        if (!gWarnedFull)
            Warn(Format("ground stamps: %d growing, all there is room for; this one is not laid", {gActive}));
        gWarnedFull = true;
        return;
    }
    if (steps > kMaxStampSteps && !gWarnedSteps) {
        Warn(Format("ground stamps: a growth of %d steps cut to %d", {steps, kMaxStampSteps}));
        gWarnedSteps = true;
    }
    steps = std::clamp(steps, 0, kMaxStampSteps);
    // Two generator rounds, relying on unsigned wraparound, give the phases of the waves; the same
    // seed gives the same outline.
    uint32_t s1 = seed * 1664525u + 1013904223u, s2 = s1 * 1664525u + 1013904223u;
    float phi1 = float(s1 >> 16) / 65536.0f * kTwoPi, phi2 = float(s2 >> 16) / 65536.0f * kTwoPi;
    float scale[64];
    for (int32_t k = 0; k < 64; k++) {
        float theta = kTwoPi * float(k) / 64;
        float wobble = 0.6f * std::sin(3 * theta + phi1) + 0.4f * std::sin(5 * theta + phi2);
        // The inverse of the edge distance in this direction, so the radius must be above 0.
        // Radius 10 with a wobble of 0.5 puts the edge at 10.8.
        scale[k] = 1 / ((1 + 0.16f * wobble) * radius);
    }
    double m[2][2], inv[2][2];
    ViewBlock(m, inv);
    int32_t c0 = int32_t(std::lround(float(m[0][0]) * x + float(m[0][1]) * y)) - track->LayersX();
    int32_t r0 = int32_t(std::lround(float(m[1][0]) * x + float(m[1][1]) * y)) - track->LayersY();
    const tShape& shape = StampShapeFor(radius);
    std::fill(gDueCounts, gDueCounts + steps + 1, 0);
    const tPage8& map = *track->Terrain();
    int32_t n = 0;
    for (size_t i = 0; i < shape.dx.size(); i++) {
        int32_t column = c0 + shape.dx[i], row = r0 + shape.dy[i];
        if (column < 0 || row < 0 || column >= map.width || row >= map.height) continue;
        if (!StampableTerrain(map.Row(row)[column])) continue;
        float u = shape.distance[i] * scale[shape.angle[i]], v = shape.rowRate[i] * scale[shape.angle[i]];
        // Keeps a cell whose centre is outside if half a row can bring it in: u = 1.05 and v = 0.2
        // give 0.95.
        if (u - 0.5f * std::fabs(v) > 1) continue;
        float mu = std::min(u, 1.0f);
        // Growth follows area. With 30 steps, cells up to half way out are due at once, those at
        // 0.75 at step 13 and the edge at about 30.
        int32_t step = std::max(0, int32_t(std::ceil(4.0f / 3.0f * float(steps) * (mu * mu - 0.25f))));
        // Rounding up could pass the last step and index beyond the counts in use.
        step = std::min(step, steps);
        tStampCell& c = gScratch[size_t(n++)];
        c.column = int16_t(column);
        c.row = int16_t(row);
        c.due = step;
        c.reach = int16_t(std::min<long>(std::lround(4096 * u), 32767));
        c.rowRate = int16_t(std::clamp<long>(std::lround(4096 * v), -32767, 32767));
        gDueCounts[step] += 1;
    }
    tStamp& slot = gSlots[size_t(gActive)];
    gActive += 1;
    gPeak = std::max(gPeak, gActive);
    slot.terrain = terrain;
    slot.painter = painter;
    slot.cellsDone = 0;
    slot.cellCount = n;
    int32_t start = 0;
    // Turns the counts into start positions: 3, 2, 4 become 0, 3, 5. The loop below then files
    // cells by step, which lets StepGroundStamps stop at the first one not yet due.
    for (int32_t k = 0; k <= steps; k++) {
        int32_t count = gDueCounts[k];
        gDueCounts[k] = start;
        start += count;
    }
    for (int32_t i = 0; i < n; i++) {
        tStampCell c = gScratch[size_t(i)];
        int32_t step = c.due;
        c.due = startTick + step;
        slot.cells[size_t(gDueCounts[step]++)] = c;
    }
}

void StepGroundStamps(int32_t tick) {
    if (gActive == 0 || !gTrack) return;
    tFeatureTimer clock(sfStamps);
    int32_t i = 0;
    while (i < gActive) {
        tStamp& slot = gSlots[size_t(i)];
        // Cells from skipped ticks are caught up here too.
        while (slot.cellsDone < slot.cellCount && slot.cells[size_t(slot.cellsDone)].due <= tick) {
            ApplyStampCell(slot.cells[size_t(slot.cellsDone)], slot.terrain, slot.painter);
            slot.cellsDone += 1;
        }
        if (slot.cellsDone < slot.cellCount) {
            i += 1;
            continue;
        }
        // The last growing stamp takes the spent one's place, and i stays so that it is still
        // stepped in this call. Swapping keeps both cell buffers for reuse.
        gActive -= 1;
        std::swap(gSlots[size_t(i)], gSlots[size_t(gActive)]);
    }
}
