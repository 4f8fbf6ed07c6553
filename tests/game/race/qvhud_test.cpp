// The HUD: the countdown's signs and sounds at any frame rate, the grid drop's order and poses,
// the place texts, the special's charge, the hint and card choices and the help card's rows.
#include "game/race/qvhud.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/video/vescreen.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvpowers.h"
#include "support/simworld.h"
#include "support/uiscreen.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// Nothing shows for the first half second, then three signs of one second each and the GO for two.
// A sign's start belongs to it and its end does not: 1.49 is still stage 0, 1.5 is stage 1.
TEST(Countdown, SignsFollowTheCountTime) {
    struct {
        double t;
        int32_t stage;
    } rows[] = {{0, -1}, {0.49, -1}, {0.5, 0}, {1.49, 0}, {1.5, 1}, {2.5, 2}, {3.49, 2}, {3.5, 3}, {5.49, 3}, {5.5, -1}, {9, -1}};
    for (const auto& r : rows) EXPECT_EQ(CountdownStageAt(r.t), r.stage) << r.t;
    EXPECT_STREQ(CountdownText(3), "GO");
    EXPECT_STREQ(CountdownText(-1), "");
}

// At 30 and at 120 frames a second the cars go at 3.5 s, the GO sign clears at 5.5 s, and the
// four sounds are placed once each, ahead of their beat.
TEST(Countdown, GoesAndClearsOnTimeAtAnyFrameRate) {
    TestMachine tm;
    // At 7 frames a second a frame lasts 0.143 s, so beats fall well inside a frame instead of
    // near its edge.
    for (double rate : {30.0, 120.0, 7.0}) {
        SCOPED_TRACE(rate);
        tLogMark mark;
        tCountdown c;
        c.Begin(true);
        double goAt = -1, clearedAt = -1;
        float frame = float(1.0 / rate);
        // Eight seconds of frames, enough to run past the 5.5 s where the last sign clears.
        for (int32_t i = 0; i < int32_t(8 * rate); i++) {
            // Update answers true on the frame the cars go. A second true would move goAt later
            // and break the upper limit below.
            if (c.Update(frame, false, 0.1)) goAt = c.Time();
            // The stage is also -1 before the first sign, so the time is asked for as well.
            if (clearedAt < 0 && c.Time() >= 3.5 && c.Stage() == -1) clearedAt = c.Time();
        }
        EXPECT_GE(goAt, 3.5);
        // At most one frame late; the small extra allows for rounding in the summed frame times.
        EXPECT_LT(goAt, 3.5 + 1.0 / rate + 1e-6);
        EXPECT_GE(clearedAt, 5.5);
        EXPECT_LT(clearedAt, 5.5 + 1.0 / rate + 1e-6);
        EXPECT_FALSE(c.Running());
        EXPECT_EQ(c.SoundsScheduled(), 4);
        // The sound's place is the same at every rate, 0.109 s before the go, so it does not hang
        // on where the frames fall.
        EXPECT_TRUE(mark.Has("count: sound 4 of 4 at 3.391 s"));
    }
}

TEST(Countdown, AFrozenCountStandsStillAndARaceWithoutOneShowsNothing) {
    TestMachine tm;
    tCountdown c;
    c.Begin(true);
    c.Update(0.1f, false, 0);
    // The frozen update adds nothing, so the time stays at the 0.1 s of the first one.
    c.Update(0.1f, true, 0);
    EXPECT_NEAR(c.Time(), 0.1, 1e-6);
    tCountdown none;
    none.Begin(false);
    // Without a countdown there is no go to report either, so Update stays false.
    EXPECT_FALSE(none.Update(0.1f, false, 0));
    EXPECT_EQ(none.Stage(), -1);
    EXPECT_EQ(none.SoundsScheduled(), 0);
}

// The slot is the order of dropping. The player's car takes the last one, and each car numbered
// after it moves up by one to fill the gap.
TEST(GridDrop, ThePlayersCarDropsLastAndLandsOnTime) {
    // Player 0 of 4: the others move up one.
    EXPECT_EQ(GridDropSlot(0, 0, 4), 3);
    EXPECT_EQ(GridDropSlot(1, 0, 4), 0);
    EXPECT_EQ(GridDropSlot(3, 0, 4), 2);
    // Player 2 of 4: the cars before it keep their slots.
    EXPECT_EQ(GridDropSlot(1, 2, 4), 1);
    EXPECT_EQ(GridDropSlot(3, 2, 4), 2);
    EXPECT_NEAR(GridLandingTime(0, 4), 0.6, 1e-9);
    // The last of four lands 0.45 s after the first.
    EXPECT_NEAR(GridLandingTime(3, 4), 1.05, 1e-9);
    // One car alone lands at 0.6 s.
    EXPECT_NEAR(GridLandingTime(GridDropSlot(0, 0, 1), 1), 0.6, 1e-9);
    float lift = 0, turn = 0;
    // A whole second before landing the car still hangs at its full height and has not begun to
    // turn.
    GridDropPose(0.0, 1.0, lift, turn);
    EXPECT_FLOAT_EQ(lift, 20.0f);
    EXPECT_FLOAT_EQ(turn, 0.0f);
    GridDropPose(1.0, 1.0, lift, turn);
    EXPECT_FLOAT_EQ(lift, 0.0f);
    // The turn ends at one full circle, so the car faces the same way as it did at the start.
    EXPECT_NEAR(turn, 2 * kPi, 1e-5);
    // This is half way through a fall of 0.55 s. The drop goes with the square of the time, so a
    // quarter of the 20 is gone and 15 is left.
    GridDropPose(1.0 - 0.275, 1.0, lift, turn);
    EXPECT_NEAR(lift, 20 * (1 - 0.25), 1e-4);
    // The marker's value is negative at 0.5, before the landing at 0.6, and has reached 1 by 1.0.
    EXPECT_LT(tGridDrop::MarkerBob(0.5, 0.6), 0);
    EXPECT_NEAR(tGridDrop::MarkerBob(1.0, 0.6), 1.0, 1e-6);
}

TEST(RacePanel, PlacesReadAsOrdinals) {
    EXPECT_EQ(PlaceText(1), "1ST");
    EXPECT_EQ(PlaceText(2), "2ND");
    EXPECT_EQ(PlaceText(3), "3RD");
    EXPECT_EQ(PlaceText(5), "5TH");
}

// The percent is cut, not rounded: 0.999 reads 99%, so a full figure is never shown before the
// special can be used. Values outside 0 to 1 read as the nearer end.
TEST(SpecialIcon, TheChargeReadsAsAPercentUntilReady) {
    struct {
        float meter;
        const char* text;
    } rows[] = {{0, "0%"}, {0.499f, "49%"}, {0.999f, "99%"}, {1, "READY"}, {1.5f, "READY"}, {-1, "0%"}};
    for (const auto& r : rows) EXPECT_EQ(SpecialChargeText(r.meter), r.text) << r.meter;
    EXPECT_STREQ(SpecialBadgeText(spSplat, 1), "MUD");
    // There is no lob variant 9, so the badge falls back to the plain name.
    EXPECT_STREQ(SpecialBadgeText(spLob, 9), "LOB");
    EXPECT_STREQ(SpecialBadgeText(spNone, 0), "");
}

// The first row meets every condition, and the others change one thing each. The seen list is
// compared by whole words: "specials" does not count as "special", so the last row still gets the
// hint.
TEST(Hints, OnlyASecondChampionshipTryWithHintsAndAProfileGetsOneNotYetSeen) {
    struct {
        const char* name;
        bool championship;
        int32_t tryNumber;
        bool hints, profile, special;
        const char* seen;
        bool shown;
    } rows[] = {
        {"second try", true, 2, true, true, true, "", true},
        {"first try", true, 1, true, true, true, "", false},
        {"third try", true, 3, true, true, true, "", false},
        {"not a championship", false, 2, true, true, true, "", false},
        {"hints off", true, 2, false, true, true, "", false},
        {"no profile", true, 2, true, false, true, "", false},
        {"no special", true, 2, true, true, false, "", false},
        {"seen", true, 2, true, true, true, "controls special", false},
        {"another seen", true, 2, true, true, true, "specials controls", true},
    };
    for (const auto& r : rows) {
        const tRaceHint* h = ChooseRaceHint(r.championship, r.tryNumber, r.hints, r.profile, r.special, r.seen);
        EXPECT_EQ(h != nullptr, r.shown) << r.name;
        if (h) {
            EXPECT_STREQ(h->text, "PRESS [special] TO USE YOUR SPECIAL");
        }
    }
    // Both switches must be on and the word "controls" must not be in the seen list; having seen
    // another hint does not matter.
    EXPECT_TRUE(ControlsCardDue(true, true, "special"));
    EXPECT_FALSE(ControlsCardDue(true, true, "special controls"));
    EXPECT_FALSE(ControlsCardDue(false, true, ""));
    EXPECT_FALSE(ControlsCardDue(true, false, ""));
    EXPECT_EQ(ControlsCardLines(false).front(), "CONTROLS");
    EXPECT_EQ(ControlsCardLines(true).back(), "[select]: GO   [back]: DISABLE HINTS");
}

// The first block checks the rows of a fresh state. Then each change is made to a copy, and only
// the row it should alter is read again.
TEST(HelpCard, TheRowsFollowTheSettings) {
    tHelpState s;
    s.song = "Tune <1>";
    std::vector<std::string> rows = HelpCardRows(s);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0], "CONTROLS / CURRENT SETTINGS");
    EXPECT_EQ(rows[1], "[help]   Show / hide this help");
    EXPECT_EQ(rows[2], "[fps]   FPS: on");
    // A song's name is drawn as it is, whatever it holds.
    EXPECT_EQ(rows[4], "[next-song]   Next music: Tune \\<1\\>");
    // Play, sound, minimap and FPS are on in a fresh state, so only the song had to be set.
    EXPECT_EQ(rows[5], "[pause-music]   Music: playing");
    EXPECT_EQ(rows[6], "[mute]   Sound: on");
    EXPECT_EQ(rows[11], "[map]   Minimap: on");
    EXPECT_EQ(rows[14], "Alt+I   Feedback, with a screenshot");
    struct {
        const char* name;
        // The lambdas capture nothing, so they fit in a plain function pointer.
        void (*change)(tHelpState&);
        size_t row;
        const char* text;
    } changes[] = {
        {"graph", [](tHelpState& h) { h.fps = 2; }, 2, "[fps]   FPS: graph"},
        {"meter off", [](tHelpState& h) { h.fps = 0; }, 2, "[fps]   FPS: off"},
        {"paused", [](tHelpState& h) { h.musicPaused = true; }, 5, "[pause-music]   Music: paused"},
        {"no song", [](tHelpState& h) { h.song.clear(); }, 5, "[pause-music]   Music: none"},
        {"no song to skip to", [](tHelpState& h) { h.song.clear(); }, 4, "[next-song]   Next music: none"},
        {"muted", [](tHelpState& h) { h.soundOn = false; }, 6, "[mute]   Sound: off"},
        {"no sound card", [](tHelpState& h) { h.sound = false; }, 6, "[mute]   Sound: sound off"},
        {"no minimap", [](tHelpState& h) { h.minimap = false; }, 11, "[map]   Minimap: off"},
    };
    for (const auto& c : changes) {
        // A new copy each time, so that one row's change does not carry over into the next.
        tHelpState h = s;
        c.change(h);
        EXPECT_EQ(HelpCardRows(h)[c.row], c.text) << c.name;
    }
}

TEST(DeveloperOverlays, ThePerformanceLine) {
    // The car's time keeps one decimal, 1.26 to 1.3, and the sound shares keep none.
    EXPECT_EQ(PerformanceLine(1.26, 12.4, 3.4, 2, 16), "Car:1.3ms SFX:12% MUS:3% [2/16]");
}

// Each view over the track and the settings card draws under its own switch and not otherwise.
TEST(DeveloperOverlays, EachViewDrawsOnlyUnderItsSwitch) {
    // The debug switch governs the shake, steering and settings views together, and the contacts
    // switch only its own. The four rows are all the combinations of the two.
    struct {
        bool debug, contacts;
        uint8_t views;
    } rows[] = {{false, false, 0},
                {true, false, dvShake | dvSteering | dvSettings},
                {false, true, dvContacts},
                {true, true, dvShake | dvSteering | dvContacts | dvSettings}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int32_t(row.views));
        testing_support::UIScreen ui;
        testing_support::LoadSimTables();
        testing_support::TestGround ground(400, 400);
        tCar car(tCarChassis{}, ground);
        car.position = MakeV3D(200, 200, 0);
        // The picture before any view is drawn, to compare with the one after the flip.
        auto before = ui.Shown();
        // Each draw call answers with the bits of the views it drew, and these are joined into one
        // set.
        uint8_t drawn = DrawCarDeveloperViews(*Screen, car, 90, row.debug, row.contacts);
        drawn |= DrawSettingsCard(*Screen, tSettingsCardState{}, row.debug);
        // The drawing reaches the shown picture only after it is marked for upload and flipped.
        Screen->MarkForUpload(Screen->GetClientRect());
        Screen->Flip();
        auto after = ui.Shown();
        EXPECT_EQ(drawn, row.views);
        int32_t changed = 0;
        for (int32_t y = 0; y < after->height; y++)
            for (int32_t x = 0; x < after->width; x++) {
                RGBA a = after->GetPixel(x, y), b = before->GetPixel(x, y);
                // Alpha is left out, as only a change of colour would be seen.
                changed += a.r != b.r || a.g != b.g || a.b != b.b ? 1 : 0;
            }
        // The bits alone could claim a view that left no mark, so the pixels must agree: some
        // changed when a view was due, and none otherwise.
        EXPECT_EQ(changed > 0, row.views != 0) << changed;
    }
}

TEST(DeveloperOverlays, TheViewsLines) {
    TestMachine tm;
    testing_support::LoadSimTables();
    testing_support::TestGround ground(400, 400);
    tCar car(tCarChassis{}, ground);
    car.position = MakeV3D(200, 200, 3);
    car.controls.steer = -0.5f;
    std::vector<std::string> shake = ShakeViewLines(car);
    ASSERT_EQ(shake.size(), 4U);
    EXPECT_EQ(shake.front(), "SHAKE");
    EXPECT_EQ(shake.back(), "jolt 0%");
    // The steering keeps two decimals and the turn rate is rounded to a whole degree.
    EXPECT_EQ(SteeringViewLine(car, 42.4f), "steer -0.50  42 deg/s");
    std::vector<std::string> contacts = ContactsViewLines(car);
    // A heading and four lines after it, the first for the FL wheel.
    ASSERT_EQ(contacts.size(), 5U);
    EXPECT_EQ(contacts[0], "contacts");
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the text. What follows the wheel's name is not checked.
    EXPECT_EQ(contacts[1].rfind(" FL wheel ", 0), 0U) << contacts[1];
    tSettingsCardState st;
    // The one setting changed here; the other lines show the card's starting state.
    st.heatGrip = false;
    std::vector<std::string> card = SettingsCardLines(st);
    ASSERT_EQ(card.size(), 6U);
    EXPECT_EQ(card[0], "Car size 100%  (Shift+F7, Shift+F8)");
    EXPECT_EQ(card[1], "Car light flat  (Shift+F11)");
    EXPECT_EQ(card[2], "Camera lead, height lagged");
    EXPECT_EQ(card[3], "Special none  (Shift+S)");
    EXPECT_EQ(card[5], "Grip by tyre heat off  (Shift+H)");
}

// The catch-up line, and a line a car: its driver, how far along it is from the car the
// catch-up pulls toward, and a computer driver's skill over its own.
TEST(DeveloperOverlays, TheCatchUpLines) {
    TestMachine tm;
    testing_support::LoadSimTables();
    testing_support::TestGround ground(2400, 1400);
    ground.MakeLap(2);
    // The distance of 351.4 is shown as a whole number.
    EXPECT_EQ(CatchUpLine(2, 351.4, 120), "UP 2 (351)  CELLS 120");
    struct {
        const char* name;
        bool noHuman, dynamicBand, hold;
        float band;
        std::vector<std::string> lines;
    } rows[] = {
        {"a human: the band pulls to car 0", false, false, false, 0.5f,
         {"000 you ref", "001 AI -360 x1.500", "002 AI -640 x1.000"}},
        {"no human: nothing pulls", true, false, false, 0.5f, {"000 AI - x1.000", "001 AI - x1.500", "002 AI - x1.000"}},
        {"no human, the dynamic band: to second place", true, true, false, 0.5f,
         {"000 AI 360 x1.000", "001 AI ref x1.500", "002 AI -280 x1.000"}},
        {"held, the band off", false, false, true, 0, {"000 hold -", "001 AI - x1.500", "002 AI - x1.000"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tRaceSettings settings;
        // The band settings go in before the roster is made, because it takes them when it is
        // built.
        settings.drivers.band = row.band;
        settings.drivers.dynamicBand = row.dynamicBand;
        tRaceRoster r(settings);
        // The 2 counts the cars besides car 0, so there are three in all.
        r.Create(ground, 2, row.noHuman, {}, false);
        // Holding takes car 0 from its driver: its line reads hold, and it is no longer a car to
        // pull toward.
        if (row.hold) r.HoldPlayer(0.5f);
        // On the second lap: car 0 first (900 along), car 1 second (540), car 2 third (260).
        for (int32_t i = 0; i < 3; i++) {
            // The progress is read first and written back, so only the lap and the distance
            // change.
            tCarProgress p;
            r.GetProgress(i, p);
            p.lap = 1;
            // The distances are 900, 540 and 260. Measured from car 0 the others are at -360 and
            // -640; measured from car 1, second, they are 360 and -280.
            p.routePos.distance = float(900 - 400 * i + 40 * i * i);
            r.SetProgress(i, p);
        }
        // Car 1 drives at half again its own skill.
        r.SetCarSkill(1, -1, 0.5f);
        // Set after its own skill of 0.5, this gives 0.75 / 0.5 = x1.500. No tick runs before the
        // lines are made, so the catch-up cannot change it, and the other cars stay at x1.000.
        r.AIController(1)->SetSkill(0.75f);
        std::vector<std::string> lines = CatchUpCarLines(r);
        EXPECT_EQ(lines, row.lines);
    }
}

}  // namespace
