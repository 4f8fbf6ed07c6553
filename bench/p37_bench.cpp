// P37 decoding speed beside libpng decoding the same picture into the same layout, each
// repetition running ours and then libpng (counters ours_Mpx_s, peer_Mpx_s and ratio, our speed
// over libpng's), for each kind of picture the encoder's profiles serve: deep pictures (a track
// picture the asset builder made, UI art, a smooth backdrop, a photo, opaque ones at 24 bpp),
// byte pictures (a glyph page and the height, terrain and light maps the builder made) and
// 16-bit heights. Figures in megapixels per second.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/video/vep37.h"
#include "platform/pc/machine.h"
#include "tools/p37encoder.h"

namespace {

// Mixes a position and a seed into 32 well-spread bits, relying on unsigned wrap-around. It has no
// state, so the generated pictures are the same in every run and the results can be compared.
uint32_t Hash(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise: the hashes of a grid of `cell` pixels, blended.
double ValueNoise(double x, double y, int cell, uint32_t seed) {
    double gx = x / cell, gy = y / cell;
    int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
    double fx = gx - ix, fy = gy - iy;
    // Eases the fraction so that its slope is zero at both ends, which hides creases along the
    // grid lines. 0 and 1 stay put, 0.5 stays 0.5, and 0.25 becomes 0.0625 * 2.5 = 0.156.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    // Keeps the top 24 bits of the hash and divides by 2^24, giving a value from 0 up to but not
    // including 1. The blends below therefore stay in that range too.
    auto v = [&](int a, int b) { return (Hash(a, b, seed) >> 8) / 16777216.0; };
    double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
    double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Limits before the cast, since converting an out-of-range double to a byte is undefined.
// Fractions are cut and not rounded: 254.9 gives 254.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Packs alpha in the top byte, then red, green and blue. On a little-endian machine the bytes in
// memory run blue, green, red, alpha, which is why the libpng calls below ask for BGR order.
uint32_t Pixel(double r, double g, double b, double a) {
    return uint32_t(Clamp(a)) << 24 | uint32_t(Clamp(r)) << 16 | uint32_t(Clamp(g)) << 8 | Clamp(b);
}

// A photo: soft shapes and light over several scales, fine texture, and a little sensor noise in
// every channel.
std::unique_ptr<tPage> Photo(int w, int h) {
    auto p = tPage::CreateSize(w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The three weights add up to 1, so light stays between 0.35 and 1 and no part of the
            // photo goes fully black through shading alone.
            double light = 0.35 + 0.65 * (0.5 * ValueNoise(x, y, 160, 1) + 0.3 * ValueNoise(x, y, 40, 2) +
                                          0.2 * ValueNoise(x, y, 9, 3));
            double hue = ValueNoise(x, y, 120, 4);
            double texture = 24 * (ValueNoise(x, y, 3, 5) - 0.5);
            uint32_t n = Hash(x, y, 6);
            // One hash serves all three channels: bits 0-2, 8-10 and 16-18 each give 0 to 7, moved
            // to -3.5 to 3.5. The channels' noise is thus unrelated, which makes it hard to
            // predict one from another.
            auto noise = [&](int shift) { return static_cast<double>((n >> shift) & 7) - 3.5; };
            double r = 255 * light * (0.4 + 0.6 * hue) + texture + noise(0);
            double g = 230 * light * (0.9 - 0.4 * hue) + texture + noise(8);
            double b = 200 * light * (1.0 - 0.7 * hue) + texture * 0.7 + noise(16);
            p->Row(y)[x] = Pixel(r, g, b, 255);
        }
    return p;
}

// A smooth backdrop: broad gradients of colour, as menu backgrounds and skies have them.
std::unique_ptr<tPage> Smooth(int w, int h) {
    auto p = tPage::CreateSize(w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double dx = x - w * 0.3, dy = y - h * 0.4;
            // A round glow centred at 30% of the width and 40% of the height, 80 at its peak. Its
            // spread is the square root of 0.05 times the width, about 229 pixels at a width of
            // 1024.
            double glow = 80 * std::exp(-(dx * dx + dy * dy) / (2.0 * w * w * 0.05));
            double r = 30 + 120.0 * y / h + glow;
            double g = 50 + 60.0 * x / w + 20 * std::sin(y / 150.0) + glow * 0.8;
            double b = 140 - 60.0 * y / h + 40.0 * x / w + glow * 0.5;
            p->Row(y)[x] = Pixel(r, g, b, 255);
        }
    return p;
}

// UI art: flat panels with bevelled borders, bars of shaded buttons and icon-like shapes over a
// transparent background, with soft edges in alpha.
std::unique_ptr<tPage> UiArt(int w, int h) {
    auto p = tPage::CreateSize(w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The art repeats in tiles of 256 by 192, so a 1024 x 768 picture holds 16 equal
            // panels. The long repeats and flat areas are what sets it apart from the photo.
            int px = x % 256, py = y % 192;
            uint32_t v = 0;
            if (px >= 8 && px < 248 && py >= 8 && py < 184) {
                bool border = px < 12 || px >= 244 || py < 12 || py >= 180;
                // The 4-pixel border is light at the top and left and dark at the bottom and
                // right. Where the two meet in a corner the light side wins, because it is tested
                // first.
                double shade = border ? (px < 12 || py < 12 ? 220 : 60) : 90 + 40.0 * py / 192;
                double cx = px - 128, cy = py - 96;
                double rr = std::sqrt(cx * cx + cy * cy);
                if (!border && rr < 40) shade = 250 - rr * 2;
                // The integer division makes alternate 60-pixel columns into buttons: within the
                // border that is px 12-59, 120-179 and a sliver at 240-243. The disc above ends
                // before row 136, so it never meets them.
                bool button = !border && py >= 150 && py < 172 && (px / 60) % 2 == 0;
                v = button ? Pixel(200 - (py - 150) * 3, 160 - (py - 150) * 2, 40, 255)
                           : Pixel(shade * 0.6, shade * 0.7, shade, 255);
            } else if (px >= 4 && px < 252 && py >= 4 && py < 188) {
                v = Pixel(0, 0, 0, 96);  // the drop shadow
            }
            p->Row(y)[x] = v;
        }
    return p;
}

// Smooth 16-bit heights: rolling ground with a ridge, as a heights map at full precision holds.
std::vector<uint16_t> Heights16(int w, int h) {
    std::vector<uint16_t> v(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The terms keep the sum between 8000 and 41,600 (20,000 less 12,000, up to 20,000 +
            // 12,000 + 9000 + 600), so the cast to 16 bits never wraps and leaves no false cliffs.
            double g = 20000 + 12000 * std::sin(x / 170.0) * std::cos(y / 230.0) + 9000 * ValueNoise(x, y, 64, 7) +
                       600 * ValueNoise(x, y, 8, 8);
            v[size_t(y) * w + x] = static_cast<uint16_t>(g);
        }
    return v;
}

tBytes ReadHostFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("p37_bench: cannot read " + path.string());
    return tBytes(std::istreambuf_iterator<char>(f), {});
}

// ---- libpng, reading from memory into the caller's rows ----

struct tPngSource {
    const uint8_t* data;
    size_t size, at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<tPngSource*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below runs only when all n bytes are there.
    if (src->at + n > src->size) png_error(png, "read past the end");
    std::memcpy(out, src->data + src->at, n);
    src->at += n;
}

// Writes rows of `channels` samples of `depth` bits (16-bit samples in host order).
std::vector<uint8_t> EncodePng(const void* pixels, int w, int h, int channels, int depth, bool bgr) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    int type = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // These settings come after png_write_info, so the header describes the file's samples while
    // the settings describe the rows handed in. PNG stores red first and 16-bit samples high byte
    // first, hence the reordering.
    if (bgr) png_set_bgr(png);
    if (channels == 3) png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows of 32-bit pixels, alpha dropped
    if (depth == 16) png_set_swap(png);
    // RGB rows still step 4 bytes a pixel, as the source keeps its alpha byte. A width of 1024
    // gives 4096 bytes for RGB and 2048 for one 16-bit channel.
    const size_t stride = size_t(w) * (channels == 3 ? 4 : channels) * depth / 8;
    for (int y = 0; y < h; y++)
        png_write_row(png, static_cast<png_const_bytep>(pixels) + size_t(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Decodes into rows of the same layout our decoder gives: blue, green, red, alpha pixels (opaque
// for RGB files), bytes, or 16-bit samples in host order.
void DecodePng(const std::vector<uint8_t>& file, uint8_t* out, size_t stride) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    tPngSource src{file.data(), file.size(), 0};
    png_set_read_fn(png, &src, ReadFromMemory);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    // A file without alpha gets 255 in the fourth byte, matching what FromPage expects of a 24 bpp
    // picture. Without it the pixels would be three bytes wide and overrun nothing but match
    // nothing.
    if (type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    const uint32_t h = png_get_image_height(png, info);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; y++) rows[y] = out + size_t(y) * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// ---- the pictures ----

enum tDepth { dDeep32, dDeep24, dBytes, dWords };

// One picture in both formats, with the pixels each decoder has to give back. BM_P37VsLibpng times
// p37 against png and then checks both results against pixels, so all three must come from the
// same source.
struct tKind {
    tDepth depth;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // what both decoders must give: rows of the decoded layout
    tBytes p37;
    std::vector<uint8_t> png;
};

// Sets up the machine and the decoder's units once, and later calls do nothing. Whatever encodes
// or decodes P37 has to call it first; the flag is set last, so a setup that throws is tried
// again.
void Install() {
    static bool done = false;
    if (done) return;
    pc::InstallMachine(std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::real));
    InitBits();
    InitP37();
    done = true;
}

// Both deep kinds take 4 bytes, since a 24 bpp file is still decoded into 32-bit pixels.
size_t SampleBytes(tDepth d) { return d == dBytes ? 1 : d == dWords ? 2 : 4; }

tKind FromPage(const tPage& page, tDepth depth) {
    tKind k;
    k.depth = depth;
    k.width = page.width;
    k.height = page.height;
    tP37EncodeOptions o;
    k.p37 = EncodeP37(page, depth == dDeep24 ? 24 : 32, o);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(page.pixels);
    k.pixels.assign(px, px + page.PixelCount() * 4);
    // A 24 bpp file carries no alpha and comes back opaque, so the expected pixels are made opaque
    // as well. Otherwise a source with other alpha values would be reported as a decoding error.
    if (depth == dDeep24)
        for (size_t i = 3; i < k.pixels.size(); i += 4) k.pixels[i] = 255;
    k.png = EncodePng(page.pixels, page.width, page.height, depth == dDeep24 ? 3 : 4, 8, true);
    return k;
}

// An 8-bit asset is timed from the very bytes on disk. A deep one is decoded and encoded again by
// FromPage with default options, so its size and speed belong to that new file and not to the
// asset.
tKind FromAsset(const char* name) {
    Install();
    tBytes file = ReadHostFile(std::filesystem::path(QUORVEX_RES) / name);
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    if (ReadP37Info(s).bitsPerPixel != 8) return FromPage(*DecodeP37Page(s), dDeep32);
    std::unique_ptr<tPage8> page = DecodeP37Page8(s);
    tKind k;
    k.depth = dBytes;
    k.width = page->width;
    k.height = page->height;
    k.p37.assign(file.begin(), file.end());
    // Copying row by row leaves the expected pixels with exactly width bytes a row, which the
    // stride in the benchmark relies on.
    for (int32_t y = 0; y < page->height; y++) k.pixels.insert(k.pixels.end(), page->Row(y), page->Row(y) + page->width);
    k.png = EncodePng(k.pixels.data(), k.width, k.height, 1, 8, false);
    return k;
}

tKind WordsKind(int w, int h) {
    tKind k;
    k.depth = dWords;
    k.width = w;
    k.height = h;
    std::vector<uint16_t> v = Heights16(w, h);
    // The page only borrows v's memory, so v must outlive it and must not be resized while the
    // page is in use.
    auto page = tPage16::CreateBorrow(w, h, v.data());
    k.p37 = EncodeP37(*page, tP37EncodeOptions{});
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v.data());
    k.pixels.assign(b, b + v.size() * 2);
    k.png = EncodePng(v.data(), w, h, 1, 16, false);
    return k;
}

// Builds each picture when it is first asked for and keeps it for the rest of the run, so the
// returned reference stays valid. The index is not checked against the array's 11 places.
tKind& Kind(int which) {
    Install();
    static std::unique_ptr<tKind> kinds[11];
    std::unique_ptr<tKind>& k = kinds[which];
    if (k) return *k;
    switch (which) {
        case 0: k = std::make_unique<tKind>(FromAsset("tracks/track11.p37")); break;
        case 1: k = std::make_unique<tKind>(FromPage(*UiArt(1024, 768), dDeep32)); break;
        case 2: k = std::make_unique<tKind>(FromPage(*Smooth(1024, 768), dDeep32)); break;
        case 3: k = std::make_unique<tKind>(FromPage(*Photo(1024, 768), dDeep32)); break;
        case 4: k = std::make_unique<tKind>(FromPage(*Smooth(1024, 768), dDeep24)); break;
        case 5: k = std::make_unique<tKind>(FromPage(*Photo(1024, 768), dDeep24)); break;
        case 6: k = std::make_unique<tKind>(FromAsset("fonts/menu_o.p37")); break;
        case 7: k = std::make_unique<tKind>(FromAsset("tracks/track11h.p37")); break;
        case 8: k = std::make_unique<tKind>(FromAsset("tracks/track11t.p37")); break;
        case 9: k = std::make_unique<tKind>(FromAsset("tracks/track11l.p37")); break;
        default: k = std::make_unique<tKind>(WordsKind(1024, 1024)); break;
    }
    return *k;
}

// The order follows the cases in Kind. A new picture needs a case there, a name here, both array
// sizes raised and the benchmark's range extended.
const char* const kKindNames[11] = {"track picture 32",  "UI art 32",      "smooth 32",    "photo 32",
                                    "smooth 24",         "photo 24",       "glyph page 8", "heights map 8",
                                    "terrain map 8",     "light map 8",    "heights 16"};

template <class F>
double Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Our decoder into a page of its own, as the game loads a picture, and then libpng into rows
// the caller keeps, in every repetition.
void BM_P37VsLibpng(benchmark::State& state) {
    tKind& k = Kind(static_cast<int>(state.range(0)));
    state.SetLabel(kKindNames[state.range(0)]);
    tMemoryStream s(k.p37.data(), static_cast<uint32_t>(k.p37.size()));
    const size_t stride = size_t(k.width) * SampleBytes(k.depth);
    std::vector<uint8_t> peerOut(stride * k.height);
    std::unique_ptr<tPage> page;
    std::unique_ptr<tPage8> bytes;
    std::unique_ptr<tPage16> words;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // Rewinds outside the timed part, as each repetition decodes the same stream from its
        // start.
        s.Seek(0);
        ours += Time([&] {
            if (k.depth == dBytes)
                bytes = DecodeP37Page8(s);
            else if (k.depth == dWords)
                words = DecodeP37Page16(s);
            else
                page = DecodeP37Page(s);
        });
        peer += Time([&] { DecodePng(k.png, peerOut.data(), stride); });
        benchmark::DoNotOptimize(peerOut.data());
    }
    // The check runs after the loop, so it costs no measured time and covers the last repetition's
    // output. Our rows are fetched through Row and compared one by one; libpng's buffer is
    // compared whole.
    bool same = true;
    for (int y = 0; y < k.height && same; y++) {
        const void* row = k.depth == dBytes   ? static_cast<const void*>(bytes->Row(y))
                          : k.depth == dWords ? static_cast<const void*>(words->Row(y))
                                              : static_cast<const void*>(page->Row(y));
        same = std::memcmp(row, k.pixels.data() + size_t(y) * stride, stride) == 0;
    }
    if (!same) state.SkipWithError("P37 decode differs");
    if (peerOut != k.pixels) state.SkipWithError("libpng decode differs");
    // Total megapixels over all repetitions, divided by each decoder's own summed time, because
    // the library's time covers both decoders together. If ours took 4 ms and libpng 10 ms, the
    // ratio is 2.5.
    const double mpx = double(k.width) * k.height / 1e6 * state.iterations();
    state.counters["ours_Mpx_s"] = mpx / ours;
    state.counters["peer_Mpx_s"] = mpx / peer;
    state.counters["ratio"] = peer / ours;
    state.counters["p37_KB"] = double(k.p37.size()) / 1024;
    state.counters["png_KB"] = double(k.png.size()) / 1024;
}
// Both ends of the range are included, which gives the 11 kinds.
BENCHMARK(BM_P37VsLibpng)->ArgName("kind")->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

// The track picture stored in the colour space that gives the smallest file (argument 0) or in
// plain RGB (1), decoded into a page of its own and into pixels the caller keeps.
struct tSpaces {
    tSpaces() {
        Install();
        tBytes file = ReadHostFile(std::filesystem::path(QUORVEX_RES) / "tracks/track11.p37");
        tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
        picture = DecodeP37Page(s);
        // The same options object serves both encodings, so the plain file has to be made before
        // the colour space is changed.
        tP37EncodeOptions o;
        plain = EncodeP37(*picture, 32, o);
        o.colourSpace = kP37SmallestColourSpace;
        smallest = EncodeP37(*picture, 32, o);
    }
    std::unique_ptr<tPage> picture;
    tBytes smallest, plain;
};

// Built on the first call and shared by the two benchmarks below, so the slow encoding happens
// once and outside their loops.
tSpaces& Spaces() {
    static tSpaces s;
    return s;
}

void BM_P37Decode(benchmark::State& state) {
    tSpaces& f = Spaces();
    tBytes& file = state.range(0) ? f.plain : f.smallest;
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    std::unique_ptr<tPage> page;
    for (auto _ : state) {
        s.Seek(0);
        page = DecodeP37Page(s);
        benchmark::DoNotOptimize(page->pixels);
    }
    // Both files must decode to exactly the same pixels, whatever colour space they are stored in.
    // Only the last decoded page is checked.
    if (std::memcmp(page->pixels, f.picture->pixels, f.picture->PixelCount() * 4) != 0)
        state.SkipWithError("P37 decode differs");
    // The count is the total over all iterations, and the rate flag divides it by the elapsed
    // time, which UseRealTime makes wall time.
    state.counters["Mpx/s"] = benchmark::Counter(double(f.picture->PixelCount()) / 1e6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
    state.counters["file KB"] = double(file.size()) / 1024;
    s.Seek(0);
    state.counters["space"] = ReadP37Info(s).colourSpace;
}
BENCHMARK(BM_P37Decode)->ArgName("plainRGB")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decodes the smallest file into one page that is reused throughout, so no page is allocated in
// the loop. Set beside BM_P37Decode with argument 0, it shows what allocating a page each time
// costs.
void BM_P37DecodeIntoReference(benchmark::State& state) {
    tSpaces& f = Spaces();
    tMemoryStream s(f.smallest.data(), static_cast<uint32_t>(f.smallest.size()));
    std::vector<uint32_t> memory(f.picture->PixelCount());
    // The page writes into memory, which must keep its size and outlive it; the comparison after
    // the loop reads the result from there.
    auto ref = tPage::CreateBorrow(f.picture->width, f.picture->height, memory.data());
    for (auto _ : state) {
        s.Seek(0);
        DecodeP37Page(s, *ref);
        benchmark::DoNotOptimize(memory.data());
    }
    if (std::memcmp(memory.data(), f.picture->pixels, memory.size() * 4) != 0) state.SkipWithError("P37 decode differs");
    state.counters["Mpx/s"] = benchmark::Counter(double(f.picture->PixelCount()) / 1e6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_P37DecodeIntoReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
