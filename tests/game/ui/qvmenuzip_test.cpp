// The main menu's slide-in: once a program run, stopped at its length.
#include "game/ui/qvmenuzip.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuZip, RunsOnceAndStopsAtItsLength) {
    ResetMenuZip();
    StartMenuZipOnce();
    EXPECT_TRUE(MenuZipRunning());
    StepMenuZip(kMenuZipSeconds / 2);
    EXPECT_NEAR(MenuZipProgress(), 0.5, 1e-9);
    StepMenuZip(kMenuZipSeconds);
    EXPECT_FALSE(MenuZipRunning());
    EXPECT_EQ(MenuZipProgress(), 1.0);
    StartMenuZipOnce();  // a later opening
    EXPECT_FALSE(MenuZipRunning());
    EXPECT_EQ(MenuZipProgress(), 1.0);
    ResetMenuZip();
}

}  // namespace
