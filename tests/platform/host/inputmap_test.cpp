// The window host's controllers and mouse on the virtual PC: which controller drives the game
// port as controllers come and go (one pulled out mid-race), what their axes and buttons become,
// and where the window's pointer falls on the picture.
#include "platform/host/inputmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::PadSwitch;

TEST(InputMap, ControllerAxesAndButtonsOnThePort) {
    struct Case {
        int padAxis, value, portAxis;
        float position;
    } cases[] = {
        {host::paLeftX, -32768, 0, -1.0f}, {host::paLeftX, 32767, 0, 1.0f},        {host::paLeftY, 0, 1, 0.0f},
        {host::paLeftY, -16384, 1, -0.5f}, {host::paLeftTrigger, 0, 2, 0.0f},     {host::paRightTrigger, 32767, 3, 1.0f},
        {host::paRightTrigger, -5, 3, 0.0f}, {host::paRightX, 1000, -1, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::PortAxisOfPad(c.padAxis), c.portAxis) << c.padAxis;
        if (c.portAxis >= 0) {
            EXPECT_NEAR(host::PortPositionOfPad(c.padAxis, c.value), c.position, 1e-4) << c.value;
        }
    }
    EXPECT_EQ(host::PortButtonOfPad(host::pbA), 0);
    EXPECT_EQ(host::PortButtonOfPad(host::pbY), 3);
    EXPECT_EQ(host::PortButtonOfPad(host::pbOther), -1);
}

TEST(InputMap, TheFirstControllerStillThereDrives) {
    struct Step {
        char what;  // a: added, r: removed
        int32_t id;
        PadSwitch::Change change;
        int32_t driving;
    } steps[] = {
        {'a', 7, PadSwitch::kPlugIn, 7},    // plugged in before the game: into the port
        {'a', 7, PadSwitch::kNothing, 7},   // its arrival seen twice
        {'a', 9, PadSwitch::kNothing, 7},   // a second one waits
        {'r', 9, PadSwitch::kNothing, 7},   // the waiting one goes: nothing changes
        {'a', 4, PadSwitch::kNothing, 7},
        {'r', 7, PadSwitch::kPlugIn, 4},    // the driving one pulled out mid-race: the next takes over
        {'r', 4, PadSwitch::kPullOut, -1},  // the last one goes: the port is empty
        {'r', 4, PadSwitch::kNothing, -1},
        {'a', 5, PadSwitch::kPlugIn, 5},    // plugged in during the game
    };
    PadSwitch pads;
    for (const Step& s : steps) {
        PadSwitch::Change c = s.what == 'a' ? pads.Added(s.id) : pads.Removed(s.id);
        EXPECT_EQ(c, s.change) << s.what << s.id;
        EXPECT_EQ(pads.Driving(), s.driving) << s.what << s.id;
    }
}

TEST(InputMap, ThePointerAsAShareOfThePicture) {
    host::FitRect fit{80, 0, 640, 480};
    double across = -1, down = -1;
    ASSERT_TRUE(host::PointerShare(fit, 400, 240, across, down));
    EXPECT_DOUBLE_EQ(across, 0.5);
    EXPECT_DOUBLE_EQ(down, 0.5);
    // Beside the picture (the black bars): held at its edge.
    ASSERT_TRUE(host::PointerShare(fit, 10, 500, across, down));
    EXPECT_DOUBLE_EQ(across, 0.0);
    EXPECT_DOUBLE_EQ(down, 1.0);
    EXPECT_FALSE(host::PointerShare(host::FitRect{}, 10, 10, across, down));
}

}  // namespace
