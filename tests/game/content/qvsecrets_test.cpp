// The secret codes: each typed code does what its action says, once, and the profile keeps it.
#include "game/content/qvsecrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/core/vesavefile.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// The sample garage and roster under res\, a profile and the save-file set; put back at the end.
struct SecretsRun {
    // As a member it is built before the constructor body, so the folder is there for the link,
    // and it goes after the destructor body, so the Clear and Done calls still run on a live
    // machine.
    TestMachine tm;
    SecretsRun() {
        // The link has to exist before LoadWorld and LoadCars below, which read through ResPath.
        std::filesystem::create_symlink(QUORVEX_RES, tm.folder.File("res"));
        InitSaveFile();
        RegisterSaves();
        ClearProfile();
        ClearDrivers();
        ClearGarage();
        SetHardMode(false);
        LoadWorld(ResPath("data\\world.dat"));
        LoadCars(ResPath("data\\cars.dat"));
        tPackage p;
        // The round case of the first test rests on this layout: brook is the second name in the
        // first entry and must open, while canyon in the second entry must stay shut.
        p.rounds = {{"meadow", "meadow", {"track11", "brook"}}, {"desert", "desert", {"canyon"}}};
        UsePackage(p);
    }
    // The settings, garage, drivers, profile and package are global and outlive a test, so
    // leftovers such as a set flag would reach the next one. The saves are taken down in the
    // reverse of the order they were set up.
    ~SecretsRun() {
        for (bool& f : QuorvexConfig.secretFlags) f = false;
        SetHardMode(false);
        ClearGarage();
        ClearDrivers();
        ClearProfile();
        ClearPackage();
        DoneSaves();
        DoneSaveFile();
    }
};

// CarChoices holds indices into GarageCars, so the name is compared through them. A name that no
// choice has gives false, and so does an empty list.
bool CarChoosable(const std::string& name) {
    for (int32_t i : CarChoices())
        if (GarageCars()[size_t(i)].name == name) return true;
    return false;
}

TEST(Secrets, EachTypedCodeUnlocksWhatItsActionSaysOnce) {
    SecretsRun run;
    SetPlayerName("Ada");
    // The condition is a function and not a value because it is asked twice, before the code is
    // typed (false) and after it (true).
    struct tCase {
        const char* typed;
        std::function<bool()> done;
        const char* action;
    };
    // The order matters: a case's place here must equal the index that ProfileAddSecret returns,
    // so kov has to stay at 4. Mixed case and outer spaces in some entries check that typing is
    // forgiving.
    const tCase cases[] = {
        {" BronzeKite ", [] { return FindDriver("kite") >= 0 && Drivers()[size_t(FindDriver("kite"))].unlocked; }, "unlock portrait kite"},
        {"glyde", [] { return HardMode(); }, "unlock mode hard"},
        {"QUILTED", [] { return Profile().name == "Ada" && ProfileRoundIsOpen("brook") && !ProfileRoundIsOpen("canyon"); },
         "unlock round 1"},
        {"moxie", [] { return CarChoosable("rider"); }, "unlock car rider"},
        {"kov", [] { return CarChoosable("mailvan"); }, "unlock car mailvan"},
        {"fennimo", [] { return CarChoosable("police"); }, "unlock car police"},
    };
    std::string codes;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_FALSE(c.done());
        tLogMark mark;
        int32_t index = ProfileAddSecret(c.typed);
        // c is a reference into the array, so the pointer difference is the case's place, 0 to 5.
        EXPECT_EQ(index, &c - cases);
        EXPECT_TRUE(c.done());
        EXPECT_TRUE(mark.Has(std::string("secrets: ") + c.action));
        // The log names the action, never the code.
        EXPECT_FALSE(mark.Has(SecretCode(index).code)) << mark.Text();
        // Builds the expected profile text: the codes as the table spells them, not as typed, in
        // typing order with one space between.
        codes += (codes.empty() ? "" : " ") + std::string(SecretCode(index).code);
        // Typed again: kept once, and nothing is unlocked a second time.
        tLogMark again;
        EXPECT_EQ(ProfileAddSecret(c.typed), index);
        EXPECT_EQ(Profile().secrets, codes);
        EXPECT_FALSE(again.Has("unlocked"));
    }
    // An unknown code gives -1 and leaves the stored text as it was.
    EXPECT_EQ(ProfileAddSecret("opensesame"), -1);
    EXPECT_EQ(Profile().secrets, codes);
    EXPECT_FALSE(ApplySecret("opensesame"));
}

TEST(Secrets, StoredCodesComeBackAtStartAndTheHardModeCodeCanBeDropped) {
    SecretsRun run;
    SetPlayerName("Ada");
    ProfileAddSecret("moxie");
    ProfileAddSecret("glyde");
    // Loading the garage afresh loses the rider's unlock, while the profile still holds moxie and
    // glyde. That is the state ApplyStoredSecrets has to work from.
    ClearGarage();
    LoadWorld(ResPath("data\\world.dat"));
    LoadCars(ResPath("data\\cars.dat"));
    SetHardMode(false);
    EXPECT_FALSE(CarChoosable("rider"));
    QuorvexConfig.secretFlags[4] = true;  // kov by its setting
    ApplyStoredSecrets();
    EXPECT_TRUE(CarChoosable("rider"));
    EXPECT_TRUE(CarChoosable("mailvan"));
    EXPECT_TRUE(HardMode());
    // Dropping the code does two things: hard mode goes off, and glyde leaves the stored text
    // while moxie stays.
    DropHardModeCode();
    EXPECT_FALSE(HardMode());
    EXPECT_EQ(Profile().secrets, "moxie");
    ApplySecret("glyde");
    // Flag 1 is glyde's place in the table, as flag 4 is kov's. With it set, the same drop must
    // leave hard mode on.
    QuorvexConfig.secretFlags[1] = true;
    DropHardModeCode();
    EXPECT_TRUE(HardMode()) << "its setting keeps hard mode on";
}

TEST(Secrets, EarnedCodesAndActionsThatCannotBeDone) {
    SecretsRun run;
    EXPECT_EQ(EarnedSecretCodes(1, false, false), (tInt32s{2}));
    EXPECT_EQ(EarnedSecretCodes(1, true, true), (tInt32s{1, 2, 3}));
    EXPECT_TRUE(EarnedSecretCodes(2, true, true).empty());
    // The lookup ignores case and skips spaces and tabs around the word, and gives the same index
    // 4 as typing kov does.
    EXPECT_EQ(FindSecretCode("  Kov\t"), 4);
    // Without the rider in the garage its code warns and does nothing.
    ClearGarage();
    tLogMark mark;
    EXPECT_FALSE(ApplySecret("moxie"));
    EXPECT_TRUE(mark.Has("secrets: could not unlock car rider"));
}

}  // namespace
