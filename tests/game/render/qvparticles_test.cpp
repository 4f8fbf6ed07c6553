// Particles: the spawning rules, the moves of the falling classes against flat ground and
// water, the frame's tick records, stains stamped where dirt lands, and the depth-tested draw.
#include "game/render/qvparticles.h"

#include <gtest/gtest.h>

#include "engine/video/vegraph32.h"
#include "game/track/qvpicturestamp.h"
#include "support/trackfiles.h"

using testing_support::FlatTrack;

namespace {

// A flat track bound to the particles, with no gravity unless asked; all put back at the end.
struct Bed {
    FlatTrack flat;
    explicit Bed(uint8_t terrain = terDirt, float gravity = 0) : flat(terrain) {
        tParticleWorld w;
        w.track = flat.track.get();
        w.gravity = gravity;
        SetParticleWorld(w);
        ResetParticles();
        ClearStampedPixels();
    }
    ~Bed() {
        ResetParticles();
        SetParticleWorld(tParticleWorld{});
        SetParticleCatch(nullptr);
        ClearStampedPixels();
    }
    V3D Above(float height) const {
        V3D p = FlatTrack::Cell(64, 64);
        p.z = flat.track->HeightAtWorld(p) - height;
        return p;
    }
    // One frame of n ticks.
    static void Frame(int32_t n) {
        for (int32_t i = 0; i < n; i++) CountParticleFrame();
        StepParticles();
    }
};

}  // namespace

TEST(Particles, SpawningRules) {
    Bed w;
    const V3D at = w.Above(5);
    SpawnParticle(pkDirt, mcDrift, at, V3D{}, MakeRGBA(1, 2, 3), 0);
    SpawnParticle(pkDirt, mcDrift, at, V3D{}, MakeRGBA(1, 2, 3), -1);
    EXPECT_EQ(LiveParticles(), 0);
    SpawnParticle(pkDirt, mcDrift, at, V3D{}, MakeRGBA(1, 2, 3), 1000);
    ASSERT_EQ(LiveParticles(), 1);
    EXPECT_EQ(ParticleAt(0).life, 65535);
    EXPECT_EQ(ParticleAt(0).stamp.a, 192);
    for (int32_t i = 0; i < kParticlePool + 5; i++) SpawnParticle(pkWater, mcDrift, at, V3D{}, MakeRGBA(1, 2, 3), 1);
    EXPECT_EQ(LiveParticles(), kParticlePool);
    EXPECT_EQ(ParticleStats().dropped, 6);
    EXPECT_EQ(ParticleStats().peak, kParticlePool);
}

TEST(Particles, WithTheSwitchOffOldOnesMoveAndNoNewOnesCome) {
    Bed w;
    SpawnParticle(pkDebris, mcDrift, w.Above(5), MakeV3D(120, 0, 0), MakeRGBA(1, 2, 3), 10);
    tParticleWorld off = ParticleWorld();
    off.spawning = false;
    SetParticleWorld(off);
    SpawnParticle(pkDebris, mcDrift, w.Above(5), V3D{}, MakeRGBA(1, 2, 3), 10);
    const float x = ParticleAt(0).position.x;
    Bed::Frame(3);
    ASSERT_EQ(LiveParticles(), 1);
    EXPECT_FLOAT_EQ(ParticleAt(0).position.x, x + 3);
}

TEST(Particles, ClodsEndOnASlowImpactAndBounceOnAFastOne) {
    struct Row {
        float speed;
        bool lives;
        float vz;
    };
    const Row rows[] = {{10, false, 0}, {20, true, 0.55f * 20 - 0.9f * 20}};
    for (const Row& r : rows) {
        Bed w;
        SpawnParticle(pkDirt, mcClod, w.Above(0.1f), MakeV3D(0, 0, r.speed), MakeRGBA(1, 2, 3), 10);
        Bed::Frame(1);
        ASSERT_EQ(LiveParticles(), r.lives ? 1 : 0) << r.speed;
        if (r.lives) {
            EXPECT_NEAR(ParticleAt(0).velocity.z, r.vz, 1e-3) << r.speed;
        }
    }
}

TEST(Particles, DropsOnWaterEndOrBounceOnce) {
    Bed w(terWater);
    // A drop spawned at the surface rises and falls back into it: gone there.
    SpawnParticle(pkWater, mcDrop, w.Above(3), MakeV3D(0, 0, -30), MakeRGBA(1, 2, 3), 5);
    SpawnParticle(pkWater, mcSplashDrop, w.Above(3), MakeV3D(0, 0, 0), MakeRGBA(1, 2, 3), 5);
    ASSERT_EQ(LiveParticles(), 2);
    // The splash drop falls at 25 through its spawn height.
    tParticle& fast = const_cast<tParticle&>(ParticleAt(1));
    fast.reference = fast.position.z + 0.1f;
    fast.velocity.z = 25;
    Bed::Frame(1);
    ASSERT_EQ(LiveParticles(), 2);
    EXPECT_EQ(ParticleAt(1).motion, mcDrop);
    EXPECT_NEAR(ParticleAt(1).velocity.z, -12.5f, 1e-4);
    tParticleWorld g = ParticleWorld();
    g.gravity = 400;
    SetParticleWorld(g);
    Bed::Frame(60);
    EXPECT_EQ(LiveParticles(), 0);
}

TEST(Particles, ATickBeyondTheRecordsCountsAsTheLastRecordedOne) {
    Bed w;
    for (int32_t tick = 1; tick <= 20; tick++) {
        if (tick == 20) SpawnParticle(pkDebris, mcDrift, w.Above(5), MakeV3D(120, 0, 0), MakeRGBA(1, 2, 3), 10);
        if (tick == 3) SpawnParticle(pkDebris, mcDrift, w.Above(5), MakeV3D(120, 0, 0), MakeRGBA(1, 2, 3), 10);
        CountParticleFrame();
    }
    const float x = w.Above(5).x;
    StepParticles();
    ASSERT_EQ(LiveParticles(), 2);
    // Born in the third tick: 18 ticks; in the twentieth: as the sixteenth, 5.
    EXPECT_FLOAT_EQ(ParticleAt(0).position.x, x + 18);
    EXPECT_FLOAT_EQ(ParticleAt(1).position.x, x + 5);
    EXPECT_EQ(ParticleAt(0).life, 1200 - 18);
}

TEST(Particles, DirtStainsTheGroundWhereItEndsUnlessACarTakesIt) {
    Bed w;
    tPage& picture = *w.flat.track->Picture();
    const V3D at = w.Above(0.05f);
    const tPoint px = w.flat.track->ProjectToPicture(at);
    const uint32_t before = picture.Row(px.y)[px.x];
    SpawnParticle(pkDirt, mcDrift, at, V3D{}, MakeRGBA(250, 10, 10), 1.0f / 120);
    Bed::Frame(1);
    EXPECT_EQ(LiveParticles(), 0);
    EXPECT_EQ(ParticleStats().stains, 1);
    EXPECT_NE(picture.Row(px.y)[px.x], before);
    EXPECT_EQ(picture.Row(px.y)[px.x] >> 24, before >> 24);
    // The stamped pixel goes to the next draw's dirty hook.
    std::unique_ptr<tPage> canvas = tPage::CreateCleared(32, 32);
    int32_t reported = 0;
    DrawParticlesInto(*canvas, 0, 0, true, [&](const tRect& r) { reported += r.x == px.x && r.y == px.y ? 1 : 0; });
    EXPECT_EQ(reported, 1);
    // A car that takes the dirt leaves no stain.
    SetParticleCatch([](const V3D&, const V3D&, RGBA) { return true; });
    SpawnParticle(pkDirt, mcDrift, at, V3D{}, MakeRGBA(250, 10, 10), 1);
    Bed::Frame(1);
    EXPECT_EQ(LiveParticles(), 0);
    EXPECT_EQ(ParticleStats().stains, 1);
}

TEST(Particles, PixelsAreDepthTested) {
    Bed w;
    const V3D at = w.Above(3);
    const tPoint px = w.flat.track->ProjectToPicture(at);
    SpawnParticle(pkDebris, mcDrift, at, V3D{}, MakeRGBA(200, 100, 50), 1);
    std::unique_ptr<tPage> canvas = tPage::CreateCleared(128, 160);
    for (uint32_t alpha : {10u, 250u}) {
        uint32_t& pixel = canvas->Row(px.y)[px.x];
        pixel = alpha << 24;
        DrawParticlesInto(*canvas, 0, 0, true, nullptr);
        if (alpha == 10) {
            EXPECT_EQ(pixel & 0xFFFFFF, 0xC86432u);
            EXPECT_GT(pixel >> 24, 10u);
        } else {
            EXPECT_EQ(pixel, 250u << 24);
        }
    }
    EXPECT_EQ(ParticleStats().drawn, 1);
    EXPECT_EQ(ParticleStats().hidden, 1);
}

TEST(Particles, WheelPrintsStampBareGroundOnlyAndNotWater) {
    {
        Bed w;
        tPage& picture = *w.flat.track->Picture();
        const V3D at = w.Above(0);
        const tPoint px = w.flat.track->ProjectToPicture(at);
        const uint32_t before = picture.Row(px.y)[px.x];
        // Nothing at no strength; an oil print at full strength takes the pixel near its colour.
        EXPECT_EQ(StampWheelPrint(at, MakeRGBA(24, 20, 32), 0), 0);
        EXPECT_EQ(StampWheelPrint(at, MakeRGBA(24, 20, 32), 255), 4);
        EXPECT_EQ(ParticleStats().prints, 1);
        const uint32_t after = picture.Row(px.y)[px.x];
        EXPECT_EQ(after >> 24, before >> 24);
        EXPECT_LT((after >> 16) & 255, (before >> 16) & 255);
        // Something standing on the ground there keeps its pixels.
        picture.Row(px.y + 1)[px.x + 1] = (picture.Row(px.y + 1)[px.x + 1] & 0xFFFFFFu) | 0xC0000000u;
        EXPECT_EQ(StampWheelPrint(at, MakeRGBA(255, 255, 255), 255), 3);
    }
    // Water takes no print.
    Bed water(terWater);
    EXPECT_EQ(StampWheelPrint(water.Above(0), MakeRGBA(24, 20, 32), 255), 0);
}
