// The back stack's depth limit: the ninth push swaps the top one, a pop needs two entries.
#include "game/ui/qvbackstack.h"

#include <gtest/gtest.h>

#include "support/testmachine.h"

namespace {

TEST(BackStack, TheNinthPushSwapsTheTopAndPopsNeedTwo) {
    testing_support::TestMachine tm;
    testing_support::tLogMark mark;
    BackStackClear();
    EXPECT_EQ(BackStackScreen(), -1);
    BackStackPush(1);
    EXPECT_EQ(BackStackPop(), -1);  // one entry: nothing to go back to
    EXPECT_EQ(BackStackScreen(), 1);
    for (int32_t i = 2; i <= 8; i++) BackStackPush(i);
    EXPECT_FALSE(mark.Has("back stack"));
    BackStackPush(9);
    EXPECT_EQ(BackStackDepth(), 8);
    EXPECT_EQ(BackStackScreen(), 9);
    EXPECT_TRUE(mark.Has("back stack: 8 deep, the top one swapped rather than pushed")) << mark.Text();
    EXPECT_EQ(BackStackPop(), 7);
    EXPECT_EQ(BackStackDepth(), 7);
    BackStackClear();
}

}  // namespace

namespace {

TEST(BackStack, EntriesKeepTheirSelectionAndTheTopCanBeSetOrReset) {
    testing_support::TestMachine tm;
    ResetBackStack(0, -1);
    BackStackKeepSelection(3);
    BackStackPush(1);
    EXPECT_EQ(BackStackTop().selection, kKeepSelection);
    EXPECT_EQ(BackStackUnder().screen, 0);
    EXPECT_EQ(BackStackUnder().selection, 3);
    // The screen under the top is taken again: the top goes, the entry under it is overwritten.
    BackStackPush(5);
    SetTopScreen(1, 0);
    EXPECT_EQ(BackStackDepth(), 2);
    EXPECT_EQ(BackStackTop().screen, 1);
    EXPECT_EQ(BackStackTop().selection, 0);
    // Another screen only overwrites the top.
    SetTopScreen(4, 2);
    EXPECT_EQ(BackStackDepth(), 2);
    EXPECT_EQ(BackStackTop().screen, 4);
    ResetBackStack(2, 1);
    EXPECT_EQ(BackStackDepth(), 1);
    EXPECT_EQ(BackStackTop().screen, 2);
    EXPECT_EQ(BackStackTop().selection, 1);
    BackStackClear();
    SetTopScreen(0, -1);  // onto an empty stack
    EXPECT_EQ(BackStackDepth(), 1);
    BackStackClear();
}

}  // namespace
