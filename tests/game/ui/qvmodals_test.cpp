#include "game/ui/qvmodals.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {

// A console that answers prompts with the keys it is given (then with "nobody there").
struct KeyConsole : testing_support::RecordingConsole {
    std::vector<int> keys;
    int ReadKey() override {
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.erase(keys.begin());
        return k;
    }
};

struct Left {
    int code;
};
struct ThrowingProcess : pc::HostProcess {
    [[noreturn]] void Leave(int exitCode) override { throw Left{exitCode}; }
};


TEST(ErrorWindow, WordWrap) {
    auto length = [](const std::string& s) { return static_cast<int>(s.size()); };
    struct {
        std::string text;
        int limit;
        tStrings lines;
    } cases[] = {
        {"A\nB", 79, {"A", "B"}},
        {"A B\n", 79, {"A B", ""}},
        {"", 79, {}},
        {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
        {"aaa   bbb\r\n\nccc", 79, {"aaa bbb", "", "ccc"}},
        {"tiny enormousword end", 6, {"tiny", "enormousword", "end"}},
    };
    for (const auto& c : cases) {
        tStrings lines = {"stale"};
        WrapErrorText(c.text, c.limit, length, lines);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(ErrorWindow, TextPromptIgnoreAndQuit) {
    TestMachine tm;
    KeyConsole console;
    tm.machine().AttachConsole(&console);
    std::string message = std::string(75, 'x') + " second part of a long line\nnext";
    console.keys = {'a', 0, 59, 27};  // a plain key and an extended key are passed over
    uint32_t mark = LogLineCount();
    EXPECT_TRUE(ShowErrorWindow("SOME TROUBLE", message));
    EXPECT_TRUE(console.keys.empty());
    EXPECT_NE(console.text.find("\nSOME TROUBLE\n\n" + std::string(75, 'x') + "\nsecond part of a long line\nnext\n\n"
                                "ENTER: QUIT   ESC: IGNORE\n"),
              std::string::npos)
        << console.text;
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("error window: SOME TROUBLE\nerror window:   " + std::string(75, 'x') +
                       " second part of a long line\nerror window:   next\nerror window: ignored\n"),
              std::string::npos)
        << log;

    console.keys = {8};
    EXPECT_TRUE(ShowErrorWindow("T", "m"));
    EXPECT_TRUE(ShowErrorWindow("T", "nobody at the terminal"));

    ThrowingProcess process;
    tm.machine().AttachProcess(&process);
    console.keys = {13};
    mark = LogLineCount();
    try {
        ShowErrorWindow("T", "m");
        FAIL() << "QUIT ends the program";
    } catch (const Left& left) {
        EXPECT_EQ(left.code, 1);
    }
    log = LogSince(mark);
    EXPECT_NE(log.find("error window: quit\n==== exit"), std::string::npos) << log;
    EXPECT_NE(log.find("program ends at"), std::string::npos) << log;
    tm.machine().AttachProcess(nullptr);
    tm.machine().AttachConsole(&tm.console);
}

}  // namespace
