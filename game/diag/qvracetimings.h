// The race timing report: per race the growth of the frame stopwatches, the frame counter, the
// simulation's cycle counters and the baked-prop and page counters, summed over the session
// and logged at the program's end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/sim/qvsimclock.h"

const char* FeatureName(tFeature f);

inline constexpr int32_t kRaceTimerCount = 12;
extern const char* const kRaceTimerNames[kRaceTimerCount];

// Counters that other units keep and the race loop reads at a race's start and end.
struct tRaceCounters {
    int64_t frames = 0;
    // Baked props: redraws, turned away, bodies drawn, pixels drawn, pixels restored.
    double baked[5] = {};
    // Page flipping: late shifts, retire waits, whole pages, retrace give-ups.
    int64_t flips[4] = {};
    // The screen's checks of the race: retraces checked and how far off they were, frames
    // that showed pixels other than the canvas and how many.
    int32_t retracesChecked = 0;
    double offMinUs = 0, offMaxUs = 0;
    int32_t differingFrames = 0, differingPixels = 0;
};

// The session's sums.
struct tRaceTimingSums {
    int64_t frames = 0;
    double timers[kRaceTimerCount] = {};
    tCycleCounter cycles[kFeatureCount] = {};
    double baked[5] = {};
    int64_t flips[4] = {};
    double recordingSeconds = 0;
    int64_t recordingBytes = 0;
};

// A race starts: the totals are noted (the frame counter and baked-prop counters as given).
void ResetRaceTimings(const tRaceCounters& now);
// The race ended: the growth since the start joins the sums, the page-flip counters of the race
// are added and the screen's checks are logged.
void AddRaceTimings(const tRaceCounters& now);
// A recording written after a race.
void AddRecordingTime(double seconds, int64_t bytes);
const tRaceTimingSums& RaceTimingSums();
void ClearRaceTimings();
// The report's lines; none when no frames were raced.
std::vector<std::string> RaceTimingLines(const tRaceTimingSums& sums, double secondsPerCycle);
// The report in the log, at the program's end.
void ReportRaceTimings();

// Unit start of qvRaceTimings: the sums zeroed.
void InitRaceTimings();
