// The painter of the track baker: draws a track's ground and its objects through the game's
// fixed oblique view into the 32-bit track picture, with depth in alpha (64 + the height in
// picture rows of the drawn surface above its own ground point), and works out the sun's light
// (shading and cast shadows) for the picture and the half-resolution light map.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "game/track/qvlevel.h"

namespace tools {

// Marks painted on the ground besides the terrain's own look.
enum tGroundMark : uint8_t {
    gmNone,
    gmEdgeLine,     // white line along the road's edge
    gmCheckDark,    // the start line's chequer
    gmCheckLight,
    gmGridLine,     // a start grid slot
    gmKerbRed,
    gmKerbWhite,
    gmChevron,      // ramp stripes
    gmRubber,       // dark tyre rubber on the racing line
    gmRuts,         // wheel ruts along an unpaved road
};

// One ground cell (one picture pixel of the ground plane).
struct tPaintCell {
    float height = 0;        // world units above the base plane, as the heights map gives it
    float water = -1e9f;     // the water's surface where water lies
    uint8_t terrain = 0;
    uint8_t mark = gmNone;
    float s = 0, d = 0;      // along the lap and across the road (near the road)
};

struct tPaintTree {
    float x = 0, y = 0, ground = 0;
    float trunkR = 0, leafR = 0, base = 0, top = 0;
};

struct tPaintTyres {
    float x = 0, y = 0, ground = 0;
    float r = 0, height = 0;
};

struct tPaintRock {
    std::vector<V2D> corners;
    float ground = 0, height = 0;
};

// A wall along a path (x, y, ground height of each point).
struct tPaintWall {
    std::vector<V3D> path;
    float width = 0, height = 0;
};

struct tPaintFence {
    V3D a, b;  // ends with their ground heights in z (up positive)
    float height = 0;
};

// A sign board drawn under a banner's face: the board stands on posts on ground of that height.
struct tPaintBoard {
    tBannerFace banner;
    int32_t postRows = 0;
    float ground = 0;
    RGBA face, frame;
};

struct tPaintBox {
    float cx = 0, cy = 0, hx = 0, hy = 0, deg = 0;
    float ground = 0, height = 0;
    RGBA wall, roof;
    bool stand = false;  // a grandstand: seats with a crowd, stepping up away from the road
    float facing = 0;    // for a stand: the direction (degrees) the seats look towards
};

struct tPaintScene {
    int32_t width = 0, height = 0;
    std::vector<tPaintCell> cells;  // width x height, row by row
    std::vector<tPaintTree> trees;
    std::vector<tPaintTyres> tyres;
    std::vector<tPaintRock> rocks;
    std::vector<tPaintWall> walls;
    std::vector<tPaintFence> fences;
    std::vector<tPaintBoard> boards;
    std::vector<tPaintBox> boxes;
    uint32_t seed = 1;
    bool dry = false;  // arid land: the trees' leaves are olive
};

// The lit picture (alpha = depth) and the light map (128 = unchanged) of half the size.
void PaintScene(const tPaintScene& scene, tPage& picture, tPage8& light);

// The view as the baker uses it: picture x, picture y of a world point (z up positive here),
// and the world ground point of a picture pixel.
V2D ToPicture(float x, float y, float up);
V2D ToWorld(float u, float v);
inline constexpr float kRowsPerUnit = 0.8660254f;

// Smooth value noise in 0..1 over a unit lattice, and its sum over octaves.
float Noise2(float x, float y, uint32_t seed);
float Fbm2(float x, float y, uint32_t seed, int octaves);
uint32_t Hash3(int32_t x, int32_t y, uint32_t seed);

}  // namespace tools
