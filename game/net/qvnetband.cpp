/*
 * Turns route distances into pace factors, and the factors into single bytes kept by window.
 * BandReference picks the distance each car is measured against, BandFactor turns a car's gap from
 * it into a factor, and EncodePace with LimitPaceStep makes the byte that tPaceSchedule holds
 * until DecodePace reads it back. AdjustSkill is a separate path that sets a computer driver's
 * skill directly.
 */
#include "game/net/qvnetband.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"

namespace {
constexpr const char* kReferenceNames[] = {"humans", "median", "second", "mean", "leader"};
constexpr double kPaceUnit = 0.002;
}  // namespace

const char* BandReferenceName(uint8_t kind) { return kind <= brLeader ? kReferenceNames[kind] : "?"; }

bool ParseBandReference(const std::string& text, uint8_t& kind) {
    for (uint8_t k = 0; k <= brLeader; k++)
        if (text == kReferenceNames[k]) {
            kind = k;
            return true;
        }
    return false;
}

// Rounds to the nearest step, so 1.05 gives 25. The clamp limits factors to 0.746 to 1.254 and
// keeps the cast in range.
int8_t EncodePace(double factor) {
    double steps = std::round((factor - 1) / kPaceUnit);
    return static_cast<int8_t>(std::clamp(steps, -127.0, 127.0));
}

double DecodePace(int8_t b) { return 1 + kPaceUnit * b; }

// With a step of 0.01, n is 5, so going from 10 toward 30 gives 15. The result lies between the
// two bytes, so the cast cannot overflow.
int8_t LimitPaceStep(int8_t previous, int8_t now, double step) {
    int32_t n = int32_t(std::round(step / kPaceUnit));
    if (n <= 0) return now;
    return static_cast<int8_t>(std::clamp<int32_t>(now, previous - n, previous + n));
}

void tPaceSchedule::Set(int32_t window, const tPaceRow& row) {
    if (window < 0) return;
    int32_t r = window % 8;
    // Windows 3 and 11 share row 3, so a late window 3 must not overwrite 11. The same window may
    // be stored again.
    if (window < windows_[r]) return;
    windows_[r] = window;
    rows_[r] = row;
}

bool tPaceSchedule::Has(int32_t window) const { return window >= 0 && windows_[window % 8] == window; }

// Holding only windows 5 and 7, a request for 9 gives 7's row. Zeros decode to a factor of 1.
tPaceRow tPaceSchedule::Get(int32_t window) const {
    if (Has(window)) return rows_[window % 8];
    int32_t best = -1;
    for (int32_t r = 0; r < 8; r++)
        if (windows_[r] >= 0 && windows_[r] < window && (best < 0 || windows_[r] > windows_[best])) best = r;
    return best >= 0 ? rows_[best] : tPaceRow{};
}

void tPaceSchedule::Clear() { *this = tPaceSchedule(); }

void BandReference(uint8_t kind, const double distances[kBandCars], const bool counted[kBandCars],
                   const bool person[kBandCars], double reference[kBandCars], bool banded[kBandCars]) {
    std::vector<double> candidates;
    for (int32_t i = 0; i < kBandCars; i++) {
        reference[i] = 0;
        banded[i] = false;
        if (counted[i] && (kind != brHumans || person[i])) candidates.push_back(distances[i]);
    }
    if (candidates.empty()) return;
    std::sort(candidates.begin(), candidates.end(), std::greater<double>());
    size_t n = candidates.size();
    double ref = 0;
    switch (kind) {
        case brSecond: ref = candidates[n > 1 ? 1 : 0]; break;
        case brMean:
            for (double d : candidates) ref += d;
            ref /= double(n);
            break;
        case brLeader: ref = candidates[0]; break;
        // Humans and median kinds both end here: 900, 700, 400 and 100 give 550.
        default: ref = n % 2 ? candidates[n / 2] : (candidates[n / 2 - 1] + candidates[n / 2]) / 2; break;
    }
    double second = candidates[n > 1 ? 1 : 0];
    for (int32_t i = 0; i < kBandCars; i++) {
        if (!counted[i]) continue;
        banded[i] = true;
        reference[i] = (kind == brLeader && distances[i] >= candidates[0]) ? second : ref;
    }
}

double BandFactor(const tBandSettings& band, double gap) {
    double size = std::fabs(gap), t;
    // With dead 100 and full 500, a gap of -300 gives t = 0.5. When full is not above dead, the
    // band becomes a plain step, which avoids dividing by zero.
    if (band.full > band.dead) t = std::clamp((size - band.dead) / (band.full - band.dead), 0.0, 1.0);
    else t = size > band.dead ? 1 : 0;
    if (t == 0) return 1;
    if (band.curve != 1) t = std::pow(t, double(band.curve));
    return gap < 0 ? 1 + t * band.up : 1 - t * band.down;
}

void AdjustSkill(tRaceRoster& roster, int32_t car, float strength, double reference) {
    tAIController* ai = roster.AIController(car);
    if (!ai) return;
    float own = roster.Skill(car);
    if (strength == 0) {
        ai->SetSkill(own);
        return;
    }
    float gap = std::clamp(float((reference - roster.RaceDistance(car)) / 1000), -1.0f, 1.0f);
    ai->SetSkill(std::max(std::min(own + gap * strength, 1.0f), own / 2));
}
