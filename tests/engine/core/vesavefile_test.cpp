/*
 * Checks how the game's save files are labelled, loaded, upgraded, saved and deleted, with real
 * files in a test folder and injected disk faults. A tSaveFiles set holds the game's name and
 * version, and each file registered with it has a label, a path, a current format version and
 * upgrade steps. Loading checks the header, runs the steps and remembers whether the file may be
 * written again. Later saves and deletes depend on that state, so most tests load first and then
 * look at the disk, the log and the reports together.
 */
#include "engine/core/vesavefile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


// Makes an upgrade step that leaves its mark in the body, so a test can read off which steps ran
// and in what order. The line is captured by value, because the step outlives the call.
tSaveLinesStep Append(const std::string& line) {
    return [line](const tSaveLines& in) {
        tSaveLines out = in;
        out.push_back(line);
        return out;
    };
}

// A set as the game makes it, with the reports it gave.
struct SetFixture {
    // Declared before the set, so the machine exists first and is destroyed last.
    TestMachine tm;
    tSaveFiles set;
    std::vector<std::pair<std::string, uint8_t>> reports;
    SetFixture() {
        set.gameName = "quorvex";
        set.gameVersion = "0.11.2";
        // The hook holds a pointer to this fixture, so a fixture must stay where it was made.
        set.reportHook = [this](tSaveFile& f, uint8_t kind) { reports.emplace_back(f.label, kind); };
    }
};

std::string BinaryFile(const std::string& label, uint16_t version, const std::string& body) {
    // The binary header is a four-byte tag, then game name and label each after a length byte, the
    // format version low byte first, and the game version after its own length byte. The fixed 7
    // and 6 are the lengths of "quorvex" and "0.11.2".
    std::string s("VSV\x1A", 4);
    s += static_cast<char>(7) + std::string("quorvex") + static_cast<char>(label.size()) + label;
    s += static_cast<char>(version & 0xFF);
    s += static_cast<char>(version >> 8);
    return s + static_cast<char>(6) + "0.11.2" + body;
}

// Keeps zero bytes inside a literal, which a plain conversion would stop at. It needs a literal:
// for a pointer, sizeof would give the pointer's size.
#define BYTES(s) std::string(s, sizeof(s) - 1)

TEST(SaveFiles, LoadStatusOfEachKindOfFile) {
    // Marks the case in which nothing is written to disk, as an empty string would mean an empty
    // file.
    const std::string kNoFile = "<no file>";
    // One row is a file's contents with the status, body and reason that loading must give. In the
    // row cut at 23 bytes, the tag (4), the name (8), the label (9) and the version (2) are whole;
    // the length byte 9 then promises more than the four characters that follow.
    struct {
        const char* what;
        bool text;
        std::string contents;
        uint8_t status;
        const char* body;
        const char* reason;  // put aside with it, or null
    } cases[] = {
        {"our header", true, "# quorvex config 2 0.11.2\r\nkey=1\r\n", slLoaded, "key=1\r\n", nullptr},
        {"our header of an older format", true, "# quorvex config 1 0.10.0\nkey=1\n", slLoaded, "key=1\r\nadded\r\n",
         nullptr},
        {"no file", true, kNoFile, slNoFile, "", nullptr},
        {"another label", true, "# quorvex prefs 2 0.11.2\r\nx\r\n", slPutAside, "",
         "its label is not one this game writes there"},
        {"four words", true, "# quorvex config 2\r\nx\r\n", slPutAside, "",
         "its label is not one this game writes there"},
        {"a version that is not all digits", true, "# quorvex config 2a 0.11.2\r\n", slPutAside, "",
         "its label is not one this game writes there"},
        {"a version of ten digits", true, "# quorvex config 0000000002 0.11.2\r\n", slPutAside, "",
         "its label is not one this game writes there"},
        {"an old three-word header and no guess", true, "# quorvex 0.9.3\r\nkey=1\r\n", slPutAside, "",
         "it has no label"},
        {"another game's header", true, "# racer config 2 1.0\r\n", slPutAside, "", "it has no label"},
        {"a newer game's file", true, "# quorvex config 3 0.12.0\r\nkey=9\r\n", slNewer, "", nullptr},
        {"version 0, which nothing upgrades", true, "# quorvex config 0 0.1.0\r\n", slPutAside, "",
         "nothing upgrades its version 0"},
        {"binary: ours", false, BinaryFile("hiscores", 1, "BODY"), slLoaded, "BODY", nullptr},
        {"binary: a length past the end", false, BYTES("VSV\x1A\x40quorvex"), slPutAside, "",
         "its label is not one this game writes there"},
        {"binary: the game version past the end", false, BinaryFile("hiscores", 1, "").substr(0, 23) + "\x09" + "0.11",
         slPutAside, "", "its label is not one this game writes there"},
        {"binary: another label", false, BinaryFile("scores", 1, ""), slPutAside, "",
         "its label is not one this game writes there"},
        {"binary: a newer game's", false, BinaryFile("hiscores", 2, "x"), slNewer, "", nullptr},
        {"binary: no tag", false, "plain", slPutAside, "", "it has no label"},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, since the folder, the reports and the hands-off state would
        // carry over.
        SetFixture f;
        tSaveFile& file = c.text ? f.set.AddText("config", "config.ini", 2) : f.set.AddBinary("hiscores", "hs.dat", 1);
        // For the text file this upgrades version 1 to the current 2. The binary file is already
        // current at 1, so the step goes past its version and must not run.
        file.AddUpgrade(1, 2, Append("added"));
        bool onDisk = c.contents != kNoFile;
        if (onDisk) f.tm.folder.Write(file.path, c.contents);
        uint32_t mark = LogLineCount();
        // Filled beforehand, so a load that fails must clear the body and not leave old text for
        // the caller.
        std::string body = "stale";
        EXPECT_EQ(f.set.LoadText(file, body), c.status) << c.what;
        EXPECT_EQ(body, c.body) << c.what;
        std::string bad = c.text ? "config.bad" : "hs.bad";
        std::string log = LogSince(mark);
        if (c.reason) {
            // A refused file is moved, not deleted: the original name is free and the .bad file
            // holds the same bytes.
            EXPECT_FALSE(f.tm.folder.Exists(file.path)) << c.what;
            EXPECT_EQ(f.tm.folder.Read(bad), c.contents) << c.what;
            EXPECT_NE(log.find(file.Description() + ": " + c.reason + "; moved to " + bad +
                               ", and not saved again this run"),
                      std::string::npos)
                << c.what << "\n" << log;
            EXPECT_EQ(f.reports, (std::vector<std::pair<std::string, uint8_t>>{{file.label, rkPutAside}})) << c.what;
        } else if (c.status == slNewer) {
            // A newer game's file stays under its own name with its bytes untouched, and no .bad
            // file appears.
            EXPECT_EQ(f.tm.folder.Read(file.path), c.contents) << c.what;
            EXPECT_FALSE(f.tm.folder.Exists(bad)) << c.what;
            std::string want = c.text ? "config (config.ini): version 3 is from a newer game, which this one (2) "
                                        "leaves as it is"
                                      : "hiscores (hs.dat): version 2 is from a newer game, which this one (1) "
                                        "leaves as it is";
            EXPECT_NE(log.find(want), std::string::npos) << c.what << "\n" << log;
            EXPECT_EQ(f.reports, (std::vector<std::pair<std::string, uint8_t>>{{file.label, rkNewer}})) << c.what;
        } else {
            // A normal load and a missing file are both silent, in the reports and in the log.
            EXPECT_TRUE(f.reports.empty()) << c.what;
            EXPECT_EQ(log, "") << c.what;
        }
        // A file put aside or from a newer game is hands off for the rest of the run.
        bool handsOff = c.status == slPutAside || c.status == slNewer;
        EXPECT_EQ(file.handsOff, handsOff) << c.what;
        // Loading again must give the same status, though the refused file is no longer under its
        // name by then.
        EXPECT_EQ(f.set.LoadText(file, body), c.status) << c.what;
        if (handsOff) {
            EXPECT_FALSE(f.set.Save(file, "overwrite")) << c.what;
            EXPECT_FALSE(f.set.Delete(file)) << c.what;
            // A refused save or delete must not have been queued either, so a flush changes
            // nothing.
            f.set.FlushDeferred();
            if (c.status == slNewer) {
                EXPECT_EQ(f.tm.folder.Read(file.path), c.contents) << c.what;
            } else {
                EXPECT_FALSE(f.tm.folder.Exists(file.path)) << c.what;
            }
            EXPECT_EQ(f.tm.folder.Exists(bad), c.status == slPutAside) << c.what;
            // No half-made replacement may be left beside the file.
            EXPECT_FALSE(f.tm.folder.Exists(SiblingName(file.path, "new"))) << c.what;
        }
    }
}

TEST(SaveFiles, UpgradesTakeTheFewestStepsThenTheFurthestJump) {
    SetFixture f;
    tSaveFile& file = f.set.AddText("config", "config.ini", 4);
    file.AddUpgrade(1, 2, Append("1-2"));
    file.AddUpgrade(2, 4, Append("2-4"));
    file.AddUpgrade(1, 3, Append("1-3"));
    file.AddUpgrade(3, 4, Append("3-4"));
    // A step that ends past the file's current version is never taken, even if it starts low
    // enough.
    file.AddUpgrade(0, 5, Append("never: past the file's version"));
    f.tm.folder.Write("config.ini", "# quorvex config 1 0.9\r\nbody\r\n");
    tSaveLines lines;
    EXPECT_EQ(f.set.LoadLines(file, lines), slLoaded);
    // From 1 to 4 there are two routes of two steps, by 2 or by 3. The tie goes to the longer
    // first jump, so 1-3 and 3-4 run.
    EXPECT_EQ(lines, (tSaveLines{"body", "1-3", "3-4"}));
    // Loading never writes: the upgraded body reaches the disk when its owner saves it.
    EXPECT_EQ(f.tm.folder.Read("config.ini"), "# quorvex config 1 0.9\r\nbody\r\n");

    SetFixture g;
    tSaveFile& again = g.set.AddText("config", "config.ini", 4);
    again.upgrades = file.upgrades;
    // A direct step makes a route of length one, which beats both routes of two.
    again.AddUpgrade(1, 4, Append("1-4"));
    g.tm.folder.Write("config.ini", "# quorvex config 1 0.9\r\nbody\r\n");
    EXPECT_EQ(g.set.LoadLines(again, lines), slLoaded);
    EXPECT_EQ(lines, (tSaveLines{"body", "1-4"}));
}

TEST(SaveFiles, TextStepsLinesStepsAndEmptySteps) {
    SetFixture f;
    tSaveFile& file = f.set.AddText("profile", "profile.ini", 4);
    file.AddUpgrade(1, 2);  // changes nothing, moves the version on
    file.AddUpgrade(2, 3, Append("lines"));
    // This step works on the whole text and not on lines, so the body must be joined again before
    // it runs.
    file.upgrades.push_back(tSaveUpgrade{3, 4, [](const std::string& t) { return t + "text"; }, nullptr});
    f.tm.folder.Write("profile.ini", "# quorvex profile 1 0.9\r\na\r\n");
    std::string body;
    tSaveLines lines;
    // Starts as true, so the false below must come from Load. True would mean that the result is
    // in the lines.
    bool upgraded = true;
    EXPECT_EQ(file.Load(body, lines, upgraded), slLoaded);
    EXPECT_FALSE(upgraded);  // the body ended as text
    // The lines "a" and "lines" were joined with CRLF for the text step, which then added "text"
    // at the end.
    EXPECT_EQ(body, "a\r\nlines\r\ntext");
    EXPECT_TRUE(lines.empty());

    SetFixture g;
    tSaveFile& plain = g.set.AddText("profile", "profile.ini", 2);
    plain.AddUpgrade(1, 2);
    g.tm.folder.Write("profile.ini", "# quorvex profile 1 0.9\na\n");
    EXPECT_EQ(plain.Load(body, lines, upgraded), slLoaded);
    EXPECT_FALSE(upgraded);
    // With nothing but an empty step the body is not split and joined again, so its bare line feed
    // survives.
    EXPECT_EQ(body, "a\n");
}

TEST(SaveFiles, AnOldHeaderIsGuessedRepairedAndRewritten) {
    SetFixture f;
    tSaveFile& paints = f.set.AddText("paints", "mypaints.ini", 3);
    paints.AddUpgrade(1, 2);
    // The old header is an ordinary line of the body here, so this step has to remove it, or it
    // would be saved again below the new header.
    paints.AddUpgrade(2, 3, [](const tSaveLines& l) { return DropOldHeaderLines("quorvex", l); });
    // Asked when a file has no label: it returns the format version to start the upgrades from, or
    // -1 for not recognised. Here 0.9.3 means version 1, so both steps run.
    paints.formatGuess = [](const std::string& contents) {
        return OldHeaderText("quorvex", SplitSaveLines(contents)) == "0.9.3" ? 1 : -1;
    };
    f.tm.folder.Write("mypaints.ini", "# quorvex 0.9.3\r\nred=FF0000\r\n# quorvex   \r\n");
    tSaveLines lines;
    ASSERT_EQ(f.set.LoadLines(paints, lines), slLoaded);
    EXPECT_EQ(lines, (tSaveLines{"red=FF0000"}));
    ASSERT_TRUE(f.set.SaveLines(paints, lines));
    EXPECT_EQ(f.tm.folder.Read("mypaints.ini"), "# quorvex paints 3 0.11.2\r\nred=FF0000\r\n");

    // This file has no guess, so the load succeeds only if the rewritten header is complete in
    // itself.
    SetFixture g;
    tSaveFile& reread = g.set.AddText("paints", "mypaints.ini", 3);
    reread.upgrades = paints.upgrades;
    g.tm.folder.Write("mypaints.ini", f.tm.folder.Read("mypaints.ini"));
    std::string body;
    bool upgraded = true;
    EXPECT_EQ(reread.Load(body, lines, upgraded), slLoaded);
    // The file was saved at version 3, so no step runs a second time.
    EXPECT_FALSE(upgraded);
    EXPECT_EQ(body, "red=FF0000\r\n");
}

TEST(SaveFiles, SavesWriteTheHeaderSafely) {
    SetFixture f;
    tSaveFile& text = f.set.AddText("prefs", "prefs.ini", 2);
    tSaveFile& binary = f.set.AddBinary("hiscores", "hs.dat", 1);
    EXPECT_TRUE(f.set.SaveLines(text, {"a=1", "b=2"}));
    EXPECT_EQ(f.tm.folder.Read("prefs.ini"), "# quorvex prefs 2 0.11.2\r\na=1\r\nb=2\r\n");
    // The length is given because the body starts with a zero byte.
    EXPECT_TRUE(f.set.Save(binary, std::string("\x00\x01", 2)));
    EXPECT_EQ(f.tm.folder.Read("hs.dat"), BinaryFile("hiscores", 1, std::string("\x00\x01", 2)));
    std::string body;
    // LoadText also serves binary files and hands the body back byte for byte.
    EXPECT_EQ(f.set.LoadText(binary, body), slLoaded);
    EXPECT_EQ(body, std::string("\x00\x01", 2));
    EXPECT_TRUE(f.set.Delete(text));
    EXPECT_FALSE(f.tm.folder.Exists("prefs.ini"));

    pc::FaultFs faults(f.tm.fs());
    f.tm.machine().AttachFs(&faults);
    // The first write is cut short, which the save must report as a full disk.
    faults.shortWriteAt = 1;
    uint32_t mark = LogLineCount();
    EXPECT_FALSE(f.set.Save(binary, "longer body"));
    EXPECT_NE(LogSince(mark).find("hiscores (hs.dat): could not be saved (DOS error 39, the disk is full)"),
              std::string::npos)
        << LogSince(mark);
    // The plain file system goes back in before the wrapper is destroyed at the end of the scope.
    f.tm.machine().AttachFs(&f.tm.fs());
    // The failed save left the previous file whole, since the new contents do not go straight over
    // it.
    EXPECT_EQ(f.tm.folder.Read("hs.dat"), BinaryFile("hiscores", 1, std::string("\x00\x01", 2)));
}

// A file that is there but cannot be read is left where it is, untouched, and reported once:
// neither a load nor a save raises, and nothing is written over it.
TEST(SaveFiles, AFileThatCannotBeReadIsLeftAsItIs) {
    SetFixture f;
    tSaveFile& config = f.set.AddText("config", "config.ini", 2);
    tSaveFile& prefs = f.set.AddText("prefs", "prefs.ini", 2);
    const std::string kConfig = "# quorvex config 2 0.11.2\r\nkey=1\r\n", kPrefs = "# quorvex prefs 2 0.11.2\r\np=1\r\n";
    f.tm.folder.Write("config.ini", kConfig);
    f.tm.folder.Write("prefs.ini", kPrefs);
    pc::FaultFs faults(f.tm.fs());
    f.tm.machine().AttachFs(&faults);
    // The first read comes up short, so the load finds the file but cannot get its contents.
    faults.shortReadAt = 1;
    uint32_t mark = LogLineCount();
    std::string body = "stale";
    // Starts as the status that must not come back, so a load that raised would also fail the next
    // check.
    uint8_t status = slLoaded;
    EXPECT_NO_THROW(status = f.set.LoadText(config, body));
    // The status is the same as for a moved file, so callers treat both as hands off, though this
    // one stays in place.
    EXPECT_EQ(status, slPutAside);
    EXPECT_EQ(body, "");
    EXPECT_NE(LogSince(mark).find("config (config.ini): could not be read (DOS error 30, read fault); left as it is, "
                                  "and not saved again this run"),
              std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(f.reports, (std::vector<std::pair<std::string, uint8_t>>{{"config", rkPutAside}}));
    // The contents were never seen, so saving would destroy something unknown.
    EXPECT_FALSE(f.set.Save(config, "over it"));

    // Loaded well, then unreadable when the save checks the disk again: not written over.
    faults.Reset();
    ASSERT_EQ(f.set.LoadText(prefs, body), slLoaded);
    // Reads count from the reset, so the load above was the first and the save's check is the
    // second.
    faults.shortReadAt = 2;  // the read of the save's own check
    mark = LogLineCount();
    EXPECT_FALSE(f.set.Save(prefs, "p=2\r\n"));
    EXPECT_NE(LogSince(mark).find("prefs (prefs.ini): not saved, the file there could not be read (DOS error 30, read "
                                  "fault)"),
              std::string::npos)
        << LogSince(mark);
    f.tm.machine().AttachFs(&f.tm.fs());
    EXPECT_EQ(f.tm.folder.Read("config.ini"), kConfig);
    EXPECT_EQ(f.tm.folder.Read("prefs.ini"), kPrefs);
    // A read fault says nothing bad about the file itself, so it is not renamed.
    EXPECT_FALSE(f.tm.folder.Exists("config.bad"));
}

TEST(SaveFiles, ADiskShyPlayKeepsSavesAndDeletesUntilTheFlush) {
    SetFixture f;
    bool shy = false;
    // Asked through a reference, so changing shy below switches the set between keeping work and
    // doing it at once.
    f.set.diskShy = [&] { return shy; };
    tSaveFile& config = f.set.AddText("config", "config.ini", 2);
    tSaveFile& prefs = f.set.AddText("prefs", "prefs.ini", 2);
    f.tm.folder.Write("config.ini", "# quorvex config 2 0.11.2\r\nold\r\n");
    f.tm.folder.Write("prefs.ini", "# quorvex prefs 2 0.11.2\r\np\r\n");
    std::string body;
    // This load fills the cache that answers for config while the disk is off limits.
    ASSERT_EQ(f.set.LoadText(config, body), slLoaded);

    shy = true;
    // A cached file answers from its cache while the play lasts, whatever the disk holds.
    f.tm.folder.Write("config.ini", "# quorvex config 2 0.11.2\r\nedited elsewhere\r\n");
    EXPECT_EQ(f.set.LoadText(config, body), slLoaded);
    EXPECT_EQ(body, "old\r\n");
    // A file not loaded yet is read.
    EXPECT_EQ(f.set.LoadText(prefs, body), slLoaded);
    EXPECT_EQ(body, "p\r\n");

    uint32_t mark = LogLineCount();
    // True here means accepted, not written: the new body lives in the cache until the flush.
    EXPECT_TRUE(f.set.Save(config, "kept\r\n"));
    EXPECT_TRUE(f.set.Delete(prefs));
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("config (config.ini): kept, to be written when the play ends"), std::string::npos) << log;
    EXPECT_NE(log.find("prefs (prefs.ini): delete kept, to be done when the play ends"), std::string::npos) << log;
    EXPECT_EQ(f.tm.folder.Read("config.ini"), "# quorvex config 2 0.11.2\r\nedited elsewhere\r\n");
    EXPECT_TRUE(f.tm.folder.Exists("prefs.ini"));
    EXPECT_EQ(f.set.LoadText(config, body), slLoaded);
    EXPECT_EQ(body, "kept\r\n");
    // A kept delete counts at once for loads, although the file is still on the disk.
    EXPECT_EQ(f.set.LoadText(prefs, body), slNoFile);

    shy = false;
    // A pending file still answers from its cache until it is written.
    EXPECT_EQ(f.set.LoadText(config, body), slLoaded);
    EXPECT_EQ(body, "kept\r\n");
    // The flush writes the kept body over the text edited elsewhere, and carries out the kept
    // delete.
    f.set.FlushDeferred();
    EXPECT_FALSE(config.pending);
    EXPECT_EQ(f.tm.folder.Read("config.ini"), "# quorvex config 2 0.11.2\r\nkept\r\n");
    EXPECT_FALSE(f.tm.folder.Exists("prefs.ini"));
}

TEST(SaveFiles, ANewerGamesFileWrittenSinceTheLoadIsLeftAlone) {
    SetFixture f;
    tSaveFile& config = f.set.AddText("config", "config.ini", 2);
    tSaveFile& prefs = f.set.AddText("prefs", "prefs.ini", 2);
    f.tm.folder.Write("config.ini", "# quorvex config 2 0.11.2\r\nmine\r\n");
    f.tm.folder.Write("prefs.ini", "# quorvex prefs 2 0.11.2\r\nmine\r\n");
    std::string body;
    ASSERT_EQ(f.set.LoadText(config, body), slLoaded);
    ASSERT_EQ(f.set.LoadText(prefs, body), slLoaded);
    const std::string newer = "# quorvex config 7 0.20.0\r\ntheirs\r\n", newerPrefs = "# quorvex prefs 5 0.20.0\r\n";
    // Both files change behind the set's back after a good load, so only a fresh look at the disk
    // can notice it.
    f.tm.folder.Write("config.ini", newer);
    f.tm.folder.Write("prefs.ini", newerPrefs);
    uint32_t mark = LogLineCount();
    // Before writing, the save reads the header on disk, finds version 7 above its own 2, and
    // refuses.
    EXPECT_FALSE(f.set.Save(config, "mine again\r\n"));
    EXPECT_FALSE(f.set.Delete(prefs));
    // The first refusal marked the file hands off, so this one stops earlier and logs a different
    // message.
    EXPECT_FALSE(f.set.Save(config, "and again\r\n"));
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("config (config.ini): not saved over a newer game's file"), std::string::npos) << log;
    EXPECT_NE(log.find("prefs (prefs.ini): not deleted, a newer game's file"), std::string::npos) << log;
    EXPECT_NE(log.find("config (config.ini): not saved, after trouble loading it"), std::string::npos) << log;
    EXPECT_EQ(f.tm.folder.Read("config.ini"), newer);
    EXPECT_EQ(f.tm.folder.Read("prefs.ini"), newerPrefs);
}

TEST(SaveFiles, PutAsideIfBadAndAFailedRenameStillReport) {
    SetFixture f;
    tSaveFile& profile = f.set.AddText("profile", "profile.ini", 1);
    f.tm.folder.Write("profile.ini", "# quorvex profile 1 0.11.2\r\ngarbled\r\n");
    // An earlier .bad file is in the way, and the newer bad file must replace it.
    f.tm.folder.Write("profile.bad", "an older bad file");
    std::string body;
    ASSERT_EQ(f.set.LoadText(profile, body), slLoaded);
    // For an owner that finds the fault in the body after a load that went well: the header was
    // fine, but the contents were not.
    profile.PutAsideIfBad("its records do not add up");
    EXPECT_EQ(f.tm.folder.Read("profile.bad"), "# quorvex profile 1 0.11.2\r\ngarbled\r\n");
    EXPECT_FALSE(f.tm.folder.Exists("profile.ini"));
    EXPECT_EQ(f.set.LoadText(profile, body), slPutAside);
    profile.PutAsideIfBad("again");  // already aside: nothing more
    // One report for the whole sequence, so the player is not told twice.
    EXPECT_EQ(f.reports.size(), 1u);

    SetFixture g;
    tSaveFile& stuck = g.set.AddText("profile", "profile.ini", 1);
    g.tm.folder.Write("profile.ini", "# quorvex other 1 0.11.2\r\n");
    pc::FaultFs faults(g.tm.fs());
    g.tm.machine().AttachFs(&faults);
    // The label is wrong, so the load tries to move the file, and that rename fails.
    faults.failRenameAt = 1;
    uint32_t mark = LogLineCount();
    EXPECT_EQ(g.set.LoadText(stuck, body), slPutAside);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("profile.ini: could not move it to profile.bad"), std::string::npos) << log;
    // The failed move still counts as one report, and the file is closed to saves although it kept
    // its name.
    EXPECT_EQ(g.reports.size(), 1u);
    EXPECT_FALSE(g.set.Save(stuck, "x"));
    EXPECT_EQ(g.tm.folder.Read("profile.ini"), "# quorvex other 1 0.11.2\r\n");
    g.tm.machine().AttachFs(&g.tm.fs());
}

TEST(SaveFiles, BodyLinesSplitAndJoin) {
    struct {
        std::string text;
        tSaveLines lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {}},
        {"\n", {""}},
        {"a\r", {"a"}},
        {"a\r\r\n", {"a\r"}},
        {"x\ry\n", {"x\ry"}},
    };
    // A line ends at a line feed, and one carriage return before it, or at the very end of the
    // text, goes with it. A carriage return elsewhere stays. A last line without an ending still
    // counts, while a final ending adds no empty line.
    for (const auto& c : cases) EXPECT_EQ(SplitSaveLines(c.text), c.lines) << c.text;
    // Each line gets a CRLF, the last one too, so joining normalises files that used bare line
    // feeds.
    EXPECT_EQ(JoinSaveLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinSaveLines({}), "");
}

TEST(SaveFiles, OldHeaderLines) {
    tSaveLines lines = {"# quorvex 0.9.3", "keep", "# quorvex config 2 0.11.2", "# quorvex   ", "# quorvex 0.10.1 x",
                        "#quorvex 0.1", "# quorvexx 0.2", "# quorvex config 2a 0.11.2"};
    // Dropped are lines that begin with "# quorvex " but are not a full label: a bare version,
    // blanks, or a label whose version is not all digits, such as 2a. The current header stays,
    // and so do lines where the space or the name differs.
    EXPECT_EQ(DropOldHeaderLines("quorvex", lines),
              (tSaveLines{"keep", "# quorvex config 2 0.11.2", "#quorvex 0.1", "# quorvexx 0.2"}));
    // The last old header that has any text wins, so a blank one after it does not hide it.
    EXPECT_EQ(OldHeaderText("quorvex", lines), "config 2a 0.11.2");
    EXPECT_EQ(OldHeaderText("quorvex", {"# quorvex 0.9.3", "# quorvex  "}), "0.9.3");
    EXPECT_EQ(OldHeaderText("quorvex", {"keep", "# quorvex config 2 0.11.2"}), "");
}

TEST(SaveFiles, SaveFolderGetsItsBackslash) {
    TestMachine tm;
    // With no variable set the folder is empty, so paths stay relative to the current directory.
    EXPECT_EQ(SaveDir(), "");
    tm.machine().SetEnv("QUORVEX_SAVE", "C:\\GAMES\\QVX");
    EXPECT_EQ(SaveDir(), "C:\\GAMES\\QVX\\");
    tm.machine().ClearEnv();
    tm.machine().SetEnv("QUORVEX_SAVE", "SAVE\\");
    // A backslash already there is not doubled.
    EXPECT_EQ(SaveDir(), "SAVE\\");
}

TEST(SaveFiles, EnsureFolderOncePerRunAndPath) {
    TestMachine tm;
    // The list lasts for the whole program, so entries from other tests must go first.
    ClearFolderList();
    EXPECT_FALSE(EnsureFolder(""));
    // A path made only of backslashes names no folder.
    EXPECT_FALSE(EnsureFolder("\\\\"));
    // Missing parents are made as well, and the trailing backslashes are ignored.
    EXPECT_TRUE(EnsureFolder("save\\rec\\240101\\\\"));
    EXPECT_TRUE(DirectoryExists("save\\rec\\240101"));
    // Made once: the list answers without looking at the disk again.
    pc::FaultFs faults(tm.fs());
    tm.machine().AttachFs(&faults);
    // From here the disk refuses every operation, so a true result can come only from the list.
    faults.stopAfter = 0;
    // Removed through the host's own file system, so the list does not hear of it.
    std::filesystem::remove_all(tm.folder.File("save"));
    EXPECT_TRUE(EnsureFolder("save\\rec\\240101"));
    ClearFolderList();
    EXPECT_FALSE(EnsureFolder("save\\rec\\240101"));  // the disk refuses now
    faults.Reset();
    // A failure is not remembered, so the same path is tried again and made once the disk works.
    EXPECT_TRUE(EnsureFolder("save\\rec\\240101"));
    EXPECT_TRUE(DirectoryExists("save\\rec\\240101"));
    tm.machine().AttachFs(&tm.fs());
    // Emptied again, so that a later test on a new machine is not told this folder exists.
    ClearFolderList();
}

}  // namespace
