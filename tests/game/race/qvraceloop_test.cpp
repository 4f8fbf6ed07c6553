// The race loop: its frame clock, the pause menu, the camera's smoothing, a race played on the
// virtual PC with the pause menu's ways out, and whole-program races of --race on the headless
// host.
#include "game/race/qvraceloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevesadriver.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"
#include "game/net/qvnetdraw.h"
#include "game/race/qvhiscores.h"
#include "game/race/qvpausemenu.h"
#include "game/race/qvraceover.h"
#include "game/race/qvreplaylib.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"
#include "platform/pc/gameport.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"
#include "tools/racescene.h"
#include "support/pcscreen.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"
#include "support/trackfiles.h"

using testing_support::ErrorOf;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;

namespace {

// ---- the frame clock ----

struct ClockCase {
    const char* what;
    double previous, now;
    bool frozen;
    float slowMotion;
    double accumulator;
    bool valid;
    float published;
    int32_t ticks;
};

TEST(RaceFrameClock, PublishesCappedTimeAndRunsWholeTicks) {
    const double tick = 1.0 / 120.0;
    const ClockCase cases[] = {
        {"a 60 Hz frame", 10.0, 10.0 + 1.0 / 60.0, false, 1, 0, true, 1.0f / 60.0f, 2},
        {"leftover carried", 10.0, 10.0 + 1.0 / 60.0, false, 1, 0.5 * tick, true, 1.0f / 60.0f, 2},
        {"half a second publishes 0.1", 10.0, 10.5, false, 1, 0, true, 0.1f, 12},
        {"a long frame on a full accumulator", 10.0, 10.5, false, 1, 0.1, true, 0.1f, 13},
        {"frozen", 10.0, 10.05, true, 1, 0, true, 0.0f, 0},
        {"slow motion", 10.0, 10.0 + 1.0 / 60.0, false, 0.5f, 0, true, 1.0f / 120.0f, 1},
        {"the clock went back", 10.0, 9.0, false, 1, 0, false, 0.0f, 0},
        {"an hour", 10.0, 3610.0, false, 1, 0, false, 0.0f, 0},
        {"just under an hour", 10.0, 3609.9, false, 1, 0, true, 0.1f, 12},
    };
    for (const ClockCase& c : cases) {
        double frame = -1;
        EXPECT_EQ(ClockFrame(c.previous, c.now, frame), c.valid) << c.what;
        if (!c.valid) {
            EXPECT_EQ(frame, 0.0) << c.what;
        }
        float published = PublishedFrameTime(frame, c.frozen, c.slowMotion);
        EXPECT_NEAR(published, c.published, 1e-6) << c.what;
        double acc = AccumulateFrame(c.accumulator, published);
        EXPECT_LE(acc, kMaxAccumulator) << c.what;
        EXPECT_EQ(TakeTicks(acc), c.ticks) << c.what;
        EXPECT_GE(acc, 0.0) << c.what;
        EXPECT_LT(acc, tick) << c.what;
    }
}

TEST(RaceFrameClock, LongFramesNeverRunMoreThanThirteenTicks) {
    double acc = 0;
    for (int i = 0; i < 50; i++) {
        double frame = 0;
        ClockFrame(i * 0.5, (i + 1) * 0.5, frame);
        acc = AccumulateFrame(acc, PublishedFrameTime(frame, false, 1));
        EXPECT_LE(acc, 13.0 / 120.0);
        EXPECT_LE(TakeTicks(acc), 13);
    }
}

TEST(RaceSetUp, DriverSkillAndStartPlace) {
    TestMachine tm;
    EXPECT_FLOAT_EQ(BaseDriverSkill(40, "rookie"), 0.4f);
    EXPECT_FLOAT_EQ(BaseDriverSkill(0, "rookie"), 0.25f);
    EXPECT_FLOAT_EQ(BaseDriverSkill(0, "amateur"), 0.5f);
    EXPECT_FLOAT_EQ(BaseDriverSkill(0, "pro"), 0.75f);
    EXPECT_FLOAT_EQ(BaseDriverSkill(0, "ace"), 0.95f);
    EXPECT_EQ(ErrorOf([] { BaseDriverSkill(0, "expert"); }), "--ailevel must be rookie, amateur, pro or ace");

    float x = 0, y = 0, h = 0;
    bool hasH = true;
    EXPECT_TRUE(ParseStartAt("100,-20.5", x, y, hasH, h));
    EXPECT_FLOAT_EQ(x, 100);
    EXPECT_FLOAT_EQ(y, -20.5f);
    EXPECT_FALSE(hasH);
    EXPECT_TRUE(ParseStartAt("1, 2, 90", x, y, hasH, h));
    EXPECT_TRUE(hasH);
    EXPECT_NEAR(h, kPi / 2, 1e-6);
    for (const char* bad : {"", "1", "1,2,3,4", "a,2", "1,,2", "1,nan"}) EXPECT_FALSE(ParseStartAt(bad, x, y, hasH, h)) << bad;
}

// ---- the pause menu ----

std::string Texts(const std::vector<tPauseItem>& items) {
    std::string s;
    for (const tPauseItem& i : items) s += std::string(s.empty() ? "" : "|") + i.text + "=" + std::to_string(i.code);
    return s;
}

TEST(PauseMenu, ItemsFollowTheRaceKind) {
    EXPECT_EQ(Texts(PauseItems(false, true, false)), "RESUME=1|STUCK=2|EXIT RACE=4");
    EXPECT_EQ(Texts(PauseItems(true, false, true)), "RESUME=1|STUCK=2|EXIT RACE=4");
    EXPECT_EQ(Texts(PauseItems(true, false, false)), "RESUME=1|STUCK=2|RETIRE=5");
    EXPECT_EQ(Texts(PauseItems(false, false, false)), "RESUME=1|STUCK=2|RESTART RACE=3|EXIT RACE=4");
}

TEST(PauseMenu, MovesWrapsAndAnswers) {
    tPauseMenu m;
    EXPECT_EQ(m.Input(maSelect), pcNone);  // not up
    m.Open(false, true, false, nullptr);
    ASSERT_TRUE(m.IsUp());
    EXPECT_EQ(m.Input(maUp), pcNone);
    EXPECT_EQ(m.Selected(), 2);  // wrapped to EXIT RACE
    EXPECT_EQ(m.Input(maDown), pcNone);
    EXPECT_EQ(m.Selected(), 0);
    EXPECT_EQ(m.Input(maBack), pcResume);
    m.Input(maUp);
    EXPECT_EQ(m.Input(maSelect), pcExit);
    m.Open(true, true, false, nullptr);  // already up: nothing changes
    EXPECT_EQ(m.Items().size(), 3u);
    EXPECT_EQ(m.Selected(), 2);

}

// A championship's retire asks first, through the retire layout when it has yes and no buttons,
// else through the yes/no window; no keeps the race going.
TEST(PauseMenu, RetireAsksFirst) {
    for (int variant = 0; variant < 3; variant++) {
        testing_support::UIScreen ui;
        if (variant == 0) ui.CopyAsset("ui/retire.ui");
        std::filesystem::create_directories(ui.tm.folder.File("ui"));
        if (variant == 1) ui.tm.folder.Write("ui/retire.ui", "[window]\nsize = 100 40\n[button yes]\nbox = 1 1 30 15\n");
        testing_support::tLogMark mark;
        tPauseMenu c;
        c.Open(true, false, false, nullptr);
        auto key = [&](const char* name) {
            ui.Tap(name);
            ui.Frame();
            return c.Input(MenuActionOfEvent());
        };
        c.Input(maUp);
        EXPECT_EQ(c.Input(maSelect), pcNone);
        ASSERT_TRUE(c.Confirming());
        EXPECT_EQ(c.AsksByLayout(), variant == 0);
        if (variant == 1) {
            EXPECT_TRUE(mark.Has("layout ui\\retire.ui: no yes and no buttons, so the YES / NO window asks"))
                << mark.Text();
        }
        Screen->fullRedraw = true;
        c.Draw(*Screen);
        EXPECT_EQ(key("esc"), pcNone);
        EXPECT_FALSE(c.Confirming());
        EXPECT_TRUE(c.IsUp());
        EXPECT_EQ(c.Input(maSelect), pcNone);
        EXPECT_EQ(key("right"), pcNone);  // to NO
        EXPECT_EQ(key("enter"), pcNone);
        EXPECT_FALSE(c.Confirming());
        EXPECT_EQ(c.Input(maSelect), pcNone);
        EXPECT_EQ(key("enter"), pcRetire) << variant;
        c.Close();
        EXPECT_FALSE(StandardControls());
    }
}

// ---- the camera ----

TEST(RaceCamera, SmoothsByHalfLivesAndLocksAtOnce) {
    EXPECT_FLOAT_EQ(SmoothWeight(0.05f, 0.05f), 0.5f);
    EXPECT_FLOAT_EQ(SmoothWeight(0.1f, 0.05f), 0.75f);
    EXPECT_FLOAT_EQ(SmoothWeight(0.1f, 0), 1.0f);

    tTrackRoute noRoute;
    tRaceCamera c;
    c.axisX = {1, 0};
    c.axisY = {0, 1};
    c.axisZ = {0, -2};
    V3D car = MakeV3D(100, 40, -10);
    StepCamera(c, 0.05f, car, V3D{}, noRoute, cmFollow, chLagged);
    EXPECT_FLOAT_EQ(c.x, 50);
    EXPECT_FLOAT_EQ(c.y, 20);
    EXPECT_NEAR(c.z, -10 * SmoothWeight(0.05f, 0.5f), 1e-5);
    StepCamera(c, 0.05f, car, V3D{}, noRoute, cmLocked, chOnCar);
    EXPECT_FLOAT_EQ(c.x, 100);
    EXPECT_FLOAT_EQ(c.z, -10);
    float sx = 0, sy = 0;
    CameraScreenPosition(c, sx, sy);
    EXPECT_FLOAT_EQ(sx, 100);
    EXPECT_FLOAT_EQ(sy, 60);
    StepCamera(c, 0.05f, car, V3D{}, noRoute, cmLocked, chFlat);
    EXPECT_FLOAT_EQ(c.z, 0);
}

// ---- a race on the virtual PC ----

struct FrameNote {
    double time;
    int32_t tick;
    bool paused;
};

// An own race that notes each shown frame, and can close the window at a time.
class NotedRace : public tOwnRace {
public:
    using tOwnRace::tOwnRace;
    // These races are about the keys and the pause menu: they start without the countdown.
    bool UsesCountdown() const override { return false; }
    // Times count from the first frame shown, where the keys are scheduled.
    void AfterFlip() override {
        if (notes.empty()) {
            start = GetSec();
            if (atStart) atStart();
        }
        notes.push_back({GetSec() - start, RaceRoster->RosterTick(), PauseMenu().IsUp()});
        if (closeAt > 0 && notes.back().time >= closeAt) pc::RequestQuit();
    }
    double start = 0;
    double closeAt = -1;
    std::function<void()> atStart;
    std::vector<FrameNote> notes;
};

class RaceOnThePC : public ::testing::Test {
protected:
    RaceOnThePC() : tm_(pc::Profile::Default(), pc::ClockMode::stepped) {}
    void SetUp() override {
        ASSERT_TRUE(screen_.ok());
        QuorvexConfig.assetPrefix = "";
        testing_support::InstallSampleTrack(tm_, "track11");
        // The garage, the car models and the sounds, read from the current folder.
        std::filesystem::path res(QUORVEX_RES), to(tm_.folder.path());
        for (const char* dir : {"data", "cars", "wheels", "sfx"})
            std::filesystem::copy(res / dir, to / dir,
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        tools::StartRaceSceneUnits();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        QuitAfterRace = RestartRace = StartedIntoRace = false;
        DefaultChampRace = tChampRace();
        savedClock_ = MachineInfo.clock;
        MachineInfo.clock = float(tm_.machine().profile().cpu.clockHz / 1e6);
        InitInputs();
        Joystick().SetPort(GamePortRoutines());
    }
    void TearDown() override {
        ResetInputs();
        SetKeyFrameEndHook(nullptr);
        Joystick().MarkAbsent();
        Joystick().deadZone = 0.2f;
        MachineInfo.clock = savedClock_;
        QuitAfterRace = RestartRace = StartedIntoRace = false;
        DefaultChampRace = tChampRace();
        ReleaseResources();
        ClearGarage();
    }
    // Key edges at seconds from now: each key is pressed and let go 0.05 s later.
    void Keys(const std::vector<std::pair<double, uint8_t>>& presses) {
        uint64_t now = tm_.machine().clock().PeekNs();
        std::vector<pc::TimedKeyEdge> edges;
        for (auto [t, key] : presses) {
            edges.push_back({now + uint64_t(t * 1e9), key, true});
            edges.push_back({now + uint64_t((t + 0.05) * 1e9), key, false});
        }
        tm_.machine().keyboard().Schedule(edges);
    }
    // The control options at their defaults, read as the start procedure reads them: the
    // joystick is looked for on the game port.
    void LoadControls() {
        tArgParser parser("quorvex", "", "", "");
        DeclareControlOptions(parser);
        ASSERT_EQ(parser.ParseCommandLine(tStrings{}), "");
        LoadControlSettings(parser);
    }
    pc::GamePort& Port() { return *tm_.machine().gamePort(); }
    TestMachine tm_;
    float savedClock_ = 0;
    testing_support::tGameScreen screen_{tm_};
};

constexpr uint8_t kEsc = 0x01, kEnter = 0x1C, kDown = 0x50, kUp = 0x48;

TEST_F(RaceOnThePC, PauseHoldsTheRaceAndItsExitLeaves) {
    // Pause at 1 s, resume at 1.5 s; pause again at 2 s and take EXIT RACE.
    NotedRace race;
    race.atStart = [&] {
        Keys({{1.0, kEsc}, {1.5, kEnter}, {2.0, kEsc}, {2.2, kDown}, {2.4, kDown}, {2.6, kDown}, {3.0, kEnter}});
    };
    race.Play();
    ASSERT_GT(race.notes.size(), 100u);
    const FrameNote& last = race.notes.back();
    EXPECT_GT(last.time, 3.0);
    EXPECT_LT(last.time, 3.5);
    // No tick while the menu is up; ticks at 120 a second while it is not.
    int32_t pausedTick = -1, ticksBefore = 0;
    bool sawPause = false;
    for (const FrameNote& n : race.notes) {
        if (n.paused) {
            if (pausedTick >= 0 && sawPause) {
                EXPECT_EQ(n.tick, pausedTick) << n.time;
            }
            pausedTick = n.tick;
            sawPause = true;
        } else {
            pausedTick = -1;
            sawPause = false;
        }
        if (n.time < 0.99) ticksBefore = n.tick;
    }
    EXPECT_NEAR(ticksBefore, 119, 4);
    int32_t tickAt16 = 0, tickAt19 = 0;
    for (const FrameNote& n : race.notes) {
        if (n.time < 1.6) tickAt16 = n.tick;
        if (n.time < 1.9) tickAt19 = n.tick;
    }
    EXPECT_NEAR(tickAt19 - tickAt16, 36, 3);
    // 1.5 s of racing and the 0.3 s of the end's fade: the two paused stretches took no ticks.
    EXPECT_NEAR(last.tick, 120 + 60 + 36, 8);
    EXPECT_FALSE(PauseMenu().IsUp());
    EXPECT_FALSE(PauseMenu().HasView());
    EXPECT_FALSE(DefaultChampRace.outcome.done);
    EXPECT_FALSE(RestartRace);
    EXPECT_FALSE(QuitAfterRace);
    EXPECT_EQ(RaceRoster, nullptr);
}

// A profile's first race waits behind the controls card until select; F1 then shows and hides
// the help card over the running race.
TEST_F(RaceOnThePC, TheControlsCardHoldsAFirstStartAndF1ShowsTheHelp) {
    class CardRace : public NotedRace {
    public:
        using NotedRace::NotedRace;
        bool UsesCountdown() const override { return true; }
    };
    constexpr uint8_t kF1 = 0x3B;
    DoneSaves();
    SetPlayerName("Tester");
    testing_support::tLogMark log;
    CardRace race;
    bool cardAtStart = false;
    race.atStart = [&] {
        cardAtStart = race.ControlsCardShown();
        Keys({{0.3, kF1}, {0.6, kEnter}, {0.9, kF1}, {1.2, kF1}, {1.5, kEsc}, {1.7, kDown}, {1.9, kDown}, {2.1, kDown},
              {2.5, kEnter}});
    };
    race.Play();
    EXPECT_TRUE(cardAtStart);
    // No count and no tick behind the card; F1 was taken by the card while it showed.
    for (const FrameNote& n : race.notes) {
        if (n.time < 0.55) {
            EXPECT_EQ(n.tick, 0) << n.time;
        }
    }
    EXPECT_TRUE(log.Has("controls card closed"));
    const std::string text = log.Text();
    const size_t shown = text.find("F1: controls shown");
    ASSERT_NE(shown, std::string::npos);
    EXPECT_EQ(text.find("F1: controls shown", shown + 1), std::string::npos);
    EXPECT_TRUE(log.Has("F1: controls hidden"));
    EXPECT_NE(Profile().hintsseen.find("controls"), std::string::npos);
    EXPECT_TRUE(QuorvexConfig.hints);
    ClearProfile();
    DoneSaves();
}

TEST_F(RaceOnThePC, RestartAndTheWindowClosing) {
    {
        NotedRace race;
        race.atStart = [&] { Keys({{0.5, kEsc}, {0.7, kDown}, {0.9, kDown}, {1.1, kEnter}}); };
        race.Play();
        EXPECT_TRUE(RestartRace);
        EXPECT_FALSE(QuitAfterRace);
        EXPECT_LT(race.notes.back().time, 1.6);
    }
    RestartRace = false;
    {
        // Closing the window leaves as the menu's exit does, and the program is to end.
        StartedIntoRace = true;
        NotedRace race;
        race.closeAt = 0.8;
        race.Play();
        EXPECT_TRUE(QuitAfterRace);
        EXPECT_FALSE(RestartRace);
        EXPECT_LT(race.notes.back().time, 1.3);
        EXPECT_FALSE(DefaultChampRace.outcome.done);
    }
}

TEST_F(RaceOnThePC, ALostKeyboardHoldsTheRaceUntilItIsBack) {
    // The host page says the keyboard is lost from 1 s to 2 s of the race.
    struct HeldRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            double t = notes.back().time;
            const char* want = t >= 1.0 && t < 2.0 ? "focus=0\r\n" : "focus=1\r\n";
            if (written != want) std::ofstream(file, std::ios::binary) << want;
            written = want;
        }
        std::string file;
        std::string written;
    };
    HeldRace race;
    race.file = tm_.folder.File("focus.txt");
    std::ofstream(race.file, std::ios::binary) << "focus=1\r\n";
    ResetFocusTest();
    race.closeAt = 3.0;
    testing_support::tLogMark log;
    race.Play();
    ResetFocusTest();
    int32_t tickAt13 = 0, tickAt19 = 0, tickAt24 = 0, tickAt29 = 0;
    for (const FrameNote& n : race.notes) {
        if (n.time < 1.3) tickAt13 = n.tick;
        if (n.time < 1.9) tickAt19 = n.tick;
        if (n.time < 2.4) tickAt24 = n.tick;
        if (n.time < 2.9) tickAt29 = n.tick;
    }
    // Held within a fifth of a second of the file's word, and running again once it is back.
    EXPECT_EQ(tickAt19, tickAt13);
    EXPECT_NEAR(tickAt29 - tickAt24, 60, 3);
    EXPECT_FALSE(race.KeyboardLost());
    std::string text = log.Text();
    size_t held = text.find("race: held, the page has lost the keyboard");
    ASSERT_NE(held, std::string::npos) << text;
    EXPECT_NE(text.find("race: the keyboard is back", held), std::string::npos) << text;
}

TEST_F(RaceOnThePC, TheArrowsDriveThePlayersCar) {
    // Up from 0.2 s to 1.4 s, right from 0.6 s; Esc and EXIT RACE at 1.5 s.
    struct DrivenRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            if (notes.size() == 1) {
                from = RaceRoster->Car(0).position;
                heading = RaceRoster->Car(0).heading;
            }
            if (notes.back().time < 1.45) {
                to = RaceRoster->Car(0).position;
                turned = RaceRoster->Car(0).heading - heading;
            }
        }
        V3D from, to;
        float heading = 0, turned = 0;
    };
    DrivenRace race;
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        auto at = [&](double s) { return now + uint64_t(s * 1e9); };
        tm_.machine().keyboard().Schedule({{at(0.2), kUp, true},
                                           {at(0.6), 0x4D, true},
                                           {at(1.4), kUp, false},
                                           {at(1.4), 0x4D, false},
                                           {at(1.5), kEsc, true},
                                           {at(1.55), kEsc, false},
                                           {at(1.7), kUp, true},
                                           {at(1.75), kUp, false},
                                           {at(1.9), kEnter, true},
                                           {at(1.95), kEnter, false}});
    };
    race.Play();
    V3D moved = V3DSub(race.to, race.from);
    EXPECT_GT(std::sqrt(moved.x * moved.x + moved.y * moved.y), 30.0f);
    EXPECT_GT(std::fabs(race.turned), 0.05f);  // the steering eases in while the key is held
    EXPECT_FALSE(RestartRace);
}

// The controls of the player's car frame by frame, held against what the bindings' tables say.
struct ControlNote {
    double time;
    tCarControls c;
};

class ControlledRace : public NotedRace {
public:
    using NotedRace::NotedRace;
    void AfterFlip() override {
        NotedRace::AfterFlip();
        double t = notes.back().time;
        controls.push_back({t, RaceRoster->Car(0).controls});
        if (atTime && t >= atSeconds) {
            atTime();
            atTime = nullptr;
        }
    }
    std::vector<ControlNote> controls;
    std::function<void()> atTime;
    double atSeconds = 0;
};

enum ControlField { cfSteer, cfAccelerate, cfBrake, cfBrakeHeld, cfHandBrake };

struct Expected {
    double from, to;
    ControlField field;
    float value, tolerance;
};

void CheckControls(const ControlledRace& race, const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
        int seen = 0;
        for (const ControlNote& n : race.controls) {
            if (n.time <= e.from || n.time >= e.to) continue;
            const float values[] = {n.c.steer, n.c.accelerate, n.c.brake, n.c.brakeHeld, n.c.handBrake};
            EXPECT_NEAR(values[e.field], e.value, e.tolerance) << "field " << e.field << " at " << n.time;
            seen++;
        }
        EXPECT_GT(seen, 3) << e.from;
    }
}

// The pause menu's EXIT RACE taken by the given steps (down three times, then select).
constexpr double kExitAt = 2.1;

TEST_F(RaceOnThePC, TheKeysGiveTheCarItsControls) {
    LoadControls();
    ControlledRace race;
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        auto at = [&](double s) { return now + uint64_t(s * 1e9); };
        tm_.machine().keyboard().Schedule({{at(0.2), kUp, true},
                                           {at(0.6), 0xE04D, true},
                                           {at(1.0), 0xE04D, false},
                                           {at(1.0), kUp, false},
                                           {at(1.0), kDown, true},
                                           {at(1.0), 0x2A, true},
                                           {at(1.4), kDown, false},
                                           {at(1.4), 0x2A, false},
                                           {at(1.5), kEsc, true},
                                           {at(1.55), kEsc, false},
                                           {at(1.7), kDown, true},
                                           {at(1.75), kDown, false},
                                           {at(1.8), kDown, true},
                                           {at(1.85), kDown, false},
                                           {at(1.9), kDown, true},
                                           {at(1.95), kDown, false},
                                           {at(kExitAt), kEnter, true},
                                           {at(kExitAt + 0.05), kEnter, false}});
    };
    race.Play();
    CheckControls(race, {
                            {0.25, 0.55, cfAccelerate, 1, 0},
                            {0.25, 0.55, cfSteer, 0, 0},
                            // Right: the steering stick reaches full right 0.1 s after the press.
                            {0.72, 0.98, cfSteer, 1, 1e-4},
                            // Down and left Shift: brake, its lamps and the hand brake; the
                            // steering is back at the centre within 0.05 s.
                            {1.08, 1.38, cfBrake, 1, 0},
                            {1.08, 1.38, cfBrakeHeld, 1, 0},
                            {1.08, 1.38, cfHandBrake, 1, 0},
                            {1.08, 1.38, cfSteer, 0, 1e-4},
                            {1.08, 1.38, cfAccelerate, 0, 0},
                        });
    EXPECT_LT(race.notes.back().time, kExitAt + 0.5);
    EXPECT_FALSE(RestartRace);
}

TEST_F(RaceOnThePC, TheJoystickGivesTheCarItsControlsThroughTheAxisTiming) {
    Port().Plug(0x0F);
    testing_support::tLogMark log;
    LoadControls();
    ASSERT_TRUE(Joystick().Present());
    EXPECT_TRUE(log.Has("joystick: axes x y x2 y2 at rest 0.57")) << log.Text();
    ControlledRace race;
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        auto at = [&](double s) { return now + uint64_t(s * 1e9); };
        auto axis = [&](double s, uint8_t a, float p) { return pc::TimedStickEvent{at(s), false, a, p, false}; };
        auto button = [&](double s, uint8_t b, bool down) { return pc::TimedStickEvent{at(s), true, b, 0, down}; };
        Port().Schedule({axis(0.2, 3, 1),      // the right trigger: accelerate, and the joystick wakes
                         axis(0.6, 0, 0.3f),   // the stick a little right
                         axis(1.0, 0, -0.3f),  // and as far left
                         axis(1.2, 3, 0), axis(1.2, 0, 0),
                         button(1.2, 3, true), axis(1.2, 2, 1),  // brake (Y) and the hand brake (LT)
                         button(1.4, 3, false), axis(1.4, 2, 0),
                         button(1.5, 1, true), button(1.55, 1, false),  // back: the pause menu
                         axis(1.7, 1, 1), axis(1.75, 1, 0), axis(1.8, 1, 1), axis(1.85, 1, 0),
                         axis(1.9, 1, 1), axis(1.95, 1, 0),  // down three times
                         button(kExitAt, 0, true), button(kExitAt + 0.05, 0, false)});
    };
    race.Play();
    // At rest 574.2 us, each range half of that at first: 0.3 of the travel (165 us past the rest)
    // is a raw 0.575, shaped over the 0.05 rest and the 0.95 saturation.
    const float steer = (165.0f / 287.1f - 0.05f) / 0.9f;
    CheckControls(race, {
                            {0.25, 0.55, cfAccelerate, 1, 0},
                            {0.25, 0.55, cfSteer, 0, 0},
                            {0.65, 0.98, cfSteer, steer, 0.01f},
                            {0.65, 0.98, cfAccelerate, 1, 0},
                            {1.05, 1.18, cfSteer, -steer, 0.01f},
                            {1.25, 1.38, cfBrake, 1, 0},
                            {1.25, 1.38, cfBrakeHeld, 1, 0},
                            {1.25, 1.38, cfHandBrake, 1, 0},
                            {1.25, 1.38, cfAccelerate, 0, 0},
                            {1.25, 1.38, cfSteer, 0, 0},
                        });
    EXPECT_LT(race.notes.back().time, kExitAt + 0.5);
    EXPECT_FALSE(RestartRace);
}

TEST_F(RaceOnThePC, AJoystickPulledOutMidRaceLeavesTheKeys) {
    Port().Plug(0x0F);
    LoadControls();
    testing_support::tLogMark log;
    ControlledRace race;
    race.atSeconds = 0.5;
    race.atTime = [&] { Port().Unplug(); };
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        auto at = [&](double s) { return now + uint64_t(s * 1e9); };
        Port().Schedule({{at(0.2), false, 3, 1, false}});
        tm_.machine().keyboard().Schedule({{at(0.9), kUp, true},   {at(1.2), kUp, false},  {at(1.3), kEsc, true},
                                           {at(1.35), kEsc, false}, {at(1.5), kDown, true}, {at(1.55), kDown, false},
                                           {at(1.6), kDown, true},  {at(1.65), kDown, false}, {at(1.7), kDown, true},
                                           {at(1.75), kDown, false}, {at(1.9), kEnter, true}, {at(1.95), kEnter, false}});
    };
    race.Play();
    CheckControls(race, {
                            {0.25, 0.48, cfAccelerate, 1, 0},
                            {0.56, 0.88, cfAccelerate, 0, 0},
                            {0.95, 1.18, cfAccelerate, 1, 0},
                        });
    EXPECT_TRUE(log.Has("joystick: lost, no axis answered 10 polls in a row")) << log.Text();
    EXPECT_FALSE(Joystick().Present());
    EXPECT_LT(race.notes.back().time, 2.4);
}

TEST_F(RaceOnThePC, HoldDrivesThePlayersCarStraightOnWhateverKeysAreHeld) {
    // --hold=35 and the left arrow held from 0.2 s; the window closes at 1.2 s.
    QuorvexConfig.hold = 35;
    struct HeldRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            const tHoldController* h = RaceRoster->HoldController(0);
            hold = h ? h->hold : -1;
            const tCar& car = RaceRoster->Car(0);
            if (notes.size() == 1) from = car.position;
            if (notes.back().time > 0.3) {
                accelerate = car.controls.accelerate;
                steer = std::max(steer, std::fabs(car.controls.steer));
            }
            to = car.position;
        }
        float hold = -1, accelerate = -1, steer = 0;
        V3D from, to;
    };
    HeldRace race;
    race.closeAt = 1.2;
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        tm_.machine().keyboard().Schedule({{now + uint64_t(0.2e9), 0x4B, true}});
    };
    race.Play();
    EXPECT_FLOAT_EQ(race.hold, 0.35f);
    EXPECT_FLOAT_EQ(race.accelerate, 0.35f);
    EXPECT_EQ(race.steer, 0.0f);
    V3D moved = V3DSub(race.to, race.from);
    EXPECT_GT(std::sqrt(moved.x * moved.x + moved.y * moved.y), 10.0f);
}

// A race the computer drives for the player, with the countdown, to its end: the HUD counted
// the start down and let the cars go at 3.5 s, the race is scored into the player's table,
// which a restart reads back with the time ranked first, and the overlay's record says so.
TEST_F(RaceOnThePC, ARaceDrivenToItsEndIsScoredAndItsTableKept) {
    struct DrivenToTheEnd : tOwnRace {
        using tOwnRace::tOwnRace;
        void BuildRoster() override {
            RaceRoster = std::make_unique<tRaceRoster>(settings_);
            RaceRoster->Create(*ground_, 1, true, request_->cars, false, request_->grid);
        }
        void AfterFlip() override {
            if (Countdown().Running()) {
                counted = true;
                frozenTicks = RaceRoster->RosterTick();
                goSounds = Countdown().SoundsScheduled();
            } else if (counted && goAt < 0) {
                goAt = Countdown().Time();
            }
            hadMinimap = hadMinimap || Minimap() != nullptr;
            if (LapSign().Text().rfind("LAP 2/3", 0) == 0) sawLapTwo = true;
            if (Decided() && !PlayEnded()) {
                record = WorldRecord();
                EndRacePlay();
            }
            if (++frames > 120 * 600) EndRacePlay();
        }
        int32_t frozenTicks = -1, frames = 0, goSounds = 0;
        bool counted = false, hadMinimap = false, sawLapTwo = false;
        double goAt = -1;
        tRaceScore record;
    };
    QuorvexConfig.ai = 1;
    testing_support::tLogMark mark;
    DrivenToTheEnd race;
    race.Play();
    // The cars stood still through the count and went at its end, after its four sounds.
    EXPECT_TRUE(race.counted);
    EXPECT_EQ(race.frozenTicks, 0);
    EXPECT_EQ(race.goSounds, 4);
    EXPECT_GE(race.goAt, 3.5);
    EXPECT_LT(race.goAt, 3.6);
    EXPECT_TRUE(race.hadMinimap);
    EXPECT_TRUE(race.sawLapTwo);
    ASSERT_TRUE(race.record.has) << mark.Text();
    EXPECT_TRUE(race.record.ranked);
    EXPECT_EQ(race.record.raceRank, 1);
    EXPECT_TRUE(mark.Has("hiscores: track11 "));
    EXPECT_TRUE(mark.Has(", race #1, lap #1 (0 = neither), replay "));
    ASSERT_TRUE(tm_.folder.Exists("scores/hiscores.dat"));
    tHiScores again("", "", QuorvexConfig.scoreSalt);
    ASSERT_EQ(again.tables.size(), 1u);
    EXPECT_EQ(again.tables[0].track, "track11");
    ASSERT_EQ(again.tables[0].race.size(), 1u);
    EXPECT_EQ(again.tables[0].race[0].raceMs, race.record.raceMs);
    EXPECT_EQ(again.tables[0].race[0].place, uint8_t(race.record.place));
    // The recording kept with the score sits under scores\, named as a kept copy.
    EXPECT_TRUE(IsKeptReplayName(again.tables[0].race[0].replay)) << again.tables[0].race[0].replay;
    EXPECT_EQ(RaceTimeText(race.record.raceMs).empty(), false);
}

TEST_F(RaceOnThePC, TheGripSwitchesReachTheCars) {
    QuorvexConfig.heatGripOn = false;
    QuorvexConfig.slipCurveOn = false;
    struct GripRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            rules = RaceRoster->Car(0).gripRules;
        }
        tGripRules rules;
    };
    GripRace race;
    race.closeAt = 0.2;
    race.Play();
    EXPECT_FALSE(race.rules.heatGrip);
    EXPECT_FALSE(race.rules.slipCurve);
}

// The key that a help text names, "(Shift+<letter>)", as its scan code; 0 when it names none.
uint8_t ShiftKeyOf(const std::string& help) {
    const size_t at = help.find("(Shift+");
    if (at == std::string::npos || at + 8 >= help.size() || help[at + 8] != ')') return 0;
    const char letter = help[at + 7];
    for (auto [row, first] : {std::pair<const char*, uint8_t>{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}})
        if (const char* p = std::strchr(row, letter); p && letter) return uint8_t(first + (p - row));
    return 0;
}

// Shift and the letter that a grip switch's help and the settings card name turn that rule off
// and on again for every car, and the race is kept out of the tables.
TEST_F(RaceOnThePC, TheGripKeysToggleWhatTheirHelpSays) {
    tArgParser parser("quorvex", "", "", "");
    DeclareGameSwitches(parser);
    auto helpOf = [&](const std::string& name) {
        for (const tHelpLine& l : parser.HelpLines(true))
            if (Trim(l.left).rfind("--" + name + " ", 0) == 0 || Trim(l.left) == "--" + name) return l.right;
        return std::string();
    };
    const std::vector<std::string> card = SettingsCardLines(tSettingsCardState{});
    const uint8_t heatKey = ShiftKeyOf(helpOf("no-heat-grip")), slipKey = ShiftKeyOf(helpOf("no-slip-curve"));
    ASSERT_NE(heatKey, 0) << helpOf("no-heat-grip");
    ASSERT_NE(slipKey, 0) << helpOf("no-slip-curve");
    EXPECT_NE(heatKey, slipKey);
    EXPECT_EQ(ShiftKeyOf(card[4]), slipKey) << card[4];
    EXPECT_EQ(ShiftKeyOf(card[5]), heatKey) << card[5];

    struct GripRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            bool heat = true, slip = true;
            for (int32_t i = 0; i < RaceRoster->CarCount(); i++) {
                heat = heat && RaceRoster->Car(i).gripRules.heatGrip;
                slip = slip && RaceRoster->Car(i).gripRules.slipCurve;
            }
            rules.push_back({notes.back().time, heat, slip, QuorvexConfig.heatGripOn, QuorvexConfig.slipCurveOn});
            unranked |= UnrankedSet();
        }
        struct Rules {
            double time;
            bool heat, slip, heatSetting, slipSetting;
        };
        std::vector<Rules> rules;
        uint32_t unranked = 0;
    };
    GripRace race;
    race.closeAt = 1.3;
    // Shift held round each letter: tyre heat off at 0.3 s, the slip curve off at 0.6 s, tyre heat
    // back on at 0.9 s.
    race.atStart = [&] {
        uint64_t now = tm_.machine().clock().PeekNs();
        std::vector<pc::TimedKeyEdge> edges;
        for (auto [t, key] : {std::pair{0.3, heatKey}, {0.6, slipKey}, {0.9, heatKey}}) {
            auto at = [&](double s) { return now + uint64_t(s * 1e9); };
            edges.push_back({at(t), kKeyLShift, true});
            edges.push_back({at(t + 0.02), key, true});
            edges.push_back({at(t + 0.07), key, false});
            edges.push_back({at(t + 0.1), kKeyLShift, false});
        }
        tm_.machine().keyboard().Schedule(edges);
    };
    race.Play();
    struct {
        double time;
        bool heat, slip;
    } expected[] = {{0.25, true, true}, {0.5, false, true}, {0.8, false, false}, {1.1, true, false}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.time);
        auto at = std::find_if(race.rules.begin(), race.rules.end(), [&](const auto& r) { return r.time >= e.time; });
        ASSERT_NE(at, race.rules.end());
        EXPECT_EQ(at->heat, e.heat);
        EXPECT_EQ(at->slip, e.slip);
        EXPECT_EQ(at->heatSetting, e.heat);
        EXPECT_EQ(at->slipSetting, e.slip);
    }
    EXPECT_NE(race.unranked & (1u << urConsole), 0u);
}

// Under --debug the overlay's catch-up line counts the ticks each frame ran (together the
// roster's ticks) and the cells the screen uploaded, with a line for each car after it.
TEST_F(RaceOnThePC, TheDeveloperLinesCountTheTicksAndTheUploadedCells) {
    QuorvexConfig.debug = true;
    struct DebugRace : NotedRace {
        using NotedRace::NotedRace;
        void AfterFlip() override {
            NotedRace::AfterFlip();
            std::vector<std::string> lines = DeveloperLines();
            ASSERT_GE(lines.size(), size_t(2 + RaceRoster->CarCount()));
            EXPECT_TRUE(lines[1].starts_with(Format("UP %d (", {CatchUpTicks()}))) << lines[1];
            EXPECT_TRUE(lines[1].ends_with(Format(")  CELLS %d", {int64_t(Screen->uploadedCells)}))) << lines[1];
            EXPECT_TRUE(lines[2].starts_with("000 you ref")) << lines[2];
            ticks += CatchUpTicks();
            cells = std::max(cells, Screen->uploadedCells);
            rosterTicks = RaceRoster->RosterTick();
        }
        int32_t ticks = 0, rosterTicks = 0;
        uint32_t cells = 0;
    };
    DebugRace race;
    race.closeAt = 0.5;
    race.Play();
    EXPECT_GT(race.ticks, 40);
    EXPECT_EQ(race.ticks, race.rosterTicks);
    EXPECT_GT(race.cells, 0u);
}

// ---- whole-program races ----

// A key script that pauses and resumes at once, then presses Enter every 2 s from 100 s on,
// so that the race ends as soon as it is over.
std::string RaceKeys() {
    std::ostringstream s;
    s << "1.0 esc down\n1.1 esc up\n1.5 enter down\n1.6 enter up\n";
    for (int t = 100; t < 900; t += 2) s << t << ".0 enter down\n" << t << ".1 enter up\n";
    return s.str();
}

std::string RaceLines(const std::string& log) {
    std::string lines;
    std::istringstream in(log);
    std::string line;
    std::regex race("race: (over|car \\d).*");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, race)) lines += m.str() + "\n";
    }
    return lines;
}

struct ProgramRace {
    ScratchFolder dir;
    testing_support::RunResult result;
    std::string log;
    explicit ProgramRace(const std::vector<std::string>& extra = {}, std::map<std::string, std::string> env = {}) {
        std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
        dir.Write("keys.txt", RaceKeys());
        std::vector<std::string> args = {"--race=track11", "--autopilot"};
        args.insert(args.end(), extra.begin(), extra.end());
        env.insert({{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}});
        result = RunProgram(QUORVEX_EXE, args, dir.path(), env);
        if (dir.Exists("quorvex.log")) log = dir.Read("quorvex.log");
    }
};

TEST(ProgramRace, PlaysToItsEndTheSameWayTwice) {
    ProgramRace first({"--loadtimes"});
    ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
    std::string lines = RaceLines(first.log);
    EXPECT_NE(lines.find("race: over, 4 cars home"), std::string::npos) << first.log;
    for (int car = 0; car < 4; car++)
        EXPECT_TRUE(std::regex_search(lines, std::regex("race: car " + std::to_string(car) +
                                                        " place [1-4] finish [0-9]+\\.[0-9]{3} laps( [0-9]:[0-9]{2}\\.[0-9]){3}")))
            << lines;
    // The load timeline, once the first frame was shown, ends with the first frame's marks.
    size_t head = first.log.find("load timeline, ");
    ASSERT_NE(head, std::string::npos);
    size_t flipped = first.log.find("  frame 1: flipped, display start written", head);
    size_t shown = first.log.find("  frame 1: shown (retrace)", head);
    EXPECT_NE(flipped, std::string::npos);
    EXPECT_NE(shown, std::string::npos);
    EXPECT_LT(flipped, shown);
    EXPECT_LT(first.log.find("Main Loop Init"), head);
    // At the exit: the stopwatches of the frame and the race's frame times.
    size_t exit = first.log.find("==== exit");
    ASSERT_NE(exit, std::string::npos);
    EXPECT_TRUE(std::regex_search(first.log.substr(exit), std::regex("frame +[0-9.]+s x[0-9]+ mean [0-9.]+ms")));
    EXPECT_TRUE(std::regex_search(first.log.substr(exit), std::regex("  update +[0-9.]+s x[0-9]+")));
    EXPECT_TRUE(std::regex_search(first.log.substr(exit),
                                  std::regex("race frames: [0-9]+, ms p50 [0-9.]+ p95 [0-9.]+ p99 [0-9.]+ max [0-9.]+")));

    // The level's props were placed, and the race timings were reported at the exit.
    EXPECT_TRUE(std::regex_search(first.log, std::regex("props: [1-9][0-9]* placed from the level")));
    // The track's baked props came last in its load; wet wheels left prints and water threw spray.
    EXPECT_TRUE(std::regex_search(first.log, std::regex("props: [1-9][0-9]* baked, 3 kinds, from res\\\\tracks\\\\track11a\\.dat")));
    EXPECT_TRUE(std::regex_search(first.log, std::regex("particles: .* spray=[1-9][0-9]* prints=[1-9][0-9]*")));
    EXPECT_TRUE(std::regex_search(first.log.substr(exit), std::regex("[0-9]+ frames raced in [0-9.]+ s: ")));
    EXPECT_NE(first.log.find("  recording written in ", exit), std::string::npos);

    // The player's (autopilot) car finished: the recording was kept in a day folder of "rec",
    // marked unranked, and reads back with every car and the whole race.
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::recursive_directory_iterator(first.dir.File("rec")))
        if (e.path().extension() == ".ply") kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << first.log;
    EXPECT_TRUE(std::regex_match(kept[0].parent_path().filename().string(), std::regex("[0-9]{6}")));
    std::smatch finish, samples;
    ASSERT_TRUE(std::regex_search(lines, finish, std::regex("race: car 0 place [1-4] finish ([0-9.]+)")));
    ASSERT_TRUE(std::regex_search(first.log, samples, std::regex("recording: ([0-9]+) samples to rec\\\\")));
    {
        TestMachine tm;
        std::filesystem::copy_file(kept[0], tm.folder.File("race.ply"));
        tRaceReplay replay("race.ply");
        for (int steps = 0; !replay.Load(); steps++) ASSERT_LT(steps, 100000);
        EXPECT_EQ(replay.CarCount(), 4);
        EXPECT_EQ(replay.SampleCount(), std::stoi(samples[1].str()));
        EXPECT_TRUE(replay.Header().flags & pfUnranked);
        double finished = std::stod(finish[1].str());
        EXPECT_NEAR(replay.Header().finishMs, finished * 1000, 1.0);
        EXPECT_EQ(replay.RaceTimeOf(0), 0.0);
        EXPECT_GE(replay.RaceTimeOf(replay.SampleCount() - 1), finished);
        EXPECT_EQ(replay.TickOf(1) - replay.TickOf(0), replay.Header().sampleStep);
    }

    ProgramRace second;
    ASSERT_EQ(second.result.exitCode, 0) << second.result.err;
    EXPECT_EQ(RaceLines(second.log), lines);
    // The stepped clock's DOS dates start from the same moment: the same file, byte for byte.
    std::filesystem::path again = second.dir.File("rec") / std::filesystem::relative(kept[0], first.dir.File("rec"));
    ASSERT_TRUE(std::filesystem::exists(again)) << again;
    EXPECT_TRUE(second.dir.Read(std::filesystem::relative(again, second.dir.path()).string()) ==
                first.dir.Read(std::filesystem::relative(kept[0], first.dir.path()).string()));
    EXPECT_EQ(second.log.find("load timeline, "), std::string::npos);  // only under --loadtimes
}

// The race's own switches are checked with the others at the start: the user's mistake, one
// line and exit code 2, before anything is drawn.
// A save folder written with "/", ending in one and naming folders that are not there yet: the
// recorder makes them one by one, the race runs to its end and its recording is kept there.
TEST(ProgramRace, KeepsItsRecordingInASaveFolderOfMissingFoldersInSlashes) {
    ProgramRace race({}, {{"QUORVEX_SAVE", "saves/one/two/"}});
    ASSERT_EQ(race.result.exitCode, 0) << race.result.err << race.log;
    EXPECT_NE(RaceLines(race.log).find("race: over, 4 cars home"), std::string::npos) << race.log;
    int kept = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(race.dir.File("saves/one/two/rec")))
        kept += e.path().extension() == ".ply";
    EXPECT_EQ(kept, 1) << race.log;
}

TEST(ProgramRace, BadRaceSwitchesStopWithTheirMessages) {
    ProgramRace level({"--ailevel=expert"});
    EXPECT_EQ(level.result.exitCode, 2);
    EXPECT_EQ(level.result.out, "Error: --ailevel must be rookie, amateur, pro or ace\n");
    EXPECT_NE(level.log.find("--ailevel must be rookie, amateur, pro or ace"), std::string::npos);
    ProgramRace at({"--at=12"});
    EXPECT_EQ(at.result.exitCode, 2);
    EXPECT_EQ(at.result.out, "Error: --at needs x,y[,deg]\n");
    EXPECT_EQ(at.log.find("Main Loop Init"), std::string::npos);
}

}  // namespace
