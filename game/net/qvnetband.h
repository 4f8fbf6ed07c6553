// The catch-up band of a network race: every 16 ticks the host compares each car's route
// distance with a reference distance, sets for each 64-tick window a pace byte for every
// person's car (behind drives harder, ahead softer, a step at a time) and a skill band for every
// computer driver. The pace bytes travel in the states, so every machine drives with the same
// factors; a window not yet heard falls back to the newest row before it. Main loop only.
#pragma once
#include <cstdint>
#include <string>

class tRaceRoster;
struct tBandSettings;

inline constexpr int32_t kBandWindowTicks = 64;
inline constexpr int32_t kBandCars = 4;

enum tBandReference : uint8_t { brHumans = 0, brMedian = 1, brSecond = 2, brMean = 3, brLeader = 4 };

// The reference names in order: "humans", "median", "second", "mean", "leader".
const char* BandReferenceName(uint8_t kind);
// A lower-cased text against the names; false when it is none of them.
bool ParseBandReference(const std::string& text, uint8_t& kind);

// One pace byte per car: the factor 1 + 0.002 x byte.
struct tPaceRow {
    int8_t pace[kBandCars] = {};
    bool operator==(const tPaceRow& o) const = default;
};

int8_t EncodePace(double factor);
double DecodePace(int8_t b);
// The new byte held within round(step / 0.002) of the previous one (no limit when that is 0).
int8_t LimitPaceStep(int8_t previous, int8_t now, double step);

// Eight rows of windows, a window at row window mod 8.
class tPaceSchedule {
public:
    // Stored unless the row holds a newer window.
    void Set(int32_t window, const tPaceRow& row);
    bool Has(int32_t window) const;
    // The row of that window, else of the newest window held before it, else zeros.
    tPaceRow Get(int32_t window) const;
    void Clear();

private:
    int32_t windows_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    tPaceRow rows_[8];
};

// The reference distance each counted car is banded to. Candidates: the counted cars (with
// the humans kind only the persons'); every counted car is banded; with the leader kind the
// car at the front is pulled toward the second instead.
void BandReference(uint8_t kind, const double distances[kBandCars], const bool counted[kBandCars],
                   const bool person[kBandCars], double reference[kBandCars], bool banded[kBandCars]);
// The pace factor of a car gap units from its reference (behind below 0).
double BandFactor(const tBandSettings& band, double gap);
// A computer driver's skill drawn toward a reference distance: its own skill plus the gap in
// thousands of units (at most one either way) times strength, held between half its own
// skill and 1; strength 0 gives it its own skill. Cars with no computer driver are left alone.
void AdjustSkill(tRaceRoster& roster, int32_t car, float strength, double reference);
