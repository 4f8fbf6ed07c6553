/*
 * Supplies the race simulation tests with terrains, world values, grounds and drivers.
 * LoadSimTables fills the terrain table and the shared World. TestGround answers height, terrain
 * and water queries from its rectangles, while MakeLap writes a lap into its level and BuildParts
 * derives the props, hazards, fences and solids from that level as it then stands. FollowRoute and
 * RouteDriver steer by the angle between the car's direction and a point ahead on the route.
 * SampleTrack offers a real track instead, and fills the garage for as long as it lives.
 */
#include "support/simworld.h"

#include <cmath>
#include <string>

#include "engine/core/vefilesystem.h"
#include "game/content/qvgarage.h"
#include "game/track/qvterraintypes.h"
#include "engine/video/vevgadriver.h"
#include "support/trackfiles.h"

namespace testing_support {

namespace {

struct TerrainLine {
    const char* name;
    float friction, traction, kick;
    bool road, splash, liquid;
    const char* extra;
};

// A row's position also sets its colour, roughness and sound name in LoadSimTables, so moving a
// row changes those too. The last column is added to the section as it stands and must end its own
// lines.
const TerrainLine kTerrains[] = {
    {"air", 0, 0, 0, false, false, false, ""},
    {"dirt", 0.3f, 700, 0, false, false, false, ""},
    {"grass", 0.5f, 600, 0, false, false, false, ""},
    {"barrier", 0.3f, 700, 0, false, false, false, ""},
    {"bumper", 0.3f, 700, 0, false, false, false, ""},
    {"tarmac", 0.05f, 900, 0, true, false, false, ""},
    {"water", 4, 300, 0, false, true, true, ""},
    {"sand", 1, 500, 0, false, false, false, "tread = 0.8\n"},
    {"ice", 0.05f, 150, 0, false, false, false, ""},
    {"mud", 3, 500, 0, false, false, false, "tread = 1\n"},
    {"rumble", 0.1f, 850, 0, true, false, false, ""},
    {"oil", 0.05f, 900, 0, true, false, false, "coat = oil\ntwist = 0.5\ntwistaxle = 0.5\nspingrip = 0.3\nsteerspin = 0.5\n"},
    {"ramp2", 0.05f, 900, 0.2f, true, false, false, ""},
    {"ramp1", 0.05f, 900, 0.3f, true, false, false, ""},
    {"ramp0", 0.05f, 900, 0.35f, true, false, false, ""},
    {"concrete", 0.05f, 900, 0, true, false, false, ""},
    {"verge", 0.3f, 700, 0, false, false, false, ""},
    {"astroturf", 0.2f, 800, 0, false, false, false, ""},
    {"kerb", 0.1f, 850, 0, true, false, false, ""},
    {"gravel", 1.5f, 500, 0, false, false, false, ""},
    {"grooved", 0.05f, 900, 0, true, false, false, ""},
};

}  // namespace

void LoadSimTables() {
    std::string text;
    int32_t n = 0;
    for (const TerrainLine& t : kTerrains) {
        char colour[8];
        // Each row gets its own colour: row 0 gives 05c828 and row 20 gives cd643c. The first
        // channel outgrows two hex digits from row 26 on, and the buffer has room for six digits.
        std::snprintf(colour, sizeof(colour), "%02x%02x%02x", 10 * n + 5, 200 - 5 * n, 40 + n);
        text += std::string("[terrain]\nname = ") + t.name + "\nfriction = " + std::to_string(t.friction) +
                "\ntraction = " + std::to_string(t.traction) + "\nmarks = true\nroad = " + (t.road ? "true" : "false") +
                "\nkick = " + std::to_string(t.kick) + "\nboost = 0\nsplash = " + (t.splash ? "true" : "false") +
                "\nliquid = " + (t.liquid ? "true" : "false") + "\nparticles = 0\ndig = 0\nclods =\nrough = " +
                std::to_string(0.1f * float(n % 3)) + "\ngrain = 8\nsound = s" + std::to_string(n) + "\ncolor = " +
                colour + "\n" + t.extra + "\n";
        n++;
    }
    // The table must be on disk before LoadTerrains reads it back by the same name.
    WriteFileCommitted("terrain.dat", text, true);
    LoadTerrains("terrain.dat");
    // Starts from the defaults, so no value set by an earlier test lives on in the fields not
    // named below.
    World = tWorldValues{};
    World.gravity = 400;
    World.flyingDrag = 30;
    World.push = 1.5f;
    World.speedFloor = 20;
    World.speedCap = 120;
    World.curve = 1;
    World.spinFrom = 140;
    World.spinGrip = 0.6f;
    World.bounce = 0.35f;
    World.rub = 0.3f;
    World.heat = 1;
    World.fit = 1;
    World.round = 0.5f;
}

TestGround::TestGround(float width, float height, int32_t terrain)
    : width_(width), height_(height), terrain_(terrain), level_(std::make_unique<tLevel>()) {}

// Nodes are appended to the level's route, so this is meant to run once per ground.
void TestGround::MakeLap(int32_t laps) {
    tLevel& l = *level_;
    l.laps = laps;
    auto node = [&](float x, float y) {
        tRouteNode n;
        n.position = MakeV3D(x, y, 0);
        n.halfWidth = 60;
        l.route.push_back(n);
    };
    // The four sides give nodes 0 to 8, 9 to 12, 13 to 20 and 21 to 23. Each side starts one step
    // past the last corner, and the final one stops at (200, 400), so no corner, nor the start,
    // appears twice.
    for (int32_t i = 0; i <= 8; i++) node(200 + 200.0f * float(i), 200);
    for (int32_t i = 1; i <= 4; i++) node(1800, 200 + 200.0f * float(i));
    for (int32_t i = 1; i <= 8; i++) node(1800 - 200.0f * float(i), 1000);
    for (int32_t i = 1; i <= 3; i++) node(200, 1000 - 200.0f * float(i));
    l.checkpoints = {{1, 60, 60}, {13, 60, 60}};
    l.hasFinish = true;
    // The line crosses the route at node 1, (400, 200), and reaches 60 units to each side, the
    // nodes' half width.
    l.finishX0 = 400;
    l.finishY0 = 140;
    l.finishX1 = 400;
    l.finishY1 = 260;
    l.spawns = {{356, 186, 0}, {336, 214, 0}, {316, 186, 0}, {296, 214, 0}, {276, 186, 0}};
    route_ = tTrackRoute(l);
}

void TestGround::BuildParts() {
    fixed_ = FixedPropsFromLevel(*level_);
    hazards_ = HazardsFromLevel(*level_);
    fences_ = FencesFromLevel(*level_);
    // Solids come last because they are built from the fixed props and fences made above.
    solids_ = SolidsFromLevel(*level_, fixed_.get(), fences_.get());
}

const GroundPatch* TestGround::PatchAt(const V3D& p) const {
    // Goes backwards so that the patch added last wins where patches overlap. The upper edges are
    // left out, so with patches over x 0 to 100 and 100 to 200, a point at 100 belongs to the
    // second only.
    for (size_t i = patches_.size(); i-- > 0;) {
        const GroundPatch& g = patches_[i];
        if (p.x >= g.x0 && p.x < g.x1 && p.y >= g.y0 && p.y < g.y1) return &g;
    }
    return nullptr;
}

float TestGround::HeightAt(const V3D& p) const {
    const GroundPatch* g = PatchAt(p);
    // A patch with x0 = 100, z = 10 and dzdx = 0.5 gives 30 at x = 140. Ground outside the patches
    // lies at 0.
    return g ? g->z + (p.x - g->x0) * g->dzdx : 0.0f;
}

int32_t TestGround::TerrainAt(const V3D& p) const {
    const GroundPatch* g = PatchAt(p);
    return g ? g->terrain : terrain_;
}

// The result is positive inside the border band and negative short of it. With width 1000 and
// border 50, x = 970 is 20 past the right side. In a corner the side passed furthest gives the
// direction, and a tie keeps the earlier one. Without a border the result is hugely negative and
// outward stays zero.
float TestGround::BorderDistance(const V3D& p, V3D& outward) const {
    outward = V3D{};
    if (border_ < 0) return -1e30f;
    const float past[4] = {border_ - p.x, p.x - (width_ - border_), border_ - p.y, p.y - (height_ - border_)};
    const V3D out[4] = {MakeV3D(-1, 0, 0), MakeV3D(1, 0, 0), MakeV3D(0, -1, 0), MakeV3D(0, 1, 0)};
    int32_t best = 0;
    for (int32_t k = 1; k < 4; k++)
        if (past[k] > past[best]) best = k;
    outward = out[best];
    return past[best];
}

bool TestGround::OnMap(const V3D& p) const { return p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_; }

bool TestGround::WaterAt(const V3D& p, float& z) const {
    const GroundPatch* g = PatchAt(p);
    if (!g || !g->water) return false;
    z = g->surface;
    return true;
}

bool TestGround::AnyTreesAt(float x, float y) const {
    // Each rectangle is widened by 32 units, so this can be true where CanopyAt finds no leaves.
    for (const GroundPatch& l : leaves_)
        if (x >= l.x0 - 32 && x < l.x1 + 32 && y >= l.y0 - 32 && y < l.y1 + 32) return true;
    return false;
}

bool TestGround::CanopyAt(float x, float y, float& z) const {
    // The first leaves added win here, unlike the patches in PatchAt; z is left alone when none
    // cover the point.
    for (const GroundPatch& l : leaves_)
        if (x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1) {
            z = l.z;
            return true;
        }
    return false;
}

// The leaves are 20 units thick below their top.
bool TestGround::InLeaves(const V3D& p) const {
    for (const GroundPatch& l : leaves_)
        if (p.x >= l.x0 && p.x < l.x1 && p.y >= l.y0 && p.y < l.y1 && p.z >= l.z && p.z <= l.z + 20) return true;
    return false;
}

ScriptedController* Scripted(tRaceRoster& roster, int32_t i) {
    if (auto* s = dynamic_cast<ScriptedController*>(roster.Controller(i))) return s;
    auto owned = std::make_unique<ScriptedController>(&roster.Car(i));
    // Taken before the move empties owned. The roster owns the driver, so the pointer lasts only
    // until that controller is replaced.
    ScriptedController* s = owned.get();
    roster.SetController(i, std::move(owned));
    return s;
}

tSolidPlace BoxSolid(int32_t cx, int32_t cy, int32_t hx, int32_t hy, int32_t height) {
    tSolidPlace box;
    box.kind = skBox;
    box.height = height;
    box.cx = cx;
    box.cy = cy;
    box.hx = hx;
    box.hy = hy;
    return box;
}

tCarControls FollowRoute(const tCar& car, const tTrackRoute& route, float speed) {
    tCarControls c{};
    tRoutePos at;
    if (!route.Locate(car.position, at)) return c;
    tRoutePoint ahead;
    if (!route.Advance(at, 80, ahead)) return c;
    float want = std::atan2(ahead.position.y - car.position.y, ahead.position.x - car.position.x);
    // The car travels opposite to its heading, hence the added half turn. The loops below bring
    // the error within half a turn, so the car turns the shorter way.
    float err = want - (car.heading + float(kPi));
    while (err > float(kPi)) err -= float(2 * kPi);
    while (err < -float(kPi)) err += float(2 * kPi);
    c.steer = std::fmax(-1.0f, std::fmin(1.0f, err * 3));
    float v = car.HorizontalSpeed();
    // Between speed and speed + 20 the car neither accelerates nor brakes, which keeps it from
    // flickering between the two.
    c.accelerate = v < speed ? 1.0f : 0.0f;
    c.autoBrake = v > speed + 20 ? 1.0f : 0.0f;
    return c;
}

SampleTrack::SampleTrack(TestMachine& tm, const std::string& name, bool headless) {
    InstallSampleTrack(tm, name);
    LoadSampleCars(tm);
    SetVideoDriver(nullptr);
    track = std::make_unique<tRaceTrack>("tracks\\" + name, nullptr, 0, false, headless);
    track->Load(kUnlimitedBudget);
    // The ground is built on the track object, so the track has to be loaded first and must
    // outlive it.
    ground = std::make_unique<tTrackGround>(*track);
}

SampleTrack::~SampleTrack() { ClearGarage(); }

tRoutePoint SampleTrack::At(float d) const {
    tRoutePos start;
    start.valid = 1;
    tRoutePoint out;
    // fmod keeps the sign of its input, so two laps are added first: on a route of 1000, d = -300
    // gives 700. Distances below minus two laps would still come out negative.
    Route().Advance(start, std::fmod(d + 2 * Route().Length(), Route().Length()), out);
    return out;
}

bool SampleTrack::FindOnRoute(int32_t terrain, float from, float& d, V3D& where, float reach) const {
    for (float at = from; at < from + Route().Length(); at += 2) {
        tRoutePoint p = At(at);
        for (float o = 0; o <= reach; o += 2)
            for (float side : {1.0f, -1.0f}) {
                // Steps sideways at right angles to the route, from the middle outwards, so the
                // smallest offset wins at each distance. For direction (1, 0) the first side is
                // +y.
                V3D q = MakeV3D(p.position.x - side * o * p.direction.y, p.position.y + side * o * p.direction.x, 0);
                if (track->TerrainAtWorld(q) != terrain) continue;
                // Not wrapped: on a route of 1000, a search from 900 that hits at 100 returns
                // 1100, which At accepts. Without a hit, d and where keep their values.
                d = at;
                where = q;
                return true;
            }
    }
    return false;
}

tWheelGrid Disc(bool rubber, int32_t extraKeys) {
    tWheelGrid g;
    g.width = g.height = 14;
    g.depth = 3;
    g.palette = {MakeRGBA(0, 0, 0), MakeRGBA(30, 30, 30), MakeRGBA(150, 150, 150)};
    // No voxel uses these extra keys; they only make the palette longer.
    for (int32_t i = 0; i < extraKeys; i++) g.palette.push_back(MakeRGBA(i, i, i));
    g.hasRubber = rubber;
    size_t n = size_t(g.width * g.height * g.depth);
    g.voxels.assign(n, 0);
    g.rubber.assign(n, 0);
    for (int32_t z = 0; z < g.depth; z++)
        for (int32_t y = 0; y < g.height; y++)
            for (int32_t x = 0; x < g.width; x++) {
                // Doubled coordinates put the centre between voxels: columns 0 to 13 become -13 to
                // 13 in steps of 2.
                float cx = float(2 * x + 1 - g.width), cy = float(2 * y + 1 - g.height);
                float r = std::sqrt(cx * cx + cy * cy);
                if (r > 13) continue;
                size_t i = size_t(g.Index(x, y, z));
                // A grey valve block breaks the ring at the bottom.
                bool tread = r >= 9 && !(rubber && cy > 9 && std::fabs(cx) < 3);
                // The valve block takes two voxels in each slice, x = 6 and 7 at y = 12. The
                // rubber map is filled even when rubber is false; then hasRubber says so.
                g.voxels[i] = tread ? 1 : 2;
                g.rubber[i] = tread ? 1 : 0;
            }
    return g;
}

tCarControls RouteDriver::Controls(const tCar& car) {
    tCarControls c{};
    // Searches near the last place found and stores the new one in at_, so calls should follow one
    // car along its way. Off the route the controls stay zero and wanted_ keeps its old value.
    if (!route_.LocateNear(car.position, at_, 3, at_)) return c;
    tRoutePoint near, far, here;
    if (!route_.Advance(at_, 0, here) || !route_.Advance(at_, 60, near) || !route_.Advance(at_, 160, far)) return c;
    float want = std::atan2(near.position.y - car.position.y, near.position.x - car.position.x);
    float err = std::remainder(want - (car.heading + float(kPi)), float(2 * kPi));
    c.steer = std::fmax(-1.0f, std::fmin(1.0f, err * 2.5f));
    // The bend ahead: the turn of the route between here and 160 units on.
    float bend = std::fabs(std::remainder(std::atan2(far.direction.y, far.direction.x) -
                                              std::atan2(here.direction.y, here.direction.x),
                                          float(2 * kPi)));
    // Bends up to 0.2 radians allow full speed. With top 200, a bend of 0.7 gives 100, and a bend
    // of 1 would give 40 but is held at 70. That floor also applies when top is lower.
    wanted_ = std::fmax(70.0f, top_ * std::fmin(1.0f, 1.2f - bend));
    float v = car.HorizontalSpeed();
    c.accelerate = v < wanted_ ? 1.0f : 0.0f;
    c.autoBrake = v > wanted_ + 15 ? 1.0f : 0.0f;
    return c;
}

}  // namespace testing_support
