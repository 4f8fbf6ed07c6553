// The profile page's figures and its code entry.
#include "game/frontend/qvprofilescreen.h"

#include <gtest/gtest.h>

#include "engine/core/vesavefile.h"
#include "game/content/qvpackage.h"
#include "game/frontend/qvroundsave.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

namespace {

// The saves, the profile and the package live outside this object, so the constructor registers
// and clears them first, and the destructor empties profile and package before it closes the saves
// and the save file.
struct ProfilePage {
    testing_support::TestMachine tm;
    explicit ProfilePage(const tRounds& rounds) {
        InitSaveFile();
        RegisterSaves();
        RegisterProfileFile();
        ClearProfile();
        tPackage p;
        p.name = "test";
        p.rounds = rounds;
        UsePackage(p);
        SetPlayerName("Racer");
    }
    ~ProfilePage() {
        ClearProfile();
        ClearPackage();
        DoneSaves();
        DoneSaveFile();
    }
};

TEST(ProfilePage, ProgressCountsTheRacesDone) {
    {
        // Two rounds of two races make four races in all, so each one done is worth 25%.
        ProfilePage page({{"meadow", "meadow", {"t1", "t2"}}, {"desert", "desert", {"t3", "t4"}}});
        EXPECT_EQ(ProfileFigures().progress, "0%");
        EXPECT_EQ(ProfileFigures().records, "NONE");
        EXPECT_EQ(ProfileFigures().codes, "NONE");
        EXPECT_EQ(ProfileFigures().name, "RACER");
        // Round 1 passed and the second race of round 2 reached: 3 of 4 races.
        ProfileRoundPassed(1);
        tSavedRound saved;
        saved.driver = "ada";
        saved.round = 2;
        saved.race = 2;
        saved.drivers.resize(1);
        saved.drivers[0].name = "ada";
        ASSERT_TRUE(SaveRound(saved));
        EXPECT_EQ(ProfileFigures().progress, "75%");
        // Round and race count from one: race 2 of round 2 is the second desert entry, t4, shown
        // in capitals.
        EXPECT_EQ(ProfileFigures().currentRace, "T4");
    }
    // The block above has ended the first page before this one registers the same saves again.
    // With no races to divide by, progress is a word, not a percentage.
    ProfilePage none({});
    EXPECT_EQ(ProfileFigures().progress, "NONE");
}

TEST(ProfilePage, AnUnknownCodeIsRefusedAndNothingStored) {
    ProfilePage page({{"meadow", "meadow", {"t1"}}});
    std::string before = ProfileSecrets();
    EXPECT_FALSE(tProfileScene::EnterCode("  no such code "));
    EXPECT_EQ(ProfileSecrets(), before);
}

}  // namespace
