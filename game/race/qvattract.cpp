/*
 * Keeps three file-wide records, the title show's frame times, the special bench and the smoke
 * counters, and turns them into report text. The bench works through two hooks that
 * SetupSpecialBench puts into the roster: the one before the step asks for a use, and the one
 * after the tick counts it once the meter has dropped, which sets the time of the next. Set the
 * mode first, then set up, report and end in that order, since ending drops the roster that the
 * report checks for. The roll-in functions are plain arithmetic on the time passed in.
 */
#include "game/race/qvattract.h"

#include <algorithm>
#include <array>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vestats.h"
#include "engine/core/veutils.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/sound/qvcarsound.h"

namespace {

// ---- title times ----

struct tTitleTimes {
    tSampleSet interval, work, flip;
    // steady keeps counting after the sample sets are full, so the mean of cells covers all steady
    // frames, while the percentiles cover the first 4096.
    int32_t warm = 0, steady = 0;
    double cells = 0;
    bool ready = false;
};
tTitleTimes gTitle;

void ReadyTitleTimes() {
    if (gTitle.ready) return;
    gTitle.interval.Init(kTitleTimeSamples);
    gTitle.work.Init(kTitleTimeSamples);
    gTitle.flip.Init(kTitleTimeSamples);
    gTitle.ready = true;
}

// ---- the special bench ----

struct tBenchKind {
    uint8_t kind, payload;
    const char* name;
};
// The index here is also the index into tBenchCar::specials and tBench::uses. The mix report names
// entries 0 to 5 one by one, so a new kind needs a place there as well.
constexpr tBenchKind kKinds[kBenchKinds] = {
    {spNos, 0, "nos"},       {spSplat, 0, "oil"},     {spKickFlip, 0, "kickflip"},
    {spLob, 0, "lob:oil"},   {spLob, 1, "lob:mud"},   {spLob, 2, "lob:sand"},
};

struct tBenchCar {
    std::array<std::unique_ptr<tCarSpecial>, kBenchKinds> specials;
    std::unique_ptr<tCarSpecial> own;  // the car's own special, kept while the bench runs
    int32_t kind = 0;
    int32_t nextTick = -1;
    // fired: a use was asked for and is not yet counted. advance: the last use was counted, so the
    // next one takes the following kind.
    bool fired = false, advance = false;
};

struct tBench {
    std::string mode;
    // Not owned; it is compared with the roster passed in, so that calls for another race do
    // nothing.
    const tRaceRoster* roster = nullptr;
    std::vector<tBenchCar> cars;
    int32_t uses[kBenchKinds] = {};
    int32_t total = 0;
    std::string firstSpecial;
};
tBench gBench;

// The slot a bench kind's special sits in while the car carries another.
void Carry(tCar& car, tBenchCar& b, int32_t kind) {
    // The special goes back to the slot of the old kind, so this must come before b.kind changes.
    // The same object returns when the car comes round to that kind again.
    if (car.special) b.specials[size_t(b.kind)] = std::move(car.special);
    b.kind = kind;
    car.special = std::move(b.specials[size_t(kind)]);
}

tUnderSmokeCounters gSmoke;

}  // namespace

// ---- title times ----

void ResetTitleTimes() {
    ReadyTitleTimes();
    gTitle.interval.count = gTitle.work.count = gTitle.flip.count = 0;
    gTitle.interval.sorted = gTitle.work.sorted = gTitle.flip.sorted = true;
    gTitle.warm = gTitle.steady = 0;
    gTitle.cells = 0;
}

void NoteTitleFrame(int32_t intervalUs, int32_t workUs, int32_t flipUs, int32_t cells) {
    ReadyTitleTimes();
    if (gTitle.warm < kTitleWarmFrames) {
        gTitle.warm++;
        return;
    }
    gTitle.steady++;
    if (gTitle.interval.Count() < kTitleTimeSamples) {
        gTitle.interval.Add(intervalUs);
        gTitle.work.Add(workUs);
        gTitle.flip.Add(flipUs);
    }
    gTitle.cells += cells;
}

int32_t TitleSteadyFrames() { return gTitle.steady; }

std::string TitleTimesReport(const std::string& look) {
    ReadyTitleTimes();
    if (gTitle.steady <= 0) return "";
    auto ms = [](tSampleSet& s, double p) { return s.Percentile(p) / 1000.0; };
    // At least 1 microsecond, so the rate below never divides by zero; a median of 16667 gives
    // 60.0 fps.
    double p50 = std::max<int32_t>(1, gTitle.interval.Percentile(50));
    return Format(
        "title times: %d steady frames, look %s: interval p50 %.2f p95 %.2f ms (%.1f fps), work p50 %.2f p95 %.2f ms, "
        "flip p50 %.2f p95 %.2f ms, %.0f cells up a frame",
        {gTitle.steady, look, ms(gTitle.interval, 50), ms(gTitle.interval, 95), 1000000.0 / p50, ms(gTitle.work, 50),
         ms(gTitle.work, 95), ms(gTitle.flip, 50), ms(gTitle.flip, 95), gTitle.cells / gTitle.steady});
}

// ---- the special bench ----

const char* BenchKindName(int32_t kind) { return kind >= 0 && kind < kBenchKinds ? kKinds[kind].name : "?"; }

void SetSpecialBenchMode(const std::string& mode) {
    // The roster is cleared too, so hooks still set in one find no match and do nothing. Specials
    // held for a running mix would be freed here, so the mode is set between races.
    gBench = tBench();
    gBench.mode = mode;
}

bool SpecialBenchOn() { return !gBench.mode.empty(); }

int32_t BenchUses(int32_t kind) { return kind >= 0 && kind < kBenchKinds ? gBench.uses[kind] : gBench.total; }

void SetupSpecialBench(tRaceRoster& roster) {
    if (gBench.mode.empty()) return;
    std::string mode = gBench.mode;
    gBench = tBench();
    gBench.mode = mode;
    gBench.roster = &roster;
    if (mode == "mix") {
        int32_t n = std::min(roster.CarCount(), kBenchCars);
        gBench.cars.resize(size_t(n));
        for (int32_t i = 0; i < n; i++) {
            tCar& car = roster.Car(i);
            tBenchCar& b = gBench.cars[size_t(i)];
            for (int32_t k = 0; k < kBenchKinds; k++)
                b.specials[size_t(k)] = CreateSpecialOfKind(car, kKinds[k].kind, kKinds[k].payload);
            b.own = std::move(car.special);
            // Neighbouring cars start on different kinds: car 0 on nos, car 5 on the sand lob, car
            // 6 on nos again.
            b.kind = i % kBenchKinds;
            car.special = std::move(b.specials[size_t(b.kind)]);
        }
    }
    // Read after the mix has equipped the cars, so for mix this names car 0's bench special, not
    // its own. The roster needs at least one car.
    const tCar& first = roster.Car(0);
    gBench.firstSpecial = first.special ? SpecialName(first.special->Kind(), first.special->Payload()) : "none";
    roster.benchBeforeStep = StepSpecialBench;
    roster.benchAfterTick = CountSpecialUses;
}

void StepSpecialBench(tRaceRoster& roster) {
    if (gBench.mode.empty() || gBench.roster != &roster) return;
    const int32_t n = roster.CarCount();
    if (gBench.mode != "mix") {
        // The computer drivers' own uses are left out; car 0 uses its special on the bench's beat.
        for (int32_t i = 0; i < n; i++)
            if (roster.AIController(i)) roster.Car(i).controls.fire = 0;
        tCar& car = roster.Car(0);
        if (gBench.mode == "fire" && SimTick % 120 == 0 && car.special && !car.special->IsBusy() && !roster.Finished(0)) {
            // Filled to exactly 1 so that CountSpecialUses has a mark to go by: a meter below 1
            // after the tick counts as a use.
            car.meter = 1.0f;
            car.controls.fire = 1;
            // Only mix fills the car list at set-up, so car 0 gets its entry here for
            // CountSpecialUses to find.
            gBench.cars.resize(1);
            gBench.cars[0].fired = true;
        }
        return;
    }
    for (int32_t i = 0; i < int32_t(gBench.cars.size()) && i < n; i++) {
        if (roster.Finished(i)) continue;
        tCar& car = roster.Car(i);
        tBenchCar& b = gBench.cars[size_t(i)];
        car.controls.fire = 0;
        // The first uses are spread over one period: with 4 cars they fall due 120, 210, 300 and
        // 390 ticks after the first step.
        if (b.nextTick < 0) b.nextTick = (i * kBenchUseTicks) / n + 120 + SimTick;
        // Once due, a car that is not busy asks again each tick until its use is counted, for only
        // the count moves nextTick on.
        if (SimTick < b.nextTick || (car.special && car.special->IsBusy())) continue;
        // The kind changes here and not when the use is counted, because by now the old special is
        // no longer busy.
        if (b.advance) {
            Carry(car, b, (b.kind + 1) % kBenchKinds);
            b.advance = false;
        }
        car.meter = 1.0f;
        car.controls.fire = 1;
        b.fired = true;
    }
}

void CountSpecialUses(tRaceRoster& roster) {
    if (gBench.mode.empty() || gBench.roster != &roster) return;
    for (int32_t i = 0; i < int32_t(gBench.cars.size()) && i < roster.CarCount(); i++) {
        tBenchCar& b = gBench.cars[size_t(i)];
        tCar& car = roster.Car(i);
        if (!b.fired || car.meter >= 1.0f) continue;
        b.fired = false;
        int32_t kind = gBench.mode == "mix" ? b.kind : -1;
        if (kind >= 0) gBench.uses[kind]++;
        gBench.total++;
        b.advance = true;
        b.nextTick = SimTick + kBenchUseTicks;
    }
}

void EndSpecialBench(tRaceRoster& roster) {
    if (gBench.roster != &roster) return;
    roster.benchBeforeStep = nullptr;
    roster.benchAfterTick = nullptr;
    for (int32_t i = 0; i < int32_t(gBench.cars.size()) && i < roster.CarCount(); i++) {
        tBenchCar& b = gBench.cars[size_t(i)];
        // Outside mix own is empty, and moving it over would take the car's special away.
        if (gBench.mode == "mix") roster.Car(i).special = std::move(b.own);
        for (auto& s : b.specials) s.reset();
    }
    gBench.cars.clear();
    gBench.roster = nullptr;
}

std::vector<std::string> ReportSpecialBench(const tRaceRoster& roster) {
    std::vector<std::string> lines;
    // Only the race the bench was set up for reports it (not a replay watched after it).
    if (gBench.mode.empty() || gBench.roster != &roster) return lines;
    int32_t contacts = 0, touched = 0;
    for (int32_t i = 0; i < roster.CarCount() && i < kMaxTouchCars; i++) {
        contacts += CarContactCount[i];
        touched += CarContactCount[i] > 0 ? 1 : 0;
    }
    lines.push_back(Format("special benchmark v1: mode=%s special=%s cars=%d uses=%d events=%d contacts=%d touched=%d",
                           {gBench.mode, gBench.firstSpecial.empty() ? std::string("none") : gBench.firstSpecial,
                            roster.CarCount(), gBench.total, int32_t(RaceEvents().size()), contacts, touched}));
    if (gBench.mode == "mix") {
        const int32_t* u = gBench.uses;
        lines.push_back(Format("special mix v1: %s=%d %s=%d %s=%d %s=%d %s=%d %s=%d launches=%d stamps_peak=%d",
                               {kKinds[0].name, u[0], kKinds[1].name, u[1], kKinds[2].name, u[2], kKinds[3].name, u[3],
                                kKinds[4].name, u[4], kKinds[5].name, u[5], int32_t(ProjectileLaunches().size()),
                                GroundStampPeak()}));
    }
    for (const std::string& line : lines) Info(line);
    return lines;
}

// ---- under smoke ----

tUnderSmokeCounters& UnderSmokeCounters() { return gSmoke; }

std::string ReportUnderSmoke(const std::string& mode) {
    if (mode.empty()) return "";
    std::string line = Format("under smoke v1: mode=%s puffs=%d drawn=%d lit=%d hidden=%d",
                              {mode, gSmoke.puffs, gSmoke.drawn, gSmoke.lit, gSmoke.hidden});
    Info(line);
    return line;
}

// ---- the title show's cars ----

double RollInShare(int32_t car, double t) {
    // Car 2 at 0.7 s has had 0.3 s of its 0.6 s, a share of 0.5. The clamp holds cars yet to start
    // at 0 and cars done at 1.
    return std::clamp((t - kRollInGap * car) / kRollInSeconds, 0.0, 1.0);
}

double RollInSecondsBeforeGo(int32_t cars) {
    // Four cars need 0.1 + 0.6 + 3 * 0.2 = 1.3 s; with no cars the gap term stays 0 instead of
    // going negative.
    return kRollInLead + kRollInSeconds + kRollInGap * std::max(0, cars - 1);
}

std::vector<double> TitleCarsRollIn(int32_t cars, double t) {
    std::vector<double> shares;
    for (int32_t i = 0; i < cars; i++) shares.push_back(RollInShare(i, t));
    return shares;
}

void StartRosterEngines(tRaceRoster& roster) {
    PrepareCarSounds(roster);
    for (int32_t i = 0; i < roster.CarCount(); i++) UpdateCarEngine(roster.Car(i), 0);
}

// ---- the sound trace ----

const std::vector<std::string>& SoundTraceHeader() {
    // Built on the first call and kept, so the returned reference stays good.
    static const std::vector<std::string> header = {
        "F,frame,irq,dumpfirstirq,halfbytes,rec,tick,heard,carsoundgain,rule,enginelevel,effectslevel,engines,thumpsall",
        "C,frame,car,x,y,z,sx,sy,hearing,airborne,velz,heargain,lo,hi,voice",
        "M,frame,channel,volume,pitch,sound",
        "E,frame,irq,sound,volume,heard,start,aheadms",
    };
    return header;
}

bool StartSoundTrace(const std::string& path) {
    std::string text;
    for (const std::string& line : SoundTraceHeader()) text += line + "\r\n";
    if (WriteFileCommitted(path, text, false)) return true;
    Warn(Format("sound trace: could not write %s", {path}));
    return false;
}
