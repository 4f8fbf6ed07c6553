// Speed of the race recorder's packing (columns, then LZ4) and of the replay's unpacking, on a
// chunk of 1024 samples of five cars lapping an oval, in samples per second and packed bytes per
// sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

#include "engine/core/velz4.h"
#include "game/race/qvplyformat.h"

namespace {

// Samples stand 4 ticks apart, so at 120 ticks a second the last one (i = 1023) falls at 4092 /
// 120 = 34.1 seconds.
constexpr int32_t kCars = 5, kCount = 1024, kStep = 4;
// One record is the sample head followed by the five cars' quantised states back to back;
// OvalSamples steps by this stride.
constexpr size_t kSample = kPlySampleHead + kCars * kPlyCarBytes;

tBytes OvalSamples() {
    tBytes s(kSample * kCount, 0);
    for (int32_t i = 0; i < kCount; i++) {
        uint8_t* rec = s.data() + size_t(i) * kSample;
        double t = i * kStep / 120.0;
        PutSampleHead(rec, uint32_t(i * kStep), t);
        for (int32_t c = 0; c < kCars; c++) {
            // The cars follow one ellipse, each 0.3 radians ahead of the one before.
            double a = t * 0.4 + c * 0.3;
            tPlyCarState st;
            st.position = MakeV3D(float(1000 + 600 * std::cos(a)), float(700 + 300 * std::sin(a)), -10);
            // This is the time derivative of the position, 600 * 0.4 = 240 and 300 * 0.4 = 120, so
            // speed and place agree from sample to sample.
            st.velocity = MakeV3D(float(-240 * std::sin(a)), float(120 * std::cos(a)), 0);
            st.heading = float(a + 1.57);
            st.steer = 0.3f;
            st.throttle = 1;
            st.terrain = 1;
            // Integer division gives laps 1, 2 and 3, changing at samples 400 and 800.
            st.laps = uint8_t(1 + i / 400);
            st.charge = float(i % 200) / 255;
            QuantiseCar(st, rec + kPlySampleHead + c * kPlyCarBytes);
        }
    }
    return s;
}

void BM_PackChunk(benchmark::State& state) {
    tBytes samples = OvalSamples();
    // The stream and the encoder are built once; their Begin calls restart them for each pass.
    tLZ37Stream lz(LZ4DefaultConfig(), kCount * (kCars * kPlyPackedBytes + 8));
    tColumnEncoder e;
    uint32_t packed = 0;
    for (auto _ : state) {
        e.Begin(samples.data(), kCount, kCars, PlyColumns(kPlyVersion), kPlyPackedBytes, kPlyTickUs, kStep);
        e.Encode(std::numeric_limits<int64_t>::max());
        lz.Begin(e.Planes());
        lz.Add(std::numeric_limits<int64_t>::max());
        packed = lz.Size();
        benchmark::DoNotOptimize(packed);
    }
    // The library multiplies this kind of counter by the iterations and divides by the time, so
    // the value is the samples of one pass.
    state.counters["samples_per_s"] = benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_sample"] = double(packed) / kCount;
}
BENCHMARK(BM_PackChunk);

void BM_UnpackChunk(benchmark::State& state) {
    tBytes samples = OvalSamples();
    tColumnEncoder e;
    // Packing happens once, before the loop, so that only unpacking is timed.
    e.Begin(samples.data(), kCount, kCars, PlyColumns(kPlyVersion), kPlyPackedBytes, kPlyTickUs, kStep);
    e.Encode(std::numeric_limits<int64_t>::max());
    tBytes packed;
    LZ4CompressBlock(e.Planes(), LZ4DefaultConfig(), packed);
    // Both buffers get their full size here and are overwritten in each pass.
    tBytes planes(e.Planes().size()), out(samples.size());
    for (auto _ : state) {
        LZ4DecodeBlock(packed.data(), uint32_t(packed.size()), planes.data(), uint32_t(planes.size()), true);
        DecodeColumns(planes.data(), kCount, kCars, PlyColumns(kPlyVersion), kPlyTickUs, kStep, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UnpackChunk);

}  // namespace
