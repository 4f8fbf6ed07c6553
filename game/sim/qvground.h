// What a car asks of the world under it: ground height and terrain at a point, the map's
// edge, water, and the level with its route. The race track answers through tTrackGround;
// tests and headless runs may give a ground of their own.
#pragma once
#include <cstdint>

#include "engine/core/vemaths.h"
#include "game/track/qvlevel.h"
#include "game/track/qvtrackroute.h"

class tRaceTrack;
class tFences;
class tFixedProps;
class tHazards;
class tSolids;

class tGround {
public:
    virtual ~tGround() = default;
    // Ground z at a world point (z grows downward).
    virtual float HeightAt(const V3D& p) const = 0;
    virtual int32_t TerrainAt(const V3D& p) const = 0;
    virtual bool OnMap(const V3D& p) const = 0;
    // The liquid's surface z where the point is in water.
    virtual bool WaterAt(const V3D& p, float& z) const = 0;
    // Tree leaves: whether trees stand near, the top of the leaves over a point, a point inside.
    virtual bool AnyTreesAt(float, float) const { return false; }
    virtual bool CanopyAt(float, float, float&) const { return false; }
    virtual bool InLeaves(const V3D&) const { return false; }
    // The level, nullptr when there is none.
    virtual const tLevel* Level() const = 0;
    virtual const tTrackRoute& Route() const = 0;
    // The level's fixed props and hazard areas, nullptr when there are none.
    virtual const tFixedProps* FixedProps() const { return nullptr; }
    virtual const tHazards* Hazards() const { return nullptr; }
    // Inside the band that the map's border keeps free.
    virtual bool InsideBorder(const V3D& p) const { return OnMap(p); }
    // How far a point lies past that band (below 0: inside it), with the unit direction out
    // through the nearest border; -1e30 when the ground has no border.
    virtual float BorderDistance(const V3D&, V3D& outward) const {
        outward = V3D{};
        return -1e30f;
    }
    // Fences and solids that cars and props bump into; nullptr when the ground has none.
    virtual const tFences* Fences() const { return nullptr; }
    virtual const tSolids* Solids() const { return nullptr; }
    // Ground z and its gradient (dz/dx, dz/dy) at a point; by default from heights 1 unit apart.
    virtual void GroundPlaneAt(const V3D& p, float& z, V3D& slope) const;
    // The level's boost pad under a point: its level (1 or 2; 0 for none) and the unit
    // direction it pushes along.
    int32_t PadAt(const V3D& p, V3D& direction) const;
    // The surface z of any liquid (water, deep sand) at the point.
    virtual bool LiquidAt(const V3D& p, float& z) const { return WaterAt(p, z); }
};

class tTrackGround : public tGround {
public:
    explicit tTrackGround(const tRaceTrack& track) : track_(track) {}
    float HeightAt(const V3D& p) const override;
    int32_t TerrainAt(const V3D& p) const override;
    bool OnMap(const V3D& p) const override;
    bool WaterAt(const V3D& p, float& z) const override;
    bool AnyTreesAt(float x, float y) const override;
    bool CanopyAt(float x, float y, float& z) const override;
    bool InLeaves(const V3D& p) const override;
    const tLevel* Level() const override;
    const tTrackRoute& Route() const override;
    const tFixedProps* FixedProps() const override;
    const tHazards* Hazards() const override;
    bool InsideBorder(const V3D& p) const override;
    float BorderDistance(const V3D& p, V3D& outward) const override;
    const tFences* Fences() const override;
    const tSolids* Solids() const override;
    void GroundPlaneAt(const V3D& p, float& z, V3D& slope) const override;
    bool LiquidAt(const V3D& p, float& z) const override;

private:
    const tRaceTrack& track_;
};
