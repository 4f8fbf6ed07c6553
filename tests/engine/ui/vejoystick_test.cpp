// The joystick: calibration, range learning, glitched and silent passes over a simulated port
// whose clock a test controls, the shaping of axis values, and the calibration on the virtual
// PC's game port with a stick at rest and at its ends.
#include "engine/ui/vejoystick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "engine/core/veinfo.h"
#include "engine/core/veutils.h"
#include "platform/pc/gameport.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// A port and a clock in one: ten million ticks a second, each reading of the clock 1 us after the
// last; an axis bit falls once its time since the fire has passed; chosen readings come late (an
// interrupt held the program up).
struct FakePort {
    static constexpr double kHz = 1e7;  // 0.1 us a tick
    static constexpr uint64_t kStep = 10;
    uint64_t now = 0;
    uint64_t fired = 0;
    int64_t axisTicks[kJoyAxes] = {5740, 5740, -1, -1};  // -1: nothing plugged in
    uint8_t buttons = 0;
    uint32_t readings = 0;
    std::set<uint32_t> late;  // readings that come this many ticks late
    uint64_t lateBy = 1000;

    tJoystickPort Routines() {
        tJoystickPort p;
        p.trigger = [this] { fired = now; };
        p.read = [this] {
            uint8_t b = static_cast<uint8_t>(~(buttons << 4) & 0xF0);
            for (int a = 0; a < kJoyAxes; a++)
                if (axisTicks[a] < 0 || now < fired + uint64_t(axisTicks[a])) b |= uint8_t(1u << a);
            return b;
        };
        p.clock = [this] {
            now += kStep;
            if (late.count(readings++)) now += lateBy;
            return now;
        };
        p.ticksPerSecond = kHz;
        return p;
    }
};

// The log lines carry the machine's date and time.
class JoystickOnAFakePort : public ::testing::Test {
protected:
    TestMachine tm_;
};

TEST_F(JoystickOnAFakePort, DetectFindsTheAxesThatAnswerAndCalibratesTheirRest) {
    FakePort port;
    port.buttons = 0x2;
    tJoystick j(port.Routines());
    tLogMark log;
    ASSERT_TRUE(j.Detect());
    // Only x and y are there: x2 and y2 read 0.
    EXPECT_EQ(j.AxesPresent(), 0x03);
    EXPECT_TRUE(log.Has("joystick: axes x y at rest 0.574 0.574 ms")) << log.Text();
    EXPECT_NEAR(double(j.rest[0]), 5740, FakePort::kStep);
    // Each range starts at half the rest (at least 0.15 ms).
    EXPECT_EQ(j.positiveRange[0], std::llround(double(j.rest[0]) * 0.5));
    EXPECT_EQ(j.Buttons(), 0x2);
    port.axisTicks[2] = 100;  // plugged in after the calibration: not looked at
    j.Poll();
    EXPECT_EQ(j.AxisRaw(2), 0.0f);
    EXPECT_EQ(j.AxisRaw(3), 0.0f);
    EXPECT_EQ(j.AxisRaw(0), 0.0f);
}

// Interrupts as the axes fall in two of the three calibrating passes make those times long: the
// clean one gives the rest.
TEST_F(JoystickOnAFakePort, HeldUpPassesDoNotCalibrate) {
    FakePort port;
    port.axisTicks[2] = port.axisTicks[3] = 5740;  // all four there: each pass ends as they fall
    // The clock readings after the falling reads of the first two passes (a pass is the reading
    // before the fire, the one after it, then one a read; the axes fall at read 573).
    port.late = {575, 1151};
    port.lateBy = 3000;
    tJoystick j(port.Routines());
    ASSERT_TRUE(j.Detect());
    EXPECT_NEAR(double(j.rest[0]), 5740, FakePort::kStep);
    EXPECT_NEAR(double(j.rest[1]), 5740, FakePort::kStep);
}

TEST_F(JoystickOnAFakePort, NothingToTimeByOrNothingOnThePort) {
    FakePort port;
    tJoystickPort noClock = port.Routines();
    noClock.ticksPerSecond = 0;
    tLogMark log;
    tJoystick a(noClock);
    EXPECT_FALSE(a.Detect());
    EXPECT_TRUE(log.Has("joystick: no clock to time the gameport by, so no joystick"));
    port.axisTicks[0] = port.axisTicks[1] = -1;
    tJoystick b(port.Routines());
    EXPECT_FALSE(b.Detect());
    EXPECT_TRUE(log.Has("joystick: none on the gameport"));
    // A pass with nothing plugged in ends at the 4 ms time-out, not at the read bound.
    EXPECT_LT(port.now, 3u * 40100);
}

TEST_F(JoystickOnAFakePort, ASingleSpikeDoesNotWidenTheRangeTwoPollsDo) {
    FakePort port;
    tJoystick j(port.Routines());
    ASSERT_TRUE(j.Detect());
    int64_t range = j.positiveRange[0];
    // Pushed fully right: the one-shot runs 2.2 times the rest's half beyond the rest.
    port.axisTicks[0] = 5740 + 6000;
    j.Poll();
    EXPECT_EQ(j.AxisRaw(0), 1.0f);  // beyond the range: clamped
    EXPECT_EQ(j.positiveRange[0], range);
    port.axisTicks[0] = 5740;
    j.Poll();
    EXPECT_EQ(j.positiveRange[0], range);
    EXPECT_NEAR(j.AxisRaw(0), 0.0f, 0.01f);
    // Held there for two polls: the range grows to that deviation.
    port.axisTicks[0] = 5740 + 6000;
    j.Poll();
    j.Poll();
    EXPECT_NEAR(double(j.positiveRange[0]), 6000, 2 * FakePort::kStep);
    port.axisTicks[0] = 5740 + 3000;
    j.Poll();
    EXPECT_NEAR(j.AxisRaw(0), 0.5f, 0.01f);
    // The negative side learns on its own.
    EXPECT_EQ(j.negativeRange[0], range);
}

TEST_F(JoystickOnAFakePort, AxesAnInterruptHeldUpKeepTheirValue) {
    FakePort port;
    tJoystick j(port.Routines());
    ASSERT_TRUE(j.Detect());
    port.axisTicks[0] = 5740 - 2000;
    j.Poll();
    float before = j.AxisRaw(0);
    EXPECT_LT(before, -0.5f);
    // The reading at which x falls comes late: x is glitched and keeps its value, y still reads.
    port.axisTicks[0] = 5740;
    port.axisTicks[1] = 5740 + 2000;
    // The fire's reading, the one after it, then one a read: x falls at read 573.
    port.late = {port.readings + 2 + 573};
    j.Poll();
    EXPECT_TRUE(j.glitched & 1);
    EXPECT_EQ(j.AxisRaw(0), before);
    EXPECT_GT(j.AxisRaw(1), 0.2f);
    // The next clean pass reads it again.
    port.late.clear();
    j.Poll();
    EXPECT_NEAR(j.AxisRaw(0), 0.0f, 0.01f);
}

TEST_F(JoystickOnAFakePort, APassCutShortMarksWhatDidNotFinishAsGlitched) {
    FakePort port;
    tJoystick j(port.Routines());
    ASSERT_TRUE(j.Detect());
    port.axisTicks[1] = 20000;  // beyond the time-out
    port.late = {port.readings + 5};
    port.lateBy = 50000;  // one held-up reading runs past the time-out
    j.Poll();
    EXPECT_EQ(j.finished & 2, 0);
    EXPECT_TRUE(j.glitched & 2);
    EXPECT_TRUE(j.Present());
}

TEST_F(JoystickOnAFakePort, AnAxisThatStopsAnsweringReadsCentredAndTenSilentPollsDropIt) {
    FakePort port;
    tJoystick j(port.Routines());
    ASSERT_TRUE(j.Detect());
    port.axisTicks[0] = 9000;
    j.Poll();
    EXPECT_GT(j.AxisRaw(0), 0.5f);
    port.axisTicks[0] = -1;  // x pulled out, y still there
    j.Poll();
    EXPECT_EQ(j.AxisRaw(0), 0.0f);
    port.axisTicks[1] = 9000;
    j.Poll();
    EXPECT_GT(j.AxisRaw(1), 0.5f);
    // Nothing answers: a silent pass reads every axis as centred.
    port.axisTicks[1] = -1;
    tLogMark log;
    j.Poll();
    EXPECT_EQ(j.AxisRaw(1), 0.0f);
    for (int i = 1; i < kJoyLostPolls - 1; i++) j.Poll();
    EXPECT_TRUE(j.Present());
    j.Poll();
    EXPECT_FALSE(j.Present());
    EXPECT_EQ(j.AxesPresent(), 0);
    EXPECT_TRUE(log.Has("joystick: lost, no axis answered 10 polls in a row")) << log.Text();
}

TEST(Joystick, ShapingByDeadZoneAndSaturation) {
    struct Case {
        float raw, dead, saturation, shaped;
    } cases[] = {
        {0.575f, 0.2f, 0.95f, 0.5f}, {-0.575f, 0.2f, 0.95f, -0.5f}, {0.2f, 0.2f, 0.95f, 0.0f},
        {0.1f, 0.2f, 0.95f, 0.0f},   {0.95f, 0.2f, 0.95f, 1.0f},    {-1.0f, 0.2f, 0.95f, -1.0f},
        {0.3f, 0.5f, 0.4f, 0.0f},    {0.6f, 0.5f, 0.4f, 1.0f},      {0.525f, 0.05f, 0.95f, 0.527778f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ShapeAxis(c.raw, c.dead, c.saturation), c.shaped, 1e-5) << c.raw << " " << c.dead << " " << c.saturation;
}

// On the virtual PC: the stick at rest when the game looks for it, then pushed to its ends; the
// ranges learn the ends and the values follow the stick.
TEST(Joystick, OnTheGamePortItCalibratesAtRestAndLearnsTheEnds) {
    TestMachine tm(pc::Profile::Default(), pc::ClockMode::stepped);
    InitUtils();
    SetClockRate(double(tm.machine().profile().cpu.clockHz));
    float savedClock = MachineInfo.clock;
    MachineInfo.clock = float(tm.machine().profile().cpu.clockHz / 1e6);
    pc::GamePort& port = *tm.machine().gamePort();
    {
        tJoystick j(GamePortRoutines());
        tLogMark log;
        EXPECT_FALSE(j.Detect());  // nothing plugged in
        EXPECT_TRUE(log.Has("joystick: none on the gameport"));
    }
    port.Plug(0x0F);
    tJoystick j(GamePortRoutines());
    tLogMark log;
    ASSERT_TRUE(j.Detect());
    EXPECT_TRUE(log.Has("joystick: axes x y x2 y2 at rest 0.57")) << log.Text();
    for (int a = 0; a < kJoyAxes; a++) EXPECT_NEAR(j.AxisRaw(a), 0.0f, 0.01f) << a;
    struct Step {
        float position;
        int polls;
        float raw;
    } steps[] = {
        {1, 1, 1},       // beyond the first range: clamped
        {1, 1, 1},       // the second poll there widens the range to the end
        {0.5f, 1, 0.5f}, // half way is half the range now
        {0, 1, 0},
        {-1, 2, -1},
        {-0.5f, 1, -0.5f},
    };
    for (const Step& s : steps) {
        port.SetAxis(0, s.position);
        for (int i = 0; i < s.polls; i++) j.Poll();
        EXPECT_NEAR(j.AxisRaw(0), s.raw, 0.01f) << s.position;
    }
    port.SetButton(2, true);
    j.Poll();
    EXPECT_TRUE(j.ButtonDown(2));
    EXPECT_EQ(j.Buttons(), 0x04);
    // Pulled out: the axes read centred, then the joystick is dropped.
    port.Unplug();
    for (int i = 0; i < kJoyLostPolls; i++) j.Poll();
    EXPECT_FALSE(j.Present());
    MachineInfo.clock = savedClock;
}

}  // namespace
