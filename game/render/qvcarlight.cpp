// Car lighting: the sun in the car's frame, the race view for cars, and the bodies of the
// light modes.
#include "game/render/qvcarlight.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "game/track/qvracetrack.h"

namespace {

// The world direction toward the sun.
const V3D kSun = {0.702f, -0.710f, -0.056f, 0};

// Ambient occlusion: shades taken off a voxel by how many of its 26 neighbours are solid (in
// sixteen steps of that count).
constexpr int32_t kOcclusion[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};

// A place outside the volume counts as empty, so voxels on the border of the box are treated as
// lying at the surface by both callers.
bool Solid(const tSplatVolume& v, int32_t x, int32_t y, int32_t z) {
    if (x < 0 || y < 0 || z < 0 || x >= v.sizeX || y >= v.sizeY || z >= v.sizeZ) return false;
    return v.At(0, x, y, z) >= 0;
}

}  // namespace

tSplatVolume CarBodyVolume(const tV3DModel& model, const std::vector<tV3DMaterial>& colouring) {
    tSplatVolume v;
    for (const tV3DMaterial& m : colouring) {
        tSplatMaterialDef d;
        d.colours = m.colours;
        // A cell keeps its shade in four bits, so a material can have 16 shades at the most.
        d.shades = std::clamp(model.shades, 1, 16);
        v.materials.push_back(d);
    }
    v.Resize(model.width, model.height, model.depth, 1);
    for (int32_t z = 0; z < model.depth; z++)
        for (int32_t y = 0; y < model.height; y++) {
            // The slices lie one below the other in the sheet: with a height of 20, slice 2 and y
            // 3 are row 43.
            const uint32_t* row = model.sheet->Row(z * model.height + y);
            for (int32_t x = 0; x < model.width; x++) {
                uint32_t p = row[x];
                int32_t material = int32_t((p >> 16) & 255);
                if ((p >> 24) != 255 || material == 0) continue;
                // Material numbers in the sheet start at 1, and 0 means no voxel. A pixel
                // 0xFF030500 has material 3 and shade 5 and gives the cell (2 << 4) | 5 = 37.
                // Skipped pixels leave the cell as Resize made it.
                v.At(0, x, y, z) = int16_t(((material - 1) << 4) | int32_t((p >> 8) & 15));
            }
        }
    return v;
}

tSplatVolume OccludedVolume(const tSplatVolume& body) {
    tSplatVolume v = body;
    for (int32_t z = 0; z < v.sizeZ; z++)
        for (int32_t y = 0; y < v.sizeY; y++)
            for (int32_t x = 0; x < v.sizeX; x++) {
                int16_t& c = v.At(0, x, y, z);
                if (c < 0) continue;
                int32_t n = 0;
                for (int32_t dz = -1; dz <= 1; dz++)
                    for (int32_t dy = -1; dy <= 1; dy++)
                        for (int32_t dx = -1; dx <= 1; dx++)
                            if ((dx || dy || dz) && Solid(body, x + dx, y + dy, z + dz)) n++;
                // With 17 solid neighbours or fewer nothing is taken off; 18 to 20 take one shade,
                // 21 to 24 two, 25 and 26 three. The shade stops at 0, so the subtraction can't
                // reach into the material bits.
                int32_t shade = std::max(0, (c & 15) - kOcclusion[n * 15 / 26]);
                c = int16_t((c & ~15) | shade);
            }
    return v;
}

// The lit twin: the body with a normal code per voxel, the code nearest to the direction away
// from the solid neighbours within two voxels.
tSplatVolume CodedVolume(const tSplatVolume& body) {
    tSplatVolume v = body;
    v.codes.assign(v.cells.size(), 0);
    for (int32_t z = 0; z < v.sizeZ; z++)
        for (int32_t y = 0; y < v.sizeY; y++)
            for (int32_t x = 0; x < v.sizeX; x++) {
                if (v.At(0, x, y, z) < 0) continue;
                V3D n = MakeV3D(0, 0, 0);
                for (int32_t dz = -2; dz <= 2; dz++)
                    for (int32_t dy = -2; dy <= 2; dy++)
                        for (int32_t dx = -2; dx <= 2; dx++)
                            if ((dx || dy || dz) && !Solid(body, x + dx, y + dy, z + dz)) {
                                // Offsets to empty cells add up to a vector pointing out of the
                                // body. On a flat face with two empty layers at lower z, x and y
                                // cancel and z becomes 25 * -1 + 25 * -2 = -75.
                                n.x += float(dx);
                                n.y += float(dy);
                                n.z += float(dz);
                            }
                size_t at = (size_t(z) * size_t(v.sizeY) + size_t(y)) * size_t(v.sizeX) + size_t(x);
                v.codes[at] = uint8_t(NearestNormalCode(n));
            }
    return v;
}

// Elements 3, 7 and 11 keep the identity's zeros, whatever translation the world matrix has;
// PlaceInView fills them afterwards.
M4 ViewTimes(const M4& world) {
    const tTrackView& tv = TrackView();
    M4 r = M4Identity();
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = 0; j < 3; j++) {
            double sum = 0;
            for (int32_t k = 0; k < 3; k++) sum += tv.rows[i][k] * world.m[k * 4 + j];
            r.m[i * 4 + j] = float(sum);
        }
    return r;
}

void PlaceInView(M4& view, const V3D& world, const tCarCamera& camera) {
    V3D p = ViewProject(world);
    // The camera is a shift within the picture, so it changes x and y but not the depth.
    view.m[3] = p.x - float(camera.x);
    view.m[7] = p.y - float(camera.y);
    view.m[11] = p.z;
}

void RebuildCarLight(float heading) {
    // The world direction turned into the car's frame: the inverse of the heading's turn.
    float s, c;
    SinCos(heading, s, c);
    tSplatLight l;
    // With s = 1 and c = 0 the sun becomes (-0.710, -0.702, -0.056). The turn is about the
    // vertical, so z stays.
    l.direction = MakeV3D(c * kSun.x + s * kSun.y, -s * kSun.x + c * kSun.y, kSun.z);
    l.front = 2.0f;
    l.back = 4.0f;
    SplatSetLights(0, {l});
}

tSplatPlane RaceViewPlane(const tCarCamera& camera) {
    const tTrackView& tv = TrackView();
    double k = tv.rows[1][2];
    tSplatPlane p;
    p.a = float(-k * tv.rows[0][2]);
    p.b = float(-k * tv.rows[1][2]);
    p.c = float(-k * tv.rows[2][2]);
    // PlaceInView took the camera off x and y, so d puts it back. The view's rotation is undone by
    // its transpose, which makes the sum over the third column the point's world z; at world z 0
    // the plane gives 64.
    p.d = float(64 - k * (tv.rows[0][2] * camera.x + tv.rows[1][2] * camera.y));
    p.bias = 1;
    return p;
}

M4 CarBodyView(const V3D& centre, float heading, const tCarCamera& camera) {
    M4 view = ViewTimes(M4Heading(heading));
    PlaceInView(view, centre, camera);
    return view;
}

void InitCarLight() { NearestNormalCode(MakeV3D(0, 0, -1)); }
