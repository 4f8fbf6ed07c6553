// Speed of the LZ4 decoder and MD5 beside the reference library and OpenSSL on the same data in
// the same run (counters ours_MBps, peer_MBps and ratio), and of the bit-block decoders in values
// per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/velz4.h"
#include "engine/core/vemd5.h"
#include "tools/bitencoder.h"

#ifdef QUORVEX_HAVE_LZ4REF
#include <lz4.h>
#endif
#ifdef QUORVEX_HAVE_CRYPTO
#include <openssl/evp.h>
#endif

namespace {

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
    for (int i = 0; i < 3000; i++) {
        std::string w;
        int parts = 1 + static_cast<int>(Next(s) % 3);
        for (int p = 0; p < parts; p++) w += syll[Next(s) % 20];
        vocab.push_back(w);
    }
    tBytes text;
    int column = 0;
    while (text.size() < n) {
        double r = (Next(s) >> 8) / 16777216.0;
        size_t idx = static_cast<size_t>(std::pow(r, 3.0) * vocab.size());
        const std::string& w = vocab[idx];
        text.insert(text.end(), w.begin(), w.end());
        column += static_cast<int>(w.size()) + 1;
        uint32_t p = Next(s) % 20;
        if (p == 0) text.push_back('.');
        else if (p == 1) text.push_back(',');
        if (column > 70) {
            text.push_back('\n');
            column = 0;
        } else {
            text.push_back(' ');
        }
    }
    text.resize(n);
    return text;
}

// A 32-bit picture: a sky of banded rows, ground of flat patches and a few shaded shapes.
tBytes MakePicture(int w, int h) {
    tBytes px(size_t(w) * h * 4);
    uint32_t s = 3;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            if (y < h / 3) {
                p[0] = static_cast<uint8_t>(255 - y / 4);
                p[1] = static_cast<uint8_t>(180 - y / 8);
                p[2] = 90;
            } else {
                int patch = ((x / 48) * 7 + (y / 32) * 13) % 5;
                p[0] = static_cast<uint8_t>(40 + patch * 20);
                p[1] = static_cast<uint8_t>(120 + patch * 10);
                p[2] = static_cast<uint8_t>(60 + patch * 5);
                int cx = x % 160 - 80, cy = y % 120 - 60;
                if (cx * cx + cy * cy < 900) {
                    p[0] = static_cast<uint8_t>(200 - (cx + cy) / 2);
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
            uint32_t s = static_cast<uint32_t>((x / 4) * 7919 + (y / 4) * 104729);
            Next(s);
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>((x / 4) + (s >> 29));
            p[1] = static_cast<uint8_t>((y / 4) * 2 + ((s >> 26) & 3));
            p[2] = static_cast<uint8_t>(((x + y) / 8) ^ ((s >> 20) & 1));
            p[3] = static_cast<uint8_t>(64 + (y / 16));
        }
    return px;
}

double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

template <class F>
double Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void LZ4DecodeSideBySide(benchmark::State& state, const tBytes& input) {
    tBytes block;
    LZ4CompressBlock(input, LZ4DefaultConfig(), block);
    tBytes out(input.size());
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += Time([&] {
            LZ4DecodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data(),
                           static_cast<uint32_t>(out.size()), true);
        });
        benchmark::DoNotOptimize(out.data());
#ifdef QUORVEX_HAVE_LZ4REF
        peer += Time([&] {
            LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(block.size()), static_cast<int>(out.size()));
        });
        benchmark::DoNotOptimize(out.data());
#endif
    }
    size_t bytes = input.size() * static_cast<size_t>(state.iterations());
    state.counters["ours_MBps"] = MBps(bytes, ours);
    state.counters["peer_MBps"] = MBps(bytes, peer);
    state.counters["ratio"] = peer > 0 ? peer / ours : 0;
    state.counters["packed_pct"] = 100.0 * block.size() / input.size();
}

void BM_LZ4Decode_Text(benchmark::State& state) {
    static const tBytes text = MakeText(4 << 20);
    LZ4DecodeSideBySide(state, text);
}
BENCHMARK(BM_LZ4Decode_Text);

void BM_LZ4Decode_Picture(benchmark::State& state) {
    static const tBytes picture = MakePicture(1024, 1024);
    LZ4DecodeSideBySide(state, picture);
}
BENCHMARK(BM_LZ4Decode_Picture);

void BM_LZ4Decode_ScaledPicture(benchmark::State& state) {
    static const tBytes picture = MakeScaledPicture(1024, 1024);
    LZ4DecodeSideBySide(state, picture);
}
BENCHMARK(BM_LZ4Decode_ScaledPicture);

void BM_MD5(benchmark::State& state) {
    static const tBytes data = MakeText(8 << 20);
    double ours = 0, peer = 0;
    tMD5Digest d;
    for (auto _ : state) {
        ours += Time([&] {
            tMD5Context ctx;
            MD5Init(ctx);
            MD5Update(ctx, data.data(), static_cast<int64_t>(data.size()));
            MD5Final(ctx, d);
        });
        benchmark::DoNotOptimize(d);
#ifdef QUORVEX_HAVE_CRYPTO
        unsigned char md[16];
        unsigned int len = 0;
        peer += Time([&] { EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr); });
        benchmark::DoNotOptimize(md);
#endif
    }
    size_t bytes = data.size() * static_cast<size_t>(state.iterations());
    state.counters["ours_MBps"] = MBps(bytes, ours);
    state.counters["peer_MBps"] = MBps(bytes, peer);
    state.counters["ratio"] = peer > 0 ? peer / ours : 0;
}
BENCHMARK(BM_MD5);

void LZ4CompressThroughput(benchmark::State& state, const tBytes& input) {
    tBytes out;
    for (auto _ : state) {
        LZ4CompressBlock(input, LZ4DefaultConfig(), out);
        benchmark::DoNotOptimize(out.data());
    }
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
        if ((Next(s) >> 28) < 5) {
            v[i] = 0;
            continue;
        }
        double r = ((Next(s) >> 8) + 1) / 16777217.0;
        int mag = static_cast<int>(-std::log(r) * spread);
        v[i] = static_cast<int16_t>((Next(s) & 1) ? mag : -mag);
    }
    return v;
}

constexpr int kBlock = 64;

void BM_DecodeBlock8(benchmark::State& state) {
    const size_t n = 1 << 20;
    std::vector<int16_t> res = MakeResiduals(n, 3);
    tBitWriter w;
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(static_cast<int8_t>(std::max(-128, std::min(127, int(res[i])))));
    for (size_t i = 0; i < n; i += kBlock) EncodeBlock(w, bytes.data() + i, kBlock, kAllBitModes, true);
    tBytes data = w.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> out(kBlock);
    tBitReader r;
    for (auto _ : state) {
        ms.Seek(0);
        r.Init(ms);
        for (size_t i = 0; i < n; i += kBlock) r.DecodeBlock(out.data(), kBlock, kAllBitModes, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["values_per_s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bits_per_value"] = 8.0 * data.size() / n;
}
BENCHMARK(BM_DecodeBlock8);

void BM_DecodeBlock16(benchmark::State& state) {
    const size_t n = 1 << 20;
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
    std::vector<int16_t> res = MakeResiduals(n, 400);
    tBitWriter w;
    for (size_t i = 0; i < n; i += kBlock)
        WritePatchBlock(w, reinterpret_cast<const uint16_t*>(res.data()) + i, kBlock, true);
    tBytes data = w.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    std::vector<uint16_t> out(kBlock);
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
