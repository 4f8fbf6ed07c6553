/*
 * Answers the simulation's questions about the ground by forwarding them to the race track, with
 * fallbacks built on the virtual queries alone. Props and hazards are handed out only for a loaded
 * track, fences and solids only when it has a level, so callers must test those pointers for null.
 */
#include "game/sim/qvground.h"

#include <cmath>

#include "game/track/qvracetrack.h"

float tTrackGround::HeightAt(const V3D& p) const { return track_.HeightAtWorld(p); }
int32_t tTrackGround::TerrainAt(const V3D& p) const { return track_.TerrainAtWorld(p); }
bool tTrackGround::OnMap(const V3D& p) const { return track_.OnTerrainMap(p); }
bool tTrackGround::WaterAt(const V3D& p, float& z) const { return track_.InWaterAt(p, z); }
const tLevel* tTrackGround::Level() const { return track_.Level(); }
const tTrackRoute& tTrackGround::Route() const { return track_.Route(); }
bool tTrackGround::AnyTreesAt(float x, float y) const { return track_.Canopy().AnyTreesAt(x, y); }
bool tTrackGround::CanopyAt(float x, float y, float& z) const { return track_.Canopy().CanopyHeight(x, y, false, z); }
bool tTrackGround::InLeaves(const V3D& p) const { return track_.Canopy().InLeaves(p); }
const tFixedProps* tTrackGround::FixedProps() const { return track_.Loaded() ? &track_.FixedProps() : nullptr; }
const tHazards* tTrackGround::Hazards() const { return track_.Loaded() ? &track_.Hazards() : nullptr; }
// A point exactly on the border, distance 0, counts as inside.
bool tTrackGround::InsideBorder(const V3D& p) const {
    float dx = 0, dy = 0;
    return track_.OnTerrainMap(p) && track_.DistanceToEdge(p, dx, dy) <= 0;
}

float tTrackGround::BorderDistance(const V3D& p, V3D& outward) const {
    float dx = 0, dy = 0;
    float d = track_.DistanceToEdge(p, dx, dy);
    outward = MakeV3D(dx, dy, 0);
    return d;
}

const tFences* tTrackGround::Fences() const { return track_.Level() ? &track_.Fences() : nullptr; }
const tSolids* tTrackGround::Solids() const { return track_.Level() ? &track_.Solids() : nullptr; }
void tTrackGround::GroundPlaneAt(const V3D& p, float& z, V3D& slope) const { track_.GroundPlaneAt(p, z, slope); }
bool tTrackGround::LiquidAt(const V3D& p, float& z) const { return track_.InLiquidAt(p, z); }

void tGround::GroundPlaneAt(const V3D& p, float& z, V3D& slope) const {
    z = HeightAt(p);
    // The two samples lie 1 unit apart, so their difference is already the gradient. As z grows
    // downward, a positive slope means ground that falls away.
    float ex = HeightAt(MakeV3D(p.x + 0.5f, p.y, 0)) - HeightAt(MakeV3D(p.x - 0.5f, p.y, 0));
    float ey = HeightAt(MakeV3D(p.x, p.y + 0.5f, 0)) - HeightAt(MakeV3D(p.x, p.y - 0.5f, 0));
    slope = MakeV3D(ex, ey, 0);
}

int32_t tGround::PadAt(const V3D& p, V3D& direction) const {
    const tLevel* level = Level();
    if (!level) return 0;
    // A pad is a rectangle round its place, its length along its heading of travel.
    for (const tPadPlace& pad : level->pads) {
        float a = float(pad.deg) * float(kPi) / 180, dx = std::cos(a), dy = std::sin(a);
        float ox = p.x - float(pad.x), oy = p.y - float(pad.y);
        // Turns the offset into distances along and across the pad. With deg 90, len 4 and w 2, a
        // point 1.5 further in y is on the pad, but one 1.5 further in x is past the half width of
        // 1.
        if (std::fabs(ox * dx + oy * dy) > 0.5f * float(pad.len) ||
            std::fabs(oy * dx - ox * dy) > 0.5f * float(pad.w))
            continue;
        direction = MakeV3D(dx, dy, 0);
        // Where pads overlap, the first in the level's list wins.
        return pad.level;
    }
    return 0;
}
