/*
 * Exercises the engine's file functions on a TestMachine, whose DOS-style names resolve to files
 * in a host folder. The tests set files up and inspect them through tm.folder, directly on the
 * host, so a mistake in the functions under test cannot hide itself. Where a failure or the order
 * of disk operations matters, FaultMachine puts a FaultFs between the engine and that folder to
 * log steps and to fail a chosen one. The first group covers queries, listings, copying, folders,
 * reading, hashing and content names. The second covers safe saving, where a save passes through
 * .new and .old siblings and a later load uses whichever of them remain to settle an interrupted
 * save.
 */
#include "engine/core/vefilesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {

// The log lines written since a mark.

std::string Hex(const tMD5Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // The high half of a byte comes first, so 0xd4 gives "d4", the usual way to print an MD5
    // digest.
    for (uint8_t b : d) s += std::string(1, digits[b >> 4]) + digits[b & 15];
    return s;
}

// A machine whose file system can be made to fail.
struct FaultMachine {
    TestMachine tm;
    // Declared after tm because it wraps tm's file system. Members are destroyed in reverse order,
    // so it also goes before tm does.
    pc::FaultFs faults{tm.fs()};
    FaultMachine() { tm.machine().AttachFs(&faults); }
    // The machine must stop using faults before that member is destroyed, so its own file system
    // is attached again here.
    ~FaultMachine() { tm.machine().AttachFs(&tm.fs()); }
};

// Names are matched whatever their case and with backslashes, although the host file is
// Dir/File.TXT. FileExists is true for files, DirectoryExists for folders and PathExists for both.
TEST(FileSystem, PredicatesSizesAndErase) {
    TestMachine tm;
    tm.folder.Write("Dir/File.TXT", "12345");
    EXPECT_TRUE(FileExists("dir\\file.txt"));
    EXPECT_FALSE(FileExists("dir"));
    EXPECT_TRUE(DirectoryExists("DIR"));
    EXPECT_TRUE(DirectoryExists("dir\\"));
    EXPECT_FALSE(DirectoryExists("dir\\file.txt"));
    EXPECT_TRUE(PathExists("dir"));
    EXPECT_TRUE(PathExists("dir\\file.txt"));
    EXPECT_FALSE(PathExists("dir\\none"));
    EXPECT_EQ(FileSize("dir\\file.txt"), 5);
    // A missing file has size 0, the same as an empty one, so a size alone does not tell whether a
    // file exists.
    EXPECT_EQ(FileSize("dir\\none"), 0);

    // True means that no such file is left, not that something was erased. A missing file or even
    // a missing folder counts as success, while a folder under that name gives false.
    EXPECT_TRUE(EraseIfPresent("no\\such\\folder\\x.txt"));
    EXPECT_TRUE(EraseIfPresent("dir\\none"));
    EXPECT_FALSE(EraseIfPresent("dir"));
    EXPECT_NO_THROW(DeleteFileChecked("dir\\none"));
    // FAIL returns from the test, so a call that raises nothing is caught too. The tGeneralError
    // handler stands first so that an error of that kind fails before the Exception handler can
    // accept it. Error 5 is DOS's access denied.
    try {
        DeleteFileChecked("dir");
        FAIL() << "a folder is no file to delete";
    } catch (const tGeneralError&) {
        FAIL() << "a plain Exception, not a logged error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error [5] deleting file dir.");
    }
    EXPECT_TRUE(EraseIfPresent("DIR\\FILE.TXT"));
    EXPECT_FALSE(tm.folder.Exists("Dir/File.TXT"));

    EXPECT_TRUE(CreateEmptyFile("empty.dat"));
    EXPECT_EQ(tm.folder.Read("empty.dat"), "");
    // The missing parent folders are not made on the way; that is ForceFolder's work.
    EXPECT_FALSE(CreateEmptyFile("no\\folder\\x"));
    EXPECT_TRUE(RenameFile("empty.dat", "moved.dat"));
    // The target name is taken by the folder made at the start of the test, so the rename is
    // refused.
    EXPECT_FALSE(RenameFile("moved.dat", "dir"));
}

TEST(FileSystem, ListingsAreLowerCaseWithoutDotEntries) {
    TestMachine tm;
    for (const char* n : {"Tracks/Track1.LVL", "Tracks/track2.lvl", "Tracks/Notes.txt", "Tracks/Sub/x.lvl"})
        tm.folder.Write(n, "x");
    // The pattern applies to one folder level: Sub/x.lvl also ends in .lvl but is not listed.
    // Names come back without their folder.
    EXPECT_EQ(ListFiles("tracks\\*.lvl"), (tStrings{"track1.lvl", "track2.lvl"}));
    // Takes a folder, with or without a trailing backslash, instead of a pattern. Subfolders are
    // left out unless the second argument is true, which adds "sub" below.
    EXPECT_EQ(ListFilesLower("TRACKS"), (tStrings{"notes.txt", "track1.lvl", "track2.lvl"}));
    EXPECT_EQ(ListFilesLower("tracks\\", true), (tStrings{"notes.txt", "sub", "track1.lvl", "track2.lvl"}));
    // A folder that does not exist gives an empty list and no error.
    EXPECT_EQ(ListFiles("nowhere\\*"), tStrings{});
    tm.folder.Write("top.ini", "x");
    // An empty folder name lists the current folder.
    tStrings here = ListFilesLower("", true);
    EXPECT_NE(std::find(here.begin(), here.end(), "top.ini"), here.end());
    for (const auto& n : here) EXPECT_TRUE(n != "." && n != "..");
}

TEST(FileSystem, CopyKeepsTheDateAndSkipsItself) {
    TestMachine tm;
    std::string big(70000, 'q');
    // Since 7 and 256 share no factor, the 10000 bytes set here take every value, among them zero,
    // CR, LF and Ctrl-Z. A copy that treated the data as text, or stopped after 65536 bytes, would
    // differ.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
    tm.folder.Write("src.bin", big);
    // A date 400 days back cannot be mistaken for the time at which the copy is made.
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(tm.folder.File("src.bin"), old);
    ASSERT_TRUE(CopyFile("src.bin", "copy.bin"));
    EXPECT_EQ(tm.folder.Read("copy.bin"), big);
    auto delta = std::filesystem::last_write_time(tm.folder.File("copy.bin")) - old;
    EXPECT_LT(std::chrono::abs(delta), std::chrono::seconds(2));  // DOS keeps even seconds

    // The names differ in case but mean one file. Opening it as the target would empty the source
    // before it was read, so the contents are checked again afterwards.
    EXPECT_TRUE(CopyFile("SRC.BIN", "src.bin"));  // the same file: nothing to do
    EXPECT_EQ(tm.folder.Read("src.bin"), big);
    EXPECT_FALSE(CopyFile("none.bin", "x.bin"));
    // The failed copy must not leave an empty target behind.
    EXPECT_FALSE(tm.folder.Exists("x.bin"));
}

TEST(FileSystem, ForceFolderMakesEveryMissingParent) {
    TestMachine tm;
    tm.folder.Write("blocker", "a file where a folder should go");
    uint32_t mark = LogLineCount();
    ForceFolder("saves\\rec\\240101");
    EXPECT_TRUE(DirectoryExists("saves\\rec\\240101"));
    // Builds a full DOS path to the same host folder, so that the drive part is walked as well as
    // the names after it.
    std::string absolute = pc::dos::DosPathOf(tm.folder.path()) + "\\abs\\one\\two";
    ForceFolder(absolute);
    EXPECT_TRUE(std::filesystem::is_directory(tm.folder.File("abs/one/two")));
    EXPECT_EQ(LogSince(mark), "");  // relative and absolute paths alike: no warnings
    EXPECT_TRUE(TryMakeFolder("single"));
    // A folder that is already there is a failure here, whereas ForceFolder takes it as success.
    EXPECT_FALSE(TryMakeFolder("single"));

    ForceFolder("blocker\\inner");
    // The message names blocker, the level that could not be made, and not the whole path that was
    // asked for.
    EXPECT_NE(LogSince(mark).find("Error 5 while creating folder blocker\n"), std::string::npos) << LogSince(mark);
}

// Every form a save folder's name comes in: each makes every missing folder, ends true when the
// folder is there, and comes back at once (the form that once made the recorder call itself on
// the same name until the stack ran out is among them).
TEST(FileSystem, ForceFolderTakesEveryFormOfAName) {
    TestMachine tm;
    tm.folder.Write("blocker", "a file where a folder should go");
    struct Row {
        const char* name;
        std::string path;
        const char* made;  // the host folder that must exist afterwards, "" for none
        bool result;
    };
    const Row rows[] = {
        {"two missing levels", "saves\\rec\\240101", "saves/rec/240101", true},
        {"one that is there", "saves\\rec", "saves/rec", true},
        {"slashes", "s1/rec/240101", "s1/rec/240101", true},
        {"a trailing slash", "s2/one/two/", "s2/one/two", true},
        {"a trailing backslash", "s3\\one\\", "s3/one", true},
        {"slashes, then the recorder's backslashes", "s4/one/\\partial\\240101", "s4/one/partial/240101", true},
        {"doubled separators", "s5\\\\one//two", "s5/one/two", true},
        {"absolute", pc::dos::DosPathOf(tm.folder.path()) + "\\s6\\one", "s6/one", true},
        {"a file in the way", "blocker\\inner", "", false},
        {"no name", "", "", false},
    };
    // The rows share one machine and run in order: the second finds saves\rec because the first
    // one made it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ForceFolder(r.path), r.result);
        if (*r.made) {
            EXPECT_TRUE(std::filesystem::is_directory(tm.folder.File(r.made)));
        }
    }
}

TEST(FileSystem, OpeningAndReadingRaiseWithTheName) {
    FaultMachine m;
    m.tm.folder.Write("here.txt", "abc\r\ndef");
    EXPECT_EQ(ReadWholeFile("HERE.TXT"), "abc\r\ndef");
    // Starting from a non-empty string shows that a missing file clears the text as well as
    // returning false.
    std::string text = "stale";
    EXPECT_FALSE(ReadTextFileIfExists("gone.txt", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ReadTextFileIfExists("here.txt", text));
    EXPECT_EQ(text, "abc\r\ndef");

    // A missing file in an existing folder raises tFileNotFoundError. When the folder itself is
    // missing, the next two blocks expect tIOError with the DOS reason, for reading and for
    // writing alike.
    try {
        OpenFileChecked("gone.txt", omRead);
        FAIL();
    } catch (const tFileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "File not found \"gone.txt\"");
    }
    try {
        OpenFileChecked("nodir\\gone.txt", omRead);
        FAIL();
    } catch (const tIOError& e) {
        EXPECT_STREQ(e.what(), "Could not open file \"nodir\\gone.txt\", Error:Path not found");
    }
    try {
        OpenFileChecked("nodir\\new.txt", omWrite);
        FAIL();
    } catch (const tIOError& e) {
        EXPECT_STREQ(e.what(), "Could not open file \"nodir\\new.txt\", Error:Path not found");
    }
    {
        tDosFile f = OpenFileChecked("made.txt", omReadWrite);  // created when missing
        EXPECT_TRUE(f.IsOpen());
    }
    EXPECT_TRUE(m.tm.folder.Exists("made.txt"));

    // Reset restarts the fault counts, so the 1 below means the next read and not the first since
    // the machine was made. That read delivers 4 of the 8 bytes, and the reader must raise instead
    // of returning half a file.
    m.faults.Reset();
    m.faults.shortReadAt = 1;
    try {
        ReadWholeFile("here.txt");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Error reading \"here.txt\": expected 8 bytes but read 4");
    }
}

TEST(FileSystem, HashFileIsTheMd5OfTheWholeFile) {
    FaultMachine m;
    m.tm.folder.Write("empty", "");
    m.tm.folder.Write("abc", "abc");
    m.tm.folder.Write("fox", "The quick brown fox jumps over the lazy dog");
    std::string big(200000, 'a');
    m.tm.folder.Write("big", big);
    EXPECT_EQ(Hex(HashFile("empty")), "d41d8cd98f00b204e9800998ecf8427e");
    // A missing file hashes as no bytes at all, so its digest equals that of an empty file and no
    // error is raised.
    EXPECT_EQ(Hex(HashFile("missing")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(HashFile("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(HashFile("fox")), "9e107d9d372bb6826bd81d3542a419d6");
    // Chunks that end inside, on and past the 64-byte blocks give one digest.
    std::string whole = Hex(HashFile("big"));
    for (int32_t chunk : {1, 63, 64, 65, 100000, 200000}) EXPECT_EQ(Hex(HashFile("big", chunk)), whole) << chunk;
    // The text is 43 bytes long, so the first read takes the whole file and ends exactly at its
    // end.
    EXPECT_EQ(Hex(HashFile("fox", 43)), "9e107d9d372bb6826bd81d3542a419d6");

    // A chunk of no bytes would make a loop that reads until the end of the file run for ever, so
    // it is refused before any hashing.
    try {
        HashFile("abc", 0);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "HASH_CHUNK_BYTES is 0; a read that short never reaches eof.");
    }
    m.faults.Reset();
    // The count of 98304 is one full read of 65536 bytes plus half of the next, 32768. The hash
    // must raise, since a digest of part of a file looks like any other digest.
    m.faults.shortReadAt = 2;
    try {
        HashFile("big");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(),
                     "Short read hashing big, got 98304 of 200000 bytes. Hashing what did arrive would give a "
                     "plausible hash that is not this file's.");
    }
}

TEST(FileSystem, ContentNamesThatLeaveTheirFolderTouchNothing) {
    FaultMachine m;
    m.tm.folder.Write("victim.ini", "keep");
    m.tm.folder.Write("data/cars.dat", "cars");
    EXPECT_EQ(ContentPath("data", "cars.dat"), "data\\cars.dat");
    // Folder and file are matched without regard to case, so content may spell its names freely.
    EXPECT_EQ(ReadWholeFile(ContentPath("DATA", "Cars.Dat")), "cars");
    // These cover parent steps with either separator, a step down followed by two up, a leading
    // backslash and two drive forms. Each would reach something other than a file inside data.
    for (const char* bad : {"..\\victim.ini", "../victim.ini", "sub\\..\\..\\victim.ini", "\\victim.ini",
                            "C:victim.ini", "C:\\victim.ini"}) {
        uint32_t mark = LogLineCount();
        try {
            // ContentPath raises while the argument is being built, so EraseIfPresent is not
            // entered. The same holds for the save and the read below.
            EraseIfPresent(ContentPath("data", bad));
            FAIL() << bad;
        } catch (const tGeneralError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("files: refused the name \"") + bad +
                          "\" from content: a name must stay inside its folder (data) and hold only plain "
                          "file-name characters");
        }
        EXPECT_NE(LogSince(mark).find("files: refused the name"), std::string::npos);  // logged as an error
        EXPECT_THROW(SaveFileSafely(ContentPath("data", bad), "overwritten"), tGeneralError);
        EXPECT_THROW(ReadWholeFile(ContentPath("data", bad)), tGeneralError);
    }
    // The successful read above added no step, so this counts changing operations such as create,
    // write, rename and remove. Zero means that none of the refused names led to one.
    EXPECT_EQ(m.faults.steps(), 0);
    EXPECT_EQ(m.tm.folder.Read("victim.ini"), "keep");
    // Lists the top folder on the host, which would show a stray file or a leftover .new or .old
    // from one of the refused saves.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m.tm.folder.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"victim.ini", "data"}));
}

// NoteOpen is a plain function with nowhere of its own to keep results, so the names go into this
// global and the test clears it first.
std::vector<std::string> gOpened;
void NoteOpen(const std::string& name) { gOpened.push_back(name); }

TEST(FileSystem, OpensReachTheTimelinesOpenHook) {
    TestMachine tm;
    tm.folder.Write("data/a.dat", "a");
    gOpened.clear();
    SetIOTraceOpenHook(NoteOpen);
    // Asking whether a file exists and listing a folder are not opens, so neither name appears in
    // the expected list.
    FileExists("data\\a.dat");
    ListFiles("data\\*");
    ReadWholeFile("data\\a.dat");
    // The hook is told of the attempt, not of the success: none.dat is recorded although its open
    // raises.
    EXPECT_THROW(OpenFileChecked("data\\none.dat", omRead), tFileNotFoundError);
    // Taken out before the test ends, so that opens in later tests do not reach NoteOpen.
    SetIOTraceOpenHook(nullptr);
    EXPECT_EQ(gOpened, (std::vector<std::string>{"data\\a.dat", "data\\none.dat"}));
}

// ---- safe saving ----

TEST(SafeSave, SiblingNamesReplaceTheExtension) {
    EXPECT_EQ(SiblingName("profile.ini", "new"), "profile.new");
    EXPECT_EQ(SiblingName("scores\\hiscores.dat", "old"), "scores\\hiscores.old");
    // The dot in saves.d belongs to the folder. A name without an extension of its own gets the
    // new one appended.
    EXPECT_EQ(SiblingName("saves.d\\noext", "new"), "saves.d\\noext.new");
}

// With no earlier file to move aside, the save creates an empty .old as a marker. It goes in after
// the .new file and its folder are synced, so .new together with .old means that the new content
// is complete. Without the marker, a cut before the rename would leave .new alone, which a load
// drops.
TEST(SafeSave, FirstSaveMakesAMarkerThatItErasesAgain) {
    FaultMachine m;
    m.tm.folder.Write("scores/.keep", "");
    ASSERT_TRUE(SaveFileSafely("scores\\hiscores.dat", "table"));
    std::vector<std::string> want = {"create hiscores.new", "write hiscores.new",
                                     "sync hiscores.new",   "sync folder",
                                     "create hiscores.old", "rename hiscores.new hiscores.dat",
                                     "sync folder",         "remove hiscores.old"};
    EXPECT_EQ(m.faults.stepLog(), want);
    EXPECT_EQ(m.tm.folder.Read("scores/hiscores.dat"), "table");
    EXPECT_FALSE(m.tm.folder.Exists("scores/hiscores.new"));
    EXPECT_FALSE(m.tm.folder.Exists("scores/hiscores.old"));

    std::string text;
    EXPECT_EQ(LoadFileSafely("scores\\hiscores.dat", text), rsPresent);
    EXPECT_EQ(text, "table");
    EXPECT_EQ(LoadFileSafely("scores\\none.dat", text), rsMissing);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(DeleteFileSafely("scores\\hiscores.dat"));
    EXPECT_FALSE(m.tm.folder.Exists("scores/hiscores.dat"));
}

TEST(SafeSave, RecoveryFinishesDropsOrRestores) {
    TestMachine tm;
    struct {
        const char* what;
        // The files on disk before the load, as pairs of name and content. The single letters tell
        // which one the load took.
        std::vector<std::pair<const char*, const char*>> files;
        tRecoveryResult result;
        const char* text;
        const char* log;
    } cases[] = {
        {"target and stale siblings", {{"profile.ini", "T"}, {"profile.new", "n"}, {"profile.old", "o"}},
         rsPresent, "T", ""},
        {"swap cut after the target moved aside", {{"profile.new", "N"}, {"profile.old", "T"}}, rsPresent, "N",
         "profile.ini: finishing a save cut short"},
        {"cut before the new file was known complete", {{"profile.new", "N"}}, rsMissing, "",
         "profile.ini: dropping a save cut short"},
        {"only the old copy", {{"profile.old", "T"}}, rsRestored, "T",
         "profile.ini: missing, so restored from profile.old"},
        {"nothing", {}, rsMissing, "", ""},
    };
    for (const auto& c : cases) {
        // The cases share one machine, so leftovers of the previous case are removed first.
        // Removing a name that is not there is no error.
        for (const char* n : {"profile.ini", "profile.new", "profile.old"}) std::filesystem::remove(tm.folder.File(n));
        for (const auto& f : c.files) tm.folder.Write(f.first, f.second);
        uint32_t mark = LogLineCount();
        std::string text = "x";
        // The load does the recovery itself and changes the disk: it may rename or erase siblings
        // before it returns the text.
        EXPECT_EQ(LoadFileSafely("profile.ini", text), c.result) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        std::string log = LogSince(mark);
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        } else {
            EXPECT_EQ(log, "") << c.what;
        }
        EXPECT_FALSE(tm.folder.Exists("profile.new")) << c.what;
        EXPECT_FALSE(tm.folder.Exists("profile.old")) << c.what;
        // A restored or finished file must be back under its real name, not just returned as text.
        EXPECT_EQ(tm.folder.Exists("profile.ini"), c.result != rsMissing) << c.what;
    }
}

// A save cut short at every step of the protocol, then a load: the old or the new content,
// whole, every time.
TEST(SafeSave, CutAtEveryStepLeavesOldOrNewWhole) {
    // The two differ in length, 23 and 34 bytes, so a truncated file or a mixture of both matches
    // neither.
    const std::string kOld = "old content\r\nline two\r\n", kNew = "NEW content, longer than the old\r\n";
    struct tStart {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        const char* oldText;  // what a load gives before the save
        tRecoveryResult oldResult;
    } starts[] = {
        {"an earlier save in place", {{"save/profile.ini", kOld}}, kOld.c_str(), rsPresent},
        {"no file yet", {}, "", rsMissing},
        {"an earlier swap cut short, its new copy lost", {{"save/profile.old", kOld}}, kOld.c_str(), rsRestored},
    };
    std::set<tRecoveryResult> results;
    for (const auto& s : starts) {
        // The steps of an uncut save from this start.
        int total = 0;
        std::vector<std::string> stepNames;
        {
            // The uncut run gives the number of steps and their names. The loop below uses them as
            // its cut points and in its messages.
            FaultMachine m;
            m.tm.folder.Write("save/.keep", "");
            for (const auto& f : s.files) m.tm.folder.Write(f.first, f.second);
            ASSERT_TRUE(SaveFileSafely("save\\profile.ini", kNew)) << s.what;
            total = m.faults.steps();
            stepNames = m.faults.stepLog();
        }
        // Guards the loop below: if the steps were not being counted, it would try hardly any cuts
        // and pass without testing much.
        ASSERT_GT(total, 6) << s.what;
        // Both ends are included: 0 stops before the first step and total lets the whole save
        // through. Each cut gets a fresh machine, so no state carries over.
        for (int k = 0; k <= total; k++) {
            FaultMachine m;
            m.tm.folder.Write("save/.keep", "");
            for (const auto& f : s.files) m.tm.folder.Write(f.first, f.second);
            m.faults.stopAfter = k;
            bool saved = SaveFileSafely("save\\profile.ini", kNew);
            std::string cutAt = k == 0 ? std::string("before the first step")
                                       : "after " + stepNames[static_cast<size_t>(k - 1)];
            // The erase of the old copy is the last step and does not decide the result.
            EXPECT_EQ(saved, k >= total - 1) << s.what << ", " << cutAt;
            // Lifts the cut, so the load works on what was left on disk with a file system that
            // functions again, as after a restart.
            m.faults.Reset();

            std::string text;
            tRecoveryResult r = LoadFileSafely("save\\profile.ini", text);
            results.insert(r);
            // An empty text equals the old state when there was no file. For a start that had
            // content, a result of rsMissing is a loss and must not pass as old.
            bool isOld = text == s.oldText && (r != rsMissing || s.oldResult == rsMissing);
            EXPECT_TRUE(isOld || (text == kNew && r == rsPresent))
                << s.what << ", cut " << cutAt << ": result " << int(r) << ", text \"" << text << "\"";
            // Either content is accepted above, so the two ends are pinned here: a full save must
            // give the new text, and a save stopped before its first step must leave the old
            // result.
            if (k == total) {
                EXPECT_EQ(text, kNew) << s.what;
            }
            if (k == 0) {
                EXPECT_EQ(r, s.oldResult) << s.what;
            }
            // Whatever the load found, the siblings are gone and the next load agrees.
            EXPECT_FALSE(m.tm.folder.Exists("save/profile.new")) << s.what << ", " << cutAt;
            EXPECT_FALSE(m.tm.folder.Exists("save/profile.old")) << s.what << ", " << cutAt;
            std::string again;
            LoadFileSafely("save\\profile.ini", again);
            // Only the text is compared. A first load may say rsRestored and the next rsPresent,
            // because the file is back in place by then.
            EXPECT_EQ(again, text) << s.what << ", " << cutAt;
        }
    }
    // Shows that the cuts reached all three outcomes, and that no load ended as rsUnreadable.
    EXPECT_EQ(results, (std::set<tRecoveryResult>{rsPresent, rsMissing, rsRestored}));
}

// Each failed step leaves the previous file whole, and the DOS error it gave is the reason the
// messages name (a short write is a full disk).
TEST(SafeSave, AFailedStepKeepsThePreviousFile) {
    struct {
        const char* what;
        // A pointer to the FaultFs counter to set, which lets one loop drive faults of different
        // kinds.
        int pc::FaultFs::*fault;
        // Which call of that kind fails, counted from 1. A save over an existing file syncs the
        // new file, then its folder, and renames the old file aside before the new one into place.
        int at;
        uint16_t error;
    } cases[] = {
        {"a short write", &pc::FaultFs::shortWriteAt, 1, pc::dos::errDiskFull},
        {"a failed commit of the file", &pc::FaultFs::failSyncAt, 1, pc::dos::errGeneralFailure},
        {"a failed commit of its folder", &pc::FaultFs::failSyncAt, 2, pc::dos::errGeneralFailure},
        {"a failed close", &pc::FaultFs::failCloseAt, 1, pc::dos::errGeneralFailure},
        {"a failed move aside", &pc::FaultFs::failRenameAt, 1, pc::dos::errAccessDenied},
        {"a failed move into place", &pc::FaultFs::failRenameAt, 2, pc::dos::errAccessDenied},
    };
    for (const auto& c : cases) {
        FaultMachine m;
        m.tm.folder.Write("prefs.ini", "previous");
        m.faults.*(c.fault) = c.at;
        EXPECT_FALSE(SaveFileSafely("prefs.ini", "replacement")) << c.what;
        // Read before the load below, whose own file calls could replace it. Whatever the save did
        // to tidy up must not have replaced it either.
        EXPECT_EQ(LastFileError(), c.error) << c.what;
        m.faults.Reset();
        // Read from the host before any load could repair it. After a failed move into place the
        // old file had already been moved aside, so the save must have put it back itself.
        EXPECT_EQ(m.tm.folder.Read("prefs.ini"), "previous") << c.what;
        std::string text;
        EXPECT_EQ(LoadFileSafely("prefs.ini", text), rsPresent) << c.what;
        EXPECT_EQ(text, "previous") << c.what;
        EXPECT_FALSE(m.tm.folder.Exists("prefs.new")) << c.what;
        EXPECT_FALSE(m.tm.folder.Exists("prefs.old")) << c.what;
    }
}

// A file that is there but cannot be read whole is reported by the load's result, not raised;
// a read-only file that a delete cannot erase is reported by its result and its reason.
TEST(SafeSave, UnreadableAndReadOnlyFilesAreResultsNotErrors) {
    FaultMachine m;
    m.tm.folder.Write("prefs.ini", "a body of some length");
    m.faults.shortReadAt = 1;
    std::string text = "x";
    // Starts at a value other than the expected one, so the check cannot pass on the initial
    // value.
    tRecoveryResult result = rsPresent;
    EXPECT_NO_THROW(result = LoadFileSafely("prefs.ini", text));
    EXPECT_EQ(result, rsUnreadable);
    EXPECT_EQ(text, "");
    EXPECT_EQ(LastFileError(), pc::dos::errReadFault);
    // The same file loads once reads work again, which shows that the unreadable load did not
    // erase or replace it.
    m.faults.Reset();
    EXPECT_EQ(LoadFileSafely("prefs.ini", text), rsPresent);
    EXPECT_EQ(text, "a body of some length");

    std::filesystem::permissions(m.tm.folder.File("prefs.ini"), std::filesystem::perms::owner_read);
    EXPECT_FALSE(DeleteFileSafely("prefs.ini"));
    EXPECT_EQ(LastFileError(), pc::dos::errAccessDenied);
    EXPECT_EQ(DosErrorReason(LastFileError()), "DOS error 5, access denied");
    EXPECT_EQ(DosErrorReason(pc::dos::errDiskFull), "DOS error 39, the disk is full");
    // Gives the host file its permissions back before the machine and its folder go out of scope.
    std::filesystem::permissions(m.tm.folder.File("prefs.ini"), std::filesystem::perms::owner_all);
}

TEST(SafeSave, WriteFileCommittedChecksEveryStep) {
    FaultMachine m;
    // With true, the data is synced before the folder that names it. With false, only the create
    // and the write remain, the two steps counted below.
    EXPECT_TRUE(WriteFileCommitted("a.txt", "abc", true));
    EXPECT_EQ(m.faults.stepLog(), (std::vector<std::string>{"create a.txt", "write a.txt", "sync a.txt", "sync folder"}));
    m.faults.Reset();
    EXPECT_TRUE(WriteFileCommitted("b.txt", "abc", false));
    EXPECT_EQ(m.faults.steps(), 2);
    m.faults.Reset();
    m.faults.shortWriteAt = 1;
    EXPECT_FALSE(WriteFileCommitted("c.txt", "abcdef", true));
    // A short write is never committed.
    EXPECT_EQ(m.faults.stepLog().back(), "write c.txt");
    // A missing folder is reported by the result, where OpenFileChecked would raise.
    EXPECT_FALSE(WriteFileCommitted("nodir\\d.txt", "abc", true));
}

TEST(SafeSave, ARecoveryThatCannotPlaceTheFileBlocksTheSave) {
    FaultMachine m;
    m.tm.folder.Write("profile.old", "only copy");
    m.faults.failRenameAt = 1;  // the restore fails: the old copy is the file now
    std::string text;
    // The text comes straight from profile.old, since the rename back failed. The caller still
    // gets the content and the same result as for a restore that worked.
    EXPECT_EQ(LoadFileSafely("profile.ini", text), rsRestored);
    EXPECT_EQ(text, "only copy");
    m.faults.Reset();
    // The save settles leftovers first, so this fails its restore and not its own swap. Going on
    // would put the only copy at risk, so the save gives up before writing.
    m.faults.failRenameAt = 1;
    EXPECT_FALSE(SaveFileSafely("profile.ini", "new"));
    m.faults.Reset();
    // Still rsRestored: profile.old survived the refused save and nothing was put in place as
    // profile.ini.
    EXPECT_EQ(LoadFileSafely("profile.ini", text), rsRestored);
    EXPECT_EQ(text, "only copy");
}

}  // namespace
