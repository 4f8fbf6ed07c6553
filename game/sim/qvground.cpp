#include "game/sim/qvground.h"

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
const tFixedProps* tTrackGround::FixedProps() const { return &track_.FixedProps(); }
const tHazards* tTrackGround::Hazards() const { return &track_.Hazards(); }
