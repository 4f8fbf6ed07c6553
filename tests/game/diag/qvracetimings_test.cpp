/*
 * Checks how the time of a race is taken from counters that never start at zero. ResetRaceTimings
 * remembers where the timers, SimCycles and the given counters stand; AddRaceTimings adds their
 * growth since then to the sums, which carry on over several races until they are cleared.
 * RaceTimingLines turns the sums into the report, per frame. The timers and SimCycles are global,
 * so the test clears totals before it starts and the cycles at its end.
 */
#include "game/diag/qvracetimings.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/core/vetimer.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


// The ASSERT leaves just this helper, not the test that called it. The timer must have been
// created before.
void AddToTimer(const char* name, double seconds) {
    tTimer* t = FindTimer(name);
    ASSERT_NE(t, nullptr) << name;
    t->total += seconds;
}

TEST(RaceTimings, SumsTheGrowthOfEachRaceAndReportsPerFrame) {
    TestMachine tm;
    CreateTimers(std::vector<std::string>(kRaceTimerNames, kRaceTimerNames + kRaceTimerCount));
    // The timers outlive the tests: one that ran before may have left totals in them, whose
    // differences would not come out as the whole seconds this test adds.
    for (int32_t i = 0; i < kRaceTimerCount; i++) FindTimer(kRaceTimerNames[i])->total = 0;
    ClearRaceTimings();
    // With no frames there is nothing to divide by, and the report is empty.
    EXPECT_TRUE(RaceTimingLines(RaceTimingSums(), 1e-8).empty());

    // Time before the race is not the race's.
    AddToTimer("frame", 7.0);
    // Cycles and calls from before the race, as with the 7 s above: ResetRaceTimings must take
    // them off.
    SimCycles[sfAI] = tCycleCounter{5000000, 100, 0};
    tRaceCounters start;
    start.frames = 500;
    start.baked[0] = 40;
    ResetRaceTimings(start);

    // Over 100 frames, 2.0 s are 20 ms a frame, update 5 ms and flip 3 ms, which leaves 12 ms for
    // other. The shift wait is part of flip and is not taken off a second time.
    AddToTimer("frame", 2.0);
    AddToTimer("update", 0.5);
    AddToTimer("flip", 0.3);
    AddToTimer("shiftwait", 0.05);
    SimCycles[sfAI] = tCycleCounter{7000000, 300, 0};
    // These are running totals, not growth: 600 - 500 = 100 frames, and (240 - 40) / 100 = 2.00
    // redraws a frame.
    tRaceCounters end;
    end.frames = 600;
    end.baked[0] = 240;
    end.baked[3] = 1000;
    end.flips[0] = 3;
    end.flips[3] = 1;
    end.retracesChecked = 50;
    end.offMinUs = 3;
    end.offMaxUs = 40;
    end.differingFrames = 2;
    end.differingPixels = 17;
    uint32_t mark = LogLineCount();
    AddRaceTimings(end);
    std::string log = LogSince(mark);
    EXPECT_NE(
        log.find("pages: 50 retraces checked against the prediction, 3 to 40 us off (a try in the sync pulse "
                 "reads up to ~64 us late)"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("pages: 2 frames showed 17 pixels that differ from the canvas"), std::string::npos)
        << log;

    const tRaceTimingSums& s = RaceTimingSums();
    EXPECT_EQ(s.frames, 100);
    EXPECT_EQ(s.cycles[sfAI].cycles, 2000000u);
    EXPECT_EQ(s.cycles[sfAI].calls, 200);
    AddRecordingTime(0.5, 20480);

    // At 1e-8 s a cycle, 2000000 cycles are 20 ms. Shared by 200 runs that is 10000 cycles or 0.1
    // ms a run, so 100 ms a 1000, and over 100 frames 0.20 ms a frame.
    std::vector<std::string> lines = RaceTimingLines(s, 1e-8);
    // Compares whole lines, so the spaces that align the columns count as well.
    auto has = [&](const std::string& want) {
        for (const std::string& l : lines)
            if (l == want) return true;
        return false;
    };
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* want :
         {"100 frames raced in 2.0 s: 50.0 fps, 20.0 ms a frame", "      update5.00    ms   25%",
          "        flip3.00    ms   15%", "       other12.00   ms   60%",
          "          ai 2.00 runs a frame, 10000 cycles a run, 100.0 ms a 1000, 0.20 ms a frame",
          "  baked     2.00 redraws a frame, 0.00 turned away, 0.00 bodies drawn, 10 px drawn, 0 px restored",
          "  recording written in 0.50 s, 20 KB, after the race",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one long line of the report, in pieces
          "  (flip includes 0.50 ms waiting for the shift and 0.00 ms for the old page to leave the screen) "
          "late "
          "shifts 3, retire waits 0, whole pages 0, retrace give-ups 1"})
        EXPECT_TRUE(has(want)) << want << "\n" << all;

    // A second race adds to the sums.
    ResetRaceTimings(end);
    AddToTimer("frame", 1.0);
    tRaceCounters later = end;
    later.frames = 650;
    later.retracesChecked = 0;
    later.differingFrames = 0;
    AddRaceTimings(later);
    EXPECT_EQ(RaceTimingSums().frames, 150);
    // Place 9 is the frame timer: 2.0 s and 1.0 s, without the 7 s from before the first race.
    EXPECT_DOUBLE_EQ(RaceTimingSums().timers[9], 3.0);
    ClearRaceTimings();
    for (tCycleCounter& c : SimCycles) c = tCycleCounter{};
}

}  // namespace
