#include "game/sim/qvtyres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

namespace {

using testing_support::Disc;

int32_t Dot(const tTreadRun& r, float angle) {
    const tRotationEntry& e = RotationAt(angle);
    return r.x * e.s + r.y * e.c;
}

class TyreTest : public ::testing::Test {
protected:
    void SetUp() override { InitTyres(); }
};

TEST_F(TyreTest, RollDirtiesTheContactZoneAndCleaningFlingsTheTopOff) {
    tTyreShape shape(Disc(true));
    ASSERT_GT(shape.MainRuns(), 0);
    EXPECT_EQ(shape.Grid().palette.size(), 3u + 8u);
    tTyre tyre(shape, TyreSeed(1, 2));
    tyre.Roll(0, 0);
    EXPECT_GT(tyre.dirtyRuns, 0);
    EXPECT_GT(tyre.mudCount, 0);
    EXPECT_TRUE(tyre.modelChanged);
    for (int32_t r = 0; r < shape.MainRuns(); r++) {
        const tTreadRun& run = shape.Runs()[size_t(r)];
        uint8_t now = tyre.Voxels()[shape.RunVoxels()[run.first]];
        if (Dot(run, 0) >= shape.contact) {
            EXPECT_EQ(now, shape.RampBase(0) + run.level);
        } else {
            EXPECT_EQ(now, run.clean);
        }
    }
    // No turn, nothing cleaned.
    int32_t dirty = tyre.dirtyRuns;
    uint32_t state = tyre.random;
    tyre.Clean(0, 0);
    EXPECT_EQ(tyre.dirtyRuns, dirty);
    // A turn of the top arc cleans every dirty run in the top zone at once, and leaves the
    // random sequence as it was.
    tyre.Clean(shape.topArc, 0);
    EXPECT_EQ(tyre.random, state);
    int32_t left = 0;
    for (int32_t r = 0; r < shape.MainRuns(); r++) {
        const tTreadRun& run = shape.Runs()[size_t(r)];
        bool isDirty = tyre.Voxels()[shape.RunVoxels()[run.first]] != run.clean;
        if (Dot(run, 0) >= shape.top) {
            EXPECT_FALSE(isDirty);
        }
        left += isDirty;
    }
    EXPECT_EQ(tyre.dirtyRuns, left);
    EXPECT_GT(left, 0);  // the contact zone reaches lower than the top zone
    tyre.RepaintStains(false);
    EXPECT_EQ(tyre.dirtyRuns, 0);
    EXPECT_EQ(tyre.mudCount, 0);
    EXPECT_EQ(tyre.Voxels(), shape.Grid().voxels);
}

TEST_F(TyreTest, ShapesWithoutRubberAndShapesThatDoNotFit) {
    tTyreShape plain(Disc(false));
    EXPECT_EQ(plain.MainRuns(), int32_t(plain.Runs().size()));
    tTyreShape ringed(Disc(true));
    EXPECT_GT(int32_t(ringed.Runs().size()), ringed.MainRuns());
    testing_support::TestMachine machine;
    try {
        tTyreShape full(Disc(true, 250));
        FAIL() << "a full palette was taken";
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "tyre: a wheel of 253 keys has no room for its stains");
    }
}

TEST_F(TyreTest, SeedsShakeAndRumble) {
    tTyreShape shape(Disc(true));
    EXPECT_EQ(tTyre(shape, 0).random, 1u);
    EXPECT_EQ(TyreSeed(0, 0), 0x9E3779B1u);
    EXPECT_EQ(TyreSeed(1, 3), 8u * 0x9E3779B1u);
    tShake s;
    s.Add(3);
    EXPECT_EQ(s.value, 1.0f);
    s.Fade(0.08f);
    EXPECT_NEAR(s.value, 0.5f, 1e-5);
    s.Add(0.2f);
    EXPECT_NEAR(s.value, 0.5f, 1e-5);
    for (int32_t i = 0; i < 100; i++) s.Fade(1 / 120.0f);
    EXPECT_EQ(s.value, 0.0f);
}

TEST_F(TyreTest, RumbleByTerrain) {
    testing_support::TestMachine machine;
    testing_support::LoadSimTables();
    // The test table's roughness is 0.1 x (id mod 3), grain 8.
    tRumble r = Rumble(100, terTarmac, terGrass);  // 0.2 and 0.2
    EXPECT_NEAR(r.amplitude, 0.25f * 0.5f * 0.4f, 1e-6);
    EXPECT_NEAR(r.frequency, 100.0f / 8, 1e-4);
    EXPECT_EQ(Rumble(0, terTarmac, terGrass).frequency, 0.0f);
    EXPECT_EQ(Rumble(400, terMud, terMud).amplitude, 0.0f);  // mud: id 9, not rough
}

// Tyres on a car: mud stains the tread and piles on the face, oil stains it without mud, speed
// on clean tarmac flings it all off again; dirt is drawn, never felt, and a headless run makes
// none.
TEST_F(TyreTest, ACarsTyresCollectWhatTheyRollThroughAndFlingItOff) {
    testing_support::TestMachine machine;
    testing_support::LoadSimTables();
    tTyreShape shape(Disc(true));
    struct Totals {
        int32_t dirty = 0, mud = 0;
    };
    auto totals = [](const tCar& car) {
        Totals t;
        for (int32_t w = 0; w < 4; w++) {
            t.dirty += car.Tyre(w)->dirtyRuns;
            t.mud += car.Tyre(w)->mudCount;
        }
        return t;
    };
    struct Case {
        int32_t terrain;
        bool headless;
        bool mud;  // mud piles on the face
    } cases[] = {{terMud, false, true}, {terOil, false, false}, {terMud, true, false}};
    for (const Case& c : cases) {
        testing_support::TestGround ground(8000, 400);
        ground.Add({300, 0, 420, 400, c.terrain});
        tCar car(tCarChassis{}, ground), plain(tCarChassis{}, ground);
        car.AttachTyres(shape, 2);
        EXPECT_EQ(car.Tyre(3)->random, TyreSeed(2, 3));
        Simulating = c.headless;
        SimTick = 0;
        for (tCar* k : {&car, &plain}) {
            k->heading = float(kPi);
            k->position = MakeV3D(200, 200, -4.27f);
            k->velocity = MakeV3D(60, 0, 0);
        }
        Totals after{}, peak{};
        for (int32_t t = 0; t < 120 * 8; t++) {
            for (tCar* k : {&car, &plain}) {
                k->controls = tCarControls{};
                k->controls.accelerate = k->HorizontalSpeed() < (k->position.x < 500 ? 60.0f : 250.0f) ? 1.0f : 0.0f;
                k->Step();
            }
            SimTick++;
            Totals now = totals(car);
            if (car.position.x < 500) after = now;
            peak.dirty = std::max(peak.dirty, now.dirty);
            peak.mud = std::max(peak.mud, now.mud);
        }
        Simulating = false;
        tCarState a, b;
        car.GetCarState(a);
        plain.GetCarState(b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << TerrainName(c.terrain);
        Totals end = totals(car);
        if (c.headless) {
            EXPECT_EQ(peak.dirty + peak.mud, 0);
            continue;
        }
        EXPECT_GT(after.dirty, 4 * 3) << TerrainName(c.terrain);
        EXPECT_EQ(after.mud > 0, c.mud) << TerrainName(c.terrain);
        EXPECT_LT(end.dirty, after.dirty / 4) << TerrainName(c.terrain);
        EXPECT_EQ(end.mud, 0) << TerrainName(c.terrain);
        for (int32_t w = 0; w < 4; w++) EXPECT_GT(car.TyreAngle(w), 0.0f);
    }
}

// One oily wheel fills the coat to full grip loss (64) in about a second; a full coat dries in
// exactly four.
TEST(CoatStep, FillsAndDriesOnTheTick) {
    int32_t a = 0, t = 0;
    for (; a < 64; t += 2) a = CoatStep(a, 1, t, 2);
    EXPECT_NEAR(t / 120.0, 1.0, 0.05);
    a = 255;
    for (t = 0; a > 0; t += 2) a = CoatStep(a, 0, t, 2);
    EXPECT_EQ(t, 480);
    EXPECT_EQ(CoatStep(250, 4, 7, 2), 255);
    EXPECT_EQ(CoatStep(1, 0, 0, 2), 0);
}

}  // namespace
