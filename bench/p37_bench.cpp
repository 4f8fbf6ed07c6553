// P37 decoding speed on a 1280 x 1280 32-bit picture shaped like a track map, beside libpng
// decoding the same picture in the same run. Figures in megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef QUORVEX_HAVE_PNG
#include <png.h>
#endif

#include "engine/core/vebits.h"
#include "engine/video/vep37.h"
#include "platform/pc/machine.h"
#include "tools/p37encoder.h"

namespace {

constexpr int kSide = 1280;

// Grass with fine noise over rolling ground, a winding road with a painted edge, pools of water,
// and alpha holding depth (64 + height), as the track pictures do.
std::unique_ptr<tPage> TrackPicture() {
    auto p = tPage::CreateSize(kSide, kSide, false);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            // Texture noise: a hash of the position.
            uint32_t hsh = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            hsh ^= hsh >> 15;
            hsh *= 0x2C1B3C6Du;
            hsh ^= hsh >> 12;
            int n = static_cast<int>((hsh >> 24) & 15) - 8;
            double hgt = 40 + 30 * std::sin(x / 97.0) * std::cos(y / 131.0);
            double roadCentre = kSide / 2 + 300 * std::sin(y / 210.0);
            double d = std::fabs(x - roadCentre);
            RGBA c;
            if (d < 36)
                c = MakeRGBA(96 + n / 2, 96 + n / 2, 100 + n / 2, 0);
            else if (d < 40)
                c = MakeRGBA(230, 230, 230, 0);
            else if (hgt < 18)
                c = MakeRGBA(30, 70, 160, 0);
            else
                c = MakeRGBA(50 + static_cast<int>(hgt) + n, 110 + static_cast<int>(hgt / 2) + n, 40 + n, 0);
            c.a = static_cast<uint8_t>(64 + static_cast<int>(hgt));
            p->Row(y)[x] = RGBAToLongWord(c);
        }
    return p;
}

struct tFixture {
    tFixture() {
        pc::InstallMachine(std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::real));
        InitBits();
        picture = TrackPicture();
        tP37EncodeOptions o;
        plain = EncodeP37(*picture, 32, o);
        o.colourSpace = kP37SmallestColourSpace;
        p37 = EncodeP37(*picture, 32, o);
#ifdef QUORVEX_HAVE_PNG
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = kSide;
        img.height = kSide;
        img.format = PNG_FORMAT_BGRA;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&img, nullptr, &size, 0, picture->pixels, 0, nullptr);
        png.resize(size);
        png_image_write_to_memory(&img, png.data(), &size, 0, picture->pixels, 0, nullptr);
        png.resize(size);
#endif
    }
    std::unique_ptr<tPage> picture;
    tBytes p37;    // as the asset builder writes it: the colour space that gives the smallest file
    tBytes plain;  // colour space 0
    std::vector<uint8_t> png;
};

tFixture& Fixture() {
    static tFixture f;
    return f;
}

void BM_P37Decode(benchmark::State& state) {
    tFixture& f = Fixture();
    tBytes& file = state.range(0) ? f.plain : f.p37;
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    std::unique_ptr<tPage> page;
    for (auto _ : state) {
        s.Seek(0);
        page = DecodeP37Page(s);
        benchmark::DoNotOptimize(page->pixels);
    }
    if (std::memcmp(page->pixels, f.picture->pixels, size_t(kSide) * kSide * 4) != 0)
        state.SkipWithError("P37 decode differs");
    state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["file KB"] = double(file.size()) / 1024;
    s.Seek(0);
    state.counters["space"] = ReadP37Info(s).colourSpace;
}
BENCHMARK(BM_P37Decode)->ArgName("plainRGB")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into pixels the caller keeps, as libpng's reader below does.
void BM_P37DecodeIntoReference(benchmark::State& state) {
    tFixture& f = Fixture();
    tMemoryStream s(f.p37.data(), static_cast<uint32_t>(f.p37.size()));
    std::vector<uint32_t> memory(size_t(kSide) * kSide);
    auto ref = tPage::CreateBorrow(kSide, kSide, memory.data());
    for (auto _ : state) {
        s.Seek(0);
        DecodeP37Page(s, *ref);
        benchmark::DoNotOptimize(memory.data());
    }
    if (std::memcmp(memory.data(), f.picture->pixels, memory.size() * 4) != 0) state.SkipWithError("P37 decode differs");
    state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_P37DecodeIntoReference)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUORVEX_HAVE_PNG
void BM_LibpngDecode(benchmark::State& state) {
    tFixture& f = Fixture();
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, f.png.data(), f.png.size());
        img.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    if (std::memcmp(out.data(), f.picture->pixels, out.size()) != 0) state.SkipWithError("libpng decode differs");
    state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["file KB"] = double(f.png.size()) / 1024;
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
