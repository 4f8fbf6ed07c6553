// The splat renderer and the car drawing over the sample track: splats per second of one car
// body over a sweep of headings, DrawRaceCar for five cars at each quality setting, the edge
// pass per megapixel, and the whole car-drawing part of a 320 x 240 race frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "tools/racescene.h"
#include "support/resmachine.h"

namespace {

// A virtual PC whose current folder is the asset folder, and the scene on track11.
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

const tCarDrawSettings kQualities[] = {
    {false, lmOff, shOff, wqLow},
    {false, lmFlat, shLow, wqMedium},
    {true, lmSmooth, shSoft, wqHigh},
};
const char* const kQualityNames[] = {"low", "medium", "high"};

void BM_SplatHeadings(benchmark::State& state) {
    tools::tRaceScene& scene = Scene();
    SplatSetPath(state.range(0) ? spFast : spReference);
    const tSplatModel* body = scene.looks[0]->plain.get();
    V3D centre = scene.roster.Car(0).position;
    SplatCounters() = {};
    int32_t i = 0;
    for (auto _ : state) {
        float heading = float(i++ % 64) * 0.0982f;
        M4 view = CarBodyView(centre, heading, scene.camera);
        tSplatTarget target{scene.canvas.get(), 0, 0, scene.canvas->Rect(), true};
        SplatBegin(target, view, RaceViewPlane(scene.camera));
        SplatDraw(body, true, 0, 1);
        benchmark::DoNotOptimize(SplatEnd());
    }
    state.counters["splats/s"] = benchmark::Counter(double(SplatCounters().splats), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "fast" : "reference");
    SplatSetPath(spFast);
}
BENCHMARK(BM_SplatHeadings)->Arg(0)->Arg(1);

void BM_DrawRaceCar(benchmark::State& state) {
    tools::tRaceScene& scene = Scene();
    scene.SetDrawing(kQualities[state.range(0)]);
    for (auto _ : state) {
        state.PauseTiming();
        scene.RestoreBackground();
        state.ResumeTiming();
        for (int32_t c = 0; c < scene.roster.CarCount(); c++)
            benchmark::DoNotOptimize(DrawRaceCar(*scene.looks[size_t(c)], scene.roster.Car(c), *scene.canvas, scene.camera));
    }
    state.SetLabel(std::string("five cars, ") + kQualityNames[state.range(0)]);
}
BENCHMARK(BM_DrawRaceCar)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_EdgeAAPass(benchmark::State& state) {
    tools::tRaceScene& scene = Scene();
    scene.SetDrawing(kQualities[2]);
    scene.DrawFrame();
    auto page = scene.canvas->Clone();
    std::vector<tRect> whole{page->Rect()};
    for (auto _ : state) EdgeAAPass(*page, whole);
    state.counters["Mpixel/s"] = benchmark::Counter(double(state.iterations()) * double(page->PixelCount()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EdgeAAPass)->Unit(benchmark::kMicrosecond);

// The cars of one frame at the highest quality: every car, then the edge pass over them.
void BM_CarFrame(benchmark::State& state) {
    tools::tRaceScene& scene = Scene();
    scene.SetDrawing(kQualities[2]);
    for (auto _ : state) {
        state.PauseTiming();
        scene.RestoreBackground();
        state.ResumeTiming();
        std::vector<tRect> rects;
        for (int32_t c = 0; c < scene.roster.CarCount(); c++)
            rects.push_back(DrawRaceCar(*scene.looks[size_t(c)], scene.roster.Car(c), *scene.canvas, scene.camera));
        EdgeAAPass(*scene.canvas, rects);
    }
    state.SetLabel("320 x 240, five cars, high");
}
BENCHMARK(BM_CarFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
