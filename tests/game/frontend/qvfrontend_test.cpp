// The front end as the player meets it: the game started with no switches plays the splash,
// the title with its menu, the track picker and a practice race on each sample track, back to
// the menu and out of the game from it; every screen on the way answers Esc. Headless runs of
// the game under the stepped clock, driven by key scripts. And the menu's table of items.
#include "game/frontend/qvfrontend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#ifdef QUORVEX_HAVE_PNG
#include <png.h>
#endif

#include "engine/ui/vekeytime.h"
#include "engine/video/vep37.h"
#include "game/frontend/qvoptionsscreen.h"
#include "game/race/qvracerecord.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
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
    FrontEndRun(const tKeyScript& keys, const std::vector<std::string>& args,
                const std::function<void(const ScratchFolder&)>& prepare = {},
                const std::map<std::string, std::string>& env = {}) {
        std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
        dir.Write("keys.txt", keys.Text());
        // A player with a profile: SINGLE PLAYER goes straight to its screen. Every sample track
        // is open to them, and they have seen this version's changes (no page before the menu).
        dir.Write("profile.ini", "# quorvex profile 11 0.11.2\r\n[player]\r\nname = Kit\r\nportrait = ada\r\n"
                                 "open = track11 canyon brook ridge dunes mesa ring harbour\r\nseen = 0.11.2\r\n");
        if (prepare) prepare(dir);
        std::map<std::string, std::string> all = {
            {"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}};
        all.insert(env.begin(), env.end());
        result = RunProgram(QUORVEX_EXE, args, dir.path(), all);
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
        // A profile made here has seen no changes; their page is not what these keys test.
        QuorvexConfig.whatsNew = 0;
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

// OPTIONS pushes the options screen's back-stack entry, which opens it; its frames take the keys
// until it closes, and then the entry goes and the menu has the item it had.
TEST_F(MenuKeys, TheOptionsScreenIsABackStackScreenOverTheMenu) {
    Press("down");
    Press("down");
    ASSERT_EQ(MenuSelection(msMain), 2);  // OPTIONS
    EXPECT_EQ(Press("enter"), mrNothing);
    EXPECT_TRUE(OptionsScreenOpen());
    EXPECT_EQ(BackStackScreen(), bsOptions);
    EXPECT_EQ(BackStackDepth(), 2);
    Press("down");
    EXPECT_EQ(MenuSelection(msMain), 2) << "the menu takes no keys under the options";
    EXPECT_EQ(Press("esc"), mrNothing);
    EXPECT_FALSE(OptionsScreenOpen());
    EXPECT_EQ(BackStackDepth(), 1);
    EXPECT_EQ(CurrentMenuScreen(), msMain);
    EXPECT_EQ(MenuSelection(msMain), 2);
    EXPECT_EQ(Press("esc"), mrNothing);
    EXPECT_EQ(MenuOverlay(), moQuitConfirm) << "back on the menu again asks";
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


// ---- the picker's card, the replays screen and the changes page ----

// The pixels of a PNG shot as 0xFFRRGGBB; empty when it cannot be read.
std::vector<uint32_t> ReadShot(const std::string& path, int& width, int& height) {
    std::vector<uint32_t> out;
    width = height = 0;
#ifdef QUORVEX_HAVE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_BGRA;
    out.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
#else
    (void)path;
#endif
    return out;
}

// The picker on canyon shows canyon's stored preview inside its card (the card's field starts
// 6 pixels right of the centred 248-pixel card and 5 below its top at 40).
TEST(FrontEnd, ThePickerShowsTheCardOfTheChosenTrack) {
#ifndef QUORVEX_HAVE_PNG
    GTEST_SKIP() << "built without libpng";
#endif
    std::unique_ptr<tPage> preview;
    {
        testing_support::TestMachine tm;
        std::filesystem::copy_file(std::string(QUORVEX_RES) + "/previews/canyon.p37", tm.folder.File("canyon.p37"));
        preview = LoadP37File("canyon.p37");
    }
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->width, 236);
    tKeyScript k;
    k.Tap(1, "esc");
    ToPracticePicker(k);
    k.Tap(12, "esc");
    k.Tap(14, "esc");
    k.Tap(16, "esc");
    k.Tap(18, "enter");
    ScratchFolder shots;
    FrontEndRun run(k, {"--track=canyon", "--nosound"}, {}, {{"QUORVEX_SHOTS", shots.File("shots") + ":15"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    ASSERT_NE(run.At("picker: back to the menu"), std::string::npos) << run.log;
    const int32_t x0 = (320 - 248) / 2 + 6, y0 = 40 + 5;
    int32_t matching = 0;
    for (const auto& e : std::filesystem::directory_iterator(shots.File("shots"))) {
        int w = 0, h = 0;
        std::vector<uint32_t> px = ReadShot(e.path().string(), w, h);
        if (w != 320 || h != 240) continue;
        // The middle of the field, clear of the arrows and the car preview.
        bool same = true;
        for (int32_t y = 20; y < 110 && same; y++)
            for (int32_t x = 20; x < 200 && same; x++) {
                RGBA want = preview->GetPixel(x, y);
                uint32_t rgb = (uint32_t(want.r) << 16) | (uint32_t(want.g) << 8) | want.b;
                same = (px[size_t((y0 + y) * w + x0 + x)] & 0xFFFFFFu) == rgb;
            }
        matching += same ? 1 : 0;
    }
    EXPECT_GT(matching, 0) << "no shot showed canyon's preview in the card";
}

// A kept recording is listed on the replays screen (EXTRAS, REPLAYS); select watches it to its
// end, back returns to the list, back to the menu, and the game ends from it.
TEST(FrontEnd, ARecordingWatchedFromTheReplaysScreenEndsBackAtTheMenu) {
    std::string recording;
    {
        testing_support::TestMachine tm;
        testing_support::LoadSimTables();
        testing_support::TestGround ground(2400, 1400);
        ground.MakeLap(1);
        tRecordingSetup setup;
        setup.track = "track11";
        setup.cars.resize(1);
        tRaceRoster r;
        r.Create(ground, 0, false, {}, false);
        auto rec = BeginRecording(r, setup);
        for (int32_t t = 0; t < 240; t++) {
            r.Tick(false, true);
            if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
        }
        std::string path = FinishRecording(rec, "rec", false);
        for (char& c : path)
            if (c == '\\') c = '/';
        recording = tm.folder.Read(path);
        SimTick = 0;
    }
    ASSERT_FALSE(recording.empty());
    tKeyScript k;
    k.Tap(1, "esc");
    for (double t : {6.0, 6.5, 7.0}) k.Tap(t, "down");  // EXTRAS
    k.Tap(7.5, "enter");
    k.Tap(8, "down");
    k.Tap(8.5, "down");  // REPLAYS
    k.Tap(9, "enter");
    k.Tap(11, "enter");  // watch the one recording
    k.Tap(20, "esc");    // from its end, back to the list
    k.Tap(23, "esc");    // back to the menu
    k.Tap(26, "esc");
    k.Tap(28, "esc");
    k.Tap(30, "enter");
    FrontEndRun run(k, {"--nosound"}, [&](const ScratchFolder& dir) {
        std::filesystem::create_directories(dir.File("rec/250301"));
        dir.Write("rec/250301/12000000.ply", recording);
    });
    ASSERT_EQ(run.result.exitCode, 0) << run.result.out << run.log;
    size_t found = run.At("replays: 1 found in 1 day folders");
    size_t picked = run.At("replays: ", found + 1);
    size_t watching = run.At("replay: watching ", picked);
    size_t left = run.At("replay: left at ", watching);
    size_t back = run.At("replays: back to the menu", left);
    size_t yes = run.At("menu: yes, the game ends", back);
    for (size_t at : {found, picked, watching, left, back, yes}) ASSERT_NE(at, std::string::npos) << run.log;
    EXPECT_NE(run.log.find("12000000.ply picked"), std::string::npos) << run.log;
    // Left at the recording's end, not before it.
    std::smatch m;
    std::string rest = run.log.substr(left, run.log.find('\n', left) - left);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("left at ([0-9.]+) s of ([0-9.]+) s"))) << rest;
    EXPECT_EQ(m[1].str(), m[2].str()) << rest;
    EXPECT_GT(std::stod(m[2].str()), 1.5) << rest;
}

// A player who has not seen this version's changes gets them once before the menu; the profile
// then holds the version, and the next start goes straight to the menu.
TEST(FrontEnd, TheChangesPageShowsOnceAVersion) {
    auto unseen = [](const ScratchFolder& dir) {
        dir.Write("profile.ini", "# quorvex profile 11 0.11.2\r\n[player]\r\nname = Kit\r\nportrait = ada\r\nseen = 0.11.0\r\n");
    };
    tKeyScript first;
    first.Tap(1, "esc");
    first.Tap(6, "esc");  // closes the changes page
    first.Tap(8, "esc");
    first.Tap(10, "enter");
    FrontEndRun once(first, {"--nosound"}, unseen);
    ASSERT_EQ(once.result.exitCode, 0) << once.result.out << once.log;
    size_t shown = once.At("menu: the changes since 0.11.0");
    ASSERT_NE(shown, std::string::npos) << once.log;
    EXPECT_NE(once.At("menu: yes, the game ends", shown), std::string::npos) << once.log;
    std::string profile = once.dir.Read("profile.ini");
    EXPECT_NE(profile.find("seen = 0.11.2"), std::string::npos) << profile;

    tKeyScript second;
    second.Tap(1, "esc");
    second.Tap(8, "esc");
    second.Tap(10, "enter");
    FrontEndRun again(second, {"--nosound"}, [&](const ScratchFolder& dir) { dir.Write("profile.ini", profile); });
    ASSERT_EQ(again.result.exitCode, 0) << again.result.out << again.log;
    EXPECT_EQ(again.At("menu: the changes since"), std::string::npos) << again.log;
    EXPECT_NE(again.At("menu: yes, the game ends"), std::string::npos) << again.log;
}

}  // namespace

// ---- the title's wait for its sets ----

#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/video/vesplat.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"

namespace {

// The title sets load within the wait; a title set with no room puts the memory text on the
// banner and keeps the still until the menu is reset.
TEST(FrontEnd, TheTitleWaitsForItsSetsAndARefusalShowsTheBanner) {
    testing_support::TestMachine tm;
    InitUtils();
    InitResources();
    QuorvexConfig = tQuorvexConfig();
    QuorvexConfig.assetPrefix = "";
    std::filesystem::path res(QUORVEX_RES), to(tm.folder.path());
    for (const char* dir : {"data", "cars", "wheels", "sfx", "fonts"})
        std::filesystem::copy(res / dir, to / dir, std::filesystem::copy_options::recursive);
    LoadResources();
    ResetMenu();
    EXPECT_TRUE(WaitForTitleSets());
    EXPECT_TRUE(TitleSet()->IsLoaded(1));
    EXPECT_EQ(MenuBannerText(GetSec()), "");
    ReleaseResources();
    LoadResources();
    const std::function<int64_t()> freeBytes = ResourceStore()->freeBytes;
    ResourceStore()->freeBytes = [] { return int64_t(1000); };
    testing_support::tLogMark log;
    EXPECT_FALSE(WaitForTitleSets());
    EXPECT_EQ(MenuBannerText(GetSec()).find("NOT ENOUGH MEMORY FOR "), 0u) << MenuBannerText(GetSec());
    EXPECT_TRUE(log.Has("title: Not enough memory for ")) << log.Text();
    // Refused once, the title keeps its still until the menu is reset.
    ResourceStore()->freeBytes = freeBytes;
    EXPECT_FALSE(WaitForTitleSets());
    ResetMenu();
    EXPECT_TRUE(WaitForTitleSets());
    ReleaseResources();
    ClearGarage();
    // The cars built took their materials.
    SplatResetMaterials();
    QuorvexConfig = tQuorvexConfig();
}

}  // namespace
