// A whole race frame at 320 x 240 with five cars on track11: the clock step and its ticks (the
// props and the recording among them), drawing the cars' models over the track picture, and the
// flip, on the in-process machine with the headless display. Reports the frame's p50 and p95 in
// milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "engine/core/vestats.h"
#include "engine/core/veutils.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/race/qvraceloop.h"
#include "game/shell/qvconfigfile.h"
#include "support/pcscreen.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "tools/racescene.h"

namespace {

void BM_RaceFrameFiveCars(benchmark::State& state) {
    testing_support::TestMachine tm(pc::Profile::Default(), pc::ClockMode::manual);
    testing_support::tGameScreen screen(tm);
    if (!screen.ok()) {
        state.SkipWithError("no 320x240x32 mode");
        return;
    }
    QuorvexConfig.assetPrefix = "";
    QuorvexConfig.autopilot = true;
    QuorvexConfig.fpsCap = 0;
    QuorvexConfig.ai = 4;
    testing_support::InstallSampleTrack(tm, "track11");
    testing_support::InstallSampleProps(tm);
    // The garage, the car models and the sounds, read from the current folder.
    std::filesystem::path res(QUORVEX_RES), to(tm.folder.path());
    for (const char* dir : {"data", "cars", "wheels", "sfx"})
        std::filesystem::copy(res / dir, to / dir,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    tools::StartRaceSceneUnits();
    SetClockRate(static_cast<double>(tm.machine().profile().cpu.clockHz));
    {
        tOwnRace race;
        if (!race.Load()) {
            state.SkipWithError("the track did not load");
            return;
        }
        tSampleSet frames;
        frames.Init(1 << 16);
        const uint64_t frameNs = 1000000000ull / 60;
        for (auto _ : state) {
            tm.machine().clock().Advance(frameNs);
            auto t0 = std::chrono::steady_clock::now();
            race.Update(0);
            race.Draw();
            race.DrawOver();
            Screen->Flip();
            race.Shown();
            auto t1 = std::chrono::steady_clock::now();
            frames.Add(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        }
        state.counters["p50_ms"] = frames.Percentile(50) / 1e6;
        state.counters["p95_ms"] = frames.Percentile(95) / 1e6;
        state.counters["cars"] = RaceRoster ? RaceRoster->CarCount() : 0;
        race.Leave();
    }
    ClearGarage();
}
BENCHMARK(BM_RaceFrameFiveCars)->Unit(benchmark::kMicrosecond)->Iterations(6000);

}  // namespace
