/*
 * Turns interleaved stereo samples into a picture with the waveform above the spectrogram. Both
 * parts map columns to the same stretches of time and write into one pixel array, the spectrogram
 * below the first waveHeight rows. For each spectrogram column a window of samples goes through
 * Fft, the bins are gathered into rows by SpectrumRow, and Heat colours the levels.
 */
#include "tools/soundpicture.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tools {

namespace {

// Must stay a power of two, as Fft requires.
constexpr size_t kWindow = 4096;
constexpr double kFloorDb = -90;
constexpr double kPi = 3.14159265358979323846;

// In-place radix-2 transform of a power-of-two length.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Reorders the input by reversed index bits, with j counting in reverse: for n = 8, i = 1
    // pairs with j = 4. The test i < j swaps each pair once; without it the second visit would
    // undo the first.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into longer ones, doubling until the whole array is one;
    // u steps round the circle by w.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(std::cos(-2 * kPi / double(len)), std::sin(-2 * kPi / double(len)));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1, 0);
            for (size_t k = 0; k < len / 2; k++) {
                std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
                u *= w;
            }
        }
    }
}

uint32_t Rgb(double r, double g, double b) {
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Dark blue through purple and orange to pale yellow.
uint32_t Heat(double x) {
    x = std::clamp(x, 0.0, 1.0);
    if (x < 0.35) return Rgb(0.05 + 0.9 * x, 0.03, 0.12 + 0.9 * x);
    if (x < 0.7) return Rgb(0.36 + 1.6 * (x - 0.35), 0.03 + 0.9 * (x - 0.35), 0.43 - 1.2 * (x - 0.35));
    return Rgb(0.92 + 0.25 * (x - 0.7), 0.35 + 2.0 * (x - 0.7), 0.1 + 2.2 * (x - 0.7));
}

}  // namespace

int32_t SpectrumRow(double hz, int32_t h) {
    // u is 0 at the low limit and 1 at the high one, so 30 Hz lands on the last row, 11000 Hz on
    // row 0 and about 574 Hz in the middle. hz must be above 0.
    double u = std::log(hz / kPictureLowHz) / std::log(kPictureHighHz / kPictureLowHz);
    return std::clamp(int32_t(std::lround((1 - u) * (h - 1))), 0, h - 1);
}

tSoundPicture DrawSoundPicture(const int16_t* stereo, size_t frames, uint32_t rate, int32_t width, int32_t waveHeight,
                               int32_t spectrumHeight) {
    tSoundPicture p;
    p.width = width;
    p.height = waveHeight + spectrumHeight;
    p.waveHeight = waveHeight;
    p.pixels.assign(size_t(width) * size_t(p.height), 0xFF101018u);
    // Without sound the picture is plain background, and the divisions by width below are never
    // reached.
    if (frames == 0 || width <= 0) return p;
    // Averages both channels and scales to -1..1 in one division: 65536 is 2 x 32768.
    auto mono = [&](size_t i) { return (double(stereo[2 * i]) + double(stereo[2 * i + 1])) / 65536.0; };
    // The waveform: each column's lowest and highest sample, round a centre line.
    const int32_t mid = waveHeight / 2;
    for (int32_t x = 0; x < width; x++) {
        // With fewer frames than columns a stretch could be empty, so it takes at least one
        // sample.
        size_t from = frames * size_t(x) / size_t(width), to = std::max(from + 1, frames * size_t(x + 1) / size_t(width));
        // Starting both at 0 makes every bar touch the centre line.
        double lo = 0, hi = 0;
        for (size_t i = from; i < std::min(to, frames); i++) {
            lo = std::min(lo, mono(i));
            hi = std::max(hi, mono(i));
        }
        int32_t top = mid - int32_t(std::lround(hi * (waveHeight / 2 - 1))), bottom = mid - int32_t(std::lround(lo * (waveHeight / 2 - 1)));
        for (int32_t y = std::max(0, top); y <= std::min(waveHeight - 1, bottom); y++)
            p.pixels[size_t(y) * size_t(width) + size_t(x)] = 0xFF7FD0FFu;
        // The OR brightens the background into a centre line but leaves the waveform's colour
        // unchanged, as that already has these bits.
        p.pixels[size_t(mid) * size_t(width) + size_t(x)] |= 0xFF404050u;
    }
    // The spectrogram: one transform a column, each row the strongest bin it spans.
    std::vector<double> hann(kWindow);
    for (size_t i = 0; i < kWindow; i++) hann[i] = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(kWindow - 1));
    std::vector<std::complex<double>> a(kWindow);
    std::vector<double> rowDb(static_cast<size_t>(spectrumHeight));
    std::vector<bool> hasBin(static_cast<size_t>(spectrumHeight));
    for (int32_t x = 0; x < width; x++) {
        // The middle of the column's stretch of time: with 1000 frames and 10 columns, column 0 is
        // centred on frame 50.
        size_t centre = frames * (2 * size_t(x) + 1) / (2 * size_t(width));
        for (size_t i = 0; i < kWindow; i++) {
            // Signed, because the window starts before the sound in the first columns; samples
            // outside it count as silence.
            int64_t at = int64_t(centre) + int64_t(i) - int64_t(kWindow / 2);
            a[i] = at >= 0 && size_t(at) < frames ? mono(size_t(at)) * hann[i] : 0.0;
        }
        Fft(a);
        std::fill(rowDb.begin(), rowDb.end(), kFloorDb);
        std::fill(hasBin.begin(), hasBin.end(), false);
        // Bin 0 is the constant offset, and the upper half mirrors the lower for real input.
        for (size_t bin = 1; bin < kWindow / 2; bin++) {
            double hz = double(bin) * rate / double(kWindow);
            if (hz < kPictureLowHz || hz > kPictureHighHz) continue;
            // Full scale: a sine of amplitude 1 gives a quarter of the window's length.
            double db = 20 * std::log10(std::abs(a[bin]) / (kWindow / 4.0) + 1e-12);
            size_t row = size_t(SpectrumRow(hz, spectrumHeight));
            // The first bin replaces the floor even when it is quieter; later ones only raise the
            // row.
            rowDb[row] = hasBin[row] ? std::max(rowDb[row], db) : db;
            hasBin[row] = true;
        }
        // Rows between the bins of the low octaves take the value of the bin below them.
        for (int32_t y = spectrumHeight - 2; y >= 0; y--)
            if (!hasBin[size_t(y)]) rowDb[size_t(y)] = rowDb[size_t(y + 1)];
        // Maps -90 dB to 0, -45 to 0.5 and 0 dB to 1.
        for (int32_t y = 0; y < spectrumHeight; y++)
            p.pixels[size_t(waveHeight + y) * size_t(width) + size_t(x)] = Heat((rowDb[size_t(y)] - kFloorDb) / -kFloorDb);
    }
    return p;
}

}  // namespace tools
