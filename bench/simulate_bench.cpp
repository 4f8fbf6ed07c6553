// A headless race of four cars over three laps of the first sample track, as the simulation
// runs it from the command line: simulated race seconds per wall second (the aim is 1,000 or
// more).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/core/veutils.h"
#include "game/diag/qvsimulate.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "support/testmachine.h"

namespace {

namespace fs = std::filesystem;

void BM_HeadlessRace(benchmark::State& state) {
    testing_support::TestMachine tm(pc::Profile::Default(), pc::ClockMode::real);
    InitUtils();
    SetClockRate(double(tm.machine().profile().cpu.clockHz));
    InitTerrainTypes();
    InitRaceTrack();
    fs::path res = fs::path(tm.folder.path()) / "res";
    fs::create_directories(res / "data");
    fs::create_directories(res / "tracks");
    for (const char* f : {"cars.dat", "world.dat", "terrain.dat"})
        fs::copy_file(fs::path(QUORVEX_RES) / "data" / f, res / "data" / f);
    for (const char* f : {"track11.lvl", "track11h.p37", "track11t.p37", "track11l.p37", "track11.p37"})
        fs::copy_file(fs::path(QUORVEX_RES) / "tracks" / f, res / "tracks" / f);
    tSimSettings s;
    s.csvPath = "laps.csv";
    s.skillsText = "95,90,85,80";
    s.laps = 3;
    s.track = "track11";
    SetSimulateSettings(s);
    double raceSeconds = 0, wall = 0;
    for (auto _ : state) {
        tm.console.text.clear();
        tSimTotals t = RunSimulation();
        raceSeconds += double(t.steps) / 120;
        wall += t.wallSeconds;
    }
    SetSimulateSettings(tSimSettings());
    state.counters["race_s_per_wall_s"] = raceSeconds / (wall > 0 ? wall : 1e-9);
}
BENCHMARK(BM_HeadlessRace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
