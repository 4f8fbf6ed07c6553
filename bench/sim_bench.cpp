// Roster ticks a second with five cars on a made-up lap, five computer drivers racing on a
// sample track, and the cost of one car's physics step.
#include <benchmark/benchmark.h>

#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "engine/video/vevgadriver.h"
#include "game/track/qvracetrack.h"
#include "support/simworld.h"
#include "support/trackfiles.h"
#include "support/testmachine.h"

namespace {

using testing_support::FollowRoute;
using testing_support::GroundPatch;
using testing_support::TestGround;

struct World {
    testing_support::TestMachine machine;
    TestGround ground{2400, 1400};
    World() {
        testing_support::LoadSimTables();
        ground.MakeLap(1000);
        ground.Add(GroundPatch{900, 150, 1100, 260, terMud});
        ground.Add(GroundPatch{1200, 960, 1300, 1040, terRamp0, -10, 0.1f});
    }
};

void BM_RosterTickFiveCars(benchmark::State& state) {
    World w;
    tRaceRoster r;
    r.Create(w.ground, 4, true, {}, false);
    for (auto _ : state) {
        for (int32_t i = 0; i < 5; i++)
            testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), w.ground.Route(), 180 - 10.0f * float(i));
        r.Tick(false, true);
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RosterTickFiveCars);

// A sample track's ground with laps enough never to finish.
class EndlessGround : public tTrackGround {
public:
    explicit EndlessGround(const tRaceTrack& track) : tTrackGround(track), level_(*track.Level()) { level_.laps = 100000; }
    const tLevel* Level() const override { return &level_; }

private:
    tLevel level_;
};

void BM_RaceTickFiveDrivers(benchmark::State& state) {
    testing_support::TestMachine machine;
    SetVideoDriver(nullptr);
    testing_support::InstallSampleTrack(machine, "track11");
    testing_support::LoadSampleGarage(machine);
    tRaceTrack track("tracks\\track11", nullptr, 0, false, true);
    track.Load(kUnlimitedBudget);
    EndlessGround ground(track);
    tRaceRoster r;
    r.Create(ground, 4, true, {}, false);
    r.autoRescue = true;
    for (auto _ : state) r.Tick(false, true);
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceTickFiveDrivers);

void BM_OneCarStep(benchmark::State& state) {
    World w;
    tCar car(tCarChassis{}, w.ground);
    car.heading = float(kPi);
    car.position = MakeV3D(300, 200, -4.27f);
    car.controls.accelerate = 1;
    car.controls.steer = 0.3f;
    for (auto _ : state) {
        car.Step();
        SimTick++;
        if (!w.ground.OnMap(car.position)) car.position = MakeV3D(1200, 700, -4.27f);
    }
}
BENCHMARK(BM_OneCarStep);

}  // namespace
