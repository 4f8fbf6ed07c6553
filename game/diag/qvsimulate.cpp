/*
 * Races the computer drivers with no graphics, one race per seed, and collects their lap times in
 * a CSV file. ReadSimulateOptions or SetSimulateSettings fills gSettings; RunSimulation checks it,
 * loads the data and the track, and gathers what the seeds share in a tSimRun. RaceSeed then
 * builds a fresh roster for one seed, ticks it through a frozen grid and the race, and writes the
 * rows and perhaps a recording. The props and the tick clock are global, so seeds must run one
 * after another. Times come from ticks of 1/120 second.
 */
#include "game/diag/qvsimulate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinfo.h"
#include "engine/core/veinifile.h"
#include "game/content/qvgarage.h"
#include "game/race/qvraceloop.h"
#include "game/race/qvracerecord.h"
#include "game/diag/qvracetimings.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvground.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "platform/pc/crt.h"

namespace {

// An empty csvPath means no run. RaceSeed reads the pace straight from here, while the rest of a
// run reaches it through tSimRun.
tSimSettings gSettings;

// Digits only, 0..INT32_MAX.
bool ParseCount(const std::string& text, int32_t& out) {
    // Ten characters is the length of INT32_MAX, so the 64-bit sum below cannot overflow;
    // 3000000000 gets past this line and is refused by the range check after the loop. Leading
    // zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

bool ParseNumber(const std::string& text, double& out) {
    // The finite check matters to the callers: a NaN answers false to both "< 0" and "> 1", so it
    // would slip through their range checks.
    return !text.empty() && TryStrToFloat(text, out) && std::isfinite(out);
}

// Empty items are kept, so "90,,80" gives three items and an empty text gives one. The callers
// rely on this: ParseCount refuses the empty item, and a stray comma is reported instead of
// skipped.
tStrings SplitCommas(const std::string& text) {
    tStrings items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        items.push_back(
            Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// Rounds instead of truncating, because a skill is a float: 29 percent is stored as slightly less
// than 0.29 and would come out as 28.
int32_t Percent(float skill) { return int32_t(std::lround(double(skill) * 100)); }

// The track's ground (its fences, props, solids and hazards with it) with the level's lap
// count replaced when the run asks for its own.
class tSimGround : public tTrackGround {
public:
    // The level is copied so that a lap override stays out of the track's own data. With laps at 0
    // the copy keeps the track's count; a track without a level leaves level_ null, and Level()
    // then returns null.
    tSimGround(const tRaceTrack& track, int32_t laps) : tTrackGround(track) {
        if (track.Level()) {
            level_ = std::make_unique<tLevel>(*track.Level());
            if (laps > 0) level_->laps = laps;
        }
    }
    const tLevel* Level() const override { return level_.get(); }

private:
    std::unique_ptr<tLevel> level_;
};

// The laps CSV, written as the seeds end.
class tCsvFile {
public:
    explicit tCsvFile(const std::string& path) : path_(path), file_(OpenFileChecked(path, omWrite)) {}
    void Line(const std::string& text) {
        std::string bytes = text + "\r\n";
        uint32_t written = 0;
        uint16_t e = pc::dos::Write(file_.Handle(), bytes.data(), uint32_t(bytes.size()), written);
        // A short write counts as a failure as well as an error code, so a row that was cut off
        // does not pass for a written one.
        if (e != pc::dos::errNone || written != bytes.size()) ErrorF("simulate: could not write %s", {path_});
    }
    void Close() {
        if (file_.Close() != pc::dos::errNone) ErrorF("simulate: could not write %s", {path_});
    }

private:
    std::string path_;
    tDosFile file_;
};

// What a whole run shares between its seeds.
struct tSimRun {
    // The ground, targets and csv pointers are borrowed from locals of RunSimulation, which
    // outlive the seeds. A null targets means that no target log was asked for.
    const tSimGround* ground = nullptr;
    tRaceSettings settings;
    tSkills skills;
    tSimSection section;
    std::vector<tLevelLine> lines;  // the lines file's; empty: the track's own
    int32_t lineCount = 0;
    std::string linesText;  // "from <file>" or "the track's"
    tAiTargetLog* targets = nullptr;
    tCsvFile* csv = nullptr;
    std::string csvFolder;
    std::string track, trackVersion;
};

// The steps include the grid ticks. maxTime is set when at least one car ran out of budget, and it
// makes RunSimulation skip the seeds that are left.
struct tSeedResult {
    int64_t steps = 0;
    bool maxTime = false;
};

// A slot beyond the garage grid, or one with no car named, gets a made-up name such as "car3", so
// the name column is filled in either case.
std::string CarName(int32_t slot) {
    const std::vector<tGridSlot>& grid = GarageGrid();
    if (slot < int32_t(grid.size()) && !grid[size_t(slot)].car.empty()) return grid[size_t(slot)].car;
    return Format("car%d", {slot});
}

// Runs one seed from a new roster to its rows and replay. The setup order counts: the car's shift,
// the rolling start and the props must be done before the recording is made, because its
// constructor takes a sample at once.
tSeedResult RaceSeed(const tSimRun& run, int32_t seed) {
    const tSimSection& sec = run.section;
    int32_t count = int32_t(run.skills.size());
    auto roster = std::make_unique<tRaceRoster>(run.settings);
    // An empty lines list is passed as null, which leaves the cars on the track's own racing
    // lines.
    roster->Create(*run.ground, count - 1, true, {}, false, {}, run.lines.empty() ? nullptr : &run.lines);
    roster->PinSkills(run.skills, -1);
    roster->autoRescue = true;
    roster->gateSlack = sec.gateNarrow;
    for (int32_t i = 0; i < roster->CarCount(); i++) roster->Car(i).powerFactor = gSettings.pace;
    // Car 0 alone is moved back, which is enough because RunSimulation refuses a rolling start
    // with more than one car.
    if (sec.rolling > 0) roster->RollingStart(0, sec.rolling);
    // Shifting car 0 a little makes the race unfold differently from seed to seed, while the same
    // seed gives the same shift again. Seed 0 keeps the exact grid spot.
    if (seed != 0) {
        float dx = 0, dy = 0;
        JitterStart(seed, dx, dy);
        roster->Car(0).position.x += dx;
        roster->Car(0).position.y += dy;
    }
    if (run.targets)
        if (tAIController* ai = roster->AIController(0)) ai->SetTargetLog(run.targets);

    // The live props are global, so what an earlier race left there has to go before this race
    // places its own; otherwise the count below would take in both.
    ClearProps();
    PlaceRaceProps(*run.ground, run.settings);
    int32_t props = PropCount();
    pc::crt::WriteLn(Format("  seed %d: %d laps, %d lines %s, %d props",
                            {seed, roster->LapsToRun(), run.lineCount, run.linesText, props}));
    for (int32_t i = 0; i < count; i++)
        InfoF("simulate: seed %d car %d %s, skill %.2f", {seed, i, CarName(i), run.skills[size_t(i)]});

    std::unique_ptr<tSimRecording> recording;
    if (sec.recordStep > 0)
        recording = std::make_unique<tSimRecording>(*roster, run.track, run.trackVersion, sec.recordStep);
    // Called after each tick, on the grid as well as in the race, so that the recording also
    // covers the wait before the start.
    auto sample = [&] {
        if (recording) recording->AfterTick(*roster);
    };

    // The cars are held for kSimGridTicks, 420 ticks or 3.5 seconds. These ticks count in the
    // seed's steps but not against its race limit.
    roster->SetFrozen(true);
    for (int32_t k = 0; k < kSimGridTicks; k++) {
        roster->Tick(false, true);
        sample();
    }
    roster->SetFrozen(false);
    InfoF("simulate: seed %d go at tick %d", {seed, SimTick});

    int32_t limit = SimTickLimit(sec.budget, sec.rolling);
    int32_t raceTicks = 0;
    // Target logging waits for car 0 to complete this many laps: one after a rolling start, two
    // from a standing grid. With a standing start the log therefore begins on the third lap.
    int32_t logLaps = sec.rolling > 0 ? 1 : 2;
    while (!roster->AllFinished() && raceTicks < limit) {
        // With a rolling start SimTickLimit ignores the budget, so it is enforced here, measured
        // from car 0's timing start and not before its first lap is done. The slack is the same 16
        // ticks: a budget of 60 stops the race once 60.133 seconds have passed.
        if (sec.rolling > 0 && sec.budget > 0 && roster->LapsDone(0) > 0 &&
            roster->RaceTime() - roster->TimingStart(0) > sec.budget + 16.0 / 120)
            break;
        if (run.targets) run.targets->SetOn(roster->LapsDone(0) >= logLaps && !roster->Finished(0));
        roster->Tick(false, true);
        raceTicks++;
        sample();
        // A progress line for each 3600 ticks, that is 30 seconds of race.
        if (raceTicks % 3600 == 0)
            pc::crt::WriteLn(Format("  %d s of race, lap %d", {raceTicks / 120, roster->LapsDone(0)}));
    }
    // The log is shared by the seeds, so it is switched off here to keep the next seed's grid
    // ticks out of it.
    if (run.targets) run.targets->SetOn(false);

    tSeedResult result;
    for (int32_t i = 0; i < count; i++) {
        double start = roster->TimingStart(i);
        // For a car that has not finished this value means nothing; SimEndOf looks at it only when
        // finished is true, and the log line below uses elapsed instead.
        double finish = roster->FinishTime(i) - start;
        double elapsed = roster->RaceTime() - start;
        bool finished = roster->Finished(i);
        tSimEnd end = SimEndOf(finished, finish, elapsed, sec.budget);
        if (end == seMaxTime) result.maxTime = true;
        int32_t place = roster->Position(i);
        std::string name = CarName(i);
        int32_t pct = Percent(run.skills[size_t(i)]);
        std::string laps;
        double sum = 0;
        // Checkpoint(i) serves here as the number of lap times the car has. The sum gives the
        // race_s column: laps of 40.1 and 39.9 write 40.1 and then 80.0. Place and end are the
        // final ones, repeated on each row, and a car without a completed lap gets no row.
        for (int32_t k = 0; k < roster->Checkpoint(i); k++) {
            double lap = roster->LapTime(i, k);
            sum += lap;
            laps += Format(" %.3f", {lap});
            run.csv->Line(SimLapRow(seed, i, name, pct, place, k + 1, lap, sum, end));
        }
        InfoF("race: car %d place %d finish %.3f laps%s", {i, place, finished ? finish : elapsed, laps});
        std::string head = Format("  car %d ", {i}) + name + " skill " + IntToStr(pct);
        if (end == seHome) {
            pc::crt::WriteLn(head + Format("  place %d  %.3f s, laps%s", {place, finish, laps}));
        } else if (end == seMaxTime) {
            pc::crt::WriteLn(head + Format("  max time (budget %.3f s), laps%s", {sec.budget, laps}));
            InfoF("simulate: seed %d car %d max time: the budget %.3f s passed, stopped at %.3f s",
                  {seed, i, sec.budget, elapsed});
        } else {
            pc::crt::WriteLn(head + "  DNF, laps" + laps);
        }
    }

    if (recording) {
        // Named after the seed alone, in the folder of the CSV: seed 3 gives r3.ply. A replay that
        // cannot be written is just logged and the run goes on, since the laps are the main
        // result.
        std::string path = run.csvFolder + "r" + IntToStr(seed) + ".ply";
        if (recording->Write(path))
            InfoF("simulate: seed %d replay, %d samples, to %s", {seed, recording->Samples(), path});
        else
            InfoF("simulate: seed %d replay could not be written to %s", {seed, path});
    }
    ClearProps();
    roster.reset();
    // A race of 3600 ticks reports 4020 steps, because the grid was simulated too and its cost is
    // part of the measured wall time.
    result.steps = kSimGridTicks + int64_t(raceTicks);
    return result;
}

// Writes a row for each bucket of the log, in node order, including those with a count of 0, so
// that row numbers and nodes stay in step.
void WriteTargets(const tAiTargetLog& log, const std::string& path) {
    tCsvFile out(path);
    out.Line("node,target,plans");
    for (int32_t b = 0; b < log.Buckets(); b++)
        out.Line(Format("%d,%.1f,%d", {b, log.Average(b), log.Count(b)}));
    out.Close();
}

}  // namespace

// ---- a seed's recording ----

tSimRecording::tSimRecording(tRaceRoster& roster, const std::string& track, const std::string& trackVersion,
                             int32_t step) {
    tRecordingSetup setup;
    setup.track = track;
    setup.trackVersion = trackVersion;
    // The paint is clamped to 0..255 before the cast, since a value outside a byte would otherwise
    // wrap round to a different paint.
    for (int32_t i = 0; i < roster.CarCount(); i++)
        setup.cars.push_back(tRecordedCar{CarName(i), uint8_t(std::clamp(GridSlotPaint(i), 0, 255)), GridSlotWheel(i),
                                          "", {}, -1});
    setup.sampleStep = step;
    setup.props = &LiveRecordedProps();
    // No folder: the recording stays in memory until Write.
    recorder_ = std::make_unique<tRaceRecorder>(roster, setup, "");
    // Taken before the first tick, so the recording opens with the cars as they were placed.
    recorder_->Sample(roster);
}

// Defined here and not in the header, because destroying the unique_ptr needs the full
// tRaceRecorder type, which the header only declares.
tSimRecording::~tSimRecording() = default;

void tSimRecording::AfterTick(tRaceRoster& roster) {
    if (recorder_->Due(SimTick)) recorder_->Sample(roster);
}

int32_t tSimRecording::Samples() const { return recorder_->SamplesKept(); }

bool tSimRecording::Write(const std::string& path) {
    // Close has to come before Bytes, or the samples still pending would be missing from the file.
    recorder_->Close(false, false);
    tBytes bytes = recorder_->Bytes();
    return WriteFileCommitted(path, std::string(bytes.begin(), bytes.end()), true);
}

const char* SimEndText(tSimEnd end) {
    switch (end) {
        case seHome:
            return "home";
        case seMaxTime:
            return "max time";
        default:
            return "dnf";
    }
}

// The names declared here must match those that ReadSimulateOptions asks for, and it has to run
// first.
void DeclareSimulateOptions(tArgParser& p) {
    p.AddSection("Simulate");
    p.AddString("simulate", 0,
                "race the AIs alone, nothing drawn or heard, in text mode; each car's laps in game seconds "
                "to this CSV (laps.csv)",
                "", "", false, "laps.csv");
    p.AddString("skills", 0, "simulate: each car's skill, percent, slot 0 first: 90,85,80 is three cars", "",
                "", false);
    p.AddInt("laps", 0, "simulate: laps to race; 0 the track's own", "", 0, 0, 99);
    p.AddString("lines", 0,
                "simulate: the racing lines to drive, the [line]s of this file (a .lvl, say); the track's "
                "own unless given",
                "", "", false);
    p.AddInt("pace", 0, "simulate: every car's throttle drive, percent, as a network race's catch-up sets it",
             "", 100, 50, 150);
}

void ReadSimulateOptions(tArgParser& p) {
    // Starting from the defaults keeps values of an earlier call from surviving. The track and the
    // grid come from QuorvexConfig, so the configuration must be filled before this runs.
    gSettings = tSimSettings();
    gSettings.csvPath = p.GetString("simulate");
    // A switch given with an empty name is an error, because an empty path would otherwise just
    // mean that no simulation was wanted.
    if (gSettings.csvPath.empty() && p.IsGiven("simulate"))
        RaiseUserError("--simulate needs a file's name for the laps: --simulate=laps.csv");
    gSettings.skillsText = p.GetString("skills");
    gSettings.laps = p.GetInt("laps");
    gSettings.linesFile = p.GetString("lines");
    gSettings.pace = float(p.GetInt("pace")) / 100;
    gSettings.track = QuorvexConfig.track;
    gSettings.grid = QuorvexConfig.grid;
    Simulating = !gSettings.csvPath.empty();
}

// Updates the global Simulating along with the path, as ReadSimulateOptions does, so that the flag
// and IsSimulating give the same answer.
void SetSimulateSettings(const tSimSettings& settings) {
    gSettings = settings;
    Simulating = !gSettings.csvPath.empty();
}

bool IsSimulating() { return !gSettings.csvPath.empty(); }

const tSimSettings& SimulateSettings() { return gSettings; }

tSkills ParseSkills(const std::string& text) {
    tSkills skills;
    // Blank text becomes no items at all, so the user is told how many cars are needed and not
    // that "" is no percent. SplitCommas would have returned one empty item.
    tStrings items = Trim(text).empty() ? tStrings{} : SplitCommas(text);
    for (const std::string& item : items) {
        int32_t v = 0;
        if (!ParseCount(item, v) || v > 100) RaiseUserErrorF("--skills: \"%s\" is not a percent, 0..100", {item});
        skills.push_back(float(v) / 100);
    }
    if (skills.empty() || int32_t(skills.size()) > kSimMaxCars)
        RaiseUserErrorF("--skills needs 1 to %d cars, one percent each: --skills=90,85,80", {kSimMaxCars});
    return skills;
}

// Finds the section from the top of the file, whatever the reader's position. Key and section
// names ignore case and outer blanks, and unknown keys are passed over. The scan goes on after a
// section, so a second [simulate] adds its seeds and overrides the other values.
void ReadSimulateSection(tINIReader& reader, tSimSection& s) {
    reader.Rewind();
    for (std::string line = reader.NextLine(); !line.empty(); line = reader.NextLine()) {
        if (LowerCase(Trim(line)) != "[simulate]") continue;
        std::string key, value;
        while (reader.NextKeyValue(key, value)) {
            if (!reader.HadEquals()) continue;
            key = LowerCase(Trim(key));
            value = Trim(value);
            double number = 0;
            if (key == "seed" || key == "seeds") {
                for (const std::string& item : SplitCommas(value)) {
                    int32_t seed = 0;
                    if (!ParseCount(item, seed))
                        RaiseUserErrorF("[simulate] %s: \"%s\" is not a seed (0 or more)", {key, item});
                    // Seeds add up over lines and keep their order and duplicates: "seed=1"
                    // followed by "seeds=2,3" races 1, 2 and 3.
                    s.seeds.push_back(seed);
                }
            } else if (key == "record") {
                // The steps are ticks between samples: standard takes 30 samples a second and full
                // takes 120. A plain 0 is refused, so "off" is the way to ask for none.
                std::string v = LowerCase(value);
                int32_t step = 0;
                if (v == "standard")
                    s.recordStep = 4;
                else if (v == "full")
                    s.recordStep = 1;
                else if (v == "off")
                    s.recordStep = 0;
                else if (ParseCount(v, step) && step >= 1 && step <= 255)
                    s.recordStep = step;
                else
                    RaiseUserErrorF("[simulate] record: standard, full, off or a step count 1..255, not \"%s\"",
                                    {value});
            } else if (key == "budget") {
                if (!ParseNumber(value, number) || number < 0)
                    RaiseUserErrorF("[simulate] budget: seconds of race, 0 for none, not \"%s\"", {value});
                s.budget = number;
            } else if (key == "targets") {
                if (value != "0" && value != "1") RaiseUserErrorF("[simulate] targets: 0 or 1, not \"%s\"", {value});
                s.targets = value == "1";
            } else if (key == "rolling") {
                if (!ParseNumber(value, number) || number < 0 || number > 1)
                    RaiseUserErrorF("[simulate] rolling: a fraction of a lap, 0 to 1, not \"%s\"", {value});
                s.rolling = float(number);
            } else if (key == "gate_narrow") {
                if (!ParseNumber(value, number) || number < 0)
                    RaiseUserErrorF("[simulate] gate_narrow: units, 0 or more, not \"%s\"", {value});
                s.gateNarrow = float(number);
            }
        }
    }
}

// A finish exactly on the budget still counts as home. With a budget of 60, finishing at 59.5 is
// home, finishing at 61 is max time, being on the road at 60.1 is max time, and being on the road
// at 50 is a DNF. Without a budget, max time cannot occur.
tSimEnd SimEndOf(bool finished, double finishTime, double elapsed, double budget) {
    if (finished && !(budget > 0 && budget < finishTime)) return seHome;
    if (budget > 0 && budget <= elapsed) return seMaxTime;
    return seDnf;
}

int32_t SimTickLimit(double budget, float rolling) {
    // A rolling start needs the full limit, because its budget counts from a timing start that
    // comes later; RaceSeed's loop cuts that race short itself.
    if (rolling > 0 || budget <= 0) return kSimMaxTicks;
    // A budget of 60 seconds gives 7200 + 16 = 7216 ticks. The cap is compared while the value is
    // still a double, so a huge budget cannot overflow the cast.
    double ticks = std::round(budget * 120) + 16;
    return ticks >= kSimMaxTicks ? kSimMaxTicks : int32_t(ticks);
}

void JitterStart(int32_t seed, float& dx, float& dy) {
    if (seed == 0) {
        dx = dy = 0;
        return;
    }
    // Seeds are multiplied in 64 bits, since a large seed would overflow 32. Seed 1 gives 7932 %
    // 1000 = 932, so dx = 2 * (0.932 - 0.5) = 0.864, and likewise dy = 0.472. The shifts repeat
    // after 1000 seeds: 1 and 1001 start alike.
    int64_t s = seed;
    dx = float(2 * (double((s * 7919 + 13) % 1000) / 1000 - 0.5));
    dy = float(2 * (double((s * 104729 + 7) % 1000) / 1000 - 0.5));
}

// The order of the fields must match kSimCsvHeader, which names the columns.
std::string SimLapRow(int32_t seed, int32_t slot, const std::string& car, int32_t skillPercent, int32_t place,
                      int32_t lap, double lapTime, double raceTime, tSimEnd end) {
    return Format("%d,%d,%s,%d,%d,%d,%.3f,%.3f,%s",
                  {seed, slot, car, skillPercent, place, lap, lapTime, raceTime, SimEndText(end)});
}

// The switches and the lines file are checked before the CSV is opened for writing, so a mistake
// in them leaves the laps of an earlier run in place.
tSimTotals RunSimulation() {
    const tSimSettings& set = gSettings;
    tSimRun run;
    // The switches.
    run.skills = ParseSkills(set.skillsText);
    if (!set.linesFile.empty() && !FileExists(set.linesFile)) RaiseUserErrorF("--lines: no \"%s\"", {set.linesFile});
    int32_t count = int32_t(run.skills.size());
    const std::string& trackName = set.track;
    LoadTerrains(ResPath("data\\terrain.dat"));
    LoadWorld(ResPath("data\\world.dat"));
    std::string carsFile = ResPath("data\\cars.dat");
    if (!FileExists(carsFile)) ErrorF("simulate: no %s", {carsFile});
    LoadCars(carsFile);
    if (!set.grid.empty()) ApplyGridSwitch(set.grid);
    tRaceTrack track(ContentPath(ResPath("tracks"), trackName), nullptr, 0, false, true);
    track.Load(kUnlimitedBudget);
    // The code below uses the level without testing it again, so a track that has none must not
    // get past this point.
    if (!track.Level()) ErrorF("simulate: %s has no level", {trackName});

    tSimGround ground(track, set.laps);
    run.ground = &ground;
    run.track = trackName;
    // A track numbered 0.0 leaves the version text empty.
    if (track.Level()->trackMajor || track.Level()->trackMinor)
        run.trackVersion = Format("%d.%d", {track.Level()->trackMajor, track.Level()->trackMinor});
    // The program's settings, with the computer drivers' own: the catch-up band off.
    run.settings = RaceSettingsFromConfig();
    run.settings.drivers = tDriverSettings();
    run.settings.drivers.band = 0;

    // The [simulate] settings and the lines of a lines file.
    tSimSection& sec = run.section;
    // ReadSimulateSection adds seeds to what is there and leaves missing keys alone, so it needs a
    // section at its defaults.
    sec = tSimSection();
    run.lineCount = int32_t(ground.Level()->lines.size());
    run.linesText = "the track's";
    if (!set.linesFile.empty()) {
        // The lines file is the user's: what is wrong in it is the user's to mend.
        try {
            tINIReader reader(set.linesFile);
            ReadSimulateSection(reader, sec);
            run.lines = ReadLevelLines(reader, set.linesFile);
        } catch (const tGeneralError& e) {
            RaiseUserError(e.Message());
        }
        if (run.lines.empty()) RaiseUserErrorF("--lines: \"%s\" has no [line]", {set.linesFile});
        run.lineCount = int32_t(run.lines.size());
        run.linesText = "from " + set.linesFile;
    }
    // The budget check of a rolling start watches car 0 alone, so more cars would not be timed
    // properly.
    if (sec.rolling > 0 && count != 1) RaiseUserErrorF("[simulate] rolling: one car only, not %d", {count});
    // Without seeds in the file there is still one race, from the exact grid spot.
    if (sec.seeds.empty()) sec.seeds.push_back(0);

    std::string title = "quorvex --simulate: " + trackName + ", " + IntToStr(count) + " cars";
    if (set.pace != 1) title += Format("  pace %.2f", {set.pace});
    pc::crt::WriteLn(title);

    // The target log of car 0's driver.
    tAiTargetLog targets;
    if (sec.targets) {
        // One bucket for each node of the route. The log starts switched off; RaceSeed turns it on
        // once car 0 has done its first laps, and the averages cover the seeds together.
        targets.Start(ground.Route().NodeCount());
        targets.SetOn(false);
        run.targets = &targets;
    }

    // The laps file.
    tCsvFile csv(set.csvPath);
    csv.Line(kSimCsvHeader);
    run.csv = &csv;
    run.csvFolder = ExtractFilePath(set.csvPath);
    if (sec.budget > 0) pc::crt::WriteLn(Format("  budget %.3f s of race", {sec.budget}));
    if (sec.rolling > 0) pc::crt::WriteLn(Format("  rolling start, %.2f of a lap back", {sec.rolling}));

    // The seeds.
    ResetSimClock();
    // The wall clock starts after loading, so the speed figures measure the races and their
    // output, not the reading of files.
    double wallStart = GetSec();
    int64_t steps = 0;
    for (size_t k = 0; k < sec.seeds.size(); k++) {
        tSeedResult r = RaceSeed(run, sec.seeds[k]);
        steps += r.steps;
        int32_t left = int32_t(sec.seeds.size() - k - 1);
        // One car out of budget ends the whole run: with seeds 1, 2 and 3, a max time in seed 1
        // leaves 2 and 3 unraced. The steps done so far still go into the totals.
        if (r.maxTime && left > 0) {
            pc::crt::WriteLn(
                Format("  max time: the %d seeds after seed %d not raced", {left, sec.seeds[k]}));
            InfoF("simulate: max time at seed %d, the %d seeds after it not raced", {sec.seeds[k], left});
            break;
        }
    }
    double wall = GetSec() - wallStart;

    csv.Close();
    if (run.targets) {
        std::string path = run.csvFolder + "t.csv";
        WriteTargets(targets, path);
        pc::crt::WriteLn("  targets to " + path);
    }

    // The summary.
    double raceSeconds = double(steps) / 120;
    pc::crt::WriteLn(Format("  %d steps (%.1f s of race) in %.2f s: %.1fx real time, %.3f ms a step",
                            {steps, raceSeconds, wall, raceSeconds / std::max(wall, 1e-6),
                             wall * 1000 / double(std::max<int64_t>(steps, 1))}));
    pc::crt::WriteLn("  laps to " + set.csvPath);
    InfoF("simulate: %d steps in %.3f s wall", {steps, wall});
    for (int32_t f = 0; f < kFeatureCount; f++) {
        const tCycleCounter& c = SimCycles[f];
        // Skips features that did not run, which also keeps the cycles-a-run division below from
        // dividing by zero.
        if (c.calls <= 0) continue;
        double share = double(c.cycles) * MachineInfo.secondsPerCycle * 100 / std::max(wall, 1e-6);
        InfoF("simulate: %s %.1f%% of the wall, %d runs, %.0f cycles a run",
              {PadRight(FeatureName(tFeature(f)), 9), share, c.calls, double(c.cycles) / c.calls});
    }
    return tSimTotals{steps, wall};
}
