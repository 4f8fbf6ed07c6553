// The title banner's quips: the file's lines read or refused with their reasons, the dates of
// tagged quips, the day's shuffled choice and the banner's timing.
#include "game/frontend/qvquips.h"

#include <gtest/gtest.h>

#include "engine/video/vevgadriver.h"
#include "game/track/qvracetrack.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// A quip table read from a file of the scratch folder; emptied again at the end.
struct QuipFile {
    // The destructor's body runs before members are destroyed, so the table is emptied while the
    // test machine still stands.
    TestMachine tm;
    explicit QuipFile(const std::string& text) {
        tm.folder.Write("quips.dat", text);
        LoadQuips("quips.dat");
    }
    ~QuipFile() { FreeQuips(); }
};

// An empty result means the line was read; a refused line gives the parser's reason, which lets
// one table hold both cases.
std::string Reason(const std::string& line) {
    tQuip q;
    std::string reason;
    return ParseQuipLine(line, q, reason) ? "" : reason;
}

}  // namespace

TEST(Quips, LinesReadOrRefusedWithTheirReason) {
    struct Row {
        const char* line;
        const char* reason;  // "" when the line reads
    } rows[] = {
        {"[12-25] MERRY | CHRISTMAS", ""},
        {"[Christmas] HO HO HO", ""},
        {"[13-01] NOPE", "no tag [13-01]"},
        {"[birthday] CAKE", "no tag [birthday]"},
        {"[12-25 MERRY", "a [ with no ]"},
        {"<star> SHINE", "<star> has no glyph \"star\""},
        {"<purple:heart>", "<purple:heart> has no colour \"purple\""},
        {"<heart", "\"<heart\" has a < with no >"},
        {"WHY?", "\"WHY?\" has \"?\", which the sign font does not"},
        {"ONE||TWO", "a screen is empty"},
        {"ABCDEFGHIJ", ""},
        {"ABCDEFGHIJK", "\"ABCDEFGHIJK\" does not fit the banner, even squeezed"},
    };
    // The last two rows mark the width limit: ten letters still fit the banner, eleven do not.
    for (const Row& r : rows) EXPECT_EQ(Reason(r.line), r.reason) << r.line;
}

TEST(Quips, ScreensCarryTheirGlyphsAndInks) {
    tQuip q;
    std::string reason;
    ASSERT_TRUE(ParseQuipLine("<RED:heart>I<heart>it | plain", q, reason)) << reason;
    ASSERT_EQ(q.screens.size(), 2u);
    // Each glyph tag becomes one character, code 3 for the heart, and the letters come out in
    // capitals. The spaces around the bar are dropped.
    EXPECT_EQ(q.screens[0].text, "\3I\3IT");
    // Inks run parallel to the text, one for each of the five characters: heart, I, heart, I, T.
    // Index 2 is therefore the second heart, whose alpha of 0 marks that it has no colour of its
    // own.
    ASSERT_EQ(q.screens[0].inks.size(), 5u);
    EXPECT_EQ(q.screens[0].inks[0].r, 255);
    EXPECT_EQ(q.screens[0].inks[0].g, 40);
    EXPECT_EQ(q.screens[0].inks[2].a, 0) << "the plain heart has no ink of its own";
    EXPECT_TRUE(q.screens[1].inks.empty());
    EXPECT_EQ(q.screens[1].text, "PLAIN");
    // The same quip is parsed into again, so its earlier screens must be replaced, not added to,
    // for screen 0 to hold the new heart.
    ASSERT_TRUE(ParseQuipLine("<#FF00FF:heart>", q, reason)) << reason;
    EXPECT_EQ(q.screens[0].inks[0].r, 255);
    EXPECT_EQ(q.screens[0].inks[0].g, 0);
    EXPECT_EQ(q.screens[0].inks[0].b, 255);
}

TEST(Quips, FeastDaysAndDueDates) {
    int32_t month = 0, day = 0;
    EasterSunday(2025, month, day);
    // Month and day are packed into one number: 420 is April 20, 331 is March 31.
    EXPECT_EQ(month * 100 + day, 420);
    EasterSunday(2024, month, day);
    EXPECT_EQ(month * 100 + day, 331);
    // The fourth Thursday of November: in 2025 the month starts on a Saturday, so the Thursdays
    // are 6, 13, 20 and 27. That is why the 20th is not due further down.
    EXPECT_EQ(ThanksgivingDay(2025), 27);
    EXPECT_EQ(ThanksgivingDay(2026), 26);
    EXPECT_EQ(WeekdayOf(2025, 11, 1), 6);

    tQuip q;
    std::string reason;
    ASSERT_TRUE(ParseQuipLine("[12-25] MERRY|CHRISTMAS", q, reason));
    EXPECT_TRUE(QuipDue(q, 2025, 12, 25));
    EXPECT_FALSE(QuipDue(q, 2025, 12, 24));
    ASSERT_TRUE(ParseQuipLine("[easter] EGGS", q, reason));
    EXPECT_TRUE(QuipDue(q, 2025, 4, 20));
    ASSERT_TRUE(ParseQuipLine("[thanksgiving] PIE", q, reason));
    EXPECT_TRUE(QuipDue(q, 2025, 11, 27));
    EXPECT_FALSE(QuipDue(q, 2025, 11, 20));
    // A screen size is a tag but no date, so such a quip is not due even on a day that has feasts.
    ASSERT_TRUE(ParseQuipLine("[320x240] TALL", q, reason));
    EXPECT_FALSE(QuipDue(q, 2025, 12, 25));
}

TEST(Quips, TheFileLeavesOutBadLinesAndLogsWhy) {
    // The mark has to exist before the file object, whose constructor does the loading and so
    // writes the messages looked for below.
    tLogMark log;
    QuipFile f("; comment\nONE\n\n[13-01] BAD\nTWO|THREE\n");
    ASSERT_EQ(Quips().size(), 2u);
    EXPECT_EQ(Quips()[1].screens.size(), 2u);
    EXPECT_TRUE(log.Has("quips: left out \"[13-01] BAD\": no tag [13-01]"));
    EXPECT_TRUE(log.Has("quips: 2 from quips.dat"));
}

TEST(Quips, AMissingFileKeepsTheBannerOnTheName) {
    TestMachine tm;
    tLogMark log;
    LoadQuips("none.dat");
    EXPECT_TRUE(Quips().empty());
    EXPECT_TRUE(log.Has("quips: no none.dat, the banner keeps to QUORVEX"));
    tQuipBanner b;
    // A hundred steps of 0.1 s make about 10 s, well past the 4 s after which a quip would start.
    for (int i = 0; i < 100; i++) EXPECT_FALSE(AdvanceQuipBanner(b, 0.1, 2025, 6, 1, true).paint);
}

TEST(Quips, TheDaysChoiceIsFixedAndKeepsTallQuipsToTallScreens) {
    QuipFile f("[320x240] TALL\n[christmas] XMAS\n[12-25] MERRY\nA\nB\nC\n");
    // Table indices follow the file: 0 is the tall quip, 1 and 2 the two Christmas ones, 3 to 5
    // the untagged ones. The low screen drops only index 0, which leaves five of the six.
    tQuipList low = ShuffleQuips(2025, 12, 25, false), high = ShuffleQuips(2025, 12, 25, true);
    EXPECT_EQ(low, ShuffleQuips(2025, 12, 25, false));
    EXPECT_EQ(low.size(), 5u);
    EXPECT_EQ(high.size(), 6u);
    for (int32_t i : low) EXPECT_NE(i, 0) << "the tall quip on a 200-line screen";
    // The due quips come last, in table order.
    EXPECT_EQ(low[3], 1);
    EXPECT_EQ(low[4], 2);
    // A day earlier neither Christmas quip is due, which leaves the tall one and A, B and C.
    EXPECT_EQ(ShuffleQuips(2025, 12, 24, true).size(), 4u);
}

TEST(Quips, TheBannerShowsEachScreenASecondAndTheLastTwo) {
    QuipFile f("ONLY\n");
    tQuipBanner b;
    // Paint is set only on the step where the banner's text changes. The steps are quarter
    // seconds, which binary fractions hold exactly, so 3.75 + 0.25 reaches 4 with no rounding
    // error.
    auto step = [&](double seconds) { return AdvanceQuipBanner(b, seconds, 2025, 6, 1, false); };
    EXPECT_FALSE(step(3.75).paint);
    tQuipPaint p = step(0.25);  // 4 s of the name: the quip starts
    ASSERT_TRUE(p.paint);
    EXPECT_EQ(p.text, "ONLY");
    EXPECT_FALSE(step(1.75).paint) << "one screen stands 2 s";
    p = step(0.25);
    ASSERT_TRUE(p.paint);
    EXPECT_EQ(p.text, "") << "then the banner is empty";
    EXPECT_FALSE(step(0.25).paint);
    // The empty banner lasts half a second, two steps of 0.25, before the name returns.
    p = step(0.25);
    ASSERT_TRUE(p.paint);
    EXPECT_EQ(p.text, "QUORVEX");
    EXPECT_EQ(b.previous, 0);
    // With one quip in the choice it follows itself after the name's 4 s.
    step(4.0);
    EXPECT_EQ(b.current, 0);
}

TEST(Quips, TheBannerOfTheSampleTrackShowsTheQuipInItsInks) {
    // The quip has no tag, so it is in the choice whatever day the test runs on.
    QuipFile f("<red:heart> SPEED\n");
    testing_support::LoadSampleTerrains(f.tm);
    testing_support::InstallSampleTrack(f.tm, "track11");
    SetVideoDriver(nullptr);
    tRaceTrack track("tracks\\track11", nullptr, 0, false);
    ASSERT_TRUE(track.Load(kUnlimitedBudget));
    // Checked first because the cloth's number is cast to an unsigned index below, where a
    // negative one would become huge.
    ASSERT_GE(track.SignCloth(), 0);
    tQuipBanner b;
    ResetQuipBanner(b, &track);
    const tRect r = track.Signs().fields[size_t(track.SignCloth())].rect;
    auto crop = [&] {
        // A margin of 16 pixels on each side of the sign, with the corner held at 0 or above so
        // that the crop does not start outside the picture.
        tRect wide{std::max(0, r.x - 16), std::max(0, r.y - 16), r.w + 32, r.h + 32};
        auto page = tPage::CreateSize(wide.w, wide.h, false);
        DrawPage(InitDrawContext(*page, dmCopy), *track.Picture(), wide, {0, 0});
        // Sets the top byte of each pixel, the alpha, to full so that the crops are opaque in the
        // screenshot.
        for (int32_t i = 0; i < wide.w * wide.h; i++) page->pixels[i] |= 0xFF000000u;
        return page;
    };
    // Taken before the banner is stepped: this is the picture the quip is compared with.
    auto name = crop();
    b.time = 4;  // the name has stood its 4 s
    StepQuipBanner(b, track);
    EXPECT_EQ(b.current, 0);
    auto quip = crop();
    int32_t red = 0, changed = 0;
    for (int32_t i = 0; i < quip->width * quip->height; i++) {
        RGBA q = quip->GetPixel(i % quip->width, i / quip->width), n = name->GetPixel(i % quip->width, i / quip->width);
        // Each comparison adds 0 or 1, so both sums count pixels. Alpha is left out, and red is a
        // range, not one exact colour, so shaded pixels of the heart count too.
        changed += q.r != n.r || q.g != n.g || q.b != n.b;
        red += q.r > 180 && q.g < 90 && q.b < 100;
    }
    EXPECT_GT(changed, 20) << "the banner was painted again";
    EXPECT_GT(red, 4) << "a red heart";
    testing_support::WriteScreenShot("quip-banner", {name.get(), quip.get()}, 2);
}
