/*
 * Keeps a race's events in arrival order in one shared list and passes each tick on to the
 * projectiles and ground stamps, which are reset together with the list.
 */
#include "game/sim/qvevents.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvprojectiles.h"

namespace {
std::vector<tRaceEvent> gEvents;
bool gFull = false;
}  // namespace

void ResetRaceEvents() {
    gEvents.clear();
    // Room for a full list is taken here, so appending does not move the events.
    gEvents.reserve(kMaxRaceEvents);
    gFull = false;
    ResetProjectiles();
    ClearGroundStamps();
}

void AddRaceEvent(const tRaceEvent& event) {
    if (static_cast<int32_t>(gEvents.size()) >= kMaxRaceEvents) {
        if (!gFull) Warn(Format("race events: %d kept, all there is room for", {int32_t(kMaxRaceEvents)}));
        gFull = true;
        return;
    }
    gEvents.push_back(event);
}

const std::vector<tRaceEvent>& RaceEvents() { return gEvents; }

void StepRaceEffects(int32_t tick) {
    StepProjectiles(tick);
    StepGroundStamps(tick);
}

void InitEvents() { ResetRaceEvents(); }
