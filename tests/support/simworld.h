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

private:
    const GroundPatch* PatchAt(const V3D& p) const;
    float width_, height_;
    int32_t terrain_;
    std::vector<GroundPatch> patches_;
    std::vector<GroundPatch> leaves_;
    std::unique_ptr<tLevel> level_;
    tTrackRoute route_;
};

// A test ground with the level's fences, fixed props and solids built, as a track builds them:
// add them to EditLevel(), then BuildParts().
class PartsGround : public TestGround {
public:
    using TestGround::TestGround;
    void BuildParts();
    const tFences* Fences() const override { return fences_.get(); }
    const tFixedProps* FixedProps() const override { return fixed_.get(); }
    const tSolids* Solids() const override { return solids_.get(); }

private:
    std::unique_ptr<tFences> fences_;
    std::unique_ptr<tFixedProps> fixed_;
    std::unique_ptr<tSolids> solids_;
};

// Controls that follow the route at about the given speed.
tCarControls FollowRoute(const tCar& car, const tTrackRoute& route, float speed);

}  // namespace testing_support
