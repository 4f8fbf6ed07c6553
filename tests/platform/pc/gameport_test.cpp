// The game port: the one-shots' timing and the buttons by one table over the pure model, then
// the port on the machine, timed with the time-stamp counter under the stepped clock as a
// program times it.
#include "platform/pc/gameport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace pc {
namespace {

struct PortCase {
    const char* name;
    StickState stick;
    bool fired;
    uint64_t readAtNs;  // after a fire at 1000 ns
    uint8_t byte;
};

StickState Stick(uint8_t axes, float x, float y, float x2, float y2, uint8_t buttons) {
    StickState s;
    s.axes = axes;
    s.position[0] = x;
    s.position[1] = y;
    s.position[2] = x2;
    s.position[3] = y2;
    s.buttons = buttons;
    return s;
}

TEST(GamePort, OneShotTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint64_t at = 1000;
    const PortCase cases[] = {
        {"idle before any fire, nothing plugged in", {}, false, 5000, 0xF0},
        {"nothing plugged in: the axis bits stay up after a fire", {}, true, at + 10000000, 0xFF},
        {"centred stick, just before its one-shots end", Stick(3, 0, 0, 0, 0, 0), true, at + 574199, 0xFF},
        {"centred stick, as they end", Stick(3, 0, 0, 0, 0, 0), true, at + 574200, 0xFC},
        {"full left and full down: x ends first", Stick(3, -1, 1, 0, 0, 0), true, at + 24200, 0xFE},
        {"full down ends at the far end", Stick(3, -1, 1, 0, 0, 0), true, at + 1124200, 0xFC},
        {"axes not plugged in never end", Stick(3, 0, 0, 0, 0, 0), true, at + 10000000, 0xFC},
        {"four axes: the second stick's as well", Stick(15, 0, 0, -1, 0.5f, 0), true, at + 30000, 0xFB},
        {"a position beyond the travel is the end", Stick(1, 3, 0, 0, 0, 0), true, at + 1124200, 0xFE},
        {"not a number reads as centred", Stick(1, nan, 0, 0, 0, 0), true, at + 574200, 0xFE},
        {"the first button down reads 0", Stick(3, 0, 0, 0, 0, 1), false, 0, 0xE0},
        {"the second stick's buttons", Stick(3, 0, 0, 0, 0, 0x0C), true, at + 2000000, 0x3C},
    };
    for (const PortCase& c : cases) {
        OneShots shots;
        if (c.fired) shots = FireOneShots(c.stick, at);
        EXPECT_EQ(GamePortByte(shots, c.stick, c.readAtNs), c.byte) << c.name;
    }
    EXPECT_EQ(OneShotNs(-1), 24200u);
    EXPECT_EQ(OneShotNs(0), 574200u);
    EXPECT_EQ(OneShotNs(1), 1124200u);
}

// Times each axis bit's fall from a fire, in machine ns, counting the time-stamp counter the way
// a program does (each read of it under the stepped clock is a microsecond).
std::vector<double> TimeAxes(uint8_t mask) {
    std::vector<double> t(4, -1);
    uint64_t hz = M().profile().cpu.clockHz;
    OutB(kGamePort, 0xFF);
    uint64_t start = ReadTSC();
    for (int reads = 0; reads < 5000; reads++) {
        uint8_t b = InB(kGamePort);
        uint64_t now = ReadTSC();
        for (int a = 0; a < 4; a++)
            if (((mask >> a) & 1) && t[a] < 0 && !((b >> a) & 1)) t[a] = double(now - start) * 1e9 / double(hz);
    }
    return t;
}

TEST(GamePort, OnTheMachineItsBitsFallAtTheirTimes) {
    TestMachine tm(Profile::Default(), ClockMode::stepped);
    GamePort& port = *tm.machine().gamePort();
    // Nothing plugged in: no bit falls within the program's wait.
    EXPECT_EQ(TimeAxes(15), std::vector<double>(4, -1));
    port.Plug(0x03);
    port.SetAxis(0, -1);
    port.SetAxis(1, 1);
    port.SetAxis(2, 0.5f);  // not plugged in: nothing moves
    port.SetButton(1, true);
    std::vector<double> t = TimeAxes(15);
    EXPECT_NEAR(t[0], 24200, 1500);
    EXPECT_NEAR(t[1], 1124200, 1500);
    EXPECT_EQ(t[2], -1);
    EXPECT_EQ(t[3], -1);
    EXPECT_EQ(InB(kGamePort) & 0xF0, 0xD0);
    // Pulled out: its buttons let go and its axes stop answering.
    port.Unplug();
    EXPECT_EQ(TimeAxes(3), std::vector<double>(4, -1));
    EXPECT_EQ(InB(kGamePort), 0xFF);
}

TEST(GamePort, ScheduledEventsHappenAtTheirMachineTimes) {
    TestMachine tm(Profile::Default(), ClockMode::manual);
    GamePort& port = *tm.machine().gamePort();
    port.Plug(0x0F);
    port.Schedule({{2000000, false, 0, 0.75f, false}, {1000000, true, 3, 0, true}, {3000000, true, 3, 0, false}});
    EXPECT_EQ(tm.machine().clock().NextEventNs(), 1000000u);
    tm.machine().clock().Advance(1500000);
    EXPECT_EQ(port.Stick().buttons, 0x08);
    EXPECT_EQ(port.Stick().position[0], 0.0f);
    tm.machine().clock().Advance(1000000);
    EXPECT_EQ(port.Stick().position[0], 0.75f);
    tm.machine().clock().Advance(1000000);
    EXPECT_EQ(port.Stick().buttons, 0);
}

TEST(GamePort, AMachineWithoutOneAnswersAllOnes) {
    Profile p;
    p.gamePort = false;
    TestMachine tm(p);
    EXPECT_EQ(tm.machine().gamePort(), nullptr);
    OutB(kGamePort, 0);
    EXPECT_EQ(InB(kGamePort), 0xFF);
}

}  // namespace
}  // namespace pc
