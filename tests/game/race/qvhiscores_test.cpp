// The high-score file: ranks, the file's round trip through the save-file set and a restart,
// damaged files put aside, folding, the deletion of recordings no table names, and the world
// times' curve.
#include "game/race/qvhiscores.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/vemd5.h"
#include "engine/core/vesavefile.h"
#include "engine/core/vestream.h"
#include "game/race/qvworldtimes.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

const char* kFile = "scores/hiscores.dat";

// A machine with the game's save files; everything put back at the end.
struct ScoreRun {
    // Declared first and so built before Start runs and destroyed after Stop: the save files are
    // opened and closed while the machine's folder is there.
    TestMachine tm;
    ScoreRun() { Start(); }
    ~ScoreRun() { Stop(); }
    // The save-file set must be up before the game's saves are registered in it; Stop takes them
    // down in the opposite order.
    void Start() {
        InitSaveFile();
        RegisterSaves();
        ClearFolderList();
    }
    void Stop() {
        ClearWorldTimes();
        DoneSaves();
        DoneSaveFile();
        ClearFolderList();
    }
    // Drops what is held in memory but keeps the machine's folder, so what a test finds afterwards
    // came from disk.
    void Restart() {
        Stop();
        Start();
    }
    // Each call builds a new object, which loads the tables from the score file as it is made.
    tHiScores Scores() const { return tHiScores("", "", kDefaultScoreSalt); }
};

// Brook, track version 1, game 0.11 and three laps by default. The world times name the same race
// "[brook 1 3 0]": track, track version, laps and the game's major number.
tHsKey Key(const std::string& track = "brook", int32_t laps = 3) {
    tHsKey k;
    k.track = track;
    k.trackMajor = 1;
    k.gameMajor = 0;
    k.gameMinor = 11;
    k.laps = laps;
    return k;
}

// The digest made again over changed bytes, so that only the change is wrong.
void Redigest(tBytes& b) {
    // The digest covers the 44 bytes of the salt and then the body without its last 16 bytes,
    // which is where the digest itself goes. The body must hold at least those 16 bytes, or the
    // length would wrap round.
    tMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, kDefaultScoreSalt, 44);
    MD5Update(ctx, b.data(), int64_t(b.size() - 16));
    tMD5Digest d;
    MD5Final(ctx, d);
    std::copy(d.begin(), d.end(), b.end() - 16);
}

// Fills in only what ranking and saving need; a test sets laps, fingerprint or replay itself when
// it wants them.
tHsRecord Cell(uint32_t raceMs, uint32_t lapMs, uint32_t stamp, const std::string& driver = "Kit") {
    tHsRecord c;
    c.raceMs = raceMs;
    c.bestLapMs = lapMs;
    c.stamp = stamp;
    c.driver = driver;
    c.car = "wedge";
    return c;
}

TEST(HiScores, RanksPlaceEqualTimesAfterAndNothingPastTen) {
    ScoreRun run;
    tHiScores s = run.Scores();
    // In an empty table any time comes first.
    EXPECT_EQ(s.RaceRank(Key(), Cell(50000, 1, 1)), 1);
    // The table is now full: races from 60000 to 69000 in steps of 1000, and laps from 20000 to
    // 20009.
    for (uint32_t i = 0; i < 10; i++) ASSERT_TRUE(s.Submit(Key(), Cell(60000 + 1000 * i, 20000 + i, i + 1), nullptr).saved);
    struct {
        const char* name;
        uint32_t race, lap;
        int32_t raceRank, lapRank;
    } rows[] = {
        {"best of all", 59000, 19000, 1, 1},
        {"equal to the best", 60000, 20000, 2, 2},
        {"between", 62500, 20002, 4, 4},
        {"equal to the tenth", 69000, 20009, 0, 0},
        {"slower than all", 70000, 30000, 0, 0},
    };
    // A rank is one more than the number of entries as fast or faster. 62500 has 60000, 61000 and
    // 62000 before it and is 4th; a lap of 20002 ties with the third and is 4th too. A tie with
    // the tenth would be 11th, which reads as 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(s.RaceRank(Key(), Cell(r.race, r.lap, 99)), r.raceRank);
        EXPECT_EQ(s.LapRank(Key(), Cell(r.race, r.lap, 99)), r.lapRank);
    }
    // A time that places nowhere writes nothing.
    std::string before = run.tm.folder.Read(kFile);
    tHsResult none = s.Submit(Key(), Cell(70000, 30000, 50), nullptr);
    EXPECT_EQ(none.raceRank, 0);
    // The whole file is compared, so even a rewrite with other bytes would show.
    EXPECT_EQ(run.tm.folder.Read(kFile), before);
}

TEST(HiScores, TablesSurviveARestartAndCutLongNames) {
    ScoreRun run;
    {
        // The object lives only in this block, so nothing of it can reach the checks after the
        // restart.
        tHiScores s = run.Scores();
        tHsRecord c = Cell(61234, 20100, 7, "Evangelina Quorvexia");
        c.laps[0] = 20100;
        c.fingerprint = "0123abcd";
        EXPECT_TRUE(s.Submit(Key(), c, nullptr).saved);
        EXPECT_TRUE(s.Submit(Key("canyon", 5), Cell(90000, 17000, 8), nullptr).saved);
    }
    run.Restart();
    tHiScores s = run.Scores();
    ASSERT_EQ(s.tables.size(), 2u);
    const tHsRecord& c = s.tables[0].race.at(0);
    // A driver's name keeps 12 characters: ten letters, the space and the Q.
    EXPECT_EQ(c.driver, "Evangelina Q");
    EXPECT_EQ(c.raceMs, 61234u);
    EXPECT_EQ(c.laps[0], 20100u);
    EXPECT_EQ(c.fingerprint, "0123abcd");
    // One submitted race fills a cell in the race list and one in the lap list.
    EXPECT_EQ(s.tables[0].lap.size(), 1u);
    // The entry is found by its stamp as well as its time. Stamp 8 was given to the canyon race,
    // so brook has no such entry and the rank is 0.
    EXPECT_EQ(s.GroupRank("brook", 3, 7, 61234), 1);
    EXPECT_EQ(s.GroupRank("brook", 3, 8, 61234), 0);
    // The body has the layout's size: head, two tables of one race and one lap cell, digest.
    tBytes body = s.Body();
    // 16 for the head, 288 for each table and 16 for the digest make 608 bytes.
    EXPECT_EQ(body.size(), 16u + 2 * (32 + 2 * 128) + 16);
    // Another salt does not check out.
    tHiScores other("", "", "another integrity text of forty-four letters");
    // The salt goes into the digest, so a file written under another one is refused whole and the
    // object starts without tables.
    EXPECT_TRUE(other.tables.empty());
}

// Each row damages a copy of one good body in one way. The reasons also show the order of the
// checks: length, version, digest, then the tables.
TEST(HiScores, DamagedFilesGiveTheirReasonsAndArePutAside) {
    ScoreRun run;
    tHiScores s = run.Scores();
    s.Submit(Key(), Cell(61000, 20000, 1), nullptr);
    tBytes good = s.Body();
    tBytes version2 = good;
    // Bytes 4 and 5 hold the version, low byte first. The digest is wrong now too, but the version
    // is looked at before it.
    StoreLE16(version2.data() + 4, 2);
    tBytes flipped = good;
    // Byte 40 lies in the first table's head, which runs from 16 to 47; one changed bit is enough
    // to spoil the digest.
    flipped[40] ^= 1;
    tBytes longer = good;
    // The extra byte goes in before the digest, so the last 16 bytes are still the digest's place.
    longer.insert(longer.end() - 16, uint8_t(0));
    tBytes counted = good;
    // Bytes 6 and 7 hold the number of tables; the body promises two and has one.
    StoreLE16(counted.data() + 6, 2);
    tBytes tooMany = good;
    // Byte 27 of a table's head is its number of race cells, and a list holds ten at most.
    tooMany[16 + 27] = 11;
    struct {
        const char* name;
        tBytes bytes;
        bool redigest;
        const char* reason;
    } rows[] = {
        {"too short", tBytes(20, 0), false, "is too short"},
        {"version 2", version2, false, "is not a version 1 score file"},
        {"a changed byte", flipped, false, "does not check out"},
        {"a byte past the tables", longer, true, "has bytes past its tables"},
        {"a second table not there", counted, true, "is cut short"},
        {"eleven race cells", tooMany, true, "has a table it cannot read"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Without a matching digest the parser would stop there and never reach the fault this row
        // is about.
        if (r.redigest) Redigest(r.bytes);
        std::string reason;
        EXPECT_FALSE(s.Parse(r.bytes, reason));
        EXPECT_EQ(reason, r.reason);
        // The object still holds a table when the first row is parsed, so a failed parse must
        // clear what was there before.
        EXPECT_TRUE(s.tables.empty());
    }
    // A damaged file on disk is put aside and the game goes on without tables.
    std::string file = run.tm.folder.Read(kFile);
    // In the body's layout this is the fourth byte before the 16-byte digest, so a table cell
    // changes and the digest does not.
    file[file.size() - 20] ^= 0x55;
    run.tm.folder.Write(kFile, file);
    run.Restart();
    // Set after the restart, so only what the loading logs is looked at.
    tLogMark mark;
    tHiScores damaged = run.Scores();
    EXPECT_TRUE(damaged.tables.empty());
    EXPECT_TRUE(mark.Has("does not check out"));
    // The damaged bytes are kept under another name instead of being lost.
    EXPECT_TRUE(run.tm.folder.Exists("scores/hiscores.bad"));
}

// The two tables share track, track version and laps and differ in 0.10 against 0.11. They are
// folded when the file is loaded, and the newer minor number stays.
TEST(HiScores, TablesThatDifferOnlyInTheMinorVersionAreFolded) {
    ScoreRun run;
    tHiScores s = run.Scores();
    tHsTable a, b;
    a.track = b.track = "brook";
    a.laps = b.laps = 3;
    a.trackMajor = b.trackMajor = 1;
    a.gameMinor = 10;
    b.gameMinor = 11;
    for (uint32_t i = 0; i < 8; i++) {
        a.race.push_back(Cell(60000 + 2000 * i, 20000 + i, 100 + i));
        b.race.push_back(Cell(61000 + 2000 * i, 19000 + i, 200 + i));
    }
    b.race[0].raceMs = 60000;  // a tie: the smaller stamp first
    b.race[0].stamp = 50;
    s.tables = {a, b};
    // The tables were set directly, so the file now holds both unfolded.
    ASSERT_TRUE(s.Save());
    run.Restart();
    tLogMark mark;
    tHiScores folded = run.Scores();
    ASSERT_EQ(folded.tables.size(), 1u);
    EXPECT_EQ(folded.tables[0].gameMinor, 11);
    // Of sixteen races the ten fastest stay: 60000 twice, then 62000 and each full thousand up to
    // 69000. Both lists lose their races from 70000 on.
    ASSERT_EQ(folded.tables[0].race.size(), 10u);
    EXPECT_EQ(folded.tables[0].race[0].stamp, 50u);
    EXPECT_EQ(folded.tables[0].race[1].stamp, 100u);
    EXPECT_TRUE(mark.Has("hiscores: brook 0.11 folded into one table"));
}

// A recording goes away in the submission that pushes its last mention out of the tables. Each
// list holds ten entries, so ten better times are needed to clear one.
TEST(HiScores, ARecordingIsDeletedOnlyWhenNoTableNamesItAndItHasTheKeptForm) {
    ScoreRun run;
    tHiScores s = run.Scores();
    // The first entry keeps a recording; it is in both lists.
    run.tm.folder.Write("scores/261227/05501200.ply", "QPLY");
    run.tm.folder.Write("scores/elsewhere.ply", "QPLY");
    // Stands in for the step that keeps a recording, and answers with the path for the entry. The
    // path is captured by value, since the returned function outlives the parameter.
    auto keep = [](const std::string& path) { return [path](const std::string&) { return path; }; };
    tHsResult first = s.Submit(Key(), Cell(60000, 30000, 1), keep("scores\\261227\\05501200.ply"));
    EXPECT_EQ(first.replay, "scores\\261227\\05501200.ply");
    EXPECT_EQ(s.tables[0].race[0].replay, "scores\\261227\\05501200.ply");
    // A path of another form is never deleted.
    s.tables[0].race.push_back(Cell(99999, 99999, 2));
    // At 99999 it is the slowest race and in the race list only, so the faster races below leave
    // no table naming it.
    s.tables[0].race.back().replay = "scores\\elsewhere.ply";
    // Ten faster races push it out of the race list; the lap list still names it.
    for (uint32_t i = 0; i < 10; i++) s.Submit(Key(), Cell(50000 + i, 40000 + i, 10 + i), nullptr);
    // The new races have laps from 40000 up, slower than this entry's 30000, so it still leads the
    // lap list.
    EXPECT_TRUE(run.tm.folder.Exists("scores/261227/05501200.ply"));
    EXPECT_TRUE(run.tm.folder.Exists("scores/elsewhere.ply"));
    // Ten faster laps push it out of the lap list too.
    tLogMark mark;
    // Races from 90000 up place nowhere in the full race list, so only the lap list changes.
    for (uint32_t i = 0; i < 10; i++) s.Submit(Key(), Cell(90000 + i, 10000 + i, 30 + i), nullptr);
    EXPECT_FALSE(run.tm.folder.Exists("scores/261227/05501200.ply"));
    EXPECT_TRUE(mark.Has("hiscores: scores\\261227\\05501200.ply is in no table now, deleted"));
    EXPECT_TRUE(run.tm.folder.Exists("scores/elsewhere.ply"));
}

// The form is scores, a folder of six digits and a name of eight digits with .ply, joined by
// backslashes. The refused rows have a digit too few, a letter in the folder, another ending, a
// step upward, a drive, forward slashes, or nothing.
TEST(HiScores, OnlyAKeptCopysNameMayBeDeleted) {
    struct {
        const char* path;
        bool kept;
    } rows[] = {
        {"scores\\261227\\05501200.ply", true},  {"scores\\261227\\0550120.ply", false},
        {"scores\\26122x\\05501200.ply", false}, {"scores\\261227\\05501200.plx", false},
        {"scores\\..\\261227\\0550.ply", false}, {"c:\\scores\\261227\\05501200.ply", false},
        {"scores/261227/05501200.ply", false},   {"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsKeptReplayName(r.path), r.kept) << r.path;
}

// A curve is a list of place:time points, read from the section that matches the key. The canyon
// section before it must be passed over, and blanks around the equals sign do not matter.
TEST(WorldTimes, PlacesTimesOnTheCurveAndNamesThePlace) {
    ScoreRun run;
    tHsKey key = Key("brook", 3);
    LoadWorldTimesText(key, "# the curve\n[canyon 1 3 0]\ndrivers=5\nat=1:1\n[brook 1 3 0]\ndrivers = 1000\nat = 1:60000 100:70000\n");
    struct {
        uint32_t ms;
        int32_t place, drivers;
    } rows[] = {{59000, 1, 1000}, {60000, 1, 1000}, {65000, 51, 1000}, {70000, 100, 1000}, {75000, 0, 0}};
    // 65000 is half way from 60000 to 70000, so the place is 1 + 99 / 2 = 50.5, rounded to 51. A
    // time before the first point gets the first place; one past the last point gets no place and
    // no number of drivers.
    for (const auto& r : rows) {
        // The -1 would show an output that was left unset.
        int32_t place = -1, drivers = -1;
        WorldPlace(r.ms, place, drivers);
        EXPECT_EQ(place, r.place) << r.ms;
        EXPECT_EQ(drivers, r.drivers) << r.ms;
    }
    EXPECT_EQ(WorldPermille(37, 1000), 37);
    // 37 of 1000 is 3.7 percent, shown as 4.
    EXPECT_EQ(WorldText(37, 1000), "TOP 4%");
    EXPECT_EQ(WorldText(1, 1000), "WORLD RECORD");
    EXPECT_EQ(WorldText(2, 1000), "2ND IN THE WORLD");
    EXPECT_EQ(WorldText(3, 1000), "3RD IN THE WORLD");
    EXPECT_EQ(WorldText(7, 1000), "7TH IN THE WORLD");
    EXPECT_EQ(WorldTier(1, 1000), 3);
    EXPECT_EQ(WorldTier(9, 1000), 2);
    // The same place 11 counts differently by the size of the field: 5.5 in a thousand still earns
    // a tier, 11 in a thousand does not.
    EXPECT_EQ(WorldTier(11, 2000), 1);
    EXPECT_EQ(WorldTier(11, 1000), 0);
    EXPECT_EQ(WorldTier(37, 1000), 0);
    EXPECT_EQ(WorldTier(0, 0), 0);
    // A curve out of order gives no place; a missing section neither.
    LoadWorldTimesText(key, "[brook 1 3 0]\ndrivers=1000\nat=1:60000 1:70000\n");
    // Both points say place 1, so the places do not rise and the curve is refused.
    int32_t place = -1, drivers = -1;
    WorldPlace(60000, place, drivers);
    // The first curve gave place 1 for this time; a refused text leaves nothing of it behind.
    EXPECT_EQ(place, 0);
    LoadWorldTimesText(Key("ring"), "[brook 1 3 0]\ndrivers=1000\nat=1:60000\n");
    WorldPlace(60000, place, drivers);
    EXPECT_EQ(place, 0);
}

// Only the first two numbers are taken. The v in front and the b behind are passed over, and the
// third number is ignored.
TEST(HiScores, GameVersionNumbersSkipWhatIsNotADigit) {
    int32_t major = -1, minor = -1;
    GameVersionNumbers("0.11.2", major, minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 11);
    GameVersionNumbers("v1.2b", major, minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);
}

}  // namespace
