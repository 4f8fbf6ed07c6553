// Roster ticks a second with five sample cars on the sample track "track11" (the target is at
// least 150,000 a second on one core), five computer drivers racing there, and the cost of one
// car's physics step.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

namespace {

using testing_support::RouteDriver;

// track11, headless, with the sample cars; the drivers' controls for every tick of a few laps
// are worked out first, so that the loop measures the roster and not the script.
struct World {
    testing_support::TestMachine machine;
    testing_support::SampleTrack track{machine, "track11"};
};

constexpr int32_t kRaceTicks = 120 * 90;

// Controls of five cars for a race from the grid, tick by tick.
std::vector<tCarControls> ScriptRace(World& w) {
    tRaceRoster r;
    r.Create(*w.track.ground, 4, true, {}, false);
    std::vector<RouteDriver> drivers;
    for (int32_t i = 0; i < 5; i++) drivers.emplace_back(w.track.Route(), 260 - 10.0f * float(i));
    std::vector<tCarControls> script;
    for (int32_t t = 0; t < kRaceTicks; t++) {
        for (int32_t i = 0; i < 5; i++) {
            script.push_back(drivers[size_t(i)].Controls(r.Car(i)));
            testing_support::Scripted(r, i)->controls = script.back();
        }
        r.Tick(false, true);
    }
    return script;
}

void BM_RosterTickFiveCarsTrack11(benchmark::State& state) {
    World w;
    std::vector<tCarControls> script = ScriptRace(w);
    auto r = std::make_unique<tRaceRoster>();
    r->Create(*w.track.ground, 4, true, {}, false);
    int32_t t = 0;
    for (auto _ : state) {
        if (t == kRaceTicks) {
            state.PauseTiming();
            r = std::make_unique<tRaceRoster>();
            r->Create(*w.track.ground, 4, true, {}, false);
            t = 0;
            state.ResumeTiming();
        }
        for (int32_t i = 0; i < 5; i++) testing_support::Scripted(*r, i)->controls = script[size_t(t) * 5 + size_t(i)];
        r->Tick(false, true);
        t++;
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RosterTickFiveCarsTrack11);

// track11 with laps enough never to finish.
class EndlessGround : public tTrackGround {
public:
    explicit EndlessGround(const tRaceTrack& track) : tTrackGround(track), level_(*track.Level()) { level_.laps = 100000; }
    const tLevel* Level() const override { return &level_; }

private:
    tLevel level_;
};

void BM_RaceTickFiveDrivers(benchmark::State& state) {
    World w;
    EndlessGround ground(*w.track.track);
    tRaceRoster r;
    r.Create(ground, 4, true, {}, false);
    r.autoRescue = true;
    for (auto _ : state) r.Tick(false, true);
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceTickFiveDrivers);

void BM_OneCarStepTrack11(benchmark::State& state) {
    World w;
    std::vector<tCarControls> script = ScriptRace(w);
    tRaceRoster r;
    r.Create(*w.track.ground, 4, true, {}, false);
    tCar& car = r.Car(0);
    tCarState start;
    car.GetCarState(start);
    int32_t t = 0;
    for (auto _ : state) {
        if (t == kRaceTicks) {
            car.SetCarState(start);
            t = 0;
        }
        car.controls = script[size_t(t) * 5];
        car.Step();
        SimTick++;
        t++;
    }
    state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneCarStepTrack11);

}  // namespace
