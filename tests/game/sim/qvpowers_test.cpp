/*
 * Each special power is fired from a car on simple ground, and its effect on the car, the meter,
 * the stamps and the projectiles is checked. Most tests drive a tSpecialRun, which sets the
 * controls, steps the car, then steps the race effects, and moves SimTick on last. SimTick and the
 * race events are globals, so a run resets them when it begins and when it ends. The rest call the
 * timing, aiming, curve and text functions directly.
 */
#include "game/sim/qvpowers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvracingline.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestGround;
using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

tCarChassis WithSpecial(uint8_t kind, uint8_t payload = 0) {
    tCarChassis c;
    c.special = kind;
    c.specialPayload = payload;
    return c;
}

// One car with a special on a flat ground, settled and pointing along +x.
struct tSpecialRun {
    TestMachine tm;
    TestGround ground{4000, 2000};
    std::unique_ptr<tCar> car;
    // The tables have to be loaded before the car is built. The car then gets 120 ticks to settle,
    // so a test starts at tick 120 with a second's refill in the meter.
    explicit tSpecialRun(uint8_t kind, uint8_t payload = 0, const tGround* on = nullptr,
                         V3D at = MakeV3D(200, 200, 0)) {
        testing_support::LoadSimTables();
        SimTick = 0;
        ResetRaceEvents();
        // The run has its own flat ground, used unless a test hands one in; such a ground has to
        // outlive the run.
        car = std::make_unique<tCar>(WithSpecial(kind, payload), on ? *on : ground);
        car->heading = float(kPi);
        car->position = MakeV3D(at.x, at.y, car->Ground().HeightAt(at) - 4.27f);
        Run(120, tCarControls{});
    }
    ~tSpecialRun() {
        SimTick = 0;
        ResetRaceEvents();
    }
    void Run(int32_t ticks, const tCarControls& c) {
        for (int32_t t = 0; t < ticks; t++) {
            car->controls = c;
            car->Step();
            StepRaceEffects(SimTick);
            SimTick++;
        }
    }
    // Fills the meter and asks for the special during exactly one tick. On return SimTick is one
    // past the tick of use.
    void Fire(const tCarControls& c = tCarControls{}) {
        car->meter = 1;
        tCarControls f = c;
        f.fire = 1;
        Run(1, f);
    }
};

TEST(Specials, EachSpecialFiresFromAFullMeterAndActsOnTheCar) {
    struct tCase {
        const char* what;
        uint8_t kind;
        int32_t ticks;  // run after the use
        std::function<void(const tCar&, float speedBefore)> check;
    };
    const tCase cases[] = {
        {"nitrous pushes the car on for a second and a half", spNos, 170,
         [](const tCar& c, float before) {
             // The tick of use and 170 more make 171, still inside the 180 ticks of a second and a
             // half. The siren's 1 + 598 stays inside its 600 in the same way.
             EXPECT_TRUE(c.special->IsActive());
             EXPECT_GT(c.HorizontalSpeed(), before + 100);
         }},
        {"the kick flip throws the car up", spKickFlip, 10,
         [](const tCar& c, float) {
             EXPECT_TRUE(c.airborne);
             EXPECT_TRUE(c.special->BlocksSpinFill());
         }},
        {"the siren sounds for five seconds", spSiren, 598,
         [](const tCar& c, float) { EXPECT_TRUE(SirenSounding(c)); }},
        {"a lob is busy for six ticks", spLob, 5,
         [](const tCar& c, float) { EXPECT_TRUE(c.special->IsBusy()); }},
    };
    for (const tCase& k : cases) {
        tSpecialRun run(k.kind);
        tCarControls cruise{};
        cruise.accelerate = 0.3f;
        run.Run(60, cruise);
        float before = run.car->HorizontalSpeed();
        run.Fire(cruise);
        EXPECT_EQ(run.car->uses, 1) << k.what;
        EXPECT_EQ(run.car->useTick, SimTick - 1) << k.what;
        // The use empties the meter, and the same tick may already refill it by 1 / 120 /
        // RefillSeconds(). While a special is active nothing is added, hence the factor 0.
        EXPECT_FLOAT_EQ(run.car->meter, 1.0f / 120.0f / run.car->special->RefillSeconds() *
                                            (run.car->special->IsActive() ? 0.0f : 1.0f))
            << k.what;
        run.Run(k.ticks, cruise);
        k.check(*run.car, before);
        // A second use with an empty meter is refused.
        run.car->controls.fire = 1;
        EXPECT_FALSE(run.car->FireSpecial()) << k.what;
    }
}

TEST(Specials, TheMeterFillsWithTimeAndIsRefusedBelowFull) {
    tSpecialRun run(spNos);
    // The meter starts at a half, and nitrous refills in 22.5 s. The settling second adds 1 /
    // 22.5, which gives about 0.544.
    EXPECT_NEAR(run.car->meter, 0.5f + 120.0f / 120.0f / 22.5f, 1e-5f);
    run.car->meter = 0;
    run.car->meterByReason[0] = 0;
    // 2700 ticks are 22.5 s, one full refill. The share booked under reason 0, passing time, must
    // come to the same amount.
    run.Run(2700, tCarControls{});
    EXPECT_NEAR(run.car->meter, 1.0f, 1e-3f);
    EXPECT_NEAR(run.car->meterByReason[0], 1.0f, 2e-3f);
    tSpecialRun lob(spLob);
    lob.car->meter = 0.5f;
    EXPECT_FALSE(lob.car->FireSpecial());
    // A refill time set on the car replaces the special's own: one second is 120 ticks, and the
    // meter stops at 1 on the extra one.
    lob.car->specialSettings.refill = 1;
    lob.car->meter = 0;
    lob.Run(121, tCarControls{});
    EXPECT_FLOAT_EQ(lob.car->meter, 1);
}

TEST(Specials, SpinsInTheAirPayIntoTheMeter) {
    tSpecialRun run(spLob);
    run.car->meter = 0;
    run.car->airborne = true;
    run.car->spinCounted = false;
    ChargeMeter(*run.car, true, false);
    EXPECT_EQ(run.car->meterEvent, 1);
    // The first flag pays a quarter and books it under reason 3.
    EXPECT_NEAR(run.car->meterByReason[3], 0.25f, 1e-6f);
    ChargeMeter(*run.car, false, true);
    EXPECT_EQ(run.car->meterEvent, 2);
    // The second flag fills the meter from a quarter to the top at once.
    EXPECT_FLOAT_EQ(run.car->meter, 1);
}

TEST(Specials, ADropOnTheGroundLaysThreeStampsAndInTheAirThrowsThreeBlobs) {
    testing_support::FlatTrack flat;
    tTrackGround ground(*flat.track);
    tSpecialRun run(spSplat, pjMud, &ground, testing_support::FlatTrack::Cell(64, 64));
    ASSERT_FALSE(run.car->airborne);
    // Stamps go to the track named here, so the flat track has to be set before the drop for its
    // cells to change.
    ResetGroundStamps(flat.track.get());
    run.Fire();
    // One use is one race event, although it lays three stamps.
    EXPECT_EQ(RaceEvents().size(), 1u);
    EXPECT_EQ(GroundStampsGrowing(), 3);
    EXPECT_TRUE(run.car->special->IsActive());
    run.Run(12, tCarControls{});
    EXPECT_FALSE(run.car->special->IsActive());
    run.Run(400, tCarControls{});
    EXPECT_EQ(GroundStampsGrowing(), 0);
    EXPECT_EQ(flat.At(64, 64), terMud);
    EXPECT_EQ(ProjectilesInFlight(), 0);
    // In the air: three blobs, on the use tick and 6 and 12 ticks later.
    run.car->position.z -= 200;
    run.car->airborne = true;
    run.car->meter = 1;
    run.car->controls.fire = 1;
    ASSERT_TRUE(run.car->FireSpecial());
    // FireSpecial is called directly here, so the first blob is out before another tick is
    // stepped; the 13 ticks after it cover the other two.
    EXPECT_EQ(ProjectileLaunches().size(), 1u);
    run.Run(13, tCarControls{});
    EXPECT_EQ(ProjectileLaunches().size(), 3u);
    EXPECT_FLOAT_EQ(ProjectileLaunches()[0].radius, 18.6f);
    EXPECT_FLOAT_EQ(ProjectileLaunches()[2].radius, 12.6f);
}

TEST(Specials, ALobIsThrownSixTicksOnWhereTheControlsAim) {
    testing_support::FlatTrack flat;
    tTrackGround ground(*flat.track);
    tSpecialRun run(spLob, pjSand, &ground, testing_support::FlatTrack::Cell(64, 64));
    ASSERT_FALSE(run.car->airborne);
    // Fire() steps tick use and Run(5) steps up to use + 5, so the single tick after that is use +
    // 6, where the throw is due.
    int32_t use = SimTick;
    run.Fire();
    run.Run(5, tCarControls{});
    EXPECT_TRUE(ProjectileLaunches().empty());
    run.Run(1, tCarControls{});
    ASSERT_EQ(ProjectileLaunches().size(), 1u);
    const tProjectileLaunch& l = ProjectileLaunches()[0];
    EXPECT_EQ(l.tick, use + 6);
    EXPECT_EQ(l.kind, pjSand);
    EXPECT_GE(l.radius, 17.6f);
    EXPECT_LE(l.radius, 20.8f);
    // No pedal: short, backwards and low.
    EXPECT_NEAR(std::hypot(l.velocity.x, l.velocity.y), 140, 2);
    // Upward is negative z, so -12 is a slight lift.
    EXPECT_NEAR(l.velocity.z, -12, 2);
    struct tAim {
        float accelerate, brakeHeld, steer;
        int32_t aim;
    };
    // With the throttle held, the steering picks straight on, left or right. With the brake held
    // the aim is 3 even at a steer of 0.9, and without a pedal it is 4.
    const tAim aims[] = {{1, 0, 0, 0}, {1, 0, -0.6f, 1}, {1, 0, 0.6f, 2}, {0, 1, 0.9f, 3}, {0, 0, 0, 4}};
    for (const tAim& a : aims) EXPECT_EQ(LobAim(a.accelerate, a.brakeHeld, a.steer), a.aim) << a.aim;
}

TEST(Specials, StatesRestoreARunningSpecialAndAreCheckedOnTheWayIn) {
    tSpecialRun run(spLob);
    // The first four bytes are the tick count, lowest byte first, and byte 4 is the active flag.
    uint8_t state[8] = {6, 0, 0, 0, 1, 0, 0, 0};
    run.car->special->LoadState(state);
    EXPECT_TRUE(run.car->special->IsBusy());
    uint8_t out[8];
    run.car->special->SaveState(out);
    EXPECT_EQ(out[0], 6);
    // A negative count is taken as none.
    uint8_t wild[8] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    run.car->special->LoadState(wild);
    run.car->special->SaveState(out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 1);
    tSpecialRun nos(spNos);
    nos.Fire();
    nos.Run(30, tCarControls{});
    tCarState s;
    nos.car->GetCarState(s);
    EXPECT_EQ(s.special[4], 1);
    tSpecialRun other(spNos);
    other.car->SetCarState(s);
    EXPECT_TRUE(other.car->special->IsActive());
    other.car->GetCarState(s);
    // One tick in Fire() and 30 more make a count of 31, carried over to the other car by
    // SetCarState.
    EXPECT_EQ(s.special[0], 31);
    uint8_t negative[8] = {0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    other.car->special->LoadState(negative);
    // The count loaded here is -16, and drawing the car from it must still give a finite offset.
    other.car->ApplySpecial(0.01f);
    EXPECT_TRUE(std::isfinite(other.car->bodyOffset));
}

TEST(Specials, TheKickFlipTurnsTheSameWayOnEveryMachineAndTheSteeringOverridesIt) {
    // A new car is built for each call, so the two runs without steering can agree exactly only if
    // the choice of side does not vary from run to run.
    auto direction = [](float steer) {
        tSpecialRun run(spKickFlip);
        tCarControls c{};
        c.steer = steer;
        run.Fire(c);
        run.Run(40, c);
        run.car->ApplySpecial(0.01f);
        return run.car->drawnRoll;
    };
    float free1 = direction(0), free2 = direction(0);
    EXPECT_EQ(free1, free2);
    EXPECT_LT(direction(1), 0);   // +1 turns the roll angle below zero
    EXPECT_GT(direction(-1), 0);
    EXPECT_FLOAT_EQ(KickRollAngle(0.1f), 0);
    // The roll ends on one whole turn, so the car is upright again.
    EXPECT_NEAR(KickRollAngle(0.9f), float(-2 * kPi), 1e-5f);
    EXPECT_NEAR(NosCurve(1.0f / 11), 5.0f / 9, 1e-6f);
    EXPECT_FLOAT_EQ(NosCurve(2), 0);
}

TEST(Specials, NamesParseAndPickTheirIcons) {
    struct tCase {
        const char* text;
        bool ok;
        uint8_t kind, payload;
        int32_t icon;
    };
    // A payload alone means a splat. A lob without a payload, nitrous with one, and a name in the
    // wrong case are refused.
    const tCase cases[] = {
        {"oil", true, spSplat, pjOil, 3},        {"splat:mud", true, spSplat, pjMud, 4},
        {"lob:sand", true, spLob, pjSand, 8},    {"nos", true, spNos, 0, 0},
        {"kickflip", true, spKickFlip, 0, 1},    {"siren", true, spSiren, 0, 2},
        {"lob", false, 0, 0, 0},                 {"nos:oil", false, 0, 0, 0},
        {"splat:water", false, 0, 0, 0},         {"Nos", false, 0, 0, 0},
    };
    for (const tCase& s : cases) {
        // Both start at 9, a value no row expects, so an output left unset by the parser shows up.
        uint8_t kind = 9, payload = 9;
        EXPECT_EQ(ParseSpecialText(s.text, kind, payload), s.ok) << s.text;
        if (!s.ok) continue;
        EXPECT_EQ(kind, s.kind) << s.text;
        EXPECT_EQ(payload, s.payload) << s.text;
        EXPECT_EQ(SpecialIconIndex(kind, payload), s.icon) << s.text;
    }
    EXPECT_EQ(SpecialName(spLob, pjMud), "lob:mud");
}

TEST(Specials, SirenLabAndPullOverTextsAreReadOrRefused) {
    tSirenLook look;
    int32_t tick = 0;
    ParseSirenLab("look:c,at:240", look, tick);
    // The letter stands for a whole look and not for the pattern's number: c gives pattern 1 with
    // a period of 0.6.
    EXPECT_EQ(look.pattern, 1);
    EXPECT_FLOAT_EQ(look.period, 0.6f);
    EXPECT_EQ(tick, 240);
    ParseSirenLab("", look, tick);
    EXPECT_FLOAT_EQ(look.size, 12);
    EXPECT_EQ(tick, -1);
    EXPECT_EQ(ErrorOf([&] { ParseSirenLab("look:f", look, tick); }), "--sirenlab: look:f is not look:a..e or at:<tick>");
    tPullOver po;
    ParsePullOver("range:150,ease:2.5", po);
    EXPECT_FLOAT_EQ(po.range, 150);
    EXPECT_FLOAT_EQ(po.ease, 2.5f);
    // A key that the text does not name keeps its default, here an edge of 0.9.
    EXPECT_FLOAT_EQ(po.edge, 0.9f);
    EXPECT_EQ(ErrorOf([&] { ParsePullOver("range", po); }), "--pullover: range is not key:value");
    EXPECT_EQ(ErrorOf([&] { ParsePullOver("far:3", po); }),
              "--pullover: far:3 is not range, edge, speed, react or ease");
    // At the same moment one side is fully lit and the other dark.
    EXPECT_FLOAT_EQ(SirenFlash(tSirenLook{}, true, 0.1f), 1);
    EXPECT_FLOAT_EQ(SirenFlash(tSirenLook{}, false, 0.1f), 0);
}

TEST(Specials, ASplatIsTimedForAChaserCloseBehindBeforeACorner) {
    TestMachine tm;
    testing_support::LoadSimTables();
    TestGround ground(4000, 2000);
    ground.MakeLap(1);
    tRacingLine line(ground.Route(), tInt32s(size_t(ground.Route().NodeCount()), 0));
    ASSERT_GT(line.PointCount(), 0);
    tCar car(WithSpecial(spSplat), ground), chaser(tCarChassis{}, ground);
    // Walks the line in steps of 2 to the first point whose curvature reaches the threshold, a
    // bend with a radius of about 138. The check after it makes sure that the walk did not run off
    // the end.
    float corner = 0;
    while (corner < line.Length() && line.SampleAt(corner).curvature < 0.0072222f) corner += 2;
    ASSERT_LT(corner, line.Length());
    const float d0 = corner - 30;
    tLineSample at = line.SampleAt(d0);
    // The car heads along +x; the corner lies 30 on along its line.
    car.position = at.position;
    car.heading = float(kPi);
    // At 60 the corner 30 ahead is half a second away.
    car.velocity = MakeV3D(60, 0, 0);
    chaser.velocity = car.velocity;
    tCar* cars[2] = {&car, &chaser};
    // 12 and 90 are the ends of the range and both count; 11.9 and 90.5 lie just outside. A
    // negative delay means do not fire.
    for (float behind : {12.0f, 11.9f, 90.0f, 90.5f}) {
        chaser.position = MakeV3D(car.position.x - behind, car.position.y, 0);
        int32_t delay = SpecialFireDelay(car, cars, 2, d0, &line);
        bool counted = behind >= 12 && behind <= 90;
        EXPECT_EQ(delay >= 0, counted) << behind;
    }
    // Ten units ahead along the heading is in range; the same distance behind is not, so direction
    // counts as well as distance.
    EXPECT_TRUE(InSirenRange(MakeV3D(10, 0, 0), V3D{}, MakeV3D(1, 0, 0), 300));
    EXPECT_FALSE(InSirenRange(MakeV3D(-10, 0, 0), V3D{}, MakeV3D(1, 0, 0), 300));
}

}  // namespace
