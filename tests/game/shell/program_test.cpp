// Whole runs of the game in a subprocess on the headless host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/core/vemd5.h"
#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

// The MD5 of a file's bytes, as md5sum gives it.
std::string FileMd5(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tMD5Digest d;
    MD5OfText(bytes, d);
    return MD5Hex(d);
}

TEST(Program, PlainRunLogsAndSaysThanks) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), testing_support::MenuQuitEnv(dir));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Thanks for playing."), std::string::npos) << r.out;
    ASSERT_TRUE(dir.Exists("quorvex.log"));
    std::string log = dir.Read("quorvex.log");
    // Every line needs a date, a time and a space before its text, so a message that spans several
    // lines without a stamp on each would fail.
    std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*$)");
    size_t start = 0;
    int count = 0;
    // Only lines closed by a newline are checked and counted; a tail without one is passed over.
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] == '\n') {
            std::string l = log.substr(start, i - start);
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            start = i + 1;
            count++;
        }
    EXPECT_GT(count, 5);
    // The version is spelled out here and in the exit screen tests below, so a new version number
    // has to be changed in all of them.
    for (const char* want : {"==== start ====", "Starting QUORVEX v0.11.2", "---------------------------",
                             "platform: DOS 6.22", "==== exit ====", "[close] Logging", "exe: C:\\",
                             "core: mmx, static"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(program ends at \d+\.\d ms from the first unit's start)"))) << log;
    // The program file's fingerprint: the first eight digits of its MD5.
    std::smatch exe;
    // The line end in the pattern makes sure that exactly eight digits are logged, not the start
    // of a longer number. The match points into log, which must stay unchanged while exe is used.
    ASSERT_TRUE(std::regex_search(log, exe, std::regex(R"(exe ([0-9a-f]{8})\r?\n)"))) << log;
    // The expected value is computed from the program file itself, so a rebuild needs no change
    // here.
    EXPECT_EQ(exe[1].str(), FileMd5(QUORVEX_EXE).substr(0, 8));
}

TEST(Program, LogSwitchNamesTheFile) {
    // The value may be joined with an equals sign or follow as its own argument, and the switch's
    // case does not matter.
    for (std::vector<std::string> args : {std::vector<std::string>{"--log=run.txt"},
                                          std::vector<std::string>{"--LOG=run.txt"},
                                          std::vector<std::string>{"--log", "run.txt"}}) {
        // A fresh folder for each form keeps one run's run.txt from satisfying the next check.
        ScratchFolder dir;
        // No resources are linked and the exit code is ignored: only the name of the log file
        // counts here.
        RunProgram(QUORVEX_EXE, args, dir.path());
        EXPECT_TRUE(dir.Exists("run.txt")) << args[0];
        EXPECT_FALSE(dir.Exists("quorvex.log")) << args[0];
    }
}

TEST(Program, UnwritableLogRunsOnWithoutOne) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    auto r = RunProgram(QUORVEX_EXE, {"--log=no\\such\\folder\\x.log"}, dir.path(), testing_support::MenuQuitEnv(dir));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // With no log to write to, the notice has to appear in the program's output.
    EXPECT_NE(r.out.find("running without a log file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Thanks for playing."), std::string::npos);
}

// Builds a text screen of two-byte cells, character then colour, 80 to a row. Column 0 gets a line
// character and the others a star, so a shift by one column shows. An odd size ends in half a
// cell: 3999 is 1999 cells and one byte.
std::string OutroImage(size_t bytes) {
    std::string img;
    for (size_t i = 0; i < bytes / 2; i++) img += (i % 80 == 0) ? "\xC4\x07" : "*\x1F";
    if (bytes % 2) img += "*";
    return img;
}

TEST(Program, ExitScreenShowsTheImageWithTheStamp) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    // Written after the linking, so that this image is the one found under res.
    dir.Write("res/outro.bin", OutroImage(4000));
    auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), testing_support::MenuQuitEnv(dir));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Thanks for playing."), std::string::npos);
    // Row 0: column 0 kept, the stamp padded to 20 in columns 1..20, then the image.
    std::string firstRow = "\u2500    QUORVEX  v0.11.2" + std::string(59, '*');
    // The row is 1 + 20 + 59 = 80 columns, the 16 characters of the stamp having four spaces
    // before them. The line character takes three bytes in UTF-8, so size() is 82, and the output
    // must begin with this row.
    EXPECT_EQ(r.out.substr(0, firstRow.size()), firstRow) << r.out.substr(0, 200);
}

TEST(Program, ExitScreenOfTheWrongSizeCrashes) {
    // One byte too few and one too many: the size must match exactly, with neither padding nor
    // cutting.
    for (size_t size : {3999u, 4001u}) {
        ScratchFolder dir;
        testing_support::LinkGameResources(dir);
        dir.Write("res/outro.bin", OutroImage(size));
        auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), testing_support::MenuQuitEnv(dir));
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_NE(r.out.find("An error has occured:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("tGeneralError: outro.bin is " + std::to_string(size) + " bytes, not 4000"),
                  std::string::npos)
            << r.out;
    }
}

// The sample exit screen claims nothing about the save folder: a run whose save folder cannot
// be written keeps no replay, and the screen must not say otherwise.
TEST(Program, SampleExitScreenClaimsNothingWasKept) {
    ScratchFolder dir;
    std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
    // A plain file under the save folder's name keeps the folder from being made or written to.
    dir.Write("blocked", "a file where the save folder should be");
    std::map<std::string, std::string> env = testing_support::MenuQuitEnv(dir);
    // emplace leaves an existing entry alone, so this takes effect only while MenuQuitEnv sets no
    // QUORVEX_SAVE itself.
    env.emplace("QUORVEX_SAVE", "blocked");
    auto r = RunProgram(QUORVEX_EXE, {}, dir.path(), env);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("QUORVEX  v0.11.2"), std::string::npos) << r.out;
    for (const char* claim : {"kept", "replays", "saved"}) EXPECT_EQ(r.out.find(claim), std::string::npos) << r.out;
}

TEST(Program, SampleExitScreenIsBuilt) {
    // Opening at the end makes tellg give the file's size without reading it.
    std::ifstream in(std::string(QUORVEX_RES) + "/outro.bin", std::ios::binary | std::ios::ate);
    ASSERT_TRUE(in);
    // 80 columns by 25 rows at two bytes a cell, the one size that the program accepts.
    EXPECT_EQ(static_cast<long>(in.tellg()), 4000);
}

}  // namespace
