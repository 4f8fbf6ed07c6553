/*
 * Throws blobs on closed-form paths and turns each one that reaches the ground into a ground
 * stamp. A launch is copied into a slot and, while there is room, into the log; stepping then
 * computes each due tick's position from that launch, so no rounding error builds up from tick to
 * tick. Slots, ring counter, log and track are shared by the whole process. Launching binds the
 * track, and stepping does nothing before a track is bound.
 */
#include "game/sim/qvprojectiles.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvgroundstamp.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"

namespace {

struct tProjectileSlot {
    tProjectileLaunch launch;
    bool inFlight = false;
    int32_t lastStepped = 0;
    V3D position;
};

tProjectileSlot gSlots[kProjectileSlots];
int32_t gRing = 0;
const tRaceTrack* gTrack = nullptr;
std::vector<tProjectileLaunch> gLog;
bool gLogFull = false;

// The stamp's seed uses the launch tick, not the landing tick: car 0 thrown at tick 100 gives
// 65537 + 3100 = 68637. The stamp itself is dated with the landing tick.
void LandProjectile(tProjectileSlot& slot, int32_t tick) {
    slot.inFlight = false;
    const tProjectileLaunch& l = slot.launch;
    uint8_t terrain = ProjectileTerrain(l.kind);
    uint32_t seed = uint32_t(l.car + 1) * 65537u + uint32_t(l.tick) * 31u;
    LayGroundStamp(gTrack, terrain, StampPainterFor(terrain), seed, 240, tick, l.radius, slot.position.x,
                   slot.position.y);
}

}  // namespace

void ResetProjectiles() {
    for (tProjectileSlot& s : gSlots) s = tProjectileSlot{};
    gLog.clear();
    gLog.reserve(kLaunchLogRoom);
    gLogFull = false;
    gRing = 0;
}

int32_t LaunchProjectile(const tRaceTrack* track, const tProjectileLaunch& launch) {
    gTrack = track;
    int32_t slot = -1;
    for (int32_t i = 0; i < kProjectileSlots && slot < 0; i++)
        if (!gSlots[i].inFlight) slot = i;
    // With all slots in flight, the blob in the ring's slot is overwritten and lays no stamp.
    if (slot < 0) {
        slot = gRing;
        gRing = (gRing + 1) % kProjectileSlots;
    }
    tProjectileSlot& s = gSlots[slot];
    s.launch = launch;
    s.inFlight = true;
    s.lastStepped = launch.tick;
    s.position = launch.position;
    // A launch past the log's room still flies; it is just not recorded, and the warning comes
    // once per reset.
    if (int32_t(gLog.size()) < kLaunchLogRoom) {
        gLog.push_back(launch);
    } else if (!gLogFull) {
        Warn(Format("projectiles: %d launches kept, all there is room for", {kLaunchLogRoom}));
        gLogFull = true;
    }
    return slot;
}

// Heights grow downwards, so gravity is added to z. At t = 60 half a second has passed and gravity
// adds 0.125 of its value.
V3D LaunchPositionAt(const tProjectileLaunch& l, int32_t t) {
    float s = float(t) / 120.0f;
    V3D p = l.position;
    p.x += l.velocity.x * s;
    p.y += l.velocity.y * s;
    p.z += l.velocity.z * s;
    p.z += 0.5f * World.gravity * s * s;
    p.w = 0;
    return p;
}

V3D ProjectilePositionAt(int32_t slot, int32_t t) { return LaunchPositionAt(gSlots[slot & 7].launch, t); }

void StepProjectiles(int32_t tick) {
    if (!gTrack) return;
    for (tProjectileSlot& s : gSlots) {
        while (tick > s.lastStepped && s.inFlight) {
            int32_t next = s.lastStepped + 1;
            s.lastStepped = next;
            int32_t t = next - s.launch.tick;
            // After 960 ticks, 8 seconds, a blob that met no ground vanishes without a stamp.
            if (t > kMaxFlightTicks) {
                s.inFlight = false;
                break;
            }
            s.position = LaunchPositionAt(s.launch, t);
            float h = 0;
            // Where the track has no height the blob flies on and is tested again at the next
            // tick.
            if (!gTrack->TryHeightAt(s.position, h)) continue;
            float liquid = 0;
            // The smaller value is the higher surface, so a liquid above its bed catches the blob
            // first.
            if (gTrack->InLiquidAt(s.position, liquid) && liquid < h) h = liquid;
            if (h <= s.position.z) {
                s.position.z = h;
                LandProjectile(s, next);
            }
        }
        s.lastStepped = std::max(s.lastStepped, tick);
    }
}

int32_t ProjectilesInFlight() {
    int32_t n = 0;
    for (const tProjectileSlot& s : gSlots) n += s.inFlight ? 1 : 0;
    return n;
}

bool ProjectileInFlight(int32_t slot) { return gSlots[slot & 7].inFlight; }
const tProjectileLaunch& ProjectileSlotLaunch(int32_t slot) { return gSlots[slot & 7].launch; }
const std::vector<tProjectileLaunch>& ProjectileLaunches() { return gLog; }

bool ProjectileKindByName(const std::string& name, uint8_t& kind) {
    for (uint8_t k = 0; k < 3; k++)
        if (name == ProjectileKindName(k)) {
            kind = k;
            return true;
        }
    kind = pjOil;
    return false;
}

const char* ProjectileKindName(uint8_t kind) {
    static const char* const kNames[3] = {"oil", "mud", "sand"};
    return kind < 3 ? kNames[kind] : "oil";
}

uint8_t ProjectileTerrain(uint8_t kind) {
    if (kind == pjMud) return terMud;
    if (kind == pjSand) return terSand;
    return terOil;
}

RGBA ProjectileColour(uint8_t kind, int32_t shade) {
    if (kind == pjMud) return TerrainRecord(terMud).clods[shade & 1];
    if (kind == pjSand) return TerrainRecord(terSand).clods[2 + (shade & 1)];
    static const uint8_t kRed[4] = {10, 15, 21, 26};
    return MakeRGBA(kRed[shade & 3], 16, 24);
}
