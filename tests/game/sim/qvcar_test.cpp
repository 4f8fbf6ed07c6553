#include "game/sim/qvcar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"
#include "game/content/qvgarage.h"

using testing_support::GroundPatch;
using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

// One car on a straight strip, pointing along +x, stepped by a control script.
class CarRun {
public:
    explicit CarRun(TestGround& ground, float x = 100, const tCarChassis& chassis = tCarChassis{})
        : car(chassis, ground) {
        SimTick = 0;
        car.heading = float(kPi);
        car.position = MakeV3D(x, 200, ground.HeightAt(MakeV3D(x, 200, 0)) - 4.27f);
        Run(120, [](const tCar&) { return tCarControls{}; });  // settle
    }
    void Run(int32_t ticks, const std::function<tCarControls(const tCar&)>& script) {
        for (int32_t t = 0; t < ticks; t++) Tick(script(car));
    }
    void Tick(const tCarControls& c) {
        car.controls = c;
        car.Step();
        SimTick++;
    }
    float Slip() const {
        float fx = -std::cos(car.heading), fy = -std::sin(car.heading);
        float v = car.HorizontalSpeed();
        return v > 1 ? std::acos(std::fmin(1.0f, (fx * car.velocity.x + fy * car.velocity.y) / v)) : 0.0f;
    }
    tCar car;
};

tCarControls Throttle(float a) {
    tCarControls c{};
    c.accelerate = a;
    return c;
}

// Full throttle below the speed, coasting above it.
std::function<tCarControls(const tCar&)> HoldSpeed(float speed, float steer = 0) {
    return [=](const tCar& car) {
        tCarControls c = Throttle(car.HorizontalSpeed() < speed ? 1.0f : 0.0f);
        c.steer = steer;
        return c;
    };
}

class CarTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::LoadSimTables(); }
    TestMachine machine;
};

// Top speed: drive 350 against 50 + v x friction + 0.0025 v^2, friction averaged over body and
// wheels: about 336 on tarmac (0.05) and about 93 in mud (3).
TEST_F(CarTest, TopSpeedOnTarmacAndInMud) {
    struct Case {
        int32_t terrain;
        float low, high;
    } cases[] = {{terTarmac, 320, 340}, {terMud, 85, 100}, {terGravel, 150, 180}};
    for (const Case& c : cases) {
        TestGround ground(20000, 400, c.terrain);
        CarRun run(ground);
        run.Run(120 * 20, [](const tCar&) { return Throttle(1); });
        EXPECT_GT(run.car.HorizontalSpeed(), c.low) << TerrainName(c.terrain);
        EXPECT_LT(run.car.HorizontalSpeed(), c.high) << TerrainName(c.terrain);
        EXPECT_FALSE(run.car.airborne);
    }
}

// From 200, braking with 175 plus drag (225 at rest, about 335 at 200) stops the car within
// 200^2 / (2 x 335) = 60 and 200^2 / (2 x 225) = 89 units.
TEST_F(CarTest, StoppingDistanceAndReversing) {
    TestGround ground(8000, 400);
    CarRun run(ground);
    run.Run(600, HoldSpeed(200));
    ASSERT_NEAR(run.car.HorizontalSpeed(), 200, 6);
    float v0 = run.car.velocity.x;
    float x0 = run.car.position.x;
    tCarControls brake{};
    brake.brake = 1;
    int32_t ticks = 0;
    while (run.car.velocity.x > 0 && ticks < 1000) {
        run.Tick(brake);
        ticks++;
    }
    float d = run.car.position.x - x0;
    float scale = (v0 / 200) * (v0 / 200);
    EXPECT_GT(d, 60 * scale);
    EXPECT_LT(d, 89 * scale);
    // Held on, the brake drives the car backwards.
    run.Run(120, [&](const tCar&) { return brake; });
    EXPECT_LT(run.car.velocity.x, -20);

    // The automatic brake stops without reversing.
    CarRun second(ground);
    second.Run(600, HoldSpeed(200));
    tCarControls autoBrake{};
    autoBrake.autoBrake = 1;
    second.Run(360, [&](const tCar&) { return autoBrake; });
    EXPECT_LT(std::fabs(second.car.velocity.x), 1.0f);
}

// A 30-unit ramp (slope 0.12) with a kick of 0.35 at its lip, taken at 200: thrown up at about
// 200 x (0.12 + 0.35) = 94, the car lands on the ground 30 below after
// (94 + sqrt(94^2 + 2 x 400 x 30)) / 400 = 0.68 s.
TEST_F(CarTest, AirtimeOverTheJump) {
    TestGround ground(8000, 400);
    ground.Add(GroundPatch{1200, 0, 1450, 400, terRamp0, 0, -0.12f});
    CarRun run(ground);
    int32_t air = 0, flights = 0;
    bool was = false;
    float landing = 0;
    for (int32_t t = 0; t < 120 * 12; t++) {
        run.Tick(HoldSpeed(200)(run.car));
        if (run.car.airborne) air++;
        if (was && !run.car.airborne) {
            flights++;
            landing = run.car.HorizontalSpeed();
        }
        was = run.car.airborne;
    }
    EXPECT_EQ(flights, 1);
    EXPECT_GT(air / 120.0, 0.5);
    EXPECT_LT(air / 120.0, 0.85);
    EXPECT_GT(landing, 120);
    EXPECT_GT(run.car.position.x, 2000);
}

// Steep ground is a wall: a hit below 20 units/s stops the car dead, a harder one bounces back
// with a fifth of its speed. A slope across the car is no wall, however slowly it climbs.
TEST_F(CarTest, WallsStopOrBounceAndSlopesDoNot) {
    struct Case {
        float speed;
        float bounce;  // the share of the speed it comes back with
    } cases[] = {{15, 0}, {60, 0.2f}, {100, 0.2f}};
    for (const Case& c : cases) {
        TestGround ground(4000, 400);
        ground.Add(GroundPatch{600, 0, 800, 400, terTarmac, -4});
        CarRun run(ground, 591);
        run.car.velocity.x = c.speed;
        float hitAt = 0, after = 0;
        for (int32_t t = 0; t < 60 && hitAt == 0; t++) {
            float before = run.car.velocity.x;
            run.Tick(tCarControls{});
            if (run.car.velocity.x < before - 5) {
                hitAt = before;
                after = run.car.velocity.x;
            }
        }
        ASSERT_GT(hitAt, c.speed - 5) << c.speed;
        EXPECT_NEAR(after, -c.bounce * hitAt, 1.0f) << c.speed;
        EXPECT_LT(run.car.position.x, 600) << c.speed;
    }
    // Up a rise of 1 in 15 from a standstill.
    TestGround hill(4000, 400);
    hill.Add(GroundPatch{0, 0, 4000, 400, terTarmac, 0, -1.0f / 15});
    CarRun climb(hill, 300);
    climb.Run(120 * 3, [](const tCar&) { return Throttle(0.4f); });
    EXPECT_GT(climb.car.position.x, 420);
    EXPECT_GT(climb.car.velocity.x, 40);
}

// The face of a steep ramp is climbed, not hit; a ramp's edge that stands higher than a car's
// bottom by far is a wall like any other.
TEST_F(CarTest, SteepRampsAreClimbedAndOnlyTheirHighEdgesAreWalls) {
    struct Case {
        const char* what;
        GroundPatch ramp;
        bool wall;
    } cases[] = {
        {"a face rising 1.3 a unit", {600, 0, 640, 400, terRamp0, 0, -1.3f}, false},
        {"an edge 12 high", {600, 0, 640, 400, terRamp0, -12, 0}, true},
    };
    for (const Case& c : cases) {
        TestGround ground(4000, 400);
        ground.Add(c.ramp);
        CarRun run(ground, 500);
        run.car.velocity.x = 150;
        bool stopped = false;
        for (int32_t t = 0; t < 60; t++) {
            run.Tick(Throttle(1));
            stopped = stopped || run.car.velocity.x < 20;
        }
        EXPECT_EQ(stopped, c.wall) << c.what;
        EXPECT_EQ(run.car.position.x < 600, c.wall) << c.what;
    }
}

// A car that sinks into the ground bounces up; on a steep ramp it is thrown up no faster than
// the ramp's slope carries it.
TEST_F(CarTest, ASteepRampThrowsTheCarUpNoFasterThanItsSlope) {
    struct Case {
        int32_t terrain;
        float lowest, highest;  // the z velocity after the tick (up is negative)
    } cases[] = {{terTarmac, -2000, -500}, {terRamp0, -200, 0}};
    for (const Case& c : cases) {
        TestGround ground(4000, 400);
        ground.Add(GroundPatch{0, 0, 4000, 400, c.terrain, 2000, -0.5f});
        CarRun run(ground, 1000);
        run.car.velocity = MakeV3D(100, 0, 0);
        // Sunk 5 units into the ground within the last tick.
        float g = ground.HeightAt(run.car.position);
        run.car.position.z = g - 1;
        run.car.previousGap = 6;
        run.car.previousGround = g;
        run.Tick(tCarControls{});
        EXPECT_GT(run.car.velocity.z, c.lowest) << TerrainName(c.terrain);
        EXPECT_LT(run.car.velocity.z, c.highest) << TerrainName(c.terrain);
    }
}

// A boost pad pushes a car along it by the world's push x its level x (the speed along it less
// the floor), a car at 100 gaining 1.5 x level x 80 units/s a second.
TEST_F(CarTest, BoostPadsPushByTheirLevel) {
    auto gain = [&](int32_t level) {
        TestGround ground(8000, 400);
        ground.EditLevel().pads = {tPadPlace{1000, 200, 0, 400, 100, level}};
        CarRun run(ground, 850);
        run.car.velocity.x = 100;
        run.Run(120, [](const tCar&) { return tCarControls{}; });
        return run.car.velocity.x;
    };
    float none = gain(0), one = gain(1), two = gain(2);
    EXPECT_GT(one - none, 40);
    EXPECT_NEAR((two - none) / (one - none), 2, 0.3);
}

// A wheel whose ground lies a ride height or more below the car is in the air.
TEST_F(CarTest, AWheelIsInTheAirARideHeightAboveItsGround) {
    struct Case {
        float above;  // ride heights between the car and the ground under it
        uint8_t terrain;
    } cases[] = {{0.9f, terTarmac}, {1.0f, terAir}, {1.5f, terAir}};
    for (const Case& c : cases) {
        TestGround ground(4000, 400);
        CarRun run(ground);
        run.car.position.z = -c.above * kRideHeight;
        run.car.velocity = V3D{};
        SimTick = 0;  // a tick on which car 0 samples its wheels
        run.Tick(tCarControls{});
        for (int32_t w = 0; w < 4; w++)
            EXPECT_EQ(run.car.WheelTerrain(w), c.terrain) << c.above << " wheel " << w;
    }
}

// Coasting with the wheels of one side on oil: the drag on the others turns the car.
TEST_F(CarTest, DragOnTheWheelsOffTheOilTurnsTheCar) {
    TestGround ground(8000, 400);
    ground.Add(GroundPatch{0, 0, 8000, 200, terOil});
    CarRun run(ground, 100);
    run.car.velocity.x = 150;
    run.car.spin = 0;
    float spin = 0;
    for (int32_t t = 0; t < 12; t++) {
        run.Tick(tCarControls{});
        spin = run.car.spin;
    }
    EXPECT_GT(std::fabs(spin), 0.001f);
}

TEST_F(CarTest, WaterSplashesAndSlows) {
    TestGround ground(8000, 400);
    ground.Add(GroundPatch{1400, 0, 1500, 400, terWater, 0, 0.12f, true, 0});
    ground.Add(GroundPatch{1500, 0, 2500, 400, terWater, 12, 0, true, 0});
    CarRun wet(ground);
    TestGround dry(8000, 400);
    CarRun tarmac(dry);
    uint8_t splashed = 0;
    for (int32_t t = 0; t < 120 * 8; t++) {
        wet.Tick(Throttle(1));
        tarmac.Tick(Throttle(1));
        if (wet.car.position.x > 1600 && wet.car.position.x < 2400) splashed |= wet.car.SplashMask();
    }
    EXPECT_EQ(splashed, 15);
    EXPECT_LT(wet.car.position.x, 2500);
    EXPECT_GT(tarmac.car.position.x, 2500);
}

// Steering at speed: tarmac holds the line, ice slides and heats the tyres, oil slides and
// coats them.
TEST_F(CarTest, GripSlideHeatAndCoat) {
    struct Case {
        int32_t terrain;
        bool slides;
    } cases[] = {{terTarmac, false}, {terIce, true}, {terOil, true}};
    for (const Case& c : cases) {
        TestGround ground(8000, 4000, c.terrain);
        CarRun run(ground);
        run.car.position.y = 2000;
        run.Run(480, HoldSpeed(150));
        float maxSlip = 0, maxHeat = 0;
        run.Run(60, [&](const tCar& car) {
            maxSlip = std::fmax(maxSlip, [&] {
                float fx = -std::cos(car.heading), fy = -std::sin(car.heading);
                float v = car.HorizontalSpeed();
                return v > 1 ? std::acos(std::fmin(1.0f, (fx * car.velocity.x + fy * car.velocity.y) / v)) : 0.0f;
            }());
            maxHeat = std::fmax(maxHeat, car.heat);
            return HoldSpeed(150, 1)(car);
        });
        if (c.slides) {
            EXPECT_GT(maxSlip, 0.15f) << TerrainName(c.terrain);
        } else {
            EXPECT_LT(maxSlip, 0.1f) << TerrainName(c.terrain);
            EXPECT_LT(maxHeat, 0.05f);
        }
        if (c.terrain == terIce) {
            EXPECT_GT(maxHeat, 0.1f);
        }
        if (c.terrain == terOil) {
            EXPECT_EQ(run.car.coatKind, tcOil);
            EXPECT_GT(run.car.coatAmount, 30);
        } else {
            EXPECT_EQ(run.car.coatAmount, 0);
        }
    }
}

// One tick of a car sliding fully sideways: how much of the slide the tyres take back. Hot
// tyres hold nothing unless heat takes no grip; without the slip curve the tyres take back
// 1 / 0.4 times as much.
TEST_F(CarTest, HeatAndSlipCurveSwitchesChangeTheGrip) {
    struct Case {
        const char* what;
        tGripRules rules;
        float heat;
        float share;  // of the cool tyres' pull with every rule on
    } cases[] = {
        {"hot tyres", {true, true}, 10000, 0},
        {"hot tyres, no heat grip", {false, true}, 10000, 1},
        {"no slip curve", {true, false}, 0, 2.5f},
        {"neither", {false, false}, 10000, 2.5f},
    };
    TestGround ground(8000, 4000);
    auto pull = [&](const tGripRules& rules, float heat) {
        CarRun run(ground);
        run.car.gripRules = rules;
        run.car.position.y = 2000;
        run.car.velocity = MakeV3D(0, 100, run.car.velocity.z);
        run.car.heat = heat;
        run.Tick(tCarControls{});
        return 100 - run.car.velocity.y;
    };
    // What drag alone takes: the hot tyres with every rule on.
    const float drag = pull(tGripRules{}, 10000);
    const float cool = pull(tGripRules{}, 0) - drag;
    ASSERT_GT(cool, 0.5f);
    for (const Case& c : cases)
        EXPECT_NEAR(pull(c.rules, c.heat) - drag, c.share * cool, 0.02f * cool) << c.what;
}

TEST_F(CarTest, FrozenCarHoldsStillAndStateRoundTrips) {
    TestGround ground(8000, 400);
    CarRun run(ground);
    run.car.frozen = true;
    run.Run(120, [](const tCar&) { return Throttle(1); });
    EXPECT_LT(run.car.HorizontalSpeed(), 0.01f);
    run.car.frozen = false;
    run.Run(300, [](const tCar&) { return Throttle(1); });
    tCarState s;
    run.car.GetCarState(s);
    CarRun other(ground, 500);
    other.car.SetCarState(s);
    tCarState back;
    other.car.GetCarState(back);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof(s)), 0);
}

// Parked on a canopy 40 units up, a car stays there, slowed by 1/s; through leaves it is slowed
// by 2.2/s on top of its drag.
TEST_F(CarTest, CanopyHoldsAParkedCarAndLeavesSlow) {
    TestGround ground(8000, 400);
    ground.AddLeaves(500, 100, 1500, 300, -40);
    CarRun run(ground, 900);
    run.car.position.z = -40 - 4.27f;
    run.car.velocity = MakeV3D(50, 0, 0);
    run.Run(240, [](const tCar&) { return tCarControls{}; });
    EXPECT_TRUE(run.car.OnCanopy());
    EXPECT_NEAR(run.car.position.z, -44.27f, 0.5f);
    // Coasting from 50, drag (at least 50/s^2) and the canopy stop it within two seconds.
    EXPECT_LT(run.car.HorizontalSpeed(), 1.0f);

    // Through the leaves (below their top) compared with the open road, from 200 for 0.1 s.
    TestGround open(8000, 400);
    TestGround wood(8000, 400);
    wood.AddLeaves(0, 0, 8000, 400, -15);
    float speeds[2];
    TestGround* grounds[2] = {&open, &wood};
    for (int32_t k = 0; k < 2; k++) {
        CarRun r(*grounds[k]);
        r.car.velocity = MakeV3D(200, 0, 0);
        r.Run(12, [](const tCar&) { return tCarControls{}; });
        speeds[k] = r.car.HorizontalSpeed();
        EXPECT_FALSE(r.car.OnCanopy());
    }
    // About exp(-0.22) = 0.80 of the open road's speed.
    EXPECT_GT(speeds[1], 0.77f * speeds[0]);
    EXPECT_LT(speeds[1], 0.82f * speeds[0]);
}

// A table of power curves: the force at a speed.
TEST_F(CarTest, PowerCurveOfTheHandling) {
    struct Case {
        float low, mid, speed, force;
    } cases[] = {{0, 0, 0, 350}, {0, 0, 200, 350}, {100, 0, 0, 100}, {100, 0, 75, 225},
                 {100, 200, 150, 200}, {100, 200, 225, 275}, {100, 200, 300, 350}};
    for (const Case& c : cases) {
        TestGround ground(8000, 400);
        tCarChassis chassis;
        chassis.hasHandling = true;
        chassis.handling.powerLow = c.low;
        chassis.handling.powerMid = c.mid;
        chassis.handling.airDrag = 0;
        tCar car(chassis, ground);
        car.heading = float(kPi);
        car.position = MakeV3D(100, 200, -4.27f);
        car.velocity = MakeV3D(c.speed, 0, 0);
        car.controls.accelerate = 1;
        float before = car.velocity.x;
        SimTick = 0;
        car.Step();
        // Drag of this tick taken back out: 50 + friction x speed.
        float drive = (car.velocity.x - before) * 120 + 50 + 0.05f * c.speed;
        EXPECT_NEAR(drive, c.force, 4) << c.low << " " << c.mid << " at " << c.speed;
    }
}

}  // namespace

namespace {

// A garage car's chassis with its wheel's radius.
tCarChassis SampleChassis(const tCarDef& def) {
    int32_t wheel = FindWheel(def.wheel);
    return ChassisOfCar(def, wheel >= 0 ? GarageWheels()[size_t(wheel)].radius : 4.0f);
}

// The sample cars (data\cars.dat) on the sample terrain table, on flat ground and on the sample
// track "track11", driven by scripted controls.
class SampleCarTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitTyres();
        testing_support::LoadSampleTerrains(machine);
        testing_support::LoadSampleCars(machine);
    }
    void TearDown() override { ClearGarage(); }
    // The speed at which the drive force equals the drag on a terrain (friction averaged over the
    // body and the wheels, all on it).
    static float TopSpeed(const tHandling& h, float friction) {
        auto power = [&](float v) {
            if ((h.powerLow == 0 && h.powerMid == 0) || v >= 300) return h.power;
            float low = h.powerLow > 0 ? h.powerLow : h.power, mid = h.powerMid > 0 ? h.powerMid : h.power;
            return v < 150 ? low + (mid - low) * v / 150 : mid + (h.power - mid) * (v - 150) / 150;
        };
        float lo = 0, hi = 1000;
        for (int32_t i = 0; i < 60; i++) {
            float v = (lo + hi) / 2;
            (power(v) > 50 + friction * v + h.airDrag * v * v ? lo : hi) = v;
        }
        return lo;
    }
    TestMachine machine;
};

// Every sample car: its top speed on tarmac and in mud as the drive and drag work out, full lock
// at speed on tarmac turns it round without a spin, and braking from 200 stops it within the
// distance its brake force and drag allow.
TEST_F(SampleCarTest, TopSpeedCorneringAndBrakingOfEveryCar) {
    ASSERT_GE(GarageCars().size(), 4u);
    for (const tCarDef& def : GarageCars()) {
        tCarChassis chassis = SampleChassis(def);
        float tarmac = TopSpeed(chassis.handling, TerrainRecord(terTarmac).friction);
        float mud = TopSpeed(chassis.handling, TerrainRecord(terMud).friction);
        // A sensible top speed: a lap of track11 (4900 units) in well under a minute.
        EXPECT_GT(tarmac, 200) << def.name;
        EXPECT_LT(tarmac, 320) << def.name;
        EXPECT_LT(mud, 0.4f * tarmac) << def.name;
        for (int32_t terrain : {terTarmac, terMud}) {
            TestGround ground(30000, 400, terrain);
            tCar car(chassis, ground);
            car.heading = float(kPi);
            car.position = MakeV3D(100, 200, -4.27f);
            for (int32_t t = 0; t < 120 * 25; t++) {
                car.controls = Throttle(1);
                car.Step();
                SimTick++;
            }
            // The tick drives, then drags the driven speed: a few percent under the balance in mud.
            float want = terrain == terTarmac ? tarmac : mud;
            EXPECT_NEAR(car.HorizontalSpeed(), want, (terrain == terTarmac ? 0.03f : 0.07f) * want) << def.name << " on " << TerrainName(terrain);
        }
        // Full lock at 150 on tarmac for three seconds.
        TestGround flat(8000, 8000);
        CarRun run(flat, 4000, chassis);
        run.Run(240, HoldSpeed(150));
        float slip = 0, turned = 0, lowest = 1e9f;
        float last = run.car.heading;
        run.Run(360, [&](const tCar& car) {
            slip = std::fmax(slip, run.Slip());
            turned += std::fabs(std::remainder(car.heading - last, float(2 * kPi)));
            last = car.heading;
            lowest = std::fmin(lowest, car.HorizontalSpeed());
            return HoldSpeed(150, 1)(car);
        });
        EXPECT_LT(slip, 0.2f) << def.name;
        EXPECT_GT(turned, float(kPi)) << def.name;
        EXPECT_GT(lowest, 100) << def.name;
        // With the hand brake pulled as well the tail steps out, and the sliding tyres heat.
        float heat = 0;
        slip = 0;
        run.Run(120, [&](const tCar& car) {
            slip = std::fmax(slip, run.Slip());
            heat = std::fmax(heat, car.heat);
            tCarControls c = HoldSpeed(150, 1)(car);
            c.handBrake = 1;
            return c;
        });
        EXPECT_GT(slip, 0.3f) << def.name;
        EXPECT_GT(heat, 5) << def.name;
        // From 200 the brake (power / 2) and the drag stop the car within 200^2 / (2 x decel),
        // decel lying between (power / 2 + 50) / mass and (power / 2 + 50 + 200 x f + 0.0026 x 200^2) / mass.
        run.car.heading = float(kPi);
        run.car.spin = 0;
        run.car.velocity = MakeV3D(200, 0, 0);
        run.car.steerAngle = 0;
        const tHandling& h = chassis.hasHandling ? chassis.handling : tHandling{};
        float m = h.mass, f = TerrainRecord(terTarmac).friction;
        float least = (h.power / 2 + 50) / m, most = (h.power / 2 + 50 + 200 * f + h.airDrag * 40000) / m;
        float x0 = run.car.position.x;
        tCarControls brake{};
        brake.brake = 1;
        for (int32_t t = 0; t < 600 && run.car.velocity.x > 0; t++) run.Tick(brake);
        float d = run.car.position.x - x0;
        EXPECT_GT(d, 40000 / (2 * most)) << def.name;
        EXPECT_LT(d, 40000 / (2 * least)) << def.name;
    }
}

// One drive over a feature of track11: the hatch starts on the route 250 units before it and
// either keeps to the route or aims straight through the feature, at most at a speed; from the
// first wheel on the feature, a steering input may take over.
struct FeatureRun {
    struct Tick {
        float speed, slip, heat;
        int32_t terrain;
        bool airborne;
        uint8_t splash, coat;
    };
    std::vector<Tick> ticks;
    std::unique_ptr<tCar> car;
    int32_t Longest(const std::function<bool(const Tick&)>& f) const {
        int32_t best = 0, run = 0;
        for (const Tick& t : ticks) best = std::max(best, run = f(t) ? run + 1 : 0);
        return best;
    }
};

FeatureRun DriveOver(testing_support::SampleTrack& s, int32_t terrain, float speed, bool aim, float steer = 0,
                     const tTyreShape* tyres = nullptr, bool grace = false) {
    float d = 0;
    V3D where;
    EXPECT_TRUE(s.FindOnRoute(terrain, 0, d, where)) << TerrainName(terrain);
    // Aimed through the middle of the patch found there.
    V3D sum = MakeV3D(0, 0, 0);
    float n = 0;
    for (float y = -30; y <= 30; y += 1)
        for (float x = -30; x <= 30; x += 1) {
            V3D q = MakeV3D(where.x + x, where.y + y, 0);
            if (s.ground->TerrainAt(q) != terrain) continue;
            sum = V3DAdd(sum, q);
            n++;
        }
    where = V3DScale(sum, 1 / n);
    tRoutePoint start = s.At(d - 250);
    FeatureRun out;
    out.car = std::make_unique<tCar>(SampleChassis(GarageCars()[size_t(FindCar("hatch"))]), *s.ground);
    tCar* car = out.car.get();
    if (tyres) car->AttachTyres(*tyres, 0);
    if (grace) car->gripGraceUntil = 1 << 30;  // as just after laying its own oil: it feels none
    car->position = start.position;
    car->position.z = s.ground->HeightAt(start.position) - 4.27f;
    car->heading = std::atan2(where.y - start.position.y, where.x - start.position.x) + float(kPi);
    if (!aim) car->heading = std::atan2(start.direction.y, start.direction.x) + float(kPi);
    testing_support::RouteDriver driver(s.Route(), speed);
    SimTick = 0;
    bool past = false;
    for (int32_t t = 0; t < 120 * 6; t++) {
        tCarControls c = driver.Controls(*car);
        float dx = where.x - car->position.x, dy = where.y - car->position.y;
        bool before = -std::cos(car->heading) * dx - std::sin(car->heading) * dy > 0;
        for (int32_t w = 0; w < 4; w++) past = past || car->WheelTerrain(w) == terrain;
        if (aim) {
            float want = std::atan2(dy, dx);
            float err = std::remainder(want - (car->heading + float(kPi)), float(2 * kPi));
            c.steer = before && !past ? std::fmax(-1.0f, std::fmin(1.0f, err * 2.5f)) : 0.0f;
            c.accelerate = car->HorizontalSpeed() < speed ? 1.0f : 0.0f;
            c.autoBrake = 0;
        }
        if (past && steer != 0) c.steer = steer;
        car->controls = c;
        car->Step();
        SimTick++;
        float fx = -std::cos(car->heading), fy = -std::sin(car->heading), v = car->HorizontalSpeed();
        float slip = v > 1 ? std::acos(std::fmin(1.0f, (fx * car->velocity.x + fy * car->velocity.y) / v)) : 0.0f;
        out.ticks.push_back({v, slip, car->heat, car->TerrainId(), car->airborne, car->SplashMask(), car->coatAmount});
        EXPECT_TRUE(std::isfinite(car->position.x) && std::isfinite(car->velocity.x));
    }
    return out;
}

TEST_F(SampleCarTest, ScriptedDrivesOverTrack11sStraightJumpFordMudAndOil) {
    // With its picture, whose depth gives the water its surface.
    testing_support::SampleTrack s(machine, "track11", false);
    // Off the grid down the start straight at full throttle, then the brake: the hatch passes
    // 150 within about a second and stops within what its brake force and drag allow.
    {
        const tCarDef& hatch = GarageCars()[size_t(FindCar("hatch"))];
        tCar car(SampleChassis(hatch), *s.ground);
        const tSpawnPoint& spawn = s.track->Level()->spawns[0];
        car.position = MakeV3D(float(spawn.x), float(spawn.y), 0);
        car.position.z = s.ground->HeightAt(car.position) - 4.27f;
        car.heading = float(kPi) * float(spawn.deg + 180) / 180;
        testing_support::RouteDriver driver(s.Route(), 1000);
        int32_t ticks = 0;
        for (; ticks < 240 && car.HorizontalSpeed() < 150; ticks++) {
            car.controls = driver.Controls(car);
            car.controls.accelerate = 1;
            car.controls.autoBrake = 0;
            car.Step();
            SimTick++;
        }
        EXPECT_LT(ticks, 150);
        float v0 = car.HorizontalSpeed();
        V3D from = car.position;
        for (int32_t t = 0; t < 600 && car.HorizontalSpeed() > 1; t++) {
            car.controls = driver.Controls(car);
            car.controls.accelerate = 0;
            car.controls.autoBrake = 0;
            car.controls.brake = 1;
            car.Step();
            SimTick++;
        }
        float d = std::hypot(car.position.x - from.x, car.position.y - from.y);
        const tHandling& h = hatch.handling;
        float least = (h.power / 2 + 50) / h.mass;
        float most = (h.power / 2 + 50 + v0 * TerrainRecord(terTarmac).friction + h.airDrag * v0 * v0) / h.mass;
        EXPECT_GT(d, v0 * v0 / (2 * most));
        EXPECT_LT(d, v0 * v0 / (2 * least));
    }
    // The jump: taken on the route at up to 200, the car leaves the ground for a flight of a few
    // tenths of a second and lands driving on.
    FeatureRun jump = DriveOver(s, terRamp0, 200, false);
    int32_t flight = jump.Longest([](const FeatureRun::Tick& t) { return t.airborne; });
    EXPECT_GT(flight / 120.0, 0.2);
    EXPECT_LT(flight / 120.0, 1.5);
    EXPECT_FALSE(jump.ticks.back().airborne);
    EXPECT_GT(jump.ticks.back().speed, 100);

    // The ford: the wheels of both axles splash through.
    FeatureRun ford = DriveOver(s, terWater, 160, true);
    uint8_t splashed = 0;
    for (const FeatureRun::Tick& t : ford.ticks) splashed |= t.splash;
    EXPECT_NE(splashed & 3, 0);
    EXPECT_NE(splashed & 12, 0);

    // The mud patch at full throttle: the speed falls well below the speed it came in with, and
    // the tyres come out of it dirty.
    tTyreShape shape(testing_support::Disc(true));
    FeatureRun mud = DriveOver(s, terMud, 400, true, 0, &shape);
    const tCar* car = mud.car.get();
    float in = 0, least = 1e9f;
    bool dirty = false;
    for (const FeatureRun::Tick& t : mud.ticks) {
        if (t.terrain != terMud && least > 1e8f) in = t.speed;
        if (t.terrain == terMud) least = std::fmin(least, t.speed);
    }
    for (int32_t w = 0; w < 4; w++) dirty = dirty || car->Tyre(w)->mudCount > 0 || car->Tyre(w)->dirtyRuns > 0;
    EXPECT_GT(mud.Longest([](const FeatureRun::Tick& t) { return t.terrain == terMud; }), 6);
    EXPECT_LT(least, 0.8f * in);
    EXPECT_TRUE(dirty);

    // The oil patch, steering hard from the first wheel on it: the tyres are coated and the car
    // slides (it goes on where it was going while it turns) well past what the same drive gives
    // a car in its grace time, which feels no oil.
    float slip[2] = {};
    uint8_t coat[2] = {};
    for (int32_t k = 0; k < 2; k++) {
        FeatureRun oil = DriveOver(s, terOil, 100, true, 1, nullptr, k == 1);
        for (const FeatureRun::Tick& t : oil.ticks) {
            slip[k] = std::fmax(slip[k], t.slip);
            coat[k] = std::max(coat[k], t.coat);
        }
    }
    EXPECT_GT(coat[0], 16);
    EXPECT_EQ(coat[1], 0);
    EXPECT_GT(slip[0], 1.5f * slip[1] + 0.01f);
}

}  // namespace
