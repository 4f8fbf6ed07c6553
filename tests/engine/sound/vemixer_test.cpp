// The software mixer without the card: the cores against each other, the half-buffer mix
// (gains, pans, saturation, ends and loops), the channel choice, and the music ring with its
// fades and switches.
#include "engine/sound/vemixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/sound/vea37.h"
#include "engine/sound/vemixcore.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vex37.h"
#include "engine/sound/vex37play.h"
#include "support/testmachine.h"
#include "tools/la37encoder.h"
#include "tools/x37writer.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

uint32_t Next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

TEST(MixerCores, TheMmxTierGivesThePlainCoresSums) {
    uint32_t seed = 99;
    std::vector<int16_t> samples(2 * 5000);
    for (auto& v : samples) v = static_cast<int16_t>(Next(seed) & 0xFFFF);
    std::vector<uint8_t> bytes(5000 * 2);
    for (auto& b : bytes) b = static_cast<uint8_t>(Next(seed));
    struct Case {
        uint8_t format;
        uint32_t step;
        int32_t gl, gr, il, ir;
    };
    const Case cases[] = {
        {sfStereo16, 0x100, kUnityGain, kUnityGain, 0, 0},
        {sfStereo16, 0x100, 0x7F5C0000, 0x12345678, -0x4000, 0x3000},
        {sfStereo16, 0xC8, 0x20000000, 0x20000000, 0, 0},
        {sfMono16, 0x100, kUnityGain, kUnityGain, 0, 0},
        {sfMono16, 0x118, 0x15555555, 0x0CCCCCCC, -0x1555, 0x3333},
        {sfMono16, 0xC8, 0x20000000, 0x31000000, 0, 0},
        {sfMono16, 0x166, 0x7F5C0000, 0x01000000, -0x4000, 0x3000},
        {sfStereo16, 0x14C, 0x7F5C0000, 0x12345678, 0x100, -0x200},
        {sfStereo16, 0x167, 0x10000000, 0x30000000, 0, 0},
        {sfStereo16, 0x200, 0x7F5C0000, 0x12345678, -0x4000, 0x3000},
        {sfMono16, 0x1FF, 0x15555555, 0x0CCCCCCC, 0x1555, -0x3333},
        {sfStereo8, 0xA0, 0x30000000, 0x10000000, 100, -100},
        {sfMono8, 0x100, kUnityGain, kUnityGain, 0, 0},
    };
    for (const Case& c : cases) {
        // A piece from inside the sound, and one whose last frame is the sound's last (the
        // cores read nothing past it), with the sound's length given to the cores or not.
        for (uint32_t n : {1u, 7u, 1023u})
        for (bool atEnd : {false, true})
        for (bool lengthKnown : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(c.format) << " step " << c.step << " n " << n << " at end " << atEnd
                                            << " length known " << lengthKnown);
            tMixVoice v;
            const bool bytesSource = c.format == sfStereo8 || c.format == sfMono8;
            v.data = bytesSource ? bytes.data() : reinterpret_cast<const uint8_t*>(samples.data());
            v.format = c.format;
            const uint32_t frames = c.format == sfStereo16 || c.format == sfStereo8 ? 5000 : 10000;
            v.frames = lengthKnown ? frames : 0;
            v.position = atEnd ? frames * 256 - 1 - (n - 1) * c.step : 0x1234;
            v.step = c.step;
            v.gainLeft = c.gl, v.gainRight = c.gr, v.incLeft = c.il, v.incRight = c.ir;
            std::vector<int32_t> a(2048, 5), b(2048, 5);
            EXPECT_EQ(MixPlainStereo(v, a.data(), n), MixMmxStereo(v, b.data(), n));
            EXPECT_EQ(a, b);
            std::vector<int32_t> m1(2048, -3), m2(2048, -3);
            EXPECT_EQ(MixPlainMono(v, m1.data(), n), MixMmxMono(v, m2.data(), n));
            EXPECT_EQ(m1, m2);
        }
    }
}

class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        InitSBDriver();
        InitMixerUnit();
        first_ = LogLineCount();
    }
    void TearDown() override { CloseMixer(); }
    tSoundMixer& Mx() { return *GlobalMixer(); }
    std::vector<int16_t> Half(bool mono = false) {
        const int16_t* p = MixHalfBuffer(8192, mono, false);
        return p ? std::vector<int16_t>(p, p + 4096) : std::vector<int16_t>(4096, 0);
    }
    std::unique_ptr<tSound> Dc(uint32_t frames, int16_t left, int16_t right, uint8_t format = sfStereo16) {
        auto s = std::make_unique<tSound>(format, frames, "dc");
        for (uint32_t i = 0; i < frames; i++) s->SetFrame(i, left, right);
        return s;
    }
    std::string Log() const {
        std::string s;
        for (uint32_t i = first_; i < LogLineCount(); i++) s += LogRingText(i) + "\n";
        return s;
    }
    TestMachine tm_;
    uint32_t first_ = 0;
};

TEST_F(Mixer, PansGainsAndSaturation) {
    auto full = Dc(100000, 32000, 32000);
    struct Case {
        float pan, volume;
        int16_t left, right;
    };
    const Case cases[] = {
        {0, 1, 32000, 32000},   {1, 1, 0, 32000},      {-1, 1, 32000, 0},
        {0.5f, 1, 16000, 32000}, {0, 0.5f, 16000, 16000}, {0, 3.0f, 32767, 32767},  // 1.99 and saturated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pan << " " << c.volume);
        tSoundChannel* ch = Mx().PlaySoundOnChannel(full.get(), skSlot1, c.pan, 0, 1, c.volume, 0);
        Half();  // the start is at the next mix
        auto out = Half();
        EXPECT_NEAR(out[1000], c.left, 1);
        EXPECT_NEAR(out[1001], c.right, 1);
        Mx().ReleaseChannel(ch);
    }
    // Two full-scale sounds saturate instead of wrapping.
    auto neg = Dc(100000, -30000, -30000);
    Mx().PlaySoundOnChannel(full.get(), skSlot1, 0, 0, 1, 1, 0);
    Mx().PlaySoundOnChannel(full.get(), skSlot2, 0, 0, 1, 1, 0);
    EXPECT_EQ(Half()[10], 32767);
    Mx().ReleaseChannel(&Mx().Channel(1));
    Mx().ReleaseChannel(&Mx().Channel(2));
    Mx().PlaySoundOnChannel(neg.get(), skSlot1, 0, 0, 1, 1, 0);
    Mx().PlaySoundOnChannel(neg.get(), skSlot2, 0, 0, 1, 1, 0);
    EXPECT_EQ(Half()[10], -32768);
    // Mono output: the sum of both sides' halves.
    Mx().ReleaseChannel(&Mx().Channel(2));
    auto mono = Half(true);
    EXPECT_NEAR(mono[3000], -30000, 1);
}

TEST_F(Mixer, VolumeChangesRampOverOneHalf) {
    auto s = Dc(100000, 20000, 20000);
    tSoundChannel* c = Mx().PlaySoundOnChannel(s.get(), skSlot1, 0, 0, 1, 1, 0);
    Half();
    c->volume = 0;
    auto out = Half();
    EXPECT_NEAR(out[0], 20000, 20);
    EXPECT_NEAR(out[2 * 1024], 10000, 40);
    EXPECT_LT(std::abs(out[2 * 2047]), 30);
    // With every gain at zero the position waits for the volume to come back.
    uint32_t held = c->position;
    Half();
    EXPECT_EQ(c->position, held);
    c->volume = 1;
    Half();
    EXPECT_GT(c->position, held);
}

TEST_F(Mixer, EndsAndLoops) {
    // A one-shot of 3000 frames started at 0: it ends on its last frame, in the second half.
    auto s = Dc(3000, 1000, 1000);
    tSoundChannel* c = Mx().PlaySoundOnChannel(s.get(), skSlot1, 0, 0, 1, 1, 0);
    Half();
    auto second = Half();
    EXPECT_EQ(second[2 * (3000 - 2048 - 1)], 1000);
    EXPECT_EQ(second[2 * (3000 - 2048)], 0);
    EXPECT_TRUE(c->Idle());
    // A loop shorter than 64 frames: sixteen pieces in each 1024-frame piece, then a warning.
    auto tiny = Dc(50, 500, 500);
    Mx().StartSound(tiny.get(), skSlot2, 0, true, 0, 1, 1);
    auto out = Half();
    EXPECT_EQ(out[2 * 799], 500);   // 16 pieces of 50 frames
    EXPECT_EQ(out[2 * 800], 0);     // the rest of that piece stays unmixed
    EXPECT_EQ(out[2 * 1024], 500);  // the next piece starts again
    CloseMixer();
    EXPECT_NE(Log().find(" - 2 warnings occured, the last of which was: Too many chunks, short audio?"), std::string::npos);
    InitMixerUnit();
}

// A sound freed while a channel plays it (a sting that outlives its screen) leaves that channel
// idle: the next half mixes nothing from the freed samples.
TEST_F(Mixer, AFreedSoundLeavesItsChannel) {
    auto a = Dc(100000, 700, 700), b = Dc(100000, 300, 300);
    tSoundChannel* ca = Mx().PlaySound(a.get(), skNormal, 1, 0, 1, 1);
    tSoundChannel* cb = Mx().PlaySound(b.get(), skNormal, 1, 0, 1, 1);
    ASSERT_TRUE(ca && cb && ca != cb);
    a.reset();
    EXPECT_TRUE(ca->Idle());
    EXPECT_FALSE(cb->Idle());
    auto out = Half();
    EXPECT_EQ(out[2 * 100], 300);
}

TEST_F(Mixer, ChoosingChannels) {
    auto a = Dc(100000, 1, 1), b = Dc(100000, 1, 1);
    // Fixed slots, then the sound's own channel, then idle ones.
    EXPECT_EQ(Mx().PlaySound(a.get(), skSlot3, 0, 0, 1, 1)->slot, 3);
    EXPECT_EQ(Mx().PlaySound(a.get(), skReuse, 0, 0, 1, 1)->slot, 3);
    EXPECT_EQ(Mx().PlaySound(b.get(), skNormal, 1, 0, 1, 1)->slot, 1);
    EXPECT_EQ(Mx().AllocChannel()->slot, 16);
    for (int i = 0; i < 13; i++) Mx().PlaySound(b.get(), skNormal, 1, 0, 1, 1);
    // All busy at priority 1 (and 0 on slot 3, 16 reserved).
    EXPECT_EQ(Mx().PlaySound(a.get(), skNoEqual, 1, 0, 1, 1), nullptr);  // never an equal one
    EXPECT_NE(Mx().PlaySound(a.get(), skNormal, 1, 0, 1, 1), nullptr);   // others take an equal one
    Mx().Channel(7).priority = 2;
    Mx().Channel(7).volume = 0.5f;
    Mx().Channel(9).priority = 2;
    EXPECT_EQ(Mx().PlaySound(a.get(), skNoEqual, 1, 0, 1, 1)->slot, 7);  // the least important, quietest
    EXPECT_EQ(ErrorOf([&] { Mx().PlaySound(nullptr, skNormal, 0, 0, 1, 1); }), "Tried to play invalid sound file");
    uint8_t mode = 0;
    EXPECT_TRUE(ParseLowLatency("off", mode));
    EXPECT_EQ(mode, 2);
    EXPECT_FALSE(ParseLowLatency("maybe", mode));
}

TEST_F(Mixer, TheCoresAreTimed) {
    uint64_t mmx = 0, plain = 0;
    EXPECT_TRUE(TimeMixerCores(mmx, plain));
    EXPECT_TRUE(MixerUsesMmx());
    SetMixerMmx(false);
    EXPECT_FALSE(MixerUsesMmx());
}

// Music: an LA37 stream of one-slot mono values 0..99 over and over (exact in the format).
std::unique_ptr<tLA37Reader> Counting(uint32_t frames, int16_t scale = 1) {
    std::vector<int16_t> v(frames);
    for (uint32_t i = 0; i < frames; i++) v[i] = static_cast<int16_t>((i % 100) * scale);
    tBytes file = EncodeLA37(v.data(), frames, 1);
    auto stream = std::make_unique<tMemoryStream>(static_cast<uint32_t>(file.size()));
    stream->Write(file.data(), static_cast<uint32_t>(file.size()));
    stream->Seek(0);
    auto r = std::make_unique<tLA37Reader>();
    r->OpenStream(std::move(stream), "count");
    return r;
}

TEST_F(Mixer, AFadedOutRingHoldsItsPlace) {
    QueueLA37(Counting(200000));
    PumpMusic(-1);
    auto h = Half();
    EXPECT_EQ(h[2 * 5], 0);  // the first block fades in
    EXPECT_EQ(h[2 * 2047 + 1], 2047 % 100);
    FadeMusic(true, 0);
    EXPECT_TRUE(MusicFadeTarget());
    // The first half ramps the gain down over the same stretch of the ring; the rest is silent.
    EXPECT_EQ(Half()[2 * 100], (2148 % 100) * 243 >> 8);
    for (int i = 0; i < 2; i++) EXPECT_EQ(Half()[2 * 100], 0);
    FadeMusic(false, 0);
    auto resumed = Half();
    EXPECT_EQ(resumed[2 * 1024], (2048 + 1024) % 100);  // where it stopped (unity is the ring itself)
    // Fading out over time keeps the fade and stops at zero.
    FadeMusic(true, 0.05f);
    Half();
    Half();
    auto gone = Half();
    EXPECT_EQ(gone[2 * 1000], 0);
    EXPECT_TRUE(MusicFadeTarget());
}

TEST_F(Mixer, ASwitchWithoutFadeCutsAtTheNextBlockAndFadesIn) {
    QueueLA37(Counting(200000));
    PumpMusic(-1);
    Half();
    Half();
    // The new music: 64 times the values; taken at frame 4096 with a 256-frame fade-in.
    QueueLA37(Counting(200000, 64));
    EXPECT_TRUE(MusicSwitchPending());
    PumpMusic(-1);
    auto h = Half();
    EXPECT_FALSE(MusicSwitchPending());
    for (int k : {0, 1, 100, 255, 256, 300}) {
        int32_t value = (k % 100) * 64;
        EXPECT_EQ(h[2 * k], k < 256 ? value * k / 256 : value) << k;
    }
}

TEST_F(Mixer, TrackerMusicPlaysFromX37OnlyAndReportsItsEnd) {
    EXPECT_EQ(ErrorOf([] { PlayMusic("song.xm", 4, false); }),
              "song.xm: this build plays tracker music as .x37 only -- convert it with xm37");
    tX37Song song;
    song.channels = 1;
    song.orders = {0};
    tX37Pattern p;
    p.rows = 1, p.channels = 1;
    p.cells = {{49, 1, 0, 0, 0}};
    song.patterns.push_back(p);
    auto inst = std::make_unique<tX37Instrument>();
    auto s = std::make_unique<tX37Sample>();
    s->length = 2000;
    s->data.assign(2000, 12000);
    s->loopType = ltForward, s->loopLength = 2000;
    inst->samples.push_back(std::move(s));
    song.instruments.push_back(std::move(inst));
    tBytes file = WriteX37(song);
    tm_.folder.Write("tune.x37", std::string(file.begin(), file.end()));
    PlayMusic("tune.x37", 2, false);
    EXPECT_NE(Log().find("Music play called on tune.x37"), std::string::npos);
    auto h = Half();
    EXPECT_GT(h[2 * 2000], 1000);  // the player's default gain of 128 on a sample of 12000
    EXPECT_FALSE(MusicFinished());
    for (int i = 0; i < 4; i++) {
        PumpMusic(-1);
        Half();
    }
    EXPECT_TRUE(MusicFinished());  // one row, then back to it
}

}  // namespace
