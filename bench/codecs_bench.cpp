// Speed of the LZ4 decoder and MD5 beside liblz4 and OpenSSL on the same data, each repetition
// running ours and then the peer (counters ours_MBps, peer_MBps and ratio, our speed over the
// peer's), and of the bit-block decoders in values per second. The LZ4 blocks come from our
// compressor on made-up data and from liblz4 on real data: the project's source text, and a
// terrain map and a track picture the asset builder made.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/velz4.h"
#include "engine/core/vemd5.h"
#include "engine/video/vep37.h"
#include "platform/pc/machine.h"
#include "tools/bitencoder.h"

namespace {

// The state belongs to the caller, so a fixed seed gives the same data on every run and figures
// can be compared. The unsigned arithmetic wraps modulo 2^32.
uint32_t Next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

// English-like text: a vocabulary of made-up words drawn with a skewed frequency, with
// punctuation and line breaks.
tBytes MakeText(size_t n) {
    uint32_t s = 7;
    std::vector<std::string> vocab;
    const char* syll[] = {"ra", "ce", "tor", "vo", "xel", "qu", "or", "ex", "lap", "in", "de", "ta",
                          "mo", "pen", "sta", "ri", "ng", "the", "and", "of"};
    // A word has one to three syllables. The same word may be drawn twice and is kept, which only
    // makes it more frequent in the text.
    for (int i = 0; i < 3000; i++) {
        std::string w;
        int parts = 1 + static_cast<int>(Next(s) % 3);
        for (int p = 0; p < parts; p++) w += syll[Next(s) % 20];
        vocab.push_back(w);
    }
    tBytes text;
    int column = 0;
    while (text.size() < n) {
        // The top 24 bits over 2^24 give r from 0 up to but not including 1, so idx stays below
        // the vocabulary's size. The cube skews the choice to the front: r = 0.5 gives 0.125 *
        // 3000 = 375, so half of the words come from the first 375 entries.
        double r = (Next(s) >> 8) / 16777216.0;
        size_t idx = static_cast<size_t>(std::pow(r, 3.0) * vocab.size());
        const std::string& w = vocab[idx];
        text.insert(text.end(), w.begin(), w.end());
        // Counts the word and the separator after it; a full stop or comma is not counted.
        column += static_cast<int>(w.size()) + 1;
        uint32_t p = Next(s) % 20;
        if (p == 0) text.push_back('.');
        else if (p == 1) text.push_back(',');
        // The line break takes the place of the space, so words are still parted by exactly one
        // separator.
        if (column > 70) {
            text.push_back('\n');
            column = 0;
        } else {
            text.push_back(' ');
        }
    }
    // The loop can overshoot by part of a word and its separators; the cut makes the size exactly
    // n.
    text.resize(n);
    return text;
}

// A 32-bit picture: a sky of banded rows, ground of flat patches and a few shaded shapes.
tBytes MakePicture(int w, int h) {
    // The cast comes first so that the whole product is worked out in size_t.
    tBytes px(size_t(w) * h * 4);
    uint32_t s = 3;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Each sky row has a single colour, which gives the compressor long matches at a
            // distance of one pixel. At h = 1024 the sky is rows 0 to 340, and p[0] falls from 255
            // to 170 without wrapping.
            if (y < h / 3) {
                p[0] = static_cast<uint8_t>(255 - y / 4);
                p[1] = static_cast<uint8_t>(180 - y / 8);
                p[2] = 90;
            } else {
                // Patches are 48 x 32 pixels in one of five colours. At x = 100, y = 350 the sum
                // is 2 * 7 + 10 * 13 = 144, patch 4, so p[0] is 120.
                int patch = ((x / 48) * 7 + (y / 32) * 13) % 5;
                p[0] = static_cast<uint8_t>(40 + patch * 20);
                p[1] = static_cast<uint8_t>(120 + patch * 10);
                p[2] = static_cast<uint8_t>(60 + patch * 5);
                // One disc of radius 30 sits in the middle of each 160 x 120 cell, and is cut off
                // where the sky begins. Within it (cx + cy) / 2 stays between -21 and 21, so p[0]
                // runs from 179 to 221.
                int cx = x % 160 - 80, cy = y % 120 - 60;
                if (cx * cx + cy * cy < 900) {
                    p[0] = static_cast<uint8_t>(200 - (cx + cy) / 2);
                    // The generator advances only inside the discs. Its low bit varies this byte,
                    // so a shape compresses less well than the flat ground around it.
                    p[1] = static_cast<uint8_t>(100 + (Next(s) & 1));
                }
            }
            p[3] = 255;
        }
    return px;
}

// A low-resolution render scaled up 4 times: 4x4-pixel cells of shaded colour with noise.
tBytes MakeScaledPicture(int w, int h) {
    tBytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The seed depends only on the cell, so all 16 pixels of a cell get the same noise: x
            // = 5, y = 9 is cell 1, 2 and gives 7919 + 209458 = 217377.
            uint32_t s = static_cast<uint32_t>((x / 4) * 7919 + (y / 4) * 104729);
            Next(s);
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The noise adds 0 to 7 and the cast wraps: in the last column of a 1024-pixel row 255
            // + 7 is stored as 6.
            p[0] = static_cast<uint8_t>((x / 4) + (s >> 29));
            p[1] = static_cast<uint8_t>((y / 4) * 2 + ((s >> 26) & 3));
            // Taken from x + y and not from the cell, so this byte can change along a diagonal
            // inside a cell, while the other three are constant there.
            p[2] = static_cast<uint8_t>(((x + y) / 8) ^ ((s >> 20) & 1));
            p[3] = static_cast<uint8_t>(64 + (y / 16));
        }
    return px;
}

// A megabyte is 10^6 bytes here. A time of zero gives 0 instead of a division by zero.
double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// Runs f once and returns the wall time in seconds. Two decoders share one repetition, so each
// needs a clock of its own besides the benchmark's timer, which covers both.
template <class F>
double Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the file byte for byte, without translating line ends, and throws if it cannot be opened.
tBytes ReadHostFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("codecs_bench: cannot read " + path.string());
    return tBytes(std::istreambuf_iterator<char>(f), {});
}

// The project's own C++ sources, engine and game, one after the other: about 4 MB of real text.
tBytes SourceText() {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"engine", "game"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(QUORVEX_SOURCE) / dir))
            if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h"))
                files.push_back(e.path());
    // A directory is listed in no fixed order; sorting makes the text, and so the block, the same
    // for the same sources.
    std::sort(files.begin(), files.end());
    tBytes text;
    for (const auto& f : files) {
        tBytes b = ReadHostFile(f);
        text.insert(text.end(), b.begin(), b.end());
        // Files are added whole, so the text may pass the limit by part of the last one; the
        // resize below cuts it to kLZ4MaxBlock.
        if (text.size() >= kLZ4MaxBlock) break;
    }
    text.resize(std::min<size_t>(text.size(), kLZ4MaxBlock));
    return text;
}

// The pixels of a picture the asset builder made, as they lie in memory once decoded.
tBytes AssetPixels(const char* name) {
    static bool installed = false;
    // Several benchmarks load pictures, but the machine and InitBits are set up once, before the
    // first decode.
    if (!installed) {
        pc::InstallMachine(std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::real));
        InitBits();
        installed = true;
    }
    tBytes file = ReadHostFile(std::filesystem::path(QUORVEX_RES) / name);
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    // The depth chooses the page type and the size of the result: one byte a pixel at 8 bits,
    // otherwise four.
    if (ReadP37Info(s).bitsPerPixel == 8) {
        std::unique_ptr<tPage8> page = DecodeP37Page8(s);
        tBytes px;
        // Copies just the width of each row, so the result does not depend on how far apart the
        // rows lie in memory.
        for (int32_t y = 0; y < page->height; y++) px.insert(px.end(), page->Row(y), page->Row(y) + page->width);
        return px;
    }
    std::unique_ptr<tPage> page = DecodeP37Page(s);
    // Here the pixels are taken in one piece, in the byte order they have in memory.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(page->pixels);
    return tBytes(p, p + page->PixelCount() * 4);
}

// The buffer has liblz4's worst-case size, so data that does not compress still fits. Only the n
// bytes written are returned, and a result of zero or less throws. The sizes pass through int,
// which limits the input.
tBytes PeerBlock(const tBytes& input) {
    std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), packed.data(),
                                 static_cast<int>(input.size()), static_cast<int>(packed.size()));
    if (n <= 0) throw std::runtime_error("codecs_bench: liblz4 could not compress the input");
    return tBytes(packed.begin(), packed.begin() + n);
}

tBytes OurBlock(const tBytes& input) {
    tBytes block;
    LZ4CompressBlock(input, LZ4DefaultConfig(), block);
    return block;
}

// One block decoded by ours and then by liblz4 in every repetition, into a buffer of the exact size.
void LZ4DecodeSideBySide(benchmark::State& state, const tBytes& input, const tBytes& block) {
    tBytes out(input.size());
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // Both decoders run in each repetition, so a slow change in the machine's speed falls on
        // both sums alike. The DoNotOptimize calls stand outside the timed parts and keep the
        // output from being optimised away.
        ours += Time([&] {
            LZ4DecodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data(),
                           static_cast<uint32_t>(out.size()), true);
        });
        benchmark::DoNotOptimize(out.data());
        peer += Time([&] {
            LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(block.size()), static_cast<int>(out.size()));
        });
        benchmark::DoNotOptimize(out.data());
    }
    // After the loop the buffer holds liblz4's output, since it ran last. This shows that the
    // block itself is valid, also when our compressor made it.
    if (out != input) state.SkipWithError("liblz4 decodes the block differently");
    // liblz4 has overwritten our result, so ours is decoded once more, untimed, for its own
    // comparison.
    LZ4DecodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data(), static_cast<uint32_t>(out.size()), true);
    if (out != input) state.SkipWithError("our decode differs");
    // Speeds count decoded bytes, not packed ones, so blocks of different density can be compared.
    size_t bytes = input.size() * static_cast<size_t>(state.iterations());
    state.counters["ours_MBps"] = MBps(bytes, ours);
    state.counters["peer_MBps"] = MBps(bytes, peer);
    // Both decoded the same bytes, so the ratio of speeds is the inverse ratio of times: 2 s for
    // ours and 3 s for the peer give 1.5, and above 1 ours is faster.
    state.counters["ratio"] = peer / ours;
    // The block's size as a share of the data: 25 means it packs to a quarter.
    state.counters["packed_pct"] = 100.0 * block.size() / input.size();
}

void BM_LZ4Decode_Text(benchmark::State& state) {
    // The benchmark library may call this function several times while it settles the number of
    // repetitions; the statics are built only on the first call, outside the timed loop.
    static const tBytes text = MakeText(4 << 20);
    static const tBytes block = OurBlock(text);
    LZ4DecodeSideBySide(state, text, block);
}
BENCHMARK(BM_LZ4Decode_Text);

void BM_LZ4Decode_Picture(benchmark::State& state) {
    // 1024 x 1024 pixels of 4 bytes make 4 MiB, the same amount as the text benchmark.
    static const tBytes picture = MakePicture(1024, 1024);
    static const tBytes block = OurBlock(picture);
    LZ4DecodeSideBySide(state, picture, block);
}
BENCHMARK(BM_LZ4Decode_Picture);

void BM_LZ4Decode_ScaledPicture(benchmark::State& state) {
    static const tBytes picture = MakeScaledPicture(1024, 1024);
    static const tBytes block = OurBlock(picture);
    LZ4DecodeSideBySide(state, picture, block);
}
BENCHMARK(BM_LZ4Decode_ScaledPicture);

// Real data in blocks made by liblz4 (argument 1) or by our compressor (0).
void BM_LZ4Decode_SourceText(benchmark::State& state) {
    static const tBytes text = SourceText();
    // The argument is the index: 0 for our block, 1 for liblz4's. The decoded data is the same, so
    // a difference between the two runs comes from how the block was packed.
    static const tBytes blocks[2] = {OurBlock(text), PeerBlock(text)};
    LZ4DecodeSideBySide(state, text, blocks[state.range(0)]);
}
BENCHMARK(BM_LZ4Decode_SourceText)->ArgName("liblz4")->Arg(1)->Arg(0);

// A terrain map: its block ends in a match of some 67,000 bytes at offset 2.
void BM_LZ4Decode_TerrainMap(benchmark::State& state) {
    static const tBytes map = AssetPixels("tracks/canyont.p37");
    static const tBytes blocks[2] = {OurBlock(map), PeerBlock(map)};
    LZ4DecodeSideBySide(state, map, blocks[state.range(0)]);
}
BENCHMARK(BM_LZ4Decode_TerrainMap)->ArgName("liblz4")->Arg(1)->Arg(0);

void BM_LZ4Decode_TrackPicture(benchmark::State& state) {
    static const tBytes picture = AssetPixels("tracks/track11.p37");
    static const tBytes blocks[2] = {OurBlock(picture), PeerBlock(picture)};
    LZ4DecodeSideBySide(state, picture, blocks[state.range(0)]);
}
BENCHMARK(BM_LZ4Decode_TrackPicture)->ArgName("liblz4")->Arg(1)->Arg(0);

void BM_MD5(benchmark::State& state) {
    static const tBytes data = MakeText(8 << 20);
    double ours = 0, peer = 0;
    tMD5Digest d;
    for (auto _ : state) {
        // Setting up and finishing the digest are timed too, as EVP_Digest also does the whole job
        // in one call. A new context each time keeps one repetition's state out of the next.
        ours += Time([&] {
            tMD5Context ctx;
            MD5Init(ctx);
            MD5Update(ctx, data.data(), static_cast<int64_t>(data.size()));
            MD5Final(ctx, d);
        });
        benchmark::DoNotOptimize(d);
        unsigned char md[16];
        unsigned int len = 0;
        peer += Time([&] { EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr); });
        benchmark::DoNotOptimize(md);
        // Compared in every repetition but outside both timed parts, so it does not affect the
        // speeds.
        if (std::memcmp(md, d.data(), 16) != 0) state.SkipWithError("MD5 differs from OpenSSL's");
    }
    size_t bytes = data.size() * static_cast<size_t>(state.iterations());
    state.counters["ours_MBps"] = MBps(bytes, ours);
    state.counters["peer_MBps"] = MBps(bytes, peer);
    state.counters["ratio"] = peer / ours;
}
BENCHMARK(BM_MD5);

// There is no peer here, so the benchmark's own timer is used and the rate is reported as bytes
// per second.
void LZ4CompressThroughput(benchmark::State& state, const tBytes& input) {
    tBytes out;
    for (auto _ : state) {
        LZ4CompressBlock(input, LZ4DefaultConfig(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bytes, so the rate does not depend on how well the data packs.
    state.SetBytesProcessed(static_cast<int64_t>(input.size()) * state.iterations());
}

void BM_LZ4Compress_Text(benchmark::State& state) {
    static const tBytes text = MakeText(4 << 20);
    LZ4CompressThroughput(state, text);
}
BENCHMARK(BM_LZ4Compress_Text);

// Residual-like values: mostly small, with zero stretches, in blocks of 64.
std::vector<int16_t> MakeResiduals(size_t n, int spread) {
    std::vector<int16_t> v(n);
    uint32_t s = 11;
    for (size_t i = 0; i < n; i++) {
        // The top four bits are below 5 in 5 of 16 cases, so about 31 percent of the values are
        // zero before any rounding.
        if ((Next(s) >> 28) < 5) {
            v[i] = 0;
            continue;
        }
        // Adding 1 keeps r above 0, so the logarithm is finite, and the divisor keeps it below 1.
        double r = ((Next(s) >> 8) + 1) / 16777217.0;
        // Gives an exponential spread with a mean near spread, cut towards zero: r = 0.5 at spread
        // 40 gives 27. The logarithm reaches at most about 16.6, so even spread 400 stays under
        // 6700 and fits int16_t.
        int mag = static_cast<int>(-std::log(r) * spread);
        v[i] = static_cast<int16_t>((Next(s) & 1) ? mag : -mag);
    }
    return v;
}

// The benchmarks below use 2^20 values, which this divides evenly into 16384 blocks, so no short
// block is left at the end.
constexpr int kBlock = 64;

void BM_DecodeBlock8(benchmark::State& state) {
    const size_t n = 1 << 20;
    std::vector<int16_t> res = MakeResiduals(n, 3);
    tBitWriter w;
    std::vector<uint8_t> bytes(n);
    // At spread 3 a magnitude is at most 49, so the clamp leaves these values as they are; it
    // matters if the spread is raised. Negative values become their two's complement byte: -3 is
    // stored as 253.
    for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(std::max(-128, std::min(127, int(res[i])))));
    // The block length, modes and last flag are the same as in the decoding loop below; change
    // them in both places together.
    for (size_t i = 0; i < n; i += kBlock) EncodeBlock(w, bytes.data() + i, kBlock, kAllBitModes, true);
    tBytes data = w.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> out(kBlock);
    tBitReader r;
    for (auto _ : state) {
        // Each repetition reads the same bits from the start; without the rewind the second would
        // begin where the first ended.
        ms.Seek(0);
        r.Init(ms);
        // Every block lands in the same 64 bytes, so the figure shows decoding and not the cost of
        // filling a large output.
        for (size_t i = 0; i < n; i += kBlock) r.DecodeBlock(out.data(), kBlock, kAllBitModes, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["values_per_s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    // The packed size in bits over the number of values: 262144 bytes for 2^20 values would be 2
    // bits each.
    state.counters["bits_per_value"] = 8.0 * data.size() / n;
}
BENCHMARK(BM_DecodeBlock8);

void BM_DecodeBlock16(benchmark::State& state) {
    const size_t n = 1 << 20;
    // Spread 40 gives magnitudes up to 665, beyond what a byte holds. The encoder sees them as
    // unsigned, so -5 goes in as 65531.
    std::vector<int16_t> res = MakeResiduals(n, 40);
    tBitWriter w;
    for (size_t i = 0; i < n; i += kBlock)
        EncodeBlock16(w, reinterpret_cast<const uint16_t*>(res.data()) + i, kBlock, kAllBitModes, true);
    tBytes data = w.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint16_t> out(kBlock);
    tBitReader r;
    for (auto _ : state) {
        ms.Seek(0);
        r.Init(ms);
        for (size_t i = 0; i < n; i += kBlock) r.DecodeBlock16(out.data(), kBlock, kAllBitModes, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["values_per_s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bits_per_value"] = 8.0 * data.size() / n;
}
BENCHMARK(BM_DecodeBlock16);

void BM_ReadPatchBlock(benchmark::State& state) {
    const size_t n = 1 << 20;
    // Spread 400 gives magnitudes up to about 6650, so both bytes of a value carry data.
    std::vector<int16_t> res = MakeResiduals(n, 400);
    tBitWriter w;
    for (size_t i = 0; i < n; i += kBlock)
        WritePatchBlock(w, reinterpret_cast<const uint16_t*>(res.data()) + i, kBlock, true);
    tBytes data = w.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint16_t> out(kBlock);
    // Two bytes for each value of a block, allocated once so that the loop does not time it.
    std::vector<uint8_t> scratch(2 * kBlock);
    tBitReader r;
    for (auto _ : state) {
        ms.Seek(0);
        r.Init(ms);
        for (size_t i = 0; i < n; i += kBlock) r.ReadPatchBlock(out.data(), scratch.data(), true, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["values_per_s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bits_per_value"] = 8.0 * data.size() / n;
}
BENCHMARK(BM_ReadPatchBlock);

}  // namespace
