/*
 * Adds up cycles and calls per feature: a tFeatureTimer charges its whole lifetime, nested timers
 * included, to one counter.
 */
#include "game/sim/qvsimclock.h"

#include <cstring>

#include "engine/core/veutils.h"

tCycleCounter SimCycles[kFeatureCount];
int32_t SimTick = 0;
bool Rerunning = false;
bool EventsFromHost = false;
bool Simulating = false;

// SimTick and the flags keep their values.
void ResetSimClock() { std::memset(SimCycles, 0, sizeof(SimCycles)); }

tFeatureTimer::tFeatureTimer(tFeature f) : feature_(f), start_(ReadTSC()) {}

tFeatureTimer::~tFeatureTimer() {
    SimCycles[feature_].cycles += ReadTSC() - start_;
    SimCycles[feature_].calls += 1;
}

void InitSimClock() { ResetSimClock(); }
