// The track's hot queries and its load: ns per HeightAtWorld inside the map and at its edge, and
// the time of a whole load of each sample track (the asset folder of the build).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "support/resmachine.h"

namespace {

// A virtual PC whose current folder is the asset folder, with the terrain table read.
void EnsureMachine() {
    static bool ready = false;
    if (ready) return;
    testing_support::InstallResMachine();
    InitTerrainTypes();
    InitRaceTrack();
    LoadTerrains("data\\terrain.dat");
    ready = true;
}

tRaceTrack& Track11() {
    static std::unique_ptr<tRaceTrack> track;
    if (!track) {
        EnsureMachine();
        track = std::make_unique<tRaceTrack>("tracks\\track11", nullptr, 0, false);
        track->Load(kUnlimitedBudget);
    }
    return *track;
}

void BM_HeightAtWorld_InMap(benchmark::State& state) {
    tRaceTrack& track = Track11();
    // A walk over the middle of the map, a fresh point each call.
    V3D p = GroundAtPicture(300, 300);
    float sum = 0;
    int32_t i = 0;
    for (auto _ : state) {
        V3D q = MakeV3D(p.x + float(i & 255) * 1.37f, p.y + float((i >> 8) & 255) * 0.91f, 0);
        sum += track.HeightAtWorld(q);
        i++;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightAtWorld_InMap);

void BM_HeightAtWorld_AtTheEdge(benchmark::State& state) {
    tRaceTrack& track = Track11();
    // Along the map's last column, where the sampler weighs in the pit past it.
    float sum = 0;
    int32_t i = 0;
    int32_t w = track.Heights()->width;
    for (auto _ : state) {
        V3D q = GroundAtPicture(float(w) - 0.5f, 100 + float(i & 511) * 1.5f);
        sum += track.HeightAtWorld(q);
        i++;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightAtWorld_AtTheEdge);

void BM_HeightAndTerrainAt(benchmark::State& state) {
    tRaceTrack& track = Track11();
    V3D p = GroundAtPicture(300, 300);
    float sum = 0;
    int32_t i = 0;
    for (auto _ : state) {
        V3D q = MakeV3D(p.x + float(i & 255) * 1.37f, p.y + float((i >> 8) & 255) * 0.91f, 0);
        int32_t kind;
        float z;
        track.HeightAndTerrainAt(q, kind, z);
        sum += z + float(kind);
        i++;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeightAndTerrainAt);

void BM_LoadTrack(benchmark::State& state, const char* name) {
    EnsureMachine();
    for (auto _ : state) {
        tRaceTrack track(std::string("tracks\\") + name, nullptr, 0, false);
        track.Load(kUnlimitedBudget);
        benchmark::DoNotOptimize(track.MaskAt(10, 10));
    }
}
BENCHMARK_CAPTURE(BM_LoadTrack, track11, "track11")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTrack, canyon, "canyon")->Unit(benchmark::kMillisecond);

}  // namespace
