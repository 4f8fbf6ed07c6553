// Particles: the world's small loose things (dirt and stones thrown by the wheels, splashes and
// drops, bubbles in water, puffs, spray and falling leaves) in one fixed pool of 1024. They are
// spawned during the race's ticks, moved once a drawn frame by the ticks that passed (in closed
// form over many ticks for the falling kinds), stamp the stain of what they were where they
// land on the track picture, and are drawn into the race canvas with a per-pixel depth test.
// Their random numbers come from a generator of their own, so they never shift the race's.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/vecolour.h"
#include "engine/core/vemaths.h"
#include "engine/core/verect.h"

class tPage;
class tRaceTrack;
class tCar;

inline constexpr int32_t kParticlePool = 1024;
inline constexpr int32_t kParticlePending = 64;
inline constexpr int32_t kParticleTickRecords = 16;

enum tParticleKind : uint8_t {
    pkDirt = 0,
    pkWater = 1,
    pkDebris = 2,
    pkBubble = 3,
    pkPop = 4,
    pkPuff = 5,
    pkSpray = 6,
    pkLeaf = 7,
    pkStone = 8,
};
inline constexpr int32_t kParticleKinds = 9;

enum tParticleMotion : uint8_t {
    mcDrift = 0,
    mcDrop = 1,
    mcRolling = 2,
    mcClod = 3,
    mcSplashDrop = 4,
    mcSpray = 5,
};

struct tParticle {
    uint16_t life = 0;
    uint8_t kind = 0, motion = 0;
    RGBA colour;  // a leaf: g = its sway heading, b = its signed spin
    uint8_t variant = 1;
    uint8_t drawFlags = 0;
    uint16_t initialLife = 0;  // a leaf: its turning phase
    V3D position, velocity;
    // A drop: the height it was spawned at; a bubble: the liquid's surface; others: the ground
    // under their last place.
    float reference = 0;
    RGBA stamp;  // the stain it leaves, alpha 192 unless set otherwise
};

enum tEmitterShape : uint8_t { esDisc = 0, esSphere = 1, esRing = 2 };

struct tParticleEmitter {
    uint8_t kind = 0, motion = 0, shape = esDisc;
    float radius = 0, ringPhase = 0;
    float speed = 0, speedSpread = 0;
    float lift = 0, liftSpread = 0;
    float inherit = 0;
    float life = 0, lifeSpread = 0;
    RGBA colours[4];
    uint8_t variant = 1;
};
const tParticleEmitter& WheelSplashEmitter();
const tParticleEmitter& WheelDustEmitter();

struct tParticleStats {
    int32_t spawned = 0, perKind[kParticleKinds] = {}, peak = 0, dropped = 0, limited = 0, contacts = 0;
    int32_t drawn = 0, hidden = 0, stains = 0, shadows = 0, prints = 0;
    int32_t steps = 0, heightQueries = 0;
};

// What the particles move against: the track (nullptr: none; then nothing touches ground), the
// world's gravity (positive downward), whether landed ones may stamp stains, and whether the
// shadow setting is soft.
struct tParticleWorld {
    const tRaceTrack* track = nullptr;
    float gravity = 0;
    bool stamps = true;
    bool softShadows = false;
    bool spawning = true;  // the particles switch
};

// Empties the pool, the pending queue, the counters, the clip and the tick records, and seeds
// the generator with 12345. The world stays.
void ResetParticles();
void SetParticleWorld(const tParticleWorld& world);
const tParticleWorld& ParticleWorld();

void SpawnParticle(uint8_t kind, uint8_t motion, const V3D& position, const V3D& velocity, RGBA colour, float lifeSeconds);
// A puff (drift) with its variant and draw flags.
void SpawnParticleAt(const V3D& position, const V3D& velocity, RGBA colour, float lifeSeconds, uint8_t variant,
                     uint8_t drawFlags);
// Particles spawned outside this picture rectangle grown by 128 are refused; an empty one clears it.
void SetParticleClip(const tRect& rect);
float ParticleRandom();
uint32_t ParticleRandomBelow(uint32_t n);
// Adds amount to the accumulator and gives its whole part, keeping the fraction.
int32_t ParticleDebt(float& accumulator, float amount);
void SpawnBurst(const tParticleEmitter& emitter, const V3D& origin, const V3D& sourceVelocity, int32_t count);

// Once per simulation tick after the roster's tick.
void CountParticleFrame();
// Once per drawn frame after the ticks: moves every particle by the ticks counted since.
void StepParticles();
// Draws every particle into a canvas whose stored pixel (0, 0) is picture point (originX,
// originY); depth: the canvas's alpha holds depth. The stamped pixels of the frame and each
// drawn particle go to the dirty hook (picture coordinates).
void DrawParticlesInto(tPage& target, int32_t originX, int32_t originY, bool depth,
                       const std::function<void(const tRect&)>& dirty);

// The car-stain hook: given a dirt particle's place and velocity, true when a car took it.
using tParticleCatch = std::function<bool(const V3D& position, const V3D& velocity, RGBA colour)>;
void SetParticleCatch(tParticleCatch hook);

// The wheels' throw for one frame of one car: amount is the strength (0..1 and above).
void EmitCarParticles(const tCar& car, float amount);
void EmitWheelSpray(const tCar& car, float& accumulator, float amount);

// A wheel's wet state: the last liquid or loose ground it drove through (water 6, sand 7, mud 9,
// oil 11; 0 none), how wet it is (0..1), the colour it picked up, where it was at the last tick
// and its share of a sand trail particle.
struct tWetWheel {
    uint8_t state = 0;
    float wetness = 0;
    RGBA colour;
    V3D last;
    bool placed = false;
    float trail = 0;
};
using tWetWheels = std::array<tWetWheel, 4>;
// Once per car per simulation tick: the wheels pick up sand, mud and oil and leave prints and
// trails of it on the ground after, drying as they roll. Nothing in a simulation or a re-run.
void UpdateWetWheels(const tCar& car, tWetWheels& wheels);
// A car in water: how much of its body was under the surface at the last tick, how long it
// goes on dripping once out, and its shares of a bubble and a drip.
struct tSunkCar {
    float sunk = 0;
    float drips = 0;  // seconds
    float bubbleDebt = 0, dripDebt = 0;
};
// The seconds a car drips once it is out of the water, and the bubbles a second of a car
// wholly under it and the drips a second of one just out.
inline constexpr float kDripSeconds = 2.0f, kSunkBubblesPerSecond = 240.0f, kDripsPerSecond = 45.0f;
// Once per car per simulation tick: while the car's body (its lowest point at world height
// bottom, height units tall) lies under the water's surface, bubbles rise round it to the
// surface and pop there, the more the deeper it is; once it is out again, water drips from
// under it for a while.
// Nothing in a simulation or a re-run.
void UpdateSunkCar(const tCar& car, float bottom, float height, tSunkCar& state);

// A wheel's print on the track picture where a point of the ground is: a 2 x 2 patch of the
// colour (through the light map) at strength 0..255. The number of pixels stamped.
int32_t StampWheelPrint(const V3D& at, RGBA colour, int32_t strength);

int32_t LiveParticles();
const tParticle& ParticleAt(int32_t i);
const tParticleStats& ParticleStats();
std::string ParticleStatsText();
