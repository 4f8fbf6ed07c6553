// The intro's sounds: the random source, the ten sounds made the same on every run at their
// levels, and the cue list played as the intro's time passes, the sting once.
#include "engine/sound/veintrosound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vesound.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// One step of a 32-bit xorshift, written out here so the source is checked against separate code.
// Zero maps to zero, which is why the source must not start from it.
uint32_t XorShift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST(IntroRandom, MixesTheSeedAndNeverStartsFromZero) {
    // Seed 0 mixes to 0, which becomes 9E3779B9h.
    tIntroRandom zero(0);
    // The first value is the state after one step, not the starting state itself.
    EXPECT_EQ(zero.Next(), XorShift(0x9e3779b9u));
    tIntroRandom a(kIntroSeed), b(kIntroSeed);
    for (int i = 0; i < 100; i++) {
        float u = a.Unit();
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
        EXPECT_EQ(u, b.Unit());
    }
}

TEST(IntroSounds, TenSoundsTheSameEveryTimeAtTheirLevels) {
    TestMachine tm;
    SynthIntroSounds();
    // The samples are copied, so the later comparison does not depend on buffers from the first
    // synthesis.
    std::vector<std::vector<int16_t>> first;
    const char* names[kIntroSounds] = {"clack1", "clack2", "clack3", "clack4", "clack5", "thump", "sting", "whistle", "boom", "crackle"};
    const double levels[kIntroSounds] = {0.7, 0.7, 0.7, 0.7, 0.7, 0.8, 0.8, 0.5, 0.9, 0.6};
    for (int32_t i = 0; i < kIntroSounds; i++) {
        tSound* s = IntroSound(i);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->name, names[i]);
        EXPECT_EQ(s->format, sfMono16);
        auto* p = reinterpret_cast<const int16_t*>(s->data);
        first.emplace_back(p, p + s->frames);
        int peak = 0;
        for (int16_t v : first.back()) peak = std::max(peak, std::abs(int(v)));
        // Each sound is scaled to its exact peak: a level of 0.7 gives 22937. A peak that is too
        // high or too low fails.
        EXPECT_EQ(peak, int(std::lround(levels[i] * 32767))) << names[i];
    }
    // One past the last sound gives null, as does every index tried after the sounds are freed.
    EXPECT_EQ(IntroSound(kIntroSounds), nullptr);
    SynthIntroSounds();
    for (int32_t i = 0; i < kIntroSounds; i++) {
        auto* p = reinterpret_cast<const int16_t*>(IntroSound(i)->data);
        EXPECT_TRUE(std::equal(first[size_t(i)].begin(), first[size_t(i)].end(), p)) << names[i];
    }
    FreeIntroSounds();
    EXPECT_EQ(IntroSound(0), nullptr);
}

TEST(IntroSounds, CuesPlayWhenTheirTimeHasComeAndTheStingOnce) {
    TestMachine tm;
    // The driver is started before the mixer.
    InitSBDriver();
    InitMixerUnit();
    SynthIntroSounds();
    tIntroCues cues;
    // The last field is the kind: five cues of kind 0, then one of kind 3. They are in order of
    // time, since next only moves forward.
    for (float t : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}) cues.cues.push_back(tIntroCue{t, 0.5f, 0, 0});
    cues.cues.push_back(tIntroCue{0.6f, 1, 0.5f, 3});
    tSound sting(sfMono16, 100, "intro56");
    SetIntroSting(cues, &sting, 0.2);
    // Mixer channels are numbered from 1.
    auto playing = [&](const tSound* s) {
        for (int32_t c = 1; c <= kMixerChannels; c++)
            if (GlobalMixer()->Channel(c).sound == s) return true;
        return false;
    };
    PlayIntroCues(cues, 0.15, 1);
    EXPECT_EQ(cues.next, 1u);
    EXPECT_FALSE(cues.stingPlayed);
    // The cues at 0.2, 0.3 and 0.4 all fall due in this one call, and so does the sting.
    PlayIntroCues(cues, 0.45, 1);
    EXPECT_EQ(cues.next, 4u);
    EXPECT_TRUE(cues.stingPlayed);
    EXPECT_TRUE(playing(&sting));
    // Clears the channel, so the check below can tell a sting started again from one still
    // sounding.
    GlobalMixer()->Channel(1).Reset();
    PlayIntroCues(cues, 0.7, 1);
    EXPECT_EQ(cues.next, 6u);
    EXPECT_FALSE(playing(&sting));               // once only
    EXPECT_EQ(cues.clacks, 5);                   // the fifth clack cue took the first clack again
    EXPECT_TRUE(playing(IntroSound(isWhistle)));  // kind 3
    FreeIntroSounds();
    // The mixer closes while the sting, a local sound, still exists.
    CloseMixer();
}

}  // namespace
