// Car drawing: bodies, shadow masks, the per-car draw over the race canvas, previews and the
// quality settings.
#include "game/render/qvcardraw.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"
#include "game/render/qvcarwater.h"
#include "game/render/qvedgeaa.h"
#include "game/track/qvracetrack.h"

namespace {

// Running totals that DrawRaceCar adds to; CarDrawStats hands out a reference, so a caller can
// change them.
tCarDrawStats gStats;

std::string Lower(const std::string& s) { return LowerCase(Trim(s)); }

// Looks a setting's word up with case and outer blanks ignored, so the names in the tables must be
// lower case. On a miss out keeps its value, and the callers rely on that to leave the old setting
// in place.
bool Pick(const std::string& text, std::initializer_list<std::pair<const char*, uint8_t>> names, uint8_t& out) {
    std::string t = Lower(text);
    for (const auto& n : names)
        if (t == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

// A wheel model as a splat model, its axle (the model's z) turned to run across the car (y).
std::unique_ptr<tSplatModel> WheelModel(const tV3DModel& model) {
    // The wheel goes through the same volume builder as a body, with its own materials where a
    // body takes its paint's colouring.
    tSplatVolume v = CarBodyVolume(model, model.materials);
    return BuildSplatModel(v);
}

// A point given in the car's own axes, turned by the heading and moved to centre. At heading 0
// along adds to x and across to y; z grows downwards, so down is added to it.
V3D CarPoint(const V3D& centre, float heading, float along, float across, float down) {
    float s, c;
    SinCos(heading, s, c);
    return MakeV3D(centre.x + c * along - s * across, centre.y + s * along + c * across, centre.z + down);
}

}  // namespace

// ---- settings ----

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
    // Indexed by the mode's value, so the order must follow the lm constants; a value past the end
    // gives "?".
    static const char* const names[] = {"off", "ao", "flat", "smooth"};
    return mode < 4 ? names[mode] : "?";
}
std::string ShadowModeName(uint8_t mode) {
    static const char* const names[] = {"off", "low", "soft"};
    return mode < 3 ? names[mode] : "?";
}
std::string WheelQualityName(uint8_t quality) {
    // Indexed by the quality's value, which is why the names do not run from low to high.
    static const char* const names[] = {"medium", "low", "high"};
    return quality < 3 ? names[quality] : "?";
}

// ---- shadow masks ----

tShadowMask MakeShadowMask(const tSplatVolume& body) {
    // The footprint's bounds start inside out, so x1 is still -1 after the scan when the body
    // holds no voxel.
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
                    // One solid voxel is enough to shade the column, so the rest of its height is
                    // skipped.
                    break;
                }
    tShadowMask m;
    // An empty body gives a mask of width 0, which CastShadow tests for and skips.
    if (x1 < 0) return m;
    int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    // Two mask pixels a voxel when the longer side still fits a row, else one. A 40 by 20
    // footprint at scale 2 needs 41 * 2 + 4 = 86 by 21 * 2 + 4 = 46 pixels.
    m.cellScale = (std::max(w, h) + 1) * 2 + 4 > kShadowRow ? 1 : 2;
    m.width = (w + 1) * m.cellScale + 4;
    m.height = (h + 1) * m.cellScale + 4;
    if (m.width > kShadowRow || m.height > kShadowRow)
        ErrorF("shadow: a %dx%d voxel footprint is too big for its mask", {w, h});
    // Rows are kShadowRow bytes apart whatever the mask's width, so the index is j * kShadowRow +
    // i.
    m.hard.assign(size_t(kShadowRow) * size_t(m.height), 0);
    m.soft.assign(m.hard.size(), 0);
    for (int32_t j = 0; j < m.height; j++)
        for (int32_t i = 0; i < m.width; i++) {
            int32_t vx = x0 + (i - 2 - m.cellScale / 2) / m.cellScale, vy = y0 + (j - 2 - m.cellScale / 2) / m.cellScale;
            // The sign is tested before the quotient is trusted, because integer division
            // truncates towards zero. At scale 2 pixel 3 is the first on voxel x0, while pixel 2
            // gives -1 / 2 = 0 and would wrongly land on it too.
            if (i - 2 - m.cellScale / 2 < 0 || j - 2 - m.cellScale / 2 < 0 || vx > x1 || vy > y1) continue;
            m.hard[size_t(j) * kShadowRow + size_t(i)] = column[size_t(vy) * size_t(body.sizeX) + size_t(vx)];
        }
    // The weights sum to 16, so a pixel deep inside the footprint reaches s = 16. The empty border
    // around the footprint leaves room for the blur to spread by one pixel.
    static const int32_t weights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int32_t j = 1; j + 1 < m.height; j++)
        for (int32_t i = 1; i + 1 < m.width; i++) {
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++) s += weights[dy + 1][dx + 1] * m.Hard(i + dx, j + dy);
            // Stored so that 0 means no shadow: s = 16 becomes 1 and s = 1 becomes 46. CastShadow
            // turns it back with 16 - (m - 1) / 3, so the two formulas must change together.
            if (s > 0) m.soft[size_t(j) * kShadowRow + size_t(i)] = uint8_t((16 - s) * 3 + 1);
        }
    // Mask pixel i lies at voxel x0 + (i - 2 - scale/2) / scale, the voxel's corner.
    m.originX = float(x0) - body.sizeX * 0.5f - float(2 + m.cellScale / 2) / m.cellScale;
    // The origin is in voxels from the body's centre, about which CastShadow turns the mask. With
    // sizeX 40, x0 4 and scale 2, originX is 4 - 20 - 1.5 = -17.5, so pixel 3 lies at -16, the
    // left edge of voxel 4.
    m.originY = float(y0) - body.sizeY * 0.5f - float(2 + m.cellScale / 2) / m.cellScale;
    return m;
}

// Darkens the canvas under the mask by going from canvas pixels back to mask pixels, so no holes
// appear however the mask is turned or scaled. Returns the clipped box it walked, which can be
// larger than the shadow itself, or an empty one when there is nothing to draw.
tRect CastShadow(tPage& canvas, const tShadowMask& mask, bool soft, const V3D& ground, float heading, float scale,
                 const tCarCamera& camera) {
    if (mask.width == 0) return tRect{};
    const tTrackView& tv = TrackView();
    // The canvas box of the mask's corners on the ground.
    float s, c;
    SinCos(heading, s, c);
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (int32_t k = 0; k < 4; k++) {
        // Bit 0 of k picks the mask's left or right edge and bit 1 its near or far one, which
        // gives the four corners.
        float u = (mask.originX + (k & 1 ? float(mask.width) / mask.cellScale : 0)) * scale;
        float v = (mask.originY + (k & 2 ? float(mask.height) / mask.cellScale : 0)) * scale;
        V3D p = ViewProject(MakeV3D(ground.x + c * u - s * v, ground.y + s * u + c * v, ground.z));
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    tRect box{int32_t(std::floor(minX)) - camera.x, int32_t(std::floor(minY)) - camera.y, 0, 0};
    // Floor on one side and ceiling plus one on the other take in pixels that are partly covered.
    // The size is taken before clipping, while box.x is still the unclipped edge.
    box.w = int32_t(std::ceil(maxX)) - camera.x - box.x + 1;
    box.h = int32_t(std::ceil(maxY)) - camera.y - box.y + 1;
    RectIntersect(box, canvas.Rect());
    if (RectEmpty(box)) return tRect{};
    // The ground's class: the canvas alpha where the car stands.
    V3D gp = ViewProject(ground);
    int32_t gx = int32_t(std::lround(gp.x)) - camera.x, gy = int32_t(std::lround(gp.y)) - camera.y;
    // 256 is above any pixel's alpha, so when the car's point is off the canvas or has alpha 0,
    // the whole shadow gets the full shade.
    int32_t level = 256;
    if (RectContains(canvas.Rect(), gx, gy)) {
        uint32_t a = canvas.GetPixel(gx, gy).a;
        if (a > 0) level = int32_t(a);
    }
    // Brightness factors in 256ths for blur weights 0 to 16. At weight 16 full is 0.58 * 256,
    // rounded to 148, and light is 0.811 * 256, rounded to 208.
    int32_t full[17], light[17];
    for (int32_t w = 0; w <= 16; w++) {
        full[w] = int32_t(std::lround((1 - 0.42 * w / 16) * 256));
        light[w] = int32_t(std::lround((1 - 0.45 * 0.42 * w / 16) * 256));
    }
    // A canvas pixel back to the ground plane at the car's height, then into the mask: an affine
    // map, stepped along each row.
    double a = tv.rows[0][0], b = tv.rows[0][1], cc = tv.rows[1][0], d = tv.rows[1][1];
    // The view's x and y terms must not be parallel: the inverse below divides by det.
    double det = a * d - b * cc;
    auto maskAt = [&](double px, double py, double& i, double& j) {
        // Half a pixel is added to sample at pixel centres, and the share of the ground's height
        // in the projection is taken out, which leaves a 2x2 system in x and y.
        px += camera.x + 0.5 - tv.rows[0][2] * ground.z;
        py += camera.y + 0.5 - tv.rows[1][2] * ground.z;
        double wx = (d * px - b * py) / det - ground.x, wy = (a * py - cc * px) / det - ground.y;
        // Turns the offset back by the heading, then goes from world units to voxels and on to
        // mask pixels; the inverse of the corner mapping above.
        i = ((c * wx + s * wy) / scale - mask.originX) * mask.cellScale;
        j = ((-s * wx + c * wy) / scale - mask.originY) * mask.cellScale;
    };
    // Three samples give the constant steps per column and per row, so the inner loop needs
    // additions alone.
    double i0, j0, i1, j1, i2, j2;
    maskAt(box.x, box.y, i0, j0);
    maskAt(box.x + 1, box.y, i1, j1);
    maskAt(box.x, box.y + 1, i2, j2);
    double didx = i1 - i0, djdx = j1 - j0, didy = i2 - i0, djdy = j2 - j0;
    for (int32_t y = box.y; y < box.y + box.h; y++) {
        // The pointer is shifted by the canvas origin so that x and y can stay in the coordinates
        // of canvas.Rect().
        uint32_t* row = canvas.Row(y - canvas.originY) - canvas.originX;
        double fi = i0 + didy * (y - box.y), fj = j0 + djdy * (y - box.y);
        for (int32_t x = box.x; x < box.x + box.w; x++, fi += didx, fj += djdx) {
            // Tested before the conversion to int, since -0.5 would truncate to 0 and smear the
            // mask's first row and column.
            if (fi < 0 || fj < 0 || fi >= mask.width || fj >= mask.height) continue;
            int32_t i = int32_t(fi), j = int32_t(fj);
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
            // The alpha of a pixel tells its level against the ground under the car. With level
            // 80, alpha 79 gets the full shade, 80 and 81 the lighter one, and from 82 up the
            // pixel is left as it is.
            if (level == 256 || alpha < level) f = full[weight];
            else if (alpha <= level + 1) f = light[weight];
            else continue;
            // Adding 255 before the shift rounds up, so a factor of 256 would give back the same
            // colour.
            uint32_t r = (((p >> 16) & 255) * uint32_t(f) + 255) >> 8, g = (((p >> 8) & 255) * uint32_t(f) + 255) >> 8,
                     bl = ((p & 255) * uint32_t(f) + 255) >> 8;
            // Alpha is kept, because the car drawn afterwards is tested against it.
            p = (p & 0xFF000000u) | (r << 16) | (g << 8) | bl;
        }
    }
    return box;
}

// ---- set-up ----

const tSplatModel* tCarLook::Body(uint8_t light) const {
    // Falls back to the plain body when the model that the light mode wants has not been built.
    if (light == lmAO && ao) return ao.get();
    if ((light == lmFlat || light == lmSmooth) && twin) return twin.get();
    return plain.get();
}

namespace {

// Makes the plain, occluded and coded bodies from one volume, so they share its size and shape.
// The car, model and paint key are stored last, as the record that RepaintCar compares against.
void BuildBodies(tCarLook& look, const tBuiltCar& built) {
    if (!built.model || !built.model->sheet || built.model->sheet->Empty()) Error("car body: no model for the splat");
    const std::vector<tV3DMaterial>& colouring = PaintCodeColouring(built.car, built.paint);
    look.volume = CarBodyVolume(*built.model, colouring);
    look.plain = BuildSplatModel(look.volume);
    if (look.plain->VoxelCount(0) == 0) Error("car body: no model for the splat");
    look.ao = BuildSplatModel(OccludedVolume(look.volume));
    look.twin = BuildSplatModel(CodedVolume(look.volume));
    look.car = built.car;
    look.model = built.model;
    look.paintKey = CarPaintKey(built.paint, built.wheel);
}

}  // namespace

// Fills a look from a built car: bodies first, then axle measures, wheels, drawing room and the
// shadow mask, which needs the volume that BuildBodies made. built.car must be a valid index into
// GarageCars().
void SetupCarDrawing(tCarLook& look, const tBuiltCar& built, const tCarDrawSettings& settings) {
    BuildBodies(look, built);
    look.settings = settings;
    const tCarDef& def = GarageCars()[size_t(built.car)];
    look.axleFront = def.axleFront;
    look.axleRear = def.axleRear;
    look.halfTrack = def.axleHalfTrack;
    look.axleDrop = def.axleDrop;
    // Cleared first, so that a look set up again for a car without a wheel model does not keep the
    // old wheels.
    look.wheel.reset();
    look.wheelViews.reset();
    look.tyreShape.reset();
    if (built.wheelModel && built.wheelModel->sheet && !built.wheelModel->sheet->Empty()) {
        look.wheel = WheelModel(*built.wheelModel);
        if (settings.tyres) look.tyreShape = TyreShapeOf(*built.wheelModel);
        // A negative wheel stands for the one named in the car's definition. If that name is not
        // found either, wheelRadius keeps the value it had.
        int32_t w = built.wheel >= 0 ? built.wheel : FindWheel(def.wheel);
        if (w >= 0) look.wheelRadius = GarageWheels()[size_t(w)].radius;
        // The wheel's disc lies in its model's x-z plane.
        int32_t disc = std::max(built.wheelModel->width, built.wheelModel->depth);
        // Scales the wheel model so that its disc spans the wheel's diameter. A radius of 3 at
        // look scale 2 with a disc of 12 voxels gives 2 * 3 * 2 / 12 = 1.
        look.wheelScale = look.scale * look.wheelRadius * 2 / float(std::max(1, disc));
        look.wheelViews = CacheWheelViews(*look.wheel, 16, look.wheelScale);
    }
    // The room is measured with the body turned by 0.7 rad, about 40 degrees, and taken here once
    // rather than in the draw.
    M4 view = ViewTimes(M4Heading(0.7f));
    int32_t extent = SplatExtent(look.plain.get(), look.scale, view);
    SplatReserve(extent);
    // The water needs room for as many pixels as the square that CarRect can return at this
    // extent.
    SetWaterRoom(size_t(extent) * size_t(extent));
    look.shadow = MakeShadowMask(look.volume);
    look.lastRect = tRect{};
}

// Swaps the bodies of a look for those of another paint; its wheels, scale, settings and shadow
// mask stay as SetupCarDrawing left them. It returns early when model, car and paint key are
// unchanged, which saves building three models.
void RepaintCar(tCarLook& look, const tBuiltCar& built) {
    if (!built.model || !built.model->sheet) Error("car body: no model for the splat");
    // The bodies are kept against the paint they were built for.
    if (look.plain && look.model == built.model && look.car == built.car &&
        look.paintKey == CarPaintKey(built.paint, built.wheel))
        return;
    // The shadow mask and the room for drawing were made for the old body's size and are not made
    // again here.
    if (look.plain && (built.model->width != look.volume.sizeX || built.model->height != look.volume.sizeY ||
                       built.model->depth != look.volume.sizeZ))
        Error("car repainted with a body of another size");
    // Built aside and moved over at the end: if BuildBodies throws, the look still has its old
    // bodies whole.
    tCarLook fresh;
    BuildBodies(fresh, built);
    look.volume = std::move(fresh.volume);
    look.plain = std::move(fresh.plain);
    look.ao = std::move(fresh.ao);
    look.twin = std::move(fresh.twin);
    look.car = fresh.car;
    look.model = fresh.model;
    look.paintKey = fresh.paintKey;
}

// For use during a race: a repaint that fails with a tGeneralError becomes a warning and false,
// and the car goes on with the bodies it had.
bool RepaintRaceCar(tCarLook& look, const tBuiltCar& built) {
    try {
        RepaintCar(look, built);
        return true;
    } catch (const tGeneralError& e) {
        Warn(e.Message());
        return false;
    }
}

// ---- tyres ----

namespace {
// The weak pointer lets a shape die with the last look that holds it. The sheet is kept because
// the map's key is a bare address, which may later belong to a model with another sheet.
struct tShapeEntry {
    std::weak_ptr<const tTyreShape> shape;
    const tPage* sheet = nullptr;
};
std::map<const tV3DModel*, tShapeEntry> gTyreShapes;
}  // namespace

std::shared_ptr<const tTyreShape> TyreShapeOf(const tV3DModel& wheel) {
    // Makes an empty entry for a new wheel. The reference stays good while others are erased
    // below, as std::map does not move its nodes, and the loop spares this wheel's own entry.
    tShapeEntry& e = gTyreShapes[&wheel];
    std::shared_ptr<const tTyreShape> shape = e.shape.lock();
    if (shape && e.sheet == wheel.sheet.get()) return shape;
    // Entries whose shapes went with their looks are dropped on the way.
    for (auto i = gTyreShapes.begin(); i != gTyreShapes.end();)
        i = i->second.shape.expired() && i->first != &wheel ? gTyreShapes.erase(i) : std::next(i);
    // Also reached when the shape is alive but was made from another sheet; looks that hold the
    // old shape keep it through their own pointers.
    shape = std::make_shared<const tTyreShape>(wheel);
    e.shape = shape;
    e.sheet = wheel.sheet.get();
    return shape;
}

// Hands the roster one shape pointer per look, in the same order, with nullptr for cars that use
// the shared wheel model. The pointers are raw: the looks own the shapes.
void PrepareCarTyres(tRaceRoster& roster, const std::vector<const tCarLook*>& looks) {
    std::vector<const tTyreShape*> shapes;
    // Only the player's car wears its own tyres.
    for (size_t i = 0; i < looks.size(); i++) {
        const tCarLook* look = looks[i];
        bool own = int32_t(i) == roster.PlayerCar() && look && look->settings.tyres;
        shapes.push_back(own ? look->tyreShape.get() : nullptr);
    }
    roster.PrepareTyres(shapes);
}

// ---- one car ----

namespace {

// Where a car stands: its position, ground under it (z), heading, front wheels' steering and
// suspension offset; and the centre of its body and wheels that follow from them.
struct tCarPose {
    V3D position;
    // ground is used for the shadow alone; the heights of body and wheels follow from position.z
    // and suspension in Place.
    float ground = 0, heading = 0, steer = 0, suspension = 0;
    float scale = 1;
    const tCar* car = nullptr;  // the race car, whose tyres are drawn when it has them
};

// Wheels 0 and 1 are the front pair and 2 and 3 the rear; odd ones sit at +halfTrack. steer is 0
// for the rear pair.
struct tPlaced {
    V3D centre;
    V3D wheels[4];
    float steer[4];
};

tPlaced Place(const tCarLook& look, const tCarPose& pose) {
    tPlaced p;
    float s = pose.scale;
    // Heights are built up from the wheels' lowest point, with z growing downwards. With z 0, ride
    // height 4, no suspension offset, radius 3, axle drop 1, scale 2 and 10 voxels of height, the
    // wheels' bottom is 2, their centre -4, the body's bottom -2 and its centre -12. The ride
    // height is not scaled, unlike the car's own measures.
    float wheelBottom = pose.position.z + look.rideHeight * 0.5f + pose.suspension;
    float wheelZ = wheelBottom - look.wheelRadius * s;
    float bodyBottom = wheelBottom - (look.wheelRadius - look.axleDrop) * s;
    p.centre = MakeV3D(pose.position.x, pose.position.y, bodyBottom - look.volume.sizeZ * 0.5f * s);
    for (int32_t w = 0; w < 4; w++) {
        float along = (w < 2 ? look.axleFront : look.axleRear) * s;
        float across = (w & 1 ? look.halfTrack : -look.halfTrack) * s;
        p.wheels[w] = CarPoint(MakeV3D(pose.position.x, pose.position.y, wheelZ), pose.heading, along, across, 0);
        p.steer[w] = w < 2 ? pose.steer : 0;
    }
    return p;
}

// How a car is seen: through the race view and a camera, or turned by a rotation of its own
// with the world's origin at a page point.
struct tViewer {
    tCarCamera camera;
    // Not owned: the matrix must outlive the viewer. x and y count just when it is set, and the
    // camera when it is not.
    const M4* rotation = nullptr;  // nullptr: the race view
    float x = 0, y = 0;
    bool RaceView() const { return rotation == nullptr; }
};

// The view of a model turned by world (upper 3x3) and standing at a world point.
M4 ModelView(const tViewer& v, const M4& world, const V3D& at) {
    if (v.RaceView()) {
        M4 view = ViewTimes(world);
        PlaceInView(view, at, v.camera);
        return view;
    }
    // The model's own turn comes first in the product and the viewer's rotation second.
    M4 view = M4Mul(world, *v.rotation);
    // Keeps the turning part alone. The position is put in afterwards from at, so a translation
    // inside either matrix cannot shift the car.
    view.m[3] = view.m[7] = view.m[11] = 0;
    view.m[12] = view.m[13] = view.m[14] = 0;
    view.m[15] = 1;
    V3D p = M4Apply(*v.rotation, at);
    view.m[3] = p.x + v.x;
    view.m[7] = p.y + v.y;
    view.m[11] = p.z;
    return view;
}

// The body and wheels of a placed car in one splat batch (the cached wheel views after it),
// clipped to rect; the light for the heading when lit.
void SplatCar(tCarLook& look, const tCarPose& pose, const tPlaced& placed, tPage& page, const tRect& rect,
              const tViewer& viewer, bool mask) {
    // Draws in one order for race and previews: light for the heading, then body and wheels in one
    // batch so that they hide one another, and cached wheels on top after the batch has ended.
    // mask says whether the page's alpha takes part as depth.
    const tCarDrawSettings& settings = look.settings;
    const tSplatModel* body = look.Body(settings.light);
    bool lit = settings.light != lmOff;
    if (lit) RebuildCarLight(pose.heading);
    // Flat and smooth share the twin body, so its lighting has to be set again before a draw.
    if (look.twin) look.twin->lighting = settings.light == lmSmooth ? slCodesAndFaces : slCodes;
    // look.wheelScale was worked out for look.scale; this carries it over to the scale of the
    // pose. The cached views serve at the one scale they were rendered for, so at another the
    // wheel model is drawn instead.
    float wheelScale = look.wheelScale / look.scale * pose.scale;
    // The cached views were rendered for the race view only.
    bool cached = viewer.RaceView() && settings.wheels == wqLow && look.wheelViews && look.wheelViews->Usable() &&
                  look.wheelViews->Scale() == wheelScale;
    const tCarCamera& camera = viewer.camera;
    tSplatTarget target{&page, 0, 0, rect, mask};
    SplatBegin(target, ModelView(viewer, M4Heading(pose.heading), placed.centre),
               mask ? RaceViewPlane(camera) : tSplatPlane{});
    SplatDraw(body, lit, 0, pose.scale);
    // The player's own tyres at the highest wheel quality, in the race view; the shared wheel
    // model otherwise.
    bool tyres = !cached && viewer.RaceView() && settings.wheels == wqHigh && pose.car && pose.car->HasTyres();
    // Needs a pose with a race car, so previews, which leave car null, fall through to the wheel
    // model.
    if (tyres)
        for (int32_t w = 0; w < 4; w++)
            pose.car->Tyre(w)->Draw(ModelView(viewer, WheelMatrix(pose.heading, placed.steer[w]), placed.wheels[w]),
                                    pose.car->TyreAngle(w), wheelScale * 0.5f, lit);
    else if (look.wheel && !cached)
        for (int32_t w = 0; w < 4; w++)
            SplatDrawWith(look.wheel.get(), lit, 0, wheelScale,
                          ModelView(viewer, WheelMatrix(pose.heading, placed.steer[w]), placed.wheels[w]));
    SplatEnd();
    // From here on pixels are written straight to the page, so the batch has to be ended first:
    // the test below reads the alpha that the body left.
    if (!look.wheel || !cached) return;
    // Cached views: each pixel's alpha is the wheel centre's plus its stored depth; the body
    // drawn just before wins a tie.
    for (int32_t w = 0; w < 4; w++) {
        V3D p = ViewProject(placed.wheels[w]);
        int32_t cx = int32_t(std::lround(p.x)) - camera.x, cy = int32_t(std::lround(p.y)) - camera.y;
        // The base plane, z = 0, has alpha 64, the same value that DrawCarScene gives its ground.
        int32_t centreAlpha = int32_t(std::lround(64 - TrackView().rows[1][2] * placed.wheels[w].z));
        // Heading and steering are summed, so one set of views serves both front and rear wheels.
        const tWheelView& v = look.wheelViews->View(look.wheelViews->ViewFor(pose.heading + placed.steer[w]));
        const tWheelPixel* px = look.wheelViews->Pixels() + v.first;
        for (int32_t i = 0; i < v.count; i++) {
            int32_t x = cx + px[i].x, y = cy + px[i].y;
            if (!RectContains(rect, x, y)) continue;
            // Clamped from 1, since CastShadow takes alpha 0 as no level at all. Without a mask
            // the pixel is made opaque and written untested.
            int32_t a = mask ? std::clamp(centreAlpha + px[i].depth, 1, 255) : 255;
            uint32_t& t = page.Row(y - page.originY)[x - page.originX];
            if (!mask || int32_t(t >> 24) < a) t = px[i].colour | (uint32_t(a) << 24);
        }
    }
}

// The square that holds a placed car's projection, clipped to the page.
tRect CarRect(const tCarLook& look, const tCarPose& pose, const tPlaced& placed, const tPage& page,
              const tViewer& viewer) {
    M4 view = ModelView(viewer, M4Heading(pose.heading), placed.centre);
    int32_t extent = SplatExtent(look.plain.get(), pose.scale, view);
    // The view's translation column holds the projected centre, so the square is laid around it
    // with half the extent on either side.
    tRect rect{int32_t(std::lround(view.m[3])) - extent / 2, int32_t(std::lround(view.m[7])) - extent / 2, extent, extent};
    RectIntersect(rect, page.Rect());
    return rect;
}

}  // namespace

// Draws one car over the race canvas. The order matters: the shadow darkens the ground before the
// car covers it, WaterRect reads the rectangle before the car goes in, and WaterScan runs after it
// to deal with what lies under water. Returns the clipped rectangle, empty when the car is off the
// canvas or the look has no body.
tRect DrawRaceCar(tCarLook& look, const tCar& car, tPage& canvas, const tCarCamera& camera) {
    if (!look.plain) return tRect{};
    tCarPose pose{car.position, car.GroundHeight(), car.heading, car.steerAngle, car.SuspensionOffset(), look.scale, &car};
    tPlaced placed = Place(look, pose);
    // Project: the square that holds the body and its wheels.
    tViewer viewer{camera};
    tRect rect = CarRect(look, pose, placed, canvas, viewer);
    // Both are set before the early return, so a car that has left the canvas does not keep the
    // rectangles of its last visible draw.
    look.lastRect = rect;
    look.lastShadow = tRect{};
    if (RectEmpty(rect)) return tRect{};
    // The shadow, on the ground under the car.
    if (look.settings.shadow != shOff)
        look.lastShadow = CastShadow(canvas, look.shadow, look.settings.shadow == shSoft, MakeV3D(placed.centre.x, placed.centre.y, pose.ground),
                   pose.heading, pose.scale, camera);
    // The water under the rectangle.
    bool wet = false;
    // A camera without a track, or a track without cells, skips the water and leaves wet false.
    if (camera.track && camera.track->CellsAcross() > 0) {
        WaterRect(canvas, *camera.track, rect, camera);
        wet = WaterCount() > 0;
    }
    // Light, body and wheels.
    SplatCar(look, pose, placed, canvas, rect, viewer, true);
    // The water back, or blended over what sank.
    if (wet) gStats.sunk += WaterScan(canvas);
    // Counted after the early returns, so cars off the canvas do not show in the totals.
    gStats.draws++;
    if (wet) gStats.wet++;
    gStats.area += RectArea(rect);
    return rect;
}

// ---- previews ----

void ReserveCarPreview(float scale) { SplatReserve(int32_t(std::ceil(48 * std::max(scale, 1.0f))) + 8); }

// Draws a car that is not in a race: wheels straight, no suspension offset, no shadow and no
// water. The edge pass comes last, as it needs the finished pixels, and is limited to the car's
// rectangle.
tRect DrawCarInView(tPage& page, tCarLook& look, const tCarCamera& camera, const V3D& position, float heading,
                    float scale, bool mask) {
    if (!look.plain) return tRect{};
    tCarPose pose{position, position.z, heading, 0, 0, scale};
    tPlaced placed = Place(look, pose);
    tViewer viewer{camera};
    tRect rect = CarRect(look, pose, placed, page, viewer);
    if (RectEmpty(rect)) return rect;
    SplatCar(look, pose, placed, page, rect, viewer, mask);
    EdgeAAPass(page, {rect});
    return rect;
}


namespace {

// A camera that puts the world's origin at the page's centre.
tCarCamera CentreCamera(const tPage& page) {
    // The camera is subtracted from projected points, hence the minus signs: on a page 320 wide
    // with origin 0, camera.x is -160 and a projection of 0 lands on column 160.
    return tCarCamera{-(page.width / 2) - page.originX, -(page.height / 2) - page.originY, nullptr};
}

// The ground point under the page's centre for a car of the look at scale: its wheels' bottom.
V3D PreviewPosition(const tCarLook& look) { return MakeV3D(0, 0, -look.rideHeight * 0.5f); }

}  // namespace

tRect DrawCarPreview(tPage& page, tCarLook& look, float scale, float yaw) {
    // PreviewPosition takes off the half ride height that Place adds, so the wheels' bottom stands
    // at z = 0 at whatever scale.
    return DrawCarInView(page, look, CentreCamera(page), PreviewPosition(look), yaw, scale, false);
}

tRect DrawCarScene(tPage& page, tCarLook& look, float scale, float yaw) {
    // Plain ground at the base plane: every pixel alpha 64.
    for (size_t i = 0; i < page.PixelCount(); i++) page.pixels[i] = (page.pixels[i] & 0xFFFFFF) | 64u << 24;
    // The camera is shared by shadow and car, so the two line up on the page.
    tCarCamera camera = CentreCamera(page);
    // Must come after the alpha fill: CastShadow reads the ground's level from the page. With 64
    // everywhere, pixels equal that level and get the lighter shade.
    if (look.settings.shadow != shOff)
        CastShadow(page, look.shadow, look.settings.shadow == shSoft, MakeV3D(0, 0, 0), yaw, scale, camera);
    return DrawCarInView(page, look, camera, PreviewPosition(look), yaw, scale, true);
}

M4 CarPreviewMatrix(float yawDegrees, float pitchDegrees) {
    // As the race view is built: the turn about the vertical first, then the tilt.
    float yaw = yawDegrees * float(kPi) / 180, pitch = pitchDegrees * float(kPi) / 180;
    M4 turn = M4Heading(yaw);
    return M4Mul(turn, M4RotationX(-pitch));
}

// Like DrawCarInView, but with a free rotation and the world's origin at page point (x, y). Since
// this is not the race view, the cached wheel views are passed over and the wheel model is drawn
// at any wheel quality.
tRect DrawCarUnderView(tPage& page, tCarLook& look, const M4& view, float x, float y, float heading, float scale) {
    if (!look.plain) return tRect{};
    V3D ground = PreviewPosition(look);
    tCarPose pose{ground, ground.z, heading, 0, 0, scale};
    tPlaced placed = Place(look, pose);
    // The camera is a blank filler: ModelView goes by the rotation and the page point when a view
    // is given. The viewer points at the caller's matrix, which lives until the draw is done.
    tViewer viewer{tCarCamera{}, &view, x, y};
    tRect rect = CarRect(look, pose, placed, page, viewer);
    if (RectEmpty(rect)) return rect;
    SplatCar(look, pose, placed, page, rect, viewer, false);
    EdgeAAPass(page, {rect});
    return rect;
}

// ---- statistics ----

tCarDrawStats& CarDrawStats() { return gStats; }

// The totals since the start, or since a caller last changed them through CarDrawStats; reading
// them here does not reset them.
std::string CarDrawStatsText() {
    return Format("cars drawn: draws=%d wet=%d area=%d sunk=%d", {gStats.draws, gStats.wet, gStats.area, gStats.sunk});
}
