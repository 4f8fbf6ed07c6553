// Reading back a capture of the sound card: a 16-bit PCM WAVE file's frames, and one measure of
// a sound's pitch that needs no spectrum.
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
double PitchMeasure(const WavData& wav, size_t from, size_t count, double leastLevel = 50);

}  // namespace testing_support
