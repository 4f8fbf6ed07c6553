#include "game/sim/qvraceroster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/vedebug.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "tools/samplecars.h"
#include "game/content/qvgarage.h"
#include "engine/core/vefilesystem.h"

using testing_support::FollowRoute;
using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

class RosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(2);
    }
    void Drive(tRaceRoster& r, int32_t ticks, float speed = 170) {
        for (int32_t t = 0; t < ticks; t++) {
            for (int32_t i = 0; i < r.CarCount(); i++)
                testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), ground.Route(), speed - 10.0f * float(i));
            r.Tick(false, true);
        }
    }
    TestMachine machine;
    TestGround ground{2400, 1400};
};

TEST_F(RosterTest, FiveCarsLapFinishAndRankInOrder) {
    tRaceRoster r;
    r.Create(ground, 4, true, {}, false);
    ASSERT_EQ(r.CarCount(), 5);
    EXPECT_EQ(SimTick, 0);
    // The grid: a spawn point each, behind the line on alternating sides.
    EXPECT_FLOAT_EQ(r.Car(0).position.x, 380 - 24);
    EXPECT_FLOAT_EQ(r.Car(2).position.x, 380 - 64);
    EXPECT_NE(r.Car(0).position.y, r.Car(1).position.y);
    EXPECT_EQ(r.LapsToRun(), 2);
    // Frozen on the grid, the race clock stands while the tick counter runs.
    r.SetFrozen(true);
    Drive(r, 60);
    EXPECT_EQ(SimTick, 60);
    EXPECT_EQ(r.RaceTime(), 0.0);
    r.SetFrozen(false);
    Drive(r, 120 * 90);
    for (int32_t i = 0; i < 5; i++) {
        EXPECT_TRUE(r.Finished(i)) << "car " << i;
        EXPECT_EQ(r.Checkpoint(i), 2) << "car " << i;
        EXPECT_GT(r.LapTime(i, 1), 20.0);
    }
    EXPECT_TRUE(r.AllFinished());
    // The slower cars finish later and rank lower; finish times lie inside a tick of the clock.
    for (int32_t i = 1; i < 5; i++) EXPECT_GT(r.FinishTime(i), r.FinishTime(i - 1));
    for (int32_t i = 0; i < 5; i++) EXPECT_EQ(r.Position(i), i + 1);
    EXPECT_EQ(r.FirstFinishTime(), r.FinishTime(0));
    // Crossings are timed inside the tick, not on it.
    int32_t between = 0;
    for (int32_t i = 0; i < 5; i++) {
        double ticks = r.FinishTime(i) * 120;
        between += std::fabs(ticks - std::round(ticks)) > 1e-6;
    }
    EXPECT_GE(between, 4);
}

// A level without a finish line ends its laps at the first checkpoint's gate: the race still
// counts every lap and finishes.
TEST_F(RosterTest, WithoutAFinishLineLapsEndAtTheFirstCheckpointsGate) {
    ground.EditLevel().hasFinish = false;
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    EXPECT_EQ(r.LapsToRun(), 2);
    Drive(r, 120 * 90);
    for (int32_t i = 0; i < 2; i++) {
        EXPECT_TRUE(r.Finished(i)) << "car " << i;
        EXPECT_EQ(r.Checkpoint(i), 2) << "car " << i;
        EXPECT_GT(r.LapTime(i, 0), 20.0) << "car " << i;
        EXPECT_NEAR(r.LapTime(i, 1), r.LapTime(i, 0), 2.0) << "car " << i;
    }
    EXPECT_LT(r.FinishTime(0), r.FinishTime(1));
}

TEST_F(RosterTest, TwentyLapsFinishAndKeepSixteenTimes) {
    ground.EditLevel().laps = 20;
    tRaceRoster r;
    r.Create(ground, 0, true, {}, false);
    Drive(r, 120 * 600, 250);
    ASSERT_TRUE(r.Finished(0));
    EXPECT_EQ(r.LapsDone(0), 20);
    EXPECT_EQ(r.Checkpoint(0), 16);
    for (int32_t n = 1; n < 16; n++) EXPECT_NEAR(r.LapTime(0, n), r.LapTime(0, 1), 1.0);
}

// Without a chassis list the cars come from the garage's grid, with the sample cars' handling.
TEST_F(RosterTest, SampleCarsFromTheGarageDriveALap) {
    ClearGarage();
    WriteFileCommitted("cars.dat", tools::CarsDatText(), true);
    LoadCars("cars.dat");
    ground.EditLevel().laps = 1;
    tRaceRoster r;
    r.Create(ground, 4, true, {}, false);
    EXPECT_FLOAT_EQ(r.Car(1).power, 380);  // the grid's second car
    Drive(r, 120 * 45, 210);
    for (int32_t i = 0; i < 5; i++) EXPECT_TRUE(r.Finished(i)) << "car " << i;
    ClearGarage();
}

// A car given another garage car where it stands is named after it (its sounds, recording and
// usage data follow it) until the next race starts from the grid again.
TEST_F(RosterTest, AReplacedCarIsNamedAfterTheCarItDrives) {
    ClearGarage();
    WriteFileCommitted("cars.dat", tools::CarsDatText(), true);
    LoadCars("cars.dat");
    const std::vector<tGridSlot>& grid = GarageGrid();
    ASSERT_GE(grid.size(), 2U);
    tRaceRoster r;
    r.Create(ground, 3, true, {}, false);
    EXPECT_EQ(r.CarName(1), grid[1].car);
    EXPECT_EQ(r.CarName(3), grid[3 % grid.size()].car);
    int32_t other = 0;
    while (GarageCars()[size_t(other)].name == grid[1].car) other++;
    const std::string& name = GarageCars()[size_t(other)].name;
    r.ReplaceCar(1, GarageChassis(other, -1), name);
    EXPECT_EQ(r.CarName(1), name);
    EXPECT_EQ(r.CarName(2), grid[2 % grid.size()].car);
    r.Create(ground, 3, true, {}, false);
    EXPECT_EQ(r.CarName(1), grid[1].car);
    ClearGarage();
    EXPECT_EQ(r.CarName(1), "");
}

// A car that cuts across the grass infield past the second checkpoint is off the route: the
// line does not count its lap until it goes back through that checkpoint.
TEST_F(RosterTest, ShortcutAcrossTheInfieldDoesNotCount) {
    TestGround lap(2400, 1400, terGrass);
    lap.MakeLap(3);
    lap.Add({100, 100, 1900, 300, terTarmac});
    lap.Add({1700, 100, 1900, 1100, terTarmac});
    lap.Add({100, 900, 1900, 1100, terTarmac});
    lap.Add({100, 100, 300, 1100, terTarmac});
    tRaceRoster r;
    r.Create(lap, 0, true, {}, false);
    tCar& car = r.Car(0);
    int32_t phase = 0;  // 0 along the top, 1 cutting down, 2 along the route again
    bool wentOff = false;
    for (int32_t t = 0; t < 120 * 40; t++) {
        tCarControls c = FollowRoute(car, lap.Route(), 150);
        if (phase == 0 && car.position.x > 1000 && car.position.y < 300) phase = 1;
        if (phase == 1) {
            float want = std::atan2(1000 - car.position.y, 1000 - car.position.x);
            float err = std::remainder(want - (car.heading + float(kPi)), float(2 * kPi));
            c.steer = std::fmax(-1.0f, std::fmin(1.0f, err * 3));
            if (car.position.y > 950) phase = 2;
        }
        testing_support::Scripted(r, 0)->controls = c;
        r.Tick(false, true);
        tCarProgress p;
        r.GetProgress(0, p);
        wentOff = wentOff || p.offRouteGate == 13;
        if (phase == 2 && car.position.y < 300 && car.position.x > 600) break;
    }
    ASSERT_EQ(phase, 2);
    EXPECT_TRUE(wentOff);
    EXPECT_EQ(r.LapsDone(0), 1);
    EXPECT_EQ(r.Checkpoint(0), 0);
}

TEST_F(RosterTest, BackwardsCrossingNeverCountsAndRanksShareEqualKeys) {
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    // Both cars turned round and driven backwards over the line.
    for (int32_t i = 0; i < 2; i++) {
        r.Car(i).position = MakeV3D(430, 180 + 40.0f * float(i), -5);
        r.Car(i).heading = 0;  // facing -x
    }
    for (int32_t t = 0; t < 240; t++) {
        for (int32_t i = 0; i < 2; i++) {
            tCarControls c{};
            c.accelerate = 1;
            testing_support::Scripted(r, i)->controls = c;
        }
        r.Tick(false, true);
    }
    EXPECT_LT(r.Car(0).position.x, 380);
    EXPECT_EQ(r.LapsDone(0), 0);
    EXPECT_EQ(r.LapsDone(1), 0);
    tCarProgress a, b;
    r.GetProgress(0, a);
    r.GetProgress(1, b);
    b.routePos = a.routePos;
    r.SetProgress(1, b);
    EXPECT_EQ(r.Position(0), 1);
    EXPECT_EQ(r.Position(1), 1);
    // A finished car ranks above every unfinished one, a retired one below.
    a.finished = 1;
    a.finishTime = 99;
    r.SetProgress(0, a);
    r.SetRetired(1, true);
    EXPECT_EQ(r.Position(0), 1);
    EXPECT_EQ(r.Position(1), 2);
}

TEST_F(RosterTest, OutsideRecordsAreCheckedBeforeUse) {
    tRaceRoster r;
    r.Create(ground, 2, true, {}, false);
    tCarProgress p;
    r.GetProgress(1, p);
    tCarProgress bad = p;
    bad.nextGate = 7;
    EXPECT_THROW(r.SetProgress(1, bad), tValueError);
    bad = p;
    bad.lapCount = 17;
    EXPECT_THROW(r.SetProgress(1, bad), tValueError);
    bad = p;
    bad.finishTime = std::nan("");
    EXPECT_THROW(r.SetProgress(1, bad), tValueError);
    bad = p;
    bad.routePos.valid = 1;
    bad.routePos.segment = 24;
    EXPECT_THROW(r.SetProgress(1, bad), tValueError);
    EXPECT_THROW(r.SetProgress(3, p), tValueError);
    tCarState s;
    r.Car(0).GetCarState(s);
    s.velocity.x = std::numeric_limits<float>::infinity();
    EXPECT_THROW(r.Car(0).SetCarState(s), tValueError);
    tCarProgress after;
    r.GetProgress(1, after);
    EXPECT_EQ(std::memcmp(&after, &p, sizeof(p)), 0);
}

TEST_F(RosterTest, NanGuardStopsTheRace) {
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    r.Tick(false, true);
    r.Car(1).velocity.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(r.Tick(false, true), tGeneralError);
}

TEST_F(RosterTest, StuckComputerCarIsLiftedPutDownAheadAndReleased) {
    tRaceRoster r;
    r.Create(ground, 1, false, {}, false);
    r.autoRescue = true;
    // Car 1 stands still half way along the top straight, its lap begun; car 0 (the player) is
    // never rescued automatically.
    r.Car(1).position = MakeV3D(1000, 200, -5);
    tCarProgress p;
    r.GetProgress(1, p);
    p.lap = 1;
    p.nextGate = 1;
    r.SetProgress(1, p);
    int32_t lifted = -1;
    for (int32_t t = 0; t < 120 * 7 && lifted < 0; t++) {
        r.Tick(false, true);
        if (r.IsRescuing(1)) lifted = SimTick;
    }
    ASSERT_GE(lifted, 0);
    EXPECT_FALSE(r.IsRescuing(0));
    EXPECT_EQ(r.Car(1).rescues, 1);
    // Five seconds after it last moved on (it settles for about a second).
    EXPECT_GE(lifted / 120.0, 5.0);
    EXPECT_LE(lifted / 120.0, 6.5);
    V3D liftedAt = r.Car(1).position;
    bool putDown = false;
    for (int32_t t = 0; t < 132; t++) {
        r.Tick(false, true);
        EXPECT_EQ(r.IsRescuing(1), t < 131) << t;
        // Put down with its body's underside on the ground: half the body's height above it.
        if (!putDown && r.Rescue(1).putDown) {
            putDown = true;
            const V3D& at = r.Rescue(1).place;
            EXPECT_FLOAT_EQ(at.z, ground.HeightAt(at) - r.Car(1).BoxSize().halfHeight);
            EXPECT_FLOAT_EQ(r.Car(1).BoxSize().halfHeight, 4.5f);
        }
    }
    EXPECT_TRUE(putDown);
    // Put down on the route ahead, heading along it, and released 1.1 s after the lift.
    V3D down = r.Car(1).position;
    EXPECT_NEAR(down.y, 200, 1);
    EXPECT_GT(down.x, liftedAt.x - 1);
    EXPECT_LT(down.x, liftedAt.x + 400);
    EXPECT_NEAR(std::cos(r.Car(1).heading), -1, 1e-3);
    EXPECT_FALSE(r.Car(1).frozen);
}

// Spots near fixed props are passed over, and a car due to cross the line is not put down just
// before it or past it: it goes back behind the line's zone, so that it crosses the line again.
TEST_F(RosterTest, PutDownSpotsKeepOffPropsAndTheLine) {
    struct Case {
        const char* what;
        float x;           // where the car is lifted
        bool crossed;      // its lap has begun (the line is not due)
        bool post;         // a post stands on the route just ahead of it
        float lowX, highX; // where it is put down
    } cases[] = {
        {"mid-lap", 1000, true, false, 999, 1001},
        {"a post ahead", 1000, true, true, 1000 + 12 + 8.4864f, 1000 + 40},
        {"just before the line", 340, false, false, 400 - 160 - 1, 400 - 128},
        {"past the line, not counted", 460, false, false, 400 - 160 - 1, 400 - 128},
    };
    for (const Case& c : cases) {
        TestGround lap(2400, 1400);
        lap.MakeLap(2);
        if (c.post) {
            lap.EditLevel().fixedKinds = {"post"};
            tFixedPlace post;
            post.x = int32_t((c.x + 8) * 10);
            post.y = 2000;
            post.r = 20;
            lap.EditLevel().fixedPlaces = {post};
        }
        lap.BuildParts();
        tRaceRoster r;
        r.Create(lap, 0, true, {}, false);
        r.Car(0).position = MakeV3D(c.x, 200, -5);
        tCarProgress p;
        r.GetProgress(0, p);
        if (c.crossed) {
            p.lap = 1;
            p.nextGate = 1;
        }
        r.SetProgress(0, p);
        r.Tick(false, true);
        r.LiftCar(0);
        for (int32_t t = 0; t < 140; t++) r.Tick(false, true);
        EXPECT_FALSE(r.IsRescuing(0)) << c.what;
        EXPECT_GE(r.Car(0).position.x, c.lowX) << c.what;
        EXPECT_LE(r.Car(0).position.x, c.highX) << c.what;
    }
}

TEST_F(RosterTest, PlaceOnGridEdgeCases) {
    // One car on a level of one spawn point stands exactly on it.
    ground.EditLevel().spawns = {{380, 200, 0}};
    tRaceRoster one;
    one.Create(ground, 0, true, {}, false);
    EXPECT_FLOAT_EQ(one.Car(0).position.x, 380);
    EXPECT_FLOAT_EQ(one.Car(0).position.y, 200);
    // A grid slot beyond the cars is refused.
    tRaceRoster bad;
    ground.EditLevel().spawns = {{380, 200, 0}, {360, 200, 0}};
    EXPECT_THROW(bad.Create(ground, 1, true, {}, false, {0, 5}), tValueError);
    // Fewer spawn points than cars: the grid stands behind the first one along its heading
    // (here +x), 20 units a slot and 24 more, on alternating sides 14 units off.
    tRaceRoster three;
    three.Create(ground, 2, true, {}, false);
    const float grid[3][2] = {{356, 186}, {336, 214}, {316, 186}};
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_NEAR(three.Car(i).position.x, grid[i][0], 1e-3) << "slot " << i;
        EXPECT_NEAR(three.Car(i).position.y, grid[i][1], 1e-3) << "slot " << i;
        EXPECT_NEAR(three.Car(i).heading, kPi, 1e-6) << "slot " << i;
    }
    // Without spawn points the grid stands behind the fixed place.
    ground.EditLevel().spawns.clear();
    tRaceRoster none;
    none.Create(ground, 1, true, {}, false);
    EXPECT_NE(none.Car(0).position.x, none.Car(1).position.x);
}

TEST(FormatLapTime, Table) {
    struct Case {
        double s;
        const char* text;
    } cases[] = {{75.25, "1:15.2"}, {6000, "99:59.9"}, {-3, "0:00.0"}, {59.99, "0:59.9"}, {600, "10:00.0"}};
    for (const Case& c : cases) EXPECT_EQ(FormatLapTime(c.s), c.text) << c.s;
}

TEST(RaceEvents, KeepsTheFirst512) {
    TestMachine machine;
    ResetRaceEvents();
    tRaceEvent e{};
    for (int32_t i = 0; i < 600; i++) {
        e.tick = i;
        AddRaceEvent(e);
    }
    ASSERT_EQ(RaceEvents().size(), 512u);
    EXPECT_EQ(RaceEvents().back().tick, 511);
}

}  // namespace

namespace {

// Five sample cars race each sample track under scripted drivers: every car passes the gates in
// order, counts its laps and finishes in a sensible time; a car lifted mid-race is put down on
// the road ahead and still finishes; the order of the finish is the order of the finish times.
TEST(SampleTrackRaces, FiveCarsRaceEachSampleTrack) {
    for (const char* name : {"track11", "canyon"}) {
        TestMachine machine;
        testing_support::SampleTrack s(machine, name);
        const tLevel& level = *s.track->Level();
        tRaceRoster r;
        r.Create(*s.ground, 4, true, {}, false);
        r.autoRescue = true;
        ASSERT_EQ(r.CarCount(), 5) << name;
        ASSERT_GT(r.LapsToRun(), 0) << name;
        std::vector<testing_support::RouteDriver> drivers;
        for (int32_t i = 0; i < 5; i++) drivers.emplace_back(s.Route(), 260 - 10.0f * float(i));
        int32_t gate[kMaxCars] = {}, passed[kMaxCars] = {};
        bool lifted = false, putDown = false;
        r.SetFrozen(true);
        for (int32_t t = 0; t < 120 * 300 && !r.AllFinished(); t++) {
            if (t == 120) r.SetFrozen(false);
            for (int32_t i = 0; i < 5; i++) testing_support::Scripted(r, i)->controls = drivers[size_t(i)].Controls(r.Car(i));
            r.Tick(false, true);
            for (int32_t i = 0; i < 5; i++) {
                tCarProgress p;
                r.GetProgress(i, p);
                if (p.nextGate != gate[i]) {
                    EXPECT_EQ(p.nextGate, (gate[i] + 1) % int32_t(level.checkpoints.size())) << name << " car " << i;
                    gate[i] = p.nextGate;
                    passed[i]++;
                }
            }
            // Car 2 lifted half way round its first lap.
            if (!lifted && r.RaceDistance(2) > 0.5 * s.Route().Length()) {
                r.LiftCar(2);
                lifted = true;
            }
            if (lifted && r.Rescue(2).startTick >= 0 && SimTick - r.Rescue(2).startTick == 132) {
                const tCar& car = r.Car(2);
                putDown = true;
                EXPECT_TRUE(TerrainRecord(s.ground->TerrainAt(car.position)).road) << name;
                tRoutePos at;
                ASSERT_TRUE(s.Route().Locate(car.position, at));
                EXPECT_LT(std::sqrt(at.distSq), 30) << name;
            }
        }
        EXPECT_TRUE(putDown) << name;
        EXPECT_EQ(r.Car(2).rescues, 1) << name;
        std::vector<int32_t> order;
        for (int32_t i = 0; i < 5; i++) {
            ASSERT_TRUE(r.Finished(i)) << name << " car " << i << " lap " << r.LapsDone(i);
            EXPECT_EQ(r.Checkpoint(i), r.LapsToRun()) << name << " car " << i;
            // The start crossing, then every gate of every lap, the line last.
            EXPECT_EQ(passed[i], 1 + r.LapsToRun() * int32_t(level.checkpoints.size())) << name << " car " << i;
            for (int32_t n = 0; n < r.LapsToRun(); n++) {
                EXPECT_GT(r.LapTime(i, n), 20) << name << " car " << i;
                EXPECT_LT(r.LapTime(i, n), 60) << name << " car " << i;
            }
            order.push_back(r.Position(i));
        }
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5})) << name;
        for (int32_t i = 0; i < 5; i++)
            for (int32_t k = 0; k < 5; k++)
                if (r.FinishTime(i) < r.FinishTime(k)) {
                    EXPECT_LT(r.Position(i), r.Position(k)) << name;
                }
    }
}

}  // namespace
