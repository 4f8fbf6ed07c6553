/*
 * Turns the arrays of a loaded level into fences, fixed props, hazard areas and solids, and
 * answers distance, overlap and steering questions about them. Fences, fixed props and solids each
 * get a cell grid, so that a lookup can test just the items listed for one cell; hazards have none
 * and are walked in turn. Fences and fixed props come before the solids, which take over the
 * props' polygon outlines and mark the faces and corners that meet a fence end. Solid outlines
 * must run counter-clockwise, because a face's outward side is worked out from its direction.
 */
#include "game/track/qvlevelparts.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"

namespace {

// How far from a cell's centre an item may lie and still be listed in that cell. Raising a reach
// lengthens the lists; lowering it shrinks the distance at which a lookup by cell can be relied
// on.
constexpr float kFenceReach = 87.6304f;
constexpr float kFixedReach = 63.6304f;
// Has to stay above kFenceReach, or cells that should list an item near the rim would fall off the
// grid. With cells of 32 units it is 96 against 87.63.
constexpr int32_t kGridMargin = 3 * kPartCell;
// No track reaches past this many units from the origin; a grid stops there.
constexpr float kGridReach = 32768.0f;

struct tBox {
    float minX, minY, maxX, maxY;
};

// The clamp comes first because converting a float outside the int32_t range is undefined.
// Rounding is downwards and not towards zero, so -0.5 gives -1 and a point just left of a grid
// does not land in column 0.
int32_t FloorInt(float v) { return static_cast<int32_t>(std::floor(std::clamp(v, -1e9f, 1e9f))); }

// A grid over [min - margin, max + margin] on each axis; an item is listed in every cell whose
// centre passes its test. Cells are looked at only within the item's box grown by reach.
void BuildGrid(tCellGrid& g, const tBox& all, float margin, const std::vector<tBox>& boxes, float reach,
               const std::function<bool(int32_t item, float cx, float cy)>& listed) {
    // Bounds the memory a stray coordinate can ask for: with both ends held to 32768, an axis has
    // at most 65536 / 32 + 1 = 2049 cells.
    auto clampReach = [](float v) { return std::clamp(v, -kGridReach, kGridReach); };
    g.originX = FloorInt(clampReach(all.minX - margin));
    g.originY = FloorInt(clampReach(all.minY - margin));
    // The shift divides by 32, while the cell positions below use kPartCell, so the two agree only
    // for cells of 32 units. The 1 added covers the cell that holds the far edge.
    g.across = ((FloorInt(clampReach(all.maxX + margin)) - g.originX) >> 5) + 1;
    g.down = ((FloorInt(clampReach(all.maxY + margin)) - g.originY) >> 5) + 1;
    size_t cells = size_t(g.across) * size_t(g.down);
    std::vector<int32_t> counts(cells, 0);
    // Visits every listed pair of cell and item, items in rising order. It runs twice, once to
    // count and once to fill, so the listed test must give the same answers both times or the fill
    // would overrun a cell's share.
    auto walk = [&](const std::function<void(int32_t cell, int32_t item)>& take) {
        for (int32_t item = 0; item < static_cast<int32_t>(boxes.size()); item++) {
            const tBox& b = boxes[size_t(item)];
            // The index range is cut to the grid, so an item wholly outside it gives an empty
            // range and is listed nowhere.
            int32_t i0 = std::max(0, FloorInt((b.minX - reach - g.originX) / kPartCell));
            int32_t i1 = std::min(g.across - 1, FloorInt((b.maxX + reach - g.originX) / kPartCell));
            int32_t j0 = std::max(0, FloorInt((b.minY - reach - g.originY) / kPartCell));
            int32_t j1 = std::min(g.down - 1, FloorInt((b.maxY + reach - g.originY) / kPartCell));
            for (int32_t j = j0; j <= j1; j++)
                for (int32_t i = i0; i <= i1; i++) {
                    float cx = float(g.originX + kPartCell * i + kPartCell / 2);
                    float cy = float(g.originY + kPartCell * j + kPartCell / 2);
                    if (listed(item, cx, cy)) take(j * g.across + i, item);
                }
        }
    };
    walk([&](int32_t cell, int32_t) { counts[size_t(cell)]++; });
    g.start.assign(cells + 1, 0);
    // Running totals: counts of 2, 0 and 1 give starts of 0, 2, 2 and 3, so cell c owns the items
    // from start[c] up to but not including start[c + 1].
    for (size_t c = 0; c < cells; c++) g.start[c + 1] = g.start[c] + counts[c];
    g.items.assign(size_t(g.start[cells]), 0);
    // A copy of the starts serves as write positions, since start itself has to stay as it is for
    // the lookups. Within a cell the items end up in rising order.
    std::vector<int32_t> fill(g.start.begin(), g.start.end() - 1);
    walk([&](int32_t cell, int32_t item) { g.items[size_t(fill[size_t(cell)]++)] = item; });
}

// Turned inside out, so that the first Grow sets all four sides to its point. A box that has had
// no point stays inverted and must not be used as an extent.
tBox EmptyBox() { return tBox{1e30f, 1e30f, -1e30f, -1e30f}; }

void Grow(tBox& b, float x, float y) {
    b.minX = std::min(b.minX, x);
    b.minY = std::min(b.minY, y);
    b.maxX = std::max(b.maxX, x);
    b.maxY = std::max(b.maxY, y);
}

// A point exactly on an edge counts as outside in PointInPolygon, but then the edge loop finds a
// distance of about 0, so the result has no jump at the outline.
float DistanceToPolygon(const float* xs, const float* ys, int32_t n, float px, float py) {
    if (PointInPolygon(xs, ys, n, px, py)) return 0;
    float best = 1e30f;
    for (int32_t i = 0; i < n; i++) {
        int32_t j = (i + 1) % n;
        best = std::min(best, DistanceToSegment(px, py, xs[i], ys[i], xs[j], ys[j]));
    }
    return best;
}

}  // namespace

// ---- shared geometry ----

float DistanceToSegment(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float lenSq = dx * dx + dy * dy;
    // The position of the nearest point along the segment, 0 at a and 1 at b. A segment of no
    // length takes 0 and so measures to a. For (14, 3) against (0, 0) to (10, 0) it is 1.4, held
    // to 1, and the distance is 5.
    float t = lenSq > 0 ? ((px - ax) * dx + (py - ay) * dy) / lenSq : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Counts how often a ray towards greater x crosses the outline; an odd count is inside. The
// direction of the outline does not matter, and no corners at all gives false.
bool PointInPolygon(const float* xs, const float* ys, int32_t n, float px, float py) {
    bool inside = false;
    for (int32_t i = 0, j = n - 1; i < n; j = i++) {
        float xi = xs[i], yi = ys[i], xj = xs[j], yj = ys[j];
        // On the edge: outside.
        float cross = (xj - xi) * (py - yi) - (yj - yi) * (px - xi);
        // The cross product is 0 anywhere on the edge's endless line, so the range tests are
        // needed to keep to the edge itself.
        if (cross == 0 && px >= std::min(xi, xj) && px <= std::max(xi, xj) && py >= std::min(yi, yj) &&
            py <= std::max(yi, yj))
            return false;
        // Comparing with > at both ends counts a corner shared by two edges once, and it rules out
        // level edges, which keeps the division from having a zero divisor.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// Gives -1 for a point off the grid, so a caller must allow for that before using it as an index.
int32_t tCellGrid::CellAt(float x, float y) const {
    int32_t i = FloorInt((x - originX) / kPartCell), j = FloorInt((y - originY) / kPartCell);
    if (i < 0 || j < 0 || i >= across || j >= down) return -1;
    return j * across + i;
}

// ---- fences ----

std::unique_ptr<tFences> FencesFromLevel(const tLevel& level) {
    auto f = std::make_unique<tFences>();
    tBox all = EmptyBox();
    std::vector<tBox> boxes;
    std::vector<tBox> ends;  // the segments' end points, as written
    for (const tFenceSegment& s : level.fences) {
        float dx = float(s.x1) - float(s.x0), dy = float(s.y1) - float(s.y0);
        float length = std::sqrt(dx * dx + dy * dy);
        // The ends are whole numbers, so this drops just the segments whose two ends coincide,
        // which have no direction to divide out. A dropped segment adds nothing to boxes or ends
        // either, which keeps their indices equal to those in fences.
        if (length < 0.5f) continue;
        tFence fence;
        fence.x = float(s.x0);
        fence.y = float(s.y0);
        fence.dx = dx / length;
        fence.dy = dy / length;
        // The direction turned a quarter from +x towards +y: a fence along (1, 0) has the normal
        // (0, 1).
        fence.nx = -fence.dy;
        fence.ny = fence.dx;
        // Rounded, so an end worked out from start, direction and length can be up to half a unit
        // off. From (0, 0) to (10, 10) the length 14.14 becomes 14 and the end (9.9, 9.9); the
        // written ends are kept apart for the grid test.
        fence.length = static_cast<int32_t>(std::lround(length));
        fence.height = float(s.height);
        f->fences.push_back(fence);
        tBox b = EmptyBox();
        Grow(b, float(s.x0), float(s.y0));
        Grow(b, float(s.x1), float(s.y1));
        Grow(all, b.minX, b.minY);
        Grow(all, b.maxX, b.maxY);
        boxes.push_back(b);
        ends.push_back(tBox{float(s.x0), float(s.y0), float(s.x1), float(s.y1)});
    }
    // The box over all is still inverted here, so no grid can be made from it.
    if (f->fences.empty()) return f;
    BuildGrid(f->grid, all, kGridMargin, boxes, kFenceReach, [&](int32_t i, float cx, float cy) {
        // The fields hold the two written ends in order, not a minimum and a maximum: minX may be
        // the larger x.
        const tBox& e = ends[size_t(i)];
        return DistanceToSegment(cx, cy, e.minX, e.minY, e.maxX, e.maxY) <= kFenceReach;
    });
    return f;
}

// ---- fixed props ----

std::unique_ptr<tFixedProps> FixedPropsFromLevel(const tLevel& level) {
    auto f = std::make_unique<tFixedProps>();
    for (const std::string& k : level.fixedKinds) f->kinds.push_back(tFixedKind{k});
    float largest = 0;
    tBox centres = EmptyBox();
    for (const tFixedPlace& p : level.fixedPlaces) {
        // The index in props equals the one in level.fixedPlaces, as no place is skipped.
        tFixedProp prop;
        prop.kind = p.kind;
        prop.height = float(p.height) / 10;
        if (p.cornersX.empty()) {
            prop.cx = float(p.x) / 10;
            prop.cy = float(p.y) / 10;
            prop.radius = float(p.r) / 10;
        } else {
            int32_t n = static_cast<int32_t>(p.cornersX.size());
            std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; i++) {
                xs[size_t(i)] = float(p.cornersX[size_t(i)]) / 10;
                ys[size_t(i)] = float(p.cornersY[size_t(i)]) / 10;
            }
            // Twice the signed area, positive for a counter-clockwise outline: a 10 by 10 square
            // from (0, 0) by way of (10, 0) gives 200. It is summed in double because the products
            // can be large against their differences.
            double area = 0;
            for (int32_t i = 0; i < n; i++) {
                int32_t j = (i + 1) % n;
                area += double(xs[size_t(i)]) * ys[size_t(j)] - double(xs[size_t(j)]) * ys[size_t(i)];
            }
            // Solids built from these corners take the right of each edge as outward, so a
            // clockwise outline has to be turned round. x and y are reversed together to keep the
            // pairs.
            if (area <= 0) {
                std::reverse(xs.begin(), xs.end());
                std::reverse(ys.begin(), ys.end());
            }
            tBox b = EmptyBox();
            for (int32_t i = 0; i < n; i++) Grow(b, xs[size_t(i)], ys[size_t(i)]);
            // The middle of the bounding box, not the centroid. With the farthest corner as radius
            // it makes a circle round the whole outline, which FindAt uses for its first quick
            // test.
            prop.cx = (b.minX + b.maxX) / 2;
            prop.cy = (b.minY + b.maxY) / 2;
            for (int32_t i = 0; i < n; i++) {
                float dx = xs[size_t(i)] - prop.cx, dy = ys[size_t(i)] - prop.cy;
                prop.radius = std::max(prop.radius, std::sqrt(dx * dx + dy * dy));
            }
            prop.firstCorner = static_cast<int32_t>(f->x.size());
            prop.cornerCount = n;
            f->x.insert(f->x.end(), xs.begin(), xs.end());
            f->y.insert(f->y.end(), ys.begin(), ys.end());
        }
        largest = std::max(largest, prop.radius);
        Grow(centres, prop.cx, prop.cy);
        f->props.push_back(prop);
    }
    if (f->props.empty()) return f;
    std::vector<tBox> boxes;
    // Boxes without size, at the centres: the props' extent is in the reach instead, which has the
    // largest radius added. The test below then uses each prop's own radius, so a small prop is
    // not listed as widely as a big one.
    for (const tFixedProp& p : f->props) boxes.push_back(tBox{p.cx, p.cy, p.cx, p.cy});
    BuildGrid(f->grid, centres, largest + 105, boxes, largest + kFixedReach, [&](int32_t i, float cx, float cy) {
        const tFixedProp& p = f->props[size_t(i)];
        float dx = cx - p.cx, dy = cy - p.cy;
        return std::sqrt(dx * dx + dy * dy) <= p.radius + kFixedReach;
    });
    return f;
}

int32_t tFixedProps::FindAt(float radius, float y0, float x0) const {
    // This can be -1, and it is passed on untested, so Begin and End have to give an empty range
    // for it.
    int32_t cell = grid.CellAt(x0, y0);
    for (const int32_t* it = grid.Begin(cell); it != grid.End(cell); ++it) {
        const tFixedProp& p = props[size_t(*it)];
        float dx = x0 - p.cx, dy = y0 - p.cy;
        if (std::sqrt(dx * dx + dy * dy) > radius + p.radius) continue;
        // For a round prop the bounding circle is the shape itself, so passing the test above
        // settles it.
        if (p.cornerCount == 0) return *it;
        const float* xs = x.data() + p.firstCorner;
        const float* ys = y.data() + p.firstCorner;
        if (PointInPolygon(xs, ys, p.cornerCount, x0, y0)) return *it;
        // A circle can overlap the outline with its centre outside, so the edges are measured too.
        // With radius 0 that is left out, and a point exactly on an edge is not a hit.
        if (radius > 0)
            for (int32_t i = 0; i < p.cornerCount; i++) {
                int32_t j = (i + 1) % p.cornerCount;
                if (DistanceToSegment(x0, y0, xs[i], ys[i], xs[j], ys[j]) <= radius) return *it;
            }
    }
    return -1;
}

// ---- hazards ----

std::unique_ptr<tHazards> HazardsFromLevel(const tLevel& level) {
    auto h = std::make_unique<tHazards>();
    for (const tHazardShape& s : level.hazards) {
        tHazardArea a;
        a.firstCorner = static_cast<int32_t>(h->x.size());
        a.pass = s.pass;
        if (s.circle) {
            // Puts the corners outside the circle so that the middles of the 16 edges touch it and
            // the whole circle is covered. For r = 100 the corners lie at 101.96.
            double reach = double(s.r) / std::cos(kPi / 16);
            for (int32_t k = 0; k < 16; k++) {
                double angle = 2 * kPi * k / 16;
                h->x.push_back(static_cast<float>(s.x[0] + reach * std::cos(angle)));
                h->y.push_back(static_cast<float>(s.y[0] + reach * std::sin(angle)));
            }
        } else {
            for (size_t i = 0; i < s.x.size(); i++) {
                h->x.push_back(float(s.x[i]));
                h->y.push_back(float(s.y[i]));
            }
        }
        // The count comes from the growth of the shared array, so circles and polygons are handled
        // alike from here on.
        a.cornerCount = static_cast<int32_t>(h->x.size()) - a.firstCorner;
        tBox b = EmptyBox();
        for (int32_t i = 0; i < a.cornerCount; i++) Grow(b, h->x[size_t(a.firstCorner + i)], h->y[size_t(a.firstCorner + i)]);
        a.minX = b.minX;
        a.minY = b.minY;
        a.maxX = b.maxX;
        a.maxY = b.maxY;
        h->areas.push_back(a);
    }
    return h;
}

// The smallest along-path distance at which an edge of the area enters the band 0..length by
// -radius..radius of the path's frame; 1e9 when none does.
float tHazards::AreaHit(int32_t area, const V3D& from, float ux, float uy, float length, float radius) const {
    const tHazardArea& a = areas[size_t(area)];
    float best = 1e9f;
    for (int32_t i = 0; i < a.cornerCount; i++) {
        int32_t j = (i + 1) % a.cornerCount;
        float ax = x[size_t(a.firstCorner + i)] - from.x, ay = y[size_t(a.firstCorner + i)] - from.y;
        float bx = x[size_t(a.firstCorner + j)] - from.x, by = y[size_t(a.firstCorner + j)] - from.y;
        // s is the distance along the path and t the distance to its left, so (ux, uy) must be of
        // length 1. For a path along +x they are simply the offsets in x and y.
        float s0 = ax * ux + ay * uy, t0 = ay * ux - ax * uy;
        float s1 = bx * ux + by * uy, t1 = by * ux - bx * uy;
        // Liang-Barsky clip of the edge against the band.
        float lo = 0, hi = 1;
        float ds = s1 - s0, dt = t1 - t0;
        // Narrows lo..hi to the part of the edge that meets p * r <= q. A negative p is an edge
        // coming in across that side and raises lo, a positive one is going out and lowers hi, and
        // 0 runs parallel and is wholly in or out. An edge from s = -20 to 60 comes in at 20 / 80,
        // so lo is 0.25 and the clipped start is s = 0.
        auto clip = [&](float p, float q) {
            if (p == 0) return q >= 0;
            float r = q / p;
            if (p < 0) {
                if (r > hi) return false;
                if (r > lo) lo = r;
            } else {
                if (r < lo) return false;
                if (r < hi) hi = r;
            }
            return true;
        };
        if (!clip(-ds, s0) || !clip(ds, length - s0) || !clip(-dt, t0 + radius) || !clip(dt, radius - t0)) continue;
        float sa = s0 + lo * ds, sb = s0 + hi * ds;
        best = std::min(best, std::min(sa, sb));
    }
    return best;
}

// Gives the distance along the path to the nearest hit, or 1e9 for none. A path shorter than one
// unit counts as hitting nothing, since its direction would mean little.
float tHazards::FirstHit(const V3D& from, const V3D& to, float radius) const {
    float dx = to.x - from.x, dy = to.y - from.y;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length < 1) return 1e9f;
    float ux = dx / length, uy = dy / length;
    float minX = std::min(from.x, to.x) - radius, maxX = std::max(from.x, to.x) + radius;
    float minY = std::min(from.y, to.y) - radius, maxY = std::max(from.y, to.y) + radius;
    float best = 1e9f;
    for (int32_t i = 0; i < Count(); i++) {
        const tHazardArea& a = areas[size_t(i)];
        // A cheap test of the area's box against the path's box grown by radius, so that most of
        // the edge work is saved for areas nearby.
        if (a.maxX < minX || a.minX > maxX || a.maxY < minY || a.minY > maxY) continue;
        best = std::min(best, AreaHit(i, from, ux, uy, length, radius));
    }
    return best;
}

// Returns an offset along axis, measured like currentOffset and not as a change to it. from and to
// are taken to lie at currentOffset already. memory is the caller's and carries the chosen side
// from call to call, which keeps the path from flipping between two nearly equal ways round.
float tHazards::Steer(const V3D& from, const V3D& to, float radius, const V2D& axis, float currentOffset, float limit,
                      tHazardMemory& memory) const {
    float dx = to.x - from.x, dy = to.y - from.y;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length < 1 || Count() == 0) return currentOffset;
    float ux = dx / length, uy = dy / length;
    float lx = -uy, ly = ux;  // the path's lateral direction
    // How much sideways movement one unit of offset gives. It is negative when axis points to the
    // right of the path, and the divisions below then turn the sign of the offset round.
    float f = axis.x * lx + axis.y * ly;
    float offset = currentOffset;
    float start = currentOffset;
    // Twice over the areas, so that an area met only after steering round another is passed too.
    // An area's pass value picks its side while that side stays within the limit; else the side
    // remembered for it; else the side within the limit (the smaller one when neither is); else
    // the nearer one.
    for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t i = 0; i < Count(); i++) {
            // With the axis nearly along the path, a change of offset hardly moves it sideways,
            // and dividing by f would give huge offsets.
            if (std::fabs(f) < 0.2f) continue;
            // The path is moved by what has been decided so far, so each area is tested against
            // the path as already steered round the earlier ones.
            float shift = offset - start;
            V3D a = MakeV3D(from.x + axis.x * shift, from.y + axis.y * shift, 0);
            V3D b = MakeV3D(to.x + axis.x * shift, to.y + axis.y * shift, 0);
            const tHazardArea& h = areas[size_t(i)];
            float minX = std::min(a.x, b.x) - radius, maxX = std::max(a.x, b.x) + radius;
            float minY = std::min(a.y, b.y) - radius, maxY = std::max(a.y, b.y) + radius;
            if (h.maxX < minX || h.minX > maxX || h.maxY < minY || h.minY > maxY) continue;
            if (AreaHit(i, a, ux, uy, length, radius) >= 1e9f) continue;
            float most = -1e30f, least = 1e30f;
            for (int32_t k = 0; k < h.cornerCount; k++) {
                float t = (y[size_t(h.firstCorner + k)] - a.y) * ux - (x[size_t(h.firstCorner + k)] - a.x) * uy;
                most = std::max(most, t);
                least = std::min(least, t);
            }
            // The offsets that put the path's centre line half a unit beyond the area's outermost
            // corner on either side. With offset 10, f = 1 and corners from -3 to 7 they are 17.5
            // and 6.5; if the limit is 15 and the area has no pass value, the positive side is
            // over and 6.5 is taken.
            float positive = (most + 0.5f) / f + offset;
            float negative = (least - 0.5f) / f + offset;
            bool posOver = std::fabs(positive) > limit, negOver = std::fabs(negative) > limit;
            int32_t side;
            if (h.pass == 1 && !posOver) side = 1;
            else if (h.pass == -1 && !negOver) side = -1;
            else if (memory.area == i && memory.side == 1 && !posOver) side = 1;
            else if (memory.area == i && memory.side == -1 && !negOver) side = -1;
            else if (posOver != negOver) side = posOver ? -1 : 1;
            else if (posOver && negOver) side = std::fabs(positive) <= std::fabs(negative) ? 1 : -1;
            else side = std::fabs(positive - offset) <= std::fabs(negative - offset) ? 1 : -1;
            // One area is remembered at a time, so the last one steered round replaces any before
            // it.
            memory.area = i;
            memory.side = side;
            float chosen = side > 0 ? positive : negative;
            // Matters when neither side fits: the result still stays within the limit, even if
            // that does not clear the area.
            offset = chosen < -limit ? -limit : (chosen > limit ? limit : chosen);
        }
    return offset;
}

// ---- solids ----

namespace {

// Appends to the flat arrays of a tSolids. Faces and corners are counted on the newest solid and
// found by its first index, so everything belonging to one solid must be added before the next
// Begin. The tSolids and the fences are only referred to and must outlive the builder.
class tSolidBuilder {
public:
    tSolidBuilder(tSolids& s, const tFences* fences) : s_(s), fences_(fences) {}

    int32_t AddPiece(float height, int32_t material, int32_t fixedProp) {
        s_.pieces.push_back(tSolidPiece{height, material, fixedProp});
        return static_cast<int32_t>(s_.pieces.size()) - 1;
    }

    // A solid with an outline of up to 8 corners; faces are added with AddFace after it.
    void Begin(const float* xs, const float* ys, int32_t n, int32_t piece) {
        tSolid solid;
        solid.polyCount = n;
        tBox b = EmptyBox();
        for (int32_t i = 0; i < n; i++) {
            solid.x[i] = xs[i];
            solid.y[i] = ys[i];
            Grow(b, xs[i], ys[i]);
        }
        solid.minX = b.minX;
        solid.minY = b.minY;
        solid.maxX = b.maxX;
        solid.maxY = b.maxY;
        solid.firstFace = static_cast<int32_t>(s_.faces.size());
        solid.firstCorner = static_cast<int32_t>(s_.corners.size());
        solid.piece = piece;
        s_.solids.push_back(solid);
    }

    // A face from a to b whose outward side is the right of a -> b when outwardRight.
    void AddFace(float ax, float ay, float bx, float by, int32_t piece, bool outwardRight) {
        float dx = bx - ax, dy = by - ay;
        float length = std::sqrt(dx * dx + dy * dy);
        // An edge this short gets no face, which also keeps the division away from zero. Its
        // corner is added separately and is still there.
        if (length < 0.5f) return;
        tSolidFace f;
        f.x = ax;
        f.y = ay;
        f.dx = dx / length;
        f.dy = dy / length;
        f.length = length;
        // The right of (dx, dy) is (dy, -dx): a face along (1, 0) with outwardRight has the normal
        // (0, -1).
        f.nx = outwardRight ? f.dy : -f.dy;
        f.ny = outwardRight ? -f.dx : f.dx;
        f.piece = piece;
        f.meetsFence = NearFence(ax, ay) || NearFence(bx, by);
        s_.faces.push_back(f);
        s_.solids.back().faceCount++;
    }

    void AddCorner(float x, float y, int32_t piece) {
        s_.corners.push_back(tSolidCorner{x, y, piece, NearFence(x, y)});
        s_.solids.back().cornerCount++;
    }

    // A counter-clockwise outline with a face along every edge and a corner at every point;
    // outlines of more than 8 corners are split into fans from corner 0.
    void Polygon(const float* xs, const float* ys, int32_t n, int32_t piece) {
        if (n <= kSolidCorners) {
            Begin(xs, ys, n, piece);
            for (int32_t i = 0; i < n; i++) {
                int32_t j = (i + 1) % n;
                AddFace(xs[i], ys[i], xs[j], ys[j], piece, true);
                AddCorner(xs[i], ys[i], piece);
            }
            return;
        }
        // Each fan takes corner 0 and up to seven more, and the next starts at the last corner of
        // the one before. With 8 corners to a solid, an outline of 12 gives the fans 0, 1 to 7 and
        // 0, 7 to 11.
        for (int32_t k = 1; k < n - 1; k += kSolidCorners - 2) {
            int32_t kend = std::min(k + kSolidCorners - 2, n - 1);
            float px[kSolidCorners], py[kSolidCorners];
            int32_t m = 0;
            px[m] = xs[0];
            py[m++] = ys[0];
            for (int32_t i = k; i <= kend; i++) {
                px[m] = xs[i];
                py[m++] = ys[i];
            }
            Begin(px, py, m, piece);
            if (k == 1) {
                AddFace(xs[0], ys[0], xs[1], ys[1], piece, true);
                AddCorner(xs[0], ys[0], piece);
            }
            // The cuts between fans get no face, as they lie inside the outline. Corner kend is
            // left to the next fan, or to the last step below, so that each corner is added once.
            for (int32_t i = k; i < kend; i++) {
                AddFace(xs[i], ys[i], xs[i + 1], ys[i + 1], piece, true);
                AddCorner(xs[i], ys[i], piece);
            }
            if (kend == n - 1) {
                AddFace(xs[n - 1], ys[n - 1], xs[0], ys[0], piece, true);
                AddCorner(xs[n - 1], ys[n - 1], piece);
            }
        }
    }

private:
    // Looks at the two ends of each fence, not along its length. The limit is half a unit, 0.25
    // when squared, which also takes in the error from the fence's rounded length.
    bool NearFence(float x, float y) const {
        if (!fences_) return false;
        for (const tFence& f : fences_->fences) {
            float ex = f.x + f.dx * float(f.length), ey = f.y + f.dy * float(f.length);
            float d0 = (x - f.x) * (x - f.x) + (y - f.y) * (y - f.y);
            float d1 = (x - ex) * (x - ex) + (y - ey) * (y - ey);
            if (d0 <= 0.25f || d1 <= 0.25f) return true;
        }
        return false;
    }

    tSolids& s_;
    const tFences* fences_;
};

void BuildBox(tSolidBuilder& b, const tSolidPlace& p, int32_t piece) {
    float c = static_cast<float>(std::cos(p.deg * kPi / 180)), s = static_cast<float>(std::sin(p.deg * kPi / 180));
    // hx and hy are half sizes, and the corners run counter-clockwise before the turn, which keeps
    // that order. With centre (100, 50), half sizes 20 and 10 and 90 degrees, the first corner
    // goes to (110, 30).
    const float lx[4] = {-float(p.hx), float(p.hx), float(p.hx), -float(p.hx)};
    const float ly[4] = {-float(p.hy), -float(p.hy), float(p.hy), float(p.hy)};
    float xs[4], ys[4];
    for (int i = 0; i < 4; i++) {
        xs[i] = float(p.cx) + lx[i] * c - ly[i] * s;
        ys[i] = float(p.cy) + lx[i] * s + ly[i] * c;
    }
    b.Begin(xs, ys, 4, piece);
    for (int i = 0; i < 4; i++) {
        b.AddFace(xs[i], ys[i], xs[(i + 1) % 4], ys[(i + 1) % 4], piece, true);
        b.AddCorner(xs[i], ys[i], piece);
    }
}

// Makes one four-cornered solid for each segment of the line, all under the same piece.
// Neighbouring solids share the border points at their joint, so no gap opens in a bend.
void BuildStrip(tSolidBuilder& b, const tSolidPlace& p, int32_t piece) {
    int32_t n = static_cast<int32_t>(p.x.size());
    // Wraps the index both ways, as a closed strip asks for point -1 and point n.
    auto px = [&](int32_t i) { return float(p.x[size_t(((i % n) + n) % n)]); };
    auto py = [&](int32_t i) { return float(p.y[size_t(((i % n) + n) % n)]); };
    const size_t count = static_cast<size_t>(n);
    std::vector<float> lx(count), ly(count), rx(count), ry(count);
    // Both are distances to the left of the line, so width 10 and offset 3 give borders at 8 and
    // -2.
    float left = float(p.offset) + float(p.width) / 2, right = float(p.offset) - float(p.width) / 2;
    for (int32_t i = 0; i < n; i++) {
        int32_t a = i - 1, c = i + 1;
        if (!p.closed) {
            if (i == 0) a = 0;
            if (i == n - 1) c = n - 1;
        }
        // The direction at a point runs from the point before to the one after, which halves the
        // turn between the two segments. The ends of an open strip use their one segment. If both
        // neighbours coincide the normal is 0 and both borders fall on the point itself.
        float dx = px(c) - px(a), dy = py(c) - py(a);
        float len = std::sqrt(dx * dx + dy * dy);
        float nx = len > 0 ? -dy / len : 0, ny = len > 0 ? dx / len : 0;
        lx[size_t(i)] = px(i) + nx * left;
        ly[size_t(i)] = py(i) + ny * left;
        rx[size_t(i)] = px(i) + nx * right;
        ry[size_t(i)] = py(i) + ny * right;
    }
    int32_t segments = p.closed ? n : n - 1;
    for (int32_t i = 0; i < segments; i++) {
        int32_t j = (i + 1) % n;
        // Outline counter-clockwise: right border forwards, left border back.
        float xs[4] = {rx[size_t(i)], rx[size_t(j)], lx[size_t(j)], lx[size_t(i)]};
        float ys[4] = {ry[size_t(i)], ry[size_t(j)], ly[size_t(j)], ly[size_t(i)]};
        b.Begin(xs, ys, 4, piece);
        b.AddFace(rx[size_t(i)], ry[size_t(i)], rx[size_t(j)], ry[size_t(j)], piece, true);
        // Runs forwards like the right border, against the outline's order, so its outward side is
        // the left.
        b.AddFace(lx[size_t(i)], ly[size_t(i)], lx[size_t(j)], ly[size_t(j)], piece, false);
        // Only the two ends of an open strip are closed off; a strip of two points gets both from
        // its single segment. The joints between segments lie inside the strip and get no face.
        if (!p.closed && i == 0) {
            b.AddFace(lx[0], ly[0], rx[0], ry[0], piece, true);
            b.AddCorner(lx[0], ly[0], piece);
            b.AddCorner(rx[0], ry[0], piece);
        }
        if (!p.closed && j == n - 1) {
            b.AddFace(rx[size_t(j)], ry[size_t(j)], lx[size_t(j)], ly[size_t(j)], piece, true);
            b.AddCorner(lx[size_t(j)], ly[size_t(j)], piece);
            b.AddCorner(rx[size_t(j)], ry[size_t(j)], piece);
        }
        // The turn at the segment's end point: a corner on the outer border.
        if (p.closed || j < n - 1) {
            int32_t k = (j + 1) % n;
            float ax = px(j) - px(i), ay = py(j) - py(i), cx = px(k) - px(j), cy = py(k) - py(j);
            // Positive for a left turn, where the right border is the outer one: (10, 0) followed
            // by (0, 10) gives 100. A straight run gets no corner.
            float cross = ax * cy - ay * cx;
            if (cross > 0.001f) b.AddCorner(rx[size_t(j)], ry[size_t(j)], piece);
            else if (cross < -0.001f) b.AddCorner(lx[size_t(j)], ly[size_t(j)], piece);
        }
    }
}

}  // namespace

// Either pointer may be null: no props are then added, or no face or corner is marked as meeting a
// fence. The level's own solids come first and have -1 as their fixed prop; a piece made from a
// prop holds that prop's index.
std::unique_ptr<tSolids> SolidsFromLevel(const tLevel& level, const tFixedProps* fixedProps, const tFences* fences) {
    auto s = std::make_unique<tSolids>();
    tSolidBuilder b(*s, fences);
    for (size_t i = 0; i < level.solids.size(); i++) {
        const tSolidPlace& p = level.solids[i];
        if (p.material != 0) ErrorF("solid %d is of material %d: there are %d", {int32_t(i), p.material, int32_t(1)});
        int32_t piece = b.AddPiece(float(p.height), p.material, -1);
        if (p.kind == skBox) BuildBox(b, p, piece);
        else BuildStrip(b, p, piece);
    }
    if (fixedProps)
        for (int32_t i = 0; i < fixedProps->Count(); i++) {
            const tFixedProp& p = fixedProps->props[size_t(i)];
            // Round props get no solid here, as they have no corners to build faces from.
            if (p.cornerCount == 0) continue;
            int32_t piece = b.AddPiece(p.height, 0, i);
            b.Polygon(fixedProps->x.data() + p.firstCorner, fixedProps->y.data() + p.firstCorner, p.cornerCount, piece);
        }
    if (s->solids.empty()) return s;
    tBox all = EmptyBox();
    std::vector<tBox> boxes;
    for (const tSolid& solid : s->solids) {
        boxes.push_back(tBox{solid.minX, solid.minY, solid.maxX, solid.maxY});
        Grow(all, solid.minX, solid.minY);
        Grow(all, solid.maxX, solid.maxY);
    }
    BuildGrid(s->grid, all, kGridMargin, boxes, kFenceReach, [&](int32_t i, float cx, float cy) {
        const tSolid& solid = s->solids[size_t(i)];
        // Measured to the solid's own outline, so a long slanting solid is not listed across its
        // whole bounding box.
        return DistanceToPolygon(solid.x, solid.y, solid.polyCount, cx, cy) <= kFenceReach;
    });
    return s;
}

// An index out of range, such as -1 for no solid, gives false. So does a point exactly on the
// outline.
bool tSolids::Inside(int32_t solid, float x, float y) const {
    if (solid < 0 || solid >= Count()) return false;
    const tSolid& s = solids[size_t(solid)];
    return PointInPolygon(s.x, s.y, s.polyCount, x, y);
}
