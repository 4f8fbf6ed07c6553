// The championship's rules over finishing orders, ties and retirements, and its saved round.
#include "game/frontend/qvroundsave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/core/vesavefile.h"
#include "game/race/qvraceloop.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"

namespace {

// A round of the given races with the player as driver 0 and three rivals.
tRoundState Round(int32_t races) {
    tRoundState s;
    s.round = 1;
    // Tracks are named t1, t2 and so on; their number is what makes a race the last one.
    for (int32_t i = 0; i < races; i++) s.def.tracks.push_back("t" + std::to_string(i + 1));
    for (int32_t i = 0; i < kRoundDrivers; i++) {
        tRoundDriver d;
        // Drivers are named a, b, c, d by index, so driver 1 is the b of the notes below.
        d.name = std::string(1, char('a' + i));
        s.drivers.push_back(d);
    }
    return s;
}

// One try's result by driver: places[d] is the place driver d took, not the driver who came in at
// place d. Empty braces for out mean that nobody retired.
struct tTry {
    int32_t places[4];
    bool out[4];
};

// Points are 4 minus the place for places 1 to 4 and 0 beyond. A retirement finishes as 99 and
// scores nothing. First place wins on any try; otherwise the third try puts the player out and an
// earlier one gives another go.
TEST(RoundRules, PlacesGivePointsAndVerdicts) {
    struct Case {
        int32_t place;
        bool out;
        int32_t tries;
        int32_t finish, points;
        tRaceVerdict verdict;
    } cases[] = {
        {1, false, 1, 1, 3, rvWon},   {2, false, 1, 2, 2, rvAgain}, {3, false, 2, 3, 1, rvAgain},
        {4, false, 3, 4, 0, rvOut},   {5, false, 1, 5, 0, rvAgain}, {9, false, 1, 9, 0, rvAgain},
        {0, false, 1, 0, 3, rvAgain},  // a place below 1 is clamped for points only
        {1, true, 1, 99, 0, rvAgain}, {2, true, 3, 99, 0, rvOut},   {1, false, 3, 1, 3, rvWon},
    };
    for (const Case& c : cases) {
        int32_t finish = FinishPlace(c.place, c.out);
        EXPECT_EQ(finish, c.finish) << c.place << " " << c.out;
        EXPECT_EQ(PointsForPlace(c.place, c.out), c.points) << c.place << " " << c.out;
        // The verdict is given the finish, not the raw place: a retired car placed 1 comes in as
        // 99 and so does not win.
        EXPECT_EQ(RaceVerdict(finish, c.tries), c.verdict) << c.place << " " << c.out << " " << c.tries;
    }
    tRaceOutcome o;
    o.places[0] = 1;
    o.places[1] = 2;
    o.out[1] = true;
    EXPECT_EQ(PointsForPlace(o, 0), 3);
    EXPECT_EQ(PointsForPlace(o, 1), 0);
    // Driver 7 was given no place and gets 0 points, not the 3 that a place of 0 is worth in the
    // table above.
    EXPECT_EQ(PointsForPlace(o, 7), 0);
}

TEST(RoundRules, TriesKeepTheBestAndAWinCounts) {
    struct Case {
        const char* what;
        std::vector<tTry> tries;
        std::vector<tRaceVerdict> verdicts;
        // triesLeft is compared with s.tries, which counts the tries used up at the current race:
        // 0 after a win has moved the round on, 3 after three losses.
        int32_t race, triesLeft, best;
        int32_t totals[4];
        int32_t standings[4];
        bool perfect;
    } cases[] = {
        {"a first-try win", {{{1, 2, 3, 4}, {}}}, {rvWon}, 2, 0, 0, {3, 2, 1, 0}, {0, 1, 2, 3}, true},
        {"second, then third: the second place is kept, then a win counts its own points",
         {{{2, 1, 3, 4}, {}}, {{3, 1, 2, 4}, {}}, {{1, 3, 4, 2}, {}}},
         {rvAgain, rvAgain, rvWon}, 2, 0, 0, {3, 1, 0, 2}, {0, 3, 1, 2}, false},
        {"three losses end the round", {{{2, 1, 3, 4}, {}}, {{3, 1, 2, 4}, {}}, {{4, 1, 2, 3}, {}}},
         {rvAgain, rvAgain, rvOut}, 1, 3, 2, {0, 0, 0, 0}, {0, 1, 2, 3}, false},
        {"a retirement is worse than any place and keeps the finished try",
         {{{4, 1, 2, 3}, {}}, {{1, 2, 3, 4}, {true, false, false, false}}},
         {rvAgain, rvAgain}, 1, 2, 4, {0, 0, 0, 0}, {0, 1, 2, 3}, false},
        {"a retired rival scores nothing", {{{1, 2, 3, 4}, {false, true, false, false}}}, {rvWon}, 2, 0, 0,
         {3, 0, 1, 0}, {0, 2, 1, 3}, true},
    };
    for (const Case& c : cases) {
        // Each case starts a fresh round and scores its tries in order. Totals stay at 0 until the
        // race is won, and then only the winning try counts: places 1 3 4 2 give 3 1 0 2 points,
        // so the standings, a list of driver indexes, read 0 3 1 2.
        tRoundState s = Round(3);
        for (size_t i = 0; i < c.tries.size(); i++)
            EXPECT_EQ(ScoreTry(s, c.tries[i].places, c.tries[i].out).verdict, c.verdicts[i]) << c.what << " try " << i;
        EXPECT_EQ(s.race, c.race) << c.what;
        EXPECT_EQ(s.tries, c.triesLeft) << c.what;
        EXPECT_EQ(s.best, c.best) << c.what;
        EXPECT_EQ(s.perfect, c.perfect) << c.what;
        for (int32_t d = 0; d < 4; d++) {
            EXPECT_EQ(s.drivers[size_t(d)].total, c.totals[d]) << c.what << " driver " << d;
            EXPECT_EQ(s.standings[d], c.standings[d]) << c.what << " standing " << d;
        }
    }
}

TEST(RoundRules, KeptTryIsTheFirstOfEqualPlaces) {
    tRoundState s = Round(2);
    // The player is second both times while the rivals change places, so the rivals' kept values
    // tell which try was kept.
    tTry first{{2, 1, 3, 4}, {}}, second{{2, 3, 1, 4}, {}};
    EXPECT_TRUE(ScoreTry(s, first.places, first.out).kept);
    EXPECT_FALSE(ScoreTry(s, second.places, second.out).kept);
    EXPECT_EQ(s.drivers[1].keptPoints, 3);  // the first try's winner
    EXPECT_EQ(s.drivers[2].keptPlace, 3);
    EXPECT_EQ(s.best, 2);
    // A try that is not kept is still used up.
    EXPECT_EQ(s.tries, 2);
}

TEST(RoundRules, EqualTotalsGoByTheLastPlaceAndThePlayerYieldsAtTheEnd) {
    tRoundState s = Round(2);
    // Race 1: the player wins; at race 2 a second place, then a win.
    tTry one{{1, 2, 3, 4}, {}}, two{{2, 1, 3, 4}, {}}, won{{1, 2, 4, 3}, {}};
    ScoreTry(s, one.places, one.out);
    EXPECT_EQ(s.standings[0], 0);
    ScoreTry(s, two.places, two.out);  // a second place: no win, another try
    EXPECT_EQ(s.race, 2);
    // The player wins the final: 6 points against b's 4.
    ScoreTry(s, won.places, won.out);
    SortStandings(s);
    // 3 points from race 1 and 3 from the final; the second place between them added nothing, as
    // that try did not win.
    EXPECT_EQ(s.drivers[0].total, 6);
    // PlayerStanding counts from 1, while the standings array counts from 0.
    EXPECT_EQ(s.PlayerStanding(), 1);

    // Equal totals: the better last place first; at the round's end the rival goes ahead.
    tRoundState t = Round(1);
    t.drivers[0].total = 5;
    t.drivers[0].last = 1;
    t.drivers[1].total = 5;
    t.drivers[1].last = 2;
    t.drivers[2].total = 5;
    t.drivers[2].last = 3;
    t.drivers[3].total = 1;
    SortStandings(t);
    EXPECT_EQ(t.standings[0], 0);
    EXPECT_EQ(t.standings[1], 1);
    // Three drivers have 5 points, so the player drops behind both equal rivals and the order 0 1
    // 2 3 becomes 1 2 0 3. Driver 3, with 1 point, stays last.
    PlayerBehindEqualRivals(t);
    EXPECT_EQ(t.PlayerStanding(), 3);
    EXPECT_EQ(t.standings[0], 1);
    EXPECT_EQ(t.standings[1], 2);
    EXPECT_EQ(t.standings[3], 3);
    // Equal on both keys keeps the order.
    tRoundState u = Round(1);
    for (tRoundDriver& d : u.drivers) d.total = 2, d.last = 2;
    // The starting order is not that of the indexes, so a sort that fell back on the driver's
    // index would put 0 first and fail.
    u.standings[0] = 2, u.standings[1] = 0, u.standings[2] = 3, u.standings[3] = 1;
    SortStandings(u);
    EXPECT_EQ(u.standings[0], 2);
    EXPECT_EQ(u.standings[3], 1);
}

TEST(RoundRules, RivalsEaseAtLaterTries) {
    // The eases live in the shared configuration, so they are kept here and put back below, or
    // later tests would run with the changed ones.
    int32_t two = QuorvexConfig.try2Ease, three = QuorvexConfig.try3Ease;
    QuorvexConfig.try2Ease = 5;
    QuorvexConfig.try3Ease = 8;
    EXPECT_FLOAT_EQ(RivalSkillAtTry(1, 75, 10), 0.85f);
    // Base and extra are percentages added together before the try's ease comes off: 75 + 10 - 5 =
    // 80, and with the third try's 8 it is 77.
    EXPECT_FLOAT_EQ(RivalSkillAtTry(2, 75, 10), 0.80f);
    EXPECT_FLOAT_EQ(RivalSkillAtTry(3, 75, 10), 0.77f);
    EXPECT_FLOAT_EQ(TryEasePercent(4), 0);
    QuorvexConfig.try2Ease = 20;
    EXPECT_FLOAT_EQ(RivalSkillAtTry(2, 72, 0), 0.52f);
    QuorvexConfig.try2Ease = two;
    QuorvexConfig.try3Ease = three;
    for (int32_t i = 0; i < 50; i++) {
        float b = RandomBaseSkill();
        EXPECT_GE(b, 72.0f);
        EXPECT_LT(b, 78.0f);
    }
}

tSavedRound SampleSaved() {
    tSavedRound s;
    s.name = "Racer";
    s.driver = "ada";
    s.car = "hatch";
    s.colours[0] = MakeRGBA(255, 0, 0);
    s.scheme = 2;
    s.round = 2;
    s.race = 2;
    s.tries = 1;
    s.best = 3;
    s.hard = true;
    s.perfect = false;
    s.perfectSaved = true;
    // The round's driver, ada, is second in the list, so code that took entry 0 for the player
    // would show up.
    const char* names[] = {"bo", "ada", "cass", "dev"};
    for (int32_t i = 0; i < 4; i++) {
        tSavedDriver d;
        d.name = names[i];
        d.grid = i;
        d.last = i + 1;
        // Only the first race has points, 3 2 1 0 down the list; the other slots keep their -1,
        // which marks a race not yet scored.
        d.points[0] = 3 - i;
        d.keptPoints = i;
        d.keptPlace = 4 - i;
        d.colours[1] = MakeRGBA(0, 10 * i, 0);
        d.skill = 72.5f + float(i);
        s.drivers.push_back(d);
    }
    return s;
}

TEST(SavedRound, LinesReadBackAsWritten) {
    tSavedRound s = SampleSaved();
    tStrings lines = SavedRoundLines(s);
    EXPECT_EQ(lines[0], "; the championship under way, saved after every race");
    EXPECT_EQ(lines[1], "[profile]");
    EXPECT_EQ(lines[2], "version = 1");
    // Three colours of six hex digits each, red first and the two unset ones as zeros.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "colours = ff0000 000000 000000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[driver.cass]"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "points = 1 -1 -1 -1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kept = 2 2"), lines.end());
    tSavedRound r;
    ASSERT_TRUE(ParseSavedRound(lines, r));
    // Writing the read round out again and comparing the text checks every written field at once.
    EXPECT_EQ(SavedRoundLines(r), lines);
    EXPECT_TRUE(r.hard);
    // The -1 slots do not count: ada's points of 2 -1 -1 -1 total 2.
    EXPECT_EQ(r.drivers[1].Total(), 2);
    EXPECT_EQ(SavedRoundProblem(r, 3), "");
    tSavedRound none;
    EXPECT_FALSE(ParseSavedRound({"[other]", "x = 1"}, none));
}

TEST(SavedRound, DamagedRoundsAreRefusedOrReadAroundTheirFaults) {
    struct Case {
        const char* line;  // replaces the line that starts like it
        int32_t raceCount;
        std::string problem;
    } cases[] = {
        {"tries = 3", 3, "tries out of range"}, {"tries = -1", 3, "tries out of range"},
        {"race = 4", 3, "no such race"},        {"race = 0", 3, "no such race"},
        {"race = 2", 0, "no such race"},        {"best = -2", 3, "best below 0"},
        {"driver = ", 3, "no driver"},          {"tries = x", 3, ""},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy of the lines, so faults do not add up.
        tStrings lines = SavedRoundLines(SampleSaved());
        // The key is all that stands before the equals sign, its space included, so the line is
        // found whatever its value.
        std::string key = std::string(c.line).substr(0, std::string(c.line).find('='));
        for (std::string& l : lines)
            if (l.rfind(key, 0) == 0) l = c.line;
        tSavedRound r;
        // Reading succeeds even with values out of range; judging them is left to
        // SavedRoundProblem, which needs the number of races. A word in place of a number leaves
        // the default, so tries = x raises no problem.
        ASSERT_TRUE(ParseSavedRound(lines, r)) << c.line;
        EXPECT_EQ(SavedRoundProblem(r, c.raceCount), c.problem) << c.line;
    }
    // Word counts that do not fit leave the line out; a missing round counts as 1.
    tSavedRound r;
    ParseSavedRound({"[round]", "race = 1", "[driver.bo]", "points = 1 2 3", "kept = 1 2 3", "skill = fast"}, r);
    EXPECT_EQ(r.round, 1);
    // Points want four words and kept wants two, so both lines are dropped and the defaults stand,
    // as does the skill of 75 for a word that is no number.
    EXPECT_EQ(r.drivers[0].points[0], -1);
    EXPECT_EQ(r.drivers[0].keptPoints, 0);
    EXPECT_FLOAT_EQ(r.drivers[0].skill, 75);
    EXPECT_EQ(SavedRoundProblem(r, 3), "no driver");
}

TEST(SavedRound, PerfectIsWorkedOutWhenNotSaved) {
    tSavedRound s = SampleSaved();
    // At race 2 with no try used, only race 1 can speak against a perfect round. The player needs
    // its 3 points there with no rival holding 3 as well, and a try used at the current race
    // spoils it too.
    s.tries = 0;
    s.race = 2;
    s.drivers[1].points[0] = 3;  // ada, the player
    s.drivers[0].points[0] = 2;
    EXPECT_TRUE(WorkOutPerfect(s));
    s.drivers[0].points[0] = 3;
    EXPECT_FALSE(WorkOutPerfect(s));
    s.drivers[0].points[0] = 2;
    s.tries = 1;
    EXPECT_FALSE(WorkOutPerfect(s));
}

TEST(SavedRound, WeakestRivalsStandDown) {
    testing_support::TestMachine tm;
    tSavedRound s = SampleSaved();
    std::swap(s.drivers[0].grid, s.drivers[3].grid);  // dev first on the grid, bo last
    s.drivers[2].points[0] = 0;                        // cass and dev on 0 points
    s.drivers[3].points[0] = 0;
    // The grid now reads dev, ada, cass, bo with 0, 2, 0 and 3 points. One has to go, and of the
    // two on 0 cass stands further back.
    StandDown(s, 3);
    ASSERT_EQ(s.drivers.size(), 3u);
    // cass is the later of the two on 0 points; the player never stands down.
    EXPECT_EQ(s.drivers[0].name, "dev");
    EXPECT_EQ(s.drivers[1].name, "ada");
    EXPECT_EQ(s.drivers[2].name, "bo");
    // The grid is numbered anew without a gap: bo moves from 3 to 2.
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(s.drivers[size_t(i)].grid, i);
}

}  // namespace

namespace {

// A machine with the game's save-file set, the profile file and a package of one round.
struct RoundSaveRun {
    // As a member, the machine is made before the constructor's body and destroyed after the
    // destructor's, so its folder is there for both.
    testing_support::TestMachine tm;
    RoundSaveRun() {
        // The save file is set up before anything registers with it, and the destructor undoes
        // this in reverse. The profile and the package are shared state and are cleared at the end
        // so that nothing reaches the next test.
        InitSaveFile();
        RegisterSaves();
        RegisterProfileFile();
        ClearProfile();
        tPackage p;
        p.name = "test";
        p.rounds = {{"meadow", "meadow", {"track11", "brook", "ridge"}}};
        UsePackage(p);
        SetPlayerName("Racer");
    }
    ~RoundSaveRun() {
        ClearProfile();
        ClearPackage();
        DoneSaves();
        DoneSaveFile();
    }
};

TEST(SavedRound, AFailedSaveIsToldAndTheRoundIsKeptForTheNext) {
    RoundSaveRun run;
    // Where the file should go there is a folder: the save fails and says so.
    std::filesystem::create_directory(run.tm.folder.File("profile.ini"));
    tSavedRound s = SampleSaved();
    // The package has a single round, so the sample's round 2 would not exist in it.
    s.round = 1;
    EXPECT_FALSE(SaveRound(s));
    std::filesystem::remove(run.tm.folder.File("profile.ini"));
    // The round is still the profile's: the next save writes it, and it carries on as saved.
    EXPECT_TRUE(SaveProfile());
    // Reading the profile again makes the load below answer from the file rather than from what
    // memory still holds.
    ReadProfile();
    tSavedRound back;
    ASSERT_TRUE(LoadSavedRound(back));
    EXPECT_EQ(SavedRoundLines(back), SavedRoundLines(s));
    // Cleared, nothing is left to carry on; the player's own section stays.
    EXPECT_TRUE(ClearSavedRound());
    ReadProfile();
    EXPECT_FALSE(LoadSavedRound(back));
    EXPECT_EQ(PlayerName(), "Racer");
}

TEST(SavedRound, AStateSavedAndReadBackPlaysOnTheSame) {
    RoundSaveRun run;
    tRoundState st = Round(3);
    st.drivers[0].name = "ada";
    tTry won{{1, 3, 2, 4}, {}}, lost{{3, 1, 2, 4}, {}};
    ScoreTry(st, won.places, won.out);
    // The loss leaves a race half done, with one try used and a best place of 3, so the save has
    // to carry more than the totals.
    ScoreTry(st, lost.places, lost.out);
    ASSERT_TRUE(SaveRound(SavedFromState(st, "hatch")));
    ReadProfile();
    tSavedRound saved;
    ASSERT_TRUE(LoadSavedRound(saved));
    EXPECT_EQ(saved.car, "hatch");
    tRoundState back;
    StateFromSaved(saved, back);
    EXPECT_EQ(back.race, 2);
    EXPECT_EQ(back.tries, 1);
    EXPECT_EQ(back.best, 3);
    EXPECT_FALSE(back.perfect);
    // The player may have another index after reading back, so it is looked up through
    // back.player.
    EXPECT_EQ(back.drivers[size_t(back.player)].name, "ada");
    EXPECT_EQ(back.drivers[size_t(back.player)].total, 3);
    // The same win on both (the read-back drivers come in standing order): the same totals,
    // nothing counted twice.
    tTry next{{1, 2, 3, 4}, {}}, mapped{};
    // Places belong to driver indexes, so they are carried over by name. After race 1 the points
    // are ada 3, c 2, b 1, d 0, so the read-back order is ada c b d and the places 1 2 3 4 become
    // 1 3 2 4.
    for (size_t i = 0; i < back.drivers.size(); i++)
        for (size_t k = 0; k < st.drivers.size(); k++)
            if (st.drivers[k].name == back.drivers[i].name) mapped.places[i] = next.places[k];
    ScoreTry(st, next.places, next.out);
    ScoreTry(back, mapped.places, mapped.out);
    for (size_t i = 0; i < st.drivers.size(); i++) {
        const tRoundDriver& d = st.drivers[i];
        auto same = std::find_if(back.drivers.begin(), back.drivers.end(),
                                 [&](const tRoundDriver& b) { return b.name == d.name; });
        ASSERT_NE(same, back.drivers.end());
        EXPECT_EQ(same->total, d.total) << d.name;
    }
}

}  // namespace
