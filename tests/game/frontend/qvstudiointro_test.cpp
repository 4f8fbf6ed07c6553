// The studio intro: the day's roll, the forced readings, the captions, the timing, the cues and
// the dice coming to rest on the faces they rolled.
#include "game/frontend/qvstudiointro.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/sound/vesound.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

namespace {

// Two separate random streams go into a roll: the day's seed drives the first and the clock's the
// second. Both are built afresh in each call, so the same three arguments give the same roll
// again.
tRoll Roll(uint32_t daySeed, uint32_t timeSeed, int32_t setting = 0) {
    tIntroRandom day(daySeed), time(timeSeed);
    tRoll r;
    RollDice(day, time, setting, r);
    return r;
}

bool OneOf(const std::string& text, std::initializer_list<const char*> options) {
    for (const char* o : options)
        if (text == o) return true;
    return false;
}

}  // namespace

TEST(StudioIntro, ADaysRollIsTheSameWhateverTheClock) {
    uint32_t seed = IntroDaySeed(2026, 12, 27, 0x5A3B1234u);
    EXPECT_EQ(seed, IntroDaySeed(2026, 12, 27, 0x5A3B1234u));
    EXPECT_NE(seed, IntroDaySeed(2026, 12, 28, 0x5A3B1234u));
    EXPECT_NE(seed, IntroDaySeed(2026, 12, 27, 0x5A3B1235u));
    // The day's seed stays fixed from here on and the second seed alone changes, so a difference
    // in the dice or the reading could come only from the clock's stream leaking into them.
    tRoll first = Roll(seed, 1);
    for (uint32_t clock : {2u, 77u, 123456u}) {
        tRoll again = Roll(seed, clock);
        EXPECT_EQ(again.die1, first.die1);
        EXPECT_EQ(again.die2, first.die2);
        EXPECT_EQ(again.reading, first.reading);
        // The snake eyes joke puts its own text into line1 and may come up under one clock and not
        // under another. The captions can be compared only when neither roll carries it.
        if (!again.snakeEyesJoke && !first.snakeEyesJoke) {
            EXPECT_EQ(again.line1, first.line1);
        }
    }
    EXPECT_EQ(IntroSeedHash(0), 0u);
}

TEST(StudioIntro, DoubleOnesNeverComeUpAndEveryCaptionFitsItsSum) {
    std::set<std::string> readings;
    // The range has to be wide enough for each of the 36 readings, the golden one included, to
    // turn up at least once; the count after the loop fails if it is cut too short.
    for (uint32_t seed = 1; seed < 3000; seed++) {
        tRoll r = Roll(seed, seed * 7);
        ASSERT_FALSE(r.die1 == 1 && r.die2 == 1) << seed;
        ASSERT_GE(r.die1, 1);
        ASSERT_LE(r.die2, 6);
        readings.insert(r.reading);
        if (r.golden) {
            EXPECT_EQ(r.reading, "37");
            EXPECT_EQ(r.lineCount, 2);
        } else if (!r.snakeEyesJoke && !r.specialCaption) {
            EXPECT_EQ(r.lineCount, 1);
            EXPECT_FALSE(r.line1.empty());
        }
        if (r.tipDie >= 0) {
            // tipDie is the index of the die that tips over, negative when none does. A die tips
            // onto a neighbouring face, so neither the face it had nor the opposite one, 7 less
            // that face, can follow: a 2 may become 1, 3, 4 or 6 but not 5.
            int32_t face = r.tipDie == 0 ? r.die1 : r.die2;
            EXPECT_NE(r.tipFace, face);
            EXPECT_NE(r.tipFace, 7 - face);
        }
        if (r.snakeEyesJoke) {
            EXPECT_TRUE(OneOf(r.line1, {"NO SNAKE EYES. HOUSE RULES.", "SNAKE EYES? NOT TODAY"}));
        }
    }
    // Readings keep the order of the dice, so 34 and 43 count as two: 6 * 6 = 36 pairs, less 1,1,
    // is 35. No die has a 7, so 37 can't be a pair and adds one more.
    EXPECT_EQ(readings.size(), 36u) << "35 pairs without 1,1, and the golden 37";
}

TEST(StudioIntro, TheRollSettingForcesItsReading) {
    struct Row {
        int32_t setting;
        const char* reading;
    } rows[] = {{34, "34"}, {42, "42"}, {51, "51"}, {66, "66"}, {37, "37"}};
    for (const Row& row : rows) {
        for (uint32_t clock = 1; clock < 40; clock++) {
            tRoll r = Roll(99, clock, row.setting);
            ASSERT_EQ(r.reading, row.reading) << row.setting;
            // The joke takes the caption's place, so the texts below don't apply to it. The
            // reading is checked before this, as the joke must leave it alone.
            if (r.snakeEyesJoke) continue;
            switch (row.setting) {
            case 34:
                EXPECT_TRUE(OneOf(r.line1, {"SEVEN: AS PREDICTED", "SEVEN: PERFECTLY AVERAGE", "SEVEN: THE MOST LIKELY OUTCOME"}));
                break;
            case 42: EXPECT_EQ(r.line1, "FORTY-TWO: YES, BUT WHAT IS THE QUESTION?"); break;
            case 66: EXPECT_FALSE(r.golden); break;
            case 37:
                EXPECT_TRUE(r.golden);
                EXPECT_EQ(r.lineCount, 2);
                EXPECT_EQ(r.line1, "THIRTY-SEVEN");
                EXPECT_EQ(r.line2, "CRAZY, HOW DID THAT HAPPEN?");
                break;
            // 51 has just its reading checked here; its sting has a test further down.
            default: break;
            }
        }
    }
}

TEST(StudioIntro, TheDiceRestOnTheirFacesAndTheTimingHolds) {
    int32_t tips = 0, jokes = 0;
    for (uint32_t clock = 1; clock < 400; clock++) {
        for (int32_t setting : {0, 15, 37}) {
            // The time stream serves the roll first and the intro after it, in that order, as in
            // one run of the intro.
            tIntroRandom day(clock * 13), time(clock);
            tRoll r;
            RollDice(day, time, setting, r);
            tStudioIntro intro(r, nullptr, time);
            double settle = intro.SettleTime();
            // The end has two lower bounds and must keep both: the reading's own time plus 1.5 s,
            // and a fixed 1.3 s, or 3.9 s for the golden roll. The 1e-9 absorbs rounding in the
            // sums.
            EXPECT_GE(intro.EndTime(), settle + IntroReadingSeconds(r) + 1.5 - 1e-9);
            EXPECT_GE(intro.EndTime(), settle + (r.golden ? 3.9 : 1.3) - 1e-9);
            EXPECT_LE(intro.LoadingMark(), intro.EndTime());
            for (int32_t die = 0; die < 2; die++) {
                int32_t rolled = die == 0 ? r.die1 : r.die2;
                const tDieThrow& t = intro.Throws()[size_t(die)];
                EXPECT_LE(t.stopTime + 0.05, settle + 1e-6);
                EXPECT_EQ(intro.FaceShown(die, t.stopTime), rolled) << clock;
                // A die first stops on the face it rolled, and a tip comes between its stop and
                // the settling. With die1 = 2, tipDie = 0 and tipFace = 3, die 0 shows 2 at its
                // stopTime and 3 at the settle time.
                EXPECT_EQ(intro.FaceShown(die, settle), r.tipDie == die ? r.tipFace : rolled) << clock;
            }
            tips += r.tipDie >= 0;
            jokes += r.snakeEyesJoke;
            // The cues come in time order.
            const auto& cues = intro.Cues().cues;
            for (size_t i = 1; i < cues.size(); i++) EXPECT_LE(cues[i - 1].time, cues[i].time);
            EXPECT_GE(cues.size(), 6u);
        }
    }
    // Without these two counts the loop could pass with no tipping die and no joke among its
    // rolls, leaving those cases untested.
    EXPECT_GT(tips, 0);
    EXPECT_GT(jokes, 0);
}

TEST(StudioIntro, TheReadingFiftyOneBringsItsStingAndTheIntroDraws) {
    testing_support::UIScreen ui;
    // The sound folder is linked in before the intro starts, so that the sting's sample can be
    // found.
    std::filesystem::create_symlink(std::filesystem::path(QUORVEX_RES) / "sfx",
                                    std::filesystem::path(ui.tm.folder.path()) / "sfx");
    QuorvexConfig.roll = 51;
    std::unique_ptr<tStudioIntro> intro = StartStudioIntro();
    EXPECT_EQ(intro->Roll().reading, "51");
    ASSERT_NE(intro->Cues().sting, nullptr);
    EXPECT_EQ(intro->Cues().sting->name, "intro51");
    EXPECT_DOUBLE_EQ(intro->Cues().stingTime, 0.2);
    // The setting is read when an intro is started. The one made above keeps its 51, and it is the
    // one drawn below.
    QuorvexConfig.roll = 34;
    EXPECT_EQ(StartStudioIntro()->Cues().sting, nullptr);

    // Black under the veil at the start; felt and dice once they lie still.
    intro->Draw(*Screen, 0);
    RGBA start = Screen->canvas->GetPixel(160, 120);
    EXPECT_LT(start.r + start.g + start.b, 12);
    // Each shot is copied to a page of its own, because the next one clears and redraws the same
    // canvas.
    auto shot = [&](double t) {
        Screen->Clear();
        intro->Draw(*Screen, t);
        auto page = tPage::CreateSize(Screen->canvas->width, Screen->canvas->height, false);
        DrawPageAt(InitDrawContext(*page, dmCopy), *Screen->canvas, {0, 0});
        return page;
    };
    auto tumbling = shot(0.4), still = shot(intro->EndTime());
    // This point is near the left edge, well clear of the dice in the middle, so it shows bare
    // felt.
    RGBA felt = still->GetPixel(4, 120);
    EXPECT_GT(felt.g, felt.r);
    int32_t bright = 0;
    // The block is 130 by 60, or 7800 pixels, and a pixel counts when its red is above 200.
    for (int32_t y = 80; y < 140; y++)
        for (int32_t x = 100; x < 230; x++) bright += still->GetPixel(x, y).r > 200;
    EXPECT_GT(bright, 300) << "two ivory dice";
    testing_support::WriteScreenShot("studio-intro", {tumbling.get(), still.get()}, 2);
}
