// Projectiles: blobs of oil, mud or sand thrown on a fixed ballistic path. Eight fly at once
// (a ninth replaces the slot the ring counter names); one that reaches the ground (or a liquid's
// surface) lays a ground stamp of its kind. Every launch of the race is kept in a log that the
// recorder reads. The whole flight is a function of the ticks and the launches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"

class tRaceTrack;

enum tProjectileKind : uint8_t { pjOil = 0, pjMud = 1, pjSand = 2 };

struct tProjectileLaunch {
    int32_t tick = 0;
    int32_t car = 0;
    uint8_t kind = pjOil;
    float radius = 0;  // of the stamp laid on landing
    V3D position, velocity;
};

inline constexpr int32_t kProjectileSlots = 8;
inline constexpr int32_t kLaunchLogRoom = 1024;
inline constexpr int32_t kMaxFlightTicks = 960;

// All slots empty, the log emptied, the ring counter at 0.
void ResetProjectiles();
// Binds the track and throws the blob; returns its slot.
int32_t LaunchProjectile(const tRaceTrack* track, const tProjectileLaunch& launch);
// Moves every blob in flight up to the tick; a blob launched on tick T first moves on T + 1.
void StepProjectiles(int32_t tick);
// Where slot's blob is t ticks after its launch.
V3D ProjectilePositionAt(int32_t slot, int32_t t);
// The same for any launch.
V3D LaunchPositionAt(const tProjectileLaunch& launch, int32_t t);
int32_t ProjectilesInFlight();
bool ProjectileInFlight(int32_t slot);
const tProjectileLaunch& ProjectileSlotLaunch(int32_t slot);
// The launches of the race, in order.
const std::vector<tProjectileLaunch>& ProjectileLaunches();

// "oil", "mud", "sand"; not found gives pjOil.
bool ProjectileKindByName(const std::string& name, uint8_t& kind);
const char* ProjectileKindName(uint8_t kind);
// The terrain a kind lays.
uint8_t ProjectileTerrain(uint8_t kind);
// One of the four colours of a kind (shade 0..3).
RGBA ProjectileColour(uint8_t kind, int32_t shade);
