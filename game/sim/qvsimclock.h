// The simulation's shared flags and the per-feature cycle counters that the race timing
// reports read.
#pragma once
#include <cstdint>

enum tFeature : uint8_t {
    sfPhysics,
    sfTerrain,
    sfLook,
    sfAI,
    sfProgress,
    sfParticles,
    sfRecord,
    sfProps,
    sfPropDraw,
    sfWalls,
    sfFixed,
    sfStamps,
    sfTyres,
    sfTyreMark,
    sfStainHit,
    sfCarStain,
};
inline constexpr int32_t kFeatureCount = sfCarStain + 1;

struct tCycleCounter {
    uint64_t cycles;
    int32_t calls;
    int32_t spare;
};
static_assert(sizeof(tCycleCounter) == 16);

extern tCycleCounter SimCycles[kFeatureCount];

// The global tick counter: 0 when an active roster is made, one more after every roster tick.
extern int32_t SimTick;
// Ticks are being re-run after a network host state: no sounds, logs or visual effects.
extern bool Rerunning;
// A joiner's ticks: race events come from the host.
extern bool EventsFromHost;
// A headless run: nothing is drawn or heard.
extern bool Simulating;

void ResetSimClock();

// Adds the cycles from its making to its end to one counter.
class tFeatureTimer {
public:
    explicit tFeatureTimer(tFeature f);
    ~tFeatureTimer();
    tFeatureTimer(const tFeatureTimer&) = delete;
    tFeatureTimer& operator=(const tFeatureTimer&) = delete;

private:
    tFeature feature_;
    uint64_t start_;
};

// Unit start of qvSimClock: counters zeroed.
void InitSimClock();
