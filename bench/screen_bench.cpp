// The screen's work per frame on the virtual card: a flip at 320x240 with no, a tenth of and all
// of its cells touched (and a full redraw), at 32 and 16 bits; a frame scrolling over a
// 2048x2048 map (restore the exposed cells, then flip); the 7 x 7 box blur of a whole 320x240
// picture on the plain and the MMX path; the dim look over 320x240 pixels, alone and as a
// dimmed flip of the whole view; and one block copy of a 32-bit frame for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/video/veblur.h"
#include "engine/video/vecompositing.h"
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

// A 7 x 7 box blur of a whole 320x240 picture; range(0): 1 on the MMX path, 0 on the plain one.
void BM_BlurScreen(benchmark::State& state) {
    auto source = tPage::CreateSize(320, 240, false), target = tPage::CreateSize(320, 240, false);
    for (size_t i = 0; i < source->PixelCount(); i++) source->pixels[i] = uint32_t(i * 2654435761u);
    const tRect all{0, 0, 320, 240};
    const bool mmx = state.range(0) != 0;
    for (auto _ : state) {
        BlurPage(*target, 0, 0, mmx, all, all, *source);
        benchmark::DoNotOptimize(target->pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlurScreen)->Arg(0)->Arg(1)->ArgName("mmx")->Unit(benchmark::kMicrosecond);

// The dim look over a 320x240 picture: every row scaled by its even or its odd level.
void BM_DimScreen(benchmark::State& state) {
    std::vector<uint32_t> from(320 * 240, 0xFFC86433u), to(320 * 240);
    for (auto _ : state) {
        for (int32_t y = 0; y < 240; y++) ScaleRow(from.data() + y * 320, to.data() + y * 320, 320, (y & 1) ? 136 : 192);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DimScreen)->Unit(benchmark::kMicrosecond);

// A flip of the whole 320x240 view under the dim look (range(0): bits per pixel).
void BM_FlipDimmed(benchmark::State& state) {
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
    s.dimOn = true;
    s.dimEven = 192;
    s.dimOdd = 136;
    for (auto _ : state) {
        s.fullRedraw = true;
        s.Flip();
    }
}
BENCHMARK(BM_FlipDimmed)->Arg(32)->Arg(16)->ArgName("bpp")->Unit(benchmark::kMicrosecond);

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
