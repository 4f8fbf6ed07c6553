// Page fills and copies through the draw context, both back ends, beside memcpy and memset of
// the same bytes. Figures in bytes per second of target page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/video/vegraph32.h"

namespace {

constexpr int kW = 1280, kH = 1280;
// 6,553,600 bytes. The cast keeps the product in size_t.
constexpr size_t kBytes = size_t(kW) * kH * 4;

// Only the target's bytes count, so a copy, which also reads as many, is not counted twice.
void Report(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes)); }

void BM_Fill(benchmark::State& state) {
    auto page = tPage::CreateCleared(kW, kH);
    // Argument 0 is the back end and argument 1 the mode, in the order of ArgNames below.
    tDrawContext c = InitDrawContext(*page, static_cast<uint8_t>(state.range(1)));
    c.backend = static_cast<tDrawBackend>(state.range(0));
    // Outside dmCopy the alpha is 128, so the fill cannot be treated as an opaque one.
    RGBA colour = MakeRGBA(200, 100, 50, state.range(1) == dmCopy ? 255 : 128);
    for (auto _ : state) {
        FillRect(c, MakeRect(0, 0, kW, kH), colour);
        benchmark::DoNotOptimize(page->pixels);
    }
    Report(state);
}
BENCHMARK(BM_Fill)->ArgNames({"backend", "mode"})->Args({dbREF, dmCopy})->Args({dbMMX, dmCopy})
    ->Args({dbREF, dmBlend})->Args({dbMMX, dmBlend})->Args({dbREF, dmPremultiplied})->Args({dbMMX, dmPremultiplied});

void BM_Copy(benchmark::State& state) {
    auto page = tPage::CreateCleared(kW, kH);
    auto source = tPage::CreateSize(kW, kH, false);
    // The multiplier is odd and the cast keeps the low 32 bits, so no two pixels are equal and the
    // top byte varies too. A blend therefore meets many different values and not one repeated
    // case.
    for (size_t i = 0; i < source->PixelCount(); i++) source->pixels[i] = uint32_t(i * 2654435761u);
    tDrawContext c = InitDrawContext(*page, static_cast<uint8_t>(state.range(1)));
    c.backend = static_cast<tDrawBackend>(state.range(0));
    // Without the third argument the context keeps the tint that InitDrawContext gave it.
    if (state.range(2)) c.tint = MakeRGBA(200, 180, 255, 230);
    for (auto _ : state) {
        DrawPage(c, *source, source->Rect(), tPoint{0, 0});
        benchmark::DoNotOptimize(page->pixels);
    }
    Report(state);
}
BENCHMARK(BM_Copy)->ArgNames({"backend", "mode", "tinted"})->Args({dbREF, dmCopy, 0})->Args({dbMMX, dmCopy, 0})
    ->Args({dbREF, dmCopy, 1})->Args({dbMMX, dmCopy, 1})->Args({dbREF, dmBlend, 0})->Args({dbMMX, dmBlend, 0})
    ->Args({dbREF, dmPremultiply, 0})->Args({dbMMX, dmPremultiply, 0});

void BM_Memcpy(benchmark::State& state) {
    // Both vectors are filled when made, so their memory has been touched before the timing
    // starts.
    std::vector<uint32_t> a(kBytes / 4, 1), b(kBytes / 4);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBytes);
        benchmark::DoNotOptimize(b.data());
    }
    Report(state);
}
BENCHMARK(BM_Memcpy);

void BM_Memset(benchmark::State& state) {
    std::vector<uint32_t> b(kBytes / 4);
    for (auto _ : state) {
        std::memset(b.data(), 0x5A, kBytes);
        benchmark::DoNotOptimize(b.data());
    }
    Report(state);
}
BENCHMARK(BM_Memset);

}  // namespace
