#include "game/track/qvtrackroute.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

tTrackRoute Square() {
    tTrackRoute r;
    const float xs[4] = {0, 100, 100, 0}, ys[4] = {0, 0, 100, 100};
    for (int i = 0; i < 4; i++) r.AddNode(tRouteNode{MakeV3D(xs[i], ys[i], 0), float(10 + i)});
    return r;
}

TEST(TrackRoute, NodesLengthsAndDistances) {
    tTrackRoute empty;
    EXPECT_EQ(empty.NodePos(3).position.x, 0);
    EXPECT_EQ(empty.NodePos(3).halfWidth, 0);
    EXPECT_EQ(empty.DistanceAtNode(2), 0);
    tTrackRoute r = Square();
    EXPECT_EQ(r.NodePos(-1).position.y, 100);  // the last node
    EXPECT_EQ(r.NodePos(5).position.x, 100);   // modulo the count
    EXPECT_FLOAT_EQ(r.Length(), 400);
    EXPECT_FLOAT_EQ(r.DistanceAtNode(3), 300);
    // Lengths follow a node added later.
    r.AddNode(tRouteNode{MakeV3D(-100, 100, 0), 10});
    EXPECT_FLOAT_EQ(r.Length(), 300 + 100 + 100 * std::sqrt(2.0f));
}

TEST(TrackRoute, LocateKeepsTheEarlierOfTwoEqualSegments) {
    tTrackRoute r = Square();
    tRoutePos p;
    // (50, 50) is 50 from every segment: segment 0 wins.
    ASSERT_TRUE(r.Locate(MakeV3D(50, 50, 0), p));
    EXPECT_EQ(p.segment, 0);
    EXPECT_FLOAT_EQ(p.t, 0.5f);
    EXPECT_FLOAT_EQ(p.offset, 50);  // left of the direction of travel is positive
    EXPECT_FLOAT_EQ(p.distSq, 2500);
    ASSERT_TRUE(r.Locate(MakeV3D(110, 60, 0), p));
    EXPECT_EQ(p.segment, 1);
    EXPECT_FLOAT_EQ(p.offset, -10);
    EXPECT_FLOAT_EQ(p.distance, 160);
    // Near a previous position only the segments round it count.
    tRoutePos previous;
    r.Locate(MakeV3D(105, 50, 0), previous);
    ASSERT_TRUE(r.LocateNear(MakeV3D(-20, 60, 0), previous, 0, p));
    EXPECT_EQ(p.segment, 1);
    ASSERT_TRUE(r.LocateNear(MakeV3D(-20, 60, 0), previous, 4, p));  // a radius of the whole route: Locate
    EXPECT_EQ(p.segment, 3);
    tRoutePos none;
    EXPECT_FALSE(tTrackRoute().Locate(MakeV3D(1, 1, 0), none));
    EXPECT_FALSE(none.valid);
}

TEST(TrackRoute, AdvanceWrapsOverTheLap) {
    tTrackRoute r = Square();
    tRoutePos start;
    r.Locate(MakeV3D(0, 0, 0), start);
    tRoutePoint q;
    ASSERT_TRUE(r.Advance(start, 400, q));  // one lap: back at the start
    EXPECT_FLOAT_EQ(q.position.x, 0);
    EXPECT_FLOAT_EQ(q.position.y, 0);
    ASSERT_TRUE(r.Advance(start, 650, q));  // 250 into the lap
    EXPECT_EQ(q.pos.segment, 2);
    EXPECT_FLOAT_EQ(q.position.x, 50);
    EXPECT_FLOAT_EQ(q.position.y, 100);
    EXPECT_FLOAT_EQ(q.direction.x, -1);
    EXPECT_FLOAT_EQ(q.halfWidth, 12.5f);
    EXPECT_FLOAT_EQ(q.pos.distance, 250);
    ASSERT_TRUE(r.Advance(start, -5, q));  // no going back
    EXPECT_FLOAT_EQ(q.position.x, 0);
    EXPECT_FALSE(r.Advance(tRoutePos(), 10, q));
    // Segments of no length are passed over; a route of no length gives no point.
    tTrackRoute d;
    d.AddNode(tRouteNode{MakeV3D(0, 0, 0), 5});
    d.AddNode(tRouteNode{MakeV3D(0, 0, 0), 5});
    d.AddNode(tRouteNode{MakeV3D(10, 0, 0), 5});
    tRoutePos at;
    ASSERT_TRUE(d.Locate(MakeV3D(5, 1, 0), at));
    EXPECT_EQ(at.segment, 1);
    tTrackRoute flat;
    flat.AddNode(tRouteNode{MakeV3D(3, 3, 0), 5});
    flat.AddNode(tRouteNode{MakeV3D(3, 3, 0), 5});
    tRoutePos made;
    made.valid = 1;
    EXPECT_FALSE(flat.Advance(made, 1, q));
}

}  // namespace
