// The clock from CPUHZ or measured against the BIOS tick, its refining, and the memory line.
#include <gtest/gtest.h>

#include "engine/core/veinfo.h"
#include "engine/core/veutils.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// Puts back the time base's rate, the machine record and the clock's reference (made while a
// machine is installed, gone before it).
class ClockKept {
public:
    ClockKept() : mhz_(ClockMhz()), info_(MachineInfo), reference_(ClockReference()) {}
    ~ClockKept() {
        SetClockRate(mhz_ * 1000000.0);
        MachineInfo = info_;
        SetClockReference(reference_);
    }
    double Mhz() const { return mhz_; }
    ClockKept(const ClockKept&) = delete;
    ClockKept& operator=(const ClockKept&) = delete;

private:
    double mhz_;
    tMachineInfo info_;
    tClockReference reference_;
};

TEST(Info, CpuHzMustBeAPositiveNumber) {
    for (const char* value : {"0", "fast", "-5"}) {
        TestMachine m;
        ClockKept kept;
        m.machine().SetEnv("CPUHZ", value);
        EXPECT_EQ(ErrorOf([] { MeasureCpuMhz(); }),
                  std::string("CPUHZ is set but is not a positive number: \"") + value + "\"");
    }
}

// CPUHZ is kept, and a refining that disagrees by more than 3 % is warned about once a second
// of ticks has passed; before that nothing can be told.
TEST(Info, CpuHzIsCheckedAgainstTheTicks) {
    TestMachine m;
    ClockKept kept;
    m.machine().SetEnv("CPUHZ", "200000000");
    tLogMark mark;
    EXPECT_EQ(MeasureCpuMhz(), 200000000.0);
    EXPECT_TRUE(mark.Has("clock: 200.0 MHz from CPUHZ")) << mark.Text();
    int32_t ticks = 0;
    m.machine().clock().Advance(500000000);
    EXPECT_EQ(RefineCpuMhz(false, ticks), 0.0);
    m.machine().clock().Advance(1500000000);
    double mhz = CheckCpuHz(false);
    EXPECT_NEAR(mhz, 233.0, 233.0 * 0.03);
    EXPECT_TRUE(mark.Has("clock: CPUHZ says 200.0 MHz but 36 ticks measure")) << mark.Text();
    EXPECT_EQ(ClockMhz(), kept.Mhz());
}

// A clock that never moves is not waited for for ever: the default stands, warned, and the
// first refining after real ticks installs the measured rate.
TEST(Info, MeasuredClockIsRefinedAndInstalled) {
    TestMachine m;
    ClockKept kept;
    tLogMark mark;
    EXPECT_EQ(MeasureCpuMhz(), 166000000.0);
    EXPECT_TRUE(mark.Has("clock: the BIOS tick count did not move, assuming the default of 166 MHz")) << mark.Text();
    SetClockRate(166000000.0);
    m.machine().clock().Advance(2000000000);
    double mhz = CheckCpuHz(false);
    EXPECT_NEAR(mhz, 233.0, 233.0 * 0.03);
    EXPECT_DOUBLE_EQ(ClockMhz(), mhz);
    EXPECT_TRUE(mark.Has("clock: refined 166.0 -> ")) << mark.Text();
}

TEST(Info, MemoryLineIsPaddedButNeverCut) {
    TestMachine m;
    std::string line = MemoryLine("Program start");
    EXPECT_EQ(line.size(), 60u);
    EXPECT_EQ(line.rfind("--- Program start used:", 0), 0u) << line;
    EXPECT_EQ(line.back(), '-');
    std::string label(70, 'x');
    line = MemoryLine(label);
    EXPECT_GT(line.size(), 60u);
    EXPECT_NE(line.find(label + " used:"), std::string::npos);
    EXPECT_EQ(line.back(), ' ');
}

}  // namespace
