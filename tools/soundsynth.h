// The sample sounds, synthesised: the game's fixed effects (skids and splashes from filtered
// noise, impacts, pickups, fanfares, the crowd), the engine loops (harmonics of the firing
// frequency with load and revs, made to loop seamlessly), the UI clicks, and the instruments of
// the sample music. Everything is drawn from a fixed seed, so every run makes the same samples.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

inline constexpr double kSynthRate = 44100.0;

// One synthesised sound: 16-bit mono samples at 44100 Hz.
struct tSynthSound {
    std::string name;
    std::vector<int16_t> samples;
};

// The 28 fixed effects in the order of their ids, then the engine loops, then "click" and
// "tick".
std::vector<tSynthSound> SynthesiseEffects();
// The other sounds the game's level table names: the floppy drive ("diskin", the looping room
// hum "diskroom", "read1".."read6"), the code and unlock chimes ("gotcode", "unlock") and the
// intro's two stings ("intro51", "intro56").
std::vector<tSynthSound> SynthesiseOtherSounds();
// The names of the engine loops, in the order SynthesiseEffects makes them.
const std::vector<std::string>& EngineLoopNames();

// An instrument of the sample music: a looping waveform one cycle (or a whole number of them)
// long at the given pitch and rate, or a one-shot drum.
struct tInstrumentWave {
    std::vector<int16_t> samples;
    uint32_t loopStart = 0, loopLength = 0;  // loopLength 0: a one-shot
    double pitchHz = 0;                      // the pitch of the samples played at their rate
};
// Kinds: saw, square, pulse, triangle, sine, organ, pad, bell, pluck, bass, kick, snare, hat,
// clap, tom, noise. False for an unknown kind.
bool SynthesiseInstrument(const std::string& kind, double rate, double seconds, tInstrumentWave& out);

}  // namespace tools
