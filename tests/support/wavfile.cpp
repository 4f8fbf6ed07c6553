#include "support/wavfile.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/core/vestream.h"

namespace testing_support {

namespace {
uint32_t Le(const std::string& b, size_t at, int bytes) {
    return LoadLE(reinterpret_cast<const uint8_t*>(b.data()) + at, bytes);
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
            if (Le(b, body, 2) != 1 || Le(b, body + 14, 2) != 16) return w;
            w.channels = uint16_t(Le(b, body + 2, 2));
            w.rate = Le(b, body + 4, 4);
        } else if (id == "data") {
            size_t n = std::min<size_t>(size, b.size() - body) / 2;
            w.samples.resize(n);
            for (size_t i = 0; i < n; i++) w.samples[i] = int16_t(Le(b, body + 2 * i, 2));
            w.ok = w.channels > 0;
            return w;
        }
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
    return steps / double(n - 1) / level;
}

}  // namespace testing_support
