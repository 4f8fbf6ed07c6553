// The about page's rows and drawing, and the program-file digest worked out in steps.
#include "game/frontend/qvaboutscreen.h"

#include <gtest/gtest.h>

#include "engine/core/veinfo.h"
#include "engine/core/vemd5.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvgameui.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::TestMachine;
using testing_support::UIScreen;

TEST(ProgramDigest, ReadInStepsOrMarkedMissing) {
    {
        TestMachine tm;
        std::string bytes(40000, 'q');
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7 + 3);
        tm.folder.Write("quorvex", bytes);
        tMD5Digest d;
        MD5OfText(bytes, d);
        EXPECT_FALSE(ExeDigestReady());
        EXPECT_FALSE(ExeDigestStep(0)) << "a budget of nothing reads one block";
        EXPECT_FALSE(ExeDigestReady());
        EXPECT_EQ(ExeDigest(), MD5Hex(d).substr(0, 8));
        EXPECT_TRUE(ExeDigestStep(0));
        ResetExeDigest();
    }
    {
        TestMachine tm;
        EXPECT_TRUE(ExeDigestStep(1));
        EXPECT_EQ(ExeDigest(), "????????");
        ResetExeDigest();
    }
}

TEST(AboutPage, RowsDescribeTheBuildAndTheMachine) {
    UIScreen ui;
    tAboutRows rows;
    BuildAboutRows(rows, "1a2b3c4d");
    EXPECT_EQ(rows.labels[0], "VERSION");
    EXPECT_EQ(rows.values[0], "0.11.2 (alpha)");
    EXPECT_EQ(rows.labels[9], "SOUND");
    EXPECT_EQ(rows.values[1], "exe 1a2b3c4d") << "no program file, so no date";
    EXPECT_EQ(rows.values[6].substr(0, 16), "320x240, 32 bpp,");
    EXPECT_NE(rows.values[6].find("VESA"), std::string::npos);
    EXPECT_EQ(rows.values[5], std::to_string(MachineInfo.memory >> 20) + " MB");
    ui.tm.folder.Write("quorvex", "x");
    BuildAboutRows(rows, "1a2b3c4d");
    EXPECT_EQ(rows.values[1].substr(0, 14), "exe 1a2b3c4d, ");
    EXPECT_EQ(rows.values[1].size(), 14u + 16u) << rows.values[1];
    float clock = MachineInfo.clock;
    MachineInfo.clock = 166.4f;
    bool mmx = MachineInfo.hasMMX;
    MachineInfo.hasMMX = true;
    EXPECT_NE(AboutCpuText(1).find(", 166 MHz"), std::string::npos) << AboutCpuText(1);
    EXPECT_NE(AboutCpuText(10).find(", 170 MHz"), std::string::npos) << AboutCpuText(10);
    MachineInfo.hasMMX = mmx;
    MachineInfo.clock = clock;

    ui.ShowKeyGlyphs();
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    DrawAboutPage(c, SmallFaceFont(), rows, 320);
    auto shot = tPage::CreateSize(Screen->canvas->width, Screen->canvas->height, false);
    DrawPageAt(InitDrawContext(*shot, dmCopy), *Screen->canvas, {0, 0});
    RGBA board = shot->GetPixel(12, 120);
    EXPECT_GT(board.r + board.g + board.b, 0) << "the board is drawn";
    testing_support::WriteScreenShot("about-page", {shot.get()}, 1);
    FreeAboutBoard();
    // It stays up without keys, and Esc closes it.
    auto frame = [&] {
        ui.tm.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
    };
    frame();
    EXPECT_TRUE(AboutPageInput());
    ui.Tap("down");
    frame();
    EXPECT_TRUE(AboutPageInput());
    ui.Tap("esc");
    frame();
    EXPECT_FALSE(AboutPageInput());
}
