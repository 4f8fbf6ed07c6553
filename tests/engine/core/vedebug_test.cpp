/*
 * Drives the log and the exception classes and checks where each message ends up. A logged line
 * goes to a ring in memory and, depending on its level and the state of the machine, to the log
 * file and the console. Ring lines are looked up by a running number, so tests take LogLineCount
 * before logging and count on from there. The ring, console level and video driver are shared
 * state, so tests work from that number and put back what they change.
 */
#include "engine/core/vedebug.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "engine/video/vevgadriver.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Returns the lines that end in LF; text after the last LF is dropped. A CR would stay in its line
// and make the time stamp pattern below fail.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The log file: time stamps, indents only on levels 1 and 2, level 0 never written.
TEST(Log, FileLinesRingAndIndents) {
    TestMachine tm;
    OpenLogFile("run.txt");
    ASSERT_TRUE(LogFileOpen());
    // This is the number the next line will get: the debug line is first, and the 300-character
    // one is first + 8.
    uint32_t first = LogLineCount();
    Debug("area: debug only");
    // LogIndent writes its own line at the current depth and then goes two blanks deeper, so
    // "outer" itself is not indented.
    LogIndent("area: outer");
    LogIndent("area: inner");
    Info("area: two steps in");
    Warn("area: a warning");
    LogUndent();
    LogUndent();
    LogUndent();  // never below zero
    Info("area: back out");
    LogSection("exit");
    // Section lines are filled with '=' to 46 characters, but with at least four at the end. A
    // name of 38 leaves room for two, so this line grows to 48.
    LogSection(std::string(38, 'n'));
    std::string big(300, 'b');
    Info(big);
    // Closing writes a last line of its own, the ninth in the file.
    CloseLogging();

    auto lines = Lines(tm.folder.Read("run.txt"));
    // Ten lines reached the ring up to and including the closing one, but the debug line is kept
    // out of the file.
    ASSERT_EQ(lines.size(), 9u);
    std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
    std::vector<std::string> bodies;
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, stamp)) << l;
        bodies.push_back(m[1]);
    }
    EXPECT_EQ(bodies[0], "area: outer");
    EXPECT_EQ(bodies[1], "  area: inner");
    EXPECT_EQ(bodies[2], "    area: two steps in");
    EXPECT_EQ(bodies[3], "area: a warning");
    EXPECT_EQ(bodies[4], "area: back out");
    EXPECT_EQ(bodies[5], "==== exit " + std::string(36, '='));
    EXPECT_EQ(bodies[6], "==== " + std::string(38, 'n') + " ====");
    EXPECT_EQ(bodies[7], big);  // whole in the file
    EXPECT_EQ(bodies[8], "[close] Logging");

    EXPECT_EQ(LogRingText(first), "area: debug only");
    EXPECT_EQ(LogRingLevel(first), llDebug);
    EXPECT_EQ(LogRingText(first + 8).size(), 255u);  // cut in the ring
}

// A log file that the disk has no room for is given up, and the console says so once, with
// the reason; the ring still takes every line.
TEST(Log, AFullDiskEndsTheLogFileWithOneConsoleLine) {
    TestMachine tm;
    // The wrapper stands in front of the test machine's own file system and can make a chosen
    // write fall short.
    pc::FaultFs faults(tm.fs());
    tm.machine().AttachFs(&faults);
    OpenLogFile("run.txt");
    ASSERT_TRUE(LogFileOpen());
    Info("area: written");
    faults.shortWriteAt = 2;
    uint32_t first = LogLineCount();
    Info("area: cut short");
    Info("area: after the cut");
    EXPECT_FALSE(LogFileOpen());
    // The whole console text is compared, so a second complaint from the later line would fail
    // here.
    EXPECT_EQ(tm.console.text, "log: cannot write run.txt (DOS error 39, the disk is full), running without a log file\n");
    EXPECT_EQ(LogRingText(first + 1), "area: after the cut");
    // The wrapper is destroyed before tm, so the machine must let go of it first.
    tm.machine().AttachFs(&tm.fs());
}

TEST(Log, RingKeepsTheLast64) {
    TestMachine tm;
    uint32_t start = LogLineCount();
    for (int i = 0; i < 65; i++) Debug("line " + std::to_string(i));
    // Line 65 (index 64 from the start) took the slot of the first.
    EXPECT_EQ(LogRingText(start), "line 64");
    EXPECT_EQ(LogRingText(start + 1), "line 1");
}

TEST(Log, ConsoleEchoInTextModeOnly) {
    TestMachine tm;
    SetVideoDriver(std::make_unique<tVGADriver>());
    // The console level outlives this test, so it is saved here and restored at the end.
    uint8_t old = ConsoleLogLevel();
    SetConsoleLogLevel(4);
    Info("quiet: not echoed");
    Warn("loud: echoed");
    LogError("bad: echoed in red");
    // The driver starts in text mode, which is why the two lines above were echoed. From here on
    // even a warning stays off the screen.
    VideoDriver()->SetMode(320, 200, 8);  // graphics: no echo
    Warn("hidden: in graphics");
    SetConsoleLogLevel(old);
    SetVideoDriver(nullptr);
    EXPECT_EQ(tm.console.text, "loud: echoed\nbad: echoed in red\n");
    ASSERT_GE(tm.console.pieces.size(), 2u);
    // The low four bits of a text attribute are the foreground colour; 14 is yellow, used for the
    // warning.
    EXPECT_EQ(tm.console.pieces[0].second & 15, 14);
}

TEST(Exceptions, ClassesTextsAndTraces) {
    TestMachine tm;
    struct Case {
        std::function<void()> raise;
        const char* text;
        bool trace;
    };
    // Value, I/O and file-not-found errors ask for no stack trace; the other classes here do.
    const std::vector<Case> cases = {
        {[] { Error("area: general"); }, "tGeneralError: area: general", true},
        {[] { ErrorF("area: %d left", {int32_t(3)}); }, "tGeneralError: area: 3 left", true},
        {[] { RaiseValueError("area: value"); }, "tValueError: area: value", false},
        {[] { RaiseValueErrorF("area: %s", {"v"}); }, "tValueError: area: v", false},
        {[] { RaiseUserError("area: user"); }, "tUserError: area: user", true},
        {[] { Assert(false, "area: assert"); }, "tAssertionError: area: assert", true},
        {[] { throw tIOError("area: io"); }, "tIOError: area: io", false},
        {[] { throw tFileNotFoundError("area: nf"); }, "tFileNotFoundError: area: nf", false},
        {[] { throw tOutOfMemory("area: oom"); }, "tOutOfMemory: area: oom", true},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached if nothing was raised. ADD_FAILURE records that without leaving the test, so
            // the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const Exception& e) {
            // Caught by the base class, yet the text starts with the name of the class that was
            // thrown.
            EXPECT_EQ(e.ToString(), c.text);
            EXPECT_EQ(e.ShowsStackTrace(), c.trace) << c.text;
        }
    }
    Assert(true, "not raised");
    EXPECT_EQ(IOErrorText(2), "File not found");
    EXPECT_EQ(IOErrorText(3), "Path not found");
    EXPECT_EQ(IOErrorText(5), "Access Denied");
    // A code without a text of its own comes back as its number in brackets.
    EXPECT_EQ(IOErrorText(39), "(39)");
}

}  // namespace
