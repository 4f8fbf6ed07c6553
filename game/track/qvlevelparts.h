// The parts of a track built once from its level and read-only afterwards: fences, fixed props,
// hazard areas and solids, each with a grid of 32-unit cells that keeps point queries to one
// cell and its short list. Fence, solid and hazard values are whole world units; fixed props are
// written in tenths of a unit.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/vemaths.h"
#include "game/track/qvlevel.h"

inline constexpr int32_t kPartCell = 32;

// Cells 32 units square from an origin; each cell's items lie between its start and the next
// cell's start in the item list.
class tCellGrid {
public:
    int32_t originX = 0, originY = 0;
    int32_t across = 0, down = 0;
    std::vector<int32_t> start;  // across x down + 1 entries
    std::vector<int32_t> items;

    // The cell of a point, -1 outside the grid.
    int32_t CellAt(float x, float y) const;
    // The items of a cell (none for -1).
    const int32_t* Begin(int32_t cell) const { return cell < 0 ? nullptr : items.data() + start[size_t(cell)]; }
    const int32_t* End(int32_t cell) const { return cell < 0 ? nullptr : items.data() + start[size_t(cell) + 1]; }
    int32_t CountAt(int32_t cell) const { return cell < 0 ? 0 : start[size_t(cell) + 1] - start[size_t(cell)]; }
};

// ---- fences ----

struct tFence {
    float x = 0, y = 0;    // start
    float dx = 0, dy = 0;  // unit direction
    float nx = 0, ny = 0;  // the direction turned a quarter to the left
    int32_t length = 0;    // whole units
    float height = 0;
};

class tFences {
public:
    int32_t Count() const { return static_cast<int32_t>(fences.size()); }
    std::vector<tFence> fences;
    tCellGrid grid;
};

std::unique_ptr<tFences> FencesFromLevel(const tLevel& level);

// ---- fixed props ----

struct tFixedKind {
    std::string name;
};

struct tFixedProp {
    float cx = 0, cy = 0;
    float radius = 0;
    float height = 0;
    int32_t kind = 0;
    int32_t firstCorner = 0;
    int32_t cornerCount = 0;  // 0 for a round prop
};

class tFixedProps {
public:
    int32_t Count() const { return static_cast<int32_t>(props.size()); }
    // The first fixed prop that a circle of that radius round (x, y) touches, -1 if none.
    int32_t FindAt(float radius, float y, float x) const;

    std::vector<tFixedKind> kinds;
    std::vector<tFixedProp> props;
    std::vector<float> x, y;  // polygon corners, counter-clockwise
    tCellGrid grid;
};

std::unique_ptr<tFixedProps> FixedPropsFromLevel(const tLevel& level);

// ---- hazards ----

struct tHazardArea {
    int32_t firstCorner = 0;
    int32_t cornerCount = 0;
    int32_t pass = 0;  // -1, 0 or 1
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// What the hazard steering remembers between calls: the area it last steered round and the side.
struct tHazardMemory {
    int32_t area = -1;
    int32_t side = 0;
};

class tHazards {
public:
    int32_t Count() const { return static_cast<int32_t>(areas.size()); }
    // The distance along from -> to to the first area that a band of that half-width touches;
    // 1e9 when none or when the segment is shorter than 1.
    float FirstHit(const V3D& from, const V3D& to, float radius) const;
    // The offset along axis that passes the areas the path from -> to (at the current offset)
    // runs into, clamped to +-limit; radius is the band's half-width.
    float Steer(const V3D& from, const V3D& to, float radius, const V2D& axis, float currentOffset, float limit,
                tHazardMemory& memory) const;

    std::vector<tHazardArea> areas;
    std::vector<float> x, y;

private:
    float AreaHit(int32_t area, const V3D& from, float ux, float uy, float length, float radius) const;
};

std::unique_ptr<tHazards> HazardsFromLevel(const tLevel& level);

// ---- solids ----

inline constexpr int32_t kSolidCorners = 8;

struct tSolid {
    float x[kSolidCorners] = {}, y[kSolidCorners] = {};
    int32_t polyCount = 0;  // corners of the outline
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t firstFace = 0, faceCount = 0;
    int32_t firstCorner = 0, cornerCount = 0;
    int32_t piece = 0;
};

struct tSolidFace {
    float x = 0, y = 0;
    float dx = 0, dy = 0;  // unit direction
    float length = 0;
    float nx = 0, ny = 0;  // outward normal
    int32_t piece = 0;
    bool meetsFence = false;
};

struct tSolidCorner {
    float x = 0, y = 0;
    int32_t piece = 0;
    bool meetsFence = false;
};

struct tSolidPiece {
    float height = 0;
    int32_t material = 0;
    int32_t fixedProp = -1;  // -1 for the level's solids
};

class tSolids {
public:
    int32_t Count() const { return static_cast<int32_t>(solids.size()); }
    // Crossing test over the solid's outline; a point on an edge is outside.
    bool Inside(int32_t solid, float x, float y) const;

    std::vector<tSolid> solids;
    std::vector<tSolidFace> faces;
    std::vector<tSolidCorner> corners;
    std::vector<tSolidPiece> pieces;
    tCellGrid grid;
};

// The level's [solid] blocks and the polygonal fixed props; fences flag the faces and corners
// that meet them.
std::unique_ptr<tSolids> SolidsFromLevel(const tLevel& level, const tFixedProps* fixedProps, const tFences* fences);

// ---- shared geometry ----

float DistanceToSegment(float px, float py, float ax, float ay, float bx, float by);
// Crossing test; a point exactly on an edge is outside.
bool PointInPolygon(const float* xs, const float* ys, int32_t n, float px, float py);
