// Car drawing: bodies and their lit and shaded twins, shadow masks, wheel views, water, the
// per-car draw over the race canvas and the edge pass.
#include "game/render/qvcardraw.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"
#include "game/track/qvracetrack.h"

namespace {

tCarDrawSettings gSettings;
tCarDrawStats gStats;

// The world direction toward the sun.
const V3D kSun = {0.702f, -0.710f, -0.056f, 0};

// Under-water weights of the car's colour, in 256ths, by depth level.
constexpr int32_t kWaterWeights[12] = {82, 41, 21, 10, 5, 3, 1, 1, 0, 0, 0, 0};

// Ambient occlusion: shades taken off a voxel by how many of its 26 neighbours are solid (in
// sixteen steps of that count).
constexpr int32_t kOcclusion[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};

std::string Lower(const std::string& s) { return LowerCase(Trim(s)); }

bool Pick(const std::string& text, std::initializer_list<std::pair<const char*, uint8_t>> names, uint8_t& out) {
    std::string t = Lower(text);
    for (const auto& n : names)
        if (t == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

// ---- water ----

struct tWaterPixel {
    uint32_t* pixel;
    uint8_t value;
    uint32_t saved;
};
std::vector<tWaterPixel> gWater;
size_t gWaterRoom = 0;
bool gWaterCutNoted = false;

// ---- bodies ----

tSplatVolume BodyVolume(const tV3DModel& model, const std::vector<tV3DMaterial>& colouring) {
    tSplatVolume v;
    for (const tV3DMaterial& m : colouring) {
        tSplatMaterialDef d;
        d.colours = m.colours;
        d.shades = std::clamp(model.shades, 1, 16);
        v.materials.push_back(d);
    }
    v.Resize(model.width, model.height, model.depth, 1);
    for (int32_t z = 0; z < model.depth; z++)
        for (int32_t y = 0; y < model.height; y++) {
            const uint32_t* row = model.sheet->Row(z * model.height + y);
            for (int32_t x = 0; x < model.width; x++) {
                uint32_t p = row[x];
                int32_t material = int32_t((p >> 16) & 255);
                if ((p >> 24) != 255 || material == 0) continue;
                v.At(0, x, y, z) = int16_t(((material - 1) << 4) | int32_t((p >> 8) & 15));
            }
        }
    return v;
}

bool Solid(const tSplatVolume& v, int32_t x, int32_t y, int32_t z) {
    if (x < 0 || y < 0 || z < 0 || x >= v.sizeX || y >= v.sizeY || z >= v.sizeZ) return false;
    return v.At(0, x, y, z) >= 0;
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
                                n.x += float(dx);
                                n.y += float(dy);
                                n.z += float(dz);
                            }
                size_t at = (size_t(z) * size_t(v.sizeY) + size_t(y)) * size_t(v.sizeX) + size_t(x);
                v.codes[at] = uint8_t(NearestNormalCode(n));
            }
    return v;
}

// A wheel model as a splat model, its axle (the model's z) turned to run across the car (y).
std::unique_ptr<tSplatModel> WheelModel(const tV3DModel& model) {
    tSplatVolume v = BodyVolume(model, model.materials);
    return BuildSplatModel(v);
}

// Model axes of the car's frame in world space for a heading: model x along the car (nose at
// low x), y across, z down.
M4 HeadingMatrix(float heading) {
    float s, c;
    SinCos(heading, s, c);
    M4 m = M4Identity();
    m.m[0] = c;
    m.m[1] = -s;
    m.m[4] = s;
    m.m[5] = c;
    return m;
}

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

// A wheel's frame: the wheel model's axle (its y) runs across the car, turned by the steering.
M4 WheelMatrix(float heading, float steer) { return HeadingMatrix(heading + steer); }

void Translate(M4& view, const V3D& world, const tCarCamera& camera) {
    V3D p = ViewProject(world);
    view.m[3] = p.x - float(camera.x);
    view.m[7] = p.y - float(camera.y);
    view.m[11] = p.z;
}

V3D CarPoint(const V3D& centre, float heading, float along, float across, float down) {
    float s, c;
    SinCos(heading, s, c);
    return MakeV3D(centre.x + c * along - s * across, centre.y + s * along + c * across, centre.z + down);
}

}  // namespace

// ---- settings ----

tCarDrawSettings& CarDrawSettings() { return gSettings; }

bool ParseEdgeAA(const std::string& text, bool& on, std::string& error) {
    uint8_t v = 0;
    if (!Pick(text, {{"off", 0}, {"edge", 1}}, v)) {
        error = "--aa must be off or edge";
        return false;
    }
    on = v != 0;
    return true;
}

bool ParseLightMode(const std::string& text, uint8_t& mode, std::string& error) {
    if (Pick(text, {{"off", lmOff}, {"none", lmOff}, {"ao", lmAO}, {"flat", lmFlat}, {"face", lmFlat}, {"smooth", lmSmooth}, {"sun", lmSmooth}},
             mode))
        return true;
    error = "--light must be off, ao, flat or smooth";
    return false;
}

bool ParseShadowMode(const std::string& text, uint8_t& mode, std::string& error) {
    if (Pick(text, {{"off", shOff}, {"low", shLow}, {"high", shLow}, {"soft", shSoft}}, mode)) return true;
    error = "--shadow must be off, low or soft";
    return false;
}

bool ParseWheelQuality(const std::string& text, uint8_t& quality, std::string& error) {
    if (Pick(text,
             {{"medium", wqMedium}, {"auto", wqMedium}, {"low", wqLow}, {"cached", wqLow}, {"baked", wqLow}, {"high", wqHigh},
              {"smooth", wqHigh}},
             quality))
        return true;
    error = "--wheels must be low, medium or high";
    return false;
}

std::string LightModeName(uint8_t mode) {
    static const char* const names[] = {"off", "ao", "flat", "smooth"};
    return mode < 4 ? names[mode] : "?";
}
std::string ShadowModeName(uint8_t mode) {
    static const char* const names[] = {"off", "low", "soft"};
    return mode < 3 ? names[mode] : "?";
}
std::string WheelQualityName(uint8_t quality) {
    static const char* const names[] = {"medium", "low", "high"};
    return quality < 3 ? names[quality] : "?";
}
void SetShadowMode(uint8_t mode) { gSettings.shadow = std::min<uint8_t>(mode, shSoft); }

// ---- shadow masks ----

tShadowMask MakeShadowMask(const tSplatVolume& body) {
    int32_t x0 = body.sizeX, y0 = body.sizeY, x1 = -1, y1 = -1;
    std::vector<uint8_t> column(size_t(body.sizeX) * size_t(body.sizeY), 0);
    for (int32_t y = 0; y < body.sizeY; y++)
        for (int32_t x = 0; x < body.sizeX; x++)
            for (int32_t z = 0; z < body.sizeZ; z++)
                if (body.At(0, x, y, z) >= 0) {
                    column[size_t(y) * size_t(body.sizeX) + size_t(x)] = 1;
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                    break;
                }
    tShadowMask m;
    if (x1 < 0) return m;
    int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    m.cellScale = (std::max(w, h) + 1) * 2 + 4 > kShadowRow ? 1 : 2;
    m.width = (w + 1) * m.cellScale + 4;
    m.height = (h + 1) * m.cellScale + 4;
    if (m.width > kShadowRow || m.height > kShadowRow)
        ErrorF("shadow: a %dx%d voxel footprint is too big for its mask", {w, h});
    m.hard.assign(size_t(kShadowRow) * size_t(m.height), 0);
    m.soft.assign(m.hard.size(), 0);
    for (int32_t j = 0; j < m.height; j++)
        for (int32_t i = 0; i < m.width; i++) {
            int32_t vx = x0 + (i - 2 - m.cellScale / 2) / m.cellScale, vy = y0 + (j - 2 - m.cellScale / 2) / m.cellScale;
            if (i - 2 - m.cellScale / 2 < 0 || j - 2 - m.cellScale / 2 < 0 || vx > x1 || vy > y1) continue;
            m.hard[size_t(j) * kShadowRow + size_t(i)] = column[size_t(vy) * size_t(body.sizeX) + size_t(vx)];
        }
    static const int32_t weights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int32_t j = 1; j + 1 < m.height; j++)
        for (int32_t i = 1; i + 1 < m.width; i++) {
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++) s += weights[dy + 1][dx + 1] * m.Hard(i + dx, j + dy);
            if (s > 0) m.soft[size_t(j) * kShadowRow + size_t(i)] = uint8_t((16 - s) * 3 + 1);
        }
    // Mask pixel i lies at voxel x0 + (i - 2 - scale/2) / scale, the voxel's corner.
    m.originX = float(x0) - body.sizeX * 0.5f - float(2 + m.cellScale / 2) / m.cellScale;
    m.originY = float(y0) - body.sizeY * 0.5f - float(2 + m.cellScale / 2) / m.cellScale;
    return m;
}

void CastShadow(tPage& canvas, const tShadowMask& mask, bool soft, const V3D& ground, float heading, float scale,
                const tCarCamera& camera) {
    if (mask.width == 0) return;
    const tTrackView& tv = TrackView();
    // The canvas box of the mask's corners on the ground.
    float s, c;
    SinCos(heading, s, c);
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (int32_t k = 0; k < 4; k++) {
        float u = (mask.originX + (k & 1 ? float(mask.width) / mask.cellScale : 0)) * scale;
        float v = (mask.originY + (k & 2 ? float(mask.height) / mask.cellScale : 0)) * scale;
        V3D p = ViewProject(MakeV3D(ground.x + c * u - s * v, ground.y + s * u + c * v, ground.z));
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    tRect box{int32_t(std::floor(minX)) - camera.x, int32_t(std::floor(minY)) - camera.y, 0, 0};
    box.w = int32_t(std::ceil(maxX)) - camera.x - box.x + 1;
    box.h = int32_t(std::ceil(maxY)) - camera.y - box.y + 1;
    RectIntersect(box, canvas.Rect());
    if (RectEmpty(box)) return;
    // The ground's class: the canvas alpha where the car stands.
    V3D gp = ViewProject(ground);
    int32_t gx = int32_t(std::lround(gp.x)) - camera.x, gy = int32_t(std::lround(gp.y)) - camera.y;
    int32_t level = 256;
    if (RectContains(canvas.Rect(), gx, gy)) {
        uint32_t a = canvas.GetPixel(gx, gy).a;
        if (a > 0) level = int32_t(a);
    }
    int32_t full[17], light[17];
    for (int32_t w = 0; w <= 16; w++) {
        full[w] = int32_t(std::lround((1 - 0.42 * w / 16) * 256));
        light[w] = int32_t(std::lround((1 - 0.45 * 0.42 * w / 16) * 256));
    }
    // A canvas pixel back to the ground plane at the car's height, then into the mask.
    double a = tv.rows[0][0], b = tv.rows[0][1], cc = tv.rows[1][0], d = tv.rows[1][1];
    double det = a * d - b * cc;
    for (int32_t y = box.y; y < box.y + box.h; y++) {
        uint32_t* row = canvas.Row(y - canvas.originY) - canvas.originX;
        for (int32_t x = box.x; x < box.x + box.w; x++) {
            double px = x + camera.x + 0.5 - tv.rows[0][2] * ground.z, py = y + camera.y + 0.5 - tv.rows[1][2] * ground.z;
            double wx = (d * px - b * py) / det - ground.x, wy = (a * py - cc * px) / det - ground.y;
            double u = (c * wx + s * wy) / scale, v = (-s * wx + c * wy) / scale;
            int32_t i = int32_t(std::floor((u - mask.originX) * mask.cellScale));
            int32_t j = int32_t(std::floor((v - mask.originY) * mask.cellScale));
            if (i < 0 || j < 0 || i >= mask.width || j >= mask.height) continue;
            int32_t weight;
            if (soft) {
                uint8_t m = mask.Soft(i, j);
                if (m == 0) continue;
                weight = 16 - (m - 1) / 3;
            } else {
                if (!mask.Hard(i, j)) continue;
                weight = 16;
            }
            uint32_t& p = row[x];
            int32_t alpha = int32_t(p >> 24);
            int32_t f;
            if (level == 256 || alpha < level) f = full[weight];
            else if (alpha <= level + 1) f = light[weight];
            else continue;
            uint32_t r = (((p >> 16) & 255) * uint32_t(f) + 255) >> 8, g = (((p >> 8) & 255) * uint32_t(f) + 255) >> 8,
                     bl = ((p & 255) * uint32_t(f) + 255) >> 8;
            p = (p & 0xFF000000u) | (r << 16) | (g << 8) | bl;
        }
    }
}

// ---- wheel views ----

tWheelCache::tWheelCache(const tSplatModel& wheel, int32_t views, float scale) : scale_(scale) {
    if (views != 4 && views != 8 && views != 16) views = 16;
    auto page = tPage::CreateSize(64, 64, true);
    for (int32_t i = 0; i < views; i++) {
        float heading = float(2 * kPi * i / views);
        page->Clear(RGBA{0, 0, 0, 0});
        // The wheel's centre at the page's centre, the plane's 64 at the centre's height.
        M4 view = ViewTimes(WheelMatrix(heading, 0));
        view.m[3] = 32;
        view.m[7] = 32;
        view.m[11] = 0;
        tSplatTarget target{page.get(), 0, 0, tRect{0, 0, 64, 64}, true};
        tSplatPlane plane;
        // Relative to the centre: A = 64 - r12 z, z from the page pixel less the centre.
        const tTrackView& tv = TrackView();
        double k = tv.rows[1][2];
        plane.a = float(-k * tv.rows[0][2]);
        plane.b = float(-k * tv.rows[1][2]);
        plane.c = float(-k * tv.rows[2][2]);
        plane.d = float(64 + k * (tv.rows[0][2] * 32 + tv.rows[1][2] * 32));
        plane.bias = 0;
        SplatBegin(target, view, plane);
        SplatDraw(&wheel, true, 0, scale);
        SplatEnd();
        tWheelView v;
        v.first = int32_t(pixels_.size());
        v.minDepth = 1 << 20;
        v.maxDepth = -(1 << 20);
        int32_t x0 = 64, y0 = 64, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) {
                uint32_t p = page->Row(y)[x];
                uint32_t a = p >> 24;
                if (a == 0) continue;
                if (a == 1 || a == 255 || x < 2 || y < 2 || x >= 62 || y >= 62) usable_ = false;
                int32_t depth = int32_t(a) - 64;
                pixels_.push_back({int16_t(x - 32), int16_t(y - 32), int16_t(depth), p & 0xFFFFFF});
                v.minDepth = std::min(v.minDepth, depth);
                v.maxDepth = std::max(v.maxDepth, depth);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        v.count = int32_t(pixels_.size()) - v.first;
        v.valid = v.count > 0;
        if (v.valid) v.rect = tRect{x0 - 32, y0 - 32, x1 - x0 + 1, y1 - y0 + 1};
        views_.push_back(v);
    }
}

int32_t tWheelCache::ViewFor(float heading) const {
    int32_t n = Views();
    int32_t i = int32_t(std::lround(WrapAngle2Pi(heading) / (2 * kPi) * n));
    return ((i % n) + n) % n;
}

std::unique_ptr<tWheelCache> CacheWheelViews(const tSplatModel& wheel, int32_t views, float scale) {
    return std::make_unique<tWheelCache>(wheel, views, scale);
}

// ---- set-up ----

const tSplatModel* tCarLook::Body(uint8_t light) const {
    if (light == lmAO && ao) return ao.get();
    if ((light == lmFlat || light == lmSmooth) && twin) return twin.get();
    return plain.get();
}

namespace {

void BuildBodies(tCarLook& look, const tBuiltCar& built) {
    if (!built.model || !built.model->sheet || built.model->sheet->Empty()) Error("car body: no model for the splat");
    const std::vector<tV3DMaterial>& colouring = PaintCar(built.car, built.paint);
    look.volume = BodyVolume(*built.model, colouring);
    look.plain = BuildSplatModel(look.volume);
    if (look.plain->VoxelCount(0) == 0) Error("car body: no model for the splat");
    look.ao = BuildSplatModel(OccludedVolume(look.volume));
    look.twin = BuildSplatModel(CodedVolume(look.volume));
    look.car = built.car;
    look.paintKey = CarPaintKey(built.paint, built.wheel);
}

}  // namespace

void SetupCarDrawing(tCarLook& look, const tBuiltCar& built) {
    BuildBodies(look, built);
    const tCarDef& def = GarageCars()[size_t(built.car)];
    look.axleFront = def.axleFront;
    look.axleRear = def.axleRear;
    look.halfTrack = def.axleHalfTrack;
    look.axleDrop = def.axleDrop;
    look.wheel.reset();
    look.wheelViews.reset();
    if (built.wheelModel && built.wheelModel->sheet && !built.wheelModel->sheet->Empty()) {
        look.wheel = WheelModel(*built.wheelModel);
        int32_t w = built.wheel >= 0 ? built.wheel : FindWheel(def.wheel);
        if (w >= 0) look.wheelRadius = GarageWheels()[size_t(w)].radius;
        // The wheel's disc lies in its model's x-z plane.
        int32_t disc = std::max(built.wheelModel->width, built.wheelModel->depth);
        look.wheelScale = look.scale * look.wheelRadius * 2 / float(std::max(1, disc));
        look.wheelViews = CacheWheelViews(*look.wheel, 16, look.wheelScale);
    }
    M4 view = ViewTimes(HeadingMatrix(0.7f));
    int32_t extent = SplatExtent(look.plain.get(), look.scale, view);
    SplatReserve(extent);
    gWaterRoom = std::max(gWaterRoom, size_t(extent) * size_t(extent));
    gWater.reserve(gWaterRoom);
    look.shadow = MakeShadowMask(look.volume);
    look.lastRect = tRect{};
}

void RepaintCar(tCarLook& look, const tBuiltCar& built) {
    if (!built.model || !built.model->sheet) Error("car body: no model for the splat");
    if (look.plain && (built.model->width != look.volume.sizeX || built.model->height != look.volume.sizeY ||
                       built.model->depth != look.volume.sizeZ))
        Error("car repainted with a body of another size");
    tCarLook fresh;
    BuildBodies(fresh, built);
    look.volume = std::move(fresh.volume);
    look.plain = std::move(fresh.plain);
    look.ao = std::move(fresh.ao);
    look.twin = std::move(fresh.twin);
    look.car = fresh.car;
    look.paintKey = fresh.paintKey;
}

bool RepaintRaceCar(tCarLook& look, const tBuiltCar& built) {
    try {
        RepaintCar(look, built);
        return true;
    } catch (const tGeneralError& e) {
        Warn(e.Message());
        return false;
    }
}

// ---- light, planes and views ----

void RebuildCarLight(float heading) {
    // The world direction turned into the car's frame: the inverse of the heading's turn.
    float s, c;
    SinCos(heading, s, c);
    tSplatLight l;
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
    p.d = float(64 - k * (tv.rows[0][2] * camera.x + tv.rows[1][2] * camera.y));
    p.bias = 1;
    return p;
}

M4 CarBodyView(const V3D& centre, float heading, const tCarCamera& camera) {
    M4 view = ViewTimes(HeadingMatrix(heading));
    Translate(view, centre, camera);
    return view;
}

// ---- water ----

void WaterRect(tPage& canvas, const tRaceTrack& track, const tRect& rect, const tCarCamera& camera) {
    tRect r = rect;
    RectIntersect(r, canvas.Rect());
    gWater.clear();
    if (RectEmpty(r)) return;
    size_t room = std::max(gWaterRoom, size_t(1));
    if (size_t(r.w) * size_t(r.h) > room) {
        if (!gWaterCutNoted)
            InfoF("water: a %dx%d rect over the room for %d, cut to fit", {r.w, r.h, int64_t(room)});
        gWaterCutNoted = true;
        r.h = std::max(1, int32_t(room / size_t(r.w)));
        if (size_t(r.w) > room) r.w = int32_t(room);
    }
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        int32_t py = y + camera.y;
        if (py < 0 || py >= track.MaskHeight()) continue;
        uint32_t* row = canvas.Row(y - canvas.originY) - canvas.originX;
        for (int32_t x = r.x; x < r.x + r.w; x++) {
            int32_t px = x + camera.x;
            if (px < 0 || px >= track.MaskWidth()) continue;
            int32_t cx = px / kTrackCell, cy = py / kTrackCell;
            if (cx >= track.CellsAcross() || cy >= track.CellsDown()) continue;
            uint8_t mark = track.CellMark(cx, cy);
            if (!(mark & (cmSomeLiquid | cmAllLiquid))) continue;
            uint8_t value = track.MaskAt(px, py);
            uint32_t& p = row[x];
            if (value == 0 || value < (p >> 24)) continue;
            if (!(mark & cmAllLiquid) && !track.TerrainRecordAtWorld(GroundAtPicture(float(px), float(py))).liquid) continue;
            gWater.push_back({&p, value, p});
            p &= 0xFFFFFF;
        }
    }
}

uint32_t UnderWater(uint32_t car, uint32_t water, int32_t depth) {
    uint32_t weight = uint32_t(kWaterWeights[std::clamp(depth, 1, 12) - 1]);
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 24; shift += 8)
        out |= (((car >> shift & 255) * weight + (water >> shift & 255) * (256 - weight)) >> 8) << shift;
    return out;
}

void WaterScan(tPage&) {
    for (const tWaterPixel& w : gWater) {
        uint32_t p = *w.pixel;
        int32_t a = int32_t(p >> 24);
        if (a == 0) {
            *w.pixel = (w.saved & 0xFFFFFF) | (uint32_t(w.value) << 24);
            continue;
        }
        if (a >= w.value) continue;
        *w.pixel = UnderWater(p, w.saved, w.value - a) | (uint32_t(w.value) << 24);
        gStats.sunk++;
    }
    gWater.clear();
}

// ---- one car ----

tRect DrawRaceCar(tCarLook& look, const tCar& car, tPage& canvas, const tCarCamera& camera) {
    const tSplatModel* body = look.Body(gSettings.light);
    if (!body) return tRect{};
    float heading = car.heading;
    float wheelRadius = look.wheelRadius * look.scale;
    float wheelBottom = car.position.z + look.rideHeight * 0.5f + car.SuspensionOffset();
    float wheelZ = wheelBottom - wheelRadius;
    float bodyBottom = wheelBottom - (look.wheelRadius - look.axleDrop) * look.scale;
    V3D centre = MakeV3D(car.position.x, car.position.y, bodyBottom - look.volume.sizeZ * 0.5f * look.scale);

    // 1. Project: the square that holds the body and its wheels.
    M4 view = CarBodyView(centre, heading, camera);
    int32_t extent = SplatExtent(body, look.scale, view);
    tRect rect{int32_t(std::lround(view.m[3])) - extent / 2, int32_t(std::lround(view.m[7])) - extent / 2, extent, extent};
    RectIntersect(rect, canvas.Rect());
    look.lastRect = rect;
    if (RectEmpty(rect)) return tRect{};

    // 2. Shadow, on the ground under the car.
    if (gSettings.shadow != shOff) {
        float groundZ = car.GroundHeight();
        CastShadow(canvas, look.shadow, gSettings.shadow == shSoft, MakeV3D(centre.x, centre.y, groundZ), heading,
                   look.scale, camera);
    }
    // 3. Water under the rectangle.
    bool wet = false;
    if (camera.track && camera.track->CellsAcross() > 0) {
        WaterRect(canvas, *camera.track, rect, camera);
        wet = !gWater.empty();
    }
    // 4. Light.
    bool lit = gSettings.light != lmOff;
    if (lit) RebuildCarLight(heading);
    const_cast<tSplatModel*>(body)->lighting =
        gSettings.light == lmSmooth ? slCodesAndFaces : (gSettings.light == lmFlat ? slCodes : slFaces);

    // 5. Body and wheels in one batch.
    tSplatTarget target{&canvas, 0, 0, rect, true};
    SplatBegin(target, view, RaceViewPlane(camera));
    SplatDraw(body, lit, 0, look.scale);
    bool cached = gSettings.wheels == wqLow && look.wheelViews && look.wheelViews->Usable();
    struct tWheelSpot {
        V3D centre;
        float steer;
    } spots[4];
    for (int32_t w = 0; w < 4; w++) {
        float along = (w < 2 ? look.axleFront : look.axleRear) * look.scale;
        float across = (w & 1 ? look.halfTrack : -look.halfTrack) * look.scale;
        spots[w] = {CarPoint(MakeV3D(centre.x, centre.y, wheelZ), heading, along, across, 0), w < 2 ? car.steerAngle : 0};
    }
    if (look.wheel && !cached) {
        for (const tWheelSpot& s : spots) {
            M4 wv = ViewTimes(WheelMatrix(heading, s.steer));
            Translate(wv, s.centre, camera);
            SplatDrawWith(look.wheel.get(), lit, 0, look.wheelScale, wv);
        }
    }
    tRect drawn = SplatEnd();
    if (look.wheel && cached) {
        // Cached views: each pixel's alpha is the wheel centre's plus its stored depth; the body
        // drawn just before wins a tie.
        for (const tWheelSpot& s : spots) {
            V3D p = ViewProject(s.centre);
            int32_t cx = int32_t(std::lround(p.x)) - camera.x, cy = int32_t(std::lround(p.y)) - camera.y;
            float centreAlpha = 64 - float(TrackView().rows[1][2]) * s.centre.z;
            const tWheelView& v = look.wheelViews->View(look.wheelViews->ViewFor(heading + s.steer));
            const tWheelPixel* px = look.wheelViews->Pixels() + v.first;
            for (int32_t i = 0; i < v.count; i++) {
                int32_t x = cx + px[i].x, y = cy + px[i].y;
                if (!RectContains(rect, x, y)) continue;
                int32_t a = std::clamp(int32_t(std::lround(centreAlpha)) + px[i].depth, 1, 255);
                uint32_t& t = canvas.Row(y - canvas.originY)[x - canvas.originX];
                if (int32_t(t >> 24) < a) t = px[i].colour | (uint32_t(a) << 24);
            }
        }
        drawn = rect;
    }
    // 6. Water back, or blended over what sank.
    if (wet) WaterScan(canvas);
    gStats.draws++;
    if (wet) gStats.wet++;
    gStats.area += RectArea(rect);
    return rect;
}

// ---- the edge pass ----

namespace {

void SmoothRect(tPage& canvas, const tRect& r) {
    if (RectEmpty(r)) return;
    int32_t w = r.w;
    // Three rows of alphas and colours, each padded by one pixel with the edge values repeated.
    std::vector<uint32_t> rows[3];
    auto load = [&](int32_t y, std::vector<uint32_t>& out) {
        int32_t yy = std::clamp(y, r.y, r.y + r.h - 1);
        const uint32_t* src = canvas.Row(yy - canvas.originY) + (r.x - canvas.originX);
        out.resize(size_t(w) + 2);
        std::copy(src, src + w, out.begin() + 1);
        out[0] = src[0];
        out[size_t(w) + 1] = src[w - 1];
    };
    load(r.y - 1, rows[0]);
    load(r.y, rows[1]);
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        load(y + 1, rows[2]);
        uint32_t* dst = canvas.Row(y - canvas.originY) + (r.x - canvas.originX);
        const std::vector<uint32_t>&up = rows[0], &mid = rows[1], &down = rows[2];
        for (int32_t i = 0; i < w; i++) {
            uint32_t p = mid[size_t(i) + 1];
            int32_t a = int32_t(p >> 24);
            uint32_t l = mid[size_t(i)], rr = mid[size_t(i) + 2], u = up[size_t(i) + 1], d = down[size_t(i) + 1];
            int32_t al = int32_t(l >> 24), ar = int32_t(rr >> 24), au = int32_t(u >> 24), ad = int32_t(d >> 24);
            if (std::abs(al - ar) <= 2 && std::abs(au - ad) <= 2) continue;
            uint32_t hp = std::abs(al - a) >= std::abs(ar - a) ? l : rr;
            uint32_t vp = std::abs(au - a) >= std::abs(ad - a) ? u : d;
            uint32_t out = p & 0xFF000000u;
            for (int32_t shift = 0; shift < 24; shift += 8) {
                uint32_t c = (6 * ((p >> shift) & 255) + ((hp >> shift) & 255) + ((vp >> shift) & 255)) / 8;
                out |= c << shift;
            }
            dst[i] = out;
        }
        std::swap(rows[0], rows[1]);
        std::swap(rows[1], rows[2]);
    }
}

// r minus cut, in up to four pieces.
void Subtract(const tRect& r, const tRect& cut, std::vector<tRect>& out) {
    tRect o = r;
    RectIntersect(o, cut);
    if (RectEmpty(o)) {
        out.push_back(r);
        return;
    }
    if (o.y > r.y) out.push_back({r.x, r.y, r.w, o.y - r.y});
    if (o.y + o.h < r.y + r.h) out.push_back({r.x, o.y + o.h, r.w, r.y + r.h - o.y - o.h});
    if (o.x > r.x) out.push_back({r.x, o.y, o.x - r.x, o.h});
    if (o.x + o.w < r.x + r.w) out.push_back({o.x + o.w, o.y, r.x + r.w - o.x - o.w, o.h});
}

}  // namespace

void EdgeAAPass(tPage& canvas, const std::vector<tRect>& rects) {
    std::vector<tRect> done;
    for (const tRect& given : rects) {
        tRect r = given;
        RectIntersect(r, canvas.Rect());
        if (RectEmpty(r)) continue;
        std::vector<tRect> pieces{r};
        for (const tRect& d : done) {
            std::vector<tRect> next;
            for (const tRect& p : pieces) Subtract(p, d, next);
            pieces.swap(next);
        }
        for (const tRect& p : pieces) SmoothRect(canvas, p);
        done.push_back(r);
    }
}

// ---- previews ----

void ReserveCarPreview(float scale) { SplatReserve(int32_t(std::ceil(48 * std::max(scale, 1.0f))) + 8); }

tRect DrawCarPreview(tPage& page, tCarLook& look, float scale, float yaw) {
    const tSplatModel* body = look.Body(gSettings.light);
    if (!body) return tRect{};
    M4 view = ViewTimes(HeadingMatrix(yaw));
    view.m[3] = page.width * 0.5f + page.originX;
    view.m[7] = page.height * 0.5f + page.originY;
    view.m[11] = 0;
    RebuildCarLight(yaw);
    tSplatTarget target{&page, 0, 0, page.Rect(), false};
    SplatBegin(target, view, tSplatPlane{});
    bool lit = gSettings.light != lmOff;
    SplatDraw(body, lit, 0, scale);
    if (look.wheel) {
        float z = (look.volume.sizeZ * 0.5f - look.axleDrop) * scale;
        for (int32_t w = 0; w < 4; w++) {
            float along = (w < 2 ? look.axleFront : look.axleRear) * scale;
            float across = (w & 1 ? look.halfTrack : -look.halfTrack) * scale;
            V3D p = CarPoint(MakeV3D(0, 0, z), yaw, along, across, 0);
            M4 wv = ViewTimes(WheelMatrix(yaw, 0));
            V3D q = ViewProject(p);
            wv.m[3] = q.x + view.m[3];
            wv.m[7] = q.y + view.m[7];
            wv.m[11] = q.z;
            SplatDrawWith(look.wheel.get(), lit, 0, look.wheelScale / look.scale * scale, wv);
        }
    }
    tRect r = SplatEnd();
    EdgeAAPass(page, {r});
    return r;
}

// ---- statistics ----

tCarDrawStats& CarDrawStats() { return gStats; }

std::string CarDrawStatsText() {
    return Format("cars drawn: draws=%d wet=%d area=%d sunk=%d", {gStats.draws, gStats.wet, gStats.area, gStats.sunk});
}
