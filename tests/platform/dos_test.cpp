// The virtual PC's DOS file services over the host folder tree: names, errors, modes, rename,
// commit, dates, finds and the checked form for content names.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/pc/dos.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
namespace dos = pc::dos;

namespace {

// Reads the file through the DOS calls in a single read of at most 4096 bytes, then cuts the
// buffer to the count read. A refused open gives "<unopened>", so it cannot be mistaken for an
// empty file.
std::string ReadAll(const std::string& path) {
    dos::Handle h = 0;
    if (dos::Open(path, dos::openRead, h)) return "<unopened>";
    std::string out(4096, '\0');
    uint32_t got = 0;
    dos::Read(h, out.data(), 4096, got);
    dos::Close(h);
    out.resize(got);
    return out;
}

// Runs a whole search and joins the names with spaces in the order the search gives them, so the
// callers' expected strings pin that order too. FindFirst's result goes out through firstError
// before the loop overwrites it.
std::string Find(const std::string& mask, uint8_t attr, uint16_t* firstError = nullptr) {
    dos::FindData f;
    uint16_t e = dos::FindFirst(mask, attr, f);
    if (firstError) *firstError = e;
    std::string names;
    while (e == dos::errNone) {
        names += (names.empty() ? "" : " ") + f.name;
        e = dos::FindNext(f);
    }
    // Once a name was found, the loop may end only with errNoMoreFiles. An empty result is let
    // through, because FindFirst then failed with an error of its own, which the caller checks
    // through firstError.
    EXPECT_TRUE(names.empty() || e == dos::errNoMoreFiles);
    dos::FindClose(f);
    return names;
}

TEST(DosFiles, MixedCaseNamesAreFoundByTheirDosNames) {
    TestMachine tm;
    tm.folder.Write("Data/Terrain.DAT", "terrain");
    // The three spellings differ from the host's in case, in the separator and in a drive prefix
    // without a root slash. All must reach the one file.
    EXPECT_EQ(ReadAll("data\\terrain.dat"), "terrain");
    EXPECT_EQ(ReadAll("DATA/TERRAIN.DAT"), "terrain");
    EXPECT_EQ(ReadAll("C:data\\Terrain.dat"), "terrain");
    uint8_t attr = 0;
    EXPECT_EQ(dos::GetAttributes("DATA", attr), dos::errNone);
    EXPECT_TRUE(attr & dos::attrDirectory);

    // A new name is created as given, inside the folder that exists under another case.
    dos::Handle h = 0;
    ASSERT_EQ(dos::Create("data\\NewFile.Txt", h), dos::errNone);
    dos::Close(h);
    EXPECT_TRUE(tm.folder.Exists("Data/NewFile.Txt"));
    // Creating an existing name in another case empties that file instead of adding a twin.
    ASSERT_EQ(dos::Create("DATA\\TERRAIN.DAT", h), dos::errNone);
    dos::Close(h);
    // The content is gone under the old spelling, and the next check finds no second file under
    // the new one.
    EXPECT_EQ(tm.folder.Read("Data/Terrain.DAT"), "");
    EXPECT_FALSE(tm.folder.Exists("Data/TERRAIN.DAT"));
}

TEST(DosFiles, ErrorNumbers) {
    TestMachine tm;
    tm.folder.Write("a.txt", "a");
    tm.folder.Write("sub/b.txt", "b");
    dos::Handle h = 0;
    uint8_t attr = 0;
    // The calls run while the array is being filled, from top to bottom, and the loop below only
    // compares their results. Every row is expected to fail, so no row should alter what a later
    // one meets. A row added here must not depend on an earlier one succeeding.
    struct {
        const char* what;
        uint16_t got, want;
    } cases[] = {
        {"open a missing file", dos::Open("none.txt", dos::openRead, h), dos::errFileNotFound},
        {"open in a missing folder", dos::Open("nodir\\a.txt", dos::openRead, h), dos::errPathNotFound},
        {"open a folder", dos::Open("sub", dos::openRead, h), dos::errAccessDenied},
        {"open in a bad mode", dos::Open("a.txt", 3, h), dos::errInvalidAccess},
        {"create in a missing folder", dos::Create("nodir\\x.txt", h), dos::errPathNotFound},
        {"create over a folder", dos::Create("SUB", h), dos::errAccessDenied},
        {"erase a missing file", dos::Erase("none.txt"), dos::errFileNotFound},
        {"erase in a missing folder", dos::Erase("nodir\\a.txt"), dos::errPathNotFound},
        {"erase a folder", dos::Erase("sub"), dos::errAccessDenied},
        {"rename a missing file", dos::Rename("none.txt", "x.txt"), dos::errFileNotFound},
        {"rename over an existing file", dos::Rename("a.txt", "sub\\b.txt"), dos::errAccessDenied},
        {"rename over it in another case", dos::Rename("a.txt", "SUB\\B.TXT"), dos::errAccessDenied},
        {"rename into a missing folder", dos::Rename("a.txt", "nodir\\a.txt"), dos::errPathNotFound},
        {"make an existing folder", dos::MkDir("Sub"), dos::errAccessDenied},
        {"make a folder in a missing one", dos::MkDir("nodir\\x"), dos::errPathNotFound},
        {"attributes of a missing file", dos::GetAttributes("none.txt", attr), dos::errFileNotFound},
        {"another drive", dos::Open("D:\\a.txt", dos::openRead, h), dos::errInvalidDrive},
        {"a handle never opened", dos::Close(33), dos::errInvalidHandle},
    };
    // The row's text is printed on a mismatch, since the numbers alone would not tell which call
    // was wrong.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Nothing above changed a file.
    EXPECT_EQ(tm.folder.Read("a.txt"), "a");
    // This file was the target of two refused renames, so its content shows that neither replaced
    // it.
    EXPECT_EQ(tm.folder.Read("sub/b.txt"), "b");
}

TEST(DosFiles, OpenModesReadWriteSeek) {
    TestMachine tm;
    tm.folder.Write("f.bin", "0123456789");
    dos::Handle r = 0, w = 0, rw = 0;
    uint32_t n = 0, pos = 0;
    char buf[16] = {};
    ASSERT_EQ(dos::Open("f.bin", dos::openRead, r), dos::errNone);
    EXPECT_EQ(dos::Write(r, "x", 1, n), dos::errAccessDenied);
    // Origin 2 counts from the end, so offset 0 lands on 10, the file's length. The position
    // reported is counted from the start.
    EXPECT_EQ(dos::Seek(r, 0, 2, pos), dos::errNone);
    EXPECT_EQ(pos, 10u);
    // Origin 0 counts from the start: a read of 3 bytes from offset 4 gives bytes 4 to 6, "456".
    // Building the string from n checks the count along with the bytes.
    dos::Seek(r, 4, 0, pos);
    EXPECT_EQ(dos::Read(r, buf, 3, n), dos::errNone);
    EXPECT_EQ(std::string(buf, n), "456");
    dos::Close(r);

    ASSERT_EQ(dos::Open("f.bin", dos::openReadWrite, rw), dos::errNone);
    // Two back from the end of ten bytes is 8, so "AB" replaces the last two digits and the length
    // stays 10.
    dos::Seek(rw, -2, 2, pos);
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(dos::Write(rw, "AB", 2, n), dos::errNone);
    dos::Close(rw);
    EXPECT_EQ(tm.folder.Read("f.bin"), "01234567AB");

    ASSERT_EQ(dos::Open("f.bin", dos::openWrite, w), dos::errNone);
    EXPECT_EQ(dos::Read(w, buf, 1, n), dos::errAccessDenied);
    // A write-only handle starts at offset 0, and the refused read before it has not moved it, so
    // only the first byte changes.
    EXPECT_EQ(dos::Write(w, "z", 1, n), dos::errNone);
    dos::Close(w);
    EXPECT_EQ(tm.folder.Read("f.bin"), "z1234567AB");  // opening to write keeps the rest
    // w still holds the number of the closed handle, which must now count as invalid rather than
    // as open in the wrong mode.
    EXPECT_EQ(dos::Read(w, buf, 1, n), dos::errInvalidHandle);
}

TEST(DosFiles, RenameCommitAndEraseReachTheDiskStepByStep) {
    TestMachine tm;
    // The wrapper stands between the DOS calls and the test's file system, where it logs each step
    // and fails those it is told to.
    pc::FaultFs faults(tm.fs());
    tm.machine().AttachFs(&faults);
    dos::Handle h = 0;
    uint32_t n = 0;
    ASSERT_EQ(dos::Create("a.new", h), dos::errNone);
    dos::Write(h, "new", 3, n);
    EXPECT_EQ(dos::Commit(h), dos::errNone);
    EXPECT_EQ(dos::Close(h), dos::errNone);
    EXPECT_EQ(dos::Rename("A.NEW", "a.ini"), dos::errNone);
    EXPECT_EQ(dos::Erase("a.ini"), dos::errNone);
    // One Commit makes two steps, the file's sync and then the folder's. A rename is followed by a
    // folder sync as well, an erase is not, and Close leaves no entry. The log shows "a.new"
    // although Rename was given "A.NEW": the name is matched to the one on disk before the step is
    // made.
    std::vector<std::string> want = {"create a.new", "write a.new",  "sync a.new",  "sync folder",
                                     "rename a.new a.ini", "sync folder", "remove a.ini"};
    EXPECT_EQ(faults.stepLog(), want);

    // Each planned fault is reported, never passed off as success.
    faults.Reset();
    // The fault numbers count from 1, so the next sync is the one that fails.
    faults.failSyncAt = 1;
    ASSERT_EQ(dos::Create("b.txt", h), dos::errNone);
    // Here and for Close only the presence of an error matters, not its number.
    EXPECT_NE(dos::Commit(h), dos::errNone);
    faults.failCloseAt = 1;
    EXPECT_NE(dos::Close(h), dos::errNone);
    faults.failRenameAt = 1;
    EXPECT_EQ(dos::Rename("b.txt", "c.txt"), dos::errAccessDenied);
    // A failed rename must leave the file under its old name, which the open below also relies on.
    EXPECT_TRUE(tm.folder.Exists("b.txt"));
    faults.shortWriteAt = 1;
    ASSERT_EQ(dos::Open("b.txt", dos::openWrite, h), dos::errNone);
    EXPECT_EQ(dos::Write(h, "1234", 4, n), dos::errNone);  // a full disk: short, without an error
    // Two of the four bytes were taken while the call still returned errNone, so a caller has to
    // compare the count with what it asked for.
    EXPECT_EQ(n, 2u);
    dos::Close(h);

    // After a stop nothing more reaches the disk.
    faults.Reset();
    // One step is allowed, and Create uses it up. The write and the erase that follow must fail,
    // leaving d.txt empty and b.txt in place.
    faults.stopAfter = 1;
    EXPECT_EQ(dos::Create("d.txt", h), dos::errNone);
    EXPECT_NE(dos::Write(h, "x", 1, n), dos::errNone);
    dos::Close(h);
    EXPECT_NE(dos::Erase("b.txt"), dos::errNone);
    EXPECT_EQ(tm.folder.Read("d.txt"), "");
    EXPECT_TRUE(tm.folder.Exists("b.txt"));
    // The wrapper is destroyed before the machine, being declared after it, so the machine must be
    // given back its own file system first.
    tm.machine().AttachFs(&tm.fs());
}

TEST(DosFiles, FileDateAndTimeByHandleAndInFind) {
    TestMachine tm;
    tm.folder.Write("t.txt", "t");
    dos::Handle h = 0;
    ASSERT_EQ(dos::Open("t.txt", dos::openReadWrite, h), dos::errNone);
    // 2024-02-29 13:45:58
    uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (2 << 5) | 29);
    // The hour takes the top five bits, the minute the next six and the halved second the low
    // five: 13, 45 and 29 make 0x6DBD.
    uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (58 / 2));
    EXPECT_EQ(dos::SetFileDateTime(h, date, time), dos::errNone);
    uint16_t d2 = 0, t2 = 0;
    EXPECT_EQ(dos::GetFileDateTime(h, d2, t2), dos::errNone);
    dos::Close(h);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    dos::FindData f;
    // The search runs after the handle is closed, so it also shows that closing keeps the stamp
    // that was set. The mask is in another case than the name.
    ASSERT_EQ(dos::FindFirst("T.TXT", 0, f), dos::errNone);
    EXPECT_EQ(f.date, date);
    EXPECT_EQ(f.time, time);
    EXPECT_EQ(f.size, 1u);
    dos::FindClose(f);
}

// The two packed words of a date and time and back: seconds are kept halved, and a year
// before 1980 is stored as 1980.
TEST(DosDates, PackedWordsAndBack) {
    // Only the year and the second have a separate value for the way back, as the other fields
    // must return unchanged.
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
        uint16_t date, time;
        int yearBack, secondBack;
    };
    // In the second row 2025 is stored as 45, so 45, 12 and 31 pack to 0x5B9F, and second 59 is
    // halved to 29 and comes back as 58. In the last row the year becomes 0 while June 15 is kept,
    // giving 0x00CF.
    const Row rows[] = {
        {"leap day afternoon", 2024, 2, 29, 13, 45, 58, 0x585D, 0x6DBD, 2024, 58},
        {"last second of a year", 2025, 12, 31, 23, 59, 59, 0x5B9F, 0xBF7D, 2025, 58},
        {"the first day", 1980, 1, 1, 0, 0, 1, 0x0021, 0x0000, 1980, 0},
        {"before 1980", 1979, 6, 15, 12, 0, 0, 0x00CF, 0x6000, 1980, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint16_t date = pc::PackDosDate(r.year, r.month, r.day), time = pc::PackDosTime(r.hour, r.minute, r.second);
        EXPECT_EQ(date, r.date);
        EXPECT_EQ(time, r.time);
        pc::DosStamp s = pc::UnpackDosStamp(date, time);
        EXPECT_EQ(s.year, r.yearBack);
        EXPECT_EQ(s.month, r.month);
        EXPECT_EQ(s.day, r.day);
        EXPECT_EQ(s.hour, r.hour);
        EXPECT_EQ(s.minute, r.minute);
        EXPECT_EQ(s.second, r.secondBack);
    }
}

TEST(DosFiles, FindMasksAndAttributes) {
    TestMachine tm;
    for (const char* name : {"a.ini", "B.INI", "c.txt", "d.ini.bak", "e", "sub/x.ini"}) tm.folder.Write(name, "x");
    // A folder whose name fits the mask shows that the attribute, not the name, keeps it out of a
    // plain search.
    std::filesystem::create_directory(tm.folder.File("Folder.ini"));
    uint16_t e = 0;
    // The names come in byte order, capitals before small letters. d.ini.bak does not match,
    // because the mask must fit to the end of the name.
    EXPECT_EQ(Find("*.ini", 0), "B.INI a.ini");
    // The directory attribute adds folders to the files; it does not limit the search to folders.
    EXPECT_EQ(Find("*.INI", dos::attrDirectory), "B.INI Folder.ini a.ini");
    EXPECT_EQ(Find("?.txt", 0), "c.txt");
    EXPECT_EQ(Find("*", 0), "B.INI a.ini c.txt d.ini.bak e");
    // "*.*" also takes names without a dot, such as "e" and "sub".
    EXPECT_EQ(Find("*.*", dos::attrDirectory), "B.INI Folder.ini a.ini c.txt d.ini.bak e sub");
    // Found names come without the folder that was in the mask.
    EXPECT_EQ(Find("SUB\\*.ini", 0), "x.ini");
    // No match in an existing folder and a missing folder both give an empty list; only the first
    // error tells them apart.
    EXPECT_EQ(Find("*.dat", 0, &e), "");
    EXPECT_EQ(e, dos::errFileNotFound);
    EXPECT_EQ(Find("nodir\\*", 0, &e), "");
    EXPECT_EQ(e, dos::errPathNotFound);
}

TEST(DosFiles, ContentNamesStayInsideTheirFolder) {
    TestMachine tm;
    // Both slashes separate parts. A ".." is refused even where the path would end up inside, as
    // in "a/../b", and so are empty parts, drive prefixes, blanks, control characters, wildcards
    // and bytes above 0x7F.
    struct {
        const char* name;
        bool confined;
    } cases[] = {
        {"track11.lvl", true},      {"tracks\\track11\\d.dat", true}, {"data/cars.dat", true},
        {"A-b_c~1(2)!.x", true},    {"..", false},                    {"..\\config.ini", false},
        {"tracks\\..\\..\\x", false}, {"a/../b", false},              {".", false},
        {"\\autoexec.bat", false},  {"/etc/passwd", false},           {"C:config.sys", false},
        {"c:\\x", false},           {"a\\\\b", false},                {"dir\\", false},
        {"", false},                {"a b.txt", false},               {"a\tb", false},
        {"x\ny", false},            {"name*.dat", false},             {"what?.dat", false},
        {"pipe|x", false},          {"<x>", false},                   {"quote\".txt", false},
        {"\x81name", false},        {"...", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::IsConfinedName(c.name), c.confined) << c.name;
        // The marker text shows that a refused name leaves the caller's path untouched.
        std::string path = "unset";
        EXPECT_EQ(dos::JoinConfined("data", c.name, path), c.confined) << c.name;
        if (!c.confined) {
            EXPECT_EQ(path, "unset") << c.name;
        }
    }
    std::string path;
    ASSERT_TRUE(dos::JoinConfined("data", "cars.dat", path));
    EXPECT_EQ(path, "data\\cars.dat");
    // A separator is added only where one is needed: not after a folder that already ends in one,
    // nor after an empty folder, which would turn the name into a path from the root.
    ASSERT_TRUE(dos::JoinConfined("data\\", "cars.dat", path));
    EXPECT_EQ(path, "data\\cars.dat");
    ASSERT_TRUE(dos::JoinConfined("", "cars.dat", path));
    EXPECT_EQ(path, "cars.dat");
}

}  // namespace
