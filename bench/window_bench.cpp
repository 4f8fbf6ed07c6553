// The window host's work per frame: converting a scanned-out 320x240 picture to the texture's
// 32-bit pixels, and converting plus uploading it into the window's texture (when a display can
// be opened; run under Xvfb otherwise).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host/window.h"
#include "platform/pc/scanout.h"

namespace {

pc::Picture TestPicture(int bpp) {
    pc::Picture p;
    p.width = 320;
    p.height = 240;
    p.bpp = static_cast<uint8_t>(bpp);
    p.pixels.resize(size_t(320) * 240 * ((bpp + 7) / 8));
    for (size_t i = 0; i < p.pixels.size(); i++) p.pixels[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    for (int i = 0; i < 256; i++) p.palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    return p;
}

void BM_Convert(benchmark::State& state) {
    pc::Picture p = TestPicture(static_cast<int>(state.range(0)));
    std::vector<uint32_t> out(320 * 240);
    for (auto _ : state) {
        pc::PictureToXrgb(p, out.data(), 320);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(320.0 * 240.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)->Arg(8)->Arg(15)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_ConvertAndUpload(benchmark::State& state) {
    static std::unique_ptr<host::WindowHost> window;
    static std::string why;
    if (!window) {
        window = host::WindowHost::Create();
        if (window && !window->Open(why)) window.reset();
    }
    if (!window) {
        state.SkipWithError(("no window: " + why).c_str());
        return;
    }
    pc::Picture p = TestPicture(static_cast<int>(state.range(0)));
    for (auto _ : state) window->Upload(p);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndUpload)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
