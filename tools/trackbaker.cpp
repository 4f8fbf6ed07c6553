/*
 * Bakes a track description into a finished track: an encoded picture, height, terrain and light
 * maps, and the text of the level. The centre line comes first, as evenly spaced samples round a
 * closed lap; map cells and roadside objects are then placed by their distance along that line and
 * to one side of it. Ground heights are rounded to what the height map can hold before level and
 * picture are made, so that both agree with the map. The stages share the baker's member arrays
 * and must run in the order Run gives them. The scattered trees and rocks come from one seeded
 * generator, so the order of its draws is part of the result.
 */
#include "tools/trackbaker.h"

#include <algorithm>
#include <future>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "engine/core/vechunk.h"
#include "game/sim/qvaicontroller.h"
#include "game/sim/qvracingline.h"
#include "game/track/qvtrackroute.h"
#include "game/track/qvterraintypes.h"
#include "game/track/qvtracksigns.h"
#include "tools/p37encoder.h"
#include "tools/trackpaint.h"

namespace tools {

namespace {

// The car the racing lines' speeds are made for: it turns as the quickest-turning car of the
// sample grid and brakes as the heaviest; a car that turns slower is held back by its own turn
// speed, which the drivers check as they go.
constexpr float kLineTurn = 3.2f, kLineTop = 320.0f;
// These three feed the braking estimate at the end of RacingLine, where drag grows with the square
// of the speed, the power counts a quarter and the mass divides the sum.
constexpr float kLineDrag = 0.003f, kLinePower = 330.0f, kLineMass = 1.25f;
// The skills the racing lines are made for, this many percent apart.
constexpr int32_t kLineSkillStep = 25;

constexpr float kSampleStep = 2.0f;    // centre-line samples, world units apart
constexpr float kNodeStep = 36.0f;     // level route nodes, about this far apart
constexpr float kBlend = 46.0f;        // the land meets the road over this width
constexpr float kVerge = 4.0f;
constexpr float kStreamReach = 140.0f; // how far a ford's water runs off each side of the road
constexpr float kPi32 = 3.14159265f;
// The starting grid: slot k stands kGridFirst + k x kGridStep behind the start line, the even
// slots on one side of the centre line and the odd ones on the other. A step of more than a car's
// length (32) keeps the cars of neighbouring slots apart along the road as well as across it.
constexpr int32_t kGridSlots = 5;
constexpr float kGridFirst = 24.0f, kGridStep = 40.0f, kGridSide = 14.0f;
// Negative means behind the start line: slot 0 gives -24 and slot 4 gives -184. SampleAt wraps
// such values round to the end of the lap.
float GridBack(int32_t slot) { return -(kGridFirst + kGridStep * float(slot)); }
float GridSide(int32_t slot) { return (slot & 1) ? kGridSide : -kGridSide; }

// Eases from 0 to 1 with a level slope at both ends, and clamps first, so callers may pass values
// below 0 or above 1.
float Smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int32_t Round(float v) { return static_cast<int32_t>(std::lround(v)); }

uint8_t KindOf(const std::string& name, const tTrackDesc& d, int32_t line) {
    for (int32_t i = 0; i < kTerrainKinds; i++)
        if (name == TerrainName(i)) return static_cast<uint8_t>(i);
    std::ostringstream s;
    s << d.source << ":" << line << ": \"" << name << "\" is not a terrain kind";
    throw std::runtime_error(s.str());
}

// One point of the centre line. The samples are step_ apart and sample i lies at s = i x step_,
// which is what lets SampleAt find one by division instead of a search.
struct tSample {
    float x = 0, y = 0;
    float dx = 0, dy = 0;  // unit direction of travel
    float s = 0;
    float halfWidth = 0;
    float raise = 0;
    float road = 0;        // the road's height without jumps and fords
    float curve = 0;       // signed curvature, left turns positive
};

// A random draw of the baker: the game's generator, kept by the baker.
struct tDraw {
    uint32_t state;
    // The low 8 bits are dropped because the remaining 24 fit a float exactly, so the result runs
    // from 0 up to but not including 1. PlaceRock relies on that when it turns a draw into a
    // count.
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    }
    float Range(float a, float b) { return a + (b - a) * Next(); }
};

// Holds the working state of one bake and is meant for a single Run: the later stages move the
// maps and the cells out of it.
class tBaker {
public:
    // The seed is multiplied by a large odd number so that neighbouring seeds start the generator
    // far apart.
    explicit tBaker(const tTrackDesc& d) : d_(d), draw_{d.seed * 2654435761u + 17u} {
        W_ = d.width;
        H_ = d.height;
        land_ = KindOf(d.landKind, d, 0);
    }

    // Each stage reads what the one before it left: the ground needs the samples, the objects need
    // the ground's heights and terrain, and Quantise makes the pages that WriteMaps encodes.
    tBakedTrack Run() {
        BuildCentreLine();
        ClassifyGround();
        PlaceObjects();
        Quantise();
        tBakedTrack out;
        out.name = d_.name;
        // The maps are encoded while the picture is painted.
        std::future<void> maps = std::async(std::launch::async, [&] { WriteMaps(out); });
        // The level text must be made before Paint, because the racing line looks up the terrain
        // in cells_, which Paint moves away. It may run beside WriteMaps, since it does not touch
        // heights_ or terrain_, the pages being encoded there.
        out.level = LevelText();
        out.banners = banners_;
        V2D start = ToPicture(samples_[0].x, samples_[0].y, samples_[0].road);
        out.startU = Round(start.x);
        out.startV = Round(start.y);
        Paint(out);
        // Waits for the map thread before out is returned, as that thread writes into out. It also
        // passes on an exception thrown while encoding.
        maps.get();
        return out;
    }

private:
    // ---- the centre line ----

    float LandHeight(float x, float y) const {
        if (d_.hills <= 0) return d_.landHeight;
        // Value noise sums gather round the middle: spread them to about -1..1.
        float f = Fbm2(x / d_.hillWave, y / d_.hillWave, d_.seed ^ 0x51A7u, 3);
        // Noise of 0.5 gives the plain land height; at 0.8125 and above the factor reaches 1 and
        // the hill is at its full height, and at 0.1875 and below it is at its full depth.
        return d_.landHeight + d_.hills * std::clamp((f - 0.5f) * 3.2f, -1.0f, 1.0f);
    }

    // Fills samples_, length_ and step_ in passes over the whole lap: positions, then directions,
    // then curvature, then road heights. Each pass reads neighbours on both sides, so it needs the
    // one before it to be complete.
    void BuildCentreLine() {
        size_t n = d_.nodes.size();
        std::vector<V2D> p(n);
        for (size_t i = 0; i < n; i++) p[i] = ToWorld(d_.nodes[i].u, d_.nodes[i].v);
        // A closed Catmull-Rom curve through the nodes, sampled finely, then evenly by length.
        struct tFine {
            float x, y, hw, raise, len;
        };
        std::vector<tFine> fine;
        const int kSteps = 48;
        for (size_t k = 0; k < n; k++) {
            // The modulo joins the last node to the first, so the curve closes. At t = 0 the
            // formula gives exactly b, so the road passes through its nodes; a and e only shape
            // the tangents.
            const V2D& a = p[(k + n - 1) % n];
            const V2D& b = p[k];
            const V2D& c = p[(k + 1) % n];
            const V2D& e = p[(k + 2) % n];
            const tDescNode& nb = d_.nodes[k];
            const tDescNode& nc = d_.nodes[(k + 1) % n];
            for (int i = 0; i < kSteps; i++) {
                float t = float(i) / kSteps, t2 = t * t, t3 = t2 * t;
                auto cr = [&](float p0, float p1, float p2, float p3) {
                    return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                                   (3 * p1 - p0 - 3 * p2 + p3) * t3);
                };
                // Width and raise are eased rather than run through the curve, so they never
                // overshoot the values of the two nodes and change smoothly where segments meet.
                float w = Smooth(t);
                fine.push_back({cr(a.x, b.x, c.x, e.x), cr(a.y, b.y, c.y, e.y), nb.halfWidth + (nc.halfWidth - nb.halfWidth) * w,
                                nb.raise + (nc.raise - nb.raise) * w, 0});
            }
        }
        float total = 0;
        for (size_t i = 0; i < fine.size(); i++) {
            const tFine& a = fine[i];
            const tFine& b = fine[(i + 1) % fine.size()];
            fine[i].len = std::hypot(b.x - a.x, b.y - a.y);
            total += fine[i].len;
        }
        length_ = total;
        // The count is rounded down and the step stretched to fit, so that a whole number of steps
        // closes the lap. A length of 1001 gives 500 samples, 2.002 apart.
        int32_t count = std::max(8, int32_t(std::floor(total / kSampleStep)));
        float step = total / float(count);
        samples_.resize(size_t(count));
        // s only grows from sample to sample, so f and at move forward through the fine points
        // once and never start again.
        size_t f = 0;
        float at = 0;  // the length before fine[f]
        for (int32_t i = 0; i < count; i++) {
            float s = step * float(i);
            while (at + fine[f].len < s && f + 1 < fine.size()) at += fine[f++].len;
            const tFine& a = fine[f];
            const tFine& b = fine[(f + 1) % fine.size()];
            // Two fine points at the same place have no length between them; the sample then takes
            // the first instead of dividing by zero.
            float t = fine[f].len > 0 ? (s - at) / fine[f].len : 0;
            tSample& m = samples_[size_t(i)];
            m.x = a.x + (b.x - a.x) * t;
            m.y = a.y + (b.y - a.y) * t;
            m.halfWidth = a.hw + (b.hw - a.hw) * t;
            m.raise = a.raise + (b.raise - a.raise) * t;
            m.s = s;
        }
        step_ = step;
        size_t m = samples_.size();
        for (size_t i = 0; i < m; i++) {
            const tSample& a = samples_[(i + m - 1) % m];
            const tSample& b = samples_[(i + 1) % m];
            // The direction is taken from the sample before to the sample after, which centres it
            // on this one and works across the start line too.
            float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            samples_[i].dx = dx / len;
            samples_[i].dy = dy / len;
        }
        // Curvature from the turn of the direction, smoothed over about 20 units.
        std::vector<float> raw(m);
        for (size_t i = 0; i < m; i++) {
            const tSample& a = samples_[(i + m - 1) % m];
            const tSample& b = samples_[(i + 1) % m];
            float cross = a.dx * b.dy - a.dy * b.dx, dot = a.dx * b.dx + a.dy * b.dy;
            // The two directions compared belong to samples two steps apart, so the angle is
            // divided by two steps to give the turn for each unit of length.
            raw[i] = std::atan2(cross, dot) / (2 * step);
        }
        int32_t win = std::max(1, int32_t(10 / step));
        for (size_t i = 0; i < m; i++) {
            float sum = 0;
            // k runs below zero, so m is added before the cast to keep the index from going
            // negative for k down to -m; the modulo then wraps the window across the start line.
            for (int32_t k = -win; k <= win; k++) sum += raw[(i + m + size_t(k + int32_t(m))) % m];
            samples_[i].curve = sum / float(2 * win + 1);
        }
        // The road follows the land, smoothed over 100 units, lifted where the nodes say.
        std::vector<float> land(m);
        for (size_t i = 0; i < m; i++) land[i] = LandHeight(samples_[i].x, samples_[i].y);
        int32_t lw = std::max(1, int32_t(50 / step));
        for (size_t i = 0; i < m; i++) {
            float sum = 0;
            for (int32_t k = -lw; k <= lw; k++) sum += land[(i + m + size_t(k + int32_t(m))) % m];
            // The raise is added after the smoothing, so the averaging flattens the land's bumps
            // but not the height the nodes ask for.
            samples_[i].road = sum / float(2 * lw + 1) + samples_[i].raise;
        }
    }

    // Brings a lap distance into 0..length_. fmod keeps the sign of its input, so a negative rest
    // gets one lap added: on a lap of 1000, -24 becomes 976.
    float Wrap(float s) const {
        s = std::fmod(s, length_);
        return s < 0 ? s + length_ : s;
    }
    // The signed lap distance from a to b, in -length/2 .. length/2.
    float Along(float a, float b) const {
        // On a lap of 1000, from 990 to 10 gives 20, forward over the start line, and from 10 to
        // 990 gives 980, more than half a lap, so -20.
        float d = Wrap(b - a);
        return d > length_ / 2 ? d - length_ : d;
    }
    // s is in world units but from and to are fractions of the lap. A stretch whose end lies
    // before its start runs over the start line: on a lap of 1000, 0.95 to 0.05 covers 950 and
    // more as well as 50 and less.
    bool InStretch(float s, float from, float to) const {
        float a = Wrap(from * length_), b = Wrap(to * length_);
        return a <= b ? s >= a && s <= b : s >= a || s <= b;
    }
    // Gives the sample at or just before s, without blending, so the result can lie up to one step
    // behind. The modulo catches a quotient that rounds up to the number of samples.
    const tSample& SampleAt(float s) const {
        int32_t i = int32_t(std::floor(Wrap(s) / step_)) % int32_t(samples_.size());
        return samples_[size_t(i)];
    }
    // A positive lateral lies to the left of the direction of travel, the same sign as tNear's d
    // and as the curvature of a left turn. The items' side values rely on this match.
    V2D Beside(float s, float lateral) const {
        const tSample& m = SampleAt(s);
        return V2D{m.x - m.dy * lateral, m.y + m.dx * lateral};
    }

    // ---- the ground ----

    struct tNear {
        float dist = 1e9f;
        float s = 0, d = 0;
        float hw = 0;
        // Stays -1 for cells that no stretch of road reaches; the other fields mean nothing then,
        // so users test this first.
        int32_t sample = -1;
    };

    // Works in two rounds. First every cell near the road learns its nearest point on the centre
    // line, and then GroundCell gives each cell its height, terrain and mark. The second round
    // needs near_ complete, since a later stretch may lie closer to a cell than an earlier one.
    void ClassifyGround() {
        near_.assign(size_t(W_) * size_t(H_), tNear());
        size_t m = samples_.size();
        // Each stretch of a few samples stamps the cells round it with the nearest point.
        const size_t kStretch = 4;
        for (size_t i = 0; i < m; i += kStretch) {
            const tSample& a = samples_[i];
            // The modulo lets the last stretch run over the start line. When the sample count is
            // no multiple of 4 it overlaps the first stretch, which does no harm, as the nearer
            // point wins.
            const tSample& b = samples_[(i + kStretch) % m];
            float span = float(kStretch) * step_;
            // Reaches past the blend, so that cells at the edge of the stamped area already have
            // the plain land height and no step shows there. The stretch's own length is added
            // because the box is centred on its middle.
            float reach = std::max(a.halfWidth, b.halfWidth) + kVerge + kBlend + 10 + span;
            V2D pa = ToPicture((a.x + b.x) / 2, (a.y + b.y) / 2, 0);
            int32_t u0 = std::max(0, int32_t(pa.x - reach - 2)), u1 = std::min(W_ - 1, int32_t(pa.x + reach + 2));
            int32_t v0 = std::max(0, int32_t(pa.y - reach / 2 - 2)), v1 = std::min(H_ - 1, int32_t(pa.y + reach / 2 + 2));
            float ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
            for (int32_t v = v0; v <= v1; v++)
                for (int32_t u = u0; u <= u1; u++) {
                    V2D w = ToWorld(float(u), float(v));
                    float t = std::clamp(((w.x - a.x) * ex + (w.y - a.y) * ey) / len2, 0.0f, 1.0f);
                    float cx = a.x + ex * t, cy = a.y + ey * t;
                    float dist2 = (w.x - cx) * (w.x - cx) + (w.y - cy) * (w.y - cy);
                    tNear& nr = near_[size_t(v) * size_t(W_) + size_t(u)];
                    // Compares squares, so the root is taken just for cells that improve. On a tie
                    // the earlier stretch stays.
                    if (dist2 < nr.dist * nr.dist) {
                        float dist = std::sqrt(dist2);
                        nr.dist = dist;
                        // The sign of the cross product tells the side: positive is left of the
                        // direction of travel, as in Beside.
                        float side = a.dx * (w.y - a.y) - a.dy * (w.x - a.x);
                        nr.d = side >= 0 ? dist : -dist;
                        nr.s = Wrap(a.s + t * span);
                        nr.hw = a.halfWidth + (b.halfWidth - a.halfWidth) * t;
                        // Picks the sample nearest to the foot point within the stretch: with t =
                        // 0.6, 2.4 rounds to 2, so sample i + 2.
                        nr.sample = int32_t((i + size_t(std::lround(t * float(kStretch)))) % m);
                    }
                }
        }
        cells_.assign(size_t(W_) * size_t(H_), tPaintCell());
        heightF_.assign(cells_.size(), 0);
        for (int32_t v = 0; v < H_; v++)
            for (int32_t u = 0; u < W_; u++) GroundCell(u, v);
    }

    // Whether a point lies in a patch, with a wobbly edge.
    bool InPatch(const tDescItem& it, float s, float d, float x, float y) const {
        // The patch is an ellipse in road coordinates: its centre as a fraction of the lap and an
        // offset to the side, then its half length and half width in world units. It therefore
        // bends with the road.
        float at = it.values[0] * length_, off = it.values[1], along = it.values[2], across = it.values[3];
        float a = Along(at, s) / along, c = (d - off) / across;
        // Skips the noise for points well outside. With noise within 0..1 the wobble moves the
        // limit to 1.375 at most, so 1.6 cuts nothing off; a stronger wobble would need a larger
        // bound.
        if (a * a + c * c > 1.6f) return false;
        float wobble = 0.75f * (Fbm2(x / 6, y / 6, d_.seed + 77u, 3) - 0.5f);
        return a * a + c * c < 1 + wobble;
    }

    // Builds a cell in layers, and the later ones win: land, road surface, edge line and kerb,
    // verge, traps, patches, jumps, the start line and grid marks, and fords last. Height and kind
    // are kept in locals, changed layer by layer and stored at the end.
    void GroundCell(int32_t u, int32_t v) {
        size_t i = size_t(v) * size_t(W_) + size_t(u);
        V2D w = ToWorld(float(u), float(v));
        const tNear& nr = near_[i];
        tPaintCell& c = cells_[i];
        float landH = LandHeight(w.x, w.y);
        float h = landH;
        uint8_t kind = land_;
        if (nr.sample >= 0) {
            const tSample& m = samples_[size_t(nr.sample)];
            float ad = std::fabs(nr.d), hw = nr.hw;
            float roadH = m.road;
            // The height stays the road's across the road and the verge, then eases into the land.
            // With a half width of 20 it is level up to 24, halfway at 47 and the land's own from
            // 70 outwards.
            float t = Smooth((ad - hw - kVerge) / kBlend);
            h = roadH + (landH - roadH) * t;
            c.s = nr.s;
            c.d = nr.d;
            if (ad <= hw) {
                kind = terTarmac;
                // There is no early exit, so where two road items overlap the later one in the
                // description decides the surface.
                for (const tDescItem& it : d_.items)
                    if (it.code == dwRoad && InStretch(nr.s, it.values[0], it.values[1])) {
                        kind = KindOf(it.kind, d_, it.line);
                        c.mark = gmRuts;
                    }
                // Runs after the items because the edge line belongs to tarmac alone; it leaves a
                // narrow strip of 0.6 units between the line and the road's edge.
                if (kind == terTarmac && ad > hw - 3.0f && ad <= hw - 0.6f) c.mark = gmEdgeLine;
                // Kerbs where the road turns sharply: wide on the inside, narrow outside.
                if (d_.kerbCurve > 0 && kind == terTarmac) {
                    // kerbCurve acts as a radius: at 100, a kerb appears where the curvature
                    // passes 0.01, that is in bends tighter than 100 units.
                    float curve = m.curve, need = 1.0f / d_.kerbCurve;
                    // Curvature and d share their sign convention, so equal signs mean the cell
                    // lies on the inside of the bend.
                    bool inside = (curve > 0) == (nr.d > 0);
                    float band = inside ? 5.0f : 3.0f;
                    if (std::fabs(curve) > need && ad > hw - band) {
                        kind = terKerb;
                        // The colour changes every 4 units along the road: red for s from 0 to 4,
                        // white from 4 to 8.
                        c.mark = (int32_t(std::floor(nr.s / 4)) & 1) ? gmKerbWhite : gmKerbRed;
                    }
                }
            } else if (ad <= hw + kVerge) {
                kind = land_ == terGrass ? uint8_t(terVerge) : land_;
            }
            for (const tDescItem& it : d_.items) {
                if (it.code == dwTrap && InStretch(nr.s, it.values[0], it.values[1]) && nr.d * float(it.side) > hw) {
                    // Measured from the trap's start with Wrap, so a trap that runs over the start
                    // line tapers properly as well.
                    float from = Wrap(it.values[0] * length_), to = Wrap(it.values[1] * length_);
                    float span = Wrap(to - from), into = Wrap(nr.s - from);
                    // The width grows from nothing over the first 20 units and shrinks again over
                    // the last 20, so a trap has rounded ends instead of square ones. In a trap
                    // shorter than 40 units the full width is not reached.
                    float taper = Smooth(std::min(into, span - into) / 20.0f);
                    float width = it.values[2] * taper * (0.85f + 0.3f * Fbm2(w.x / 14, w.y / 14, d_.seed + 5u, 2));
                    if (ad <= hw + 1 + width) {
                        kind = KindOf(it.kind, d_, it.line);
                        // The trap's bed is set level with the road less 0.4, replacing the blend
                        // towards the land, so a wide trap does not climb or fall with the hills.
                        h = roadH - 0.4f;
                        c.mark = gmNone;
                    }
                }
                if (it.code == dwPatch && InPatch(it, nr.s, nr.d, w.x, w.y)) {
                    kind = KindOf(it.kind, d_, it.line);
                    c.mark = gmNone;
                    // Mud lowers the ground in small uneven dips instead of replacing its height,
                    // so it keeps the road's own shape.
                    if (kind == terMud) h -= 0.5f + 0.4f * Fbm2(w.x / 3, w.y / 3, d_.seed + 9u, 2);
                    if (kind == terWater) {
                        // The water level is taken before the bed is lowered: at a ground height
                        // of 10 the surface lies at 9.7 and the bed at 8.
                        c.water = h - 0.3f;
                        h -= 2.0f;
                    }
                }
            }
            // The half unit beyond the edge lets the ramp cover the cells the road's border runs
            // through.
            if (ad <= hw + 0.5f) {
                for (const tDescItem& it : d_.items)
                    if (it.code == dwJump) JumpCell(it, nr.s, h, kind, c.mark);
            }
            // The start line's chequer and the grid slots.
            float fromLine = Along(0, nr.s);
            if (ad <= hw && fromLine >= -3 && fromLine < 3) {
                // Squares of 3 units in two rows, one before the line and one after it. At d = 0,
                // b is 20: the row before has a = 0 and an even sum, so light, and the row after
                // has a = 1, so dark.
                int32_t a = int32_t(std::floor((fromLine + 3) / 3)), b = int32_t(std::floor((nr.d + 60) / 3));
                c.mark = ((a + b) & 1) ? gmCheckDark : gmCheckLight;
            }
            for (int32_t slot = 0; slot < kGridSlots; slot++) {
                // The slot's box is painted round the front half of its car.
                float back = GridBack(slot) + 8.0f;
                float side = GridSide(slot);
                // One bar across the front and two short bars running 7 units back from it, open
                // behind. For slot 0 the front bar lies 16 units before the start line.
                bool across = fromLine > back - 1.1f && fromLine < back + 1.1f && std::fabs(nr.d - side) < 6.5f;
                bool along = fromLine > back - 7 && fromLine < back && std::fabs(std::fabs(nr.d - side) - 6.0f) < 1.1f;
                if (across || along) c.mark = gmGridLine;
            }
        }
        // Runs for every cell, also those no stretch of road reached, because a stream goes on for
        // 140 units beyond the road's edge, farther than the stamping does.
        for (const tDescItem& it : d_.items)
            if (it.code == dwFord) FordCell(it, w, h, kind, c);
        c.terrain = kind;
        heightF_[i] = h;
    }

    // Adds the ramp to the height the cell already has, so a jump on a slope keeps the slope. The
    // position is a fraction of the lap; length and height are in world units.
    void JumpCell(const tDescItem& it, float s, float& h, uint8_t& kind, uint8_t& mark) const {
        float lip = it.values[0] * length_, len = it.values[1], height = it.values[2];
        float a = Along(lip, s);  // negative before the lip
        if (a > -len && a <= 0) {
            float t = (a + len) / len;
            // The power makes the ramp start gently and steepen towards the lip. With a length of
            // 30 and a height of 6, the point 15 before the lip rises by about 2.3, not 3.
            h += height * std::pow(t, 1.4f);
            // The last 6 units before the lip get their own kind, apart from the rest of the
            // slope.
            kind = a > -6 ? terRamp2 : terRamp1;
            mark = (int32_t(std::floor((s * 0.25f))) & 1) ? gmChevron : gmNone;
        } else if (a > 0 && a <= 8) {
            // The 8 units behind the lip change kind but get no height, so the ground drops
            // sharply back to the road there.
            kind = terRamp0;
        }
    }

    // A stream across the road: it winds, ends round, and has banks of wet earth.
    void FordCell(const tDescItem& it, const V2D& w, float& h, uint8_t& kind, tPaintCell& c) const {
        float at = it.values[0] * length_, len = it.values[1], depth = it.values[2];
        // The stream is laid out in the straight frame of this one sample: a runs along the road
        // and e across it, so bends of the road farther off do not bend the stream.
        const tSample& m = SampleAt(at);
        float a = (w.x - m.x) * m.dx + (w.y - m.y) * m.dy;
        float e = (w.x - m.x) * -m.dy + (w.y - m.y) * m.dx;
        float reach = m.halfWidth + kStreamReach;
        float half = len / 2;
        // Leaves early for cells far from the stream. The margins allow for the winding, the banks
        // and the round ends, so a wider bend would need a larger margin here.
        if (std::fabs(e) > reach + half * 2 || std::fabs(a) > half + 50) return;
        // Its centre line winds away from the road; it narrows towards its ends.
        float bend = std::sin(e / 55.0f + float(d_.seed % 7)) * 18.0f * Smooth((std::fabs(e) - m.halfWidth) / 60.0f) +
                     12.0f * (Fbm2(e / 40, 3.3f, d_.seed + 31u, 2) - 0.5f);
        // Zero until the stream's full reach and growing beyond it; taken together with the
        // sideways distance below, this makes the ends round.
        float ee = std::max(0.0f, std::fabs(e) - reach);
        float width = half * (1.0f - 0.35f * Smooth((std::fabs(e) - m.halfWidth) / kStreamReach)) *
                      (0.9f + 0.2f * Fbm2(e / 25, 7.1f, d_.seed + 33u, 2));
        float q = std::hypot(a - bend, ee) / width;
        float surface = m.road - 1.0f;
        // q is 0 in the middle of the stream and 1 at the waterline, where the bed meets the
        // surface. With the road at 10 and a depth of 3, the surface is 9 and the bed 6 in the
        // middle, 6.75 at q = 0.5 and about 11.7 at q = 1.2.
        float bed = surface - depth * (1 - q * q) + (q > 1 ? (q - 1) * 7.0f : 0);
        // The stream can only cut into the ground. Where the land already lies lower than the bed,
        // its height is kept.
        if (bed < h) {
            h = bed;
            c.mark = gmNone;
        }
        // Testing d alone is not enough: cells out of the road's reach never had their d set.
        // Those that still carry the land's kind are ruled out by the second condition.
        bool onRoad = std::fabs(c.d) <= m.halfWidth && kind != land_;
        if (h < surface - 0.05f && q < 1.2f) {
            kind = terWater;
            c.water = surface;
        } else if (q < 1.45f && !onRoad && kind != terWater) {
            kind = terDirt;  // the banks
            c.mark = gmNone;
        }
    }

    // ---- objects ----

    float GroundAt(float x, float y) const {
        // The maps are laid out as the ground seen at height 0, so the lookup passes 0 whatever
        // the ground's real height. Points outside the picture take the nearest border cell.
        // Before Quantise this gives the exact height, afterwards the rounded one.
        V2D p = ToPicture(x, y, 0);
        int32_t u = std::clamp(Round(p.x), 0, W_ - 1), v = std::clamp(Round(p.y), 0, H_ - 1);
        return heightF_[size_t(v) * size_t(W_) + size_t(u)];
    }
    const tNear& NearAt(float x, float y) const {
        V2D p = ToPicture(x, y, 0);
        int32_t u = std::clamp(Round(p.x), 0, W_ - 1), v = std::clamp(Round(p.y), 0, H_ - 1);
        return near_[size_t(v) * size_t(W_) + size_t(u)];
    }
    uint8_t TerrainAt(float x, float y) const {
        V2D p = ToPicture(x, y, 0);
        int32_t u = std::clamp(Round(p.x), 0, W_ - 1), v = std::clamp(Round(p.y), 0, H_ - 1);
        // Reads cells_, so it works until Paint moves the cells into the scene.
        return cells_[size_t(v) * size_t(W_) + size_t(u)].terrain;
    }
    bool InsidePicture(float x, float y, float margin) const {
        V2D p = ToPicture(x, y, 0);
        // The top border is 20 pixels wider than the others, which leaves room above for things
        // that stand up from the ground.
        return p.x > margin && p.y > margin + 20 && p.x < float(W_) - margin && p.y < float(H_) - margin;
    }
    // Free land for an object of radius r: off the road by gap, on the land's own terrain.
    bool FreeLand(float x, float y, float r, float gap) const {
        // The cheap test for the border comes first. The terrain is looked up at the centre alone,
        // so the gap to the road and the distances to other objects are what keep the rest of the
        // object clear.
        if (!InsidePicture(x, y, 24 + r)) return false;
        const tNear& n = NearAt(x, y);
        if (n.sample >= 0 && n.dist < n.hw + gap + r) return false;
        uint8_t k = TerrainAt(x, y);
        if (k != land_) return false;
        for (const tFixedAt& f : fixedAt_)
            if (std::hypot(f.x - x, f.y - y) < f.r + r + 2) return false;
        return true;
    }

    struct tFixedAt {
        float x, y, r;
    };

    // Every random value is drawn in its own statement. Adding, dropping or moving a draw changes
    // this tree and everything placed after it for the same seed.
    void AddTree(float x, float y, float scale) {
        tTreePlace t;
        t.x = Round(x);
        t.y = Round(y);
        t.trunkR = std::max(1, Round(draw_.Range(1.5f, 2.5f) * scale));
        // The crown is kept at least 4 units wider than the trunk, even for small scales.
        t.leafR = std::max(t.trunkR + 4, Round(draw_.Range(9, 14) * scale));
        t.base = Round(draw_.Range(4, 7) * scale);
        t.top = t.base + Round(draw_.Range(11, 17) * scale);
        trees_.push_back(t);
        // Just 0.6 of the crown counts as taken ground, so neighbouring crowns may overlap as they
        // do in a wood.
        fixedAt_.push_back({x, y, float(t.leafR) * 0.6f});
    }

    // Objects with a given place come first, then the woods, then the loose trees and rocks. The
    // random ones test for free land against what is already there, so the order decides who gives
    // way.
    void PlaceObjects() {
        for (const tDescItem& it : d_.items) {
            if (it.code == dwWall) PlaceWall(it);
            else if (it.code == dwFence) PlaceFence(it);
            else if (it.code == dwTyres) PlaceTyres(it);
            else if (it.code == dwSign) PlaceSign(it);
            else if (it.code == dwHouse || it.code == dwStand) PlaceBox(it);
        }
        for (const tDescItem& it : d_.items) {
            if (it.code == dwWood) {
                V2D c = ToWorld(it.values[0], it.values[1]);
                int32_t want = int32_t(it.values[3]);
                // The number of tries is limited so that a wood with too little free land ends
                // with fewer trees instead of looping for ever.
                for (int32_t tries = 0, placed = 0; placed < want && tries < want * 40; tries++) {
                    // The square root spreads the trees evenly over the disc; a plain draw for the
                    // radius would crowd them at the centre.
                    float ang = draw_.Range(0, 2 * kPi32), r = it.values[2] * std::sqrt(draw_.Next());
                    float x = c.x + std::cos(ang) * r, y = c.y + std::sin(ang) * r;
                    if (!FreeLand(x, y, 6, 10)) continue;
                    AddTree(x, y, draw_.Range(0.85f, 1.2f));
                    placed++;
                }
            }
        }
        for (const tDescItem& it : d_.items) {
            if (it.code != dwTrees && it.code != dwRocks) continue;
            int32_t want = int32_t(it.values[0]);
            float gap = it.values[1];
            // As with the woods, the limit on tries lets a full map end with fewer objects than
            // asked for.
            for (int32_t tries = 0, placed = 0; placed < want && tries < want * 60; tries++) {
                // One draw a statement: the order of a call's arguments is the compiler's choice.
                float y = draw_.Range(0, float(H_));
                float x = draw_.Range(0, float(W_));
                V2D p = ToWorld(x, y);
                if (it.code == dwTrees) {
                    if (!FreeLand(p.x, p.y, 7, gap)) continue;
                    AddTree(p.x, p.y, draw_.Range(0.8f, 1.15f));
                } else {
                    // The size is drawn before the place is tested, since the test needs it. A
                    // rejected rock therefore uses up three draws and a rejected tree two.
                    float r = draw_.Range(2.5f, 6.5f);
                    if (!FreeLand(p.x, p.y, r, gap)) continue;
                    PlaceRock(p.x, p.y, r);
                }
                placed++;
            }
        }
    }

    // Makes a rough polygon round the centre. Corners and height are kept in tenths of a unit, as
    // in the other fixed objects, and Paint divides them by 10 again.
    void PlaceRock(float x, float y, float r) {
        tFixedPlace f;
        f.kind = kRock;
        f.height = Round(draw_.Range(0.5f, 1.0f) * r * 10);
        // Gives 5, 6 or 7 corners, as the draw stays below 1.
        int32_t n = 5 + int32_t(draw_.Next() * 3);
        float turn = draw_.Range(0, 2 * kPi32);
        for (int32_t k = 0; k < n; k++) {
            float a = turn + 2 * kPi32 * float(k) / float(n), rr = r * draw_.Range(0.75f, 1.1f);
            int32_t cx = Round((x + std::cos(a) * rr) * 10), cy = Round((y + std::sin(a) * rr) * 10);
            // Two corners that round to the same point would make an edge without length, so the
            // second is dropped.
            if (!f.cornersX.empty() && f.cornersX.back() == cx && f.cornersY.back() == cy) continue;
            f.cornersX.push_back(cx);
            f.cornersY.push_back(cy);
        }
        if (f.cornersX.size() < 3) return;
        fixed_.push_back(f);
        fixedAt_.push_back({x, y, r});
    }

    // Points along the road's edge, side x (half-width + gap) off the centre, every step units;
    // flare moves the two end points that much further off the road.
    std::vector<V2D> EdgePath(const tDescItem& it, float gap, float step, float flare = 0) const {
        std::vector<V2D> out;
        // The span is wrapped, so a stretch over the start line works: on a lap of 1000, 0.95 to
        // 0.05 gives 950 and a span of 100.
        float from = Wrap(it.values[0] * length_), span = Wrap(it.values[1] * length_ - from);
        // Rounds up, so the points are never farther apart than step. A span of 100 with a step of
        // 24 gives 5 pieces of 20 and 6 points.
        int32_t n = std::max(1, int32_t(std::ceil(span / step)));
        for (int32_t k = 0; k <= n; k++) {
            float s = from + span * float(k) / float(n);
            const tSample& m = SampleAt(s);
            float end = (k == 0 || k == n) ? flare : 0.0f;
            out.push_back(Beside(s, float(it.side) * (m.halfWidth + gap + end)));
        }
        return out;
    }

    // Builds the solid for the level and the wall for the picture from the same rounded points and
    // height, so what is seen is also what a car hits.
    void PlaceWall(const tDescItem& it) {
        float gap = it.values[2], height = it.values[3];
        // Like a fence's, the ends turn away from the road.
        std::vector<V2D> path = EdgePath(it, gap + 1, 16, kWallFlare);
        tSolidPlace solid;
        solid.kind = skStrip;
        solid.height = std::max(1, Round(height));
        solid.width = 2;
        tPaintWall paint;
        paint.width = 2;
        paint.height = float(solid.height);
        for (const V2D& p : path) {
            int32_t x = Round(p.x), y = Round(p.y);
            if (!solid.x.empty() && solid.x.back() == x && solid.y.back() == y) continue;
            solid.x.push_back(x);
            solid.y.push_back(y);
            // The height of the ground is left at 0 here; Paint fills it in once the heights are
            // rounded.
            paint.path.push_back(MakeV3D(float(x), float(y), 0));
        }
        if (solid.x.size() < 2) return;
        solids_.push_back(solid);
        walls_.push_back(paint);
    }

    void PlaceFence(const tDescItem& it) {
        float gap = it.values[2], height = it.values[3];
        // The ends turn away from the road, so that a car running along the edge meets the
        // fence at a slant and slides along it instead of stopping nose first on its end.
        std::vector<V2D> path = EdgePath(it, gap, 24, kFenceFlare);
        for (size_t k = 0; k + 1 < path.size(); k++) {
            tFenceSegment f{Round(path[k].x), Round(path[k].y), Round(path[k + 1].x), Round(path[k + 1].y),
                            std::max(1, Round(height))};
            // Rounding can bring both ends of a short piece together; such a piece has no
            // direction and is left out.
            if (f.x0 == f.x1 && f.y0 == f.y1) continue;
            fences_.push_back(f);
        }
    }

    void PlaceTyres(const tDescItem& it) {
        float at = it.values[0] * length_, gap = it.values[1];
        int32_t count = int32_t(it.values[2]);
        for (int32_t k = 0; k < count; k++) {
            // Centres the row on its position: three stacks stand at -6.5, 0 and 6.5 units along
            // the road. At a radius of 3 that leaves half a unit between neighbours.
            float s = at + (float(k) - float(count - 1) / 2) * 6.5f;
            const tSample& m = SampleAt(s);
            // The radius of 3 is added to the gap, so the near side of the tyres, not their
            // middle, stands gap from the road's edge.
            V2D p = Beside(s, float(it.side) * (m.halfWidth + gap + 3));
            tFixedPlace f;
            f.kind = kTyres;
            f.x = Round(p.x * 10);
            f.y = Round(p.y * 10);
            f.r = 30;
            f.height = 40;
            fixed_.push_back(f);
            fixedAt_.push_back({p.x, p.y, 3});
        }
    }

    // A sign's board moves further off the road, 4 units at a time, until both its posts stand
    // clear of a car driving at the road's edge (the board spans the picture, not the road, so a
    // wide board beside a road that runs down the picture could reach across it).
    void PlaceSign(const tDescItem& it) {
        // Tries shifts of 0 to 76 units, and then places the sign at 80 whatever stands near. Each
        // sign in the description therefore appears once.
        for (float extra = 0; extra < kSignShiftMax; extra += 4)
            if (PlaceSignAt(it, it.values[1] + extra, false)) return;
        PlaceSignAt(it, it.values[1] + kSignShiftMax, true);
    }

    // The sign with its foot gap beyond the road's edge; false, with nothing placed, when a post
    // would stand too near a road (unless anyway).
    bool PlaceSignAt(const tDescItem& it, float gap, bool anyway) {
        float at = it.values[0] * length_;
        int32_t cells = int32_t(it.values[2]), scale = int32_t(it.values[3]);
        const tSample& m = SampleAt(at);
        V2D foot = Beside(at, float(it.side) * (m.halfWidth + gap));
        float ground = GroundAt(foot.x, foot.y);
        V2D pf = ToPicture(foot.x, foot.y, ground);
        // Along the road when the road runs across the picture, else square to the picture.
        V2D a = ToPicture(m.x, m.y, 0), b = ToPicture(m.x + m.dx, m.y + m.dy, 0);
        // The slope is rows for each column along the road's direction in the picture. A road
        // running nearly straight up or down would give a huge value, so it counts as level, and
        // the rest is held to 0.6.
        float slope = std::fabs(b.x - a.x) > 0.3f ? (b.y - a.y) / (b.x - a.x) : 0.0f;
        slope = std::clamp(slope, -0.6f, 0.6f);
        // The slope is rounded to hundredths here and the rounded value used throughout, so the
        // posts fit the board as the level file describes it.
        int32_t slope100 = Round(slope * 100);
        int32_t columns = cells * 6 * scale;
        int32_t postRows = Round(4.0f * kRowsPerUnit) + 2;
        // Centres the board on its foot: 10 cells at scale 2 are 120 pixels wide, so it starts 60
        // to the left.
        const int32_t bannerX = Round(pf.x - float(columns) / 2);
        // The foot's row belongs to the middle of the board, and this works back along the slope
        // to the row at its left end, which is where y is measured.
        const float footRow0 = pf.y - float(slope100) / 100.0f * float(columns) / 2;
        const int32_t bannerY = Round(footRow0) - postRows - 2 - 7 * scale;
        V2D posts[2];
        for (int32_t k = 0; k < 2; k++) {
            const float f = k == 0 ? 0.12f : 0.88f;
            float u = float(bannerX) + f * float(columns);
            float v = float(bannerY) + float(slope100) / 100.0f * f * float(columns) + 7 * scale + 2 + postRows;
            // ToPicture lifted the foot by the height of the ground, so those rows are added back
            // before turning the pixel into a place on the map.
            posts[k] = ToWorld(u, v + ground * kRowsPerUnit);
            const tNear& n = NearAt(posts[k].x, posts[k].y);
            // Both posts are tested before anything is stored, so a refused place leaves no trace.
            // The test looks at the nearest stretch of road, which need not be the one the sign
            // belongs to.
            if (!anyway && n.sample >= 0 && n.dist - n.hw < kPostClear) return false;
        }
        tBannerFace banner;
        banner.x = bannerX;
        banner.y = bannerY;
        banner.scale = scale;
        banner.slope = slope100;
        banner.cells = cells;
        banner.colour = MakeRGBA(255, 236, 120);
        banners_.push_back(banner);
        tPaintBoard board;
        board.banner = banner;
        board.postRows = postRows;
        board.ground = ground;
        board.face = MakeRGBA(22, 34, 96);
        board.frame = MakeRGBA(230, 230, 236);
        boards_.push_back(board);
        // The posts stand in the way of cars.
        for (const V2D& w : posts) {
            tFixedPlace post;
            post.kind = kPost;
            post.x = Round(w.x * 10);
            post.y = Round(w.y * 10);
            post.r = 8;
            post.height = Round(float(postRows) / kRowsPerUnit * 10);
            fixed_.push_back(post);
        }
        return true;
    }

    void PlaceBox(const tDescItem& it) {
        // A house is given by its place in the picture, half sizes, angle and height; a stand is
        // placed along the road like the other roadside items, by lap fraction and gap.
        tPaintBox box;
        tSolidPlace solid;
        solid.kind = skBox;
        if (it.code == dwHouse) {
            V2D c = ToWorld(it.values[0], it.values[1]);
            box.cx = c.x;
            box.cy = c.y;
            box.hx = it.values[2];
            box.hy = it.values[3];
            box.deg = it.values[4];
            box.height = it.values[5];
            box.wall = MakeRGBA(206, 188, 156);
            box.roof = MakeRGBA(150, 62, 46);
        } else {
            float at = it.values[0] * length_, gap = it.values[1], len = it.values[2];
            const tSample& m = SampleAt(at);
            float depth = 18;
            // Half the depth is added, so the front of the stand is what lies gap from the road's
            // edge.
            V2D c = Beside(at, float(it.side) * (m.halfWidth + gap + depth / 2));
            box.cx = c.x;
            box.cy = c.y;
            box.hx = len / 2;
            box.hy = depth / 2;
            box.deg = std::atan2(m.dy, m.dx) * 180 / kPi32;
            box.height = 12;
            box.stand = true;
            // Turns the front towards the road: a stand on the left looks to the right of the
            // driving direction, and one on the right looks to the left.
            box.facing = box.deg + (it.side > 0 ? -90.0f : 90.0f);
            box.wall = MakeRGBA(150, 152, 160);
            box.roof = MakeRGBA(190, 40, 40);
        }
        box.ground = GroundAt(box.cx, box.cy);
        solid.cx = Round(box.cx);
        solid.cy = Round(box.cy);
        solid.hx = std::max(1, Round(box.hx));
        solid.hy = std::max(1, Round(box.hy));
        solid.deg = Round(box.deg);
        solid.height = std::max(1, Round(box.height));
        solids_.push_back(solid);
        boxes_.push_back(box);
        // The circle reaches the corners of the box, so no random object lands on it at whatever
        // angle it stands.
        fixedAt_.push_back({box.cx, box.cy, std::hypot(box.hx, box.hy)});
    }

    // ---- the maps ----

    void Quantise() {
        // Turns heights into bytes, in sixths of a unit above zero, and writes the rounded values
        // back for everything that follows.
        heights_ = tPage8::Create(W_, H_);
        terrain_ = tPage8::Create(W_, H_);
        for (int32_t v = 0; v < H_; v++)
            for (int32_t u = 0; u < W_; u++) {
                size_t i = size_t(v) * size_t(W_) + size_t(u);
                // With a zero of -60, a height of 10.1 becomes 61 + 60 = 121 and reads back as 61
                // / 6, about 10.17. Heights outside the 256 steps are flattened to the nearest
                // end.
                int32_t h = std::clamp(Round(heightF_[i] * 6) - d_.zero, 0, 255);
                heights_->Row(v)[u] = uint8_t(h);
                terrain_->Row(v)[u] = cells_[i].terrain;
                // The picture shows what the maps say.
                cells_[i].height = float(h + d_.zero) / 6.0f;
                // From here on GroundAt gives the rounded heights, so objects are painted standing
                // on the same ground as the height map holds.
                heightF_[i] = cells_[i].height;
            }
    }

    // Runs on its own thread, so it must keep to heights_, terrain_ and its own four fields of
    // out. The scale and zero it notes are what a reader needs to undo Quantise: height = (byte +
    // zero) / 6.
    void WriteMaps(tBakedTrack& out) {
        tMeta meta;
        meta.Set("quantity", "height");
        meta.Set("unit", "world");
        meta.Set("scale", "6");
        meta.Set("zero", std::to_string(d_.zero));
        tP37EncodeOptions withMeta;
        withMeta.meta = &meta;
        out.heights = EncodeP37(*heights_, withMeta);
        out.terrain = EncodeP37(*terrain_, tP37EncodeOptions{});
        // The pages are handed over after the encoding has read them; heights_ and terrain_ are
        // empty afterwards.
        out.heightsPage = std::move(heights_);
        out.terrainPage = std::move(terrain_);
    }

    // Collects the placed objects into a scene, turning tenths back into units and setting each on
    // the rounded ground, then paints and encodes it.
    void Paint(tBakedTrack& out) {
        tPaintScene scene;
        scene.width = W_;
        scene.height = H_;
        scene.seed = d_.seed;
        scene.dry = land_ != terGrass;
        // Moved rather than copied to save the memory of a second full map; TerrainAt must not be
        // called after this.
        scene.cells = std::move(cells_);
        for (const tTreePlace& t : trees_)
            scene.trees.push_back({float(t.x), float(t.y), GroundAt(float(t.x), float(t.y)), float(t.trunkR),
                                   float(t.leafR), float(t.base), float(t.top)});
        // Sign posts are passed over here, since their boards bring the posts' size along in
        // postRows.
        for (const tFixedPlace& f : fixed_) {
            if (f.kind == kTyres)
                scene.tyres.push_back({float(f.x) / 10, float(f.y) / 10, GroundAt(float(f.x) / 10, float(f.y) / 10),
                                       float(f.r) / 10, float(f.height) / 10});
            if (f.kind == kRock) {
                tPaintRock r;
                float cx = 0, cy = 0;
                for (size_t k = 0; k < f.cornersX.size(); k++) {
                    r.corners.push_back(V2D{float(f.cornersX[k]) / 10, float(f.cornersY[k]) / 10});
                    cx += r.corners.back().x;
                    cy += r.corners.back().y;
                }
                // The rock stands on the ground under the mean of its corners, as its drawn centre
                // was not kept.
                cx /= float(r.corners.size());
                cy /= float(r.corners.size());
                r.ground = GroundAt(cx, cy);
                r.height = float(f.height) / 10;
                scene.rocks.push_back(r);
            }
        }
        // Copies each wall on purpose, so the heights are filled in without changing walls_.
        for (tPaintWall w : walls_) {
            for (V3D& p : w.path) p.z = GroundAt(p.x, p.y);
            scene.walls.push_back(w);
        }
        for (const tFenceSegment& f : fences_) {
            tPaintFence pf;
            pf.a = MakeV3D(float(f.x0), float(f.y0), GroundAt(float(f.x0), float(f.y0)));
            pf.b = MakeV3D(float(f.x1), float(f.y1), GroundAt(float(f.x1), float(f.y1)));
            pf.height = float(f.height);
            scene.fences.push_back(pf);
        }
        scene.boards = boards_;
        scene.boxes = boxes_;
        auto picture = tPage::CreateCleared(W_, H_);
        // The light map has half the picture's size, rounded up, so an odd last column or row is
        // still covered.
        auto light = tPage8::Create((W_ + 1) / 2, (H_ + 1) / 2, 0, 128);
        PaintScene(scene, *picture, *light);
        std::future<tBytes> lightFile = std::async(std::launch::async, [&] { return EncodeP37(*light, tP37EncodeOptions{}); });
        out.picture = EncodeP37(*picture, 32, tP37EncodeOptions{});
        // The thread reads the light page through a reference, so its result must be fetched
        // before the page is moved into out.
        out.light = lightFile.get();
        out.picturePage = std::move(picture);
        out.lightPage = std::move(light);
    }

    // ---- the level ----

    struct tNodeOut {
        int32_t x, y, hw;
        float s;
    };

    // Thins the samples to the sparser nodes the level uses. A lap of 1000 gives 28 nodes, about
    // 35.7 apart, and no lap asks for fewer than 8.
    std::vector<tNodeOut> RouteNodes() const {
        std::vector<tNodeOut> out;
        int32_t n = std::max(8, int32_t(std::round(length_ / kNodeStep)));
        for (int32_t k = 0; k < n; k++) {
            float s = length_ * float(k) / float(n);
            const tSample& m = SampleAt(s);
            tNodeOut node{Round(m.x), Round(m.y), Round(m.halfWidth), s};
            // s is kept from before the rounding, so checkpoints can still be matched by exact
            // distance. Two nodes that round to the same point would give a segment without
            // direction.
            if (!out.empty() && out.back().x == node.x && out.back().y == node.y) continue;
            out.push_back(node);
        }
        return out;
    }

    // How much a terrain kind holds a car back, 0 for road.
    static float SlowGround(uint8_t kind) {
        // The values matter relative to each other: RacingLine adds them up to compare ways round.
        // Kinds not listed, such as oil, count as road.
        switch (kind) {
            case terMud: return 14;
            case terWater: return 12;
            case terSand: return 10;
            case terGravel: return 9;
            case terGrass: return 4;
            case terDirt: return 3;
            case terVerge: return 2.5f;
            case terAstroturf: return 1.5f;
            default: return 0;
        }
    }

    // Ground a driver keeps off: slow ground that is no ford or patch on the road.
    static bool OffRoadKind(uint8_t kind) {
        // Water and mud are left out because they can lie across the road, where a driver has to
        // go through them.
        return SlowGround(kind) > 0 && kind != terWater && kind != terMud;
    }

    static std::string List(const std::vector<int32_t>& v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + std::to_string(v[i]);
        return s + "]";
    }

    // Offsets towards the inside of the turns and the speeds the line's curvature allows.
    void RacingLine(const std::vector<tNodeOut>& nodes, std::vector<int32_t>& offsets, std::vector<int32_t>& speeds) const {
        // Works in four steps: the turn at each node, the sideways offset from it, the speed each
        // bend allows on the resulting line, and last the braking before slower places. Offsets
        // are positive to the left, as in Beside.
        size_t n = nodes.size();
        std::vector<float> turn(n), off(n), sm(n);
        for (size_t k = 0; k < n; k++) {
            const tNodeOut& a = nodes[(k + n - 1) % n];
            const tNodeOut& b = nodes[k];
            const tNodeOut& c = nodes[(k + 1) % n];
            float ax = float(b.x - a.x), ay = float(b.y - a.y), cx = float(c.x - b.x), cy = float(c.y - b.y);
            float ang = std::atan2(ax * cy - ay * cx, ax * cx + ay * cy);
            // The angle is divided by the mean length of the two segments, which makes it a
            // curvature; the small addition keeps the division from failing on segments without
            // length.
            turn[k] = ang / (0.5f * (std::hypot(ax, ay) + std::hypot(cx, cy)) + 0.001f);
        }
        for (size_t k = 0; k < n; k++) {
            float sum = 0, wsum = 0;
            for (int32_t j = -3; j <= 3; j++) {
                // Weights of 1, 2, 3, 4, 3, 2, 1 let the line begin to move in before a bend and
                // come out gradually after it.
                float w = 4.0f - float(std::abs(j));
                sum += w * turn[(k + n + size_t(j + int32_t(n))) % n];
                wsum += w;
            }
            sm[k] = sum / wsum;
        }
        // With a half width of 20, a curvature of 0.0096 gives 0.48 x 20 = 9.6 units to the
        // inside. From 0.013 on, the offset is held at 0.65 of the half width, which keeps the
        // car's body on the road.
        for (size_t k = 0; k < n; k++) off[k] = std::clamp(sm[k] * 50.0f, -0.65f, 0.65f) * float(nodes[k].hw);
        // Slow ground on part of the road (sand, mud, water, grass...) moves the line across to
        // the faster side where there is one: each node takes the offset, within the road, that
        // crosses the least slow ground over the half segments each side of it, the nearest to
        // the turn's own offset on ties.
        std::vector<float> keep = off;
        for (size_t k = 0; k < n; k++) {
            const tNodeOut& a = nodes[(k + n - 1) % n];
            const tNodeOut& b = nodes[k];
            const tNodeOut& c = nodes[(k + 1) % n];
            float dx = float(c.x - a.x), dy = float(c.y - a.y), len = std::hypot(dx, dy);
            if (len <= 0) continue;
            float sx = -dy / len, sy = dx / len;
            float hw = 0.65f * float(b.hw);
            float best = 1e30f;
            // The candidates start at the right-hand limit and lie 2 units apart, so even on clear
            // road the offset moves to the nearest candidate: with a half width of 20, 9.6 becomes
            // 9.
            for (float o = -hw; o <= hw + 0.01f; o += 2) {
                float slow = 0;
                for (int32_t i = -4; i <= 4; i++) {
                    const tNodeOut& e = i < 0 ? a : c;
                    // At most 4 / 8, so the nine test points reach halfway to each neighbour, and
                    // together the nodes cover the whole lap.
                    float t = float(std::abs(i)) / 8;
                    float x = float(b.x) + (float(e.x - b.x)) * t + sx * o, y = float(b.y) + (float(e.y - b.y)) * t + sy * o;
                    slow += SlowGround(TerrainAt(x, y));
                }
                // The factor puts the ground before the distance. The mildest slow kind costs 1.5
                // x 40 = 60 for a single point, more than the whole way across costs on a road
                // with a half width of up to 46.
                float cost = 40 * slow + std::fabs(o - keep[k]);
                if (cost < best) {
                    best = cost;
                    off[k] = o;
                }
            }
        }
        offsets.resize(n);
        for (size_t k = 0; k < n; k++) offsets[k] = Round(off[k]);
        // The line as the drivers build it from the offsets.
        tTrackRoute route;
        for (const tNodeOut& node : nodes)
            route.AddNode(tRouteNode{MakeV3D(float(node.x), float(node.y), 0), float(node.hw)});
        tRacingLine line(route, offsets);
        std::vector<V2D> p(n);
        for (size_t k = 0; k < n; k++) {
            // Point 4k of the line is taken as the one belonging to node k, here and in the loop
            // over the speeds.
            const V3D& at = line.Point(int32_t(4 * k)).position;
            p[k] = V2D{at.x, at.y};
        }
        // The speed at which the line's car follows the line as a driver does: the drivers' own
        // turn speed of the bend from the node to the point a driver there steers at.
        const float r = 0.9f * kLineTurn;
        auto offRoad = [this](const V3D& q) { return OffRoadKind(TerrainAt(q.x, q.y)); };
        std::vector<float> v(n);
        for (size_t k = 0; k < n; k++) {
            const tLinePoint& at = line.Point(int32_t(4 * k));
            float speed = 340;
            // The speed sets how far ahead the driver steers, and that point sets the bend and so
            // the speed. Starting from the top, a few rounds bring the two close to each other.
            for (int32_t pass = 0; pass < 4; pass++) {
                V3D t = SteeringPoint(line, at.position, at.distance, LookAhead(speed), NearestSteer(speed),
                                      0, 1e9f, offRoad);
                float dx = t.x - at.position.x, dy = t.y - at.position.y, dist = std::hypot(dx, dy);
                float a = std::fabs(std::atan2(at.direction.x * dy - at.direction.y * dx,
                                               at.direction.x * dx + at.direction.y * dy));
                // The curvature of the circle that leaves along the line's direction and passes
                // through the steering point: 30 degrees off at a distance of 50 gives 2 x 0.5 /
                // 50 = 0.02, a radius of 50. Angles are held at 90 degrees, beyond which the sine
                // would fall again and make a sharper turn look easier.
                float bend = dist > 1 ? 2 * std::sin(std::min(a, kPi32 / 2)) / dist : 0.0f;
                speed = std::min(340.0f, TurnSpeed(kLineTop, r, bend));
            }
            v[k] = speed;
            // Slow ground on the line: water, mud and ramps.
            uint8_t kind = TerrainAt(p[k].x, p[k].y);
            if (kind == terWater || kind == terMud) v[k] = std::min(v[k], 170.0f);
            if (kind == terRamp1 || kind == terRamp2 || kind == terRamp0) v[k] = std::min(v[k], 250.0f);
        }
        // Braking: no node faster than the next allows, at the drivers' own braking estimate
        // for the heaviest sample car.
        for (int pass = 0; pass < 2; pass++)
            for (size_t j = 0; j < n; j++) {
                // Runs backwards from the last node to the first, so each node sees the already
                // lowered speed of the one after it.
                size_t k = (2 * n - 1 - j) % n, next = (k + 1) % n;
                float gap = std::hypot(p[next].x - p[k].x, p[next].y - p[k].y);
                float decel = (v[next] * v[next] * kLineDrag + 50 + 0.25f * kLinePower) / kLineMass;
                // The speed from which the car can still brake to the next node's within the gap.
                // For a next speed of 170 the braking is about 175, so over 36 units the limit is
                // about 204.
                v[k] = std::min(v[k], std::sqrt(v[next] * v[next] + 2 * decel * gap));
            }
        speeds.resize(n);
        for (size_t k = 0; k < n; k++) speeds[k] = Round(v[k]);
    }

    // Writes the sections of the level file one after another, leaving out some, such as banners
    // and fences, when they are empty. Lists in a section run in parallel, so entry k of each
    // describes the same object.
    std::string LevelText() const {
        std::ostringstream o;
        std::vector<tNodeOut> nodes = RouteNodes();
        // Rounded up, so a picture 641 pixels wide gets 81 columns and its last pixel still has a
        // cell.
        int32_t cols = (W_ + 7) / 8, rows = (H_ + 7) / 8;
        o << "[level]\r\nversion=3\r\ntrack=1.0\r\nname=\"" << d_.name << "\"\r\ndisplay=\"" << d_.display << "\"\r\n";
        o << "cols=" << cols << "\r\nrows=" << rows << "\r\ncell=8\r\nlaps=" << d_.laps << "\r\n";
        if (d_.refLap > 0) o << "reflap=" << d_.refLap << "\r\n";
        o << "aipar=" << d_.aiPar << "\r\n";
        if (!d_.song.empty()) o << "song=\"" << d_.song << "\"\r\n";
        if (!d_.theme.empty()) o << "theme=\"" << d_.theme << "\"\r\n";

        // The route, in driving order from the start line.
        std::vector<int32_t> xs, ys, hws;
        for (const tNodeOut& n : nodes) {
            xs.push_back(n.x);
            ys.push_back(n.y);
            hws.push_back(n.hw);
        }
        o << "\r\n[route]\r\nx=" << List(xs) << "\r\ny=" << List(ys) << "\r\nhalfwidth=" << List(hws) << "\r\n";

        // Checkpoints: the start line's node first.
        std::vector<int32_t> checks = {0};
        for (const tDescItem& it : d_.items)
            if (it.code == dwCheck)
                for (float f : it.values) {
                    float s = Wrap(f * length_);
                    int32_t best = 0;
                    for (size_t k = 0; k < nodes.size(); k++)
                        if (std::fabs(nodes[k].s - s) < std::fabs(nodes[size_t(best)].s - s)) best = int32_t(k);
                    // Two fractions may land on the same node, or on the start's; it is listed
                    // once.
                    if (std::find(checks.begin(), checks.end(), best) == checks.end()) checks.push_back(best);
                }
        // Puts the checkpoints into driving order, whatever order the description gives them in.
        // Node 0 stays first, being the smallest.
        std::sort(checks.begin(), checks.end());
        std::vector<int32_t> reach;
        // A checkpoint reaches 24 units beyond the road on both sides, so a car running wide still
        // crosses it.
        for (int32_t c : checks) reach.push_back(nodes[size_t(c)].hw + 24);
        o << "\r\n[check]\r\nnode=" << List(checks) << "\r\nleft=" << List(reach) << "\r\nright=" << List(reach) << "\r\n";

        const tSample& start = SampleAt(0);
        // The finish line runs from 2 units outside the left edge to 2 units outside the right
        // one, and is written in tenths of a unit.
        V2D l0 = Beside(0, start.halfWidth + 2), l1 = Beside(0, -(start.halfWidth + 2));
        o << "\r\n[finish]\r\nx0=[" << Round(l0.x * 10) << "]\r\ny0=[" << Round(l0.y * 10) << "]\r\nx1=["
          << Round(l1.x * 10) << "]\r\ny1=[" << Round(l1.y * 10) << "]\r\n";

        std::vector<int32_t> sx, sy, sdeg;
        for (int32_t slot = 0; slot < kGridSlots; slot++) {
            // The same functions place the painted boxes in GroundCell, so a change to the grid
            // moves cars and paint together.
            float s = GridBack(slot);
            const tSample& m = SampleAt(s);
            V2D p = Beside(s, GridSide(slot));
            sx.push_back(Round(p.x));
            sy.push_back(Round(p.y));
            sdeg.push_back(Round(std::atan2(m.dy, m.dx) * 180 / kPi32));
        }
        o << "\r\n[spawn]\r\nx=" << List(sx) << "\r\ny=" << List(sy) << "\r\ndeg=" << List(sdeg) << "\r\n";

        if (!banners_.empty()) {
            std::vector<int32_t> bx, by, bs, bl, bc, br, bg, bb;
            for (const tBannerFace& b : banners_) {
                bx.push_back(b.x);
                by.push_back(b.y);
                bs.push_back(b.scale);
                bl.push_back(b.slope);
                bc.push_back(b.cells);
                br.push_back(b.colour.r);
                bg.push_back(b.colour.g);
                bb.push_back(b.colour.b);
            }
            o << "\r\n[banner]\r\nx=" << List(bx) << "\r\ny=" << List(by) << "\r\nscale=" << List(bs)
              << "\r\nslope=" << List(bl) << "\r\ncells=" << List(bc) << "\r\nr=" << List(br) << "\r\ng=" << List(bg)
              << "\r\nb=" << List(bb) << "\r\n";
        }

        if (!fences_.empty()) {
            std::vector<int32_t> x0, y0, x1, y1, h;
            for (const tFenceSegment& f : fences_) {
                x0.push_back(f.x0);
                y0.push_back(f.y0);
                x1.push_back(f.x1);
                y1.push_back(f.y1);
                h.push_back(f.height);
            }
            o << "\r\n[fence]\r\nx0=" << List(x0) << "\r\ny0=" << List(y0) << "\r\nx1=" << List(x1) << "\r\ny1="
              << List(y1) << "\r\nheight=" << List(h) << "\r\n";
        }

        // The order of the names must match the enum kTyres to kPost, because the kind is written
        // as an index into this list.
        o << "\r\n[fixedkind]\r\nname=[\"tyres\",\"trunk\",\"rock\",\"post\"]\r\n";
        std::vector<int32_t> ck, cx, cy, cr, ch;
        auto circle = [&](int32_t kind, int32_t x, int32_t y, int32_t r, int32_t h) {
            ck.push_back(kind);
            cx.push_back(x);
            cy.push_back(y);
            cr.push_back(r);
            ch.push_back(h);
        };
        for (const tFixedPlace& f : fixed_)
            if (f.cornersX.empty()) circle(f.kind, f.x, f.y, f.r, f.height);
        // A tree is written twice: here its trunk up to the crown's base, turned into tenths as an
        // obstacle, and later the whole tree in plain units.
        for (const tTreePlace& t : trees_) circle(kTrunk, t.x * 10, t.y * 10, t.trunkR * 10, t.base * 10);
        if (!ck.empty())
            o << "\r\n[fixedcircle]\r\nkind=" << List(ck) << "\r\nx=" << List(cx) << "\r\ny=" << List(cy) << "\r\nr="
              << List(cr) << "\r\nheight=" << List(ch) << "\r\n";
        for (const tFixedPlace& f : fixed_)
            if (!f.cornersX.empty())
                o << "\r\n[fixedpoly]\r\nkind=" << f.kind << "\r\nheight=" << f.height << "\r\nx=" << List(f.cornersX)
                  << "\r\ny=" << List(f.cornersY) << "\r\n";

        // Movable props: their kinds are named in the order they first appear.
        std::vector<std::string> propKinds;
        std::vector<int32_t> pk, px, py, pd, ps;
        for (const tDescItem& it : d_.items) {
            if (it.code != dwProp) continue;
            // Reuses the index of a kind seen before; a new kind takes the next one, so the
            // numbers follow the names written below.
            size_t k = std::find(propKinds.begin(), propKinds.end(), it.kind) - propKinds.begin();
            if (k == propKinds.size()) propKinds.push_back(it.kind);
            float at = it.values[0] * length_;
            V2D p = Beside(at, it.values[1]);
            pk.push_back(int32_t(k));
            px.push_back(Round(p.x));
            py.push_back(Round(p.y));
            pd.push_back(Round(it.values[2]));
            ps.push_back(100);
        }
        if (!pk.empty()) {
            o << "\r\n[propkind]\r\nname=[";
            for (size_t k = 0; k < propKinds.size(); k++) o << (k ? "," : "") << "\"" << propKinds[k] << "\"";
            o << "]\r\n\r\n[prop]\r\nkind=" << List(pk) << "\r\nx=" << List(px) << "\r\ny=" << List(py)
              << "\r\ndeg=" << List(pd) << "\r\nscale=" << List(ps) << "\r\n";
        }

        for (const tSolidPlace& s : solids_) {
            o << "\r\n[solid]\r\n";
            if (s.kind == skBox)
                o << "kind=box\r\nheight=" << s.height << "\r\nx=[" << s.cx << "]\r\ny=[" << s.cy << "]\r\nhx=" << s.hx
                  << "\r\nhy=" << s.hy << "\r\ndeg=" << s.deg << "\r\n";
            else
                o << "kind=strip\r\nheight=" << s.height << "\r\nx=" << List(s.x) << "\r\ny=" << List(s.y)
                  << "\r\nwidth=" << s.width << "\r\n";
        }

        for (const tDescItem& it : d_.items) {
            if (it.code != dwPatch) continue;
            uint8_t kind = KindOf(it.kind, d_, it.line);
            // Only kinds that hinder a car become hazards; other patches change the ground and
            // nothing more.
            if (kind != terMud && kind != terOil && kind != terSand && kind != terWater) continue;
            float at = it.values[0] * length_, off = it.values[1], along = it.values[2], across = it.values[3];
            const tSample& m = SampleAt(at);
            // A patch to one side counts if its near edge reaches the road: at an offset of 25
            // with a half width of 8, it does on a road of half width 20, as 17 is less than 20.
            if (std::fabs(off) - across > m.halfWidth) continue;  // off the road
            std::vector<int32_t> hx, hy;
            for (int32_t k = 0; k < 12; k++) {
                float a = 2 * kPi32 * float(k) / 12;
                // The outline is walked in road coordinates, so the polygon follows the bend. It
                // is the plain ellipse, without the wobble of the painted edge.
                float s = at + std::cos(a) * along, lateral = off + std::sin(a) * across;
                V2D p = Beside(s, lateral);
                int32_t x = Round(p.x), y = Round(p.y);
                if (!hx.empty() && hx.back() == x && hy.back() == y) continue;
                hx.push_back(x);
                hy.push_back(y);
            }
            if (hx.size() < 3) continue;
            // Points to the side with more room: a patch left of the centre line gives -1, one on
            // the right gives 1, and one in the middle gives 0.
            int32_t pass = off > 0 ? -1 : (off < 0 ? 1 : 0);
            o << "\r\n[hazard]\r\nx=" << List(hx) << "\r\ny=" << List(hy) << "\r\npass=" << pass << "\r\n";
        }

        if (!trees_.empty()) {
            std::vector<int32_t> tx, ty, tr, tl, tb, tt;
            for (const tTreePlace& t : trees_) {
                tx.push_back(t.x);
                ty.push_back(t.y);
                tr.push_back(t.trunkR);
                tl.push_back(t.leafR);
                tb.push_back(t.base);
                tt.push_back(t.top);
            }
            o << "\r\n[tree]\r\nx=" << List(tx) << "\r\ny=" << List(ty) << "\r\ntrunkr=" << List(tr) << "\r\nleafr="
              << List(tl) << "\r\nbase=" << List(tb) << "\r\ntop=" << List(tt) << "\r\n";
        }

        std::vector<int32_t> offsets, speeds;
        RacingLine(nodes, offsets, speeds);
        // One line for each of a few skills, the least skilled first (a driver between two takes
        // the lower): from halfway to the inside at skill 0 to the whole way at 100, with the
        // speeds of a driver of that skill, as the drivers scale a line's speeds by the skills'
        // pace. A driver of a line's own skill thus follows its braking points in full.
        for (int32_t skill = 0; skill <= 100; skill += kLineSkillStep) {
            float f = float(skill) / 100;
            std::vector<int32_t> across = offsets, pace = speeds;
            // At skill 50 the factor is 0.75, so an offset of 12 becomes 9.
            for (int32_t& x : across) x = Round(float(x) * (0.5f + 0.5f * f));
            const float share = SkillCurve(f) / SkillCurve(1);
            // At skill 100 the share is 1, so the last line carries the speeds just as RacingLine
            // made them.
            for (int32_t& x : pace) x = Round(float(x) * share);
            o << "\r\n[line]\r\nskill=" << skill << "\r\noffsets=" << List(across)
              << "\r\nspeeds=" << List(pace) << "\r\n";
        }
        return o.str();
    }

    // These numbers go into the level file as indexes into the names under fixedkind.
    enum : int32_t { kTyres = 0, kTrunk = 1, kRock = 2, kPost = 3 };
    // How far a sign post stands at least beyond the road's edge: a car's contact circle
    // (about 17.5 units round its centre) at the edge passes it.
    static constexpr float kPostClear = 22;
    static constexpr float kSignShiftMax = 80;
    static constexpr float kFenceFlare = 14;
    static constexpr float kWallFlare = 10;

    // Held by reference, so the description must outlive the baker; BakeTrack sees to that by
    // finishing within one call.
    const tTrackDesc& d_;
    tDraw draw_;
    int32_t W_ = 0, H_ = 0;
    uint8_t land_ = terGrass;
    std::vector<tSample> samples_;
    float length_ = 0, step_ = kSampleStep;
    std::vector<tNear> near_;
    std::vector<tPaintCell> cells_;
    // The height of every cell, row by row: exact until Quantise, rounded after it. It stays
    // usable during Paint, when cells_ is already gone.
    std::vector<float> heightF_;
    std::unique_ptr<tPage8> heights_, terrain_;
    std::vector<tTreePlace> trees_;
    std::vector<tFixedPlace> fixed_;
    // The ground taken by trees, rocks, tyres, houses and stands, as circles in world units for
    // FreeLand to test. Walls, fences and sign posts are not entered.
    std::vector<tFixedAt> fixedAt_;
    std::vector<tSolidPlace> solids_;
    std::vector<tFenceSegment> fences_;
    std::vector<tBannerFace> banners_;
    std::vector<tPaintWall> walls_;
    std::vector<tPaintBoard> boards_;
    std::vector<tPaintBox> boxes_;
};

}  // namespace

// Makes a fresh baker for each call, so calls share no state. A wrong terrain name in the
// description comes out of here as an exception.
tBakedTrack BakeTrack(const tTrackDesc& desc) { return tBaker(desc).Run(); }

}  // namespace tools
