// Racing lines over made-up routes: the curve, distances, samples, curvature and speeds.
#include "game/sim/qvracingline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/testmachine.h"

using testing_support::ErrorOf;

namespace {

// Nodes stand at equal angles round (1000, 1000), turning from +x towards +y; 8 nodes are 45
// degrees apart.
tTrackRoute Circle(float radius, int32_t nodes) {
    tTrackRoute r;
    for (int32_t k = 0; k < nodes; k++) {
        float a = float(2 * kPi) * float(k) / float(nodes);
        tRouteNode n;
        n.position = MakeV3D(1000 + radius * std::cos(a), 1000 + radius * std::sin(a), 0);
        n.halfWidth = 30;
        r.AddNode(n);
    }
    return r;
}

// A long thin loop: two straights of 800 joined by tight ends.
tTrackRoute Stadium() {
    tTrackRoute r;
    auto add = [&](float x, float y) {
        tRouteNode n;
        n.position = MakeV3D(x, y, 0);
        n.halfWidth = 30;
        r.AddNode(n);
    };
    // Nodes 0 to 20 run out along y = 100 and 21 to 41 come back along y = 300, so callers must
    // pass 42 offsets. Each end is a single segment 200 long.
    for (int32_t i = 0; i <= 20; i++) add(100 + 40.0f * float(i), 100);
    for (int32_t i = 20; i >= 0; i--) add(100 + 40.0f * float(i), 300);
    return r;
}

TEST(RacingLine, BuildsFourPointsPerNodeOnItsOffsets) {
    tTrackRoute route = Circle(300, 40);
    tRacingLine line(route, tInt32s(40, 20));
    ASSERT_EQ(line.PointCount(), 160);
    // Distances are measured along the route, not along the offset curve: about 1885 here, though
    // a circle of radius 280 is only about 1759 round.
    EXPECT_EQ(line.Length(), route.Length());
    for (int32_t i = 0; i < line.PointCount(); i++) {
        const tLinePoint& p = line.Point(i);
        // Offset 20 to the left of a counter-clockwise circle: inside, radius 280.
        EXPECT_NEAR(std::hypot(p.position.x - 1000, p.position.y - 1000), 280, 1.5f) << i;
        EXPECT_NEAR(p.offset, 20, 1.5f) << i;
        EXPECT_NEAR(p.curvature, 1.0f / 280, 0.0003f) << i;
        EXPECT_NEAR(V3DLength(p.direction), 1, 1e-4);
        // Point i lies i % 4 quarters along the segment that starts at node i / 4: point 6 is half
        // way from node 1 to node 2.
        EXPECT_FLOAT_EQ(p.distance, route.DistanceAtNode(i / 4) + route.SegmentLength(i / 4) * float(i % 4) / 4);
    }
}

TEST(RacingLine, StraightsHaveNoCurvatureAndTheSharpestBendIsFoundAcrossTheStart) {
    tRacingLine line(Stadium(), tInt32s(42, 0));
    // Point 40 is node 10, the middle of the first straight.
    EXPECT_FLOAT_EQ(line.Point(40).curvature, 0);
    EXPECT_FLOAT_EQ(line.MaxBetween(600, 300), 0);
    float end = line.Point(79).curvature;  // the turn at node 20
    EXPECT_GT(end, 0.01f);
    // MaxBetween takes the far distance first and the near one second. Node 20 is point 80, so the
    // range from point 76 to 82 spans the corner, and its sharpest value must be at one of the
    // three points around that node.
    EXPECT_FLOAT_EQ(line.MaxBetween(line.Point(82).distance, line.Point(76).distance), std::max({line.Point(79).curvature, line.Point(80).curvature, line.Point(81).curvature}));
    // From near the end of the lap past the start: the other end's bend counts.
    EXPECT_GT(line.MaxBetween(line.Length() + 50, line.Length() - 50), 0.01f);
}

TEST(RacingLine, SamplesDistancesAndFindsItselfAgain) {
    tRacingLine line(Circle(300, 40), tInt32s(40, -10));
    const float len = line.Length();
    // A distance of the whole length is the start again.
    tLineSample s0 = line.SampleAt(0), sl = line.SampleAt(len);
    EXPECT_EQ(line.IndexAtDistance(len), 0);
    EXPECT_FLOAT_EQ(sl.position.x, s0.position.x);
    // A negative distance counts back from the end, so -1 falls in the stretch after the last
    // point.
    EXPECT_EQ(line.IndexAtDistance(-1), line.PointCount() - 1);
    for (float d : {0.0f, 3.0f, 517.5f, len - 2, len + 40, -25.0f}) {
        tLineSample s = line.SampleAt(d);
        // fmod keeps the sign of its first argument, so the length is added and the remainder
        // taken again: -25 becomes len - 25, and len + 40 becomes 40.
        float want = std::fmod(std::fmod(d, len) + len, len);
        EXPECT_NEAR(s.distance, want, 1e-3) << d;
        // Found from a hint 30 either way, and from a point beside the line.
        V3D beside = MakeV3D(s.position.x - s.direction.y * 6, s.position.y + s.direction.x * 6, 0);
        // Near the start and the end these hints fall below 0 or beyond the length, so DistanceOf
        // must accept hints outside the lap.
        for (float hint : {want - 30, want + 30}) {
            float got = line.DistanceOf(beside, hint);
            float err = std::fabs(got - want);
            // The error is taken the short way round: a result 0.1 before the end, where 0 is
            // wanted, is off by 0.1 and not by nearly a whole lap.
            EXPECT_LT(std::min(err, len - err), 0.5f) << d << " hint " << hint;
        }
    }
}

TEST(RacingLine, SpeedsArePerNodeAndBlendOnlyBetweenTwoSpeeds) {
    tRacingLine line(Circle(300, 8), tInt32s(8, 0));
    tInt32s speeds = {100, 0, 200, 240, 0, 0, 0, 0};
    line.SetSpeeds(speeds, 0.8f);
    ASSERT_TRUE(line.HasSpeeds());
    EXPECT_FLOAT_EQ(line.Skill(), 0.8f);
    // A speed of 0 means that the node has none. Node 0 is followed by such a node, so its 100
    // holds at point 0 alone and does not fade out. Nodes 2 and 3 both have speeds, so points 8 to
    // 11 climb from 200 towards 240 in quarters of 40.
    const float want[12] = {100, 0, 0, 0, 0, 0, 0, 0, 200, 210, 220, 230};
    for (int32_t i = 0; i < 12; i++) EXPECT_FLOAT_EQ(line.SpeedAt(i), want[i]) << i;
    EXPECT_EQ(line.NextSpeedPoint(1), 8);
    // The search includes the point it starts from.
    EXPECT_EQ(line.NextSpeedPoint(8), 8);
    EXPECT_EQ(line.NextSpeedPoint(13), 0);  // wraps past the end
    // Setting speeds replaces the earlier ones, and all zeros leave the line without speeds, so
    // the search returns -1.
    line.SetSpeeds(tInt32s(8, 0), 1);
    EXPECT_FALSE(line.HasSpeeds());
    EXPECT_EQ(line.SpeedAt(3), 0);
    EXPECT_EQ(line.NextSpeedPoint(3), -1);
}

TEST(RacingLine, CountsMustMatchTheRouteAndAShortRouteGivesNoLine) {
    testing_support::TestMachine tm;  // the errors are logged
    tTrackRoute route = Circle(300, 8);
    EXPECT_EQ(ErrorOf([&] { tRacingLine(route, tInt32s(7, 0)); }), "Racing line has 7 offsets for a route of 8 nodes");
    tRacingLine line(route, tInt32s(8, 0));
    EXPECT_EQ(ErrorOf([&] { line.SetSpeeds(tInt32s(9, 100), 1); }), "Racing line has 9 speeds for a route of 8 nodes");
    // The offset count matches here, so nothing is thrown: two nodes are too few for a curve, and
    // the line stays empty but can still be queried.
    tRacingLine shortLine(Circle(300, 2), tInt32s(2, 0));
    EXPECT_EQ(shortLine.PointCount(), 0);
    EXPECT_EQ(shortLine.DistanceOf(MakeV3D(0, 0, 0), 0), 0);
}

}  // namespace
