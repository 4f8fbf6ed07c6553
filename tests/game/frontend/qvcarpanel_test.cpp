// The text entry on the keyboard: typed letters come out in capitals, an empty name is not
// taken, Enter keeps what was typed and Esc gives back the text it opened with.
#include "game/frontend/qvcarpanel.h"

#include <gtest/gtest.h>

#include "engine/ui/vekeytime.h"
#include "game/ui/qvinputs.h"
#include "support/uiscreen.h"

namespace {

class TextEntry : public ::testing::Test {
protected:
    uint8_t Keys(std::initializer_list<const char*> keys) {
        for (const char* k : keys) ui_.Tap(k);
        ui_.tm.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
        return entry_.HandleKeys();
    }
    testing_support::UIScreen ui_;
    tTextEntry entry_;
};

TEST_F(TextEntry, TypedNamesComeOutInCapitalsAndEnterKeepsThem) {
    entry_.Open("NAME YOUR PAINT", "", 12, teLetters);
    ASSERT_TRUE(entry_.IsActive());
    EXPECT_TRUE(StandardControls());
    EXPECT_FALSE(entry_.UsesOnScreenKeys());
    EXPECT_EQ(Keys({"enter"}), teOpen);  // nothing typed: not taken
    EXPECT_EQ(Keys({"r", "e", "d", "1"}), teOpen);
    EXPECT_EQ(Keys({"enter"}), teAccepted);
    EXPECT_EQ(entry_.text, "RED1");
    EXPECT_FALSE(entry_.IsActive());
    EXPECT_FALSE(StandardControls());
}

TEST_F(TextEntry, EscGivesBackTheTextItOpenedWith) {
    entry_.Open("NAME YOUR PAINT", "BLUE", 12, teLetters);
    EXPECT_EQ(Keys({"x", "esc"}), teCancelled);
    EXPECT_EQ(entry_.text, "BLUE");
    EXPECT_FALSE(entry_.IsActive());
    // Opening again closes nothing twice and takes the keys again.
    entry_.Open("NAME YOUR PAINT", "", 12, teLetters);
    entry_.Open("NAME YOUR PAINT", "", 12, teLetters);
    entry_.Close();
    EXPECT_FALSE(StandardControls());
}

}  // namespace
