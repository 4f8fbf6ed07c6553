// The race session's benches: the title times line, the special bench's schedule and its two
// lines, the under-smoke line and the sound trace's header.
#include "game/race/qvattract.h"

#include <gtest/gtest.h>

#include "engine/core/vefilesystem.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

// The steady frames hold every value from 1 to 100 once, so a percentile reads straight off: p50
// is the 50th smallest and p95 the 95th. The frame rate comes from the median interval, 1 / 50 ms
// = 20 fps.
TEST(TitleTimes, TheLineGivesPercentilesAfterTheWarmUpAndNothingBefore) {
    ResetTitleTimes();
    // These frames are slower than any that follow, and none of them may get into the sample or
    // the count.
    for (int32_t i = 0; i < kTitleWarmFrames; i++) NoteTitleFrame(900000, 1, 1, 1);
    EXPECT_EQ(TitleSteadyFrames(), 0);
    EXPECT_EQ(TitleTimesReport("hills"), "");
    // Sample 50 is 50000, 5000 and 500 microseconds, hence 50.00, 5.00 and 0.50 ms. The cells are
    // a mean, not a percentile: fifty 30s and fifty 50s give 40.
    for (int32_t i = 1; i <= 100; i++) NoteTitleFrame(i * 1000, i * 100, i * 10, i % 2 ? 30 : 50);
    EXPECT_EQ(TitleTimesReport("hills"),
              "title times: 100 steady frames, look hills: interval p50 50.00 p95 95.00 ms (20.0 fps), "
              "work p50 5.00 p95 9.50 ms, flip p50 0.50 p95 0.95 ms, 40 cells up a frame");
    // An interval of 0 still gives a frame rate: the median counts as at least 1 microsecond.
    ResetTitleTimes();
    // The reset starts the warm-up anew, so only the three frames past it are counted.
    for (int32_t i = 0; i < kTitleWarmFrames + 3; i++) NoteTitleFrame(0, 0, 0, 0);
    EXPECT_EQ(TitleTimesReport("x"),
              "title times: 3 steady frames, look x: interval p50 0.00 p95 0.00 ms (1000000.0 fps), "
              "work p50 0.00 p95 0.00 ms, flip p50 0.00 p95 0.00 ms, 0 cells up a frame");
    // The samples live outside the test, so they are cleared for whatever runs next.
    ResetTitleTimes();
}

// The bench mode, the event and projectile lists, the contact counts and the tick are globals that
// outlive a roster. TearDown puts them back so that no test starts from another's race.
class SpecialBench : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(3);
    }
    void TearDown() override {
        // The empty mode is the bench switched off.
        SetSpecialBenchMode("");
        ResetRaceEvents();
        ResetProjectiles();
        for (int32_t& c : CarContactCount) c = 0;
        SimTick = 0;
    }
    TestMachine machine;
    TestGround ground{2400, 1400};
};

// The loop watches the total of uses and notes the tick of each rise. Uses come 180 ticks apart
// over both cars, which is the three seconds of the name at 60 ticks a second.
TEST_F(SpecialBench, MixGoesThroughEverySpecialOneEveryThreeSeconds) {
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    // This pointer is only compared at the end: the bench must hand back the very same object, not
    // a new one of the same kind.
    const tCarSpecial* own = r.Car(1).special.get();
    SetSpecialBenchMode("mix");
    SetupSpecialBench(r);
    ASSERT_TRUE(r.Car(0).special);
    EXPECT_STREQ(r.Car(0).special->Name(), "Nos");
    EXPECT_EQ(r.Car(1).special->Kind(), spSplat);
    std::vector<int32_t> useTicks;
    int32_t uses = 0;
    // On this schedule the fifth use falls at 840 and the sixth at 1020, so 1100 ticks leave room
    // for the five asked for below.
    for (int32_t t = 0; t < 1100; t++) {
        r.Tick(false, true);
        // With -1 the count covers all kinds; 0 to 5 give one kind each, in the order of the mix
        // line.
        if (BenchUses(-1) > uses) {
            // SimTick has already moved on when Tick returns, so the use belongs to the tick
            // before.
            useTicks.push_back(SimTick - 1);
            uses = BenchUses(-1);
        }
    }
    // Car 0 at 120, car 1 half the cycle later, then each 360 ticks after its last use.
    ASSERT_GE(useTicks.size(), 5u);
    EXPECT_EQ(useTicks[0], 120);
    EXPECT_EQ(useTicks[1], 300);
    EXPECT_EQ(useTicks[2], 480);
    EXPECT_EQ(useTicks[3], 660);
    EXPECT_EQ(BenchUses(0), 1);  // car 0's nos
    EXPECT_EQ(BenchUses(1), 2);  // car 1's oil, then car 0's
    // Car 1 starts one kind ahead of car 0, so its second use, at 660, is already the kickflip.
    EXPECT_GE(BenchUses(2), 1);
    std::vector<std::string> lines = ReportSpecialBench(r);
    ASSERT_EQ(lines.size(), 2u);
    // The expected numbers are read from the same counters as the report, so this checks the
    // wording and which counter goes where. Contacts are summed over the cars, while touched
    // counts the cars with at least one.
    EXPECT_EQ(lines[0], Format("special benchmark v1: mode=mix special=nos cars=2 uses=%d events=%d contacts=%d touched=%d",
                               {BenchUses(-1), int32_t(RaceEvents().size()), CarContactCount[0] + CarContactCount[1],
                                int32_t(CarContactCount[0] > 0) + int32_t(CarContactCount[1] > 0)}));
    EXPECT_EQ(lines[1], Format("special mix v1: nos=%d oil=%d kickflip=%d lob:oil=%d lob:mud=%d lob:sand=%d launches=%d "
                               "stamps_peak=%d",
                               {BenchUses(0), BenchUses(1), BenchUses(2), BenchUses(3), BenchUses(4), BenchUses(5),
                                int32_t(ProjectileLaunches().size()), GroundStampPeak()}));
    // The cars get their own specials back.
    EndSpecialBench(r);
    EXPECT_FALSE(r.benchBeforeStep);
    EXPECT_EQ(r.Car(1).special.get(), own);
}

// Both modes leave car 1 idle. 600 ticks are ten seconds, and three uses by car 0 are enough for
// the fire mode to pass.
TEST_F(SpecialBench, FireUsesCarZerosSpecialEachSecondAndHoldNone) {
    for (const char* mode : {"fire", "hold"}) {
        tRaceRoster r;
        r.Create(ground, 1, true, {}, false);
        // The mode has to be set before the setup, which acts on it.
        SetSpecialBenchMode(mode);
        SetupSpecialBench(r);
        for (int32_t t = 0; t < 600; t++) r.Tick(false, true);
        std::vector<std::string> lines = ReportSpecialBench(r);
        // The second line belongs to the mix mode alone.
        ASSERT_EQ(lines.size(), 1u) << mode;
        EXPECT_EQ(r.Car(1).uses, 0) << mode;
        if (std::string(mode) == "hold") {
            EXPECT_EQ(r.Car(0).uses, 0);
        } else if (r.Car(0).special) {
            // A car 0 without a special has nothing to fire, so the count is asked for only when
            // it has one.
            EXPECT_GE(r.Car(0).uses, 3);
        }
        // The special's name and the counts after this depend on the car and the race, so only the
        // start is compared.
        EXPECT_TRUE(StartsWith(lines[0], Format("special benchmark v1: mode=%s special=", {mode}))) << lines[0];
        EndSpecialBench(r);
    }
    // Without the switch the bench does nothing and says nothing.
    SetSpecialBenchMode("");
    tRaceRoster r;
    r.Create(ground, 1, true, {}, false);
    SetupSpecialBench(r);
    // With the mode empty the setup hangs no hook on the roster, and the race steps as usual.
    EXPECT_FALSE(r.benchBeforeStep);
    EXPECT_TRUE(ReportSpecialBench(r).empty());
}

TEST(UnderSmoke, TheLineCarriesTheModeAndTheCounters) {
    TestMachine tm;
    // The counters are one shared set handed out by reference, so they are saved here and put back
    // at the end.
    tUnderSmokeCounters saved = UnderSmokeCounters();
    // Four different numbers, so that two swapped counters would show in the line.
    UnderSmokeCounters() = tUnderSmokeCounters{12, 10, 7, 2};
    EXPECT_EQ(ReportUnderSmoke("depth"), "under smoke v1: mode=depth puffs=12 drawn=10 lit=7 hidden=2");
    EXPECT_EQ(ReportUnderSmoke(""), "");
    UnderSmokeCounters() = saved;
}

// The first letter of a row tells which of the four headers it follows. The F header is one line
// in the file, although its text is split over two literals here.
TEST(SoundTrace, TheFileIsEmptiedAndGetsItsFourHeaderLines) {
    TestMachine tm;
    // Old rows left in the file would stand before the headers and fail the exact comparison.
    tm.folder.Write("trace.csv", "old rows\r\n");
    ASSERT_TRUE(StartSoundTrace("trace.csv"));
    EXPECT_EQ(ReadWholeFile("trace.csv"),
              "F,frame,irq,dumpfirstirq,halfbytes,rec,tick,heard,carsoundgain,rule,enginelevel,effectslevel,engines,"
              "thumpsall\r\n"
              "C,frame,car,x,y,z,sx,sy,hearing,airborne,velz,heargain,lo,hi,voice\r\n"
              "M,frame,channel,volume,pitch,sound\r\n"
              "E,frame,irq,sound,volume,heard,start,aheadms\r\n");
}

}  // namespace
