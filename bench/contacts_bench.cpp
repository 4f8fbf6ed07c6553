// The contact and prop step with five cars: the four passes alone on a bunched grid beside a
// solid, a fence and a block of props, and whole roster ticks of a race that drives into them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "game/shell/qvconfigfile.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

namespace {

using testing_support::FollowRoute;
using testing_support::TestGround;

// The order of the steps matters: the prop file is written before it is loaded, and the level gets
// its solids, fences and props before BuildParts runs. The machine is declared first, so it exists
// before the ground and outlives it.
struct World {
    testing_support::TestMachine machine;
    TestGround ground{2400, 1400};
    World() {
        testing_support::LoadSimTables();
        machine.folder.Write("data/props.dat",
                             "[tyre]\nmass = 0.12\nround = true\nbox = 5 5 2\nbounce = 0.45\n"
                             "[haybale/large]\nmass = 0.45\nbox = 8 5 5\nbounce = 0.15\n");
        LoadPropKindsFrom("data\\props.dat", "");
        ground.MakeLap(1000);
        tLevel& l = ground.EditLevel();
        l.solids.push_back(testing_support::BoxSolid(700, 150, 20, 10, 10));
        // The two fences run along x at y = 250 and y = 140, with the props between them.
        l.fences.push_back({300, 250, 1600, 250, 5});
        l.fences.push_back({300, 140, 1600, 140, 5});
        l.propKinds = {"tyre", "haybale/large"};
        // Eight columns 18 apart and three rows 16 apart, the kinds alternating: k = 10 is a tyre
        // in column 3, row 1, at 514, 191.
        for (int32_t k = 0; k < 24; k++)
            l.props.push_back(
                tPropPlace{k & 1, 460 + 18 * (k / 3), 175 + 16 * (k % 3), 15 * k, 100, 0, 0, 0});
        ground.BuildParts();
    }
};

void BM_ContactStepFiveCars(benchmark::State& state) {
    World w;
    tRaceRoster r;
    r.Create(w.ground, 4, true, {}, false);
    PlaceLevelProps(w.ground);
    tCar* cars[kMaxCars];
    V3D start[kMaxCars], before[kMaxCars];
    for (int32_t i = 0; i < 5; i++) {
        cars[i] = &r.Car(i);
        start[i] = cars[i]->position;
    }
    uint8_t touch[64] = {};
    int32_t n = 0;
    for (auto _ : state) {
        // The bunch rolls forward into the props and is put back now and then.
        if (n++ % 240 == 0)
            for (int32_t i = 0; i < 5; i++) {
                cars[i]->position = start[i];
                // The sideways speed goes from -12 for car 0 to 12 for car 4, so the bunch fans
                // out.
                cars[i]->velocity = MakeV3D(120, float(i - 2) * 6, 0);
            }
        for (int32_t i = 0; i < 5; i++) {
            // The position is saved before the move because the three later passes take both ends
            // of the step.
            before[i] = cars[i]->position;
            // A plain step along the velocity replaces the roster's tick, so little besides the
            // passes is timed.
            cars[i]->position = V3DAdd(cars[i]->position, V3DScale(cars[i]->velocity, kTick));
        }
        CollideCarPairs(cars, 5, kTick, touch);
        StepProps(cars, 5, before, 1);
        CollideCarsWithSolids(cars, 5, before);
        CollideCarsWithFencesAndFixed(cars, 5, before);
        // No roster tick runs here, so the clock is advanced by hand.
        SimTick++;
    }
    state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The count when the run ends, not an average.
    state.counters["awake"] = double(MovingPropCount());
}
BENCHMARK(BM_ContactStepFiveCars);

void BM_RaceTickWithContactsAndProps(benchmark::State& state) {
    World w;
    tRaceRoster r;
    r.Create(w.ground, 4, true, {}, false);
    PlaceLevelProps(w.ground);
    for (auto _ : state) {
        // The controls are worked out anew before each tick, and this is part of the time. The
        // last argument falls from 180 for car 0 to 140 for car 4.
        for (int32_t i = 0; i < 5; i++)
            testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), w.ground.Route(), 180 - 10.0f * float(i));
        r.Tick(false, true);
    }
    state.counters["ticks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceTickWithContactsAndProps);

}  // namespace
