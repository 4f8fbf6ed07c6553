// The race-over overlay: the time text, the rank line and medal a record gives, the tier that
// starts the celebration, the world bar's curves, the spark limit and the physics' step limit.
#include "game/race/qvraceover.h"

#include <gtest/gtest.h>

#include "game/race/qvworldtimes.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Fills a score whose ranked flag and rank are set apart, so a row can hold rank 1 and still be
// unranked. The time is fixed at 65420 ms, since neither the rank line nor the tier is checked
// against it.
tRaceScore Record(bool ranked, int32_t rank, int32_t worldPlace = 0, int32_t drivers = 0) {
    tRaceScore r;
    r.has = true;
    r.ranked = ranked;
    r.raceRank = rank;
    r.raceMs = 65420;
    r.worldPlace = worldPlace;
    r.worldDrivers = drivers;
    return r;
}

TEST(RaceOver, TimesReadInMinutesSecondsAndHundredths) {
    EXPECT_EQ(RaceTimeText(65420), "1:05.42");
    // Hundredths are cut, not rounded: 65429 ms still reads .42, so a shown time is never later
    // than the real one.
    EXPECT_EQ(RaceTimeText(65429), "1:05.42");
    EXPECT_EQ(RaceTimeText(0), "0:00.00");
    EXPECT_EQ(RaceTimeText(725999), "12:05.99");
}

TEST(RaceOver, TheRecordGivesTheRankLineAndTheCelebration) {
    struct {
        const char* name;
        tRaceScore record;
        const char* line;
        int32_t tier;
    } rows[] = {
        {"a new record, whatever the world says", Record(true, 1, 37, 1000), "NEW RECORD", 3},
        {"second best, no world place", Record(true, 2), "2ND BEST TIME", 0},
        {"second best, in the world's ten", Record(true, 2, 5, 1000), "2ND BEST TIME", 2},
        {"third best, top one percent", Record(true, 3, 11, 2000), "3RD BEST TIME", 1},
        {"fourth", Record(true, 4), "", 0},
        {"unranked first", Record(false, 1), "", 0},
        {"no score", tRaceScore(), "", 0},
    };
    // Rank 1 outweighs the world place, as 37th of 1000 still gives tier 3. Below that the tier
    // comes from the world: 5th is inside the ten and gives 2, while 11th of 2000 is 0.55 percent
    // and gives 1.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RankLineText(r.record), r.line);
        EXPECT_EQ(CelebrationTier(r.record), r.tier);
    }
}

TEST(RaceOver, TheWorldBarRisesFromNothingToAllAndItsBellPeaksInTheMiddle) {
    const int32_t knots[][2] = {{0, 0}, {16, 20}, {32, 135}, {48, 404}, {64, 705}, {80, 894}, {96, 972}, {112, 995}, {127, 1000}};
    for (const auto& k : knots) EXPECT_EQ(WorldBarEntry(k[0]), k[1]) << k[0];
    for (int32_t i = 1; i < kWorldBarEntries; i++) EXPECT_GE(WorldBarEntry(i), WorldBarEntry(i - 1)) << i;
    EXPECT_EQ(WorldBellEntry(0), 1);
    EXPECT_EQ(WorldBellEntry(127), 1);
    // The peak is a plateau of twelve entries, 45 to 56, a little before the middle of the 128.
    for (int32_t i = 45; i <= 56; i++) EXPECT_EQ(WorldBellEntry(i), 11) << i;
    for (int32_t i = 0; i < kWorldBarEntries; i++) {
        EXPECT_GE(WorldBellEntry(i), 1);
        EXPECT_LE(WorldBellEntry(i), 11);
    }
    EXPECT_EQ(WorldBarMarker(0), 0);
    EXPECT_EQ(WorldBarMarker(1000), 127);
    // The marker runs the curve backwards: entry 32 holds 135, so 135 leads back to 32.
    EXPECT_EQ(WorldBarMarker(135), 32);
    EXPECT_EQ(WaitingText(1), "WAITING FOR 1 MORE CAR TO FINISH");
    EXPECT_EQ(WaitingText(3), "WAITING FOR 3 MORE CARS TO FINISH");
    // The count is capped at 4, so 9 reads as 4.
    EXPECT_EQ(WaitingText(9), "WAITING FOR 4 MORE CARS TO FINISH");
}

TEST(RaceOver, SparksStopAtTheirLimitAndALongFrameStepsATenth) {
    TestMachine tm;
    ResetRaceOver();
    StepCelebrationForTest(3, 100.0);
    for (int32_t i = 0; i < 20; i++) BurstForTest(160, 60);
    EXPECT_EQ(CelebrationCounts().sparks, kMaxSparks);
    ResetRaceOver();
    StepCelebrationForTest(1, 50.0);
    BurstForTest(160, 60);
    tSparkState before = SparkForTest(0);
    // Slot 0 must hold a living spark, or the age checked below would say nothing about stepping.
    ASSERT_GT(before.life, 0.0f);
    // Half a second later the sparks have aged by a tenth only.
    StepCelebrationForTest(1, 50.5);
    EXPECT_NEAR(SparkForTest(0).age, 0.1f, 1e-5);
    ResetRaceOver();
    EXPECT_FALSE(CelebrationCounts().started);
}

}  // namespace
