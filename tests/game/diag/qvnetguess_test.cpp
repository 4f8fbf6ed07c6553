/*
 * Checks two tools: the trace that gathers sample and draw rows in memory and writes them as two
 * CSV files per race, and the bot that turns smooth control values into a few fixed levels. The
 * trace has to be started with a folder; writing a race then empties the rows and the loss counts
 * for the next one. The bot keeps a level for a number of ticks and picks the levels so that their
 * average stays close to the wanted value. Both keep global state, so the tests that turn them on
 * turn them off again at the end.
 */
#include "game/diag/qvnetguess.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


TEST(NetGuess, LabelsCountsAndFiles) {
    struct tLabel {
        int32_t race;
        bool partial;
        const char* label;
    };
    // A label is the race number's last two digits, with a zero in front if needed, and P for a
    // partial race. Races 23 and 123 therefore share a label.
    for (tLabel c :
         {tLabel{7, false, "07"}, tLabel{7, true, "07P"}, tLabel{123, false, "23"}, tLabel{100, true, "00P"}})
        EXPECT_EQ(NetGuessLabel(c.race, c.partial), c.label) << c.race;

    TestMachine tm;
    ForceFolder("guess");
    uint32_t mark = LogLineCount();
    StartNetGuess("guess");
    EXPECT_EQ(NetGuessFolder(), "guess\\");
    EXPECT_NE(LogSince(mark).find("netguess: rows to guess\\"), std::string::npos);
    EXPECT_FALSE(NetGuessHasRows());

    tGuessSample s;
    s.tick = 42;
    s.car = 2;
    s.rtt = 31.5f;
    s.pc = {1, 128, 255, 0};
    s.af = {0, 1, 2, 3};
    // Three more than the buffer takes. Samples that find it full are dropped and counted, so
    // 24576 are kept and 3 are lost.
    for (int32_t k = 0; k < kGuessSampleRows + 3; k++) NetGuessSample(s);
    tGuessDraw d;
    d.tick = 43;
    d.car = 1;
    d.sync = 1;
    d.gap = 2.5f;
    // Draw rows have their own buffer and loss count: this one is kept although the samples are
    // full.
    NetGuessDraw(d);
    EXPECT_TRUE(NetGuessHasRows());
    EXPECT_EQ(NetGuessLostSamples(), 3);
    EXPECT_EQ(NetGuessLostDraws(), 0);

    mark = LogLineCount();
    WriteNetGuessRace(7, true);
    EXPECT_NE(LogSince(mark).find("netguess: race 07P samples=24576 lost=3 draws=1 lost=0"),
              std::string::npos)
        << LogSince(mark);
    EXPECT_FALSE(NetGuessHasRows());
    EXPECT_EQ(NetGuessLostSamples(), 0);

    std::string samples = tm.folder.Read("guess/NGS07P.CSV");
    std::string header = std::string(kGuessSampleHeader) + "\r\n";
    // An ASSERT, because the next line cuts the first data row out by the header's length.
    ASSERT_EQ(samples.compare(0, header.size(), header), 0);
    std::string first = samples.substr(header.size(), samples.find("\r\n", header.size()) - header.size());
    // Equal comma counts mean that the row has as many columns as the header, which breaks when a
    // field is added to just one of them.
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), std::count(header.begin(), header.end(), ','));
    EXPECT_EQ(first.rfind("42,0,2,", 0), 0u) << first;
    EXPECT_NE(first.find(",1,128,255,0,"), std::string::npos) << first;
    // The last 8 characters are the four af values with their commas, so these must stay the last
    // columns.
    EXPECT_EQ(first.substr(first.size() - 8), ",0,1,2,3") << first;
    size_t rows = 0;
    for (char ch : samples) rows += ch == '\n';
    // One line feed for each kept sample and one for the header.
    EXPECT_EQ(rows, size_t(kGuessSampleRows) + 1);
    EXPECT_EQ(tm.folder.Read("guess/NGD07P.CSV"),
              "tick,car,kind,near,sync,gap,turn,ahead\r\n43,1,0,0.00,1,2.50,0.000,0.00\r\n");
    StopNetGuess();
}

TEST(NetGuess, NoFolderNoTrace) {
    TestMachine tm;
    StartNetGuess("");
    NetGuessSample(tGuessSample{});
    NetGuessDraw(tGuessDraw{});
    EXPECT_FALSE(NetGuessActive());
    EXPECT_FALSE(NetGuessHasRows());
    // Without a folder a write must not fall back to the current one.
    WriteNetGuessRace(1, false);
    EXPECT_FALSE(tm.folder.Exists("NGS01.CSV"));
}

// The levels a channel gives for a steady value over a number of ticks.
std::vector<float> Levels(float value, float lo, float hi, int32_t n, int32_t ticks) {
    tKeysBotChannel c;
    c.ticks = 1 << 20;
    std::vector<float> out;
    for (int32_t t = 0; t < ticks; t++) out.push_back(KeysBotLevel(c, value, lo, hi, n));
    return out;
}

TEST(KeysBot, LevelsAverageTheValueAndHoldTheirTicks) {
    struct tCase {
        float value, lo, hi;
        int32_t n;
    };
    // Ranges from -1 are steering and may also use the middle level 0; ranges from 0 are pedals
    // and are either off or full.
    for (tCase c : {tCase{0.5f, -1, 1, 1}, tCase{0.5f, -1, 1, 10}, tCase{-0.3f, -1, 1, 4},
                    tCase{0.25f, 0, 1, 1}, tCase{0.7f, 0, 1, 10}, tCase{1, 0, 1, 5}, tCase{0, -1, 1, 3}}) {
        std::vector<float> levels = Levels(c.value, c.lo, c.hi, c.n, 1200);
        double sum = 0;
        // Counts the ticks that the present level has lasted.
        int32_t run = 0;
        for (size_t t = 0; t < levels.size(); t++) {
            float l = levels[t];
            EXPECT_TRUE(l == c.lo || l == c.hi || (c.lo != 0 && l == (c.lo + c.hi) / 2)) << l;
            sum += l;
            // At a change, run is the length of the level that just ended. If it equals t, that
            // level began at tick 0 and is the first one, which need not last n ticks. The level
            // cut off by the end of the loop is not checked either.
            if (t > 0 && l != levels[t - 1]) {
                // A level that was chosen after the first one lasts at least n ticks.
                if (t > size_t(run)) {
                    EXPECT_GE(run, c.n) << c.value << " n " << c.n << " at " << t;
                }
                run = 0;
            }
            run++;
        }
        // Over 1200 ticks the average must come within 0.02 of the value, however long the levels
        // are held.
        EXPECT_NEAR(sum / double(levels.size()), c.value, 0.02) << c.value << " n " << c.n;
    }
    // N = 1 and steer 0.5 alternates between 0 and 1.
    std::vector<float> one = Levels(0.5f, -1, 1, 1, 6);
    EXPECT_EQ(one, (std::vector<float>{0, 1, 0, 1, 0, 1}));
}

TEST(KeysBot, QuantisesControlsOnlyWhenOn) {
    tCarControls c{};
    c.steer = 3;  // clamped to 1 first
    c.accelerate = 1;
    c.brake = 0.0f;
    c.brakeHeld = 0.7f;
    SetKeysBotTicks(0);
    ResetKeysBot();
    // Works on a copy, so the second pass below starts from the same untouched controls. With the
    // bot off even the steer of 3 must come back unclamped.
    tCarControls same = c;
    KeysBotControls(same);
    EXPECT_EQ(same.steer, 3);
    EXPECT_EQ(same.brakeHeld, 0.7f);

    SetKeysBotTicks(8);
    ResetKeysBot();
    tCarControls q = c;
    KeysBotControls(q);
    EXPECT_EQ(q.steer, 1);
    EXPECT_EQ(q.accelerate, 1);
    EXPECT_EQ(q.brake, 0);
    EXPECT_EQ(q.brakeHeld, 0);
    // A hold that is too long is cut to the maximum, not refused.
    SetKeysBotTicks(500);
    EXPECT_EQ(KeysBotTicks(), kKeysBotMaxTicks);
    // The setting is global; left on, it would change the controls in later tests.
    SetKeysBotTicks(0);
}

}  // namespace
