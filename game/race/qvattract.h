// The race session's measuring helpers: the title-times record (how smoothly the title show
// runs), the special bench that makes the cars use their specials on a schedule, the
// under-smoke counters, and the title show's roll-in and engine start. Each bench writes one
// "v1" line to the log at the race's end. Main loop only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class tRaceRoster;

// ---- title times ----

// Frames the show runs before its frames are measured.
inline constexpr int32_t kTitleWarmFrames = 30;
inline constexpr int32_t kTitleTimeSamples = 4096;

void ResetTitleTimes();
// One frame of the show, in microseconds, with the dirty cells it updated; the first
// kTitleWarmFrames frames only count towards the warm-up.
void NoteTitleFrame(int32_t intervalUs, int32_t workUs, int32_t flipUs, int32_t cells);
int32_t TitleSteadyFrames();
// "title times: %d steady frames, look %s: interval p50 ..."; "" without steady frames.
std::string TitleTimesReport(const std::string& look);

// ---- the special bench ----

// The bench specials in the order a "mix" car goes through them, and their report names.
inline constexpr int32_t kBenchKinds = 6;
inline constexpr int32_t kBenchCars = 8;
// Ticks between two uses of one car in the "mix" bench (3 s).
inline constexpr int32_t kBenchUseTicks = 360;
const char* BenchKindName(int32_t kind);

// Takes the --specialbench mode ("fire", "hold", "mix"; "" none) for the next set-up.
void SetSpecialBenchMode(const std::string& mode);
bool SpecialBenchOn();
// Equips the roster's cars for "mix" and hooks the bench's steps into the roster's tick.
void SetupSpecialBench(tRaceRoster& roster);
// Before each tick's cars step, and after the tick: the bench's schedule and its counters.
void StepSpecialBench(tRaceRoster& roster);
void CountSpecialUses(tRaceRoster& roster);
// Gives the cars their own specials back and frees the bench specials.
void EndSpecialBench(tRaceRoster& roster);
// The bench's lines ("special benchmark v1: ...", and for "mix" "special mix v1: ..."), each
// also written to the log; none without a bench.
std::vector<std::string> ReportSpecialBench(const tRaceRoster& roster);
int32_t BenchUses(int32_t kind);

// ---- under smoke ----

// The smoke counters of the particle drawing, which it fills under --undersmoke.
struct tUnderSmokeCounters {
    int32_t puffs = 0, drawn = 0, lit = 0, hidden = 0;
};
tUnderSmokeCounters& UnderSmokeCounters();
// "under smoke v1: mode=%s puffs=%d drawn=%d lit=%d hidden=%d", logged; "" without the mode.
std::string ReportUnderSmoke(const std::string& mode);

// ---- the title show's cars ----

// Car i starts rolling this long after car i - 1 and takes kRollInSeconds.
inline constexpr double kRollInGap = 0.2, kRollInSeconds = 0.6, kRollInLead = 0.1;
// How far car i has rolled in (0..1) t seconds after the roll-in began.
double RollInShare(int32_t car, double t);
// The seconds before GO that a show of this many cars starts: the cars roll in one after another.
double RollInSecondsBeforeGo(int32_t cars);
// The share each car has rolled in, t seconds after the roll-in began.
std::vector<double> TitleCarsRollIn(int32_t cars, double t);
// Every car's engine voice started.
void StartRosterEngines(tRaceRoster& roster);

// ---- the sound trace ----

// The four header lines of the title show's sound trace, one per record kind.
const std::vector<std::string>& SoundTraceHeader();
// Creates (empties) the trace file and writes its header; false when it cannot be written.
bool StartSoundTrace(const std::string& path);
