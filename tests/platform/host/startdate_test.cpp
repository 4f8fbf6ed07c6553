// The DOS clock's start: QUORVEX_DATE read, and the dates a program's log shows with it, under
// the stepped clock without it, and the exit code of a bad one.
#include "platform/host/startdate.h"

#include <gtest/gtest.h>

#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

TEST(StartDate, ReadsADayOrAMomentWithinTheYearsOfDos) {
    struct Case {
        // Seconds since the start of 1970, with no time zone applied: 1997-03-01 is 857174400, and
        // noon that day adds 43200. A refused value leaves it unread.
        const char* value;
        bool ok;
        int64_t wallSec;
    } cases[] = {
        {"1997-03-01 12:00:00", true, 857217600},
        {"1997-03-01T12:00:00", true, 857217600},
        {"1997-03-01", true, 857174400},
        {"1980-01-01", true, 315532800},
        {"2107-12-31 23:59:59", true, 4354819199},
        {"2000-02-29", true, 951782400},
        {"1979-12-31 23:59:59", false, 0},
        {"2108-01-01", false, 0},
        {"2001-02-29", false, 0},
        {"1997-03-01 24:00:00", false, 0},
        {"1997-03-01 12:00", false, 0},
        {"1997-03-01 12:00:00x", false, 0},
        {"1997-3-1", false, 0},
        {"", false, 0},
        {"yesterday", false, 0},
    };
    for (const Case& c : cases) {
        int64_t sec = -1;
        std::string error;
        EXPECT_EQ(host::ParseStartDate(c.value, sec, error), c.ok) << c.value;
        // The result is compared for accepted values alone. A refusal must match the whole
        // message, which quotes the value as given, so an empty one reads "QUORVEX_DATE=: want".
        if (c.ok) EXPECT_EQ(sec, c.wallSec) << c.value;
        else EXPECT_EQ(error, std::string("QUORVEX_DATE=") + c.value + ": want YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, from 1980 to 2107");
    }
}

// The log's lines begin with the DOS date and time.
TEST(StartDate, TheProgramsLogIsDatedFromIt) {
    struct Case {
        const char* clock;
        const char* date;  // nullptr: not set
        int exitCode;
        // How the log must begin, or nullptr where no log may exist. Under the real clock the text
        // stops at the tens of seconds, so a start that takes up to nine seconds still matches.
        const char* firstLine;
    } cases[] = {
        {"stepped", nullptr, 0, "1997-03-01 12:00:00 [init] Logging"},
        {"stepped", "2001-02-03 04:05:06", 0, "2001-02-03 04:05:06 [init] Logging"},
        {"real", "1999-12-31", 0, "1999-12-31 00:00:0"},
        {"stepped", "1999-12-32", 2, nullptr},
    };
    for (const Case& c : cases) {
        // A new folder for each case, or the check for a missing log would find the one from the
        // case before.
        ScratchFolder dir;
        std::map<std::string, std::string> env = {{"QUORVEX_CLOCK", c.clock}};
        // Left out when null rather than passed empty, since an empty date is a refused value.
        if (c.date) env["QUORVEX_DATE"] = c.date;
        testing_support::RunResult r = RunProgram(QUORVEX_EXE, {"--help"}, dir.path(), env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.firstLine) {
            EXPECT_EQ(dir.Read("quorvex.log").rfind(c.firstLine, 0), 0u) << dir.Read("quorvex.log");
        } else {
            // The text is that of the one bad row; another refused date would need its own.
            EXPECT_NE(r.err.find("QUORVEX_DATE=1999-12-32: want YYYY-MM-DD"), std::string::npos) << r.err;
            EXPECT_FALSE(dir.Exists("quorvex.log"));
        }
    }
}

}  // namespace
