// The screen's work per frame on the virtual card: a flip at 320x240 with no, a tenth of and all
// of its cells touched (and a full redraw), at 32 and 16 bits; a frame scrolling over a
// 2048x2048 map (restore the exposed cells, then flip); and one block copy of a 32-bit frame
// for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/video/vescreen.h"
#include "support/pcscreen.h"

namespace {

// A machine with the game's card in a 320x240 mode and a screen on it, for one benchmark.
class tBenchScreen {
public:
    explicit tBenchScreen(int bpp) : pc(tm, bpp), ok(pc.ok()), screen(pc.screen) {}
    void Fill(tPage& page) {
        for (int32_t y = 0; y < page.height; y++)
            for (int32_t x = 0; x < page.width; x++) page.Row(y)[x] = 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u);
    }
    testing_support::TestMachine tm;
    testing_support::tPcScreen pc;
    bool ok;
    std::unique_ptr<tScreen>& screen;
};

// range(0): bits per pixel; range(1): per cent of the cells touched, or -1 for a full redraw.
void BM_Flip(benchmark::State& state) {
    tBenchScreen b(static_cast<int>(state.range(0)));
    if (!b.ok) {
        state.SkipWithError("no such mode");
        return;
    }
    tScreen& s = *b.screen;
    tDrawContext c;
    s.GetSurface(c, dmCopy);
    auto page = tPage::CreateSize(320, 240, false);
    b.Fill(*page);
    DrawPageAt(c, *page, {0, 0});
    s.Flip();
    // The touched cells spread evenly; marked through the cell map, as drawers that mark cells
    // themselves do, so that the flip is what is timed.
    const int64_t percent = state.range(1);
    int32_t pitch = 0;
    uint8_t* map = s.CellMap(pitch);
    std::vector<uint8_t*> cells;
    for (int32_t cy = 0; cy < 30; cy++)
        for (int32_t cx = 0; cx < 40; cx++)
            if (percent > 0 && (cy * 40 + cx) * percent % 100 < percent) cells.push_back(map + cy * pitch + cx);
    for (auto _ : state) {
        if (percent < 0) s.fullRedraw = true;
        for (uint8_t* cell : cells) *cell |= csUpload;
        s.Flip();
    }
    state.counters["cells"] = static_cast<double>(s.uploadedCells);
    state.counters["runs"] = static_cast<double>(s.uploadedRuns);
}
BENCHMARK(BM_Flip)
    ->ArgsProduct({{32, 16}, {0, 10, 100, -1}})
    ->ArgNames({"bpp", "dirty%"})
    ->Unit(benchmark::kMicrosecond);

// A frame of a view scrolling over a 2048x2048 map: the window follows, exposed cells are
// restored from the map, the view goes up.
void BM_Scroll(benchmark::State& state) {
    tBenchScreen b(static_cast<int>(state.range(0)));
    if (!b.ok) {
        state.SkipWithError("no such mode");
        return;
    }
    tScreen& s = *b.screen;
    auto map = tPage::CreateSize(2048, 2048, false);
    b.Fill(*map);
    s.SetCanvas(2048, 2048, true);
    s.SetBackground(map.get());
    int32_t x = 0, y = 0, dx = 3, dy = 2;
    for (auto _ : state) {
        x += dx;
        y += dy;
        if (x < 0 || x > 2048 - 320) dx = -dx;
        if (y < 0 || y > 2048 - 240) dy = -dy;
        s.SetViewOrigin(x, y);
        s.ClearDirty();
        s.Flip();
    }
    state.counters["moves"] = static_cast<double>(s.windowMoves);
    state.counters["copies"] = static_cast<double>(s.windowCopies);
}
BENCHMARK(BM_Scroll)->Arg(32)->Arg(16)->ArgName("bpp")->Unit(benchmark::kMicrosecond);

// One block copy of a 320x240 32-bit frame.
void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint32_t> from(320 * 240, 0x12345678u), to(320 * 240);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
