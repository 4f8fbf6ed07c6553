// The game's content in the store: the start-up loads and the sets they build, a set made
// current and loaded, a set that does not fit and the player's message for it, the grid-car
// helpers, and a start whose resources are missing or damaged.
#include "game/content/qvresources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/sound/vesound.h"
#include "game/shell/qvconfigfile.h"
#include "game/sound/qvsfxtable.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

class GameResources : public ::testing::Test {
protected:
    void SetUp() override {
        InitUtils();
        InitResources();
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        std::filesystem::path res(QUORVEX_RES), to(tm_.folder.path());
        for (const char* dir : {"data", "cars", "wheels", "sfx", "fonts"})
            std::filesystem::copy(res / dir, to / dir, std::filesystem::copy_options::recursive);
    }
    void TearDown() override {
        ReleaseResources();
        ClearGarage();
        QuorvexConfig = tQuorvexConfig();
    }
    TestMachine tm_;
};

TEST_F(GameResources, TheStartBuildsTheSetsAndARaceSetLoadsWhole) {
    LoadResources();
    ASSERT_NE(RaceSet(), nullptr);
    ASSERT_NE(TitleSet(), nullptr);
    ASSERT_NE(FacesSet(), nullptr);
    // The race set holds every fixed effect, the garage's engine loops and the cars.
    int32_t sounds = 0, cars = 0;
    for (const tResourceSet::tItem& it : RaceSet()->entries) {
        sounds += it.entry->kind == rkSfx;
        cars += it.entry->kind == rkCar;
    }
    EXPECT_GE(sounds, kFixedEffects + 4);
    EXPECT_GE(cars, 4);
    tLogMark mark;
    TryLoadSet(RaceSet());
    EXPECT_EQ(CurrentSet(), RaceSet());
    EXPECT_TRUE(RaceSet()->IsLoaded(0));
    EXPECT_TRUE(mark.Has("resources: ledger ")) << mark.Text();
    // An effect's sample carries its level as its volume.
    tSound* skid = SfxSampleIfLoaded(sfxSkid);
    ASSERT_NE(skid, nullptr);
    EXPECT_GT(skid->frames, 1000u);
    EXPECT_FLOAT_EQ(skid->volume, SfxLevel("skid"));
    EXPECT_EQ(LoadedSound(sfxSkid), skid);
    // Another set made current lets the one before go.
    MakeReplaySet();
    TryLoadSet(ReplaySet());
    EXPECT_TRUE(mark.Has("resources: race let go for replay")) << mark.Text();
}

TEST_F(GameResources, ASetThatDoesNotFitIsRefusedWithThePlayersMessage) {
    LoadResources();
    ResourceStore()->freeBytes = [] { return int64_t(1000); };
    tGameSet* race = LoadRaceSet();
    try {
        TryLoadSet(race);
        FAIL() << "the set loaded";
    } catch (const tNoMemory& e) {
        EXPECT_EQ(RefusedSet(), race);
        EXPECT_EQ(RefusalSubject(e), "track track11");
        std::string text = NotEnoughMemoryText(RefusalSubject(e), e.wanted, e.free);
        EXPECT_EQ(text.find("Not enough memory for track track11. It needs about "), 0u) << text;
    }
    struct Case {
        int64_t needed, free;
        const char* want;
    };
    for (Case c : {Case{5 * 1048576 + 3, 2 * 1048576 + 999, "Not enough memory for x. It needs about 5 MB and 2 MB is free."},
                   Case{5 * 1048576, 9 * 1048576, "Not enough memory for x. It needs about 5 MB and the 9 MB free is in pieces."},
                   Case{1048576, 1048576, "Not enough memory for x. It needs about 1 MB and the 1 MB free is in pieces."}})
        EXPECT_EQ(NotEnoughMemoryText("x", c.needed, c.free), c.want);
}

TEST_F(GameResources, GridSlotsAndCarsByName) {
    LoadResources();
    const std::vector<tGridSlot>& grid = GarageGrid();
    ASSERT_GE(grid.size(), 2u);
    EXPECT_EQ(CarNameForSlot(0), GarageCars()[size_t(SelectedCar())].name);
    EXPECT_EQ(CarNameForSlot(1), grid[1].car);
    EXPECT_EQ(CarNameForSlot(int32_t(grid.size()) + 1), grid[1].car);
    EXPECT_EQ(DriverCarName("van", 3), "van");
    EXPECT_EQ(DriverCarName("", 3), grid[3 % grid.size()].car);
    EXPECT_EQ(CarDefByName("pickup").name, GarageCars()[0].name);
    EXPECT_EQ(ErrorOf([] { CarDefByName("bus"); }), "Unknown chassis \"bus\".");
    tLogMark mark;
    EXPECT_NE(LoadGridCars("bus", 2, 0, -1), nullptr);
    EXPECT_TRUE(mark.Has("No car \"bus\"; slot 2 drives its own")) << mark.Text();
    // No grid list: a look-up by slot says so instead of dividing by nothing.
    ReleaseResources();
    ClearGarage();
    EXPECT_EQ(ErrorOf([] { GridSlotCar(3); }), "grid: no cars on the grid list for slot 3");
    EXPECT_EQ(ErrorOf([] { CarNameForSlot(5); }), "grid: no cars on the grid list for slot 5");
}

// ---- the start, with its resources broken ----

TEST(StartupResources, AMissingOrDamagedFileIsNamedAndNothingIsWritten) {
    struct Case {
        const char* file;      // under res/, replaced or taken away
        const char* bytes;     // nullptr: taken away
        const char* message;   // the console's line
        bool atStart = true;   // found by the start's loads, else by the race's
    };
    const Case cases[] = {
        {"sfx/skid.a37", nullptr, "Error: Missing audio file \"res\\sfx\\skid.a37\"."},
        {"sfx/gravel.a37", nullptr, "Error: Missing audio file \"res\\sfx\\gravel.a37\"."},
        {"sfx/click.a37", nullptr, "Error: Missing audio file \"res\\sfx\\click.a37\"."},
        // cars.dat marks the asset folder: without it a race is refused before the loads.
        {"data/cars.dat", nullptr, "Error: cannot find the game's assets: no data\\cars.dat in "},
        {"data/world.dat", nullptr, "Error: Missing world \"res\\data\\world.dat\"."},
        {"data/cars.dat", "[car]\nname=x\nspeed=9\n", "Error: res\\data\\cars.dat"},
        // A number the physics cannot use, with its place, key and range.
        {"data/world.dat", "[world]\ngravity = 0\n", "Error: res\\data\\world.dat line 2: gravity is 1 to 10000, not \"0\""},
        {"data/cars.dat", "[car]\nname=x\nmass=0\n", "Error: res\\data\\cars.dat line 3: mass is 0.01 to 100, not \"0\""},
        {"data/terrain.dat", "[terrain]\nname=air\n", "Error: res\\data\\terrain.dat"},
        {"sfx/tick.a37", "not a sound", "Error: "},
        {"sfx/skid.a37", "LA37 and then nothing", "Error: sfx skid.a37 could not load: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchFolder dir;
        testing_support::LinkGameResources(dir);
        // The broken part's folder is made real, so that one file can be changed in it.
        std::filesystem::path file = std::filesystem::path(dir.File("res")) / c.file;
        std::filesystem::path folder = file.parent_path();
        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QUORVEX_RES) / folder.filename()))
            std::filesystem::create_symlink(e.path(), folder / e.path().filename());
        std::filesystem::remove(file);
        if (c.bytes) dir.Write(std::filesystem::relative(file, dir.path()).string(), c.bytes);
        auto r = RunProgram(QUORVEX_EXE, {"--race=track11"}, dir.path(), {{"QUORVEX_CLOCK", "stepped"}});
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_EQ(r.out.find(c.message), 0u) << r.out;
        // One line, naming the file.
        EXPECT_NE(r.out.find(std::filesystem::path(c.file).filename().string()), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_EQ(r.out.find("An error has occured"), std::string::npos) << r.out;
        // Only the log is written at the start: no settings, recordings or captures. (A race
        // that finds a damaged sound has started: the mixer's timing is kept by then.)
        std::vector<std::string> made;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "res" && (c.atStart || e.path().filename() != "config.ini"))
                made.push_back(e.path().filename().string());
        EXPECT_EQ(made, std::vector<std::string>{"quorvex.log"});
    }
}

}  // namespace
