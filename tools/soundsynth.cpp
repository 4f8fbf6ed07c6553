#include "tools/soundsynth.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tools {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A fixed random source (the same numbers on every run).
struct tRandom {
    uint32_t s;
    explicit tRandom(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    double Unit() { return (Next() >> 8) / 16777216.0; }    // [0, 1)
    double Signed() { return Unit() * 2 - 1; }               // [-1, 1)
};

using tBuffer = std::vector<double>;

tBuffer Make(double seconds) { return tBuffer(static_cast<size_t>(std::lround(seconds * kSynthRate)), 0.0); }

// Two-pole resonant filters (state-variable): low, band or high pass.
struct tFilter {
    double low = 0, band = 0;
    double Run(double x, double cutoffHz, double q, int kind) {
        double f = 2 * std::sin(M_PI * std::min(cutoffHz, kSynthRate / 6) / kSynthRate);
        low += f * band;
        double high = x - low - band / q;
        band += f * high;
        return kind == 0 ? low : (kind == 1 ? band : high);
    }
};

void Normalise(tBuffer& b, double peak) {
    double m = 0;
    for (double v : b) m = std::max(m, std::fabs(v));
    if (m <= 0) return;
    for (double& v : b) v *= peak / m;
}

std::vector<int16_t> ToPcm(const tBuffer& b) {
    std::vector<int16_t> out(b.size());
    for (size_t i = 0; i < b.size(); i++) out[i] = static_cast<int16_t>(std::lround(std::clamp(b[i], -1.0, 1.0) * 32767));
    return out;
}

// Short fades at both ends, so that a one-shot starts and stops without a click.
void Edges(tBuffer& b, double inSec = 0.002, double outSec = 0.01) {
    size_t in = std::min(b.size(), size_t(inSec * kSynthRate)), out = std::min(b.size(), size_t(outSec * kSynthRate));
    for (size_t i = 0; i < in; i++) b[i] *= double(i) / in;
    for (size_t i = 0; i < out; i++) b[b.size() - 1 - i] *= double(i) / out;
}

double Envelope(double t, double attack, double decay) {
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / decay);
}

// Noise through a band filter whose centre moves from one frequency to another.
tBuffer NoiseSweep(double seconds, double fromHz, double toHz, double q, int kind, double attack, double decay, uint32_t seed) {
    tBuffer b = Make(seconds);
    tRandom r(seed);
    tFilter f;
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kSynthRate, u = t / seconds;
        double hz = fromHz * std::pow(toHz / fromHz, u);
        b[i] = f.Run(r.Signed(), hz, q, kind) * Envelope(t, attack, decay);
    }
    return b;
}

// A tone whose pitch glides, with partials of falling strength.
tBuffer Tone(double seconds, double fromHz, double toHz, int partials, double attack, double decay) {
    tBuffer b = Make(seconds);
    double phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kSynthRate, u = t / seconds;
        double hz = fromHz + (toHz - fromHz) * u;
        phase += kTwoPi * hz / kSynthRate;
        double v = 0;
        for (int k = 1; k <= partials; k++) v += std::sin(phase * k) / (k * k);
        b[i] = v * Envelope(t, attack, decay);
    }
    return b;
}

// A struck metal or bell: inharmonic partials with their own decays.
tBuffer Strike(double seconds, double baseHz, const std::vector<std::pair<double, double>>& partials, double decay) {
    tBuffer b = Make(seconds);
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kSynthRate, v = 0;
        for (size_t k = 0; k < partials.size(); k++)
            v += partials[k].second * std::sin(kTwoPi * baseHz * partials[k].first * t) * std::exp(-t / (decay / (1 + k * 0.4)));
        b[i] = v * std::min(1.0, t / 0.001);
    }
    return b;
}

void Mix(tBuffer& into, const tBuffer& b, double gain, double atSec = 0) {
    size_t at = size_t(atSec * kSynthRate);
    if (into.size() < at + b.size()) into.resize(at + b.size(), 0.0);
    for (size_t i = 0; i < b.size(); i++) into[at + i] += b[i] * gain;
}

// A seamless loop of band-limited noise: white noise through a high and a low pass run round
// the buffer twice, so that the filters' state at the end is where they start (the output of
// the second round is periodic). A tilt above 0 darkens the band's top.
tBuffer PeriodicNoise(double seconds, double lowHz, double highHz, double tilt, uint32_t seed) {
    tBuffer noise = Make(seconds), b = Make(seconds);
    tRandom r(seed);
    for (double& v : noise) v = r.Signed();
    tFilter high, low, dark;
    for (int round = 0; round < 2; round++)
        for (size_t i = 0; i < noise.size(); i++) {
            double v = low.Run(high.Run(noise[i], lowHz, 0.7, 2), highHz, 0.7, 0);
            double d = dark.Run(v, std::min(highHz, lowHz * 3), 0.7, 0);
            b[i] = v + tilt * d;
        }
    return b;
}

// amp x sin(w i + phase) added over the buffer, by turning a phasor (exact to rounding).
void AddPartial(tBuffer& b, double w, double phase, double amp) {
    double c = std::cos(w), s = std::sin(w);
    double re = std::cos(phase), im = std::sin(phase);
    for (size_t i = 0; i < b.size(); i++) {
        b[i] += amp * im;
        double nre = re * c - im * s;
        im = re * s + im * c;
        re = nre;
        if ((i & 4095) == 4095) {
            // Back onto the circle now and then.
            double m = 1.0 / std::sqrt(re * re + im * im);
            re *= m, im *= m;
        }
    }
}

tBuffer PeriodicTone(double seconds, double approxHz, const std::vector<double>& partials) {
    tBuffer b = Make(seconds);
    int cycles = std::max(1, int(std::lround(approxHz * seconds)));
    for (size_t k = 0; k < partials.size(); k++) {
        double w = kTwoPi * cycles * double(k + 1) / double(b.size());
        for (size_t i = 0; i < b.size(); i++) b[i] += partials[k] * std::sin(w * i);
    }
    return b;
}

// An engine loop: the firing frequency's harmonics, odd ones raised by the load, a little
// mechanical noise, and the firing pulse's modulation, all periodic over the loop.
struct tEngine {
    const char* name;
    double firingHz;  // revs
    double load;      // 0 light .. 1 labouring
    int cylinders;
    uint32_t seed;
};

tBuffer EngineLoop(const tEngine& e) {
    const double seconds = 0.5;
    tBuffer b = Make(seconds);
    const int cycles = std::max(1, int(std::lround(e.firingHz * seconds)));
    tRandom r(e.seed);
    const size_t n = b.size();
    for (int k = 1; k <= 24; k++) {
        double amp = 1.0 / std::pow(k, 1.2 - 0.5 * e.load);
        if (k % 2 == 1) amp *= 1 + e.load;
        if (k % e.cylinders == 0) amp *= 1.6;  // the firing order's own line
        double phase = r.Unit() * kTwoPi;
        AddPartial(b, kTwoPi * cycles * k / double(n), phase, amp);
    }
    // The sub-harmonic rumble of the crank, half the firing frequency (still periodic).
    if (cycles % 2 == 0) {
        double w = kTwoPi * (cycles / 2) / double(n);
        for (size_t i = 0; i < n; i++) b[i] += 0.6 * std::sin(w * i);
    }
    tBuffer rasp = PeriodicNoise(seconds, 800, 5000, 1.0, e.seed + 7);
    Normalise(rasp, 0.15 + 0.35 * e.load);
    // Each firing pulse opens the noise a little.
    for (size_t i = 0; i < n; i++) {
        double pulse = 0.5 + 0.5 * std::cos(kTwoPi * cycles * double(i) / double(n));
        b[i] = b[i] / 6 + rasp[i] * pulse;
    }
    // Soft clipping for the labour of a loaded engine.
    for (double& v : b) v = std::tanh(v * (1 + 2 * e.load));
    Normalise(b, 0.8);
    return b;
}

const tEngine kEngines[] = {
    {"enge2", 48, 0.3, 4, 11}, {"enge3", 62, 0.5, 4, 12},  {"enge4", 80, 0.4, 6, 13},   {"enge6", 104, 0.6, 6, 14},
    {"engine2", 56, 0.2, 2, 15}, {"f453995", 38, 0.8, 4, 16}, {"f535038", 70, 0.7, 8, 17}, {"f54909", 90, 0.3, 4, 18},
    {"f679693", 120, 0.5, 8, 19}, {"f700145", 140, 0.9, 6, 20},
};

tSynthSound Sound(const std::string& name, tBuffer b, double peak = 0.8, bool edges = true) {
    if (edges) Edges(b);
    Normalise(b, peak);
    return {name, ToPcm(b)};
}

// A short arpeggio or fanfare of decaying tones.
tBuffer Notes(const std::vector<std::pair<double, double>>& notes, double each, double decay, int partials) {
    tBuffer b;
    for (const auto& [hz, at] : notes) Mix(b, Tone(each, hz, hz, partials, 0.005, decay), 1.0, at);
    return b;
}

double Midi(int n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

}  // namespace

const std::vector<std::string>& EngineLoopNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const tEngine& e : kEngines) v.push_back(e.name);
        return v;
    }();
    return names;
}

std::vector<tSynthSound> SynthesiseEffects() {
    std::vector<tSynthSound> out;
    // skid: a squeal over a band of tyre noise, loopable.
    {
        tBuffer noise = PeriodicNoise(0.6, 700, 3000, 0.8, 101);
        tBuffer squeal = PeriodicTone(0.6, 1250, {1.0, 0.3, 0.15});
        Normalise(noise, 1);
        Normalise(squeal, 0.6);
        Mix(noise, squeal, 1);
        out.push_back(Sound("skid", noise, 0.8, false));
    }
    // launch: a rising whoosh.
    out.push_back(Sound("launch", NoiseSweep(0.7, 300, 2500, 2.0, 1, 0.15, 0.35, 102)));
    // land: a thump with a rattle of noise.
    {
        tBuffer b = Tone(0.45, 90, 45, 3, 0.002, 0.09);
        Mix(b, NoiseSweep(0.3, 1500, 400, 1.0, 0, 0.001, 0.06, 103), 0.5);
        out.push_back(Sound("land", b));
    }
    // kerb: a burst of low clatter.
    {
        tBuffer b;
        for (int i = 0; i < 6; i++) Mix(b, Tone(0.06, 140 + 10 * i, 100, 4, 0.001, 0.015), 1.0, i * 0.045);
        Mix(b, NoiseSweep(0.32, 800, 300, 1.5, 1, 0.002, 0.1, 104), 0.4);
        out.push_back(Sound("kerb", b));
    }
    // splash: filtered noise falling from bright to dull.
    out.push_back(Sound("splash", NoiseSweep(0.9, 4000, 500, 0.8, 0, 0.01, 0.25, 105)));
    // grass: a soft swish, loopable.
    out.push_back(Sound("grass", PeriodicNoise(0.8, 1500, 7000, 1.2, 106), 0.5, false));
    // wade: slosh through water, loopable.
    {
        tBuffer b = PeriodicNoise(1.0, 200, 1600, 1.0, 107);
        tBuffer slow = PeriodicTone(1.0, 3, {1.0});
        for (size_t i = 0; i < b.size(); i++) b[i] *= 0.6 + 0.4 * slow[i];
        out.push_back(Sound("wade", b, 0.6, false));
    }
    // beep: the countdown's.
    out.push_back(Sound("beep", Tone(0.25, 880, 880, 2, 0.003, 0.15)));
    // startgo: the higher beep that starts the race.
    out.push_back(Sound("startgo", Tone(0.6, 1760, 1760, 2, 0.003, 0.35)));
    // win: a rising fanfare.
    out.push_back(Sound("win", Notes({{Midi(72), 0}, {Midi(76), 0.15}, {Midi(79), 0.3}, {Midi(84), 0.45}}, 0.9, 0.4, 4)));
    // record: a bright chime.
    out.push_back(Sound("record", Strike(1.2, 1046, {{1, 1}, {2.76, 0.5}, {5.4, 0.25}}, 0.5)));
    // fwup: a firework's rising whistle.
    out.push_back(Sound("fwup", Tone(0.9, 600, 2400, 1, 0.05, 0.6)));
    // fwpop: a pop and crackle.
    {
        tBuffer b = NoiseSweep(0.15, 3000, 300, 0.7, 0, 0.0005, 0.03, 108);
        tRandom r(109);
        for (int i = 0; i < 25; i++) Mix(b, NoiseSweep(0.02, 5000, 3000, 2, 1, 0.0005, 0.004, 110 + i), 0.4, 0.1 + r.Unit() * 0.8);
        out.push_back(Sound("fwpop", b));
    }
    // nitro: a hissing rush.
    out.push_back(Sound("nitro", NoiseSweep(1.2, 1200, 6000, 0.9, 1, 0.05, 0.8, 111)));
    // sweet: a pleasant two-note chime.
    out.push_back(Sound("sweet", Notes({{Midi(79), 0}, {Midi(86), 0.08}}, 0.6, 0.25, 3)));
    // carhit: a metal clang.
    {
        tBuffer b = Strike(0.7, 310, {{1, 1}, {1.47, 0.7}, {2.09, 0.5}, {2.56, 0.4}, {3.9, 0.3}}, 0.18);
        Mix(b, NoiseSweep(0.2, 2500, 600, 1, 0, 0.0005, 0.04, 112), 0.6);
        out.push_back(Sound("carhit", b));
    }
    // mudsplat: a wet low splat.
    out.push_back(Sound("mudsplat", NoiseSweep(0.4, 900, 150, 3.0, 1, 0.003, 0.1, 113)));
    // mudloop: squelching, loopable.
    {
        tBuffer b = PeriodicNoise(1.0, 80, 700, 0.8, 114);
        tBuffer wobble = PeriodicTone(1.0, 5, {1.0, 0.5});
        for (size_t i = 0; i < b.size(); i++) b[i] *= 0.5 + 0.5 * std::fabs(wobble[i]);
        out.push_back(Sound("mudloop", b, 0.7, false));
    }
    // lobthrow: a short whoosh.
    out.push_back(Sound("lobthrow", NoiseSweep(0.35, 600, 2000, 1.5, 1, 0.03, 0.12, 115)));
    // sandhit: a dry crunch.
    out.push_back(Sound("sandhit", NoiseSweep(0.3, 2500, 1200, 0.6, 2, 0.001, 0.06, 116)));
    // ready: two soft tones.
    out.push_back(Sound("ready", Notes({{Midi(67), 0}, {Midi(74), 0.12}}, 0.45, 0.2, 2)));
    // turnding: a bell.
    out.push_back(Sound("turnding", Strike(0.9, 1318, {{1, 1}, {2.0, 0.3}, {3.01, 0.15}}, 0.35)));
    // nos: the boost's whoosh, lower than nitro.
    out.push_back(Sound("nos", NoiseSweep(0.9, 500, 2500, 1.2, 1, 0.02, 0.5, 117)));
    // siren: two tones, loopable over a whole cycle.
    {
        tBuffer b = Make(1.2);
        double phase = 0;
        for (size_t i = 0; i < b.size(); i++) {
            double t = i / kSynthRate;
            double hz = t < 0.6 ? 740 : 990;  // whole cycles in each 0.6 s: no seam
            phase += kTwoPi * hz / kSynthRate;
            b[i] = std::sin(phase) + 0.3 * std::sin(2 * phase);
        }
        // Round the seams of the tone changes: twice round, so the loop's ends meet.
        tFilter f;
        tBuffer raw = b;
        for (int round = 0; round < 2; round++)
            for (size_t i = 0; i < raw.size(); i++) b[i] = f.Run(raw[i], 3000, 0.7, 0);
        out.push_back(Sound("siren", b, 0.6, false));
    }
    // lastlap: a bell rung twice.
    {
        tBuffer b = Strike(1.4, 880, {{1, 1}, {2.4, 0.4}, {3.9, 0.2}}, 0.4);
        Mix(b, Strike(1.0, 880, {{1, 1}, {2.4, 0.4}, {3.9, 0.2}}, 0.4), 1.0, 0.35);
        out.push_back(Sound("lastlap", b));
    }
    // finish: a fanfare chord.
    out.push_back(Sound("finish", Notes({{Midi(60), 0}, {Midi(64), 0}, {Midi(67), 0}, {Midi(72), 0.25}, {Midi(76), 0.25}}, 1.4, 0.7, 5)));
    // cheer: a crowd: many voices of band noise swelling.
    {
        tBuffer b = Make(2.5);
        for (int v = 0; v < 12; v++) {
            tBuffer voice = NoiseSweep(2.5, 400 + 90 * v, 900 + 60 * v, 4.0, 1, 0.3 + 0.05 * v, 1.2, 120 + v);
            Mix(b, voice, 1.0);
        }
        out.push_back(Sound("cheer", b));
    }
    // gravel: a rough crunch, loopable.
    out.push_back(Sound("gravel", PeriodicNoise(0.9, 600, 6000, 0.5, 118), 0.6, false));
    for (const tEngine& e : kEngines) out.push_back(Sound(e.name, EngineLoop(e), 0.8, false));
    out.push_back(Sound("click", NoiseSweep(0.03, 6000, 2000, 1.0, 1, 0.0005, 0.006, 130), 0.7));
    out.push_back(Sound("tick", Tone(0.03, 2600, 2600, 1, 0.0005, 0.008), 0.5));
    return out;
}

std::vector<tSynthSound> SynthesiseOtherSounds() {
    std::vector<tSynthSound> out;
    // diskin: the disk sliding in, then the drive's clunk as it seats.
    {
        tBuffer b = NoiseSweep(0.28, 900, 450, 1.5, 1, 0.02, 0.12, 140);
        Mix(b, Tone(0.2, 130, 80, 3, 0.001, 0.05), 0.9, 0.22);
        Mix(b, NoiseSweep(0.06, 3000, 1500, 1.0, 1, 0.0005, 0.01, 141), 0.6, 0.23);
        out.push_back(Sound("diskin", b));
    }
    // diskroom: the drive's motor in a small room, loopable.
    {
        tBuffer b = PeriodicNoise(1.0, 60, 500, 1.5, 142);
        Normalise(b, 0.6);
        Mix(b, PeriodicTone(1.0, 50, {1.0, 0.35, 0.12}), 0.5);
        out.push_back(Sound("diskroom", b, 0.6, false));
    }
    // read1..read6: the head stepping and reading, each burst its own.
    for (int k = 0; k < 6; k++) {
        tBuffer b;
        int steps = 1 + k % 3;
        for (int s = 0; s < steps; s++) {
            Mix(b, Tone(0.03, 180 + 45 * k, 150 + 40 * k, 5, 0.0005, 0.008), 1.0, s * (0.028 + 0.004 * k));
            Mix(b, NoiseSweep(0.025, 2500, 1200, 1.2, 1, 0.0005, 0.006, 150 + k * 7 + s), 0.5, s * (0.028 + 0.004 * k));
        }
        if (k >= 3) Mix(b, PeriodicTone(0.08, 400 + 60 * k, {1.0, 0.5, 0.25}), 0.15, 0.01);
        out.push_back(Sound("read" + std::to_string(k + 1), b, 0.7));
    }
    // gotcode: three rising notes; unlock: a chime with a sparkle over it.
    out.push_back(Sound("gotcode", Notes({{Midi(76), 0}, {Midi(81), 0.09}, {Midi(88), 0.18}}, 0.5, 0.2, 3)));
    {
        tBuffer b = Strike(1.2, 784, {{1, 1}, {2.0, 0.4}, {3.0, 0.2}}, 0.45);
        Mix(b, Strike(1.0, 1175, {{1, 1}, {2.7, 0.3}}, 0.35), 0.7, 0.12);
        Mix(b, NoiseSweep(0.6, 6000, 9000, 2.0, 1, 0.05, 0.2, 160), 0.15, 0.1);
        out.push_back(Sound("unlock", b));
    }
    // intro51 and intro56: the stings of the two special rolls, a bright chord each.
    out.push_back(Sound("intro51", Notes({{Midi(62), 0}, {Midi(66), 0.04}, {Midi(69), 0.08}, {Midi(74), 0.12}}, 1.3, 0.6, 5)));
    out.push_back(Sound("intro56", Notes({{Midi(64), 0}, {Midi(68), 0.04}, {Midi(71), 0.08}, {Midi(76), 0.12}, {Midi(83), 0.3}}, 1.5, 0.7, 5)));
    return out;
}

bool SynthesiseInstrument(const std::string& kind, double rate, double seconds, tInstrumentWave& out) {
    out = tInstrumentWave{};
    // Looping waves: a whole number of cycles of about middle C.
    auto cycle = [&](int length, int cycles, const std::function<double(double)>& wave) {
        out.samples.resize(size_t(length));
        for (int i = 0; i < length; i++) {
            double ph = double(i) * cycles / length;
            out.samples[size_t(i)] = static_cast<int16_t>(std::lround(std::clamp(wave(ph - std::floor(ph)), -1.0, 1.0) * 24000));
        }
        out.loopStart = 0;
        out.loopLength = uint32_t(length);
        out.pitchHz = rate * cycles / length;
    };
    // Band-limited shapes from their partials.
    auto partials = [&](double (*amp)(int)) -> std::function<double(double)> {
        return [amp](double ph) {
            double v = 0;
            for (int k = 1; k <= 24; k++) v += amp(k) * std::sin(kTwoPi * k * ph);
            return v;
        };
    };
    const bool lofi = rate < 20000;
    const int len = lofi ? 32 : 168;
    if (kind == "saw") {
        if (lofi) cycle(len, 1, [](double ph) { return 1 - 2 * ph; });
        else cycle(len, 1, partials([](int k) { return 0.6 / k; }));
    } else if (kind == "square") {
        if (lofi) cycle(len, 1, [](double ph) { return ph < 0.5 ? 0.7 : -0.7; });
        else cycle(len, 1, partials([](int k) { return k % 2 ? 0.75 / k : 0.0; }));
    } else if (kind == "pulse") {
        cycle(len, 1, [](double ph) { return ph < 0.25 ? 0.7 : -0.3; });
    } else if (kind == "triangle") {
        cycle(len, 1, [](double ph) { return ph < 0.5 ? 4 * ph - 1 : 3 - 4 * ph; });
    } else if (kind == "sine") {
        cycle(len, 1, [](double ph) { return std::sin(kTwoPi * ph); });
    } else if (kind == "organ") {
        cycle(len, 1, [](double ph) {
            return 0.5 * std::sin(kTwoPi * ph) + 0.3 * std::sin(2 * kTwoPi * ph) + 0.2 * std::sin(4 * kTwoPi * ph);
        });
    } else if (kind == "pad" || kind == "bass") {
        // A pad: two sets of partials a sixth of a semitone apart over a loop long enough to
        // hold whole cycles of both. A bass: one set, with its octave.
        const bool bass = kind == "bass";
        const int length = lofi ? 256 : 168 * (bass ? 1 : 96), base = length / (lofi ? 32 : 168);
        cycle(length, base, [](double) { return 0.0; });
        for (int i = 0; i < length; i++) {
            double t = double(i) / length, v = 0;
            for (int k = 1; k <= (bass ? 10 : 12); k++) {
                double a = (bass ? 0.7 : 0.45) / k;
                v += a * std::sin(kTwoPi * k * base * t);
                v += bass ? (k == 1 ? 0.4 * std::sin(kTwoPi * 2 * base * t) : 0.0) : a * 0.8 * std::sin(kTwoPi * k * (base + 1) * t);
            }
            out.samples[size_t(i)] = static_cast<int16_t>(std::lround(std::clamp(v * 0.6, -1.0, 1.0) * 24000));
        }
    } else if (kind == "bell" || kind == "pluck") {
        // One-shots with a pitch: a struck partial set, or a decaying plucked string.
        size_t n = size_t(seconds * rate);
        out.samples.resize(n);
        double f = rate / len;
        tRandom r(77);
        std::vector<double> line(static_cast<size_t>(len), 0.0);
        for (double& v : line) v = r.Signed();
        for (size_t i = 0; i < n; i++) {
            double t = i / rate, v;
            if (kind == "bell") {
                v = std::sin(kTwoPi * f * t) * std::exp(-t / 0.6) + 0.5 * std::sin(kTwoPi * f * 2.76 * t) * std::exp(-t / 0.25) +
                    0.25 * std::sin(kTwoPi * f * 5.4 * t) * std::exp(-t / 0.12);
            } else {
                size_t at = i % size_t(len);
                double next = line[(at + 1) % size_t(len)];
                line[at] = 0.498 * (line[at] + next);
                v = line[at] * 1.5;
            }
            out.samples[i] = static_cast<int16_t>(std::lround(std::clamp(v * 0.7, -1.0, 1.0) * 24000));
        }
        out.pitchHz = f;
    } else if (kind == "kick" || kind == "snare" || kind == "hat" || kind == "clap" || kind == "tom" || kind == "noise") {
        size_t n = size_t(seconds * rate);
        out.samples.resize(n);
        tRandom r(kind.size() * 31 + 5);
        tFilter filt;
        double phase = 0;
        for (size_t i = 0; i < n; i++) {
            double t = i / rate, v = 0;
            if (kind == "kick") {
                phase += kTwoPi * (45 + 110 * std::exp(-t / 0.03)) / rate;
                v = std::sin(phase) * std::exp(-t / 0.18);
            } else if (kind == "tom") {
                phase += kTwoPi * (90 + 60 * std::exp(-t / 0.05)) / rate;
                v = std::sin(phase) * std::exp(-t / 0.2);
            } else if (kind == "snare") {
                phase += kTwoPi * 190 / rate;
                v = 0.5 * std::sin(phase) * std::exp(-t / 0.05) + 0.8 * r.Signed() * std::exp(-t / 0.09);
            } else if (kind == "hat") {
                v = filt.Run(r.Signed(), 7000 * rate / 44100, 1.0, 2) * std::exp(-t / 0.03);
            } else if (kind == "clap") {
                double burst = std::exp(-std::fmod(t, 0.012) / 0.003) * (t < 0.036 ? 1 : 0) + std::exp(-t / 0.08) * 0.6;
                v = filt.Run(r.Signed(), 1500 * rate / 44100, 2.0, 1) * burst * 2;
            } else {
                v = r.Signed() * std::exp(-t / 0.3);
            }
            out.samples[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 26000));
        }
        out.pitchHz = rate / len;  // played at its rate on the reference note
    } else {
        return false;
    }
    return true;
}

}  // namespace tools
