// The sound's picture: a tone lights its own row of the spectrogram in every column, and the
// waveform spans the tone's swing.
#include "tools/soundpicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(SoundPicture, AToneLightsItsRowAndTheWaveItsSwing) {
    for (double hz : {110.0, 1000.0, 6000.0}) {
        SCOPED_TRACE(hz);
        const size_t frames = 44100;
        std::vector<int16_t> tone(2 * frames);
        for (size_t i = 0; i < frames; i++)
            tone[2 * i] = tone[2 * i + 1] = int16_t(std::lround(16000 * std::sin(2 * M_PI * hz * double(i) / 44100)));
        tools::tSoundPicture p = tools::DrawSoundPicture(tone.data(), frames, 44100, 40, 50, 120);
        ASSERT_EQ(p.height, 170);
        int32_t want = tools::SpectrumRow(hz, 120);
        for (int32_t x = 0; x < p.width; x++) {
            int32_t brightest = 0;
            uint32_t best = 0;
            for (int32_t y = 0; y < 120; y++) {
                uint32_t v = p.pixels[size_t(50 + y) * 40 + size_t(x)];
                uint32_t sum = ((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255);
                if (sum > best) best = sum, brightest = y;
            }
            EXPECT_NEAR(brightest, want, 1) << x;
        }
        // Half of full scale swings over about half the waveform's height.
        int32_t lit = 0;
        for (int32_t y = 0; y < 50; y++) lit += p.pixels[size_t(y) * 40 + 20] == 0xFF7FD0FFu;
        EXPECT_NEAR(lit, 25, 3);
    }
}

}  // namespace
