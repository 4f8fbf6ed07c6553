// The modal layer: the word wrap and both error windows (the text prompt before the keyboard is
// in, the graphic window catching an error raised during a screen), the modal stack's dimming,
// the yes/no window's keys and pointer, and the name boxes' editing driven through the virtual
// keyboard.
#include "game/ui/qvmodals.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/veutils.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeytime.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vemouse.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"
#include "platform/pc/crt.h"
#include "platform/pc/gameport.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::LogSince;
using testing_support::TestMachine;
using testing_support::tLogMark;
using testing_support::UIScreen;

namespace {

// A console that answers prompts with the keys it is given (then with "nobody there").
struct KeyConsole : testing_support::RecordingConsole {
    // Consumed from the front, one entry for each read. A 0 followed by a second number is the
    // console's two-part form of an extended key.
    std::vector<int> keys;
    int ReadKey() override {
        // An empty queue answers -1 instead of blocking, so a window that passes over every
        // scripted key still comes to an end.
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.erase(keys.begin());
        return k;
    }
    int ReadKeyWithin(int milliseconds) override {
        // A wait of zero length leaves the queue untouched. Handing out a key here would let a
        // check made before the prompt swallow the scripted answer.
        if (milliseconds == 0) return pc::crt::kNoKeyYet;  // nothing typed before
        return ReadKey();
    }
};

// Carries the exit code from ThrowingProcess::Leave out to the test's catch block.
struct Left {
    int code;
};
struct ThrowingProcess : pc::HostProcess {
    // Throwing keeps the promise of noreturn while the test program lives on; the exception
    // unwinds through ShowErrorWindow into the test.
    [[noreturn]] void Leave(int exitCode) override { throw Left{exitCode}; }
};

TEST(ErrorWindow, WordWrap) {
    // With this measure the limit counts characters.
    auto length = [](const std::string& s) { return static_cast<int>(s.size()); };
    // "aaa bbb ccc" at limit 7: "aaa bbb" is exactly 7 and stays, and " ccc" would make 11, so it
    // moves down. Runs of spaces shrink to one, a carriage return vanishes, and a word longer than
    // the limit ("enormousword", 12 against 6) stands whole on its own line. A final newline gives
    // an empty last line, but empty text gives no lines at all.
    struct {
        std::string text;
        int limit;
        tStrings lines;
    } cases[] = {
        {"A\nB", 79, {"A", "B"}},
        {"A B\n", 79, {"A B", ""}},
        {"", 79, {}},
        {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
        {"aaa   bbb\r\n\nccc", 79, {"aaa bbb", "", "ccc"}},
        {"tiny enormousword end", 6, {"tiny", "enormousword", "end"}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards, even for the empty text, which adds nothing of
        // its own: the wrap replaces the list and does not append to it.
        tStrings lines = {"stale"};
        WrapErrorText(c.text, c.limit, length, lines);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(ErrorWindow, TextPromptIgnoreAndQuit) {
    TestMachine tm;
    KeyConsole console;
    tm.machine().AttachConsole(&console);
    // Adding " second" to the 75 x's would make 82 characters, so the console text breaks there.
    // The log is expected to keep the same line unbroken.
    std::string message = std::string(75, 'x') + " second part of a long line\nnext";
    // 27 is Esc, the key for IGNORE; 0 and 59 together are one extended key.
    console.keys = {'a', 0, 59, 27};  // a plain key and an extended key are passed over
    // Taken before the window opens, so that LogSince returns this window's lines alone.
    uint32_t mark = LogLineCount();
    EXPECT_TRUE(ShowErrorWindow("SOME TROUBLE", message));
    EXPECT_TRUE(console.keys.empty());
    EXPECT_NE(console.text.find("\nSOME TROUBLE\n\n" + std::string(75, 'x') + "\nsecond part of a long line\nnext\n\n"
                                "ENTER: QUIT   ESC: IGNORE\n"),
              std::string::npos)
        << console.text;
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("error window: SOME TROUBLE\nerror window:   " + std::string(75, 'x') +
                       " second part of a long line\nerror window:   next\nerror window: ignored\n"),
              std::string::npos)
        << log;

    // 8 is the backspace code. It is used up by the first call, so the second meets an empty
    // queue, gets -1 and must return true as well.
    console.keys = {8};
    EXPECT_TRUE(ShowErrorWindow("T", "m"));
    EXPECT_TRUE(ShowErrorWindow("T", "nobody at the terminal"));

    // Has to be attached before Enter (13) is answered, because QUIT leaves through the machine's
    // process and does not return.
    ThrowingProcess process;
    tm.machine().AttachProcess(&process);
    console.keys = {13};
    mark = LogLineCount();
    try {
        ShowErrorWindow("T", "m");
        FAIL() << "QUIT ends the program";
    } catch (const Left& left) {
        EXPECT_EQ(left.code, 1);
    }
    log = LogSince(mark);
    // The answer is logged ahead of the exit record, and both are written before Leave is called.
    EXPECT_NE(log.find("error window: quit\n==== exit"), std::string::npos) << log;
    EXPECT_NE(log.find("program ends at"), std::string::npos) << log;
    // The process and the console are locals that die before the machine does, so the machine is
    // given back its own console and no process.
    tm.machine().AttachProcess(nullptr);
    tm.machine().AttachConsole(&tm.console);
}

// A console at which nobody types: each wait on it moves the stick's buttons to the next state of
// a script; when the script is over, nobody is there.
struct StickConsole : testing_support::RecordingConsole {
    // Not owned; it must be set before the first Hold.
    pc::GamePort* port = nullptr;
    std::vector<uint8_t> script;
    // Script states used so far. The test compares it with the expected count to see at which
    // state the window answered.
    size_t waits = 0;
    // Bit b stands for button b, and every button is set on each call: 3 holds buttons 0 and 1 and
    // lets go of the rest.
    void Hold(uint8_t buttons) {
        for (int b = 0; b < kJoyButtons; b++) port->SetButton(b, (buttons >> b) & 1);
    }
    int ReadKey() override { return -1; }
    int ReadKeyWithin(int milliseconds) override {
        // A zero wait does not advance the script, so the state held at opening is still in place
        // when the window looks for the first time.
        if (milliseconds == 0) return pc::crt::kNoKeyYet;
        if (waits >= script.size()) return -1;
        // The buttons change during the wait, and the window finds the new state once it has
        // returned.
        Hold(script[waits++]);
        return pc::crt::kNoKeyYet;
    }
};

// The stick's buttons answer the text window: select's button QUIT, back's IGNORE, each only when
// pressed after the window opened; the prompt names the buttons instead of the keys.
TEST(ErrorWindow, TheJoysticksButtonsAnswerTheTextWindow) {
    TestMachine tm(pc::Profile::Default(), pc::ClockMode::stepped);
    InitUtils();
    const double hz = double(tm.machine().profile().cpu.clockHz);
    // The time routines must count at the virtual processor's rate, since the stepped clock
    // belongs to that machine.
    SetClockRate(hz);
    // MachineInfo outlives this test, so its clock, held in MHz, is saved here and put back at the
    // end.
    const float savedClock = MachineInfo.clock;
    MachineInfo.clock = float(hz / 1e6);
    InitInputs();
    Joystick().SetPort(GamePortRoutines());
    StickConsole console;
    console.port = tm.machine().gamePort();
    // The stick has to be plugged in before Detect looks for it.
    console.port->Plug(0x0F);
    ASSERT_TRUE(Joystick().Detect());
    tm.machine().AttachConsole(&console);
    ThrowingProcess process;
    tm.machine().AttachProcess(&process);

    constexpr uint8_t kSelect = 1, kBack = 2, kSpecial = 4;
    // In the third case the window opens with 1 held. The first wait leaves 1, which is no new
    // press; the second gives 3, where only back is new, so the answer is IGNORE after 2 waits and
    // the last state goes unused.
    struct {
        const char* name;
        uint8_t heldAtOpening;
        std::vector<uint8_t> script;
        int answer;  // 1 QUIT, 2 IGNORE
        size_t waits;
    } cases[] = {
        {"select pressed", 0, {0, kSelect}, 1, 2},
        // States after the answer are never reached: nobody there would answer IGNORE as well.
        {"back pressed", 0, {0, kBack, 0, 0}, 2, 2},
        {"select held from before, back pressed", kSelect, {kSelect, kSelect | kBack, 0}, 2, 2},
        {"select held from before, let go and pressed again", kSelect, {0, kSelect}, 1, 2},
        {"a button of neither", 0, {kSpecial, 0}, 2, 2},  // the script runs out: nobody there
    };
    for (const auto& c : cases) {
        console.text.clear();
        // Set before the window opens, so these buttons count as held from before and not as
        // pressed.
        console.Hold(c.heldAtOpening);
        console.script = c.script;
        console.waits = 0;
        // QUIT arrives as the exception and sets 1; IGNORE arrives as a normal return and sets 2.
        int answer = 0;
        try {
            EXPECT_TRUE(ShowErrorWindow("T", "m"));
            answer = 2;
        } catch (const Left& left) {
            EXPECT_EQ(left.code, 1) << c.name;
            answer = 1;
        }
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(console.waits, c.waits) << c.name;
        EXPECT_NE(console.text.find("A: QUIT   B: IGNORE"), std::string::npos) << c.name << "\n" << console.text;
    }

    // The stick, the inputs and the key hook are shared by the whole program, so they are put back
    // for the tests that follow.
    console.Hold(0);
    Joystick().MarkAbsent();
    ResetInputs();
    SetKeyFrameEndHook(nullptr);
    MachineInfo.clock = savedClock;
    tm.machine().AttachProcess(nullptr);
    tm.machine().AttachConsole(&tm.console);
}

TEST(ErrorWindow, ALongMessageKeepsThirteenLinesAndLogsTheRest) {
    UIScreen ui;
    tLogMark mark;
    std::string message;
    for (int i = 0; i < 20; i++) message += "line\n";
    // Without this the final newline would add an empty 21st line, and the log would count 8 lines
    // left over instead of 20 - 13 = 7.
    message.pop_back();
    EXPECT_EQ(ErrorWindowLines(message).size(), 13u);
    EXPECT_TRUE(mark.Has("error window: 7 lines past the 13 that fit, in the log alone")) << mark.Text();
    // The window's lines come back in capitals.
    EXPECT_EQ(ErrorWindowLines("a b")[0], "A B");
}

// A screen whose update runs work that raises; the error is put before the player.
class TroubledScene : public tScene {
public:
    const char* ClassName() const override { return "TroubledScene"; }
    void Update(double) override {
        frames++;
        // The error comes on the second update, when the screen is already running. The window
        // then runs its own frames inside this call, and updates 3 and 4 show that the play
        // resumes.
        if (frames == 2) {
            try {
                Error("disk: the save folder went away while the screen was up");
            } catch (const Exception& e) {
                // Becomes true only by IGNORE, as QUIT does not return.
                answered = ShowErrorWindow("SOMETHING WENT WRONG", e.what());
            }
        }
        if (frames == 4) EndPlay(7, 0);
    }
    void Draw() override {
        tDrawContext c;
        Screen->GetSurface(c, dmCopy);
        FillRect(c, tRect{0, 0, 320, 240}, MakeRGBA(30, 120, 60));
    }
    int frames = 0;
    bool answered = false;
};

TEST(ErrorWindow, AnErrorDuringAScreenIsShownAndTheScreenGoesOnAfterIgnore) {
    UIScreen ui;
    QuorvexConfig.fpsCap = 60;
    tLogMark mark;
    // Back (Esc) comes a quarter second into the window's own frames.
    uint64_t now = ui.tm.machine().clock().NowNs();
    // Scheduled ahead of Play, which returns only when the scene has ended. 0x01 is the scan code
    // of Esc, let go 50 ms after the press.
    ui.tm.machine().keyboard().Schedule({{now + 400'000'000, 0x01, true}, {now + 450'000'000, 0x01, false}});
    TroubledScene scene;
    // The result is the 7 that the scene hands to EndPlay on its fourth update.
    int32_t result = GetQvxStage().Play(&scene, nullptr, 0);
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(scene.answered);
    EXPECT_EQ(scene.frames, 4);
    EXPECT_TRUE(mark.Has("error window: SOMETHING WENT WRONG\nerror window:   disk: the save folder went away"))
        << mark.Text();
    EXPECT_TRUE(mark.Has("error window: ignored"));
    EXPECT_FALSE(StandardControls());
}

TEST(ErrorWindow, QuitFromTheGraphicWindowEndsTheProgramWithCodeOne) {
    UIScreen ui;
    ThrowingProcess process;
    ui.tm.machine().AttachProcess(&process);
    // The key is prepared first, because the call below holds control until it is answered.
    ui.TapCode(0x1C);  // Enter: select
    tLogMark mark;
    try {
        ShowErrorWindow("T", "m");
        // Records the failure without leaving the test, so the process is still detached below.
        ADD_FAILURE() << "QUIT ends the program";
    } catch (const Left& left) {
        EXPECT_EQ(left.code, 1);
    }
    EXPECT_TRUE(mark.Has("error window: quit")) << mark.Text();
    EXPECT_TRUE(mark.Has("==== exit")) << mark.Text();
    ui.tm.machine().AttachProcess(nullptr);
}

TEST(ModalStack, APushDimsTheCanvasAndAPopGivesItBack) {
    UIScreen ui;
    auto picture = tPage::CreateSize(320, 240, false);
    picture->Clear(MakeRGBA(200, 100, 40));
    SetScreenCanvas(picture.get());
    PushModal();
    EXPECT_EQ(ModalDepth(), 1);
    // The dimming alternates by row: 200 becomes 150 on even rows and 106 on odd ones.
    RGBA even = Screen->canvas->GetPixel(10, 10), odd = Screen->canvas->GetPixel(10, 11);
    EXPECT_EQ(even.r, 200 * 192 / 256);
    EXPECT_EQ(odd.r, 200 * 136 / 256);
    PopModal();
    EXPECT_EQ(ModalDepth(), 0);
    // The pop brings back the very same page, not a copy of it.
    EXPECT_EQ(Screen->background, picture.get());
    EXPECT_EQ(Screen->canvas->GetPixel(10, 11).r, 200);
    EXPECT_EQ(testing_support::ErrorOf([] { PopModal(); }), "popModal with no window up");
    // Outside the source nothing is written.
    auto small = tPage::CreateSize(4, 4, false);
    small->Clear(MakeRGBA(100, 100, 100));
    auto target = tPage::CreateSize(6, 6, true);
    // Target pixel (x, y) takes source pixel (x + 2, y + 2). Only target columns and rows 0 and 1
    // fall inside the 4 by 4 source; (2, 2) would need source (4, 4) and stays at 0.
    DrawModalBackdrop(*small, tPoint{2, 2}, *target);
    EXPECT_EQ(target->GetPixel(0, 0).r, 75);
    EXPECT_EQ(target->GetPixel(0, 1).a, 255 * 136 / 256);  // alpha dims too
    EXPECT_EQ(target->GetPixel(2, 2).r, 0);
    // Done before the picture goes out of scope, so the screen keeps no pointer to a freed page.
    SetScreenCanvas(nullptr);
}

TEST(YesNo, KeysChooseSelectAnswersAndBackSaysNo) {
    UIScreen ui;
    tYesNoWindow w;
    // Switched on beforehand to show that the window turns the standard controls off while open
    // and returns them to their earlier state when answered.
    SetStandardControls(true);
    OpenYesNo(w, "RETIRE?", {"the car leaves the race"}, true, 2);
    EXPECT_FALSE(StandardControls());
    EXPECT_EQ(w.choice, 2);
    EXPECT_EQ(YesNoRect(w).h, 96);
    DrawYesNo(w);
    EXPECT_EQ(ModalDepth(), 1);
    // Tap, Frame, then UpdateYesNo: the update acts on keys that the frame has taken in. It
    // returns 0 while the question is open, 1 for yes and 2 for no.
    ui.Tap("left");
    ui.Frame();
    EXPECT_EQ(UpdateYesNo(w), 0);
    EXPECT_EQ(w.choice, 1);
    ui.Tap("enter");
    ui.Frame();
    EXPECT_EQ(UpdateYesNo(w), 1);
    EXPECT_FALSE(YesNoIsOpen(w));
    EXPECT_EQ(ModalDepth(), 0);
    EXPECT_TRUE(StandardControls());

    OpenYesNo(w, "QUIT?", {}, false, 1);
    EXPECT_EQ(YesNoRect(w).h, 64);
    ui.Tap("esc");
    ui.Frame();
    // Back answers 2 although the choice stood on 1.
    EXPECT_EQ(UpdateYesNo(w), 2);
    EXPECT_EQ(UpdateYesNo(w), 0);  // closed
    SetStandardControls(false);
}

TEST(YesNo, ThePointerChoosesByMovingAndAnswersByClicking) {
    UIScreen ui;
    tYesNoWindow w;
    OpenYesNo(w, "SURE?", {}, false, 1);
    tRect r = YesNoRect(w);
    tPointer p;
    p.x = 180;
    p.y = r.y + r.h - 20;
    // Position 180 lies over the second answer, yet the choice stays at 1, so a pointer resting
    // there does not override the opening choice. One pixel of movement is enough to change it.
    EXPECT_EQ(YesNoPointer(w, p), 0);  // the first position is no move
    EXPECT_EQ(w.choice, 1);
    p.x = 181;
    EXPECT_EQ(YesNoPointer(w, p), 0);
    EXPECT_EQ(w.choice, 2);
    // Movement and click come in the same call: the move selects answer 1 first, and the click
    // then gives it.
    p.x = 100;
    p.clicked = true;
    EXPECT_EQ(YesNoPointer(w, p), 1);
    EXPECT_FALSE(YesNoIsOpen(w));
}

TEST(NameBoxes, EveryEditingKeyThroughTheKeyboard) {
    UIScreen ui;
    // Stepping down from A reaches the space, which leaves the entry empty. This filter refuses
    // that, so the step goes on to 9.
    auto noSpaceAlone = [](const std::string& s) { return !s.empty(); };
    // An entry opens with the cursor on its last character. "RACER" starts at 4: the first
    // backspace clears that box, the second finds it empty, moves to 3 and clears there, leaving
    // "RAC". Twelve boxes end at cursor 11, so after A to L the letters M and N overwrite the last
    // box in turn. In the row for back, the text is restored but the cursor stays where editing
    // left it.
    struct {
        const char* name;
        uint8_t kind;
        const char* start;
        bool filtered;
        const char* keys;
        const char* text;
        int32_t cursor;
        // 0 while editing goes on, 1 for an accepted entry, 2 for back.
        uint8_t result;
    } rows[] = {
        {"fresh typing replaces the entry", nkLetters, "RACER", false, "b", "B", 1, 0},
        {"then typing goes on", nkLetters, "RACER", false, "b o", "BO", 2, 0},
        {"up on an empty box", nkLetters, "", false, "up", "A", 0, 0},
        {"down on A is the space", nkLetters, "A", false, "down", "", 0, 0},
        {"a filter refuses the space", nkLetters, "A", true, "down", "9", 0, 0},
        {"left and right stay in the boxes", nkLetters, "AB", false,
         "right right right right right right right right right right right right left", "AB", 10, 0},
        {"rub-out clears the box, then steps back", nkLetters, "RACER", false, "backspace backspace", "RAC", 3, 0},
        {"twelve boxes at most", nkLetters, "", false, "a b c d e f g h i j k l m n", "ABCDEFGHIJKN", 11, 0},
        {"an empty entry is refused", nkLetters, "", false, "enter", "", 0, 0},
        {"letters are accepted", nkLetters, "", false, "z enter", "Z", 1, 1},
        {"back restores the entry after edits", nkLetters, "RACER", false, "x y backspace esc", "RACER", 1, 2},
        {"five digits are refused", nkDigits, "", false, "1 2 3 4 5 enter", "12345", 5, 0},
        {"six digits are accepted", nkDigits, "", false, "1 2 3 4 5 6 enter", "123456", 5, 1},
        {"a gap among six is refused", nkDigits, "", false, "1 2 right 4 5 6 enter", "12 456", 5, 0},
        {"letters are no digits", nkDigits, "12", false, "a", "12", 1, 0},
    };
    for (const auto& row : rows) {
        tNameBoxes b;
        OpenNameBoxes(b, "NAME", row.start, row.kind, row.filtered ? tNameFilter(noSpaceAlone) : nullptr);
        EXPECT_TRUE(StandardControls()) << row.name;
        uint8_t result = 0;
        for (const std::string& key : SplitWords(row.keys)) {
            ui.Tap(key);
            ui.Frame();
            // Only the last key's result is kept, so in each row just the final key may end the
            // entry.
            result = NameBoxesInput(b);
        }
        EXPECT_EQ(b.text, row.text) << row.name;
        EXPECT_EQ(b.cursor, row.cursor) << row.name;
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(NameBoxesOpen(b), row.result == 0) << row.name;
        // Also called for rows whose entry has already ended; the standard controls must be off
        // afterwards in both cases.
        CloseNameBoxes(b);
        EXPECT_FALSE(StandardControls()) << row.name;
    }
}

TEST(NameBoxes, TheCaretBlinksOnAnEmptyBoxUnderTheCursor) {
    UIScreen ui;
    tNameBoxes b;
    OpenNameBoxes(b, "CODE", "", nkDigits, nullptr);
    EXPECT_TRUE(NameBoxesCaret(b));
    // 600 ms later the blink is in its dark half.
    ui.tm.machine().clock().Advance(600'000'000);
    EXPECT_FALSE(NameBoxesCaret(b));
    ShowNameBoxes(b);
    EXPECT_EQ(ModalDepth(), 1);
    CloseNameBoxes(b);
    EXPECT_EQ(ModalDepth(), 0);
    // The cursor opens on the box holding the 1, which is not empty, so no caret is drawn there.
    OpenNameBoxes(b, "CODE", "1", nkDigits, nullptr);
    EXPECT_FALSE(NameBoxesCaret(b));
    CloseNameBoxes(b);
}

}  // namespace
