// Stopwatches, the I/O timeline, watches and sample sets.
#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vestats.h"
#include "engine/core/vetimer.h"
#include "engine/core/vewatches.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// A machine with the timers running. The clock rate is set before the utilities and timers start,
// and the destructor stops the timers while the base machine still exists.
struct TimedMachine : TestMachine {
    TimedMachine() {
        SetClockRate(233e6);
        InitUtils();
        InitTimers();
    }
    ~TimedMachine() { DoneTimers(); }
    // Moves the simulated clock by seconds, converted to nanoseconds; no real time passes.
    void Pass(double s) { machine().clock().Advance(static_cast<uint64_t>(s * 1e9)); }
};

TEST(Stopwatch, CountsItemsAndReports) {
    TimedMachine tm;
    TimerStart("load");
    tm.Pass(0.2);
    TimerStop("load", 4);
    tTimer* t = FindTimer("load");
    // The elapsed 0.2 s is shared among the 4 items, so last is 0.05 per item while total keeps
    // the whole 0.2.
    EXPECT_NEAR(t->last, 0.05, 1e-9);
    EXPECT_NEAR(t->total, 0.2, 1e-9);
    EXPECT_EQ(t->count, 4);
    double lastStop = t->lastStop;
    tm.Pass(1);
    TimerStop("load", 0);  // only moves the last stop
    EXPECT_EQ(t->count, 4);
    EXPECT_NEAR(t->lastStop - lastStop, 1.0, 1e-9);
    EXPECT_EQ(TimerReportLine(*t), "load                 0.200s x4 mean 50.000ms");

    TimerStart("outer");
    TimerStart("inner");
    tm.Pass(0.001);
    TimerStop("inner");
    TimerStop("outer");
    // A timer started while another runs is indented by two spaces, and a single count prints no
    // mean.
    EXPECT_EQ(TimerReportLine(*FindTimer("inner")), "  inner              0.001s");
    // An unknown name yields a placeholder timer, not a null pointer, so the result can be read
    // directly.
    EXPECT_EQ(FindTimer("never")->name, "NULL");
}

TEST(IOTrace, RingPhasesAndOperations) {
    TimedMachine tm;
    ResetIOTrace();
    EXPECT_EQ(IOTraceAdd(evMark, 0, 0), -1);  // nothing without --verbose
    SetIOTraceVerbose(true);
    SetIOTraceClock(233e6);

    int opens = 0;
    static int* sOpens = &opens;
    SetIOTraceOpenHook([](const std::string&) { (*sOpens)++; });
    std::string longName = "tracks\\" + std::string(33, 'a');  // 40 characters
    IOTraceOpBegin(1, longName, 100);
    IOTraceOpBegin(1, "inner.dat", 5);  // nested: no hook, name kept
    tm.Pass(0.03);
    IOTraceOpEnd();
    IOTraceOpEnd();
    EXPECT_EQ(opens, 1);
    ASSERT_EQ(IOTraceCount(), 1);
    const tIOEvent& slow = IOTraceEvent(0);
    EXPECT_EQ(slow.kind, evSlowIO);
    // Only the last 23 characters of the 40 are kept, which preserves the file name end of a long
    // path.
    EXPECT_EQ(std::string(slow.opName), longName.substr(40 - 23));
    EXPECT_EQ(slow.value1, 100);
    // The duration is in microseconds: 0.03 s is 30000. The value 100 above is the outer
    // operation's; the nested 5 leaves no event.
    EXPECT_NEAR(slow.value2, 30000, 2);

    IOTracePhase("race");
    IOTracePhase("race");  // unchanged: no event
    EXPECT_EQ(IOTraceCount(), 2);
    // Starts from the two events already held and fills the trace exactly to its limit.
    for (int i = IOTraceCount(); i < kIOTraceEvents; i++) EXPECT_GE(IOTraceAdd(evMark, 0, 0), 0);
    EXPECT_EQ(IOTraceAdd(evMark, 0, 0), -1);  // the 1025th
    // The add refused while verbose was off does not count as dropped.
    EXPECT_EQ(IOTraceDropped(), 1u);
    SetIOTraceVerbose(false);
    ResetIOTrace();
}

TEST(Watches, OnlyWhenOnAndBounded) {
    TimedMachine tm;
    ClearWatches();
    Watch("speed", 1.5f);
    EXPECT_TRUE(Watches().empty());
    SetWatchesOn(true);
    Watch("speed", 1.5f);
    Watch("speed", 2.0f);
    ASSERT_EQ(Watches().size(), 1u);
    // The second value replaced the first under the same name, leaving one entry.
    EXPECT_EQ(WatchLine(Watches()[0]), "speed: 2.0");
    // With "speed" still listed, this makes 1001 entries; the next new name raises.
    for (int i = 0; i < 1000; i++) WatchText("w" + std::to_string(i), "x");
    EXPECT_THROW(WatchText("one too many", "x"), tGeneralError);
    ClearWatches();
    WatchV3D("place", MakeV3D(1.25f, -2, 3.5f));
    ASSERT_EQ(Watches().size(), 1u);
    EXPECT_EQ(Watches()[0].text, V3DToStr(MakeV3D(1.25f, -2, 3.5f), 1));
    SetWatchesOn(false);
    ClearWatches();
}

TEST(SampleSet, Percentiles) {
    tSampleSet s;
    s.Init(0);
    EXPECT_EQ(s.Percentile(50), 0);
    for (int v = 10; v >= 1; v--) s.Add(v);
    EXPECT_EQ(s.Percentile(50), 5);
    // The rank is rounded up: 95 percent of 10 samples is 9.5, so the tenth smallest is taken.
    // Percentile 0 still gives the smallest.
    EXPECT_EQ(s.Percentile(95), 10);
    EXPECT_EQ(s.Percentile(0), 1);
    EXPECT_EQ(s.Percentile(100), 10);
    tSampleSet big;
    big.Init(4);
    // 7919 shares no factor with 1000, so this yields each value from 0 to 999 once, in scrambled
    // order. Rank 500 is then 499 and rank 999 is 998. Far more samples go in than the 4 given to
    // Init.
    for (int i = 0; i < 1000; i++) big.Add((i * 7919) % 1000);
    EXPECT_EQ(big.Percentile(50), 499);
    EXPECT_EQ(big.Percentile(99.9), 998);
}

}  // namespace
