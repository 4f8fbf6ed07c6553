// A picture of a stretch of sound for the README: its waveform over its spectrogram, time
// running left to right. The spectrogram's rows run from 11 kHz at the top to 30 Hz at the
// bottom on a logarithmic scale, each column the magnitudes of a Hann-windowed transform of
// 4096 samples around it, coloured from dark (-90 dB of full scale) to bright (0 dB).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

struct tSoundPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top first
    int32_t waveHeight = 0;        // the spectrogram starts below this row
};

inline constexpr double kPictureLowHz = 30, kPictureHighHz = 11000;

// stereo: frames x 2 samples at the rate.
tSoundPicture DrawSoundPicture(const int16_t* stereo, size_t frames, uint32_t rateHz, int32_t width, int32_t waveHeight,
                               int32_t spectrumHeight);
// The spectrogram's row (counted from its top) of a frequency.
int32_t SpectrumRow(double hz, int32_t spectrumHeight);

}  // namespace tools
