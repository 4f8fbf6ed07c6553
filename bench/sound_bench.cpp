// Speed of the sound path: the mixer with 16 channels and music in frames mixed per second and
// as a multiple of real time (counter x_realtime), for each core, beside a plain C++ mix of the
// same voices and the same music (floating point, no fixed point, no fast paths) in the same
// run; LA37 decoding in samples per second; the X37 player in frames rendered per second.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The sixteen voices both mixes play: stereo and mono tones, pitches round 1 (the engines),
// some at exactly 1, pans and volumes across the field.
struct tBenchVoice {
    std::unique_ptr<tSound> sound;
    float pitch, volume, pan;
};

std::vector<tBenchVoice> BenchVoices() {
    std::vector<tBenchVoice> v;
    for (int i = 0; i < 16; i++) {
        bool stereo = i % 3 == 0;
        auto s = std::make_unique<tSound>(stereo ? sfStereo16 : sfMono16, 22050, "voice");
        std::vector<int16_t> t = Tone(22050, stereo ? 2 : 1);
        std::copy(t.begin(), t.end(), reinterpret_cast<int16_t*>(s->data));
        v.push_back({std::move(s), i % 4 == 0 ? 1.0f : 0.7f + 0.04f * i, 0.3f + 0.04f * i, -1.0f + i / 7.5f});
    }
    return v;
}

void BM_Mixer16ChannelsAndMusic(benchmark::State& state) {
    NeedMachine();
    InitSBDriver();
    InitMixerUnit();
    SetMixerMmx(state.range(0) != 0);
    std::vector<tBenchVoice> voices = BenchVoices();
    for (size_t i = 0; i < voices.size(); i++) {
        GlobalMixer()->StartSound(voices[i].sound.get(), skNormal, 1, true, 0, voices[i].pitch, voices[i].volume);
        GlobalMixer()->Channel(int(i) + 1).pan = voices[i].pan;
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

// The peer: the same voices and the same music mixed the plain way, a frame at a time in
// floating point, each voice read at its position, panned and scaled, the sum clamped to 16 bits.
void BM_ReferenceMix16ChannelsAndMusic(benchmark::State& state) {
    NeedMachine();
    std::vector<tBenchVoice> voices = BenchVoices();
    std::vector<int16_t> music = Tone(44100 * 4, 2);
    std::vector<double> position(voices.size(), 0.0);
    std::vector<int16_t> out(2 * 2048);
    int64_t frames = 0;
    size_t musicAt = 0;
    for (auto _ : state) {
        for (int h = 0; h < 8; h++) {
            voices[size_t(h)].volume = 0.3f + 0.02f * float((frames + 2048) % 17);
            for (size_t f = 0; f < 2048; f++) {
                float left = music[2 * musicAt], right = music[2 * musicAt + 1];
                musicAt = (musicAt + 1) % (music.size() / 2);
                for (size_t v = 0; v < voices.size(); v++) {
                    const tBenchVoice& voice = voices[v];
                    const tSound& s = *voice.sound;
                    size_t at = size_t(position[v]);
                    float l, r;
                    const int16_t* data = reinterpret_cast<const int16_t*>(s.data);
                    if (s.format == sfStereo16) {
                        l = data[2 * at];
                        r = data[2 * at + 1];
                    } else {
                        l = r = data[at];
                    }
                    left += l * voice.volume * (voice.pan > 0 ? 1 - voice.pan : 1);
                    right += r * voice.volume * (voice.pan < 0 ? 1 + voice.pan : 1);
                    position[v] += voice.pitch;
                    if (position[v] >= s.frames) position[v] -= s.frames;
                }
                out[2 * f] = int16_t(std::clamp(left, -32768.0f, 32767.0f));
                out[2 * f + 1] = int16_t(std::clamp(right, -32768.0f, 32767.0f));
            }
            benchmark::DoNotOptimize(out.data());
            frames += 2048;
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenceMix16ChannelsAndMusic);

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
    tX37Player p(std::move(t.song), 44100);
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
