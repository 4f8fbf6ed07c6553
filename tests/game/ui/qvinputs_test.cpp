// Game actions: the rules of the bindings (validation, assignment, the options of the command
// line and the settings files and their round trip), what key events and the joystick's pseudo
// keys mean to the actions, the values a tick reads, names and prompts. Keys go through the
// virtual keyboard and the joystick through the virtual game port, under the stepped clock; the
// prompt style the joystick chooses and the glyphs loaded for it.
#include "game/ui/qvinputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "platform/pc/gameport.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

constexpr pc::KeyId kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kR = 0x13, kY = 0x15, kEnter = 0x1C, kCtrl = 0x1D,
                    kLShift = 0x2A, kZ = 0x2C, kQ = 0x10, kUp = 0xE048, kDown = 0xE050;

tBinding B(const char* text) {
    tBinding b;
    EXPECT_TRUE(ParseBinding(text, b)) << text;
    return b;
}

class Inputs : public ::testing::Test {
protected:
    Inputs() : tm_(pc::Profile::Default(), pc::ClockMode::stepped) {}
    void SetUp() override {
        InitUtils();
        double hz = double(tm_.machine().profile().cpu.clockHz);
        SetClockRate(hz);
        savedClock_ = MachineInfo.clock;
        MachineInfo.clock = float(hz / 1e6);
        InitSaveFile();
        DoneSaves();
        InitKeyboard(true);
        KeyTimeResync();
        DiscardKeyEvents();
        InitInputs();
        Joystick().SetPort(GamePortRoutines());
        Joystick().MarkAbsent();
    }
    void TearDown() override {
        // The stick let go and centred, and its key presses released, before the inputs are reset:
        // a press left standing would make the next test's first press of that key a repeat.
        for (int b = 0; b < 4; b++) Port().SetButton(b, false);
        for (int a = 0; a < kJoyAxes; a++) Port().SetAxis(a, 0);
        while (Frame()) {
        }
        ResetInputs();
        SetKeyFrameEndHook(nullptr);
        Joystick().MarkAbsent();
        Joystick().deadZone = 0.2f;
        Joystick().saturation = 0.95f;
        DiscardKeyEvents();
        CloseKeyboard();
        DoneSaves();
        DoneSaveFile();
        MachineInfo.clock = savedClock_;
    }
    void Key(pc::KeyId key, bool down) { tm_.machine().keyboard().KeyEdge(key, down); }
    void Tap(pc::KeyId key) {
        Key(key, true);
        Key(key, false);
    }
    // One frame's key edges and joystick poll, then its first event.
    bool Frame() {
        KeyTimeBeginFrame();
        return PollInput();
    }
    pc::GamePort& Port() { return *tm_.machine().gamePort(); }
    // A stick plugged in, found, and pushed once to every end so that its ranges are learnt;
    // then values follow positions one to one.
    void PlugAndLearn() {
        Port().Plug(0x0F);
        ASSERT_TRUE(Joystick().Detect());
        for (int a = 0; a < kJoyAxes; a++) {
            for (float end : {1.0f, -1.0f}) {
                Port().SetAxis(a, end);
                Joystick().Poll();
                Joystick().Poll();
            }
            Port().SetAxis(a, 0);
        }
        Joystick().Poll();
        Joystick().deadZone = 0;
        Joystick().saturation = 1;
    }
    // The option layers: a settings file's lines and the command line, then the controls read.
    std::string Load(const tStrings& args, const tStrings& fileLines = {}) {
        parser_ = std::make_unique<tArgParser>("quorvex", "", "", "");
        DeclareControlOptions(*parser_);
        if (!fileLines.empty()) parser_->AddConfigSource("config.ini", fileLines, 2);
        std::string error = parser_->ParseCommandLine(args);
        if (!error.empty()) return error;
        return ErrorOf([&] { LoadControlSettings(*parser_); });
    }

    TestMachine tm_;
    std::unique_ptr<tArgParser> parser_;
    float savedClock_ = 0;
};

// ---- the rules ----

TEST_F(Inputs, ValidationTable) {
    struct Case {
        int action;
        tBindingSet set;
        const char* binding;
        const char* message;
    } cases[] = {
        {gaHurry, bsJoystick, "y2+", ""},
        {gaHurry, bsJoystick, "b1", "HURRY NEVER MOVES"},
        {gaYes, bsJoystick, "b1", "YES IS A KEY ALONE"},
        {gaYes, bsJoystick, "none", ""},
        {gaHelp, bsKeys, "f1", ""},
        {gaHelp, bsKeys, "f2", "HELP IS ALWAYS F1"},
        {gaMute, bsKeys, "f8", "SOUND ON / OFF IS ALWAYS SHIFT+F9"},
        {gaAllReady, bsKeys, "t", "ALL READY IS ALWAYS CTRL+R"},
        {gaSelect, bsJoystick, "none", "SELECT ALWAYS NEEDS A BUTTON"},
        {gaSelect, bsKeys, "none", "SELECT ALWAYS NEEDS A KEY"},
        {gaBrake, bsJoystick, "none", "BRAKE / REVERSE ALWAYS NEEDS A CONTROL"},
        {gaHandBrake, bsJoystick, "none", "HAND BRAKE ALWAYS NEEDS A CONTROL"},
        {gaPageUp, bsJoystick, "none", ""},
        {gaMap, bsKeys, "none", ""},
        {gaSpecial, bsJoystick, "z", "THAT IS A KEY"},
        {gaSpecial, bsJoystick, "b5", "THE JOYSTICK HAS NO SUCH BUTTON"},
        {gaSpecial, bsJoystick, "axis5+", "THE JOYSTICK HAS NO SUCH AXIS"},
        {gaSpecial, bsJoystick, "x2-", ""},
        {gaAccelerate, bsKeys, "b1", "THAT IS THE JOYSTICK'S"},
        {gaAccelerate, bsKeys, "esc", "ESC IS ALWAYS BACK"},
        {gaBack, bsKeys, "esc", ""},
        {gaAccelerate, bsKeys, "backspace", "BACKSPACE IS ALWAYS BACK"},
        {gaMap, bsKeys, "f5", "THE F KEYS ARE THE GAME'S OWN"},
        {gaMap, bsKeys, "tab", "TAB IS PLAYER LIST"},
        {gaMenuUp, bsKeys, "tab", ""},  // a menu action may share the driving player list's key
        {gaAccelerate, bsKeys, "~", "THAT KEY OPENS THE CONSOLE"},
        {gaAccelerate, bsKeys, "key0", "THAT KEY CANNOT BE USED"},
        {gaAccelerate, bsKeys, "key200", "THAT KEY CANNOT BE USED"},
        {gaAccelerate, bsKeys, "key96", "THAT KEY CANNOT BE USED"},
        {gaAccelerate, bsKeys, "q", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidateBinding(c.action, c.set, B(c.binding)), c.message)
            << GameActions[c.action].name << " " << c.binding;
}

TEST_F(Inputs, AssignmentsSwapWithTheActionTheyDisplaceOrChangeNothing) {
    uint32_t generation = BindingsGeneration();
    // Steer-left onto the special's Z: the special, a driving action too, takes the left arrow.
    EXPECT_EQ(AssignBindings(bsKeys, {{gaSteerLeft, B("z")}}).message, "");
    EXPECT_EQ(Bindings(bsKeys)[gaSteerLeft], B("z"));
    EXPECT_EQ(Bindings(bsKeys)[gaSpecial], B("left"));
    EXPECT_EQ(BindingsGeneration(), generation + 1);
    // The joystick's select button onto the special: select (shared by every group) takes B3.
    EXPECT_EQ(AssignBindings(bsJoystick, {{gaSpecial, B("b1")}}).message, "");
    EXPECT_EQ(Bindings(bsJoystick)[gaSelect], B("b3"));
    // Two at once swap without a third party.
    EXPECT_EQ(AssignBindings(bsKeys, {{gaMenuUp, B("down")}, {gaMenuDown, B("up")}}).message, "");
    EXPECT_EQ(Bindings(bsKeys)[gaMenuUp], B("down"));

    struct Refused {
        tBindingSet set;
        int action;
        const char* binding;
        const char* message;
    } refused[] = {
        {bsKeys, gaMap, "f5", "THE F KEYS ARE THE GAME'S OWN"},
        // Select would take the accelerator's up arrow and then share it with menu-down.
        {bsKeys, gaAccelerate, "enter", "ENTER IS SELECT"},
        // Steer-left cannot be left without a control of the joystick.
        {bsJoystick, gaHelp, "x-", "STICK LEFT IS STEER LEFT"},
    };
    for (const Refused& r : refused) {
        tBindingTable before = Bindings(r.set);
        uint32_t g = BindingsGeneration();
        tAssignResult result = AssignBindings(r.set, {{r.action, B(r.binding)}});
        EXPECT_EQ(result.message, r.message) << r.binding;
        EXPECT_EQ(result.action, r.action) << r.binding;
        EXPECT_EQ(Bindings(r.set), before) << r.binding;
        EXPECT_EQ(BindingsGeneration(), g) << r.binding;
    }
}

// ---- events ----

TEST_F(Inputs, KeyEventsMatchTheirActions) {
    // Tab is the player list's and the next group's both: the one does not switch the other off.
    Tap(kTab);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaPlayerList));
    EXPECT_TRUE(ActionPressed(gaNextGroup));
    // Ctrl+R reaches the all-ready action; R alone does not.
    Key(kCtrl, true);
    Tap(kR);
    Key(kCtrl, false);
    KeyTimeBeginFrame();
    EXPECT_TRUE(AnyActionPressed({gaAllReady}));
    Tap(kR);
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(ActionPressed(gaAllReady));
    // Backspace is back, except in standard controls; Esc always is.
    Tap(kBackspace);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaBack));
    SetStandardControls(true);
    Tap(kBackspace);
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(ActionPressed(gaBack));
    SetStandardControls(false);
    // A driving action bound to Y switches the yes windows' Y off; Enter still selects, and in
    // standard controls Y answers again.
    ASSERT_EQ(AssignBindings(bsKeys, {{gaAccelerate, B("y")}}).message, "");
    Tap(kY);
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(ActionPressed(gaYes));
    EXPECT_TRUE(AnyActionPressed({gaYes, gaSelect}) == false);
    Tap(kEnter);
    KeyTimeBeginFrame();
    EXPECT_TRUE(AnyActionPressed({gaYes, gaSelect}));
    EXPECT_TRUE(ActionPressed(gaSelect));
    SetStandardControls(true);
    Tap(kY);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaYes));
}

TEST_F(Inputs, WrapIndexStopsAHeldKeyAtTheEndAndANewPressWraps) {
    Key(kDown, true);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(WrapIndex(2, 1, 3), 0);  // a first press wraps
    // Held: its repeats stop at the last item.
    tm_.machine().clock().Advance(450000000);
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(FrameKeyEvent().repeat);
    EXPECT_TRUE(ActionRepeated(gaMenuDown));
    EXPECT_FALSE(ActionPressed(gaMenuDown));
    EXPECT_EQ(WrapIndex(2, 1, 3), 2);
    EXPECT_EQ(WrapIndex(1, 1, 3), 2);
    Key(kDown, false);
    EXPECT_EQ(WrapIndex(0, -1, 0), 0);
}

TEST_F(Inputs, CaptureTakesAKeyOrAJoystickControl) {
    tBinding b;
    BeginBindingCapture(bsKeys);
    EXPECT_EQ(CaptureBinding(b), 0);
    Tap(kQ);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 1);
    EXPECT_EQ(b, B("q"));
    EXPECT_FALSE(CaptureRunning());
    BeginBindingCapture(bsKeys);
    Tap(kEsc);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 2);
    // A joystick capture with no joystick: a key ends it.
    BeginBindingCapture(bsJoystick);
    Tap(kQ);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 2);
    // With one: a key is passed over, a button is taken, back's button cancels.
    PlugAndLearn();
    BeginBindingCapture(bsJoystick);
    Tap(kQ);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 0);
    Port().SetButton(2, true);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 1);
    EXPECT_EQ(b, B("b3"));
    Port().SetButton(2, false);
    KeyTimeBeginFrame();
    BeginBindingCapture(bsJoystick);
    Port().SetButton(1, true);
    KeyTimeBeginFrame();
    EXPECT_EQ(CaptureBinding(b), 2);
    // Back's button let go again, so that no press is left waiting for its release.
    Port().SetButton(1, false);
    KeyTimeBeginFrame();
}

// ---- the joystick as keys ----

TEST_F(Inputs, TheStickPressesOneDirectionWithHysteresis) {
    PlugAndLearn();
    EXPECT_FALSE(JoystickActive());  // asleep until a push or a button
    // Pushed diagonally: only the larger deflection presses, and the push wakes it.
    Port().SetAxis(0, 0.7f);
    Port().SetAxis(1, 0.8f);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(JoystickActive());
    EXPECT_TRUE(ActionPressed(gaMenuDown));
    EXPECT_TRUE(JoystickActiveNoEvent());
    EXPECT_FALSE(Frame());  // nothing else: x is not pressed as well
    // Eased back to 0.5 it stays pressed; below 0.4 it lets go.
    Port().SetAxis(1, 0.5f);
    Port().SetAxis(0, 0);
    EXPECT_FALSE(Frame());
    EXPECT_NEAR(ActionValue(gaMenuDown), 0.5f, 0.01f);
    Port().SetAxis(1, 0.3f);
    KeyTimeBeginFrame();
    Port().SetAxis(1, -0.65f);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaMenuUp));
    Port().SetAxis(1, 0);
    // A key that is bound puts it to sleep; a button held then does nothing until pressed again.
    Port().SetButton(0, true);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaSelect));
    Tap(kUp);
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(JoystickActive());
    for (int i = 0; i < 3; i++) EXPECT_FALSE(Frame());
    EXPECT_FALSE(AxisPastRest(gaSelect));
    Port().SetButton(0, false);
    EXPECT_FALSE(Frame());
    Port().SetButton(0, true);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(ActionPressed(gaSelect));
    EXPECT_TRUE(JoystickActive());
}

TEST_F(Inputs, AGlobalActionOnTheJoystickIsLeftForItsOwnRead) {
    PlugAndLearn();
    ASSERT_EQ(AssignBindings(bsJoystick, {{gaHelp, B("y2-")}}).message, "");
    Port().SetAxis(3, -1);
    EXPECT_FALSE(Frame());  // a game key: menu reads pass it over
    EXPECT_TRUE(ActionDownWithModifier(gaHelp));
    EXPECT_FALSE(ActionDownWithModifier(gaHelp));
}

// ---- per tick ----

TEST_F(Inputs, TickValuesTakeTheKeysAndTheJoystickWhicheverIsMore) {
    PlugAndLearn();
    auto tick = [] {
        KeyTimeTick(1.0 / 120);
        KeyTimeStepTick(1.0 / 120);
    };
    Port().SetAxis(3, 0.9f);  // wakes the joystick
    Port().SetAxis(0, -0.3f);
    KeyTimeBeginFrame();
    tick();
    EXPECT_NEAR(ActionValue(gaAccelerate), 0.9f, 0.01f);
    EXPECT_NEAR(SteerValue(), -0.3f, 0.01f);
    EXPECT_TRUE(HurryHeld());
    Port().SetAxis(3, 0);
    Key(kUp, true);
    KeyTimeBeginFrame();
    tick();
    tick();
    EXPECT_EQ(ActionValue(gaAccelerate), 1.0f);
    EXPECT_FALSE(HurryHeld());
    Key(kLShift, true);
    EXPECT_TRUE(HurryHeld());
    Key(kLShift, false);
    Key(kUp, false);
    Port().SetButton(3, true);  // the brake's button, and a press of the special's key
    Tap(kZ);
    KeyTimeBeginFrame();
    tick();
    EXPECT_EQ(ActionValue(gaBrake), 1.0f);
    EXPECT_EQ(ActionTickPresses(gaSpecial), 1);
    EXPECT_TRUE(AxisPastRest(gaBrake));
}

// ---- options and the settings files ----

TEST_F(Inputs, CommandLineMistakesStopTheProgram) {
    struct Case {
        tStrings args;
        tStrings file;
        const char* error;
    } cases[] = {
        {{"--key-accelerate=shoe"}, {}, "--key-accelerate: no key called \"shoe\""},
        {{"--joy-brake=z"}, {}, "--joy-brake: THAT IS A KEY"},
        {{"--key-special=left", "--key-steer-left=left"}, {}, "--key-steer-left and --key-special are both left"},
        {{"--joy-map=x-"}, {}, "--joy-map: x- is steer-left's"},
        {{"--joy-special=b4"}, {}, "--joy-special: b4 is brake's"},
        {{"--stick-rest=0.7"}, {}, "--stick-rest must be 0 to 0.5"},
        {{"--joystick=maybe"}, {}, "--joystick must be on or off"},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.args, c.file), c.error) << c.args[0];
}

TEST_F(Inputs, SettingsFileMistakesAreWarnedAboutAndLeaveTheBindingAsItCame) {
    struct Case {
        tStrings lines;
        std::vector<std::string> warnings;
        int action;
        tBindingSet set;
        const char* binding;
    } cases[] = {
        {{"key-accelerate=shoe"},
         {"config: key-accelerate=shoe: no key called \"shoe\", so up as it came"},
         gaAccelerate, bsKeys, "up"},
        {{"key-special=left"},
         {"config: key-steer-left and key-special are both left, so key-steer-left has none"},
         gaSteerLeft, bsKeys, "none"},
        {{"joy-brake=b1"},
         {"config: joy-brake and joy-select are both b1, so joy-brake has none",
          "config: joy-brake has none, so b4 as it came"},
         gaBrake, bsJoystick, "b4"},
        // The hand brake is one of the twelve actions that get their control back.
        {{"joy-hand-brake=b1"},
         {"config: joy-select and joy-hand-brake are both b1, so joy-hand-brake has none",
          "config: joy-hand-brake has none, so x2+ as it came"},
         gaHandBrake, bsJoystick, "x2+"},
        {{"joy-special=b2"},
         {"config: joy-back and joy-special are both b2, so joy-back has none",
          "config: joy-back has none and b2 is joy-special's, so every joystick control as it came"},
         gaSpecial, bsJoystick, "b3"},
        {{"stick-rest=2"}, {"config: stick-rest=2: not 0 to 0.5, so 0.05"}, gaBack, bsJoystick, "b2"},
        {{"joystick=maybe"}, {"config: joystick=maybe: not on or off, so on"}, gaBack, bsJoystick, "b2"},
    };
    for (const Case& c : cases) {
        tLogMark log;
        ASSERT_EQ(Load({}, c.lines), "") << c.lines[0];
        for (const std::string& w : c.warnings) EXPECT_TRUE(log.Has(w)) << c.lines[0] << "\n" << log.Text();
        EXPECT_EQ(Bindings(c.set)[size_t(c.action)], B(c.binding)) << c.lines[0];
    }
    EXPECT_TRUE(JoystickOn());
    // The command line wins over a settings file.
    ASSERT_EQ(Load({"--key-map=k"}, {"key-map=n"}), "");
    EXPECT_EQ(Bindings(bsKeys)[gaMap], B("k"));
    // With nothing on the game port the keys drive alone.
    tLogMark log;
    ASSERT_EQ(Load({}), "");
    EXPECT_TRUE(log.Has("joystick: none found, so the keys alone"));
    ASSERT_EQ(Load({"--joystick=off", "--stick-rest=0.25"}), "");
    EXPECT_FALSE(JoystickOn());
    EXPECT_EQ(Joystick().deadZone, 0.25f);
}

// A fresh start: the save-file set registered again and the settings files read as sources.
class InputsFiles : public Inputs {
protected:
    std::string Start() {
        DoneSaves();
        InitSaveFile();
        RegisterSettingsFiles();
        parser_ = std::make_unique<tArgParser>("quorvex", "", "", "");
        AddSettingsSources(*parser_);
        DeclareControlOptions(*parser_);
        std::string error = parser_->ParseCommandLine(tStrings{});
        if (!error.empty()) return error;
        return ErrorOf([&] { LoadControlSettings(*parser_); });
    }
};

TEST_F(InputsFiles, BindingsRoundTripThroughTheSettingsFile) {
    ASSERT_EQ(Start(), "");
    tBindingTable keys = Bindings(bsKeys), joy = Bindings(bsJoystick);
    ASSERT_EQ(AssignBindings(bsKeys, {{gaSteerLeft, B("a")}}).message, "");
    ASSERT_EQ(AssignBindings(bsJoystick, {{gaSpecial, B("x2-")}, {gaAccelerate, B("y-")}}).message, "");
    ASSERT_TRUE(SaveBindings(bsKeys, keys));
    ASSERT_TRUE(SaveBindings(bsJoystick, joy));
    std::string file = tm_.folder.Read("config.ini");
    EXPECT_NE(file.find("key-steer-left=a\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("joy-special=x2-\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("key-special"), std::string::npos) << file;  // only what changed
    tBindingTable savedKeys = Bindings(bsKeys), savedJoy = Bindings(bsJoystick);
    ResetInputs();
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(Bindings(bsKeys), savedKeys);
    EXPECT_EQ(Bindings(bsJoystick), savedJoy);
}

TEST_F(InputsFiles, ADamagedBindingIsToldOnceAndTheFileWaitsForThePlayersChange) {
    const std::string damaged = "# quorvex config 6 0.11.2\r\nai=2\r\njoy-brake=b9\r\n";
    tm_.folder.Write("config.ini", damaged);
    tLogMark log;
    ASSERT_EQ(Start(), "");
    EXPECT_TRUE(log.Has("config: joy-brake=b9: THE JOYSTICK HAS NO SUCH BUTTON, so b4 as it came")) << log.Text();
    EXPECT_EQ(Bindings(bsJoystick)[gaBrake], B("b4"));
    EXPECT_EQ(tm_.folder.Read("config.ini"), damaged);
    // The player's change replaces the line, and the rest of the file stays.
    tBindingTable before = Bindings(bsJoystick);
    ASSERT_EQ(AssignBindings(bsJoystick, {{gaBrake, B("b1")}}).message, "");
    ASSERT_TRUE(SaveBindings(bsJoystick, before));
    std::string file = tm_.folder.Read("config.ini");
    EXPECT_NE(file.find("ai=2\r\njoy-brake=b1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("joy-select=b4\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("b9"), std::string::npos) << file;
}

TEST_F(InputsFiles, AnUnreadableFileIsToldOnceAndLeftAlone) {
    const std::string foreign = "# quorvex profile 3 0.11.2\r\njoy-brake=b1\r\n";
    tm_.folder.Write("config.ini", foreign);
    uint32_t first = LogLineCount();
    ASSERT_EQ(Start(), "");
    // The player is told once, in one error window of the save-file set; the bindings add no
    // complaint of their own.
    int windows = 0, bindingLines = 0;
    for (uint32_t i = first; i < LogLineCount(); i++) {
        std::string line = LogRingText(i);
        if (line == "error window: ignored" || line == "error window: quit") windows++;
        if (line.find("config: joy-") != std::string::npos || line.find("config: key-") != std::string::npos)
            bindingLines++;
    }
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(bindingLines, 0);
    EXPECT_EQ(Bindings(bsJoystick)[gaBrake], B("b4"));
    EXPECT_FALSE(tm_.folder.Exists("config.ini"));
    EXPECT_EQ(tm_.folder.Read("config.bad"), foreign);
}

// ---- names and prompts ----

TEST_F(Inputs, NamesOnScreenAndOptionTexts) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"none", "---"},    {"lshift", "LEFT SHIFT"}, {"pagedown", "PAGE DOWN"}, {"a", "A"},
        {"key89", "89"},    {"b1", "A"},              {"b4", "Y"},               {"b5", "BUTTON 5"},
        {"x-", "STICK LEFT"}, {"y+", "STICK DOWN"},   {"x2-", "AXIS 3-"},        {"x2+", "LT"},
        {"y2+", "RT"},      {"axis5+", "AXIS 5+"},
    };
    for (const Case& c : cases) {
        tBinding b = B(c.text);
        EXPECT_EQ(InputName(b), c.name) << c.text;
        tBinding back;
        ASSERT_TRUE(ParseBinding(BindingText(b), back)) << c.text;
        EXPECT_EQ(back, b) << c.text;
    }
    tBinding b;
    EXPECT_TRUE(ParseBinding(" KEY 86 ", b));
    EXPECT_EQ(b, KeyBinding(86));
    for (const char* bad : {"shoe", "key", "key300", "z+", "axis0-"}) EXPECT_FALSE(ParseBinding(bad, b)) << bad;
}

TEST_F(Inputs, PromptsNameWhatIsBound) {
    struct Case {
        const char* prompt;
        const char* keys;
        const char* joystick;
    } cases[] = {
        {"[select]: QUIT   [back]: IGNORE", "ENTER: QUIT   ESC: IGNORE", "A: QUIT   B: IGNORE"},
        {"[menu-up]/[menu-down] SCROLL", "UP/DOWN SCROLL", "STICK UP/DOWN SCROLL"},
        {"[steer-left] [steer-right]", "LEFT RIGHT", "STICK LEFT RIGHT"},
        {"keys>[accelerate]: START", "UP: START", ""},
        {"joy>[accelerate]: START", "", "RT: START"},
        {"[rub-out] ERASES", "BACKSPACE ERASES", ""},
        {"[yes|select] OK", "Y OK", "A OK"},
        {"[mute]", "SHIFT+F9", "SHIFT+F9"},
        {"[hurry] HURRIES", "SHIFT HURRIES", "RT HURRIES"},
        {"[all-ready]", "CTRL+R", ""},
        {"a [b", "a [b", "a [b"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandPrompt(c.prompt), c.keys) << c.prompt;
    EXPECT_EQ(JoinExpandedPrompts({"[select] GO", "joy>[back] BACK", "[back] BACK"}), "ENTER GO   ESC BACK");
    // Joined still to expand (for the glyphs), the shown prompts expand to the expanded join.
    const std::vector<std::vector<std::string>> lists = {
        {"keys>TYPE OR [menu-up]/[menu-down]: LETTER", "joy>[menu-up]/[menu-down]: LETTER",
         "[menu-left]/[menu-right]: MOVE"},
        {"[select]: ACCEPT", "joy>[special]: CLEAR", "[rub-out]: CLEAR", "[back]: BACK"},
        {"[yes] Y", "[menu-up] [menu-down] SCROLL"},
    };
    EXPECT_EQ(JoinShownPrompts(lists[0]),
              "TYPE OR [menu-up]/[menu-down]: LETTER   [menu-left]/[menu-right]: MOVE");
    for (const auto& l : lists) EXPECT_EQ(ExpandPrompt(JoinShownPrompts(l)), JoinExpandedPrompts(l)) << l[0];
    // A screen key switched off empties its prompt; a tag naming nothing is marked, and told once.
    ASSERT_EQ(AssignBindings(bsKeys, {{gaAccelerate, B("y")}}).message, "");
    EXPECT_EQ(ExpandPrompt("[yes] YES"), "");
    EXPECT_EQ(ExpandPrompt("[yes|select] OK"), "ENTER OK");
    tLogMark log;
    EXPECT_EQ(ExpandPrompt("[nowhere] GO"), "[?nowhere] GO");
    EXPECT_EQ(ExpandPrompt("[nowhere] GO"), "[?nowhere] GO");
    EXPECT_EQ(log.Text().find("prompt names no input: [nowhere]"), log.Text().rfind("prompt names no input: [nowhere]"));
    EXPECT_TRUE(log.Has("prompt names no input: [nowhere]"));
    ASSERT_EQ(AssignBindings(bsKeys, {{gaAccelerate, B("up")}}).message, "");

    uint32_t style = PromptStyleIndex();
    PlugAndLearn();
    Port().SetButton(0, true);
    KeyTimeBeginFrame();
    ASSERT_TRUE(JoystickActive());
    EXPECT_NE(PromptStyleIndex(), style);
    for (const Case& c : cases) EXPECT_EQ(ExpandPrompt(c.prompt), c.joystick) << c.prompt;
    for (const auto& l : lists) EXPECT_EQ(ExpandPrompt(JoinShownPrompts(l)), JoinExpandedPrompts(l)) << l[0];
}

TEST_F(Inputs, ThePromptStyleFollowsTheJoystickAndTheGlyphsFollowTheStyle) {
    const std::filesystem::path from = std::filesystem::path(QUORVEX_RES) / "gfx", to = tm_.folder.File("gfx");
    std::filesystem::create_directories(to);
    for (const char* sheet : {"ctlkey", "ctlpad", "ctlstk"})
        for (const char* part : {".p37", "l.p37", "p.p37"})
            std::filesystem::copy_file(from / (std::string(sheet) + part), to / (std::string(sheet) + part));
    std::filesystem::copy_file(from / "controls.ini", to / "controls.ini");
    QuorvexConfig.assetPrefix = "";
    auto selectMark = [] {
        std::vector<tPromptMark> marks;
        EXPECT_EQ(ExpandPromptMarked("[select]: OK", marks).substr(marks.empty() ? 0 : marks[0].length), ": OK");
        return marks.size() == 1 ? marks[0].binding : tBinding{};
    };
    struct Case {
        uint8_t axes;
        tPromptStyle style;
    };
    for (const Case& c : {Case{0x0F, psPad}, Case{0x03, psStick}}) {
        SCOPED_TRACE(PromptStyleName(c.style));
        RefreshCommandSprites();
        ASSERT_NE(CommandSprites(), nullptr);
        EXPECT_EQ(CommandSprites()->style, psKeys);
        // A button of a stick with both sticks (a pad) or one wakes it: select is its first button.
        Port().Plug(c.axes);
        ASSERT_TRUE(Joystick().Detect());
        Port().SetButton(0, true);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(CurrentPromptStyle(), c.style);
        RefreshCommandSprites();
        ASSERT_NE(CommandSprites(), nullptr);
        EXPECT_EQ(CommandSprites()->style, c.style);
        EXPECT_EQ(selectMark(), B("b1"));
        EXPECT_GT(GlyphForKey(B("b1")).w, 0);
        EXPECT_EQ(GlyphForKey(KeyBinding(0x1C)).w, 0);
        Port().SetButton(0, false);
        while (Frame()) {
        }
        // A key that is bound puts it to sleep, and the keys' set comes back.
        Tap(kEnter);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(CurrentPromptStyle(), psKeys);
        RefreshCommandSprites();
        EXPECT_EQ(CommandSprites()->style, psKeys);
        EXPECT_EQ(selectMark(), KeyBinding(0x1C));
        EXPECT_GT(GlyphForKey(KeyBinding(0x1C)).w, 0);
        Joystick().MarkAbsent();
    }
    CloseGameUI();
    EXPECT_EQ(CommandSprites(), nullptr);
}

}  // namespace
