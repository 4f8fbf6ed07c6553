// The options screen: the value steps and quality presets, the screens reached through the
// rows and left with Esc, the key bindings captured from the keyboard, the apply window for
// video changes, and the settings found again by a second start.
#include "game/frontend/qvoptionsscreen.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/veargs.h"
#include "engine/core/veharness.h"
#include "engine/sound/vemixer.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvinputs.h"
#include "support/screenrig.h"
#include "support/uiscreen.h"

using testing_support::UIScreen;
using testing_support::tLogMark;

namespace {

// The options screen on a UI screen with the save folder "SAVE"; closed and forgotten at the end.
struct OptionsRun {
    UIScreen ui;
    int32_t musicPercent = MusicVolumePercent();
    OptionsRun() {
        ui.tm.machine().SetEnv("QUORVEX_SAVE", "SAVE");
        ui.CopyAsset("ui/apply.ui");
    }
    ~OptionsRun() {
        FreeOptionsScreen();
        SetMusicVolume(float(musicPercent) / 100);
    }
    // One frame: the key edges become events, then the screen reads them.
    uint8_t Frame() {
        ui.tm.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
        return OptionsScreenInput();
    }
    uint8_t Key(const std::string& name) {
        ui.Tap(name);
        return Frame();
    }
    // Moves the choice to a row of the page, from the page's first row down.
    void Choose(int32_t row) {
        if (SelectedOptionRow() != row) Key("pageup");
        for (int i = 0; i < 30 && SelectedOptionRow() != row; i++) Key("down");
        ASSERT_EQ(SelectedOptionRow(), row);
    }
    std::unique_ptr<tPage> Picture() {
        Screen->Clear();
        DrawOptionsScreen();
        DrawOptionsOverlay();
        auto page = tPage::CreateSize(Screen->canvas->width, Screen->canvas->height, false);
        DrawPageAt(InitDrawContext(*page, dmCopy), *Screen->canvas, {0, 0});
        return page;
    }
};

}  // namespace

TEST(OptionsScreen, ValueStepsKeepToTheirRanges) {
    struct Row {
        const char* name;
        int32_t row;
        std::function<void()> set;
        int32_t change;
        const char* shown;
    } rows[] = {
        {"master off, right", orMasterVolume, [] { QuorvexConfig.masterDb = -99; }, 1, "-30 DB"},
        {"master +6, right", orMasterVolume, [] { QuorvexConfig.masterDb = 6; }, 1, "+6 DB"},
        {"master -30, left", orMasterVolume, [] { QuorvexConfig.masterDb = -30; }, -1, "OFF"},
        {"music off, left", orMusic, [] { QuorvexConfig.musicDb = -99; }, -1, "OFF"},
        {"effects 0, left", orEffects, [] { QuorvexConfig.sfxDb = 0; }, -1, "-3 DB"},
        {"auto brake 7, right", orAutoBrake, [] { QuorvexConfig.autoBrake = 7; }, 1, "10 %"},
        {"auto brake 7, left", orAutoBrake, [] { QuorvexConfig.autoBrake = 7; }, -1, "5 %"},
        {"auto brake 5, left", orAutoBrake, [] { QuorvexConfig.autoBrake = 5; }, -1, "OFF"},
        {"auto brake 100, right", orAutoBrake, [] { QuorvexConfig.autoBrake = 100; }, 1, "100 %"},
        {"fps cap 120, right", orFpsCap, [] { QuorvexConfig.fpsCap = 120; }, 1, "OFF"},
        {"fps cap off, right", orFpsCap, [] { QuorvexConfig.fpsCap = 0; }, 1, "30"},
        {"sound sync 500, right", orSoundSync, [] { QuorvexConfig.sync = 500; }, 1, "+500 MS"},
        {"sound sync 0, left", orSoundSync, [] { QuorvexConfig.sync = 0; }, -1, "-5 MS"},
        {"stain detail all, right", orStainDetail, [] { QuorvexConfig.stainDetail = "all"; }, 1, "OFF"},
        {"shadows soft, right", orShadows, [] { HandedSettings.display.cars.shadow = 2; }, 1, "OFF"},
        {"shadows off, right", orShadows, [] { HandedSettings.display.cars.shadow = 0; }, 1, "SIMPLE"},
        {"depth 32, right", orColourDepth, [] { QuorvexConfig.bpp = 32; }, 1, "AUTO (32 BIT)"},
        {"panel solid, right", orPanelBackground, [] { QuorvexConfig.menuBg = "solid"; }, 1, "TRANSPARENT"},
        {"buffering auto, right", orBuffering, [] { QuorvexConfig.pages = 0; }, 1, "DOUBLE"},
    };
    for (const Row& r : rows) {
        r.set();
        EXPECT_TRUE(StepOption(r.row, r.change)) << r.name;
        EXPECT_EQ(OptionValueText(r.row), r.shown) << r.name;
    }
    EXPECT_FALSE(StepOption(orKeyboard, 1));
    EXPECT_FALSE(StepOption(orFirstBinding, 1));
    EXPECT_EQ(std::string(OptionKey(orAA)), "aa") << "the settings' name is stored";
}

TEST(OptionsScreen, QualityPresetsSetTheirFiveSettings) {
    ApplyQuality(qLow);
    EXPECT_EQ(CurrentQuality(), qLow);
    EXPECT_FALSE(StepOption(orQuality, -1) && CurrentQuality() != qLow) << "low does not wrap";
    StepOption(orLighting, 1);  // ao -> flat: no preset has flat with low wheels
    EXPECT_EQ(CurrentQuality(), qCustom);
    EXPECT_EQ(OptionValueText(orQuality), "CUSTOM");
    for (int32_t change : {1, -1}) {
        ApplyQuality(qHigh);
        StepOption(orShadows, 1);
        ASSERT_EQ(CurrentQuality(), qCustom);
        StepOption(orQuality, change);
        const tCarDrawSettings& cars = HandedSettings.display.cars;
        EXPECT_EQ(CurrentQuality(), qMedium) << change;
        EXPECT_EQ(OptionSettingText(orLighting), "flat");
        EXPECT_EQ(OptionSettingText(orWheels), "medium");
        EXPECT_FALSE(cars.edgeAA);
        EXPECT_EQ(OptionSettingText(orShadows), "low");
        EXPECT_EQ(QuorvexConfig.stainDetail, "off");
        EXPECT_EQ(QuorvexConfig.quality, "medium");
    }
    StepOption(orQuality, 1);
    EXPECT_EQ(OptionSettingText(orAA), "edge");
    EXPECT_EQ(QuorvexConfig.stainDetail, "on");
    EXPECT_EQ(QuorvexConfig.quality, "high");
}

TEST(OptionsScreen, RowsOpenTheirScreensAndEscLeaves) {
    OptionsRun run;
    run.ui.ShowKeyGlyphs();  // the picture shows the keys as the game does
    OpenOptionsScreen();
    ASSERT_TRUE(OptionsScreenOpen());
    EXPECT_EQ(SelectedOptionRow(), orQuality);
    EXPECT_EQ(OptionsFooter(), "LEFT/RIGHT CHANGE   ESC BACK");
    run.Choose(orAdvancedUI);
    EXPECT_EQ(OptionsFooter(), "ENTER CHANGE   ESC BACK");
    run.Key("enter");
    EXPECT_EQ(OptionsPage(), opUI);
    EXPECT_EQ(SelectedOptionRow(), orPanelBackground);
    run.Key("right");
    EXPECT_EQ(QuorvexConfig.menuBg, "trans");
    run.Key("esc");
    EXPECT_EQ(OptionsPage(), opMain);
    EXPECT_EQ(SelectedOptionRow(), orAdvancedUI) << "back at the row it left";
    run.Choose(orAutoBrake);
    EXPECT_EQ(OptionsHint(), "AUTOMATICALLY APPLY BRAKE WHEN NOT ACCELERATING");
    run.Key("pagedown");
    EXPECT_EQ(SelectedOptionRow(), orAdvancedGame);
    run.Key("pageup");
    EXPECT_EQ(SelectedOptionRow(), orQuality);
    testing_support::WriteScreenShot("options-main", {run.Picture().get()}, 1);
    EXPECT_EQ(run.Key("esc"), 0);
    EXPECT_FALSE(OptionsScreenOpen());
    // Nothing waits for ever: with no keys the screen stays as it is and answers at once.
    OpenOptionsScreen();
    for (int i = 0; i < 5; i++) EXPECT_EQ(run.Frame(), 0);
    EXPECT_TRUE(OptionsScreenOpen());
}

TEST(OptionsScreen, KeysAreCapturedAndTheirConflictsNamed) {
    OptionsRun run;
    run.ui.ShowKeyGlyphs();  // the picture shows the keys as the game does
    OpenOptionsScreen();
    run.Choose(orKeyboard);
    run.Key("enter");
    ASSERT_EQ(OptionsPage(), opKeyBindings);
    ASSERT_EQ(SelectedOptionRow(), orFirstBinding + int32_t(gaSteerLeft));
    EXPECT_EQ(OptionsHint(), "ENTER TO CHANGE IT, DELETE TO CLEAR IT");
    run.Key("enter");
    EXPECT_EQ(OptionsHint(), "PRESS THE NEW KEY FOR STEER LEFT");
    run.Key("a");
    EXPECT_EQ(OptionsMessage(), "STEER LEFT IS NOW A");
    EXPECT_EQ(Bindings(bsKeys)[gaSteerLeft], KeyBinding(0x1E));
    // Special's key, in the same group, is taken from it.
    run.Key("enter");
    run.Key("z");
    EXPECT_EQ(OptionsMessage(), "Z WAS SPECIAL: SPECIAL HAS NO KEY");
    EXPECT_EQ(Bindings(bsKeys)[gaSpecial].kind, bkNone);
    // A menu key stays the menu's.
    run.Key("enter");
    run.Key("enter");
    EXPECT_EQ(OptionsMessage(), "ENTER IS MENU SELECT");
    EXPECT_EQ(Bindings(bsKeys)[gaSteerLeft], KeyBinding(0x2C));
    // Esc cancels a capture; Delete clears the row.
    run.Key("enter");
    run.Key("esc");
    EXPECT_EQ(OptionsPage(), opKeyBindings);
    run.Key("delete");
    EXPECT_EQ(Bindings(bsKeys)[gaSteerLeft].kind, bkNone);
    // Restore defaults asks first.
    run.Choose(orRestoreDefaults);
    run.Key("enter");
    ASSERT_TRUE(OptionsRestoreWindowOpen());
    testing_support::WriteScreenShot("options-keys", {run.Picture().get()}, 1);
    run.Key("enter");
    EXPECT_FALSE(OptionsRestoreWindowOpen());
    EXPECT_EQ(OptionsMessage(), "EVERY KEY IS AS IT CAME");
    EXPECT_EQ(Bindings(bsKeys)[gaSteerLeft], KeyBinding(GameActions[gaSteerLeft].key));
    EXPECT_EQ(Bindings(bsKeys)[gaSpecial], KeyBinding(GameActions[gaSpecial].key));
    run.Key("esc");
    EXPECT_EQ(OptionsPage(), opMain);
    // Without a joystick its bindings cannot be captured.
    run.Choose(orJoystick);
    run.Key("enter");
    run.Key("enter");
    EXPECT_EQ(OptionsMessage(), "NO JOYSTICK FOUND");
}

TEST(OptionsScreen, LeavingWithANewRendererAsksAndDiscardPutsItBack) {
    OptionsRun run;
    run.ui.ShowKeyGlyphs();  // the picture shows the keys as the game does
    QuorvexConfig.renderer = "auto";
    OpenOptionsScreen();
    run.Choose(orAdvancedGraphics);
    run.Key("enter");
    run.Choose(orRenderer);
    run.Key("right");
    EXPECT_EQ(QuorvexConfig.renderer, "copy");
    EXPECT_EQ(OptionsChangesWaiting(), 1);
    EXPECT_EQ(OptionsFooter(), "PRESS ENTER TO APPLY THE 1 CHANGES");
    run.Key("esc");
    EXPECT_EQ(run.Key("esc"), 0);
    ASSERT_TRUE(OptionsApplyWindowOpen());
    EXPECT_TRUE(Screen->dimOn);
    EXPECT_EQ(Screen->dimEven, 192);
    EXPECT_EQ(Screen->dimOdd, 136);
    testing_support::WriteScreenShot("options-apply", {run.Picture().get()}, 1);
    // Back closes the window only.
    run.Key("esc");
    EXPECT_FALSE(OptionsApplyWindowOpen());
    EXPECT_FALSE(Screen->dimOn);
    EXPECT_TRUE(OptionsScreenOpen());
    run.Key("esc");
    ASSERT_TRUE(OptionsApplyWindowOpen());
    run.Key("right");  // to discard
    EXPECT_EQ(run.Key("enter"), 0);
    EXPECT_FALSE(OptionsScreenOpen());
    EXPECT_EQ(QuorvexConfig.renderer, "auto");

    // Applying a new colour depth asks for the video mode again.
    OpenOptionsScreen();
    run.Choose(orAdvancedGraphics);
    run.Key("enter");
    run.Choose(orColourDepth);
    run.Key("right");
    EXPECT_EQ(run.Key("enter"), 11) << "select on a value row applies";
    EXPECT_EQ(OptionsChangesWaiting(), 0);
    run.Key("esc");
    EXPECT_EQ(run.Key("esc"), 0) << "nothing left to apply";
    EXPECT_FALSE(OptionsScreenOpen());
}

TEST(OptionsScreen, ASecondStartFindsThePresetTheKeyAndTheLevels) {
    {
        OptionsRun run;
        InitInputs();
        OpenOptionsScreen();
        run.Key("right");  // quality medium -> high
        EXPECT_EQ(QuorvexConfig.quality, "high");
        run.Choose(orMasterVolume);
        run.Key("left");
        run.Key("left");
        run.Choose(orAdvancedSound);
        run.Key("enter");
        run.Key("right");  // music -3 -> 0
        run.Key("down");
        run.Key("left");  // effects 0 -> -3
        run.Key("esc");
        run.Choose(orKeyboard);
        run.Key("enter");
        run.Key("down");
        run.Key("down");  // accelerate
        ASSERT_EQ(SelectedOptionRow(), orFirstBinding + int32_t(gaAccelerate));
        run.Key("enter");
        run.Key("w");
        EXPECT_EQ(OptionsMessage(), "ACCELERATE IS NOW W");
        run.Key("esc");
        tLogMark log;
        // The preset changed the stain detail, which waits to be applied.
        EXPECT_EQ(run.Key("esc"), 0);
        ASSERT_TRUE(OptionsApplyWindowOpen());
        EXPECT_EQ(run.Key("enter"), 0) << "applied, with no new video mode";
        EXPECT_FALSE(OptionsScreenOpen());
        EXPECT_TRUE(log.Has("options: ")) << log.Text();
        // The settings' own names; no consent answer the player did not give.
        std::string config = run.ui.tm.folder.Read("SAVE/config.ini");
        EXPECT_NE(config.find("aa=edge"), std::string::npos) << config;
        EXPECT_EQ(config.find("consent="), std::string::npos) << config;
        ResetInputs();
        QuorvexConfig = tQuorvexConfig();
        HandedSettings = tHandedSettings();

        // The second start reads the settings files as the start procedure does.
        UpgradeSettingsFiles();
        MovePlayerKeys();
        tArgParser parser("quorvex", "", "the voxel racer", "");
        AddSettingsSources(parser);
        DeclareGameSwitches(parser);
        DeclareControlOptions(parser);
        Harness().DeclareOptions(parser);
        DeclareDisplaySwitches(parser);
        ASSERT_EQ(parser.ParseCommandLine({}), "");
        ApplySettings(parser, ReadSettings);
        ApplySettings(parser, ReadDisplaySettings);
        LoadControlSettings(parser);
        EXPECT_EQ(QuorvexConfig.quality, "high");
        EXPECT_EQ(CurrentQuality(), qHigh);
        EXPECT_TRUE(HandedSettings.display.cars.edgeAA);
        EXPECT_EQ(QuorvexConfig.stainDetail, "on");
        EXPECT_EQ(QuorvexConfig.masterDb, -6);
        EXPECT_EQ(QuorvexConfig.musicDb, 0);
        EXPECT_EQ(QuorvexConfig.sfxDb, -3);
        EXPECT_EQ(Bindings(bsKeys)[gaAccelerate], KeyBinding(0x11));
    }
}
