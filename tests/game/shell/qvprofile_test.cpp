// The player profile: reading and writing profile.ini, its upgrades from every older format, a
// damaged file put aside, the queries without a profile, and the changes that save.
#include "game/shell/qvprofile.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "game/content/qvpackage.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

const char* kHeader = "# quorvex profile 11 0.11.2\r\n";

// A machine with the game's save-file set and the profile file registered, and a package of
// two rounds; everything put back at the end.
struct ProfileRun {
    TestMachine tm;
    ProfileRun() { Start(); }
    ~ProfileRun() { Stop(); }
    void Start() {
        InitSaveFile();
        RegisterSaves();
        RegisterProfileFile();
        ClearProfile();
        tPackage p;
        p.name = "test";
        p.rounds = {{"meadow", "meadow", {"track11", "brook"}}, {"desert", "desert", {"canyon"}}};
        UsePackage(p);
    }
    void Stop() {
        ClearProfile();
        ClearPackage();
        DoneSaves();
        DoneSaveFile();
    }
    // A later run of the game over the same folder.
    void Restart() {
        Stop();
        Start();
    }
    std::string Body() const {
        std::string all = tm.folder.Read("profile.ini");
        return all.substr(all.find("\r\n") + 2);
    }
};

std::string Lines(const tStrings& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Profile, ReadsWritesAndKeepsTheChampionshipsSections) {
    ProfileRun run;
    run.tm.folder.Write("profile.ini", std::string(kHeader) +
                                           "[round]\r\nrace = 2\r\n\r\n"
                                           "[player]\r\n"
                                           "; a comment that is lost\r\n"
                                           "name = Evangelina Q. Smith\r\n"
                                           "portrait = ada\r\n"
                                           "races = 12\r\nwins = x\r\nrounds = -3\r\nroundwins = 3\r\n"
                                           "best = 2\r\nperfects = 1\r\ngiven = 0000000a\r\n"
                                           "open = brook canyon\r\nsecrets = glyde postie\r\n"
                                           "hintsseen = brake\r\nseen = 0.11\r\ncar = wedge\r\n"
                                           "records = track11/3:1:41250:00C0FFEE bad:2:xx:1 :1:2:3 canyon/4:2:52000:\r\n"
                                           "lastwin = round:2 race:1 track:canyon car:van ms:61000 specials:1 try:2 licence:2 when:1A2B3C4D\r\n"
                                           "lastwin = round:1 race:3 track:brook car:hatch ms:50000 specials:0 try:1 licence:1 when:00000001\r\n"
                                           "lastwin = round:1 race:3 track:brook car:wedge ms:49000 specials:0 try:3 licence:1 when:00000002\r\n"
                                           "lastwin = round:0 race:3 track:none\r\n"
                                           "paint = hatch main:ff0000 second:00ff00 trim:0000ff\r\n"
                                           "paint = van main:ff0000 second:00ff00\r\n"
                                           "paint = truck scheme:7\r\n"
                                           "paint = scheme:1\r\n"
                                           "flavour = plain\r\n"
                                           "[driver.ada]\r\nplace = 1\r\n");
    tLogMark mark;
    ReadProfile();
    const tProfile& p = Profile();
    ASSERT_TRUE(HasProfile());
    EXPECT_EQ(p.name, "Evangelina Q");  // the first 12 characters
    EXPECT_EQ(PlayerName(), "Evangelina Q");
    EXPECT_EQ(p.races, 12);
    EXPECT_EQ(p.wins, 0);
    EXPECT_EQ(p.rounds, 0);
    // Three round wins without round or furthest lines: round 2, furthest 1.
    EXPECT_EQ(p.round, 2);
    EXPECT_EQ(p.furthest, 1);
    EXPECT_EQ(p.given, 10u);
    // The old code word is brought up to the code that took its place.
    EXPECT_EQ(p.secrets, "glyde kov");
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].key, "track11/3");
    EXPECT_EQ(p.records[0].time, 41250u);
    EXPECT_EQ(p.records[0].code, 0x00C0FFEEu);
    EXPECT_FALSE(p.recordsPending);
    // Two last wins for one race leave the later; the list is in round, then race order.
    ASSERT_EQ(p.lastwin.size(), 2u);
    EXPECT_EQ(p.lastwin[0].car, "wedge");
    EXPECT_EQ(p.lastwin[1].track, "canyon");
    // Two colours and no scheme is no paint; scheme 7 is 2.
    ASSERT_EQ(p.paint.size(), 2u);
    EXPECT_TRUE(p.paint[0].custom);
    EXPECT_EQ(ProfilePaintFor("truck").scheme, 2);
    EXPECT_FALSE(ProfilePaintFor("van").custom);
    EXPECT_EQ(ProfilePaintFor("van").scheme, 0);
    EXPECT_TRUE(mark.Has("profile: Evangelina Q (ada)"));

    ASSERT_TRUE(SaveProfile());
    EXPECT_EQ(run.Body(),
              "[player]\r\nname = Evangelina Q\r\nportrait = ada\r\nraces = 12\r\nwins = 0\r\nrounds = 0\r\n"
              "roundwins = 3\r\nround = 2\r\nfurthest = 1\r\nbest = 2\r\nopen = brook canyon\r\nsecrets = glyde kov\r\n"
              "hintsseen = brake\r\nperfects = 1\r\ngiven = 0000000A\r\nseen = 0.11\r\ncar = wedge\r\n"
              "records = track11/3:1:41250:00C0FFEE\r\n"
              "lastwin = round:1 race:3 track:brook car:wedge ms:49000 specials:0 try:3 licence:1 when:00000002\r\n"
              "lastwin = round:2 race:1 track:canyon car:van ms:61000 specials:1 try:2 licence:2 when:1A2B3C4D\r\n"
              "paint = hatch main:ff0000 second:00ff00 trim:0000ff\r\npaint = truck scheme:2\r\n\r\n"
              "[round]\r\nrace = 2\r\n\r\n[driver.ada]\r\nplace = 1\r\n");
    EXPECT_TRUE(mark.Has("profile: saved Evangelina Q (ada)"));
    // What was written reads back the same.
    tStrings written = ProfileSectionLines();
    ReadProfile();
    EXPECT_EQ(Lines(ProfileSectionLines()), Lines(written));
}

TEST(Profile, RecordsWaitForTheScoreBoardWhenTheFileHasNone) {
    ProfileRun run;
    run.tm.folder.Write("profile.ini", std::string(kHeader) + "[player]\r\nname = Kit\r\n");
    ReadProfile();
    EXPECT_TRUE(Profile().recordsPending);
    EXPECT_EQ(Lines(ProfileSectionLines()).find("records"), std::string::npos);
    tProfileScoreTable table = {
        {"track11/3", 1, {{"", "kit", 100, 1}, {"a race", "Bo", 200, 2}, {"a race", "KIT", 300, 3}, {"again", "kit", 400, 4}}},
        {"canyon/4", 1, {{"a race", "Someone", 500, 5}}},
    };
    tLogMark mark;
    TakeRecordsFromScoreBoard(table);
    ASSERT_EQ(Profile().records.size(), 1u);
    EXPECT_EQ(Profile().records[0].time, 300u);
    EXPECT_TRUE(mark.Has("profile: 1 records taken from the score board"));
    EXPECT_NE(run.Body().find("records = track11/3:1:300:00000003\r\n"), std::string::npos);

    // A record is replaced by a lower time, and by a higher one once the table has lost the old.
    ProfileSetRecord(table, "track11/3", 1, 350, 9);
    EXPECT_EQ(Profile().records[0].time, 300u);
    EXPECT_FALSE(ProfileChanged());
    ProfileSetRecord(table, "track11/3", 1, 250, 9);
    EXPECT_EQ(Profile().records[0].time, 250u);
    EXPECT_TRUE(ProfileChanged());
    ProfileSetRecord(table, "track11/3", 1, 275, 8);
    EXPECT_EQ(Profile().records[0].time, 275u);
    ProfileSetRecord(table, "canyon/4", 1, 600, 6);
    EXPECT_EQ(Profile().records.size(), 2u);

    // An empty records line is no pending list.
    run.tm.folder.Write("profile.ini", std::string(kHeader) + "[player]\r\nname = Kit\r\nrecords =\r\n");
    ReadProfile();
    EXPECT_FALSE(Profile().recordsPending);
}

// Each older format the game has written comes up to the current one; the fourth code is given
// to a player of format 2 or older named like it.
TEST(Profile, UpgradesFromEveryOlderFormat) {
    for (int32_t v = 1; v < kProfileFormat; v++) {
        SCOPED_TRACE(v);
        ProfileRun run;
        run.tm.folder.Write("profile.ini", "# quorvex profile " + std::to_string(v) +
                                               " 0.11.2\r\n[player]\r\n# quorvex 0.9.14\r\nname = Moxie \r\nraces = 4\r\n");
        ReadProfile();
        ASSERT_TRUE(HasProfile());
        EXPECT_EQ(Profile().races, 4);
        EXPECT_EQ(Profile().secrets, v <= 2 ? "moxie" : "");
    }
    // A file with no header of its own is judged by the game version of its old header line.
    struct tOld {
        const char* header;
        bool gainsTheCode;
    };
    for (tOld c : {tOld{"", true}, tOld{"# quorvex 0.9.9\r\n", true}, tOld{"# quorvex 0.9.11\r\n", true},
                   tOld{"# quorvex 0.9.12\r\n", false}, tOld{"# quorvex 0.10.3\r\n", false}, tOld{"# quorvex 1.2\r\n", false}}) {
        SCOPED_TRACE(c.header);
        ProfileRun run;
        run.tm.folder.Write("profile.ini", std::string(c.header) + "[player]\r\nname = moxie\r\nsecrets =\r\n");
        ReadProfile();
        EXPECT_EQ(Profile().secrets, "") << "a secrets key of its own is kept";
        run.tm.folder.Write("profile.ini", std::string(c.header) + "[player]\r\nname = moxie\r\n");
        run.Restart();
        ReadProfile();
        EXPECT_EQ(Profile().secrets, c.gainsTheCode ? "moxie" : "");
    }
    EXPECT_EQ(ProfileFormatGuess("# quorvex 0.10.0\r\n"), 6);
    EXPECT_EQ(ProfileFormatGuess("# quorvex 0.11.1\r\n"), 7);
    EXPECT_EQ(ProfileFormatGuess("# quorvex 0.9.13.2\r\n"), 4);
}

TEST(Profile, ADamagedFileIsPutAsideAndANewProfileMadeWithNothingElseLost) {
    ProfileRun run;
    const std::string damaged = "# quorvex config 11 0.11.2\r\n[player]\r\nname = Old\r\n";
    run.tm.folder.Write("profile.ini", damaged);
    run.tm.folder.Write("config.ini", "# quorvex config 6 0.11.2\r\nlaps=3\r\n");
    tLogMark mark;
    ReadProfile();
    EXPECT_FALSE(HasProfile());
    EXPECT_TRUE(mark.Has("profile (profile.ini): its label is not one this game writes there; moved to profile.bad, "
                         "and not saved again this run"));
    EXPECT_TRUE(mark.Has("error window: SAVE FILE PUT ASIDE"));
    EXPECT_EQ(run.tm.folder.Read("profile.bad"), damaged);
    EXPECT_FALSE(run.tm.folder.Exists("profile.ini"));

    // A new profile this run is kept in memory: its save is refused, and says so.
    SetPlayerName("Newbie");
    CountProfileRace(1, 4);
    EXPECT_FALSE(SaveProfile());
    EXPECT_TRUE(ProfileChanged());
    EXPECT_TRUE(mark.Has("profile: not saved; its changes are kept for the next save"));

    // The next run makes it; the damaged file and the settings are as they were.
    run.Restart();
    ReadProfile();
    EXPECT_FALSE(HasProfile());
    SetPlayerName("Newbie");
    EXPECT_TRUE(SaveProfile());
    EXPECT_NE(run.Body().find("name = Newbie\r\n"), std::string::npos);
    EXPECT_EQ(run.tm.folder.Read("profile.bad"), damaged);
    EXPECT_EQ(run.tm.folder.Read("config.ini"), "# quorvex config 6 0.11.2\r\nlaps=3\r\n");
}

TEST(Profile, WithoutAProfileEveryQueryAnswersADefaultAndNothingIsSaved) {
    ProfileRun run;
    ReadProfile();
    EXPECT_FALSE(HasProfile());
    EXPECT_EQ(PlayerName(), "Racer");
    EXPECT_TRUE(ProfileRoundIsOpen("canyon"));
    EXPECT_EQ(ProfileCurrentRound(), 1);
    EXPECT_EQ(ProfileRoundFirstTrack(), "track11");
    EXPECT_EQ(ProfileGive({3, 40, 3}), (tInt32s{3, 3}));
    ProfileRoundPlayed();
    ProfileHintSeen("brake");
    SetProfileCar("van");
    EXPECT_FALSE(ProfileOpenRound("canyon"));
    EXPECT_FALSE(run.tm.folder.Exists("profile.ini"));
}

TEST(Profile, ChangesOfTheChampionshipSaveAtOnce) {
    ProfileRun run;
    SetPlayerName("Ada");
    EXPECT_EQ(QuorvexConfig.name, "Ada");
    EXPECT_FALSE(ProfileRoundIsOpen("canyon"));
    tLogMark mark;
    EXPECT_TRUE(ProfileOpenRound("canyon"));
    EXPECT_FALSE(ProfileOpenRound("canyon"));
    EXPECT_TRUE(mark.Has("profile: canyon open"));
    EXPECT_NE(run.Body().find("open = canyon\r\n"), std::string::npos);

    EXPECT_EQ(ProfileGive({3, 40, 3}), (tInt32s{3}));
    EXPECT_EQ(Profile().given, 8u);
    std::string before = run.Body();
    ProfileRoundResult(0, true);
    EXPECT_EQ(run.Body(), before);
    ProfileRoundResult(1, true);
    EXPECT_EQ(Profile().roundwins, 1);
    EXPECT_EQ(Profile().perfects, 1);
    EXPECT_EQ(Profile().best, 1);

    // Passing round 1 opens round 2 and raises the licence; past the last round it starts over.
    struct tTier {
        int32_t furthest, tier;
    };
    for (tTier t : {tTier{0, 1}, tTier{1, 2}, tTier{2, 3}, tTier{5, 3}}) {
        tProfile& p = const_cast<tProfile&>(Profile());
        p.furthest = t.furthest;
        EXPECT_EQ(ProfileSkillTier(), t.tier) << t.furthest;
    }
    const_cast<tProfile&>(Profile()).furthest = 0;
    ProfileRoundPassed(1);
    EXPECT_EQ(ProfileCurrentRound(), 2);
    EXPECT_EQ(ProfileRoundFirstTrack(), "canyon");
    EXPECT_TRUE(mark.Has("profile: licence PRO"));
    ProfileRoundPassed(2);
    EXPECT_EQ(Profile().round, 1);

    // Paints: a default paint removes the car's line.
    tPlayerPaint paint;
    paint.car = "van";
    paint.scheme = 1;
    SetPaint(paint);
    EXPECT_NE(run.Body().find("paint = van scheme:1\r\n"), std::string::npos);
    paint.scheme = 0;
    SetPaint(paint);
    EXPECT_EQ(run.Body().find("paint = van"), std::string::npos);

    // Race counts wait for the exit procedure.
    CountProfileRace(1, 1);
    CountProfileRace(1, 4);
    EXPECT_TRUE(ProfileChanged());
    EXPECT_NE(run.Body().find("races = 0\r\n"), std::string::npos);
    SaveProfileIfOpen();
    EXPECT_FALSE(ProfileChanged());
    EXPECT_NE(run.Body().find("races = 2\r\nwins = 1\r\n"), std::string::npos);

    // Starting over deletes the file and names the player Racer again.
    StartOverProfile();
    EXPECT_FALSE(HasProfile());
    EXPECT_EQ(QuorvexConfig.name, "Racer");
    EXPECT_FALSE(run.tm.folder.Exists("profile.ini"));
    // The championship's own lines are written without a player section while there is none.
    EXPECT_TRUE(ProfileLines({"[round]", "race = 1"}));
    EXPECT_EQ(run.Body(), "[round]\r\nrace = 1\r\n");
}

}  // namespace
