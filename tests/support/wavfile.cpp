/*
 * Reads 16-bit PCM wave files and measures pitch in them, so that sound tests can compare
 * stretches of a recording. ReadWav yields the samples; PitchMeasure gives a cheap figure for one
 * stretch, while PitchRise compares the spectra of two stretches and answers in octaves. Both
 * measures use the first channel, count positions in frames and treat a stretch under the given
 * level as having no pitch.
 */
#include "support/wavfile.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "engine/core/vemaths.h"
#include "engine/core/vestream.h"

namespace testing_support {

namespace {
// Reads past the string are not caught here; callers check that the bytes are there.
uint32_t Le(const std::string& b, size_t at, int bytes) {
    return LoadLE(reinterpret_cast<const uint8_t*>(b.data()) + at, bytes);
}

// The spectra's logarithmic scale: from 40 Hz to 4 kHz in 96 steps an octave.
constexpr double kLowestHz = 40, kHighestHz = 4000;
// One step is 1/96 octave, or 12.5 cents, which is also the finest rise PitchRise can report.
constexpr int kStepsPerOctave = 96;

// In-place radix-2 transform; the size is a power of two.
void Transform(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the values in bit-reversed order, with j counting in reversed bits: for n = 8, i = 1
    // pairs with j = 4 and i = 3 with 6. Swapping just when i < j keeps a pair from being swapped
    // back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of half the length into one of length len, until one covers
    // the whole array.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; k++, w *= turn) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The left channel's log magnitude spectrum over frames [from, from + count) on the logarithmic
// scale, less its mean; empty for a stretch under the level. The largest power of two of frames
// in the middle of the stretch, through a Hann window.
std::vector<double> LogSpectrum(const WavData& wav, size_t from, size_t count, double leastLevel) {
    if (!wav.ok || wav.rate == 0 || from >= wav.Frames()) return {};
    count = std::min(count, wav.Frames() - from);
    size_t n = 1;
    while (n * 2 <= count) n *= 2;
    // Refuses stretches too short to resolve pitch, and rates whose lower half of bins does not
    // reach 4 kHz with room for the a[i + 1] below. At 11025 Hz and n = 2048 the top is bin 743 of
    // 1024; at 8000 Hz it never fits.
    if (n < 256 || kHighestHz * double(n) / wav.rate + 2 > double(n / 2)) return {};
    // Centres the window: count = 3000 gives n = 2048 and skips 476 frames at the front.
    const size_t start = from + (count - n) / 2, ch = wav.channels;
    std::vector<std::complex<double>> a(n);
    double level = 0;
    for (size_t i = 0; i < n; i++) {
        double x = wav.samples[(start + i) * ch];
        level += std::abs(x);
        a[i] = x * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1)));
    }
    if (level / double(n) < leastLevel) return {};
    Transform(a);
    const int steps = int(std::log2(kHighestHz / kLowestHz) * kStepsPerOctave);
    std::vector<double> spectrum(static_cast<size_t>(steps));
    double mean = 0;
    for (int k = 0; k < steps; k++) {
        // Frequency of step k as a fractional bin, then blended from its two neighbours: k = 96 is
        // 80 Hz, which at 11025 Hz and n = 2048 is bin 14.86, so bin 15 weighs 0.86. The 1e-3
        // keeps the logarithm finite for empty bins.
        double bin = kLowestHz * std::exp2(double(k) / kStepsPerOctave) * double(n) / wav.rate;
        size_t i = size_t(bin);
        double f = bin - double(i);
        spectrum[size_t(k)] = std::log(1e-3 + std::abs(a[i]) * (1 - f) + std::abs(a[i + 1]) * f);
        mean += spectrum[size_t(k)];
    }
    mean /= steps;
    // A louder recording adds nearly the same constant to all the logarithms, so taking off the
    // mean leaves the shape to compare.
    for (double& v : spectrum) v -= mean;
    return spectrum;
}
}  // namespace

WavData ReadWav(const std::string& path) {
    WavData w;
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        uint32_t size = Le(b, at + 4, 4);
        size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            // Formats other than plain 16-bit PCM return with ok still false.
            if (Le(b, body, 2) != 1 || Le(b, body + 14, 2) != 16) return w;
            w.channels = uint16_t(Le(b, body + 2, 2));
            w.rate = Le(b, body + 4, 4);
        } else if (id == "data") {
            // A size running past the end of the file is cut to the bytes present. Data found
            // before a format chunk leaves channels at 0, and so ok false.
            size_t n = std::min<size_t>(size, b.size() - body) / 2;
            w.samples.resize(n);
            for (size_t i = 0; i < n; i++) w.samples[i] = int16_t(Le(b, body + 2 * i, 2));
            w.ok = w.channels > 0;
            return w;
        }
        // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return w;
}

double PitchMeasure(const WavData& wav, size_t from, size_t count, double leastLevel) {
    if (!wav.ok || count < 2) return 0;
    const size_t ch = wav.channels;
    double level = 0, steps = 0;
    size_t end = std::min(wav.Frames(), from + count);
    if (end <= from + 1) return 0;
    for (size_t i = from; i < end; i++) {
        level += std::abs(int(wav.samples[i * ch]));
        if (i > from) steps += std::abs(int(wav.samples[i * ch]) - int(wav.samples[(i - 1) * ch]));
    }
    size_t n = end - from;
    level /= double(n);
    if (level < leastLevel) return 0;
    // Mean step between samples over mean level, so loudness cancels out. For a sine well below
    // the sample rate it is about 2 pi f / rate: 441 Hz at 44100 Hz gives 0.063. Other waveforms
    // give other figures, so compare like with like.
    return steps / double(n - 1) / level;
}

double PitchRise(const WavData& wav, size_t from, size_t to, size_t count, double maxOctaves, double leastLevel) {
    std::vector<double> a = LogSpectrum(wav, from, count, leastLevel), b = LogSpectrum(wav, to, count, leastLevel);
    // Not a number fails ordinary comparisons, so a silent or too short stretch cannot pass for a
    // rise of 0.
    if (a.empty() || b.empty()) return std::numeric_limits<double>::quiet_NaN();
    const int n = int(a.size()), most = std::min(n / 2, int(std::lround(maxOctaves * kStepsPerOctave)));
    double best = -std::numeric_limits<double>::infinity();
    int bestShift = 0;
    for (int shift = -most; shift <= most; shift++) {
        double sum = 0;
        int overlap = 0;
        // Matches step k of the first spectrum with k + shift of the second, so a positive shift
        // means the pitch went up; one octave up peaks at 96 and returns 1.0. Dividing by the
        // overlap keeps large shifts, which compare fewer steps, on equal terms.
        for (int k = std::max(0, -shift); k < n && k + shift < n; k++, overlap++) sum += a[size_t(k)] * b[size_t(k + shift)];
        if (overlap > 0 && sum / overlap > best) {
            best = sum / overlap;
            bestShift = shift;
        }
    }
    return double(bestShift) / kStepsPerOctave;
}

}  // namespace testing_support
