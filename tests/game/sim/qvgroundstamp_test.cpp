/*
 * Ground stamps are laid on a small flat track and stepped by tick, and the tests then count
 * terrain cells or read picture pixels to see what was painted. Lay takes the terrain, the
 * outline's seed, the growth in steps, the start tick and the reach. StepGroundStamps gets just a
 * tick, so the growing stamps are module state shared by the calls, and the tests pass it rising
 * ticks. The terrain map and the picture are checked separately, because a stamp can change the
 * first and leave the second.
 */
#include "game/sim/qvgroundstamp.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvsimclock.h"
#include "support/trackfiles.h"

namespace {

constexpr int32_t kSide = testing_support::kFlatSide;
using tStampTrack = testing_support::FlatTrack;
using testing_support::tLogMark;

TEST(GroundStamps, AStampGrowsFromAQuarterOfItsAreaToItsOutlineOverItsSteps) {
    tStampTrack t;
    // The growth of 240 steps starts at tick 10, so tick 9 is too early, tick 130 is half way and
    // tick 250 is the end.
    t.Lay(terOil, 7, 240, 10, 12);
    StepGroundStamps(9);
    EXPECT_EQ(t.Count(terOil), 0);
    StepGroundStamps(10);
    int32_t first = t.Count(terOil);
    StepGroundStamps(130);
    int32_t half = t.Count(terOil);
    StepGroundStamps(250);
    int32_t whole = t.Count(terOil);
    EXPECT_EQ(GroundStampsGrowing(), 0);
    EXPECT_GT(first, 0);
    // The area grows linearly: a quarter at the start, five eighths half way.
    EXPECT_NEAR(double(first) / whole, 0.25, 0.08);
    // A quarter plus half of the remaining three quarters: 0.25 + 0.75 * 120 / 240 = 0.625. The
    // margin allows for whole cells and an uneven outline.
    EXPECT_NEAR(double(half) / whole, 0.625, 0.08);
    EXPECT_EQ(t.At(64, 64), terOil);
    EXPECT_EQ(t.At(2, 2), terGrass);
    // The picture under the centre shows the oil painter's colour, its depth kept.
    uint32_t pixel = t.track->Picture()->Row(64)[64];
    RGBA oil = OilPainter(64, 64);
    // The top byte is the depth, 0x40 or 64 on this flat ground, and the repaint may change just
    // the three colour bytes below it.
    EXPECT_EQ(pixel, 0x40000000u | uint32_t(oil.r) << 16 | uint32_t(oil.g) << 8 | oil.b);
    tRect repainted = TakeStampRepaints();
    EXPECT_FALSE(RectEmpty(repainted));
    // Taking the repaint area also empties it, so a second call has nothing to report.
    EXPECT_TRUE(RectEmpty(TakeStampRepaints()));
}

TEST(GroundStamps, OneStepStampsComeInTwoTicksAndTheSameSeedGivesTheSameOutline) {
    tStampTrack t;
    // With one growth step the stamp is laid at tick 0 and whole at tick 1. Half the reach covers
    // a quarter of the area, which is why the first count is compared with 0.25.
    t.Lay(terSand, 99, 1, 0, 10);
    StepGroundStamps(0);
    int32_t first = t.Count(terSand);
    StepGroundStamps(1);
    int32_t whole = t.Count(terSand);
    // Rounded up, the start tick takes the inner half of the reach, the next one the rest.
    EXPECT_NEAR(double(first) / whole, 0.25, 0.08);
    // The same stamp again on a fresh map: the same cells; another seed: another outline.
    auto outline = [](uint32_t seed) {
        // A new track for each outline keeps cells of an earlier stamp out of the comparison. A
        // growth of 0 steps is finished on its start tick, so one step call is enough.
        tStampTrack u;
        u.Lay(terMud, seed, 0, 0, 10);
        StepGroundStamps(0);
        std::vector<uint8_t> cells;
        for (int32_t r = 0; r < kSide; r++)
            for (int32_t c = 0; c < kSide; c++) cells.push_back(u.At(c, r));
        return cells;
    };
    EXPECT_EQ(outline(5), outline(5));
    EXPECT_NE(outline(5), outline(6));
}

TEST(GroundStamps, OilAndMudAreNeverStampedOverWhileSandIsAndHeadlessRunsLeaveThePicture) {
    {
        tStampTrack t;
        t.Lay(terOil, 1, 0, 0, 8);
        StepGroundStamps(0);
        int32_t oil = t.Count(terOil);
        t.Lay(terMud, 2, 0, 1, 8);
        StepGroundStamps(1);
        EXPECT_EQ(t.Count(terOil), oil);
        // The sand reaches 20 cells round the same centre, well past the oil's 8, yet the oil
        // count must not drop.
        t.Lay(terSand, 3, 0, 2, 20);
        StepGroundStamps(2);
        EXPECT_EQ(t.Count(terOil), oil);  // sand does not cover oil either
        t.Lay(terSand, 4, 0, 3, 20, 60, 60);
        StepGroundStamps(3);
        EXPECT_GT(t.Count(terSand), 0);
    }
    {
        // Water is left alone.
        tStampTrack t(terWater);
        t.Lay(terOil, 1, 0, 0, 8);
        StepGroundStamps(0);
        EXPECT_EQ(t.Count(terOil), 0);
    }
    {
        tStampTrack t;
        Simulating = true;
        // The whole picture is copied before the stamp. The terrain must still change while
        // simulating, since that is the part the cars drive on.
        std::vector<uint32_t> before(t.track->Picture()->pixels, t.track->Picture()->pixels + kSide * kSide);
        t.Lay(terOil, 1, 0, 0, 8);
        StepGroundStamps(0);
        EXPECT_GT(t.Count(terOil), 0);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), t.track->Picture()->pixels));
    }
}

TEST(GroundStamps, ThePictureIsRepaintedOnBareGroundButNotUnderWhatStandsAboveIt) {
    tStampTrack t;
    // A post at cell (64, 60) whose picture pixels stand 3 rows above the ground.
    for (int32_t y = 57; y <= 60; y++) t.track->Picture()->Row(y)[64] = uint32_t(64 + 60 - y + 3) << 24 | 0x101010u;
    t.Lay(terOil, 1, 0, 0, 10);
    StepGroundStamps(0);
    // The terrain under the post turns to oil even though its pixel keeps the post's colour;
    // column 65 beside it is bare and is repainted.
    EXPECT_EQ(t.At(64, 60), terOil);
    EXPECT_EQ(t.track->Picture()->Row(60)[64] & 0xFFFFFFu, 0x101010u);
    RGBA oil = OilPainter(65, 60);
    EXPECT_EQ(t.track->Picture()->Row(60)[65] & 0xFFFFFFu, uint32_t(oil.r) << 16 | uint32_t(oil.g) << 8 | oil.b);
}

TEST(GroundStamps, TheSeventeenthStampAndOverlongGrowthsAreWarnedOnce) {
    tStampTrack t;
    tLogMark log;
    // Eighteen stamps are asked for and sixteen fit, so the last two are refused while the earlier
    // ones keep growing.
    for (int32_t i = 0; i < 18; i++) t.Lay(terSand, uint32_t(i + 1), 2000, 0, 4, float(16 + 5 * i), 30);
    EXPECT_EQ(GroundStampsGrowing(), kStampSlots);
    EXPECT_EQ(GroundStampPeak(), kStampSlots);
    EXPECT_TRUE(log.Has("ground stamps: 16 growing, all there is room for; this one is not laid"));
    EXPECT_TRUE(log.Has("ground stamps: a growth of 2000 steps cut to 960"));
    // Growth was cut to the limit and began at tick 0, so this single late step finishes all the
    // stamps; no steps in between are needed.
    StepGroundStamps(kMaxStampSteps);
    EXPECT_EQ(GroundStampsGrowing(), 0);
}

TEST(GroundStamps, TheNoiseTableIsAPermutationAndThePaintersStayInTheirColours) {
    std::vector<int32_t> seen(256, 0);
    // The entries are used as indexes into a tally. 256 entries that give 256 tallies of exactly
    // one mean that each value from 0 to 255 occurs once.
    for (int32_t i = 0; i < 256; i++) seen[NoiseTable()[i]]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
    for (int32_t y = 0; y < 40; y += 3)
        for (int32_t x = 0; x < 40; x += 5) {
            RGBA oil = OilPainter(x, y), mud = MudPainter(x, y), sand = SandPainter(x, y);
            EXPECT_GE(oil.r, 18);
            EXPECT_LE(oil.r, 33);
            EXPECT_GE(mud.r, 82);
            EXPECT_LE(mud.r, 93);
            EXPECT_NEAR(sand.r, 176, 16);
        }
    EXPECT_EQ(StampPainterFor(terSand), &SandPainter);
    EXPECT_EQ(StampPainterFor(terMud), &MudPainter);
    // Water gets the oil painter here, so asking for a terrain other than the three stamp kinds
    // still gives a painter.
    EXPECT_EQ(StampPainterFor(terWater), &OilPainter);
}

}  // namespace
