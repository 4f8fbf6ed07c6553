#include "game/sim/qvevents.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {
std::vector<tRaceEvent> gEvents;
bool gFull = false;
}  // namespace

void ResetRaceEvents() {
    gEvents.clear();
    gEvents.reserve(kMaxRaceEvents);
    gFull = false;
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

// Projectiles (qvProjectiles) and ground stamps (qvGroundStamp) step here; none exist yet.
void StepRaceEffects(int32_t) {}

void InitEvents() { ResetRaceEvents(); }
