// Movable props: the kinds file, placing them, floating and settling, being pushed by cars,
// the state record, and whole races with cars and props that repeat bit for bit.
#include "game/sim/qvliveprops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/vedebug.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvracetrack.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::ErrorOf;
using testing_support::GroundPatch;
using testing_support::TestGround;
using testing_support::tLogMark;

namespace {

// Three kinds that between them cover given and default keys: the bale leaves out both frictions,
// and the post has no model or mass. The box numbers are half sizes, so the tyre is 10 across and
// 4 high.
const char* const kKinds =
    "; test kinds\n"
    "[tyre]\nmodel = tyre\nmass = 0.12\nfriction = 0.9\nhitFriction = 0.4\nbounce = 0.45\nround = yes\n"
    "box = 5 5 2\ndensity = 0.6\n\n"
    "[haybale/large]\nmodel = bale\nmass = 0.45\nbounce = 0.15\nbox = 8 5 5\ndensity = 0.3\n\n"
    "[post]\nstatic = true\nbox = 2 2 6\n";

// The prop kinds, the placed props and SimTick are globals, so they are set afresh before each
// test and the props are cleared after it. The kinds file has to be in the machine's folder before
// it is loaded, and kinds have to be loaded before a test places a prop by kind. Heights run
// downward: a negative z is above the ground.
class Props : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        SimTick = 0;
        machine.folder.Write("data/props.dat", kKinds);
        LoadPropKindsFrom("data\\props.dat", "");
        ClearProps();
        // The pond covers x from 1000 to 1400 over the full depth of the map, so a test picks
        // water or dry land by its x alone.
        ground.Add(GroundPatch{1000, 0, 1400, 2000, terWater, 20, 0, true, 0});  // a deep pond
    }
    void TearDown() override { ClearProps(); }
    // Props stepped for a number of ticks with one car standing far away.
    void Run(int32_t ticks) {
        tCar* cars[] = {far.get()};
        for (int32_t t = 0; t < ticks; t++) {
            // The props are stepped at the current SimTick and the counter moves on afterwards.
            // After Run(1) the tick that was stepped is therefore SimTick - 1.
            StepProps(cars, 1, nullptr, every);
            SimTick++;
        }
    }
    int32_t every = 1;  // the props' stride
    testing_support::TestMachine machine;
    TestGround ground{2000, 2000};
    std::unique_ptr<tCar> far = std::make_unique<tCar>(tCarChassis{}, ground);
};

TEST_F(Props, KindsFileKeysDefaultsAndBadLines) {
    ASSERT_EQ(PropKinds().size(), 3u);
    // Kind names are matched without regard to case, and the result is an index into PropKinds().
    const tKindDef& tyre = PropKinds()[size_t(FindPropKind("TYRE"))];
    EXPECT_EQ(tyre.model, "tyre");
    EXPECT_FLOAT_EQ(tyre.mass, 0.12f);
    EXPECT_TRUE(tyre.round);
    EXPECT_FLOAT_EQ(tyre.box.x, 5);
    const tKindDef& post = PropKinds()[size_t(FindPropKind("post"))];
    EXPECT_TRUE(post.isStatic);
    // Without a model key the kind's own name is the model name; the values below are the defaults
    // for the other keys left out.
    EXPECT_EQ(post.model, "post");
    EXPECT_FLOAT_EQ(post.mass, 1);
    EXPECT_FLOAT_EQ(post.friction, 0.8f);
    EXPECT_FLOAT_EQ(post.hitFriction, 0.5f);
    EXPECT_FLOAT_EQ(post.bounce, 0.2f);
    EXPECT_FLOAT_EQ(post.density, 0.5f);
    EXPECT_FALSE(post.round);

    // Bad lines are left out with a warning; the rest of the kind stays.
    machine.folder.Write(
        "data/bad.dat",
        "mass = 2\n[crate]\nmass = heavy\nbounce = 3\ncolour = red\nbox = 1 2\nfriction = 0.3\n"
        "box = 3 3 3\n[crate]\nmass = 9\n[sneaky]\nmodel = ..\\..\\secret\n");
    tLogMark log;
    LoadPropKindsFrom("data\\bad.dat", "");
    ASSERT_EQ(PropKinds().size(), 2u);
    // The default mass of 1 shows that neither the 2 before the heading, nor the word, nor the 9
    // of the duplicate crate got through.
    EXPECT_FLOAT_EQ(PropKinds()[0].mass, 1);
    EXPECT_FLOAT_EQ(PropKinds()[0].friction, 0.3f);
    EXPECT_FLOAT_EQ(PropKinds()[0].bounce, 0.2f);
    EXPECT_TRUE(log.Has("props: data\\bad.dat line 1: \"mass = 2\" left out"));
    EXPECT_TRUE(log.Has("\"mass = heavy\" left out"));
    EXPECT_TRUE(log.Has("\"box = 1 2\" left out"));
    EXPECT_TRUE(log.Has("kind [crate] left out"));
    // A model name that leaves the props folder is not opened.
    EXPECT_TRUE(log.Has(
        "props: kind sneaky names the model \"..\\..\\secret\", which is not a plain name inside props"));
    // The sneaky kind stays in the list, but with its model unopened and no box given it gets a
    // half size of 4.
    EXPECT_FLOAT_EQ(PropKinds()[1].box.x, 4);
    // A missing file leaves no kinds, and the level's props are counted as unknown.
    LoadPropKindsFrom("data\\none.dat", "");
    // Loading replaces the whole list, so the kinds of the file before do not linger when the new
    // file is missing.
    EXPECT_TRUE(PropKinds().empty());
    ground.EditLevel().propKinds = {"tyre"};
    ground.EditLevel().props = {tPropPlace{0, 100, 100, 0, 100, 0, 0, 0}};
    tLogMark log2;
    PlaceLevelProps(ground);
    EXPECT_EQ(PropCount(), 0);
    EXPECT_TRUE(log2.Has("props: 1 of the level's props name kinds props.dat does not have"));
}

TEST_F(Props, LevelPropsArePlacedCountedAndTurnedOnesFallToRest) {
    tLevel& l = ground.EditLevel();
    // The crate is not in the kinds file, so the second place is skipped and the later ones move
    // up: Prop(1) is the level's third entry and Prop(2) its fourth.
    l.propKinds = {"tyre", "crate", "haybale/large"};
    l.props = {tPropPlace{0, 100, 100, 0, 100, 0, 0, 0}, tPropPlace{1, 200, 100, 0, 100, 0, 0, 0},
               tPropPlace{2, 300, 100, 90, 200, 0, 40, 0}, tPropPlace{0, 400, 100, 0, 0, 50, 0, 0}};
    int32_t serial = PropLayoutSerial();
    tLogMark log;
    PlaceLevelProps(ground);
    EXPECT_EQ(PropLayoutSerial(), serial + 1);
    ASSERT_EQ(PropCount(), 3);
    EXPECT_TRUE(log.Has("props: 1 of the level's props name kinds props.dat does not have"));
    EXPECT_TRUE(log.Has("props: 3 placed from the level, 3 kinds"));
    EXPECT_TRUE(log.Has("props: 1 turned at load fell to rest in"));
    EXPECT_EQ(MovingPropCount(), 0);
    // The turned bale is dropped and settled during placing, without using up ticks of the race.
    EXPECT_EQ(SimTick, 0);
    // The bale at twice its size lies on the ground; the tyre with a mass of 50 hundredths.
    const tLiveProp& bale = Prop(1);
    // The size is a percentage, so 200 doubles the half length of 8 to 16.
    EXPECT_FLOAT_EQ(bale.hx, 16);
    EXPECT_NEAR(bale.heightAboveGround, std::min(bale.hz, bale.hy), 1.5f);
    EXPECT_FLOAT_EQ(Prop(2).mass, 0.5f);
    // A flat tyre has a half height of 2, so its centre lies 2 above the ground, which is z = -2.
    EXPECT_FLOAT_EQ(Prop(0).position.z, -2);
}

TEST_F(Props, TheSwitchesChooseWhichPropsARaceHas) {
    ground.MakeLap(3);
    tLevel& l = ground.EditLevel();
    l.name = "lap";
    l.propKinds = {"tyre"};
    l.props = {tPropPlace{0, 100, 100, 0, 100, 0, 0, 0}};
    l.fences.push_back({400, 140, 800, 140, 5});
    l.fences.push_back({1200, 260, 1600, 260, 5});
    ground.BuildParts();
    struct Case {
        int32_t stress;
        bool props, noProps;
        int32_t count;
        const char* line;
    };
    const Case cases[] = {
        {0, false, false, 1, "props: 1 placed from the level, 3 kinds"},
        {0, false, true, 0, ""},
        {0, true, false, 6, "props: 6 placed on the route from lap, the first at"},
        {8, true, false, 8, "props: 8 placed for the stress test round lap, thrown every 2 s"},
    };
    // The cases run one after another on the same ground, and each placing replaces the props of
    // the one before. The level's single tyre is not added to the 6 or the 8.
    for (const Case& c : cases) {
        tRaceSettings settings;
        settings.assetPrefix.clear();
        settings.props.stress = c.stress;
        settings.props.route = c.props;
        settings.props.none = c.noProps;
        tLogMark log;
        PlaceRaceProps(ground, settings);
        EXPECT_EQ(PropCount(), c.count) << c.line;
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
    // The stress round throws one prop every two seconds.
    Run(2 * 120 - 1);
    EXPECT_EQ(MovingPropCount(), 0);
    Run(2);
    EXPECT_EQ(MovingPropCount(), 1);
    // A thrown prop goes up, which is negative z.
    EXPECT_LT(Prop(1).velocity.z, 0);
}

TEST_F(Props, MoreThan256PropsIsAnErrorOfTheLevel) {
    tLevel& l = ground.EditLevel();
    l.propKinds = {"tyre"};
    // The props all stand on one spot, since just their number matters. The state record holds a
    // prop's index in one byte, which has room for 0 to 255.
    l.props.assign(257, tPropPlace{0, 100, 100, 0, 100, 0, 0, 0});
    EXPECT_EQ(ErrorOf([&] { PlaceLevelProps(ground); }), "props: 257 props on the track, more than 256");
    l.props.resize(256);
    PlaceLevelProps(ground);
    EXPECT_EQ(PropCount(), 256);
}

TEST_F(Props, FloatInWaterAndSettleToRest) {
    int32_t bale = PlaceProp(ground, FindPropKind("haybale/large"), 1200, 500, 0);
    int32_t tyre = PlaceProp(ground, FindPropKind("tyre"), 1300, 500, 0);
    // At the bottom of the pond, woken: they rise to float.
    KickProp(bale, V3D{});
    KickProp(tyre, V3D{});
    Run(120 * 3);
    for (int32_t i : {bale, tyre}) {
        const tLiveProp& p = Prop(i);
        const tKindDef& k = PropKinds()[size_t(p.kind)];
        // Floating: the share under water matches the density.
        float sunk = (p.position.z + p.hz) / (2 * p.hz);
        EXPECT_NEAR(sunk, k.density, 0.1f) << k.name;
    }
    Run(120 * 12);
    EXPECT_EQ(MovingPropCount(), 0);
    EXPECT_LT(Prop(bale).position.z, 0);
}

TEST_F(Props, AKnockedPropComesToRestOnTheGround) {
    int32_t i = PlaceProp(ground, FindPropKind("haybale/large"), 500, 500, 0);
    KickProp(i, MakeV3D(80, 30, -60));
    // In a quarter of a second at 80 the bale could travel 20, so a gain of 5 leaves ample room
    // for what friction and bounces take.
    Run(30);
    EXPECT_EQ(MovingPropCount(), 1);
    EXPECT_GT(Prop(i).position.x, 505);
    Run(120 * 14);
    EXPECT_EQ(MovingPropCount(), 0);
    // Lying on its base or its long side, the bale has its centre one half height, 5, above the
    // ground.
    EXPECT_NEAR(Prop(i).position.z, -Prop(i).hz, 1.5f);
    EXPECT_EQ(V3DLength(Prop(i).velocity), 0);
}

TEST_F(Props, ACarPushesAPropAndGainsNothing) {
    int32_t i = PlaceProp(ground, FindPropKind("haybale/large"), 540, 500, 0);
    tCar car(tCarChassis{}, ground);
    car.position = MakeV3D(500, 500, -kRideHeight / 2);
    car.heading = float(kPi);  // facing +x
    car.velocity = MakeV3D(60, 0, 0);
    tCar* cars[] = {&car};
    float carSpeed = 60;
    for (int32_t t = 0; t < 120; t++) {
        // The car is moved by hand and its own Step is not called, so a change in its velocity can
        // come just from the contact with the prop.
        car.position = V3DAdd(car.position, V3DScale(car.velocity, kTick));
        StepProps(cars, 1, nullptr, 1);
        SimTick++;
        float now = std::hypot(car.velocity.x, car.velocity.y);
        // Comparing with the tick before, not with the starting 60, also catches a small gain of
        // speed late in the push.
        EXPECT_LE(now, carSpeed + 1e-3f);
        carSpeed = now;
        // The prop never leaves the car faster than a bounce off it allows.
        EXPECT_LE(std::hypot(Prop(i).velocity.x, Prop(i).velocity.y), 60 * 1.16f + 1) << t;
    }
    // Unpowered, the car pushes the bale on until the bale's rub on the ground stops both.
    EXPECT_LT(carSpeed, 1);
    EXPECT_GT(Prop(i).position.x, 548);
    // Half the car's length is 16 and half the bale's is 8, so centres closer than about 24 would
    // mean that the two overlap.
    EXPECT_GT(Prop(i).position.x - car.position.x, 16 + 8 - 1);
}

TEST_F(Props, AStaticPropStopsACarAndStaysPut) {
    int32_t i = PlaceProp(ground, FindPropKind("post"), 540, 500, 0);
    tCar car(tCarChassis{}, ground);
    car.position = MakeV3D(500, 500, -kRideHeight / 2);
    car.heading = float(kPi);
    car.velocity = MakeV3D(60, 0, 0);
    tCar* cars[] = {&car};
    for (int32_t t = 0; t < 120; t++) {
        car.position = V3DAdd(car.position, V3DScale(car.velocity, kTick));
        StepProps(cars, 1, nullptr, 1);
        SimTick++;
    }
    // The post has the default bounce of 0.2, so at most about 12 of the 60 may be left in the
    // direction of travel.
    EXPECT_LT(car.velocity.x, 60 * 0.2f + 0.1f);
    // The nose touches the post when the car's centre is at 540 - 16 - 2 = 522; one unit of
    // overlap is allowed.
    EXPECT_LT(car.position.x, 540 - 16 - 2 + 1);
    EXPECT_EQ(Prop(i).position.x, 540);
    EXPECT_EQ(MovingPropCount(), 0);
}

TEST_F(Props, EveryFourthTickPropsMoveFourTicksAtOnce) {
    every = 4;
    int32_t i = PlaceProp(ground, FindPropKind("tyre"), 500, 500, 0);
    // Starting at tick 1 puts the stride out of step with the test's loop. The 24 ticks are 1 to
    // 24, and those divisible by 4 are 4, 8, 12, 16, 20 and 24, hence six moves.
    SimTick = 1;
    KickProp(i, MakeV3D(100, 0, -30));
    float x = Prop(i).position.x;
    int32_t moves = 0;
    for (int32_t t = 0; t < 24; t++) {
        Run(1);
        int32_t stepped = SimTick - 1;
        float now = Prop(i).position.x;
        if (stepped % 4 != 0) {
            // Between strides the position must stay exactly the same, so there is no margin here.
            EXPECT_EQ(now, x) << stepped;
        }
        moves += now != x;
        x = now;
    }
    EXPECT_EQ(moves, 6);
}

TEST_F(Props, StateRecordTravelsAndIsCheckedForItsIndex) {
    int32_t i = PlaceProp(ground, FindPropKind("tyre"), 500, 500, 30);
    PlaceProp(ground, FindPropKind("tyre"), 700, 500, 0);
    SimTick = 100;
    KickProp(i, MakeV3D(50, 10, -40));
    Run(20);
    tPropState s;
    PackPropState(i, s);
    EXPECT_EQ(s.flags & 1, 0);
    // The count runs from the kick and not from the start of the race: it was kicked at tick 100
    // and stepped 20 times.
    EXPECT_EQ(s.ticks, 20);
    uint8_t bytes[kPropStateSize];
    WritePropState(s, bytes);
    EXPECT_EQ(bytes[0], i);
    float x;
    std::memcpy(&x, bytes + 2, 4);
    EXPECT_EQ(x, Prop(i).position.x);
    // The tick count is stored with its lowest byte first. Reading the bytes by hand pins the
    // record's layout, which a round trip through ReadPropState would not do.
    int32_t ticks = bytes[66] | bytes[67] << 8 | bytes[68] << 16 | bytes[69] << 24;
    EXPECT_EQ(ticks, 20);

    // The record put back after more steps: the same steps follow.
    Run(30);
    tPropState later;
    PackPropState(i, later);
    // SimTick is wound back along with the prop, so the 30 steps are repeated at the same ticks as
    // the first time.
    SimTick -= 30;
    ApplyPropState(ReadPropState(bytes));
    Run(30);
    tPropState again;
    PackPropState(i, again);
    uint8_t a[kPropStateSize], b[kPropStateSize];
    WritePropState(later, a);
    WritePropState(again, b);
    // The records are compared as bytes, so even a difference in the last bit of a float fails.
    EXPECT_EQ(std::memcmp(a, b, kPropStateSize), 0);

    // An index beyond the list changes nothing.
    tPropState beyond = s;
    // Two props are placed, so 2 is the first index that is out of range.
    beyond.index = 2;
    beyond.position[0] = 9999;
    ApplyPropState(beyond);
    EXPECT_EQ(PropCount(), 2);
    EXPECT_NE(Prop(1).position.x, 9999);
    // So does one holding a value that is not a number.
    tPropState bad = s;
    bad.position[0] = 9999;
    // One bad number is enough to refuse the whole record: the position in it is a valid number
    // and still must not be applied.
    bad.angular[2] = std::numeric_limits<float>::quiet_NaN();
    ApplyPropState(bad);
    EXPECT_NE(Prop(i).position.x, 9999);
}

// Hold controllers steer five cars into each other, a solid and a block of props; two runs give
// the same cars and props, bit for bit.
TEST_F(Props, ARaceWithContactsAndPropsRepeatsExactly) {
    ground.MakeLap(3);
    tLevel& l = ground.EditLevel();
    l.solids.push_back(testing_support::BoxSolid(560, 150, 20, 10, 10));
    l.fences.push_back({420, 240, 700, 240, 5});
    l.propKinds = {"tyre", "haybale/large"};
    // The twelve props form four columns of three, with the kinds taking turns. For k = 7 that is
    // a bale at x = 440 + 36 = 476, y = 180 + 14 = 194, turned 105 degrees.
    for (int32_t k = 0; k < 12; k++)
        l.props.push_back(tPropPlace{k & 1, 440 + 18 * (k / 3), 180 + 14 * (k % 3), 15 * k, 100, 0, 0, 0});
    ground.BuildParts();
    auto race = [&](std::vector<uint8_t>& out) {
        out.clear();
        // The counters are global; without this the second race could pass its contact check on
        // the hits of the first.
        CarPairCounters = tPairCounters{};
        tRaceRoster r;
        r.Create(ground, 4, true, {}, false);
        // Placing the level's props again puts them back where they started, so both runs begin
        // alike.
        PlaceLevelProps(ground);
        for (int32_t t = 0; t < 120 * 8; t++) {
            for (int32_t i = 0; i < r.CarCount(); i++) {
                tCarControls& c = testing_support::Scripted(r, i)->controls;
                c = tCarControls{};
                c.accelerate = 1;
                // For the first two seconds odd and even cars steer against each other to bring
                // about contacts; then the five cars fan out with steers from -0.4 to 0.4.
                c.steer = (i & 1) ? 0.35f : -0.35f;
                if (t > 240) c.steer = 0.2f * float(i - 2);
            }
            r.Tick(false, true);
        }
        // Without contacts and moved props the two runs could agree and prove little, so both are
        // required.
        EXPECT_GT(CarPairCounters.hits, 0);
        int32_t moved = 0;
        for (int32_t i = 0; i < PropCount(); i++) {
            const tLiveProp& p = Prop(i);
            // Prop i can be matched with level entry i because both kinds used here are known and
            // no entry is skipped.
            moved += std::hypot(p.position.x - float(l.props[size_t(i)].x),
                                p.position.y - float(l.props[size_t(i)].y)) > 2;
            tPropState s;
            PackPropState(i, s);
            uint8_t b[kPropStateSize];
            WritePropState(s, b);
            out.insert(out.end(), b, b + kPropStateSize);
        }
        EXPECT_GT(moved, 2);
        for (int32_t i = 0; i < r.CarCount(); i++) {
            tCarSnapshot snap;
            r.GetSnapshot(i, snap);
            // The car's state is taken as raw bytes, so the comparison has no rounding margin.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&snap.state);
            out.insert(out.end(), p, p + sizeof(snap.state));
        }
    };
    std::vector<uint8_t> first, second;
    race(first);
    race(second);
    EXPECT_EQ(first, second);
}

TEST(SampleProps, TheSampleTracksCarryPropsOfTheSampleKinds) {
    testing_support::TestMachine tm;
    testing_support::InstallSampleTrack(tm, "track11");
    testing_support::InstallSampleProps(tm);
    // There is no fixture here, so this test loads the kinds itself and clears the props at its
    // end.
    LoadPropKindsFrom("data\\props.dat", "");
    int32_t tyre = FindPropKind("tyre"), bale = FindPropKind("haybale/large");
    ASSERT_GE(tyre, 0);
    ASSERT_GE(bale, 0);
    // Sizes from the models: a flat tyre 10 across and 4 high, a bale 16 x 10 x 10.
    EXPECT_FLOAT_EQ(PropKinds()[size_t(tyre)].box.x, 5);
    EXPECT_FLOAT_EQ(PropKinds()[size_t(tyre)].box.z, 2);
    EXPECT_FLOAT_EQ(PropKinds()[size_t(bale)].box.x, 8);
    EXPECT_FLOAT_EQ(PropKinds()[size_t(bale)].box.y, 5);
    tRaceTrack track("tracks\\track11", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    tTrackGround ground(track);
    tLogMark log;
    PlaceLevelProps(ground);
    EXPECT_TRUE(log.Has("props: 12 placed from the level, 2 kinds"));
    // Each on the road's edge, within reach of the route; those in the stream afloat.
    int32_t afloat = 0;
    for (int32_t i = 0; i < PropCount(); i++) {
        const tLiveProp& p = Prop(i);
        tRoutePos at;
        ASSERT_TRUE(track.Route().Locate(p.position, at));
        // Locate gives the squared distance, hence the root before it is compared with 40.
        EXPECT_LT(std::sqrt(at.distSq), 40.0f) << i;
        float surface = 0;
        if (!ground.LiquidAt(p.position, surface)) continue;
        afloat++;
        // The share under water is measured from the stream's own surface, which need not be at 0.
        // The margin is tight because the props are put at their floating height when placed and
        // no step has run yet.
        EXPECT_NEAR((p.position.z + p.hz - surface) / (2 * p.hz), PropKinds()[size_t(p.kind)].density, 1e-3f)
            << i;
    }
    EXPECT_GE(afloat, 2);
    PlaceRouteProps(ground);
    EXPECT_TRUE(log.Has("props: a pile of tyres against the fence from"));
    EXPECT_TRUE(log.Has("placed on the route from track11, the first at"));
    EXPECT_GT(PropCount(), 0);
    ClearProps();
}

}  // namespace

namespace {

// Five cars drive the first part of the default track's lap through its props; afterwards
// every prop lies still on the ground or floats.
TEST(SampleProps, CarsDriveThroughTheDefaultTracksProps) {
    testing_support::TestMachine tm;
    testing_support::InstallSampleTrack(tm, "track11");
    testing_support::InstallSampleProps(tm);
    testing_support::LoadSimTables();
    LoadPropKindsFrom("data\\props.dat", "");
    tRaceTrack track("tracks\\track11", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    tTrackGround ground(track);
    tRaceRoster r;
    r.Create(ground, 4, true, {}, false);
    PlaceLevelProps(ground);
    std::vector<V3D> start;
    // The places are noted after placing, so props that were settled at load do not count as moved
    // by the cars.
    for (int32_t i = 0; i < PropCount(); i++) start.push_back(Prop(i).position);
    CarPairCounters = tPairCounters{};
    for (int32_t t = 0; t < 120 * 18; t++) {
        // The cars follow the route at falling target speeds, 140, 132, 124, 116 and 108. The
        // controls are set anew before each tick because they depend on where the car is by then.
        for (int32_t i = 0; i < r.CarCount(); i++)
            testing_support::Scripted(r, i)->controls =
                testing_support::FollowRoute(r.Car(i), ground.Route(), 140 - 8.0f * float(i));
        r.Tick(false, true);
    }
    EXPECT_GT(CarPairCounters.hits, 0);
    for (int32_t i = 0; i < r.CarCount(); i++) EXPECT_GT(r.RaceDistance(i), 1500) << "car " << i;
    int32_t moved = 0;
    for (int32_t i = 0; i < PropCount(); i++)
        moved += V3DLength(V3DSub(Prop(i).position, start[size_t(i)])) > 1;
    EXPECT_GT(moved, 0);
    // The cars stop; within 15 s every prop is at rest.
    r.SetFrozen(true);
    // The roster keeps ticking while the cars are frozen, as the props are stepped by it and need
    // the time to settle.
    for (int32_t t = 0; t < 120 * 15; t++) r.Tick(false, true);
    EXPECT_EQ(MovingPropCount(), 0);
    for (int32_t i = 0; i < PropCount(); i++) {
        const tLiveProp& p = Prop(i);
        float surface = 0;
        if (ground.LiquidAt(p.position, surface)) {
            // With z running downward, z - hz is the prop's top, and a smaller value than the
            // surface means that it shows above the water.
            EXPECT_LT(p.position.z - p.hz, surface) << i;  // its top out of the water
        } else {
            EXPECT_NEAR(p.heightAboveGround, p.hz, 2.5f) << i;
        }
    }
    ClearProps();
}

}  // namespace
