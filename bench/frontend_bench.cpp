// A frame of the front end's menu over the title's still: the still restored onto the canvas,
// the menu's items, banner and notice drawn, the quit question's board over them, and the frame
// uploaded. Reports the frame's p50 and p95 in milliseconds.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/core/vestats.h"
#include "engine/video/vej37.h"
#include "engine/video/vescreen.h"
#include "game/frontend/qvfrontend.h"
#include "game/ui/qvgameui.h"
#include "support/uiscreen.h"

namespace {

void BM_MenuFrameOverTheStill(benchmark::State& state) {
    testing_support::UIScreen ui;
    ui.CopyAsset("title/track11/v.j37");
    std::unique_ptr<tPage> still = DecodeJ37File("title\\track11\\v.j37");
    ResetMenu();
    ShowMenuBanner("a banner over the menu", 1e9);
    tScreen& s = *Screen;
    SetScreenCanvas(still.get());
    tSampleSet frames;
    frames.Init(1 << 16);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.Clear();
        tDrawContext c;
        s.GetSurface(c, dmBlend);
        DrawMenuScreen(c, s.view.w, s.view.h);
        s.fullRedraw = true;
        s.Flip();
        auto t1 = std::chrono::steady_clock::now();
        frames.Add(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    }
    state.counters["p50_ms"] = frames.Percentile(50) / 1e6;
    state.counters["p95_ms"] = frames.Percentile(95) / 1e6;
    s.SetBackground(nullptr);
    ResetMenu();
}
BENCHMARK(BM_MenuFrameOverTheStill)->Unit(benchmark::kMicrosecond);

}  // namespace
