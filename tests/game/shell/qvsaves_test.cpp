/*
 * Checks the set of save files the game registers: their labels, paths, format versions and order,
 * and what happens when one is loaded. GameSet builds the set on a test machine, and the tests
 * then reach it through the globals SaveFiles() and GameSaves(). The set has to be initialised
 * before it is registered, and the save folder chosen before both. The later tests write files
 * with old, foreign, newer or missing headers and compare the load result, the log and the files
 * left behind.
 */
#include "game/shell/qvsaves.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


// The set made at unit start and registered, freed again at the end.
struct GameSet {
    // Being a member, the machine exists before the constructor's body runs and outlives the
    // destructor's body, so the set has a machine for its whole life.
    TestMachine tm;
    explicit GameSet(const std::string& saveFolder = "") {
        // Set before the set is made, because the registered paths are built from it. Without a
        // folder the variable is left alone.
        if (!saveFolder.empty()) tm.machine().SetEnv("QUORVEX_SAVE", saveFolder);
        InitSaveFile();
        RegisterSaves();
    }
    ~GameSet() {
        // Undone in the reverse order of the constructor.
        DoneSaves();
        DoneSaveFile();
    }
};

// One line for each file in the order of registration, so a single comparison covers order, label,
// path, version and header kind.
std::string Members() {
    std::string out;
    for (const auto& f : SaveFiles().files)
        out += f->label + " " + f->path + " " + std::to_string(f->version) + (f->textHeader ? " text" : " binary") + "\n";
    return out;
}

TEST(GameSaves, RegisteredOnceInTheirOrder) {
    {
        // The braces around this set end it before the next one is made, as both use the same
        // globals. With a save folder config is listed twice, there and in the current folder,
        // while profile.ini stays outside the folder.
        GameSet g("saves");
        EXPECT_EQ(Members(),
                  "config saves\\config.ini 6 text\n"
                  "config config.ini 6 text\n"
                  "prefs saves\\prefs.ini 2 text\n"
                  "paints saves\\mypaints.ini 3 text\n"
                  "profile profile.ini 11 text\n"
                  "hiscores saves\\scores\\hiscores.dat 1 binary\n");
        EXPECT_EQ(SaveFiles().gameName, "quorvex");
        EXPECT_EQ(SaveFiles().gameVersion, "0.11.2");
        // Registering again must add nothing, so the count stays at 6.
        RegisterSaves();
        EXPECT_EQ(SaveFiles().files.size(), 6u);
        EXPECT_EQ(GameSaves().localConfig->path, "config.ini");
        EXPECT_EQ(GameSaves().hiScores->label, "hiscores");
    }
    // The folder already ends in a backslash, and the path must not get a second one.
    GameSet g("C:\\games\\qvx\\");
    EXPECT_EQ(GameSaves().config->path, "C:\\games\\qvx\\config.ini");
}

TEST(GameSaves, WithoutASaveFolderTheCurrentOneHoldsThem) {
    GameSet g;
    EXPECT_EQ(Members(),
              "config config.ini 6 text\n"
              "prefs prefs.ini 2 text\n"
              "paints mypaints.ini 3 text\n"
              "profile profile.ini 11 text\n"
              "hiscores scores\\hiscores.dat 1 binary\n");
    // With no save folder both config paths would be the same file, so it is registered once and
    // the local one is null.
    EXPECT_EQ(GameSaves().localConfig, nullptr);
}

TEST(GameSaves, PaintsLoseOldHeaderLinesOnTheirWayToFormat3) {
    GameSet g;
    // The first line is the file's own header, in format 2. The second is an older header left in
    // the body, which the upgrade has to drop.
    g.tm.folder.Write("mypaints.ini", "# quorvex paints 2 0.11.0\r\n# quorvex 0.9.3\r\nred=FF0000\r\n");
    tSaveLines lines;
    ASSERT_EQ(SaveFiles().LoadLines(*GameSaves().paints, lines), slLoaded);
    EXPECT_EQ(lines, tSaveLines{"red=FF0000"});
}

TEST(GameSaves, TroubleWindowsNameTheFile) {
    GameSet g;
    // Two different troubles: prefs.ini carries the label of another save, and profile.ini has
    // format 12 where this program knows 11.
    g.tm.folder.Write("prefs.ini", "# quorvex paints 2 0.11.2\r\n");
    g.tm.folder.Write("profile.ini", "# quorvex profile 12 0.12.0\r\n");
    std::string body;
    // Taken just before the loads, so that only their own windows are searched.
    uint32_t mark = LogLineCount();
    EXPECT_EQ(SaveFiles().LoadText(*GameSaves().prefs, body), slPutAside);
    EXPECT_EQ(SaveFiles().LoadText(*GameSaves().profile, body), slNewer);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("error window: SAVE FILE PUT ASIDE\nerror window:   prefs.ini is not a save Quorvex can read. "
                       "It has been put aside as prefs.bad, and nothing is saved to it this time.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("error window: SAVED BY A NEWER QUORVEX\nerror window:   profile.ini was saved by a newer "
                       "version of Quorvex. This version leaves it as it is, and nothing is saved to it this time.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(g.tm.console.text.find("SAVE FILE PUT ASIDE"), std::string::npos);
    EXPECT_NE(g.tm.console.text.find("SAVED BY A NEWER QUORVEX"), std::string::npos);

    // When the file could not be moved aside, the window does not claim it was.
    g.tm.folder.Write("mypaints.ini", "no header at all\r\n");
    pc::FaultFs faults(g.tm.fs());
    g.tm.machine().AttachFs(&faults);
    // Makes the first rename fail, which is the one that would move the file aside.
    faults.failRenameAt = 1;
    mark = LogLineCount();
    EXPECT_EQ(SaveFiles().LoadText(*GameSaves().paints, body), slPutAside);
    // Put back before faults goes out of scope, since it is destroyed before the machine that
    // points to it.
    g.tm.machine().AttachFs(&g.tm.fs());
    log = LogSince(mark);
    EXPECT_NE(log.find("error window:   mypaints.ini is not a save Quorvex can read. Nothing is saved to it this "
                       "time.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(g.tm.folder.Read("mypaints.ini"), "no header at all\r\n");
}

}  // namespace
