// The practice car the picker starts with, the paint it wears there, and the grid slot that
// carries both into the race.
#include "game/frontend/qvtrackpicker.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/vesavefile.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/content/qvresources.h"
#include "game/frontend/qvroundsave.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

namespace {

std::string Car(const std::string& name, const std::string& extra = "") {
    return "[car]\nname = " + name + "\nmodel = " + name +
           "\nwheel = std\npower = 380\npowerLow = 0\npowerMid = 0\nmass = 1\ngrip = 0.8\nairDrag = 25\n"
           "airDragFlying = 1\nturn = 2.9\n" + extra;
}

// A garage of three cars (one hidden), a profile and a package of one round.
struct PracticeCarRun {
    testing_support::TestMachine tm;
    std::string practiceCar = QuorvexConfig.practiceCar, grid = QuorvexConfig.grid;
    PracticeCarRun() {
        ClearGarage();
        tm.folder.Write("data/cars.dat", "[wheel]\nname = std\nmodel = std\n" + Car("hatch") + Car("van") +
                                             Car("police", "state = hidden\n") + "[grid]\nstart = hatch\n");
        LoadCars("data\\cars.dat");
        InitSaveFile();
        RegisterSaves();
        RegisterProfileFile();
        ClearProfile();
        tPackage p;
        p.name = "test";
        p.rounds = {{"meadow", "meadow", {"track11", "brook", "ridge"}}};
        UsePackage(p);
        SetPlayerName("Racer");
    }
    ~PracticeCarRun() {
        QuorvexConfig.practiceCar = practiceCar;
        QuorvexConfig.grid = grid;
        ClearProfile();
        ClearPackage();
        DoneSaves();
        DoneSaveFile();
        ClearGarage();
    }
    static void SaveRoundIn(const std::string& car) {
        tSavedRound s;
        s.name = "Racer";
        s.driver = "ada";
        s.car = car;
        s.round = 1;
        s.race = 1;
        s.perfectSaved = true;
        const char* names[] = {"ada", "bo", "cass", "dev"};
        for (int32_t i = 0; i < 4; i++) {
            tSavedDriver d;
            d.name = names[i];
            d.grid = i;
            s.drivers.push_back(d);
        }
        ASSERT_TRUE(SaveRound(s));
        ReadProfile();
    }
};

TEST(PracticeCar, TheSettingOrTheSavedRoundPicksAChoosableCar) {
    struct Case {
        const char* setting;
        const char* grid;
        const char* savedRound;  // empty: none saved
        const char* chosen;
    } cases[] = {
        {"van", "", "", "van"},
        {"van", "", "hatch", "van"},           // the setting comes first
        {"", "", "van", "van"},                // none set: the saved round's car
        {"", "", "", "hatch"},                 // neither: the car stays
        {"police", "", "", "hatch"},           // hidden, not a choice
        {"nosuch", "", "", "hatch"},
        {"", "", "nosuch", "hatch"},
        {"van", "van:1", "", "hatch"},         // the grid switch decides the cars
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.grid + " / " + c.savedRound);
        PracticeCarRun run;
        if (*c.savedRound) PracticeCarRun::SaveRoundIn(c.savedRound);
        QuorvexConfig.practiceCar = c.setting;
        QuorvexConfig.grid = c.grid;
        GarageSelectCar("hatch");
        ChoosePracticeCar();
        EXPECT_EQ(GarageCars()[static_cast<size_t>(SelectedCar())].name, c.chosen);
    }
}

TEST(PracticeCar, WearsTheProfilesPaintForItUnlessTheGridDecides) {
    PracticeCarRun run;
    tPlayerPaint kept;
    kept.car = "van";
    kept.custom = true;
    kept.scheme = 7;  // out of range: the last stock scheme
    kept.main = MakeRGBA(200, 10, 10);
    SetPaint(kept);
    GarageSelectCar("van");
    tPlayerPaint worn = ApplyPracticeCarLook();
    EXPECT_TRUE(worn.custom);
    EXPECT_EQ(worn.scheme, 2);
    EXPECT_TRUE(RGBAEqual(worn.main, kept.main));
    // Another car with no paint kept wears its stock scheme.
    GarageSelectCar("hatch");
    worn = ApplyPracticeCarLook();
    EXPECT_FALSE(worn.custom);
    EXPECT_EQ(worn.scheme, 0);
    QuorvexConfig.grid = "van";
    GarageSelectCar("van");
    EXPECT_FALSE(ApplyPracticeCarLook().custom);
}

TEST(PracticeCar, ThePlayersGridSlotTakesTheCarAndPaintTheRaceIsBuiltFrom) {
    PracticeCarRun run;
    tPlayerPaint kept;
    kept.car = "van";
    kept.scheme = 2;
    SetPaint(kept);
    QuorvexConfig.practiceCar = "van";
    ChoosePracticeCar();
    ApplyPracticeCarLook();
    GivePracticeCarItsSlot();
    ASSERT_FALSE(GarageGrid().empty());
    EXPECT_EQ(GarageGrid()[0].car, "van");
    EXPECT_EQ(GarageGrid()[0].paint, 2);
    EXPECT_EQ(GridSlotCar(0).car, "van");
    int32_t paint = -1, wheel = 0;
    GridSlotLook(0, paint, wheel);
    EXPECT_EQ(paint, 2);
    EXPECT_EQ(wheel, -1);

    // A car newly chosen starts from its stock paint until its look is applied.
    QuorvexConfig.practiceCar = "hatch";
    ChoosePracticeCar();
    EXPECT_EQ(PlayerPaint(), 0);

    // A current car that is no longer a choice gives way to the first choice.
    GarageSelectCar("police");
    RefreshCarSelection();
    EXPECT_EQ(GarageCars()[static_cast<size_t>(SelectedCar())].name, "hatch");

    // Under the grid switch the grid keeps the player's slot.
    ApplyGridSwitch("hatch:1");
    QuorvexConfig.grid = "hatch:1";
    GarageSelectCar("van");
    GivePracticeCarItsSlot();
    EXPECT_EQ(GarageGrid()[0].car, "hatch");
    EXPECT_EQ(GarageGrid()[0].paint, 1);
}

}  // namespace
