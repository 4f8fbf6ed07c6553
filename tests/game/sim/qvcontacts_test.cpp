// The contact solver and the passes that keep cars out of each other, solids, fences, fixed
// props and the map's edge: what bounces and what does not, what is conserved, and that no
// car gains speed from an obstacle.
#include "game/sim/qvcontacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/content/qvgarage.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::TestGround;

namespace {

constexpr float kDeg = float(kPi) / 180;

float Energy(const tRigidBody& b) {
    float e = (b.vx * b.vx + b.vy * b.vy) / b.invMass;
    if (b.invInertia > 0) e += b.spin * b.spin / b.invInertia;
    return e / 2;
}

float Speed(const tCar& c) { return std::hypot(c.velocity.x, c.velocity.y); }

float CarEnergy(const tCar& c) {
    tRigidBody b = CarRigidBody(c);
    return Energy(b);
}

class Contacts : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        std::memset(CarContactCount, 0, sizeof(CarContactCount));
        ContactSounds = 0;
        CarPairCounters = tPairCounters{};
    }
    std::unique_ptr<tCar> MakeCar(float x, float y, float heading) {
        auto c = std::make_unique<tCar>(tCarChassis{}, ground);
        c->position = MakeV3D(x, y, -kRideHeight / 2);
        c->heading = heading;
        return c;
    }
    testing_support::TestMachine machine;
    TestGround ground{2000, 2000};
};

TEST_F(Contacts, SolverBouncesOnlyHardHitsAndKeepsMomentum) {
    struct Case {
        float approach, massA, massB;
        bool noBounce;
        float separating;  // wanted relative speed after, apart
    };
    const float e = 0.4f;
    const Case cases[] = {
        {10, 1, 1, false, 0},                                     // below 20: no bounce
        {19.9f, 1, 3, false, 0},      {30, 1, 1, false, e * 30},  // bounces with the restitution
        {60, 2, 0.5f, false, e * 60}, {60, 1, 1, true, 0},        // a no-bounce contact
    };
    for (const Case& c : cases) {
        tRigidBody a, b;
        a.x = 0;
        b.x = 10;
        a.vx = c.approach / 2;
        b.vx = -c.approach / 2;
        a.invMass = 1 / c.massA;
        b.invMass = 1 / c.massB;
        a.invInertia = b.invInertia = 0.01f;
        float momentum = a.vx * c.massA + b.vx * c.massB;
        tContactList list;
        AddContact(list, 5, 0, 1, 0, 0.5f, &a, &b, c.noBounce);
        EXPECT_FLOAT_EQ(SolveContacts(list, 0.3f, e), c.approach);
        EXPECT_NEAR(b.vx - a.vx, c.separating, 1e-3f) << c.approach;
        EXPECT_NEAR(a.vx * c.massA + b.vx * c.massB, momentum, 1e-4f);
        EXPECT_EQ(a.spin, 0);  // a head-on hit through the centres turns nothing
    }
}

TEST_F(Contacts, ListHoldsTwentyFourAndFindsTheDeepest) {
    tRigidBody a;
    a.invMass = 1;
    tContactList list;
    EXPECT_EQ(DeepestContact(list), -1);
    for (int32_t i = 0; i < 30; i++) AddContact(list, 0, 0, 1, 0, float(i % 25), &a, nullptr, false);
    EXPECT_EQ(list.count, kMaxContacts);
    EXPECT_EQ(DeepestContact(list), 23);
}

// A body against a fixed obstacle, from every side, spinning or not: never with more energy
// than before, and without spin never faster.
TEST_F(Contacts, NoBodyGainsSpeedOrEnergyFromAWall) {
    for (float angle : {0.0f, 30.0f, 60.0f, 85.0f})
        for (float speed : {10.0f, 30.0f, 80.0f, 150.0f})
            for (float spin : {0.0f, 3.0f, -3.0f})
                for (float mu : {0.0f, 0.2f, 1.0f}) {
                    tRigidBody b;
                    b.vx = speed * std::cos(angle * kDeg);
                    b.vy = speed * std::sin(angle * kDeg);
                    b.spin = spin;
                    b.invMass = 1;
                    b.invInertia = 0.004f;
                    float before = Energy(b);
                    tContactList list;
                    // Two corners of a box against a wall at x = 10.
                    AddContact(list, 10, -6, 1, 0, 0.3f, &b, nullptr, false);
                    AddContact(list, 10, 6, 1, 0, 0.1f, &b, nullptr, false);
                    SolveContacts(list, mu, 0.2f);
                    EXPECT_LE(b.vx, 0.2f * speed * std::cos(angle * kDeg) + 1e-3f);
                    // A spinning body may trade turn for speed, never more than it had.
                    if (spin == 0) {
                        EXPECT_LE(std::hypot(b.vx, b.vy), speed + 1e-3f);
                    }
                    EXPECT_LE(Energy(b), before * 1.0001f + 1e-4f)
                        << "angle " << angle << " speed " << speed << " spin " << spin << " mu " << mu;
                }
}

TEST_F(Contacts, CarsSideBySideAt10DoNotBounceAt30TheyDo) {
    for (float approach : {10.0f, 30.0f}) {
        auto a = MakeCar(500, 500, 0), b = MakeCar(500, 513, 0);  // side by side, overlapping by 1
        a->velocity = MakeV3D(50, approach / 2, 0);
        b->velocity = MakeV3D(50, -approach / 2, 0);
        tCar* cars[] = {a.get(), b.get()};
        uint8_t touch[64] = {};
        float momentum = a->velocity.y * a->mass + b->velocity.y * b->mass;
        CollideCarPairs(cars, 2, kTick, touch);
        EXPECT_EQ(touch[0 * 8 + 1], 1);
        float apart = b->velocity.y - a->velocity.y;
        EXPECT_NEAR(apart, approach < 20 ? 0.0f : World.bounce * approach, approach < 20 ? 0.5f : 2.0f);
        EXPECT_NEAR(a->velocity.y * a->mass + b->velocity.y * b->mass, momentum, 1e-3f);
        EXPECT_LE(CarEnergy(*a) + CarEnergy(*b), 0.5f * (50 * 50 * 2 + approach * approach / 2) + 1e-2f);
        EXPECT_GT(b->position.y - a->position.y, 13);  // pushed apart
        EXPECT_GT(a->heat, 0);
    }
}

// A car's collision box is its voxel body's solid box: two cars nose to tail meet where their
// bodies do, 28 apart for bodies 28 long, not at the 32 of the box without a body.
TEST_F(Contacts, CarsMeetWhereTheirBodiesDo) {
    tVoxelBounds body;
    body.min = MakeV3D(2, 1, 3);
    body.max = MakeV3D(30, 15, 16);
    tCarChassis modelled;
    SetChassisBody(modelled, body, MakeV3D(32, 16, 16));
    struct Case {
        bool modelled;
        float gap;  // between the cars' places
        bool touch;
    } cases[] = {{false, 31, true}, {true, 31, false}, {true, 27.5f, true}};
    for (const Case& c : cases) {
        tCarChassis chassis = c.modelled ? modelled : tCarChassis{};
        tCar a(chassis, ground), b(chassis, ground);
        a.position = MakeV3D(500, 500, -kRideHeight / 2);
        b.position = MakeV3D(500 + c.gap, 500, -kRideHeight / 2);
        tCar* cars[] = {&a, &b};
        uint8_t touch[64] = {};
        CollideCarPairs(cars, 2, kTick, touch);
        EXPECT_EQ(touch[1] != 0, c.touch) << c.modelled << " " << c.gap;
    }
    // Its height and inertia follow the body too.
    tCar car(modelled, ground);
    EXPECT_FLOAT_EQ(car.BoxSize().halfHeight, 6.5f);
    EXPECT_FLOAT_EQ(car.BoxSize().halfLength + car.BoxSize().radius, 14);
    EXPECT_FLOAT_EQ(car.BoxSize().halfWidth + car.BoxSize().radius, 7);
}

TEST_F(Contacts, APairStayingInContactSoundsOnce) {
    auto a = MakeCar(500, 500, 0), b = MakeCar(500, 512, 0);
    tCar* cars[] = {a.get(), b.get()};
    uint8_t touch[64] = {};
    for (int32_t t = 0; t < 30; t++) {
        a->velocity = MakeV3D(0, 20, 0);  // pressed together every tick
        b->velocity = MakeV3D(0, -20, 0);
        a->position.y = 500;
        b->position.y = 512;
        CollideCarPairs(cars, 2, kTick, touch);
    }
    EXPECT_EQ(ContactSounds, 1);
    EXPECT_EQ(CarContactCount[0], 1);
    EXPECT_EQ(CarContactCount[1], 1);
    EXPECT_EQ(CarPairCounters.tested, 30);
    EXPECT_EQ(CarPairCounters.hits, 30);
    // Apart, the touch entry clears and the next hit sounds again.
    b->position.y = 600;
    CollideCarPairs(cars, 2, kTick, touch);
    EXPECT_EQ(touch[1], 0);
    b->position.y = 512;
    a->velocity = MakeV3D(0, 20, 0);
    b->velocity = MakeV3D(0, -20, 0);
    CollideCarPairs(cars, 2, kTick, touch);
    EXPECT_EQ(ContactSounds, 2);
}

TEST_F(Contacts, SpinTurnsTheHeadingAndDiesAway) {
    auto a = MakeCar(500, 500, 0);
    tCar* cars[] = {a.get()};
    uint8_t touch[64] = {};
    a->spin = 2;
    float heading = a->heading;
    CollideCarPairs(cars, 1, kTick, touch);
    EXPECT_GT(a->heading, heading);
    EXPECT_LT(a->spin, 2);
    for (int32_t t = 0; t < 600 && a->spin != 0; t++) CollideCarPairs(cars, 1, kTick, touch);
    EXPECT_EQ(a->spin, 0);
}

class Obstacles : public Contacts {
protected:
    void SetUp() override {
        Contacts::SetUp();
        tLevel& l = ground.EditLevel();
        l.solids.push_back(testing_support::BoxSolid(1000, 1000, 40, 40, 10));
        l.fences.push_back({200, 300, 600, 300, 5});
        l.fixedKinds = {"post"};
        tFixedPlace post;
        post.x = 14000;
        post.y = 14000;
        post.r = 30;
        post.height = 50;
        l.fixedPlaces.push_back(post);
        ground.BuildParts();
    }
    // A car heading into an obstacle along a direction (radians), started at a distance.
    float RunInto(tCar& car, float dirAngle, float speed, int32_t ticks) {
        car.heading = dirAngle + float(kPi);
        car.velocity = MakeV3D(speed * std::cos(dirAngle), speed * std::sin(dirAngle), 0);
        float top = Speed(car);
        tCar* cars[] = {&car};
        for (int32_t t = 0; t < ticks; t++) {
            V3D before = car.position;
            float speedBefore = Speed(car);
            float energyBefore = CarEnergy(car);
            car.position = V3DAdd(car.position, V3DScale(car.velocity, kTick));
            CollideCarsWithSolids(cars, 1, &before);
            CollideCarsWithFencesAndFixed(cars, 1, &before);
            EXPECT_LE(Speed(car), speedBefore + 1e-3f);
            EXPECT_LE(CarEnergy(car), energyBefore * 1.0001f + 1e-3f);
        }
        return top;
    }
};

TEST_F(Obstacles, ASolidStopsCarsFromEverySideAndNeverSpeedsThemUp) {
    for (float angle : {0.0f, 20.0f, 45.0f, 70.0f})
        for (float speed : {10.0f, 40.0f, 120.0f}) {
            auto car = MakeCar(1000 - 80 * std::cos(angle * kDeg), 1000 - 80 * std::sin(angle * kDeg), 0);
            RunInto(*car, angle * kDeg, speed, 240);
            // Never inside the box.
            EXPECT_FALSE(std::fabs(car->position.x - 1000) < 40 && std::fabs(car->position.y - 1000) < 40)
                << angle << " " << speed << " at " << car->position.x << "," << car->position.y;
            if (speed >= 40) {
                EXPECT_LT(Speed(*car), speed) << angle;
            }
        }
}

TEST_F(Obstacles, FencesAndFixedPropsHoldACarOnItsSide) {
    for (float speed : {30.0f, 150.0f}) {
        auto car = MakeCar(400, 260, 0);
        RunInto(*car, 90 * kDeg, speed, 120);
        EXPECT_LT(car->position.y, 300) << speed;
    }
    auto car = MakeCar(1400, 1340, 0);
    RunInto(*car, 90 * kDeg, 100, 120);
    EXPECT_LT(car->position.y, 1400 - 3);
    EXPECT_LT(Speed(*car), 100);
}

// A car driving at the map's border is held with all of its circle inside the band.
TEST_F(Obstacles, TheBorderBandHoldsACar) {
    ground.SetBorder(100);
    for (float speed : {30.0f, 200.0f}) {
        auto car = MakeCar(1850, 500, 0);
        RunInto(*car, 0, speed, 240);
        EXPECT_LT(car->position.x, 1900 - 17) << speed;
        EXPECT_LT(car->velocity.x, 1) << speed;
    }
}

TEST_F(Obstacles, TheMapsEdgeStopsACar) {
    auto car = MakeCar(1999, 500, 0);
    car->velocity = MakeV3D(300, 0, 0);
    tCar* cars[] = {car.get()};
    V3D before = car->position;
    car->position.x += 3;
    CollideCarsWithFencesAndFixed(cars, 1, &before);
    EXPECT_EQ(car->position.x, 1999);
    EXPECT_EQ(car->velocity.x, 0);
}

}  // namespace
