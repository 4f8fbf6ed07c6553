// The human and hold controllers: what a tick's keys become in the car's controls.
#include "game/sim/qvcontroller.h"

#include <gtest/gtest.h>

#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeytime.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The tests run at 120 ticks a second, so one tick is about 8.33 ms, or 8,333,333 whole
// nanoseconds once Tick() has cut the fraction off.
constexpr double kOneTick = 1.0 / 120.0;
constexpr uint8_t kLeft = 0x4B, kRight = 0x4D, kUp = 0x48, kDown = 0x50, kZ = 0x2C, kLShift = 0x2A;

class Controllers : public ::testing::Test {
protected:
    // The clock is manual, so key times depend on how far a test moves it and not on how fast the
    // machine runs.
    Controllers() : tm_(pc::Profile::Default(), pc::ClockMode::manual) {}
    void SetUp() override {
        InitUtils();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        InitKeyboard(true);
        KeyTimeResync();
        testing_support::LoadSimTables();
    }
    void TearDown() override { CloseKeyboard(); }
    void Key(uint8_t key, bool down) { tm_.machine().keyboard().KeyEdge(key, down); }
    // One race frame of one tick.
    void Tick() {
        // The clock moves first, so edges sent before Tick() lie inside the tick that the two
        // key-time calls then close. A key pressed before it counts as held for the whole tick.
        tm_.machine().clock().Advance(uint64_t(kOneTick * 1e9));
        KeyTimeTick(kOneTick);
        KeyTimeStepTick(kOneTick);
    }
    tCarControls Drive(tCarController& c) {
        c.Drive(float(kOneTick));
        return c.Car()->controls;
    }

    TestMachine tm_;
    testing_support::TestGround ground_{400, 400};
    tCar car_{tCarChassis{}, ground_};
};

TEST_F(Controllers, HumanReadsTheDrivingKeys) {
    tHumanController human(&car_, tControlSettings());
    Key(kUp, true);
    Key(kDown, true);
    Key(kLShift, true);
    Tick();
    tCarControls c = Drive(human);
    EXPECT_EQ(c.accelerate, 1.0f);
    EXPECT_EQ(c.brake, 1.0f);
    EXPECT_EQ(c.brakeHeld, 1.0f);
    EXPECT_EQ(c.handBrake, 1.0f);
    EXPECT_EQ(c.autoBrake, 0.0f);
    EXPECT_EQ(c.steer, 0.0f);
    // Right held: the stick travels to full right in 0.1 s.
    Key(kRight, true);
    // At 0.1 s from centre to full, 12 ticks are enough; 14 leave two spare.
    for (int i = 0; i < 14; i++) Tick();
    EXPECT_NEAR(Drive(human).steer, 1.0f, 1e-4);
    Key(kRight, false);
    Key(kLeft, true);
    // From full right to full left is twice the travel, 0.2 s or 24 ticks at the same rate, so 30
    // ticks reach the stop.
    for (int i = 0; i < 30; i++) Tick();
    EXPECT_NEAR(Drive(human).steer, -1.0f, 1e-4);
}

TEST_F(Controllers, AutobrakeTakesTheBrakeOverAndNoSlipCurveNoHandBrake) {
    const tControlSettings autobrake{50, true};
    tHumanController human(&car_, autobrake);
    Key(kDown, true);
    Tick();
    tCarControls c = Drive(human);
    // The setting is a percentage: 50 becomes a strength of 0.5. The pedal value goes to 0, while
    // brakeHeld still tells that the key is down.
    EXPECT_EQ(c.autoBrake, 0.5f);
    EXPECT_EQ(c.brake, 0.0f);
    EXPECT_EQ(c.brakeHeld, 1.0f);
    // The network's capture reads the brake as held and leaves the autobrake out.
    tCarControls captured{};
    ReadControls(captured, false, autobrake);
    EXPECT_EQ(captured.brake, 1.0f);
    EXPECT_EQ(captured.autoBrake, 0.0f);
    // The second setting is the slip curve; with it off, the held left shift gives no hand brake.
    tHumanController noSlipCurve(&car_, tControlSettings{50, false});
    Key(kLShift, true);
    Tick();
    EXPECT_EQ(Drive(noSlipCurve).handBrake, 0.0f);
}

TEST_F(Controllers, AutobrakeStaysOffWhileAnyThrottleIsHeld) {
    // Up held for a hundredth of the tick.
    tm_.machine().clock().Advance(uint64_t(kOneTick * 0.99e9));
    Key(kUp, true);
    tm_.machine().clock().Advance(uint64_t(kOneTick * 0.01e9));
    KeyTimeTick(kOneTick);
    KeyTimeStepTick(kOneTick);
    tCarControls c{};
    ReadControls(c, true, tControlSettings{50, true});
    EXPECT_GT(c.accelerate, 0.0f);
    EXPECT_LT(c.accelerate, 0.1f);
    EXPECT_EQ(c.autoBrake, 0.0f);
}

TEST_F(Controllers, TwoPressesOfTheSpecialInATickAreOneFireRequest) {
    tHumanController human(&car_, tControlSettings());
    Key(kZ, true);
    Key(kZ, false);
    Key(kZ, true);
    Key(kZ, false);
    Tick();
    // The key counter keeps both presses, but fire is a yes or no for the tick, and it drops back
    // to 0 on the next one.
    EXPECT_EQ(KeyTickPresses(kZ), 2);
    EXPECT_EQ(Drive(human).fire, 1);
    Tick();
    EXPECT_EQ(Drive(human).fire, 0);
}

TEST_F(Controllers, HoldGivesItsThrottleWhateverKeysAreHeld) {
    tHoldController hold(&car_, 0.35f);
    Key(kLeft, true);
    Key(kDown, true);
    Key(kZ, true);
    // A leftover steer of 0.7 shows that the controller overwrites the old controls and does not
    // just leave them alone.
    car_.controls.steer = 0.7f;
    for (int i = 0; i < 20; i++) {
        Tick();
        tCarControls c = Drive(hold);
        EXPECT_EQ(c.accelerate, 0.35f);
        EXPECT_EQ(c.steer, 0.0f);
        EXPECT_EQ(c.brake, 0.0f);
        EXPECT_EQ(c.fire, 0);
    }
}

}  // namespace
