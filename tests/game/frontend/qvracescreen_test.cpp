// The race page's hint window: which rule it tells, and when it stays away.
#include "game/frontend/qvracescreen.h"

#include <gtest/gtest.h>

namespace {

// Each row hands RoundHintFor a race, the tries already used there, the hint and profile switches
// and a space-separated list of hints already seen, and expects one rule by name or a null
// pointer. The count of tries starts at 0, and the third try's rule goes before the race's own:
// race 1 with 2 tries used gives champfinal, not champtries.
TEST(RoundHints, EachRuleComesUpOnceWithHintsOnAndAProfile) {
    struct Case {
        const char* what;
        int32_t race, tries;
        bool hints, profile;
        const char* seen;
        const char* hint;  // nullptr: none
    } cases[] = {
        {"the first race's first try", 1, 0, true, true, "", "champtries"},
        {"the second race's first try", 2, 0, true, true, "", "champpoints"},
        {"the third try of any race", 1, 2, true, true, "", "champfinal"},
        {"the third try of the last race", 4, 2, true, true, "champtries champpoints", "champfinal"},
        {"a second try tells nothing", 1, 1, true, true, "", nullptr},
        {"a later race's first try tells nothing", 3, 0, true, true, "", nullptr},
        {"a hint seen is not told again", 1, 0, true, true, "controls champtries", nullptr},
        {"a word that only starts like it does not count", 2, 0, true, true, "champpointsx", "champpoints"},
        {"hints off", 1, 0, false, true, "", nullptr},
        {"no profile to note it in", 1, 2, true, false, "", nullptr},
    };
    for (const Case& c : cases) {
        const tRoundHint* h = RoundHintFor(c.race, c.tries, c.hints, c.profile, c.seen);
        if (!c.hint) {
            EXPECT_EQ(h, nullptr) << c.what;
            continue;
        }
        // ASSERT rather than EXPECT: the next lines read through the pointer, so a null one has to
        // end the test here.
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_STREQ(h->name, c.hint) << c.what;
        EXPECT_STRNE(h->lines[0], "") << c.what;
    }
}

}  // namespace
