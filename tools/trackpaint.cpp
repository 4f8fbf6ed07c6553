/*
 * Paints a track scene into a picture seen at a fixed slant, with depth in the alpha, and into a
 * smaller map of the light. PaintScene first records the tallest thing over each ground cell,
 * which the shadow test then walks through towards the sun. It next draws ground, objects and sign
 * boards into a canvas that keeps the highest surface for each pixel, and converts that canvas to
 * pixels at the end. Objects are streams of surface points handed to a callback, so the same
 * shapes serve the shadow pass and the drawing pass. Textures come from hashed noise on the
 * scene's seed, which makes them repeatable.
 */
#include "tools/trackpaint.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <emmintrin.h>

#include "game/track/qvterraintypes.h"

namespace tools {

namespace {

// A unit along world x moves a point about 0.71 pixels right and 0.35 down, a unit along y the
// same amount left and down. ToPicture and ToWorld both rest on this pair, so they must change
// together.
constexpr float kU = 0.70710678f;  // picture x per world unit of (x - y)
constexpr float kV = 0.35355339f;  // picture y per world unit of (x + y)
constexpr float kPi32 = 3.14159265f;
// A ground distance of one unit covers at most one pixel, so samples this far apart along the
// ground land less than half a pixel from each other. A larger step could leave holes in the
// objects.
constexpr float kStep = 0.4f;      // spacing of object surface samples, world units

// Towards the sun (up positive): from the upper left of the picture, 42 degrees high.
const float kSunX = -0.94f * 0.7431f, kSunY = -0.34f * 0.7431f, kSunZ = 0.6691f;
// Level ground in full sun gets 0.55 + 0.70 * 0.6691, about 1.02, and so shows nearly its own
// colour. A face turned from the sun gets 0.55, one square to it about 1.25.
constexpr float kAmbient = 0.55f, kDiffuse = 0.70f;

// Nearest whole number (ties to even), without a library call.
inline int32_t RoundI(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// Channels run on the 0 to 255 scale but may pass its ends while colours are scaled and lit;
// PaintScene clamps them when it writes the pixels.
struct tColour {
    float r, g, b;
};

tColour Col(int r, int g, int b) { return tColour{float(r), float(g), float(b)}; }
tColour FromRGBA(RGBA c) { return tColour{float(c.r), float(c.g), float(c.b)}; }
// The share t is not clamped. Dry soil passes 0.5 + big * 1.4, which can run from -0.2 to 1.2 and
// so goes a little beyond both colours.
tColour Mix(tColour a, tColour b, float t) {
    return tColour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
tColour Scale(tColour a, float k) { return tColour{a.r * k, a.g * k, a.b * k}; }

// The normal may have any length, as it is divided out here; a zero normal gets the ambient light
// alone.
float Lambert(float nx, float ny, float nz) {
    float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len <= 0) return kAmbient;
    float d = (nx * kSunX + ny * kSunY + nz * kSunZ) / len;
    return kAmbient + kDiffuse * std::max(0.0f, d);
}

// What the painter keeps per picture pixel while drawing.
struct tCanvas {
    int32_t w = 0, h = 0;
    std::vector<float> height;   // of the nearest surface drawn (up positive); -1e9 empty
    std::vector<int32_t> ground; // the picture row of that surface's ground point
    // Kept apart from the light so that the light map can be averaged from the light alone.
    std::vector<tColour> albedo;
    std::vector<float> light;

    void Init(int32_t width, int32_t heightRows) {
        w = width;
        h = heightRows;
        size_t n = size_t(w) * size_t(h);
        // The starting height lies far below any ground, so the first surface drawn wins.
        // PaintScene takes a pixel still at or under -1e8 as undrawn.
        height.assign(n, -1e9f);
        ground.assign(n, 0);
        albedo.assign(n, tColour{0, 0, 0});
        light.assign(n, 1.0f);
    }

    void Put(int32_t x, int32_t y, float up, int32_t groundRow, tColour c, float l) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        size_t i = size_t(y) * size_t(w) + size_t(x);
        // Points that share a pixel lie on one line of sight, and along it the higher point is the
        // nearer one, so height serves as the depth test. At equal height the first one drawn
        // stays.
        if (up <= height[i]) return;
        height[i] = up;
        ground[i] = groundRow;
        albedo[i] = c;
        light[i] = l;
    }
};

// A point of an object's surface: world x, y, height, its colour and its normal (up positive).
using tSplat = std::function<void(float x, float y, float up, tColour c, float nx, float ny, float nz)>;

// ---- terrain looks ----

tColour TerrainColour(const tPaintCell& c, float x, float y, uint32_t seed) {
    // The three noises are centred on 0, from -0.5 to 0.5, so they lighten and darken around the
    // base colour. They take world positions and separate seeds, which fixes the patterns to the
    // ground and keeps them unrelated.
    float fine = Noise2(x * 1.3f, y * 1.3f, seed + 1u) - 0.5f;
    float mid = Fbm2(x / 9, y / 9, seed + 2u, 2) - 0.5f;
    float big = Fbm2(x / 70, y / 70, seed + 3u, 2) - 0.5f;
    switch (c.terrain) {
        case terGrass: {
            // Mowing stripes follow x - y, which is the picture's horizontal, so they stand
            // upright there, 26 * 0.707 or about 18 pixels wide.
            float stripe = (int32_t(std::floor((x - y) / 26)) & 1) ? 0.035f : -0.035f;
            tColour g = Col(74, 136, 52);
            return Scale(Mix(g, Col(96, 150, 58), 0.5f + big), 1 + stripe + 0.10f * mid + 0.06f * fine);
        }
        case terVerge: return Scale(Col(104, 150, 70), 1 + 0.08f * mid + 0.05f * fine);
        case terAstroturf: return Scale(Col(40, 170, 70), 1 + 0.04f * fine);
        case terDirt: {
            if (c.mark == gmRuts) {
                // The cosine comes round again after 2 pi / 0.9, about 7, which sets the distance
                // between ruts.
                float rut = 0.5f + 0.5f * std::cos(c.d * 0.9f);
                return Scale(Mix(Col(150, 108, 66), Col(122, 86, 52), rut * 0.6f + 0.4f * (mid + 0.5f)), 1 + 0.10f * fine);
            }
            float crack = Noise2(x / 2.5f, y / 2.5f, seed + 7u);
            tColour soil = Mix(Col(172, 118, 74), Col(198, 152, 102), 0.5f + big * 1.4f);
            // A narrow range of noise values follows the noise's contour lines, which gives thin
            // winding cracks and not blotches.
            if (crack > 0.47f && crack < 0.5f) soil = Scale(soil, 0.82f);
            return Scale(soil, 1 + 0.10f * mid + 0.07f * fine);
        }
        case terSand: {
            // The mid noise shifts the wave by up to 3 radians either way, so the ripples bend
            // instead of running dead straight.
            float ripple = std::sin((x * 0.8f + y * 0.5f) * 0.9f + 6 * mid);
            return Scale(Col(222, 200, 142), 1 + 0.05f * ripple + 0.06f * fine + 0.05f * big);
        }
        case terGravel: {
            float stone = Noise2(x * 3.1f, y * 3.1f, seed + 11u);
            return Scale(Mix(Col(170, 160, 140), Col(120, 114, 104), stone), 1 + 0.05f * mid);
        }
        case terMud: {
            float puddle = Fbm2(x / 5, y / 5, seed + 13u, 2);
            float rut = 0.5f + 0.5f * std::cos(c.d * 1.3f);
            tColour m = Mix(Col(96, 66, 42), Col(66, 44, 28), rut * 0.5f + 0.5f * puddle);
            // The share starts at 0 on the threshold, so a puddle has no hard rim, and reaches 0.8
            // where the noise is 1.
            if (puddle > 0.68f) m = Mix(m, Col(120, 110, 100), (puddle - 0.68f) * 2.5f);
            return Scale(m, 1 + 0.06f * fine);
        }
        case terOil: {
            float sheen = Fbm2(x / 4, y / 4, seed + 17u, 2);
            tColour o = Col(18, 18, 24);
            if (sheen > 0.55f) {
                float h = (sheen - 0.55f) * 9;
                // The three sines are about a third of a turn apart, so red, green and blue peak
                // in turn and the sheen changes hue.
                o = Mix(o, Col(int(60 + 40 * std::sin(h)), int(50 + 40 * std::sin(h + 2.1f)), int(70 + 40 * std::sin(h + 4.2f))),
                        0.35f);
            }
            return o;
        }
        case terKerb: return c.mark == gmKerbWhite ? Col(232, 232, 228) : Col(206, 42, 38);
        case terConcrete: return Scale(Col(168, 168, 160), 1 + 0.05f * fine);
        case terIce: return Scale(Col(200, 226, 240), 1 + 0.04f * fine);
        // Floor and not truncation: truncating would join the bands on both sides of zero into one
        // of double width.
        case terRumble: return (int32_t(std::floor(c.s / 3)) & 1) ? Col(230, 230, 230) : Col(60, 60, 64);
        case terRamp0:
        case terRamp1:
        case terRamp2: {
            tColour base = Scale(Col(96, 96, 100), 1 + 0.06f * fine);
            if (c.mark == gmChevron) base = Col(226, 188, 30);
            return base;
        }
        case terBarrier: return Col(190, 190, 186);
        case terBumper: return Col(40, 40, 40);
        // Reached where the water does not stand above the cell's ground; PaintScene sends the wet
        // cells to WaterColour.
        case terWater: return Col(70, 80, 60);
        case terGrooved:
        case terTarmac:
        default: {
            // Terrains without a case of their own also end up here and look like tarmac. Painted
            // lines return before the rubber is added, so they stay clean.
            tColour t = Scale(Col(92, 94, 98), 1 + 0.07f * fine + 0.04f * mid);
            switch (c.mark) {
                case gmEdgeLine: return Col(236, 236, 232);
                case gmCheckDark: return Col(24, 24, 26);
                case gmCheckLight: return Col(240, 240, 240);
                case gmGridLine: return Col(230, 230, 226);
                default: break;
            }
            // Rubber laid down near the middle of the road.
            float rubber = std::max(0.0f, 1 - std::fabs(c.d) / 10) * (0.6f + 0.4f * (mid + 0.5f));
            // Darkens by at most 18 percent at the middle, at most 9 percent at a distance of 5,
            // and not at all from 10 on.
            return Scale(t, 1 - 0.18f * rubber);
        }
    }
}

tColour WaterColour(const tPaintCell& c, float x, float y, uint32_t seed) {
    // Positive, because PaintScene calls this for cells whose water lies above their ground.
    float depth = c.water - c.height;
    tColour bed = Col(120, 110, 80);
    tColour deep = Col(32, 78, 132);
    // The bed fades out with depth: 0.35 units of water hide about 20 percent of it, 1.6 units
    // about 63 percent.
    tColour w = Mix(bed, deep, 1 - std::exp(-depth / 1.6f));
    float ripple = Fbm2(x / 3.5f, y / 7, seed + 21u, 3);
    w = Scale(w, 0.9f + 0.25f * ripple);
    if (ripple > 0.72f) w = Mix(w, Col(210, 230, 240), (ripple - 0.72f) * 2.2f);  // the sun's glints
    if (depth < 0.35f) w = Mix(w, Col(200, 210, 205), 0.45f);                     // foam at the banks
    return w;
}

// ---- objects ----

void SplatTree(const tPaintTree& t, uint32_t seed, bool dry, const tSplat& put) {
    // The trunk, up into the leaves.
    float trunkTop = t.base + (t.top - t.base) * 0.3f;
    // Enough points to keep them about kStep apart, and at least 8 for a thin trunk: radius 1
    // gives 15.
    int32_t around = std::max(8, int32_t(2 * kPi32 * t.trunkR / kStep));
    // With leaves from 4 to 14 the trunk runs up to 7, so no gap shows between it and the crown.
    for (float h = 0; h <= trunkTop; h += kStep)
        for (int32_t k = 0; k < around; k++) {
            float a = 2 * kPi32 * float(k) / float(around);
            float nx = std::cos(a), ny = std::sin(a);
            float bark = Noise2(a * 3, h * 1.5f, seed + 41u);
            put(t.x + nx * t.trunkR, t.y + ny * t.trunkR, t.ground + h, Scale(Col(96, 66, 40), 0.8f + 0.4f * bark), nx, ny, 0);
        }
    // The leaves: a lumpy ellipsoid.
    float cz = t.ground + (t.base + t.top) / 2, rz = (t.top - t.base) / 2, r = t.leafR;
    int32_t rings = std::max(6, int32_t(kPi32 * std::max(r, rz) / kStep));
    // The tree's position in whole units gives it lumps of its own, the same in both passes. The
    // cast to a signed number first matters for negative positions, since converting a negative
    // float straight to unsigned is undefined.
    uint32_t own = seed + uint32_t(int32_t(t.x)) * 73856093u + uint32_t(int32_t(t.y)) * 19349663u;
    for (int32_t i = 0; i <= rings; i++) {
        float phi = kPi32 * float(i) / float(rings);
        float sp = std::sin(phi), cp = std::cos(phi);
        // Rings shrink towards the poles and need fewer points there; the minimum of one keeps the
        // tips covered.
        int32_t count = std::max(1, int32_t(2 * kPi32 * r * sp / kStep));
        for (int32_t k = 0; k < count; k++) {
            float th = 2 * kPi32 * float(k) / float(count);
            float ex = sp * std::cos(th), ey = sp * std::sin(th), ez = cp;
            // The noise is read from the direction and not from the angle, so the lumps meet
            // without a seam where the circle closes. They move the surface between 0.82 and 1.12
            // of the ellipsoid.
            float lump = Noise2(ex * 2.2f + 5, ey * 2.2f + ez * 1.7f, own) ;
            float k2 = 0.82f + 0.3f * lump;
            float x = t.x + ex * r * k2, y = t.y + ey * r * k2, z = cz + ez * rz * k2;
            float shade = Noise2(x * 0.9f, y * 0.9f + z, own + 3u);
            tColour leaf = dry ? Mix(Col(96, 104, 52), Col(140, 140, 74), shade) : Mix(Col(34, 88, 30), Col(70, 130, 44), shade);
            // Lighter where the leaves face up.
            leaf = Mix(leaf, dry ? Col(170, 164, 96) : Col(96, 150, 60), std::max(0.0f, ez) * 0.35f);
            // This is the normal of the smooth ellipsoid; the lumps change the outline but not the
            // shading.
            put(x, y, z, leaf, ex / r, ey / r, ez / rz);
        }
    }
}

void SplatTyres(const tPaintTyres& t, const tSplat& put) {
    int32_t around = std::max(10, int32_t(2 * kPi32 * t.r / kStep));
    int32_t ring = 0;
    for (float h = 0; h <= t.height; h += kStep, ring++) {
        // A tyre is one unit tall, with a dark groove over its lowest fifth and white on the odd
        // ones: a stack 2.5 high reads dark, white, dark.
        int32_t tyre = int32_t(h / 1.0f);
        bool groove = std::fmod(h, 1.0f) < 0.2f;
        for (int32_t k = 0; k < around; k++) {
            float a = 2 * kPi32 * float(k) / float(around);
            float nx = std::cos(a), ny = std::sin(a);
            tColour c = groove ? Col(12, 12, 12) : ((tyre & 1) ? Col(230, 230, 230) : Col(34, 34, 36));
            put(t.x + nx * t.r, t.y + ny * t.r, t.ground + h, c, nx, ny, 0);
        }
    }
    // Closes the stack with a disc of rings; the darker part inside 55 percent of the radius looks
    // like the hole.
    for (float rr = 0; rr < t.r; rr += kStep) {
        int32_t count = std::max(1, int32_t(2 * kPi32 * rr / kStep));
        for (int32_t k = 0; k < count; k++) {
            float a = 2 * kPi32 * float(k) / float(count);
            tColour c = rr < t.r * 0.55f ? Col(20, 20, 20) : Col(40, 40, 42);
            put(t.x + std::cos(a) * rr, t.y + std::sin(a) * rr, t.ground + t.height, c, 0, 0, 1);
        }
    }
}

// Counts the edges crossed to the right of the point; an odd number means inside. The strict
// comparison on both ends skips level edges, so the division can't be by zero, and counts a shared
// corner once. The outline closes itself, as j starts at the last corner.
bool InsidePolygon(const std::vector<V2D>& p, float x, float y) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) in = !in;
    return in;
}

void SplatRock(const tPaintRock& r, uint32_t seed, const tSplat& put) {
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f, cx = 0, cy = 0;
    for (const V2D& c : r.corners) {
        minX = std::min(minX, c.x);
        minY = std::min(minY, c.y);
        maxX = std::max(maxX, c.x);
        maxY = std::max(maxY, c.y);
        cx += c.x;
        cy += c.y;
    }
    // The mean of the corners, so a rock needs at least one.
    cx /= float(r.corners.size());
    cy /= float(r.corners.size());
    float reach = std::max(maxX - minX, maxY - minY) / 2;
    auto top = [&](float x, float y) {
        float q = std::hypot(x - cx, y - cy) / (reach * 1.05f);
        // A dome, roughened by up to 15 percent. The floor of 0.05 keeps the height at about 22
        // percent before roughening where the outline reaches beyond the dome, so the root is not
        // taken of a negative number.
        return r.height * std::sqrt(std::max(0.05f, 1 - q * q)) * (0.85f + 0.3f * Noise2(x * 0.7f, y * 0.7f, seed + 51u));
    };
    for (float y = minY; y <= maxY; y += kStep * 0.8f)
        for (float x = minX; x <= maxX; x += kStep * 0.8f) {
            if (!InsidePolygon(r.corners, x, y)) continue;
            float h = top(x, y);
            // The two samples are one unit apart, so their difference is the slope itself and
            // (-gx, -gy, 1) is the normal.
            float gx = (top(x + 0.5f, y) - top(x - 0.5f, y)), gy = (top(x, y + 0.5f) - top(x, y - 0.5f));
            float grain = Noise2(x * 1.7f, y * 1.7f, seed + 53u);
            tColour c = Scale(Mix(Col(128, 124, 116), Col(100, 96, 90), grain), 1.0f);
            put(x, y, r.ground + h, c, -gx, -gy, 1);
            // The rock's flanks down to the ground.
            bool edge = !InsidePolygon(r.corners, x + 0.6f, y + 0.6f) || !InsidePolygon(r.corners, x - 0.6f, y - 0.6f) ||
                        !InsidePolygon(r.corners, x + 0.6f, y - 0.6f) || !InsidePolygon(r.corners, x - 0.6f, y + 0.6f);
            // The dome still has height at the outline. Without these columns the rim would float
            // above the ground.
            if (edge)
                for (float z = 0; z < h; z += kStep) put(x, y, r.ground + z, Scale(c, 0.85f), x - cx, y - cy, 0);
        }
}

void SplatWall(const tPaintWall& w, const tSplat& put) {
    // Runs on across the segments, so the red and white blocks of 4 units don't start afresh at
    // each corner.
    float along = 0;
    for (size_t i = 0; i + 1 < w.path.size(); i++) {
        const V3D& a = w.path[i];
        const V3D& b = w.path[i + 1];
        float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // Two equal points in the path would divide by zero below.
        if (len <= 0) continue;
        float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
        for (float t = 0; t < len; t += kStep * 0.8f, along += kStep * 0.8f) {
            float x = a.x + ux * t, y = a.y + uy * t, g = a.z + (b.z - a.z) * (t / len);
            bool red = (int32_t(std::floor(along / 4)) & 1) != 0;
            for (float side = -1; side <= 1; side += 2) {
                float px = x + nx * side * w.width / 2, py = y + ny * side * w.width / 2;
                for (float z = 0; z <= w.height; z += kStep) {
                    // The top 0.9 units carry the coloured band, the lowest 0.4 a darker foot, and
                    // plain concrete fills what lies between.
                    bool band = z > w.height - 0.9f;
                    tColour c = band ? (red ? Col(200, 36, 32) : Col(236, 236, 232)) : Col(196, 196, 190);
                    if (z < 0.4f) c = Col(150, 150, 146);
                    put(px, py, g + z, c, nx * side, ny * side, 0);
                }
            }
            for (float q = -w.width / 2; q <= w.width / 2; q += kStep)
                put(x + nx * q, y + ny * q, g + w.height, red ? Col(214, 40, 36) : Col(244, 244, 240), 0, 0, 1);
        }
    }
}

void SplatFence(const tPaintFence& f, const tSplat& put) {
    float dx = f.b.x - f.a.x, dy = f.b.y - f.a.y, len = std::hypot(dx, dy);
    if (len <= 0) return;
    float ux = dx / len, uy = dy / len;
    for (float t = 0; t <= len; t += kStep * 0.7f) {
        float x = f.a.x + ux * t, y = f.a.y + uy * t, g = f.a.z + (f.b.z - f.a.z) * (t / len);
        // Wires at three heights, and a post every 6 units.
        for (float k : {0.35f, 0.68f, 1.0f}) put(x, y, g + f.height * k, Col(190, 194, 198), -uy, ux, 0.3f);
        // The mesh between the wires.
        float m = std::fmod(t, 1.6f);
        for (float z = 0.3f; z < f.height; z += 1.6f) {
            float zz = z + m;
            if (zz < f.height) put(x, y, g + zz, Col(150, 156, 160), -uy, ux, 0);
        }
        // The limit equals one step of the loop, 0.28, so about one sample in every 6 units sets a
        // post, 0.3 higher than the top wire.
        if (std::fmod(t, 6.0f) < kStep * 0.7f)
            for (float z = 0; z <= f.height + 0.3f; z += kStep)
                for (float a = 0; a < 2 * kPi32; a += 1.2f)
                    put(x + std::cos(a) * 0.35f, y + std::sin(a) * 0.35f, g + z, Col(120, 124, 130), std::cos(a),
                        std::sin(a), 0);
    }
}

void SplatBox(const tPaintBox& b, uint32_t seed, const tSplat& put) {
    float c = std::cos(b.deg * kPi32 / 180), s = std::sin(b.deg * kPi32 / 180);
    // Turns a point of the box's own frame by its angle, then moves it to the centre. Normals
    // below get the same turn without the move.
    auto world = [&](float lx, float ly, float& x, float& y) {
        x = b.cx + lx * c - ly * s;
        y = b.cy + lx * s + ly * c;
    };
    // For a stand the seats rise away from the side it faces (local -y faces the road).
    float faceSign = 1;
    if (b.stand) {
        float fx = std::cos(b.facing * kPi32 / 180), fy = std::sin(b.facing * kPi32 / 180);
        // The dot product of the box's own +y axis, as it lies in the world, with the facing
        // direction. At deg 0 and facing 90 it is 1, so the front is the +y side.
        faceSign = (-s * fx + c * fy) > 0 ? 1.0f : -1.0f;  // +1: the seats look along local +y
    }
    auto height = [&](float ly) {
        if (!b.stand) return b.height;
        float back = 0.5f - faceSign * ly / (2 * b.hy);  // 0 at the front, 1 at the back
        // Six rows of seats: a stand 14 high has them at 2, 4, 6, 8, 10 and 12. The clamp to 0.999
        // keeps the rear edge in the sixth row instead of starting a seventh.
        float step = std::floor(std::clamp(back, 0.0f, 0.999f) * 6);
        return 2.0f + step * (b.height - 2.0f) / 6.0f;
    };
    float roofRise = b.stand ? 0 : std::min(b.hx, b.hy) * 0.6f;
    // Walls.
    for (int32_t side = 0; side < 4; side++) {
        float lx0, ly0, lx1, ly1, nx, ny;
        if (side == 0) lx0 = -b.hx, ly0 = -b.hy, lx1 = b.hx, ly1 = -b.hy, nx = 0, ny = -1;
        else if (side == 1) lx0 = b.hx, ly0 = -b.hy, lx1 = b.hx, ly1 = b.hy, nx = 1, ny = 0;
        else if (side == 2) lx0 = b.hx, ly0 = b.hy, lx1 = -b.hx, ly1 = b.hy, nx = 0, ny = 1;
        else lx0 = -b.hx, ly0 = b.hy, lx1 = -b.hx, ly1 = -b.hy, nx = -1, ny = 0;
        float len = std::hypot(lx1 - lx0, ly1 - ly0);
        for (float t = 0; t <= len; t += kStep * 0.8f) {
            float lx = lx0 + (lx1 - lx0) * t / len, ly = ly0 + (ly1 - ly0) * t / len;
            // Depends on the place across the box, so a stand's side walls climb in steps with its
            // rows.
            float top = height(ly);
            float x, y;
            world(lx, ly, x, y);
            float wnx = nx * c - ny * s, wny = nx * s + ny * c;
            for (float z = 0; z <= top; z += kStep) {
                tColour col = FromRGBA(b.wall);
                // Windows repeat every 5 units along a wall and every 4 up it, and keep clear of
                // the foot and the eaves.
                bool window = !b.stand && z > 1.5f && z < top - 1.2f && std::fmod(t + 1000, 5.0f) > 2.2f &&
                              std::fmod(z, 4.0f) > 1.0f;
                if (window) col = Col(60, 78, 96);
                col = Scale(col, 0.92f + 0.1f * Noise2(x * 2, z * 2, seed + 61u));
                put(x, y, b.ground + z, col, wnx, wny, 0);
            }
        }
    }
    // Roof or seats.
    for (float ly = -b.hy; ly <= b.hy; ly += kStep * 0.8f)
        for (float lx = -b.hx; lx <= b.hx; lx += kStep * 0.8f) {
            float x, y;
            world(lx, ly, x, y);
            if (b.stand) {
                float top = height(ly);
                // One hash for each seat of 1.2 by 1.5 units, so the samples on a seat agree on
                // who sits there. The low two bits leave about a quarter of the seats empty; the
                // shirt uses bits further up, so the two choices don't share bits.
                uint32_t who = Hash3(int32_t(std::floor(lx / 1.2f)), int32_t(std::floor(ly / 1.5f)), seed + 67u);
                tColour col = Col(170, 170, 176);
                if ((who & 3) != 0) {
                    static const int kShirts[6][3] = {{220, 40, 40}, {240, 200, 40}, {40, 90, 200},
                                                      {240, 240, 240}, {40, 160, 70}, {230, 120, 40}};
                    const int* sh = kShirts[(who >> 4) % 6];
                    col = Col(sh[0], sh[1], sh[2]);
                    put(x, y, b.ground + top + 1.2f, Col(224, 180, 140), 0, 0, 1);  // heads
                }
                put(x, y, b.ground + top, col, 0, 0, 1);
            } else {
                // 1 along the middle line and 0 at both eaves, so the ridge runs along the box's
                // own x axis.
                float q = 1 - std::fabs(ly) / b.hy;
                float z = b.height + roofRise * q;
                tColour col = Scale(FromRGBA(b.roof), 0.9f + 0.15f * ((int32_t(std::floor((ly + 100) / 0.8f)) & 1) ? 1.0f : 0.0f));
                float ny = ly > 0 ? roofRise / b.hy : -roofRise / b.hy;
                put(x, y, b.ground + z, col, -s * ny, c * ny, 1);
            }
        }
    // A stand's risers between its rows of seats, and a roof over its back rows on posts.
    if (b.stand) {
        // The inverse of the front-to-back share used in height, so risers and roof line up with
        // the rows.
        auto localY = [&](float back) { return faceSign * (0.5f - back) * 2 * b.hy; };
        float fnx = -s * -faceSign, fny = c * -faceSign;  // the front, in the world
        for (int32_t k = 1; k < 6; k++) {
            float ly = localY(float(k) / 6.0f);
            // Sampled just before and just after the step, which gives the lower and the upper row
            // without depending on how the exact edge rounds.
            float lo = height(localY(float(k) / 6.0f - 0.01f)), hi = height(localY(float(k) / 6.0f + 0.01f));
            for (float lx = -b.hx; lx <= b.hx; lx += kStep * 0.8f) {
                float x, y;
                world(lx, ly, x, y);
                for (float z = lo; z <= hi; z += kStep) put(x, y, b.ground + z, Col(128, 128, 134), fnx, fny, 0);
            }
        }
        float roofZ = b.height + 4;
        // The loop counts in shares of the stand's depth, so the step of 0.32 units is divided by
        // that depth. The roof covers the rear 38 percent.
        for (float back = 0.62f; back <= 1.0f; back += kStep * 0.8f / (2 * b.hy))
            for (float lx = -b.hx; lx <= b.hx; lx += kStep * 0.8f) {
                float x, y;
                world(lx, localY(back), x, y);
                bool stripe = (int32_t(std::floor((lx + 200) / 3)) & 1) != 0;
                put(x, y, b.ground + roofZ, stripe ? FromRGBA(b.roof) : Col(236, 236, 236), 0, 0, 1);
            }
        // Posts stand roughly 24 units apart with one at each end: a half length of 30 gives 3
        // gaps of 20 and so 4 posts. The extra 0.01 keeps rounding from losing the last one.
        for (float lx = -b.hx; lx <= b.hx + 0.01f; lx += 2 * b.hx / std::max(1.0f, std::round(b.hx / 12)))
            for (float z = height(localY(0.62f)); z < roofZ; z += kStep) {
                float x, y;
                world(lx, localY(0.62f), x, y);
                for (float a = 0; a < 2 * kPi32; a += 1.0f)
                    put(x + std::cos(a) * 0.4f, y + std::sin(a) * 0.4f, b.ground + z, Col(90, 92, 98), std::cos(a),
                        std::sin(a), 0);
            }
    }
    // The gable ends of a pitched roof.
    if (!b.stand)
        for (float sx : {-b.hx, b.hx})
            for (float ly = -b.hy; ly <= b.hy; ly += kStep * 0.8f) {
                float q = 1 - std::fabs(ly) / b.hy;
                float x, y;
                world(sx, ly, x, y);
                // Fills the triangle between the wall's top and the roof line, which would
                // otherwise be open.
                for (float z = b.height; z <= b.height + roofRise * q; z += kStep)
                    put(x, y, b.ground + z, Scale(FromRGBA(b.wall), 0.95f), sx > 0 ? c : -c, sx > 0 ? s : -s, 0);
            }
}

// PaintScene runs this twice and relies on getting the same points both times. A new kind of
// object added here gets its shadow and its picture together; sign boards are not among them and
// cast no shadow.
void SplatObjects(const tPaintScene& scene, const tSplat& put) {
    for (const tPaintTree& t : scene.trees) SplatTree(t, scene.seed, scene.dry, put);
    for (const tPaintTyres& t : scene.tyres) SplatTyres(t, put);
    for (const tPaintRock& r : scene.rocks) SplatRock(r, scene.seed, put);
    for (const tPaintWall& w : scene.walls) SplatWall(w, put);
    for (const tPaintFence& f : scene.fences) SplatFence(f, put);
    for (const tPaintBox& b : scene.boxes) SplatBox(b, scene.seed, put);
}

// Sign boards drawn straight into the picture under their banners' faces.
void PaintBoard(const tPaintBoard& b, tCanvas& canvas) {
    const tBannerFace& f = b.banner;
    // A face of 8 cells at scale 2 is 96 pixels wide and 14 high; the loops below add a frame of 2
    // pixels around it.
    int32_t columns = f.cells * 6 * f.scale, rows = 7 * f.scale;
    for (int32_t c = -2; c < columns + 2; c++) {
        // The slope is in hundredths of a row per column: 50 lowers the board by one row every two
        // columns.
        float top = float(f.y) + float(f.slope) / 100.0f * float(c);
        float foot = top + float(rows) + 2 + float(b.postRows);
        // The foot stands on raised ground and so was drawn higher up; adding that rise back gives
        // the row at height 0, which the canvas expects.
        int32_t groundRow = RoundI(foot + b.ground * kRowsPerUnit);
        int32_t x = f.x + c;
        // Two posts, three columns wide, at 12 and 88 percent of the face: columns 11 and 84 of
        // 96.
        bool post = std::abs(c - columns * 12 / 100) <= 1 || std::abs(c - columns * 88 / 100) <= 1;
        int32_t r0 = int32_t(std::floor(top)) - 2, r1 = int32_t(std::ceil(top)) + rows + 2;
        for (int32_t r = r0; r <= RoundI(foot); r++) {
            bool face = r >= r0 && r < r1;
            if (!face && !post) continue;
            // The board is an upright sheet over its foot line, so each row further up is 1 /
            // kRowsPerUnit higher. These heights let nearer objects hide it in Put.
            float up = b.ground + (foot - float(r)) / kRowsPerUnit;
            tColour col;
            bool frame = c < 0 || c >= columns || r < int32_t(std::floor(top)) || r >= int32_t(std::ceil(top)) + rows;
            if (!face) col = Col(110, 112, 118);
            else col = frame ? FromRGBA(b.frame) : FromRGBA(b.face);
            canvas.Put(x, r, up, groundRow, col, face ? 1.05f : 0.9f);
        }
    }
}

}  // namespace

// ---- the view and noise ----

V2D ToPicture(float x, float y, float up) { return V2D{kU * (x - y), kV * (x + y) - kRowsPerUnit * up}; }

// The inverse of ToPicture for points at height 0; a raised point would come out too far back.
V2D ToWorld(float u, float v) {
    float a = u / kU, b = v / kV;  // x - y, x + y
    return V2D{(a + b) / 2, (b - a) / 2};
}

uint32_t Hash3(int32_t x, int32_t y, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so negative cells and overflow give the same hash
    // everywhere. The shifts below carry high bits down, as Noise2 reads the low 16. New constants
    // would change the look of every texture.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Blends hashed values at the four whole-number corners around the point, giving 0 to 1. Floor
// keeps the cells even across zero, and the smoothing curve is flat at both ends, so no creases
// show along cell borders.
float Noise2(float x, float y, uint32_t seed) {
    float fx0 = std::floor(x), fy0 = std::floor(y);
    int32_t i = int32_t(fx0), j = int32_t(fy0);
    float fx = x - fx0, fy = y - fy0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto v = [&](int32_t a, int32_t b) { return float(Hash3(a, b, seed) & 0xFFFFu) / 65535.0f; };
    float top = v(i, j) + (v(i + 1, j) - v(i, j)) * fx;
    float bottom = v(i, j + 1) + (v(i + 1, j + 1) - v(i, j + 1)) * fx;
    return top + (bottom - top) * fy;
}

float Fbm2(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, weight = 0, amp = 1, f = 1;
    for (int o = 0; o < octaves; o++) {
        sum += amp * Noise2(x * f, y * f, seed + uint32_t(o) * 101u);
        weight += amp;
        amp *= 0.5f;
        f *= 2.03f;
    }
    return sum / weight;
}

// ---- painting ----

void PaintScene(const tPaintScene& scene, tPage& picture, tPage8& light) {
    const int32_t W = scene.width, H = scene.height;
    // Positions outside the map read the nearest edge cell. The slope at the borders and the rows
    // drawn past the map's end rely on this.
    auto cell = [&](int32_t u, int32_t v) -> const tPaintCell& {
        u = std::clamp(u, 0, W - 1);
        v = std::clamp(v, 0, H - 1);
        return scene.cells[size_t(v) * size_t(W) + size_t(u)];
    };
    auto surface = [&](const tPaintCell& c) { return std::max(c.height, c.water); };

    // What stands over each ground cell, for the shadows: the ground, the water and the objects.
    std::vector<float> tall(size_t(W) * size_t(H));
    float highest = -1e9f;
    for (size_t i = 0; i < tall.size(); i++) {
        tall[i] = surface(scene.cells[i]);
        highest = std::max(highest, tall[i]);
    }
    // First pass: each point is dropped to its ground cell and the greatest height there is kept.
    // An object therefore shades like a solid column, even below a tree's crown.
    SplatObjects(scene, [&](float x, float y, float up, tColour, float, float, float) {
        V2D g = ToPicture(x, y, 0);
        int32_t u = RoundI(g.x), v = RoundI(g.y);
        if (u < 0 || v < 0 || u >= W || v >= H) return;
        float& t = tall[size_t(v) * size_t(W) + size_t(u)];
        t = std::max(t, up);
        highest = std::max(highest, up);
    });
    // The sun's shadow on a point: soft-edged, from whatever stands between it and the sun.
    const float sunLen = std::hypot(kSunX, kSunY), stepLen = 1.2f, rise = stepLen * kSunZ / sunLen;
    // One step covers 1.2 units over the ground, and the ray climbs about 1.08 with it.
    const float sx = kSunX / sunLen * stepLen, sy = kSunY / sunLen * stepLen;
    auto sunlit = [&](float x, float y, float up) {
        float lit = 1;
        float h = up;
        // Starting one step away leaves out the point's own place. The walk ends once the ray is
        // above the tallest thing, after 240 units, off the map, or in full shadow.
        for (int32_t k = 1; h < highest && k < 200; k++) {
            x += sx;
            y += sy;
            h += rise;
            V2D g = ToPicture(x, y, 0);
            int32_t u = RoundI(g.x), v = RoundI(g.y);
            if (u < 0 || v < 0 || u >= W || v >= H) break;
            float over = tall[size_t(v) * size_t(W) + size_t(u)] - h;
            // Up to 0.2 above the ray is ignored, 0.8 above lets half the sun through and 1.4
            // blocks it. The darkest step decides, so obstacles don't add up.
            if (over > 0.2f) lit = std::min(lit, std::max(0.0f, 1 - (over - 0.2f) / 1.2f));
            if (lit <= 0) break;
        }
        return lit;
    };

    tCanvas canvas;
    canvas.Init(W, H);
    // The ground, column by column from the far rows to the near ones; a cell fills its rows down
    // to where the next nearer cell begins (its face where the ground drops towards the viewer).
    // Past the map's last row the ground goes on at the edge's height and terrain, as the view
    // sees it, until it no longer reaches the picture: the last rows show ground, not the edge
    // cell drawn down to the bottom.
    for (int32_t u = 0; u < W; u++) {
        // There is no upper bound in the loop itself: past the map the height stays constant, so
        // the drawn row moves down with v until the break below is met.
        for (int32_t v = 0;; v++) {
            const tPaintCell& c = cell(u, v);
            bool wet = c.water > c.height;
            float top = surface(c);
            float next = float(v + 1) - kRowsPerUnit * surface(cell(u, v + 1));
            int32_t r0 = RoundI(float(v) - kRowsPerUnit * top);
            if (v >= H && r0 >= H) break;
            // At least one row. Where the next cell is higher its row lies further up, and without
            // the minimum this cell would draw nothing.
            int32_t r1 = std::max(r0 + 1, RoundI(next));
            V2D w = ToWorld(float(u), float(v));
            tColour albedo = wet ? WaterColour(c, w.x, w.y, scene.seed) : TerrainColour(c, w.x, w.y, scene.seed);
            // The slope from the neighbouring cells: heights per picture pixel into world units.
            float du = (surface(cell(u + 1, v)) - surface(cell(u - 1, v))) / 2;
            float dv = (surface(cell(u, v + 1)) - surface(cell(u, v - 1))) / 2;
            // Water lies level, so the height of its banks must not tilt its light.
            if (wet) du = dv = 0;
            // Follows from ToPicture: a unit of x moves the picture point by kU and kV, a unit of
            // y by -kU and kV.
            float dhdx = du * kU + dv * kV, dhdy = -du * kU + dv * kV;
            // Shadow takes away the sun's share alone, so fully shaded ground keeps the ambient
            // 0.55. The ray starts 0.05 above the surface.
            float l = kAmbient + (Lambert(-dhdx, -dhdy, 1) - kAmbient) * sunlit(w.x, w.y, top + 0.05f);
            canvas.Put(u, r0, top, v, albedo, l);
            if (r1 > r0 + 1) {
                // Below the surface: the same ground where the drop is a row or two, else its
                // face: earth under grass, concrete under a road.
                bool tallFace = r1 - r0 > 3;
                bool road = c.terrain == terTarmac || c.terrain == terKerb || c.terrain == terConcrete ||
                            c.terrain == terRamp0 || c.terrain == terRamp1 || c.terrain == terRamp2;
                tColour face = road ? Col(150, 148, 140) : Col(118, 90, 62);
                for (int32_t r = r0 + 1; r < r1; r++) {
                    // The height at which ground row v shows up on row r, so the face passes the
                    // same depth test as everything else.
                    float up = float(v - r) / kRowsPerUnit;
                    if (!tallFace) {
                        canvas.Put(u, r, up, v, albedo, l);
                        continue;
                    }
                    float n = Noise2(w.x * 2, up * 2, scene.seed + 71u);
                    // On a tall face the first row still has the surface's colour, as an edge.
                    // With r0 at 100 and r1 at 104, row 101 is edge and rows 102 and 103 are face.
                    float lip = r - r0 <= 1 ? 1.0f : 0.0f;
                    canvas.Put(u, r, up, v, lip > 0 ? albedo : Scale(face, 0.85f + 0.25f * n), lip > 0 ? l : kAmbient + 0.1f);
                }
            }
        }
    }
    // The objects, lit by the sun with the shadows of what stands above them.
    SplatObjects(scene, [&](float x, float y, float up, tColour c, float nx, float ny, float nz) {
        V2D p = ToPicture(x, y, up);
        int32_t px = RoundI(p.x), py = RoundI(p.y);
        if (px < 0 || py < 0 || px >= W || py >= H) return;
        // The same tests as in Put, made early to skip the shadow walk for hidden points; the
        // picture would be the same without them.
        if (up <= canvas.height[size_t(py) * size_t(W) + size_t(px)]) return;
        int32_t groundRow = RoundI(ToPicture(x, y, 0).y);
        float l = Lambert(nx, ny, nz);
        // Starts off the surface, by 0.8 of the normal as given and a little upwards, so that an
        // object does not shade the very spot being lit.
        float lit = sunlit(x + nx * 0.8f, y + ny * 0.8f, up + std::max(0.0f, nz) * 0.8f + 0.3f);
        l = kAmbient + (l - kAmbient) * lit;
        canvas.Put(px, py, up, groundRow, c, l);
    });
    for (const tPaintBoard& b : scene.boards) PaintBoard(b, canvas);

    // The picture: colours lit, alpha the depth.
    for (int32_t y = 0; y < H; y++) {
        uint32_t* row = picture.Row(y);
        for (int32_t x = 0; x < W; x++) {
            size_t i = size_t(y) * size_t(W) + size_t(x);
            // Alpha 0 marks pixels that nothing was drawn on; drawn ones are clamped to at least
            // 1.
            if (canvas.height[i] <= -1e8f) {
                row[x] = 0;
                continue;
            }
            tColour c = Scale(canvas.albedo[i], canvas.light[i]);
            int32_t r = std::clamp(RoundI(c.r), 0, 255), g = std::clamp(RoundI(c.g), 0, 255),
                    b = std::clamp(RoundI(c.b), 0, 255);
            // 64 means a pixel on its own ground row. One at row 300 whose ground point is at row
            // 310 gets 74; beyond 191 rows of rise the value stays at 255, and surfaces below
            // height 0 fall under 64.
            int32_t a = std::clamp(64 + canvas.ground[i] - y, 1, 255);
            row[x] = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        }
    }
    // The light map: the mean light of each 2 x 2 pixels, 128 = as drawn.
    for (int32_t ly = 0; ly < light.height; ly++)
        for (int32_t lx = 0; lx < light.width; lx++) {
            float sum = 0;
            int32_t n = 0;
            for (int32_t k = 0; k < 4; k++) {
                int32_t x = 2 * lx + (k & 1), y = 2 * ly + (k >> 1);
                if (x >= W || y >= H) continue;
                size_t i = size_t(y) * size_t(W) + size_t(x);
                if (canvas.height[i] <= -1e8f) continue;
                sum += canvas.light[i];
                n++;
            }
            // Level ground in full sun comes to about 130, in full shadow to 70. Undrawn pixels
            // are left out of the mean, and a block without drawn pixels gets the neutral 128.
            light.Row(ly)[lx] = n ? uint8_t(std::clamp(RoundI(128 * sum / float(n)), 1, 255)) : 128;
        }
}

}  // namespace tools
