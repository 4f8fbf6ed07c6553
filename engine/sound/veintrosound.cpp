/*
 * Synthesises ten short mono sounds and plays them, plus an optional sting, against the intro's
 * clock. SynthIntroSounds draws them from one seeded generator and stores them in gIntro, which
 * owns them and whose order is what IntroSound indexes. PlayIntroCues is meant to be called
 * repeatedly with a rising time: it starts whatever has come due since the last call and keeps its
 * place in the cue structure.
 */
#include "engine/sound/veintrosound.h"

#include <algorithm>
#include <cmath>

#include "engine/sound/vemixer.h"
#include "engine/sound/vesound.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
std::vector<std::unique_ptr<tSound>>& gIntro = *new std::vector<std::unique_ptr<tSound>>();

// A two-pole band filter (state variable).
struct tBand {
    // The filter's memory between samples; each sound starts with a fresh tBand so nothing rings
    // over from another.
    double low = 0, band = 0;
    double Run(double x, double hz, double q) {
        // Capping the frequency at a sixth of the rate, 7350 Hz, keeps this coefficient at or
        // below 2 sin(30 degrees) = 1, since this filter form becomes unstable at high tunings. A
        // larger q means less damping and a narrower band.
        double f = 2 * std::sin(kTwoPi / 2 * std::min(hz, kRate / 6) / kRate);
        low += f * band;
        double high = x - low - band / q;
        band += f * high;
        return band;
    }
};

std::vector<double> Buffer(double seconds) { return std::vector<double>(size_t(seconds * kRate), 0.0); }

std::vector<double> Clack(tIntroRandom& r, int32_t variant) {
    std::vector<double> b = Buffer(0.09);
    tBand f;
    // Higher variants are brighter and ring longer: variant 0 is centred at 2100 to 2400 Hz with a
    // 10 ms decay, variant 4 at 3900 to 4200 Hz with 18 ms.
    double centre = 2100 + 450 * variant + 300 * r.Unit();
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate;
        b[i] = f.Run(r.Signed(), centre, 4) * std::exp(-t / (0.010 + 0.002 * variant));
        // Adds a sharp click of alternating sign that fades out over the first 40 samples, under a
        // millisecond.
        if (i < 40) b[i] += (i % 2 ? -0.6 : 0.6) * (1 - i / 40.0);
    }
    return b;
}

std::vector<double> Thump(tIntroRandom& r) {
    std::vector<double> b = Buffer(0.4);
    double phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate;
        // The phase is accumulated because the pitch falls, from 80 Hz towards 45 Hz. Computing
        // sin(hz * t) from the current pitch would bend the sweep wrongly.
        phase += kTwoPi * (45 + 35 * std::exp(-t / 0.05)) / kRate;
        b[i] = std::sin(phase) * std::exp(-t / 0.12) + 0.15 * r.Signed() * std::exp(-t / 0.01);
    }
    return b;
}

std::vector<double> Sting(tIntroRandom& r) {
    std::vector<double> b = Buffer(1.1);
    const double notes[3] = {659.25, 987.77, 1318.5};
    double detune = 1 + 0.002 * r.Signed();
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate;
        // One detune factor is shared, so the three notes keep their intervals. Higher notes die
        // away sooner (0.5, 0.4 and 0.3 s), and the 4 ms ramp avoids a click at the start.
        for (int k = 0; k < 3; k++)
            b[i] += std::sin(kTwoPi * notes[k] * detune * t) * std::exp(-t / (0.5 - 0.1 * k)) * std::min(1.0, t / 0.004);
    }
    return b;
}

std::vector<double> Whistle(tIntroRandom& r) {
    std::vector<double> b = Buffer(0.7);
    double phase = 0, wobble = 5 + 2 * r.Unit();
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate, u = t / 0.7;
        // Climbs one octave, from 1100 to 2200 Hz, as u goes from 0 to 1, with a 30 Hz wobble on
        // top.
        double hz = 1100 * std::pow(2.0, u) + 30 * std::sin(kTwoPi * wobble * t);
        phase += kTwoPi * hz / kRate;
        b[i] = std::sin(phase) * std::sin(kTwoPi / 2 * u) + 0.05 * r.Signed();
    }
    return b;
}

std::vector<double> Boom(tIntroRandom& r) {
    std::vector<double> b = Buffer(1.6);
    tBand f;
    double phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate;
        phase += kTwoPi * (38 + 25 * std::exp(-t / 0.2)) / kRate;
        b[i] = (0.8 * std::sin(phase) + 0.9 * f.Run(r.Signed(), 120, 0.7)) * std::exp(-t / 0.45) * std::min(1.0, t / 0.003);
    }
    return b;
}

std::vector<double> Crackle(tIntroRandom& r) {
    std::vector<double> b = Buffer(1.2);
    tBand f;
    for (size_t i = 0; i < b.size(); i++) {
        double t = i / kRate;
        // About one sample in 250 is a spark, which the band filter turns into a short ring. A
        // spark takes an extra draw, so changing the threshold alters the whole random sequence
        // after it.
        double spark = r.Unit() < 0.004 ? r.Signed() * 4 : 0;
        b[i] = f.Run(spark + 0.02 * r.Signed(), 3500, 2) * std::exp(-t / 0.5);
    }
    return b;
}

std::unique_ptr<tSound> Store(const std::vector<double>& b, double level, const std::string& name) {
    double peak = 0;
    for (double v : b) peak = std::max(peak, std::fabs(v));
    auto s = std::make_unique<tSound>(sfMono16, uint32_t(b.size()), name);
    auto* out = reinterpret_cast<int16_t*>(s->data);
    for (size_t i = 0; i < b.size(); i++) out[i] = int16_t(std::lround(peak > 0 ? b[i] / peak * level * 32767 : 0.0));
    return s;
}

}  // namespace

uint32_t IntroSeedHash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

tIntroRandom::tIntroRandom(uint32_t seed) {
    uint32_t x = IntroSeedHash(seed);
    // A xorshift generator started at zero would return zero for ever, and a seed of 0 does hash
    // to 0, hence the substitute.
    x_ = x ? x : 0x9e3779b9u;
}

uint32_t tIntroRandom::Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
}

// Uses the top 24 bits, which a float holds exactly, so the result is at least 0 and stays below
// 1.
float tIntroRandom::Unit() { return float(Next() >> 8) / 16777216.0f; }

void SynthIntroSounds() {
    // Frees the previous set, so pointers got earlier from IntroSound are no longer valid. The
    // order below fixes both the lookup indices and which random numbers each sound gets.
    FreeIntroSounds();
    tIntroRandom r(kIntroSeed);
    for (int32_t v = 0; v < 5; v++) gIntro.push_back(Store(Clack(r, v), 0.7, "clack" + std::to_string(v + 1)));
    gIntro.push_back(Store(Thump(r), 0.8, "thump"));
    gIntro.push_back(Store(Sting(r), 0.8, "sting"));
    gIntro.push_back(Store(Whistle(r), 0.5, "whistle"));
    gIntro.push_back(Store(Boom(r), 0.9, "boom"));
    gIntro.push_back(Store(Crackle(r), 0.6, "crackle"));
}

tSound* IntroSound(int32_t index) {
    return index >= 0 && index < int32_t(gIntro.size()) ? gIntro[size_t(index)].get() : nullptr;
}

void FreeIntroSounds() { gIntro.clear(); }

// Re-arms the sting, so calling this again lets it play once more. The sound is not owned here and
// must outlive its use; a negative time keeps it from playing.
void SetIntroSting(tIntroCues& cues, tSound* sting, double time) {
    cues.sting = sting;
    cues.stingTime = time;
    cues.stingPlayed = false;
}

void PlayIntroCues(tIntroCues& cues, double introTime, float gain) {
    tSoundMixer* mixer = GlobalMixer();
    if (cues.sting && !cues.stingPlayed && cues.stingTime >= 0 && introTime >= cues.stingTime) {
        // Set even when there is no mixer, so a sting that came due without one is not played
        // late.
        cues.stingPlayed = true;
        if (mixer) mixer->PlaySound(cues.sting, skSlot1, 0, 0, 1, gain);
    }
    // Cues must be sorted by time, since the loop stops at the first one still ahead. After a long
    // gap all overdue cues start in the same call.
    while (cues.next < cues.cues.size() && cues.cues[cues.next].time <= introTime) {
        // The position moves on before anything can be skipped, so a cue without a sound or mixer
        // is used up rather than holding back the rest.
        const tIntroCue& c = cues.cues[cues.next++];
        // Kind 0 takes the first four clacks in turn; kinds 1..5 their sounds; any other kind
        // the fifth clack.
        int32_t index = c.kind == 0 ? isClack0 + (cues.clacks++ % 4) : (c.kind <= 5 ? isThump + c.kind - 1 : isClack4);
        tSound* s = IntroSound(index);
        if (!mixer || !s) continue;
        // The UI channels: slots 2..5 in turn, so a burst of clacks overlaps.
        tSoundKind kind = SlotSoundKind(2 + int(cues.next % 4));
        if (tSoundChannel* ch = mixer->PlaySound(s, kind, 0, 0, 1, c.volume * gain)) ch->pan = c.pan;
    }
}
