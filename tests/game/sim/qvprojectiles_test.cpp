/*
 * Launches blobs over a flat track, steps them by tick number and checks flight, landing, slot
 * reuse and the lookups by kind. The slot a launch returns is the handle for later queries. Flight
 * and ground are stepped separately: a landing only starts a stamp, and the terrain is read after
 * the stamp's own steps.
 */
#include "game/sim/qvprojectiles.h"

#include <gtest/gtest.h>

#include "game/content/qvgarage.h"
#include "game/sim/qvgroundstamp.h"
#include "support/trackfiles.h"

namespace {

using tStampTrack = testing_support::FlatTrack;

tProjectileLaunch Blob(int32_t tick, V3D at, V3D velocity, float radius = 10) {
    tProjectileLaunch l;
    l.tick = tick;
    l.car = 0;
    l.kind = pjMud;
    l.radius = radius;
    l.position = at;
    l.velocity = velocity;
    return l;
}

TEST(Projectiles, ABlobFliesFromTheTickAfterItsLaunchAndLaysAStampWhereItLands) {
    tStampTrack t;
    V3D start = tStampTrack::Cell(64, 64);
    start.z = -40;
    int32_t slot = LaunchProjectile(t.track.get(), Blob(100, start, MakeV3D(0, 0, -20)));
    StepProjectiles(100);
    EXPECT_TRUE(ProjectileInFlight(slot));
    V3D one = ProjectilePositionAt(slot, 1);
    // Z grows downwards. One tick is 1/120 s, so the launch speed lifts the blob by 20 / 120 =
    // 0.167 while gravity pulls it back a little.
    EXPECT_FLOAT_EQ(one.z, -40 - 20.0f / 120 + 0.5f * World.gravity / (120.0f * 120.0f));
    int32_t tick = 100;
    while (ProjectileInFlight(slot) && tick < 400) StepProjectiles(++tick);
    EXPECT_FALSE(ProjectileInFlight(slot));
    EXPECT_EQ(GroundStampsGrowing(), 1);
    StepGroundStamps(tick + 240);
    EXPECT_EQ(t.At(64, 64), terMud);
    ASSERT_EQ(ProjectileLaunches().size(), 1u);
    EXPECT_EQ(ProjectileLaunches()[0].tick, 100);
}

TEST(Projectiles, ABlobOffTheMapVanishesAndANinthTakesTheRingsSlot) {
    tStampTrack t;
    V3D far = tStampTrack::Cell(-500, -500);
    LaunchProjectile(t.track.get(), Blob(0, far, MakeV3D(0, 0, 0)));
    // The limit is inclusive: the blob still flies at kMaxFlightTicks and goes one tick later,
    // leaving no stamp.
    StepProjectiles(kMaxFlightTicks);
    EXPECT_EQ(ProjectilesInFlight(), 1);
    StepProjectiles(kMaxFlightTicks + 1);
    EXPECT_EQ(ProjectilesInFlight(), 0);
    EXPECT_EQ(GroundStampsGrowing(), 0);
    for (int32_t i = 0; i < kProjectileSlots; i++)
        EXPECT_EQ(LaunchProjectile(t.track.get(), Blob(2000, far, V3D{}, float(i))), i);
    // With every slot taken a launch still succeeds, replacing slot 0 and then slot 1.
    EXPECT_EQ(LaunchProjectile(t.track.get(), Blob(2000, far, V3D{}, 42)), 0);
    EXPECT_EQ(LaunchProjectile(t.track.get(), Blob(2000, far, V3D{}, 43)), 1);
    EXPECT_FLOAT_EQ(ProjectileSlotLaunch(0).radius, 42);
    EXPECT_EQ(ProjectilesInFlight(), kProjectileSlots);
}

TEST(Projectiles, KindsByName) {
    uint8_t kind = 9;
    EXPECT_TRUE(ProjectileKindByName("sand", kind));
    EXPECT_EQ(kind, pjSand);
    EXPECT_FALSE(ProjectileKindByName("Sand", kind));
    // A failed lookup overwrites kind with pjOil instead of leaving pjSand.
    EXPECT_EQ(kind, pjOil);
    EXPECT_EQ(ProjectileTerrain(pjMud), terMud);
    EXPECT_EQ(ProjectileColour(pjOil, 3).r, 26);
}

}  // namespace
