// Reading back a capture of the sound card: a 16-bit PCM WAVE file's frames, a rough measure of a
// single sound's pitch that needs no spectrum, and the change of pitch between two stretches of a
// mix of sounds read from their spectra.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct WavData {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
    bool ok = false;
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};
WavData ReadWav(const std::string& path);

// The left channel's mean step between neighbouring samples over its mean level, for frames
// [from, from + count): a sound played n times faster has n times the steps at the same level,
// so this grows in proportion to the pitch it is played at. 0 for a stretch under the level.
// Only for one sound: voices a little out of tune with one another beat, and where they cancel
// the level drops while the steps of the higher harmonics stay, so the measure jumps.
double PitchMeasure(const WavData& wav, size_t from, size_t count, double leastLevel = 50);

// How many octaves higher the left channel sounds over frames [to, to + count) than over
// [from, from + count), within +-maxOctaves, to 1/96 of an octave: the shift along a logarithmic
// frequency scale that best lines up the two stretches' spectra. Every harmonic of every voice
// moves by the same shift when the sound is played faster, so the answer holds however the
// voices' harmonics reinforce or cancel one another. NaN when either stretch is under the level.
double PitchRise(const WavData& wav, size_t from, size_t to, size_t count, double maxOctaves = 1,
                 double leastLevel = 50);

}  // namespace testing_support
