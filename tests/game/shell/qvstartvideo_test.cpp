// The start's video step: the driver is chosen, installed and logged; a card under 1 MB ends
// the start; the text screen that --debug asks for.
#include "game/shell/qvstart.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevesadriver.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"
#include "game/ui/qvgameui.h"
#include "platform/pc/crt.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

TEST(StartVideo, InstallsTheDriverOrRefusesASmallCard) {
    pc::VideoProfile halfMegabyte;
    halfMegabyte.memoryBytes = 512u << 10;
    struct Case {
        pc::VideoProfile card;
        std::string error;
    } cases[] = {
        {pc::VideoProfile{}, ""},
        {halfMegabyte, "Requires 1MB video card."},
        {pc::VideoProfile::PlainVga(), "Requires 1MB video card."},
    };
    for (const Case& c : cases) {
        TestMachine tm(pc::Profile::WithVideo(c.card));
        InitVgaDriver();
        uint32_t first = LogLineCount();
        std::string error;
        try {
            StartVideo();
        } catch (const tGeneralError& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(LogRingText(first), "[init] Video");
        EXPECT_EQ(LogRingText(first + 1), "  " + VideoDriver()->Description());
        ReleaseLfb();
        SetVideoDriver(nullptr);
    }
}

}  // namespace

// The start's mode set leaves the display blanked: nothing shows until the screen uploads its
// first whole frame.
TEST(StartVideo, TheGameModeIsBlankUntilItsFirstFrame) {
    TestMachine tm;
    InitVgaDriver();
    StartVideo();
    SetGameMode();
    EXPECT_FALSE(VideoDriver()->IsTextMode());
    EXPECT_TRUE(VideoDriver()->screenOff);
    pc::OutB(0x3C4, 0x01);
    EXPECT_TRUE(pc::InB(0x3C5) & 0x20);  // the sequencer's screen-off bit
    CloseGameUI();
    Screen.reset();
    ReleaseResources();
    ClearGarage();
    VideoDriver()->SetTextMode();
    ReleaseLfb();
    SetVideoDriver(nullptr);
}

// Under --debug the start clears the text screen to white on blue and echoes the log from the
// info level on, each line in its level's colour on that blue.
TEST(StartVideo, DebugScreenIsBlueAndEchoesInfoLines) {
    TestMachine tm;
    InitVgaDriver();
    uint8_t oldAttr = pc::crt::TextAttr();
    uint8_t oldLevel = ConsoleLogLevel();
    pc::crt::WriteLn("left over");
    StartDebugConsole();
    const uint8_t* text = tm.machine().low() + pc::kTextMemory;
    bool blue = true;
    for (int cell = 0; cell < 80 * 25; cell++) blue = blue && text[cell * 2] == ' ' && text[cell * 2 + 1] == 0x17;
    EXPECT_TRUE(blue);
    tm.console.pieces.clear();
    Info("debug: an info line");
    Debug("debug: a debug line");
    ASSERT_FALSE(tm.console.pieces.empty());
    EXPECT_EQ(tm.console.pieces[0], (std::pair<std::string, uint8_t>{"debug: an info line", 0x17}));
    EXPECT_EQ(tm.console.text.find("a debug line"), std::string::npos);
    SetConsoleLogLevel(oldLevel);
    pc::crt::SetTextAttr(oldAttr);
    SetVideoDriver(nullptr);
}
