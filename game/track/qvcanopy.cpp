/*
 * Sorts a level's trees into a grid of cells and answers where their leaves are. Build copies the
 * trees, asks for the ground under each, marks the crowded ones and lists tree indices by cell.
 * The queries then test only the trees of the point's cell, and they answer false while the grid
 * is empty, so Build has to come first. Tree heights count upwards but z counts downwards, which
 * is why a height is subtracted from the foot's z.
 */
#include "game/track/qvcanopy.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Hashes a lattice corner to a fixed value from -1 to 1, so the same place gets the same noise on
// each call. The unsigned casts let negative corners wrap. Ten bits remain: 0 gives -1 and 1023
// gives 1.
float LatticeValue(int32_t i, int32_t j) {
    uint32_t u = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u;
    uint32_t h = (((u >> 13) ^ u) * 1274126177u >> 8) & 1023u;
    return static_cast<float>(h) / 511.5f - 1.0f;
}

// The leaves' radius at a height above the tree's foot.
float LeafRadiusAt(const tTreePlace& t, float h) {
    // With base 10, top 30 and leafR 20, height 26 gives u = 6 / 10 = 0.6 and a radius of 20 * 0.8
    // = 16.
    float middle = (float(t.base) + float(t.top)) / 2, half = (float(t.top) - float(t.base)) / 2;
    float u = (h - middle) / half;
    if (std::fabs(u) >= 1) return 0;
    return float(t.leafR) * std::sqrt(1 - u * u);
}

}  // namespace

float CanopyNoise(float x, float y) {
    float gx = x / 6, gy = y / 6;
    // Rounding down rather than towards zero keeps the fraction in range below zero: x = -3 gives
    // corner -1 and fraction 0.5.
    float fx0 = std::floor(gx), fy0 = std::floor(gy);
    int32_t i = static_cast<int32_t>(fx0), j = static_cast<int32_t>(fy0);
    float fx = gx - fx0, fy = gy - fy0;
    float top = LatticeValue(i, j) + (LatticeValue(i + 1, j) - LatticeValue(i, j)) * fx;
    float bottom = LatticeValue(i, j + 1) + (LatticeValue(i + 1, j + 1) - LatticeValue(i, j + 1)) * fx;
    return (top + (bottom - top) * fy) * 2.5f;
}

void tCanopyGrid::Build(const tLevel* level, const tGroundHeightAt& groundAt) {
    // Set before the early return, so that a level without trees counts as built too.
    built_ = true;
    trees_.clear();
    footZ_.clear();
    dense_.clear();
    grid_ = tCellGrid();
    if (!level || level->trees.empty()) return;
    trees_ = level->trees;
    size_t n = trees_.size();
    for (const tTreePlace& t : trees_) footZ_.push_back(groundAt(float(t.x), float(t.y)));
    dense_.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        int32_t overlaps = 0;
        for (size_t k = 0; k < n; k++) {
            if (k == i) continue;
            float dx = float(trees_[i].x - trees_[k].x), dy = float(trees_[i].y - trees_[k].y);
            if (std::sqrt(dx * dx + dy * dy) < float(trees_[i].leafR + trees_[k].leafR)) overlaps++;
        }
        // Dense needs at least two other trees whose leaf circles overlap this one; circles that
        // only touch do not count.
        dense_[i] = overlaps > 1;
    }
    // Every cell that a tree's leaves box, grown by 12 units, touches.
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (const tTreePlace& t : trees_) {
        minX = std::min(minX, float(t.x) - float(t.leafR) - 12);
        minY = std::min(minY, float(t.y) - float(t.leafR) - 12);
        maxX = std::max(maxX, float(t.x) + float(t.leafR) + 12);
        maxY = std::max(maxY, float(t.y) + float(t.leafR) + 12);
    }
    // No track reaches past 32768 units from the origin; the grid stops there.
    auto reach = [](float v) { return static_cast<int32_t>(std::floor(std::clamp(v, -32768.0f, 32768.0f))); };
    grid_.originX = reach(minX);
    grid_.originY = reach(minY);
    // A lone tree at x = 100 with leafR 20 spans 68 to 132, so (64 >> 5) + 1 = 3 cells.
    grid_.across = ((reach(maxX) - grid_.originX) >> 5) + 1;
    grid_.down = ((reach(maxY) - grid_.originY) >> 5) + 1;
    size_t cells = size_t(grid_.across) * size_t(grid_.down);
    std::vector<int32_t> counts(cells, 0);
    auto cellRange = [&](const tTreePlace& t, int32_t& i0, int32_t& i1, int32_t& j0, int32_t& j1) {
        // The sums are 64-bit so that extreme places cannot overflow. A tree wholly outside the
        // clamped grid gets a first cell beyond its last and is listed nowhere.
        i0 = int32_t((int64_t(t.x) - t.leafR - 12 - grid_.originX) >> 5);
        i1 = int32_t(std::min<int64_t>(int64_t(t.x) + t.leafR + 12 - grid_.originX, INT32_MAX) >> 5);
        j0 = int32_t((int64_t(t.y) - t.leafR - 12 - grid_.originY) >> 5);
        j1 = int32_t(std::min<int64_t>(int64_t(t.y) + t.leafR + 12 - grid_.originY, INT32_MAX) >> 5);
        i0 = std::max(i0, 0);
        j0 = std::max(j0, 0);
        i1 = std::min(i1, grid_.across - 1);
        j1 = std::min(j1, grid_.down - 1);
    };
    // Pass 0 counts the trees of each cell; pass 1 turns the counts into offsets and fills one
    // shared array. Counts 2, 0, 1 give starts 0, 2, 2, 3.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<int32_t> fill;
        if (pass == 1) {
            grid_.start.assign(cells + 1, 0);
            for (size_t c = 0; c < cells; c++) grid_.start[c + 1] = grid_.start[c] + counts[c];
            grid_.items.assign(size_t(grid_.start[cells]), 0);
            fill.assign(grid_.start.begin(), grid_.start.end() - 1);
        }
        for (size_t k = 0; k < n; k++) {
            int32_t i0, i1, j0, j1;
            cellRange(trees_[k], i0, i1, j0, j1);
            for (int32_t j = j0; j <= j1; j++)
                for (int32_t i = i0; i <= i1; i++) {
                    size_t c = size_t(j) * size_t(grid_.across) + size_t(i);
                    if (pass == 0) counts[c]++;
                    else grid_.items[size_t(fill[c]++)] = static_cast<int32_t>(k);
                }
        }
    }
}

// A coarse test: true means that a tree's grown box touches this cell, not that leaves are over
// the point.
bool tCanopyGrid::AnyTreesAt(float x, float y) const {
    if (grid_.start.empty()) return false;
    return grid_.CountAt(grid_.CellAt(x, y)) > 0;
}

bool tCanopyGrid::CanopyHeight(float x, float y, bool onlyDense, float& z) const {
    z = 0;
    if (grid_.start.empty()) return false;
    int32_t cell = grid_.CellAt(x, y);
    bool found = false;
    float best = 0;
    for (const int32_t* it = grid_.Begin(cell); it != grid_.End(cell); ++it) {
        size_t i = size_t(*it);
        if (onlyDense && !dense_[i]) continue;
        const tTreePlace& t = trees_[i];
        float dx = x - float(t.x), dy = y - float(t.y);
        float q = (dx * dx + dy * dy) / (float(t.leafR) * float(t.leafR));
        if (q >= 1) continue;
        float middle = (float(t.base) + float(t.top)) / 2, half = (float(t.top) - float(t.base)) / 2;
        // With the foot at z 0, base 10 and top 30, the centre gives -30; at q = 0.64 the root is
        // 0.6 and the result -26.
        float top = footZ_[i] - (middle + half * std::sqrt(1 - q));
        // The smaller z is the higher one.
        if (!found || top < best) best = top;
        found = true;
    }
    if (!found) return false;
    // The noise is applied once, after the highest tree is picked, so it cannot change which tree
    // wins.
    z = best - CanopyNoise(x, y);
    return true;
}

// Compares the point with each tree's radius at the point's own height. The surface noise of
// CanopyHeight plays no part here, so the two can differ by up to 2.5 units near the top.
bool tCanopyGrid::InLeaves(const V3D& p) const {
    if (grid_.start.empty()) return false;
    int32_t cell = grid_.CellAt(p.x, p.y);
    for (const int32_t* it = grid_.Begin(cell); it != grid_.End(cell); ++it) {
        size_t i = size_t(*it);
        const tTreePlace& t = trees_[i];
        float r = LeafRadiusAt(t, footZ_[i] - p.z);
        float dx = p.x - float(t.x), dy = p.y - float(t.y);
        if (r > 0 && dx * dx + dy * dy < r * r) return true;
    }
    return false;
}
