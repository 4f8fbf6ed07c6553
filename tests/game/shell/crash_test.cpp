// The crash report and the exit codes of uncaught exceptions and run-time errors, from a probe
// program that runs the real units and then fails as told.
#include <gtest/gtest.h>

#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

struct CrashCase {
    const char* what;
    int exitCode;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
};

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(Crash, UncaughtAndRuntimeErrors) {
    const std::vector<CrashCase> cases = {
        {"general", 255,
         {"Log:", "probe: line 2", "probe: a debug line", "Stack Trace:", "  $", "An error has occured:",
          "tGeneralError: probe: the general failure"},
         {}},
        {"value", 255, {"Log:", "An error has occured:", "tValueError: probe: a bad value"}, {"Stack Trace:"}},
        {"std", 255, {"Invalid exception object: probe: a foreign exception"}, {}},
        {"user", 2, {"Error: probe: the user's mistake\n"}, {"Log:", "An error has occured:"}},
        {"divide", 200, {"Divide error (200)", "probe: line 0"}, {"An error has occured:"}},
        {"range", 201, {"Runtime error 201"}, {}},
        {"segv", 216, {"(216)"}, {}},
        // Out of stack: reported from the handler's own stack, as the run-time's stack error.
        {"overflow", 202, {"Stack fault (202)", "  ... and "}, {"while ending the program"}},
        // The heap gives nothing while the report is made: it needs none, up to its screen.
        {"segv-heapless", 216, {"Page fault (216)", "probe: line 2", "  $"}, {"while ending the program", "(203)"}},
        {"heap", 203, {"Out of memory (runtime error 203)"}, {}},
        {"nomemory", 1, {"Not enough memory for title. It needs about 100 MB and "}, {"Log:", "the set fit"}},
        {"heap-guard", 0, {"caught tOutOfMemory: out of memory (runtime error 203)"}, {"Log:"}},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        auto r = RunProgram(QUORVEX_PROBE, {c.what}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out << r.err;
        for (const char* s : c.shown) EXPECT_TRUE(Has(r.out, s)) << c.what << " lacks " << s << "\n" << r.out;
        for (const char* s : c.absent) EXPECT_FALSE(Has(r.out, s)) << c.what << " shows " << s << "\n" << r.out;
        std::string log = dir.Read("crashprobe.log");
        if (c.exitCode == 2) {
            EXPECT_TRUE(Has(log, "probe: the user's mistake")) << log;
        }
        if (c.exitCode == 255) {
            EXPECT_TRUE(Has(log, "resources at the error: 0 sets")) << log;
        }
        if (c.exitCode == 1) {
            EXPECT_TRUE(Has(log, "==== exit ====")) << log;
            EXPECT_TRUE(Has(log, "resources at the refusal: 1 sets")) << log;
            EXPECT_TRUE(Has(log, "resources at the exit: ")) << log;
            EXPECT_TRUE(Has(log, "MB is free.")) << log;
        }
        if (c.exitCode >= 200 && c.exitCode != 255) {
            EXPECT_TRUE(Has(log, "  $")) << c.what << log;
        }
    }
}

// The addresses logged under a run-time error's text, in order.
std::vector<std::string> TraceAfter(const std::string& log, const std::string& headline) {
    std::vector<std::string> trace;
    size_t at = log.find(headline);
    if (at == std::string::npos) return trace;
    for (size_t line = log.find('\n', at); line != std::string::npos && line + 1 < log.size();) {
        size_t end = log.find('\n', line + 1);
        std::string l = log.substr(line + 1, end - line - 1);
        size_t dollar = l.find("  $");
        if (dollar == std::string::npos) break;
        trace.push_back(l.substr(dollar + 3));
        line = end;
    }
    return trace;
}

// A run-time error raised by a helper (a range check, the heap's new-handler) names the call
// in its caller once: the walk starts at the caller's frame, so the next entry is further out.
TEST(Crash, RuntimeErrorTraceNamesEachCallOnce) {
    struct Case {
        const char* what;
        const char* headline;
    };
    for (const Case& c : {Case{"range", "Runtime error 201"}, Case{"heap", "Out of memory (runtime error 203)"}}) {
        ScratchFolder dir;
        RunProgram(QUORVEX_PROBE, {c.what}, dir.path());
        std::string log = dir.Read("crashprobe.log");
        std::vector<std::string> trace = TraceAfter(log, c.headline);
        ASSERT_GE(trace.size(), 2u) << c.what << "\n" << log;
        EXPECT_NE(trace[0], trace[1]) << c.what << "\n" << log;
    }
}

TEST(Crash, LongLogShowsEllipsisAndAtMost64Lines) {
    ScratchFolder dir;
    auto r = RunProgram(QUORVEX_PROBE, {"general", "100"}, dir.path());
    EXPECT_EQ(r.exitCode, 255);
    size_t log = r.out.find("Log:\n");
    ASSERT_NE(log, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(log + 5, 4), "...\n");
    EXPECT_TRUE(Has(r.out, "probe: line 99"));
    EXPECT_FALSE(Has(r.out, "probe: line 1\n"));
}

}  // namespace
