// The headless simulation: the computer drivers race alone, nothing drawn or heard, for one or
// more seeds, writing every lap to a CSV file and, on request, a recording per seed; the
// progress goes to the text console. Its switches ("Simulate" section), the [simulate]
// section of a lines file, and the pure pieces of a run (skills, ends, tick limits, the grid
// jitter, the CSV rows).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"

class tArgParser;
class tINIReader;
class tRaceRecorder;
class tRaceRoster;

inline constexpr int32_t kSimMaxCars = 5;
inline constexpr int32_t kSimGridTicks = 420;
inline constexpr int32_t kSimMaxTicks = 108000;  // 15 minutes of race
inline constexpr const char* kSimCsvHeader = "seed,slot,car,skill,place,lap,lap_s,race_s,end";

using tSkills = std::vector<float>;

enum tSimEnd : uint8_t { seHome, seMaxTime, seDnf };
const char* SimEndText(tSimEnd end);

// The switches of a run.
struct tSimSettings {
    std::string csvPath;  // --simulate; empty: no run
    std::string skillsText;
    int32_t laps = 0;  // 0: the track's own
    std::string linesFile;
    float pace = 1;
    std::string track = "track11";
    std::string grid;  // --grid, applied when given
};

// The [simulate] section of a lines file.
struct tSimSection {
    tInt32s seeds;
    int32_t recordStep = 0;  // ticks between recording samples; 0 no recording
    double budget = 0;       // seconds of race, 0 none
    bool targets = false;
    float rolling = 0;     // share of a lap
    float gateNarrow = 0;  // units off every gate's half-widths
};

void DeclareSimulateOptions(tArgParser& parser);
// Takes the switches of a run from the parser (the start procedure, before it frees it).
void ReadSimulateOptions(tArgParser& parser);
bool IsSimulating();
const tSimSettings& SimulateSettings();
// Tests and benchmarks set the switches of a run directly.
void SetSimulateSettings(const tSimSettings& settings);

struct tSimTotals {
    int64_t steps = 0;
    double wallSeconds = 0;
};
// The whole run; every mistake of the switches or the lines file raises before a race runs.
tSimTotals RunSimulation();

// "90,85,80" as 0.9, 0.85, 0.8; one to five whole percentages 0..100.
tSkills ParseSkills(const std::string& text);
// Reads the [simulate] lines of a reader into the section (which the caller has reset).
void ReadSimulateSection(tINIReader& reader, tSimSection& section);
// How a car's race ended; the times count from the car's timing start.
tSimEnd SimEndOf(bool finished, double finishTime, double elapsed, double budget);
// The race ticks a seed may run after the grid.
int32_t SimTickLimit(double budget, float rolling);
// How far a seed moves car 0 off its grid spot: under one unit each way, none for seed 0.
void JitterStart(int32_t seed, float& dx, float& dy);

// A seed's recording: the recorder held in memory, its first sample taken at once, then one on
// every global tick of its step; at the end the whole recording goes into one file.
class tSimRecording {
public:
    tSimRecording(tRaceRoster& roster, const std::string& track, const std::string& trackVersion, int32_t step);
    ~tSimRecording();
    tSimRecording(const tSimRecording&) = delete;
    tSimRecording& operator=(const tSimRecording&) = delete;
    // After each roster tick: a sample when the tick is due.
    void AfterTick(tRaceRoster& roster);
    int32_t Samples() const;
    // Packs what is pending and writes the recording; false when the file could not be written.
    bool Write(const std::string& path);

private:
    std::unique_ptr<tRaceRecorder> recorder_;
};

// One CSV row (no line end): seed, slot, car name, skill percent, place, lap number, lap time,
// the running race time and the end text.
std::string SimLapRow(int32_t seed, int32_t slot, const std::string& car, int32_t skillPercent, int32_t place,
                      int32_t lap, double lapTime, double raceTime, tSimEnd end);
