// The race event list: what happened to which car at which tick, for recordings and the
// network. At most 512 events a race.
#pragma once
#include <cstdint>
#include <vector>

struct tRaceEvent {
    int32_t tick;
    int32_t car;
    float x, y;
    float vx, vy;
    float heading;
    uint8_t airborne;
    uint8_t pad[3];
};
static_assert(sizeof(tRaceEvent) == 32);

inline constexpr int32_t kMaxRaceEvents = 512;

// Empties the list (and the effects that belong to a race).
void ResetRaceEvents();
// Appends an event; a full list warns once a race and drops it.
void AddRaceEvent(const tRaceEvent& event);
const std::vector<tRaceEvent>& RaceEvents();
// The race's projectiles and ground stamps, stepped once a tick.
void StepRaceEffects(int32_t tick);

// Unit start of qvEvents.
void InitEvents();
