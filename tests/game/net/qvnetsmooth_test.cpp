// Remote-car smoothing: fades and snap scales, the carry's limits and transform, and the
// copies' offsets that corrections leave, faded and dropped past the snap limits.
#include "game/net/qvnetsmooth.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "support/simworld.h"
#include "support/testmachine.h"

namespace {

TEST(NetSmooth, FadesAndSnapScales) {
    EXPECT_NEAR(FadeFactor(100, 0.1), std::exp(-1.0), 1e-12);  // a 30-unit jump shrinks by e every 100 ms
    EXPECT_NEAR(FadeFactor(30, 0.03), std::exp(-1.0), 1e-12);
    EXPECT_EQ(FadeFactor(0, 0.1), 0);
    EXPECT_EQ(SnapScale(60), 1);
    EXPECT_EQ(SnapScale(240), 2);
    EXPECT_EQ(SnapScale(600), 5);   // the snap limits five-fold, fades five times slower
    EXPECT_EQ(SnapScale(6000), 5);
}

tNetCarRecord Moving(float x, float y, float heading) {
    tNetCarRecord r;
    r.position[0] = x;
    r.position[1] = y;
    r.velocity[0] = 60;
    r.heading = heading;
    r.traction = 1;
    r.friction = 0.1f;
    r.controls = {10, 200, 0, 0};
    return r;
}

TEST(NetSmooth, CarryLimitsTable) {
    tNetCarRecord P = Moving(100, 100, 0.5f);
    struct Case {
        const char* name;
        std::function<void(tNetCarRecord&)> change;
        bool own, other;  // carried for the own car, for another
    };
    const Case cases[] = {
        {"the same", [](tNetCarRecord&) {}, true, true},
        {"1.4 units off", [](tNetCarRecord& r) { r.position[0] += 1.4f; }, true, true},
        {"1.6 units off", [](tNetCarRecord& r) { r.position[1] += 1.6f; }, false, false},
        {"turned 0.03 rad", [](tNetCarRecord& r) { r.heading += 0.03f; }, true, true},
        {"turned 0.04 rad", [](tNetCarRecord& r) { r.heading += 0.04f; }, false, false},
        {"airborne", [](tNetCarRecord& r) { r.airborne = true; }, false, false},
        {"steering 20 apart", [](tNetCarRecord& r) { r.controls.steer = 30; }, true, false},
        {"the special asked", [](tNetCarRecord& r) { r.controls.flags = 1; }, true, false},
        {"14 faster", [](tNetCarRecord& r) { r.velocity[0] += 14; }, true, true},
        {"16 faster", [](tNetCarRecord& r) { r.velocity[1] += 16; }, false, false},
        {"another terrain", [](tNetCarRecord& r) { r.terrain = 3; }, false, false},
    };
    for (const Case& c : cases) {
        tNetCarRecord H = P;
        c.change(H);
        EXPECT_EQ(CarryLimits(P, H, false), c.own) << c.name;
        EXPECT_EQ(CarryLimits(P, H, true), c.other) << c.name;
    }
}

TEST(NetSmooth, TheCarryMovesTheCarByTheHostsCorrection) {
    // Predicted at (100,100) heading 0, the host had it 1 unit on and turned 0.02; 8 ticks on
    // the car is 8 units further: it keeps its lead over the prediction, turned with the host's.
    tNetCarRecord P = Moving(100, 100, 0), H = Moving(101, 100, 0.02f), C = Moving(108, 100, 0);
    tNetCarRecord r = CarryRecord(P, H, C, 8);
    float s = std::sin(0.02f), c = std::cos(0.02f);
    EXPECT_NEAR(r.position[0], 101 + 8 * c + (60 - 60 * c) * 8 / 120.0f, 1e-4f);
    EXPECT_NEAR(r.position[1], 100 + 8 * s + (0 - 60 * s) * 8 / 120.0f, 1e-4f);
    EXPECT_NEAR(r.heading, 0.02f, 1e-6f);
    EXPECT_NEAR(r.velocity[0], 60, 1e-4f);
    // A copy with no prediction: the host's record moved on by its velocity, on the ground.
    tNetCarRecord placed = PlaceCopyRecord(nullptr, H, C, 12, [](float, float) { return -5.0f; });
    EXPECT_NEAR(placed.position[0], 101 + 60 * 12 / 120.0f, 1e-4f);
    EXPECT_EQ(placed.previousGround, -5.0f);
    EXPECT_EQ(placed.position[2], -5.0f + H.position[2] - H.previousGround);
}

class RemoteCarsTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::LoadSimTables(); }
    testing_support::TestMachine machine;
};

TEST_F(RemoteCarsTest, JumpsFadeAndLargeOnesSnap) {
    testing_support::TestGround ground(3000, 3000);
    tRaceRoster roster;
    roster.Create(ground, 3, true, {}, false);
    tSmoothSettings s;
    tRemoteCars cars;
    V3D old[4];
    float heading[4];
    for (int i = 0; i < 4; i++) {
        old[i] = roster.Car(i).position;
        heading[i] = roster.Car(i).heading;
    }
    // A correction that moved car 1 back 30 units and car 2 back 60: 30 is faded, 60 is past
    // the snap limit of 48 at a short round trip; with a round trip of 600 ms both are faded.
    old[1].x += 30;
    old[2].x += 60;
    cars.NoteCorrections(roster, old, heading, false, 0b1111, 0, s, 40);
    EXPECT_FLOAT_EQ(cars.CopyOffset(1).x, 30);
    EXPECT_FLOAT_EQ(cars.CopyOffset(2).x, 0);
    EXPECT_FLOAT_EQ(cars.CopyOffset(0).x, 0);  // the own car has none
    tRemoteCars slow;
    slow.NoteCorrections(roster, old, heading, false, 0b1111, 0, s, 600);
    EXPECT_FLOAT_EQ(slow.CopyOffset(2).x, 60);
    // Drawn 100 ms later the 30-unit offset is down by e (the own car far off: no near-car
    // fade); what was moved is put back after.
    roster.Car(0).position.x += 500;
    V3D before = roster.Car(1).position;
    cars.Draw(roster, 0.1, true, true, false, true, 0b1111, 0, s, 40, tRemoteCars::tStateView{});
    EXPECT_NEAR(cars.CopyOffset(1).x, 30 * std::exp(-1.0), 1e-3);
    EXPECT_NEAR(roster.Car(1).position.x, before.x + 30 * std::exp(-1.0), 1e-3);
    cars.Restore(roster);
    EXPECT_EQ(roster.Car(1).position.x, before.x);
    // A resync clears every copy's offset.
    cars.NoteCorrections(roster, old, heading, true, 0b1111, 0, s, 40);
    EXPECT_FLOAT_EQ(cars.CopyOffset(1).x, 0);
}

}  // namespace
