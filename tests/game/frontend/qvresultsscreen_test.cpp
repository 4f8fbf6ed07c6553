// The texts of the championship's pages: verdicts, attempts, times and gaps, the round over, and
// the round's scenery they stand on.
#include "game/frontend/qvresultsscreen.h"

#include <gtest/gtest.h>

#include "engine/video/vescreen.h"
#include "game/track/qvscenery.h"
#include "game/race/qvraceover.h"
#include "support/screenrig.h"
#include "support/uiscreen.h"

namespace {

// A field of three: the player first in 1:00.0, a rival second, one that did not finish.
tResultsShown WonField(int32_t recordRank) {
    tResultsShown s;
    // Rows stand in finishing order. The car that did not finish carries both signs of it, a time
    // of -1 and the flag, and scores 0.
    s.field = {{"Ada Ferro", -1, 1, 60.0, false, 3}, {"Bo Lindqvist", -1, 2, 61.5, false, 2}, {"Cy Marr", -1, 3, -1, true, 0}};
    s.verdict = rvWon;
    s.lastRace = true;
    s.try_ = 1;
    s.recordRank = recordRank;
    return s;
}

// The field is the same for every case, so only the record rank can change the celebration, while
// the medals follow the finishing places and must not change with it.
TEST(ResultPages, AWonRaceWithATopTimeCelebratesAndTheRowsWearTheirMedals) {
    testing_support::UIScreen ui;
    for (const char* m : {"gfx/medal1s.p37", "gfx/medal2s.p37", "gfx/medal3s.p37"}) ui.CopyAsset(m);
    struct Case {
        // For ranks 1 to 3 the tier is 4 minus the rank, so the best time gets tier 3; rank 4 and
        // rank 0 both get none.
        int32_t rank, tier;
    } cases[] = {{1, 3}, {2, 2}, {3, 1}, {4, 0}, {0, 0}};
    for (const Case& c : cases) {
        tRaceResultsScene page(WonField(c.rank));
        ASSERT_TRUE(page.Load()) << c.rank;
        EXPECT_EQ(page.CelebrationTier(), c.tier) << c.rank;
        // The first two rows wear their medals' pictures; the car that did not finish none.
        for (int32_t place : {1, 2}) {
            const tPage* medal = page.View().SmallMedal(place);
            ASSERT_NE(medal, nullptr) << place;
            // The sample point lies a little left of the middle, 4 pixels above the lower edge. It
            // has to be fully opaque, since a see-through pixel would mix with the board and match
            // neither.
            int32_t mx = medal->width / 2 - 3, my = medal->height - 4;
            ASSERT_EQ(medal->GetPixel(mx, my).a, 255);
            int32_t row = place - 1;
            // The row's medal is centred on x 44 and on y 84 + row * 34 + 16, so the second place
            // (row 1) has its centre at y 134. Subtracting half the picture gives its corner, and
            // mx, my lead from there to the sample.
            RGBA shown = page.Board().GetPixel(44 - medal->width / 2 + mx, 84 + row * 34 + 16 - medal->height / 2 + my);
            EXPECT_TRUE(RGBAEqual(shown, medal->GetPixel(mx, my))) << "rank " << c.rank << ", place " << place;
        }
        // 90 frames of a sixtieth make the second and a half that the rocket check speaks of.
        for (int32_t i = 0; i < 90; i++) {
            page.Update(1.0 / 60);
            page.Draw();
        }
        // The counts are read before Leave, which stops the celebration.
        tCelebrationCounts counts = CelebrationCounts();
        EXPECT_EQ(counts.started, c.tier > 0) << c.rank;
        if (c.tier > 0) {
            EXPECT_EQ(counts.tier, c.tier);
            EXPECT_GT(counts.rockets + counts.sparks, 0) << "rockets are up after a second and a half";
            EXPECT_GT(counts.confettiShown, 0);
        }
        if (c.rank == 1) testing_support::WriteScreenShot("results-celebration", {Screen->canvas.get()}, 1);
        // CelebrationCounts is shared by all pages, not held by one. The cases of rank 4 and 0
        // come after celebrating ones and expect nothing started, so each page must be left before
        // the next is made.
        page.Leave();
        EXPECT_FALSE(CelebrationCounts().started) << "leaving the page stops it";
    }
}

// try_ is the try just driven, while the attempt text names the one to come: after try 1 it reads
// ATTEMPT 2 OF 3, and after try 2 the final-attempt line joins it. The last race changes the line
// for a win or another go, but not for a lost round.
TEST(ResultPages, VerdictTextsFollowTheTryAndTheRace) {
    struct Case {
        tRaceVerdict verdict;
        bool last;
        int32_t try_;
        const char *title, *line, *prompt, *attempt, *finalAttempt;
    } cases[] = {
        {rvWon, false, 1, "WELL DONE", "YOU PROGRESS TO THE NEXT TRACK.", "[select]: NEXT TRACK", "", ""},
        {rvWon, true, 3, "WELL DONE", "YOU WIN THE ROUND.", "[select]: CONTINUE", "", ""},
        {rvAgain, false, 1, "NOT THIS TIME", "WIN 1ST PLACE TO PROGRESS.", "[select]: TRY AGAIN", "ATTEMPT 2 OF 3", ""},
        {rvAgain, true, 2, "NOT THIS TIME", "WIN 1ST PLACE TO WIN THE ROUND.", "[select]: TRY AGAIN", "ATTEMPT 3 OF 3",
         "THIS IS YOUR FINAL ATTEMPT"},
        {rvOut, false, 3, "OUT OF TRIES", "THE ROUND IS LOST.", "[select]: CONTINUE", "", ""},
        {rvOut, true, 3, "OUT OF TRIES", "THE ROUND IS LOST.", "[select]: CONTINUE", "", ""},
    };
    for (const Case& c : cases) {
        tResultTexts t = ResultTexts(c.verdict, c.last, c.try_);
        EXPECT_EQ(t.title, c.title) << c.line;
        EXPECT_EQ(t.line, c.line);
        EXPECT_EQ(t.prompt, c.prompt) << c.line;
        EXPECT_EQ(t.attempt, c.attempt) << c.line;
        EXPECT_EQ(t.finalAttempt, c.finalAttempt) << c.line;
    }
}

TEST(ResultPages, TimesGapsAndMedals) {
    EXPECT_EQ(ResultTimeText(0, false), "0:00.0");
    EXPECT_EQ(ResultTimeText(58.935, false), "0:58.9");
    EXPECT_EQ(ResultTimeText(125.3, false), "2:05.3");
    EXPECT_EQ(ResultTimeText(12.0, true), "DID NOT FINISH");
    EXPECT_EQ(ResultGapText(58.9, 58.9, true), "-");
    // The true gap is 0.395 s, so the text cannot come from cutting off the digits after the
    // tenth, which would give +0.3.
    EXPECT_EQ(ResultGapText(59.33, 58.935, false), "+0.4");
    EXPECT_EQ(ResultGapText(70.0, 58.9, false), "+11.1");
    EXPECT_EQ(ResultGapText(58.0, 58.9, false), "+0.0");  // never below 0
    EXPECT_EQ(ResultGapText(-1, 58.9, false), "");       // no time
    EXPECT_EQ(ResultGapText(60, -1, false), "");         // the leader has none
    // The medal's number is the place itself for 1 to 3, and 0 stands for none; a retired car gets
    // 0 even in place 1.
    EXPECT_EQ(ResultMedal(1, false), 1);
    EXPECT_EQ(ResultMedal(3, false), 3);
    EXPECT_EQ(ResultMedal(4, false), 0);
    EXPECT_EQ(ResultMedal(1, true), 0);
    // The last race of several is the FINAL, and a round of a single race carries no title at all.
    EXPECT_EQ(RaceTitle(1, 3), "RACE 1");
    EXPECT_EQ(RaceTitle(3, 3), "FINAL");
    EXPECT_EQ(RaceTitle(1, 1), "");
}

// One struct is changed step by step, so each check rests on every field set above it; moving a
// line changes what the later ones test.
TEST(ResultPages, RoundOverKinds) {
    tRoundOverShown s;
    s.round = 2;
    s.leader = "Bo Lindqvist";
    s.reached = 3;
    s.tracks = 3;
    // No place has been set yet, so the victory texts come from the struct's starting values.
    tRoundOverTexts won = RoundOverTexts(s);
    EXPECT_EQ(won.title, "VICTORY");
    EXPECT_EQ(won.subtitle, "ROUND 2 CHAMPION");
    EXPECT_EQ(won.prompt, "[select]: CONTINUE");
    // rfind from position 0 can only match at the very start, so this checks the beginning of the
    // text and leaves what follows the colour mark open.
    EXPECT_EQ(won.progress.rfind("YOU MADE IT TO TRACK 3 OUT OF 3 <rgb(", 0), 0u);
    s.place = 2;
    s.tied = true;
    EXPECT_EQ(RoundOverTexts(s).title, "SO CLOSE, BUT NOT THIS TIME");
    EXPECT_EQ(RoundOverTexts(s).subtitle, "LEVEL ON POINTS   BO LINDQVIST WINS THE ROUND");
    s.tied = false;
    s.place = 3;
    EXPECT_EQ(RoundOverTexts(s).subtitle, "3RD ON POINTS   BO LINDQVIST WINS THE ROUND");
    // The place is still 3 here, yet the prompt now offers to restart the round where the won
    // round's offered to continue.
    s.lostOnTries = true;
    EXPECT_EQ(RoundOverTexts(s).title, "NOT THIS TIME");
    EXPECT_EQ(RoundOverTexts(s).prompt, "[select]: RESTART ROUND");
    // Tip 4 is disabled, so a single draw of it among the 200 would fail the loop.
    for (int32_t i = 0; i < 200; i++) EXPECT_TRUE(RoundTipEnabled(DrawRoundTip()));
    EXPECT_FALSE(RoundTipEnabled(4));
}

TEST(ResultPages, TheRoundOverPageWearsTheLargeMedalOfItsPlace) {
    testing_support::UIScreen ui;
    for (const char* m : {"gfx/medal1.p37", "gfx/medal2.p37", "gfx/medal3.p37"}) ui.CopyAsset(m);
    struct Case {
        int32_t place;
        bool lostOnTries, medal;
    } cases[] = {{1, false, true}, {3, false, true}, {4, false, false}, {2, true, false}};
    // A medal needs a place from 1 to 3 and a round not lost on tries: place 2 with lostOnTries
    // set has none.
    for (const Case& c : cases) {
        tRoundOverShown s;
        s.place = c.place;
        s.lostOnTries = c.lostOnTries;
        s.leader = "Bo Lindqvist";
        tRoundOverScene page(s);
        ASSERT_TRUE(page.Load()) << c.place;
        const tPage* medal = page.Medal();
        ASSERT_EQ(medal != nullptr, c.medal) << c.place;
        if (!medal) continue;
        EXPECT_EQ(medal->width, 28) << "the large picture, not the small one";
        page.Draw();
        // The spot is the medal's upper left corner, so the sample offsets are added to it
        // directly, unlike the rows' medals above, which are placed by their centre.
        tPoint at = RoundOverMedalSpot(*medal);
        int32_t mx = medal->width / 2 - 3, my = medal->height - 6;
        ASSERT_EQ(medal->GetPixel(mx, my).a, 255);
        EXPECT_TRUE(RGBAEqual(page.Board().GetPixel(at.x + mx, at.y + my), medal->GetPixel(mx, my))) << c.place;
        page.Leave();
    }
}

// Named the round's scenery, the result and round-over pages stand on it once it has loaded,
// and on the plain backdrop until then.
TEST(ResultPages, TheyStandOnTheRoundsSceneryOnceItHasLoaded) {
    testing_support::UIScreen ui;
    for (const char* f : {"s.ini", "s.j37", "sa.dat", "sa.j37", "sl.dat", "sl.p37", "ss.p37"})
        ui.CopyAsset(std::string("scenery/meadow/") + f);
    // This view is loaded apart from the pages to give the picture they are compared with. It must
    // outlive the loop, because picture refers into its scenery.
    tSceneryView alone;
    alone.Open("meadow");
    while (!alone.LoadStep("test", 0)) {
    }
    const tPage& picture = alone.Scenery()->Picture();
    // Alpha is left out, so only the visible colour has to match.
    auto sameColour = [](RGBA a, RGBA b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    tResultsShown results = WonField(0);
    results.scenery = "meadow";
    tRoundOverShown over;
    over.place = 4;
    over.leader = "Bo Lindqvist";
    over.scenery = "meadow";
    tRaceResultsScene resultsPage(results);
    tRoundOverScene overPage(over);
    for (tBoardScene* page : {static_cast<tBoardScene*>(&resultsPage), static_cast<tBoardScene*>(&overPage)}) {
        SCOPED_TRACE(page->ClassName());
        ASSERT_TRUE(page->Load());
        page->Draw();
        // Taken after the first Draw and before any Update, while the page still stands on its
        // backdrop.
        const RGBA backdrop = page->Board().GetPixel(1, 1);
        // Two seconds of frames give the page time to load its scenery step by step.
        for (int32_t i = 0; i < 120; i++) {
            page->Update(1.0 / 60);
            page->Draw();
        }
        EXPECT_TRUE(sameColour(page->Board().GetPixel(1, 1), picture.GetPixel(1, 1)));
        // Were the backdrop the same colour at this pixel, the check above would pass without any
        // scenery.
        EXPECT_FALSE(sameColour(backdrop, picture.GetPixel(1, 1))) << "the backdrop stood in while it loaded";
        page->Leave();
    }
}

}  // namespace
