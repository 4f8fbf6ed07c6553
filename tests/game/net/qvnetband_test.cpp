// The catch-up band: pace bytes, the schedule of windows, the reference distance of each kind,
// the factor of a gap, and a computer driver's skill drawn toward the reference.
#include "game/net/qvnetband.h"

#include <gtest/gtest.h>

#include "game/shell/qvconfigfile.h"

namespace {

TEST(NetBand, PaceBytesAndTheirSteps) {
    EXPECT_EQ(EncodePace(1.0), 0);
    EXPECT_EQ(EncodePace(1.1), 50);
    EXPECT_EQ(EncodePace(0.975), -13);  // -12.5 rounds away from zero
    EXPECT_EQ(EncodePace(2.0), 127);
    EXPECT_EQ(EncodePace(0.0), -127);
    EXPECT_DOUBLE_EQ(DecodePace(50), 1.1);
    EXPECT_DOUBLE_EQ(DecodePace(-127), 0.746);
    // A step of 0.01 is five bytes: a jump is held to it, either way; 0 is no limit.
    EXPECT_EQ(LimitPaceStep(0, 50, 0.01), 5);
    EXPECT_EQ(LimitPaceStep(10, -30, 0.01), 5);
    EXPECT_EQ(LimitPaceStep(10, 12, 0.01), 12);
    EXPECT_EQ(LimitPaceStep(10, 90, 0), 90);
    uint8_t kind = 9;
    EXPECT_TRUE(ParseBandReference("leader", kind));
    EXPECT_EQ(kind, brLeader);
    EXPECT_FALSE(ParseBandReference("Leader", kind));
    EXPECT_STREQ(BandReferenceName(brMedian), "median");
}

TEST(NetBand, TheScheduleHoldsEightWindowsAndFallsBack) {
    tPaceSchedule s;
    EXPECT_EQ(s.Get(3), tPaceRow{});
    tPaceRow a{{1, 2, 3, 4}}, b{{-5, 0, 0, 9}};
    s.Set(3, a);
    EXPECT_TRUE(s.Has(3));
    EXPECT_FALSE(s.Has(11));  // the same row, another window
    EXPECT_EQ(s.Get(7), a);   // the newest held before it
    s.Set(11, b);
    EXPECT_EQ(s.Get(11), b);
    s.Set(3, a);  // older than what the row holds: kept out
    EXPECT_EQ(s.Get(11), b);
    EXPECT_EQ(s.Get(2), tPaceRow{});
    EXPECT_FALSE(s.Has(-1));
}

TEST(NetBand, ReferencesOfEachKind) {
    const double d[4] = {1000, 700, 400, 100};
    const bool counted[4] = {true, true, true, true}, person[4] = {true, false, true, false};
    struct Case {
        uint8_t kind;
        double want[4];
    };
    const Case cases[] = {
        {brHumans, {700, 700, 700, 700}},   // the persons' median: 1000 and 400
        {brMedian, {550, 550, 550, 550}},   // of all four
        {brSecond, {700, 700, 700, 700}},
        {brMean, {550, 550, 550, 550}},
        {brLeader, {700, 1000, 1000, 1000}},  // the leader pulled toward the second
    };
    for (const Case& c : cases) {
        double ref[4];
        bool banded[4];
        BandReference(c.kind, d, counted, person, ref, banded);
        for (int i = 0; i < 4; i++) {
            EXPECT_DOUBLE_EQ(ref[i], c.want[i]) << BandReferenceName(c.kind) << " " << i;
            EXPECT_TRUE(banded[i]);
        }
    }
    const bool none[4] = {};
    double ref[4];
    bool banded[4];
    BandReference(brMedian, d, none, person, ref, banded);
    for (int i = 0; i < 4; i++) EXPECT_FALSE(banded[i]);
}

TEST(NetBand, FactorsOfAGap) {
    tBandSettings band;  // dead 150, full 1500, up 0.10, down 0.05, curve 1
    EXPECT_DOUBLE_EQ(BandFactor(band, -150), 1);
    EXPECT_NEAR(BandFactor(band, -1500), 1.1, 1e-6);
    EXPECT_NEAR(BandFactor(band, -3000), 1.1, 1e-6);
    EXPECT_NEAR(BandFactor(band, 825), 0.975, 1e-6);
    band.curve = 2;
    EXPECT_NEAR(BandFactor(band, -825), 1.025, 1e-6);
    band.full = band.dead;  // no slope: all or nothing past the dead zone
    EXPECT_NEAR(BandFactor(band, 151), 0.95, 1e-6);
    EXPECT_DOUBLE_EQ(BandFactor(band, 150), 1);
}

}  // namespace
