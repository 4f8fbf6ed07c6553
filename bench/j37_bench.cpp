// J37 decoding speed on a tiled 2048 x 1024 picture made of the sample track picture of
// track11 twice, through each of the three readers (the whole file, the step decoder, the
// streamed source a tile row at a time), beside libjpeg-turbo decoding a JPEG of the same
// picture at the lowest quality whose PSNR reaches the J37's. Figures in time per megapixel
// ("ms/MP") and pixels per second.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/resmachine.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "tools/j37encoder.h"

namespace {

constexpr int32_t kWidth = 2048, kHeight = 1024;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// JPEG at a quality from the picture's blue, green, red bytes, its chroma at half width and full
// height as J37's is (4:2:2).
std::vector<uint8_t> EncodeJpeg(const tPage& page, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = page.width;
    c.image_height = page.height;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(page.Row(int32_t(c.next_scanline))));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

// Into 32-bit pixels, blue, green, red and a filled fourth byte, as our pages hold them.
void DecodeJpeg(const std::vector<uint8_t>& file, std::vector<uint32_t>& pixels) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.data() + size_t(d.output_scanline) * d.output_width);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

struct tFixture {
    tFixture() {
        testing_support::InstallResMachine();
        InitJ37();
        std::unique_ptr<tPage> track = LoadP37File("tracks\\track11.p37");
        picture = tPage::CreateSize(kWidth, kHeight, false);
        for (int32_t y = 0; y < kHeight; y++)
            for (int32_t x = 0; x < kWidth; x++)
                picture->Row(y)[x] = track->Row(y % track->height)[x % track->width] | 0xFF000000u;
        tJ37EncodeOptions o;
        o.tiled = true;
        o.alpha = 0;  // every reader takes it, and the JPEG has no alpha either
        j37 = EncodeJ37(*picture, o);
        tMemoryStream s(j37.data(), static_cast<uint32_t>(j37.size()));
        reference = DecodeJ37(s, true);
        j37Psnr = J37Psnr(*picture, *reference);
        // The JPEG quality whose PSNR comes nearest the J37's from above.
        std::vector<uint32_t> out(size_t(kWidth) * kHeight);
        for (int quality = 50; quality <= 100; quality++) {
            jpeg = EncodeJpeg(*picture, quality);
            DecodeJpeg(jpeg, out);
            auto page = tPage::CreateBorrow(kWidth, kHeight, out.data());
            jpegPsnr = J37Psnr(*picture, *page);
            jpegQuality = quality;
            if (jpegPsnr >= j37Psnr) break;
        }
        // And the JPEG quality of 90, for a file nearer the J37's size.
        jpeg90 = EncodeJpeg(*picture, 90);
        DecodeJpeg(jpeg90, out);
        double psnr90 = J37Psnr(*picture, *tPage::CreateBorrow(kWidth, kHeight, out.data()));
        std::printf("J37 %zu KB at %.2f dB; JPEG quality %d, %zu KB at %.2f dB; quality 90, %zu KB at %.2f dB\n",
                    j37.size() / 1024, j37Psnr, jpegQuality, jpeg.size() / 1024, jpegPsnr, jpeg90.size() / 1024, psnr90);
    }
    std::unique_ptr<tPage> picture, reference;
    tBytes j37;
    std::vector<uint8_t> jpeg, jpeg90;
    double j37Psnr = 0, jpegPsnr = 0;
    int jpegQuality = 0;
};

tFixture& Fixture() {
    static tFixture f;
    return f;
}

// Pixels a second, and milliseconds a megapixel from the wall time the loop took.
void Figures(benchmark::State& state, size_t fileBytes, std::chrono::steady_clock::duration spent) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    double ms = std::chrono::duration<double, std::milli>(spent).count();
    state.counters["ms/MP"] = ms / double(state.iterations()) / kMegapixels;
    state.counters["file KB"] = double(fileBytes) / 1024;
}

// The wall time of a benchmark's loop.
struct tLoopClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration Spent() const { return std::chrono::steady_clock::now() - start; }
};

bool Same(const tPage& a, const tPage& b) { return std::memcmp(a.pixels, b.pixels, a.PixelCount() * 4) == 0; }

void BM_J37Whole(benchmark::State& state) {
    tFixture& f = Fixture();
    tMemoryStream s(f.j37.data(), static_cast<uint32_t>(f.j37.size()));
    std::unique_ptr<tPage> page;
    tLoopClock clock;
    for (auto _ : state) {
        s.Seek(0);
        page = DecodeJ37(s);
        benchmark::DoNotOptimize(page->pixels);
    }
    auto spent = clock.Spent();
    if (!Same(*page, *f.reference)) state.SkipWithError("J37 decode differs");
    Figures(state, f.j37.size(), spent);
}
BENCHMARK(BM_J37Whole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Steps of a 2 ms budget into a page the caller keeps, as a loading screen drives it.
void BM_J37Steps(benchmark::State& state) {
    tFixture& f = Fixture();
    tMemoryStream s(f.j37.data(), static_cast<uint32_t>(f.j37.size()));
    std::vector<uint32_t> memory(size_t(kWidth) * kHeight);
    auto page = tPage::CreateBorrow(kWidth, kHeight, memory.data());
    int64_t steps = 0;
    tLoopClock clock;
    for (auto _ : state) {
        s.Seek(0);
        tJ37Decoder d(s, page.get());
        while (!d.Step(2)) steps++;
        benchmark::DoNotOptimize(memory.data());
    }
    auto spent = clock.Spent();
    if (!Same(*page, *f.reference)) state.SkipWithError("J37 step decode differs");
    Figures(state, f.j37.size(), spent);
    state.counters["steps"] = double(steps) / double(state.iterations());
}
BENCHMARK(BM_J37Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The streamed source, one tile row at a time into the picture's rows.
void BM_J37Region(benchmark::State& state) {
    tFixture& f = Fixture();
    tMemoryStream s(f.j37.data(), static_cast<uint32_t>(f.j37.size()));
    std::vector<uint32_t> memory(size_t(kWidth) * kHeight);
    auto page = tPage::CreateBorrow(kWidth, kHeight, memory.data());
    tLoopClock clock;
    for (auto _ : state) {
        s.Seek(0);
        tJ37Source source;
        source.Open(s);
        for (int32_t y = 0; y < kHeight; y += kJ37Tile) {
            auto band = tPage::CreateBorrow(kWidth, kJ37Tile, page->Row(y));
            DecodeJ37Region(source, MakeRect(0, y, kWidth, kJ37Tile), *band);
        }
        benchmark::DoNotOptimize(memory.data());
    }
    auto spent = clock.Spent();
    if (!Same(*page, *f.reference)) state.SkipWithError("J37 region decode differs");
    Figures(state, f.j37.size(), spent);
}
BENCHMARK(BM_J37Region)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JPEG of the J37's PSNR (quality:0), or of quality 90.
void BM_LibjpegTurbo(benchmark::State& state) {
    tFixture& f = Fixture();
    const std::vector<uint8_t>& file = state.range(0) ? f.jpeg90 : f.jpeg;
    std::vector<uint32_t> out(size_t(kWidth) * kHeight);
    tLoopClock clock;
    for (auto _ : state) {
        DecodeJpeg(file, out);
        benchmark::DoNotOptimize(out.data());
    }
    auto spent = clock.Spent();
    Figures(state, file.size(), spent);
    state.counters["quality"] = state.range(0) ? 90 : f.jpegQuality;
}
BENCHMARK(BM_LibjpegTurbo)->ArgName("quality")->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
