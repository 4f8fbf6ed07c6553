// Particles over the sample track: a full pool of clods and stones thrown from the cars' grid
// places, stepped by a frame of two ticks and drawn into the 320 x 240 race canvas with its depth
// test, the pool topped up again after each frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/content/qvgarage.h"
#include "game/render/qvparticles.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvpicturestamp.h"
#include "support/resmachine.h"
#include "tools/racescene.h"

namespace {

tools::tRaceScene& Scene() {
    static std::unique_ptr<tools::tRaceScene> scene;
    if (!scene) {
        testing_support::InstallResMachine();
        QuorvexConfig.assetPrefix = "";
        tools::StartRaceSceneUnits();
        scene = std::make_unique<tools::tRaceScene>();
    }
    return *scene;
}

void TopUp(tools::tRaceScene& scene) {
    int32_t i = 0;
    while (LiveParticles() < kParticlePool) {
        const tCar& car = scene.roster.Car(i++ % scene.roster.CarCount());
        const V3D at = MakeV3D(car.position.x, car.position.y, car.position.z - 2);
        const float r = ParticleRandom(), s = ParticleRandom();
        SpawnParticle(i % 3 ? pkDirt : pkStone, i % 3 ? mcClod : mcRolling, at, MakeV3D(40 * r, 40 * s, -90 - 30 * r),
                      MakeRGBA(140, 100, 60), 3);
    }
}

void BM_ParticlesStepAndDraw(benchmark::State& state) {
    tools::tRaceScene& scene = Scene();
    tParticleWorld w;
    w.track = scene.track.get();
    w.gravity = World.gravity > 0 ? World.gravity : 300;
    w.stamps = false;
    SetParticleWorld(w);
    ResetParticles();
    tPage& canvas = *scene.canvas;
    for (auto _ : state) {
        state.PauseTiming();
        TopUp(scene);
        state.ResumeTiming();
        CountParticleFrame();
        CountParticleFrame();
        StepParticles();
        DrawParticlesInto(canvas, scene.camera.x, scene.camera.y, true, nullptr);
    }
    state.counters["live"] = double(LiveParticles());
    ResetParticles();
    SetParticleWorld(tParticleWorld{});
    ClearStampedPixels();
}
BENCHMARK(BM_ParticlesStepAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
