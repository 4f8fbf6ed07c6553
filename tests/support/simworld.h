// A small made-up world for the race simulation tests: a terrain table written to the scratch
// folder, the shared world values, and a ground of flat, sloped and watery rectangles with an
// optional rectangular lap route.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "game/sim/qvground.h"
#include "game/sim/qvraceroster.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvracetrack.h"
#include "support/testmachine.h"

namespace testing_support {

// Writes and loads the test terrain table and sets the world values.
void LoadSimTables();

struct GroundPatch {
    float x0, y0, x1, y1;
    int32_t terrain;
    float z = 0;      // ground z at x0
    float dzdx = 0;   // slope along x
    bool water = false;
    float surface = 0;
};

class TestGround : public tGround {
public:
    TestGround(float width, float height, int32_t terrain = terTarmac);
    void Add(const GroundPatch& patch) { patches_.push_back(patch); }
    // Tree leaves over a rectangle, their top at z.
    void AddLeaves(float x0, float y0, float x1, float y1, float z) { leaves_.push_back({x0, y0, x1, y1, terGrass, z}); }
    bool AnyTreesAt(float x, float y) const override;
    bool CanopyAt(float x, float y, float& z) const override;
    bool InLeaves(const V3D& p) const override;
    // A lap of 24 nodes around (200,200)-(1800,1000), the finish line across node 1 and a second
    // checkpoint at node 13; five spawn points behind the line in two rows.
    void MakeLap(int32_t laps);
    float HeightAt(const V3D& p) const override;
    int32_t TerrainAt(const V3D& p) const override;
    bool OnMap(const V3D& p) const override;
    bool WaterAt(const V3D& p, float& z) const override;
    const tLevel* Level() const override { return level_.get(); }
    const tTrackRoute& Route() const override { return route_; }
    tLevel& EditLevel() { return *level_; }
    // Builds the level's fixed props, hazard areas, fences and solids (after the level was edited).
    void BuildParts();
    const tFixedProps* FixedProps() const override { return fixed_.get(); }
    const tHazards* Hazards() const override { return hazards_.get(); }
    // A border band this far inside each edge of the map (none below 0).
    void SetBorder(float margin) { border_ = margin; }
    float BorderDistance(const V3D& p, V3D& outward) const override;
    const tFences* Fences() const override { return fences_.get(); }
    const tSolids* Solids() const override { return solids_.get(); }

private:
    const GroundPatch* PatchAt(const V3D& p) const;
    float width_, height_;
    float border_ = -1;
    int32_t terrain_;
    std::vector<GroundPatch> patches_;
    std::vector<GroundPatch> leaves_;
    std::unique_ptr<tLevel> level_;
    tTrackRoute route_;
    std::unique_ptr<tFixedProps> fixed_;
    std::unique_ptr<tHazards> hazards_;
    std::unique_ptr<tFences> fences_;
    std::unique_ptr<tSolids> solids_;
};

// A driver that gives the controls put into it every tick.
class ScriptedController : public tCarController {
public:
    using tCarController::tCarController;
    void Drive(float) override { car_->controls = controls; }
    tCarControls controls{};
};
// Car i's scripted driver, put in place of its own on the first call.
ScriptedController* Scripted(tRaceRoster& roster, int32_t i);

// A level solid: a box of half-sizes hx, hy round (cx, cy), height tall.
tSolidPlace BoxSolid(int32_t cx, int32_t cy, int32_t hx, int32_t hy, int32_t height);

// Controls that follow the route at about the given speed.
tCarControls FollowRoute(const tCar& car, const tTrackRoute& route, float speed);

// A disc wheel of radius 13 half-voxels, three slices deep: a dark rubber ring round a grey hub
// (with rubber, a grey valve block breaks the ring at the bottom); extraKeys more palette keys.
tWheelGrid Disc(bool rubber, int32_t extraKeys = 0);

// A scripted driver that keeps to the route: it steers for a point ahead, takes corners at the
// speed their bend allows (up to top), and finds itself on the route near where it was.
class RouteDriver {
public:
    RouteDriver(const tTrackRoute& route, float top) : route_(route), top_(top) {}
    tCarControls Controls(const tCar& car);
    float Wanted() const { return wanted_; }

private:
    const tTrackRoute& route_;
    float top_;
    float wanted_ = 0;
    tRoutePos at_;
};

// A sample track of the asset folder, loaded headless (no picture, so no liquid surfaces, and no
// light map) unless told, with the sample cars and world values in the garage; the race track
// answers through tTrackGround.
class SampleTrack {
public:
    SampleTrack(TestMachine& tm, const std::string& name, bool headless = true);
    ~SampleTrack();  // forgets the garage
    SampleTrack(const SampleTrack&) = delete;
    SampleTrack& operator=(const SampleTrack&) = delete;
    const tTrackRoute& Route() const { return track->Route(); }
    // The route's point d units on from the start (wrapping).
    tRoutePoint At(float d) const;
    // The first route distance at or after from where a terrain lies within reach of the
    // route's middle, and the point where it lies; false when there is none.
    bool FindOnRoute(int32_t terrain, float from, float& d, V3D& where, float reach = 30) const;

    std::unique_ptr<tRaceTrack> track;
    std::unique_ptr<tTrackGround> ground;
};

}  // namespace testing_support
