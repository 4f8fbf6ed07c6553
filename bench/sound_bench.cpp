// Speed of the sound path: the mixer with 16 channels and music in frames mixed per second and
// as a multiple of real time (counter x_realtime), for each core; LA37 decoding in samples per
// second; the X37 player in frames rendered per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/sound/vea37.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vex37.h"
#include "engine/sound/vex37play.h"
#include "platform/pc/machine.h"
#include "tools/la37encoder.h"
#include "tools/soundsynth.h"
#include "tools/x37text.h"

namespace {

void NeedMachine() {
    if (!pc::HaveMachine()) pc::InstallMachine(std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::manual));
}

std::vector<int16_t> Tone(uint32_t frames, int channels) {
    std::vector<int16_t> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            v[size_t(i) * channels + c] = static_cast<int16_t>(12000 * std::sin(i * (0.02 + 0.01 * c)) + 3000 * std::sin(i * 0.31));
    return v;
}

std::unique_ptr<tLA37Reader> MusicStream(uint32_t frames) {
    std::vector<int16_t> v = Tone(frames, 2);
    tBytes file = EncodeLA37(v.data(), frames, 2);
    auto s = std::make_unique<tMemoryStream>(static_cast<uint32_t>(file.size()));
    s->Write(file.data(), static_cast<uint32_t>(file.size()));
    s->Seek(0);
    auto r = std::make_unique<tLA37Reader>();
    r->OpenStream(std::move(s), "music");
    return r;
}

void BM_Mixer16ChannelsAndMusic(benchmark::State& state) {
    NeedMachine();
    InitSBDriver();
    InitMixerUnit();
    SetMixerMmx(state.range(0) != 0);
    std::vector<std::unique_ptr<tSound>> sounds;
    for (int i = 0; i < 16; i++) {
        bool stereo = i % 3 == 0;
        auto s = std::make_unique<tSound>(stereo ? sfStereo16 : sfMono16, 22050, "voice");
        std::vector<int16_t> v = Tone(22050, stereo ? 2 : 1);
        std::copy(v.begin(), v.end(), reinterpret_cast<int16_t*>(s->data));
        // Pitches round 1 (the engines), some at exactly 1; pans and volumes across the field.
        float pitch = i % 4 == 0 ? 1.0f : 0.7f + 0.04f * i;
        GlobalMixer()->StartSound(s.get(), 2, 1, true, 0, pitch, 0.3f + 0.04f * i);
        GlobalMixer()->Channel(i + 1).pan = -1.0f + i / 7.5f;
        sounds.push_back(std::move(s));
    }
    QueueLA37(MusicStream(44100 * 4));
    PumpMusic(200);
    const bool mono = false;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int h = 0; h < 8; h++) {
            benchmark::DoNotOptimize(MixHalfBuffer(8192, mono, false));
            frames += 2048;
            // Volumes move a little every half, as the cars' engines do.
            GlobalMixer()->Channel(1 + h).volume = 0.3f + 0.02f * float(frames % 17);
        }
        state.PauseTiming();
        PumpMusic(-1);
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
    CloseMixer();
}
BENCHMARK(BM_Mixer16ChannelsAndMusic)->Arg(0)->Arg(1)->ArgName("mmx");

void BM_LA37Decode(benchmark::State& state) {
    NeedMachine();
    const bool mono = state.range(0) == 1;
    tLA37EncodeOptions o;
    o.mode = state.range(0) == 2 ? 2 : 3;
    const uint32_t frames = 44100 * 2;
    std::vector<int16_t> v = Tone(frames, mono ? 1 : 2);
    tBytes file = EncodeLA37(v.data(), frames, mono ? 1 : 2, o);
    int64_t samples = 0;
    for (auto _ : state) {
        tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
        auto sound = LoadA37(s, "bench");
        benchmark::DoNotOptimize(sound->data);
        samples += frames;
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LA37Decode)->Arg(0)->Arg(1)->Arg(2)->ArgName("stereo0_mono1_companded2");

void BM_X37Render(benchmark::State& state) {
    NeedMachine();
    std::vector<std::string> tune = {
        "file b.x37", "mode 0", "channels 8", "speed 6", "bpm 140",
        "instrument 1 pad env=0:0,8:64 sustain=1", "instrument 2 saw", "instrument 3 kick length=0.3",
        "pattern a 16",
        "ch 0 @1: C-4 . . . E-4 . . . G-4 . . . C-5 . . .", "ch 1 @1: E-4", "ch 2 @1: G-4",
        "ch 3 @2: [C-3 C-4]*8", "ch 4 @2: [G-4:443 E-4 C-4 E-4]*4", "ch 5 @3: [C-4 . . .]*4",
        "ch 6 @2: C-5:A01", "ch 7 @1: A-3:401", "order a a a a"};
    tools::tTune t = tools::BuildTune(tune, "bench");
    tX37Player p(t.song.release(), 44100, true);
    std::vector<int16_t> out(2 * 1024);
    int64_t frames = 0;
    for (auto _ : state) {
        p.Render(out.data(), 1024);
        frames += 1024;
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_X37Render);

}  // namespace
