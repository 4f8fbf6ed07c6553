// The package table: its line checks, the files every round needs, and the choice of table.
#include "game/content/qvpackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// These tests write small package tables and one-byte round files into a test machine's folder,
// then compare what the reader, the file check and the selection return or report. The good
// two-round table here is shared: the reading, file-check and selection tests start from it, while
// the last test uses the sample assets. Selecting a package changes state that outlives a test, so
// the tests that select restore the setting and clear the package at the end.
const std::string kTable =
    "[package]\r\nname = cup\r\nbanner = THE CUP\r\nthanks1 = one\r\n"
    "[round1]\r\ntheme = meadow\r\nscenery = green\r\ntracks = aa bb\r\n"
    "[round2]\r\ntheme = desert\r\nscenery = sand\r\ntracks = cc\r\n";

// Every file the table above needs, under res\.
void WriteRoundFiles(TestMachine& tm) {
    // Five files a track, so aa needs aa.lvl, aa.p37, aah.p37, aat.p37 and aas.p37. One byte each
    // is enough, because the round check passes on them: it looks for the files, not at their
    // contents.
    for (const char* t : {"aa", "bb", "cc"})
        for (const char* suffix : {".lvl", ".p37", "h.p37", "t.p37", "s.p37"})
            tm.folder.Write(std::string("res/tracks/") + t + suffix, "x");
    for (const char* s : {"green", "sand"})
        for (const char* f : {"s.ini", "s.j37", "ss.p37"}) tm.folder.Write(std::string("res/scenery/") + s + "/" + f, "x");
}

TEST(Package, ReadsItsRoundsInOrder) {
    TestMachine tm;
    // The comment comes before the first section, where a key would be an error.
    tm.folder.Write("p.dat", "; a comment\r\n" + kTable);
    tPackage p = ReadPackageTable("p.dat");
    EXPECT_EQ(p.name, "cup");
    EXPECT_EQ(p.banner, "THE CUP");
    // The key counts from 1 and the list from 0, so thanks1 lands in thanks[0].
    EXPECT_EQ(p.thanks[0], "one");
    ASSERT_EQ(p.rounds.size(), 2u);
    EXPECT_EQ(p.rounds[0].tracks, (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(p.rounds[1].scenery, "sand");
}

TEST(Package, EveryMistakeOfATableStopsWithItsPlace) {
    struct tCase {
        std::string text;
        const char* error;
    };
    const std::string head = "[package]\r\nname = cup\r\n";
    const tCase cases[] = {
        {head + "[round2]\r\ntheme = a\r\n",
         "p.dat line 3: no section [round2] here: the rounds are [round1], [round2] and on, in order"},
        {head + "[extras]\r\n", "p.dat line 3: no section [extras] here: the rounds are [round1], [round2] and on, in order"},
        {"name = cup\r\n", "p.dat line 1: \"name\" is outside any section"},
        {head + "just words\r\n", "p.dat line 3: expected key=value"},
        {head + "colour = red\r\n", "p.dat line 3: [package] has no \"colour\""},
        {head + "[round1]\r\nlaps = 3\r\n", "p.dat line 4: a round has no \"laps\""},
        {head + "[round1]\r\ntheme = a\r\nscenery = b\r\ntracks = a b c d e\r\n", "p.dat line 6: a round has at most 4 tracks, not 5"},
        {head + "[round1]\r\ntracks = a b a\r\ntheme = x\r\n", "p.dat line 4: a is in the round twice"},
        {head + "[round1]\r\ntheme = a\r\nscenery = b\r\ntracks = a\r\n[round2]\r\ntheme = a\r\nscenery = b\r\ntracks = c a\r\n",
         "p.dat line 10: a is in round 1 too"},
        {head + "[round1]\r\nscenery = b\r\ntracks = a\r\n", "p.dat line 3: round 1 has no theme="},
        {head + "[round1]\r\ntheme = a\r\ntracks = a\r\n[round2]\r\n", "p.dat line 3: round 1 has no scenery="},
        {head + "[round1]\r\ntheme = a\r\nscenery = b\r\ntracks =\r\n", "p.dat line 3: round 1 has no tracks="},
        {head + "[round1]\r\ntheme = a\r\nscenery = b\r\n", "p.dat line 3: round 1 has no tracks="},
        {"[package]\r\nbanner = B\r\n[round1]\r\ntheme = a\r\nscenery = b\r\ntracks = a\r\n", "p.dat: [package] has no name="},
        {head, "p.dat: the package has no rounds"},
    };
    TestMachine tm;
    for (const tCase& c : cases) {
        tm.folder.Write("p.dat", c.text);
        EXPECT_EQ(ErrorOf([] { ReadPackageTable("p.dat"); }), c.error) << c.text;
    }
    EXPECT_EQ(ErrorOf([] { ReadPackageTable("none.dat"); }), "there is no package table none.dat");
}

// Each file a round needs, taken away in turn, is named; a J37 picture stands in for the P37.
TEST(Package, TheRoundCheckNamesEveryMissingFile) {
    TestMachine tm;
    tm.folder.Write("p.dat", kTable);
    tPackage p = ReadPackageTable("p.dat");
    WriteRoundFiles(tm);
    // The full set has to pass first, or a later message could come from a file that was never
    // there.
    EXPECT_EQ(ErrorOf([&] { CheckRoundFiles(p); }), "");
    struct tCase {
        const char* file;  // under res/, taken away
        const char* what;  // how the message names it
        const char* path;
    };
    // With bb.p37 gone and no J37 beside it, the message names bb.j37, while the h, t and s
    // pictures are named as P37.
    const tCase cases[] = {
        {"tracks/aa.lvl", "aa", "res\\tracks\\aa.lvl"},
        {"tracks/bb.p37", "bb", "res\\tracks\\bb.j37"},
        {"tracks/cc.p37", "cc", "res\\tracks\\cc.j37"},
        {"tracks/aah.p37", "aa", "res\\tracks\\aah.p37"},
        {"tracks/bbt.p37", "bb", "res\\tracks\\bbt.p37"},
        {"tracks/ccs.p37", "cc", "res\\tracks\\ccs.p37"},
        {"scenery/green/s.ini", "scenery green", "res\\scenery\\green\\s.ini"},
        {"scenery/sand/s.j37", "scenery sand", "res\\scenery\\sand\\s.j37"},
        {"scenery/sand/ss.p37", "scenery sand", "res\\scenery\\sand\\ss.p37"},
    };
    for (const tCase& c : cases) {
        std::string keep = tm.folder.Read(std::string("res/") + c.file);
        std::remove(tm.folder.File(std::string("res/") + c.file).c_str());
        EXPECT_EQ(ErrorOf([&] { CheckRoundFiles(p); }),
                  std::string("the package cup names ") + c.what + ", and " + c.path + " is missing");
        // Put back before the next case, so that one file at a time is missing and the message can
        // only be about that one.
        tm.folder.Write(std::string("res/") + c.file, keep);
    }
    // The J37 picture alone passes; baked props and live props want their pictures.
    std::remove(tm.folder.File("res/tracks/aa.p37").c_str());
    tm.folder.Write("res/tracks/aa.j37", "x");
    EXPECT_EQ(ErrorOf([&] { CheckRoundFiles(p); }), "");
    // The .dat makes its picture necessary: the check just passed with neither bba.dat nor bba.j37
    // there.
    tm.folder.Write("res/tracks/bba.dat", "x");
    EXPECT_EQ(ErrorOf([&] { CheckRoundFiles(p); }), "the package cup names bb, and res\\tracks\\bba.j37 is missing");
    // This closes the track's gap, so the next message must come from the scenery.
    tm.folder.Write("res/tracks/bba.j37", "x");
    tm.folder.Write("res/scenery/sand/sl.dat", "x");
    EXPECT_EQ(ErrorOf([&] { CheckRoundFiles(p); }), "the package cup names scenery sand, and res\\scenery\\sand\\sl.p37 is missing");
    // A name that would leave its folder is refused before any file is looked at.
    p.rounds[0].tracks[0] = "..\\..\\x";
    // The name is changed in the package already read, so the refusal comes from the round check
    // and not from the table's reader.
    EXPECT_NE(ErrorOf([&] { CheckRoundFiles(p); }).find("refused the name"), std::string::npos);
}

TEST(Package, TheSettingChoosesATableByName) {
    TestMachine tm;
    WriteRoundFiles(tm);
    const std::string saved = QuorvexConfig.package;
    tm.folder.Write("res/data/package.dat", kTable);
    QuorvexConfig.package = "";
    SelectPackage();
    EXPECT_EQ(CurrentPackage().name, "cup");
    // RoundTracks counts rounds from 1, and a round past the last gives an empty list, not an
    // error.
    EXPECT_EQ(RoundTracks(2), (std::vector<std::string>{"cc"}));
    EXPECT_TRUE(RoundTracks(3).empty());

    std::string other = kTable;
    // The 10 is the length of "name = cup". Only the name changes, so the round files already
    // written serve this table too.
    other.replace(other.find("name = cup"), 10, "name = mini");
    tm.folder.Write("res/packages/mini.dat", other);
    tm.folder.Write("res/packages/cup.dat", kTable);
    QuorvexConfig.package = "mini";
    SelectPackage();
    EXPECT_EQ(CurrentPackage().name, "mini");
    QuorvexConfig.package = "gold";
    EXPECT_EQ(ErrorOf([] { SelectPackage(); }), "--package=gold: no table in res\\packages\\ is the package gold");
    // The file is called copy but its table says mini, so the name inside the table decides, and
    // two tables claiming it are an error.
    tm.folder.Write("res/packages/copy.dat", other);
    QuorvexConfig.package = "mini";
    std::string twice = ErrorOf([] { SelectPackage(); });
    EXPECT_NE(twice.find(" are both the package mini"), std::string::npos) << twice;
    QuorvexConfig.package = saved;
    ClearPackage();
}

// The sample assets' championship: at least three rounds of eight tracks over three themes and
// sceneries, and every file its rounds need.
TEST(Package, TheSamplePackageHasEveryFile) {
    TestMachine tm;
    // The link leads to the real sample assets, so a write under res here would change them.
    std::filesystem::create_symlink(QUORVEX_RES, tm.folder.File("res"));
    const std::string saved = QuorvexConfig.package;
    QuorvexConfig.package = "";
    EXPECT_EQ(ErrorOf([] { SelectPackage(); }), "");
    const tRounds& rounds = PackageRounds();
    EXPECT_GE(rounds.size(), 3u);
    // Sets count distinct names, so a theme used by two rounds counts once.
    std::set<std::string> tracks, themes, sceneries;
    for (const tRound& r : rounds) {
        tracks.insert(r.tracks.begin(), r.tracks.end());
        themes.insert(r.theme);
        sceneries.insert(r.scenery);
    }
    EXPECT_EQ(tracks.size(), 8u);
    EXPECT_GE(themes.size(), 3u);
    EXPECT_GE(sceneries.size(), 3u);
    QuorvexConfig.package = saved;
    ClearPackage();
}

}  // namespace
