// The front end as the player meets it: the game started with no switches plays the splash,
// the title with its menu, the track picker and a practice race on each sample track, back to
// the menu and out of the game from it; every screen on the way answers Esc. Headless runs of
// the game under the stepped clock, driven by key scripts. And the menu's table of items.
#include "game/frontend/qvfrontend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/ui/vekeytime.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/ui/qvbackstack.h"
#include "game/ui/qvgameui.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

namespace {

using testing_support::RunProgram;
using testing_support::ScratchFolder;

class tKeyScript {
public:
    void Tap(double t, const std::string& key) {
        s_ << t << " " << key << " down\n" << t + 0.1 << " " << key << " up\n";
    }
    std::string Text() const { return s_.str(); }

private:
    std::ostringstream s_;
};

struct FrontEndRun {
    ScratchFolder dir;
    testing_support::RunResult result;
    std::string log;
    FrontEndRun(const tKeyScript& keys, const std::vector<std::string>& args) {
        std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
        dir.Write("keys.txt", keys.Text());
        // A player with a profile: SINGLE PLAYER goes straight to its screen.
        dir.Write("profile.ini", "# quorvex profile 11 0.11.2\r\n[player]\r\nname = Kit\r\nportrait = ada\r\n");
        result = RunProgram(QUORVEX_EXE, args, dir.path(),
                            {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
        if (dir.Exists("quorvex.log")) log = dir.Read("quorvex.log");
    }
    size_t At(const std::string& text, size_t from = 0) const { return log.find(text, from); }
};

// The way to the practice picker: Enter on SINGLE PLAYER (the player has a profile, so the
// single-player screen shows), down twice to PRACTICE, Enter.
void ToPracticePicker(tKeyScript& k) {
    k.Tap(6, "enter");
    k.Tap(7, "down");
    k.Tap(7.5, "down");
    k.Tap(8, "enter");
}

class PracticeOnTrack : public ::testing::TestWithParam<const char*> {};

// The race is started from the picker at 10 s. At 40 s Esc pauses it and Esc resumes it (no
// race is decided that soon). From 180 s, when the race on every sample track is decided (the
// longest ends some 115 s after its start, whatever the car), Enter leaves it for the picker,
// Esc goes back to the single-player screen, Esc to the main one, Esc asks whether to quit and
// Enter says yes. A decided race takes no pause, so no key may come while a race may still be
// deciding.
TEST_P(PracticeOnTrack, FromTheSplashToTheResultsAndOutFromTheMenu) {
    const std::string track = GetParam();
    tKeyScript k;
    ToPracticePicker(k);
    k.Tap(10, "enter");
    k.Tap(40, "esc");
    k.Tap(42, "esc");
    k.Tap(180, "enter");
    k.Tap(182, "esc");
    k.Tap(184, "esc");
    k.Tap(186, "esc");
    k.Tap(188, "enter");
    FrontEndRun run(k, {"--track=" + track, "--autopilot", "--nosound"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    size_t splash = run.At("==== splash");
    size_t title = run.At("==== title", splash);
    size_t picked = run.At("picker: " + track + " picked for practice", title);
    size_t race = run.At("==== race", picked);
    size_t over = run.At("race: over", race);
    size_t back = run.At("picker: back to the menu", over);
    size_t menu = run.At("==== title", back);
    size_t asked = run.At("menu: asks whether to quit", menu);
    size_t yes = run.At("menu: yes, the game ends", asked);
    size_t exit = run.At("==== exit", yes);
    for (size_t at : {splash, title, picked, race, over, back, menu, asked, yes, exit})
        ASSERT_NE(at, std::string::npos) << run.log;
    EXPECT_NE(run.At("track: " + track + " queued"), std::string::npos) << run.log;
    EXPECT_EQ(run.At("==== race", race + 1), std::string::npos) << "one race only";
}

INSTANTIATE_TEST_SUITE_P(SampleTracks, PracticeOnTrack,
                         ::testing::Values("track11", "canyon", "brook", "ridge", "dunes", "mesa", "ring", "harbour"));

// Esc on each screen: it ends the splash, closes the car window, leaves the picker, goes back
// from the single-player screen, asks on the main screen and answers no in the question.
TEST(FrontEnd, EveryScreenAnswersEsc) {
    tKeyScript k;
    k.Tap(1, "esc");
    ToPracticePicker(k);
    k.Tap(10, "c");
    k.Tap(12, "esc");
    k.Tap(14, "esc");
    k.Tap(16, "esc");
    k.Tap(18, "esc");
    k.Tap(20, "esc");
    k.Tap(22, "esc");
    k.Tap(24, "enter");
    FrontEndRun run(k, {"--nosound"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    size_t at = 0;
    for (const char* line : {"splash: left by a key", "car window: open on", "car window: cancelled",
                             "picker: back to the menu", "menu: asks whether to quit", "menu: no, the menu stays",
                             "menu: asks whether to quit", "menu: yes, the game ends", "==== exit"}) {
        at = run.At(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << run.log;
        at++;
    }
    EXPECT_EQ(run.At("==== race"), std::string::npos);
}

// The menu's screens hold their items in order; FEEDBACK shows only with the debug switch.
TEST(FrontEnd, MenuScreensListTheirItems) {
    auto labels = [](uint8_t screen) {
        std::string s;
        for (const tMenuItem& i : MenuItems(screen)) s += (s.empty() ? "" : ",") + i.label + ":" + std::to_string(i.id);
        return s;
    };
    bool debug = QuorvexConfig.debug;
    QuorvexConfig.debug = false;
    EXPECT_EQ(labels(msMain), "SINGLE PLAYER:0,MULTI PLAYER:1,OPTIONS:4,EXTRAS:11,EXIT:7");
    QuorvexConfig.debug = true;
    EXPECT_EQ(labels(msMain), "SINGLE PLAYER:0,MULTI PLAYER:1,OPTIONS:4,EXTRAS:11,FEEDBACK:14,EXIT:7");
    QuorvexConfig.debug = debug;
    EXPECT_EQ(labels(msSinglePlayer), "CHAMPIONSHIP:9,CHALLENGE:8,PRACTICE:10,VIEW PROFILE:15");
    EXPECT_EQ(labels(msExtras), "SCORE BOARD:2,ABOUT:5,REPLAYS:3,BENCHMARK:6,CHANGES:12,LICENSES:13");
}

// The menu's keys on the game's UI screen, one key a frame.
class MenuKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMenu();
        savedMode_ = RaceMode;
    }
    void TearDown() override {
        ResetMenu();
        ClearProfile();
        BackStackClear();
        RaceMode = savedMode_;
    }
    uint8_t Press(const std::string& key) {
        ui_.Tap(key);
        ui_.tm.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
        return MenuFrame();
    }
    testing_support::UIScreen ui_;
    tRaceMode savedMode_ = rmChallenge;
};

TEST_F(MenuKeys, BackOnTheMainScreenAsksAndOnlyYesQuits) {
    EXPECT_EQ(Press("esc"), mrNothing);
    EXPECT_EQ(MenuOverlay(), moQuitConfirm);
    EXPECT_EQ(Press("esc"), mrNothing);  // back answers no
    EXPECT_EQ(MenuOverlay(), moNone);
    EXPECT_EQ(CurrentMenuScreen(), msMain);
    EXPECT_EQ(Press("esc"), mrNothing);
    EXPECT_EQ(Press("enter"), mrQuit);  // YES is preselected
    EXPECT_EQ(MenuOverlay(), moNone);
}

TEST_F(MenuKeys, SinglePlayerWithoutAProfileAsksForADriver) {
    ASSERT_FALSE(HasProfile());
    EXPECT_EQ(Press("enter"), mrNewDriver);
    EXPECT_EQ(CurrentMenuScreen(), msMain);
}

TEST_F(MenuKeys, ScreensComeBackWithTheItemTheyHadAndSelectionsWrap) {
    SetPlayerName("Tester");
    for (int i = 0; i < 3; i++) Press("down");
    EXPECT_EQ(MenuSelection(msMain), 3);  // EXTRAS
    EXPECT_EQ(Press("enter"), mrNothing);
    EXPECT_EQ(CurrentMenuScreen(), msExtras);
    EXPECT_EQ(BackStackDepth(), 2);
    Press("up");  // from the first item up wraps to the last
    EXPECT_EQ(MenuSelection(msExtras), 5);
    Press("esc");
    EXPECT_EQ(CurrentMenuScreen(), msMain);
    EXPECT_EQ(MenuSelection(msMain), 3);
    EXPECT_EQ(BackStackDepth(), 1);
    // Down from the last item wraps to the first.
    Press("down");
    Press("down");
    EXPECT_EQ(MenuSelection(msMain), 0);
}

TEST_F(MenuKeys, ChallengeAndPracticeSetTheRaceMode) {
    SetPlayerName("Tester");
    EXPECT_EQ(Press("enter"), mrNothing);
    ASSERT_EQ(CurrentMenuScreen(), msSinglePlayer);
    Press("down");
    EXPECT_EQ(Press("enter"), mrRace);
    EXPECT_EQ(RaceMode, rmChallenge);
    Press("down");
    EXPECT_EQ(Press("enter"), mrRace);
    EXPECT_EQ(RaceMode, rmPractice);
}

}  // namespace
