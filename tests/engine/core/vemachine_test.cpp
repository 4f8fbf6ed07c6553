// The processor probe and its names, on the virtual PC's processors.
#include <gtest/gtest.h>

#include "engine/core/vemachine.h"
#include "engine/core/veutils.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// CpuName works from the probe's fields alone, so the probes are filled by hand and no machine is
// needed.
TEST(Machine, ChipsAreNamedByVendorFamilyAndModel) {
    struct Case {
        bool cpuid;
        const char* vendor;
        int32_t family, model;
        const char* name;
    };
    // Without CPUID the family alone decides. A known vendor with an unlisted model falls back to
    // a wider name, such as "K6 family" for AMD 5/10 or "486" for Intel 4/9. An unknown vendor is
    // named by family where that is enough, as with 3, and otherwise gets "Unknown (7)".
    const Case cases[] = {
        {false, "", 3, 0, "386"},
        {false, "", 4, 0, "486"},
        {true, "AuthenticAMD", 4, 0, "Am486 or Am5x86"},
        {true, "AuthenticAMD", 5, 2, "K5"},
        {true, "AuthenticAMD", 5, 7, "K6"},
        {true, "AuthenticAMD", 5, 8, "K6-2"},
        {true, "AuthenticAMD", 5, 13, "K6-III"},
        {true, "AuthenticAMD", 5, 10, "K6 family"},
        {true, "AuthenticAMD", 6, 0, "Athlon or later"},
        {true, "CyrixInstead", 5, 0, "Cyrix 6x86"},
        {true, "CyrixInstead", 6, 0, "Cyrix 6x86MX or MII"},
        {true, "CyrixInstead", 4, 0, "Cyrix"},
        {true, "CentaurHauls", 5, 4, "IDT WinChip"},
        {true, "GenuineIntel", 4, 1, "486DX"},
        {true, "GenuineIntel", 4, 2, "486SX"},
        {true, "GenuineIntel", 4, 3, "486DX2"},
        {true, "GenuineIntel", 4, 5, "486SX2"},
        {true, "GenuineIntel", 4, 7, "486DX4"},
        {true, "GenuineIntel", 4, 9, "486"},
        {true, "GenuineIntel", 5, 3, "Pentium Overdrive"},
        {true, "GenuineIntel", 5, 4, "Pentium MMX"},
        {true, "GenuineIntel", 5, 2, "Pentium"},
        {true, "GenuineIntel", 6, 1, "Pentium Pro"},
        {true, "GenuineIntel", 6, 3, "Pentium II"},
        {true, "GenuineIntel", 6, 6, "Pentium III"},
        {true, "GenuineIntel", 6, 5, "Pentium Pro/II/III"},
        {true, "SomeoneElse!", 7, 0, "Unknown (7)"},
        {true, "SomeoneElse!", 3, 0, "386"},
    };
    for (const Case& c : cases) {
        tCpuProbe p;
        p.hasCPUID = c.cpuid;
        p.vendor = c.vendor;
        p.family = c.family;
        p.model = c.model;
        EXPECT_EQ(CpuName(p), c.name) << c.vendor << " " << c.family << " " << c.model;
    }
}

TEST(Machine, ProbeReadsTheProcessorsFeatures) {
    {
        // This block ends the first machine before the second one below is made.
        TestMachine m;
        tCpuProbe p;
        ProbeCpu(p);
        EXPECT_TRUE(p.hasCPUID && p.hasFPU && p.hasTSC && p.hasMMX);
        EXPECT_EQ(p.vendor, "GenuineIntel");
        EXPECT_EQ(p.name, "Pentium MMX");
    }
    // A processor without CPUID: the probe must still find family 4 by other means, name it from
    // that, and leave the vendor empty.
    pc::Profile old;
    old.cpu.hasCpuid = false;
    old.cpu.hasTsc = false;
    old.cpu.hasMmx = false;
    old.cpu.hasFpu = false;
    old.cpu.family = 4;
    TestMachine m(old);
    tCpuProbe p;
    ProbeCpu(p);
    EXPECT_FALSE(p.hasCPUID || p.hasFPU || p.hasTSC || p.hasMMX);
    EXPECT_EQ(p.family, 4);
    EXPECT_EQ(p.name, "486");
    EXPECT_TRUE(p.vendor.empty());
}

// The tick waits are bounded: on a clock that nobody moves the wait gives up and says so.
TEST(Machine, TickWaitEndsOnAClockThatStands) {
    TestMachine m;
    // Starts as true, so the false expected below must have been written by the wait.
    bool moved = true;
    uint32_t from = BiosTicks();
    // Nothing advances the clock here, so the tick returned is the one passed in.
    EXPECT_EQ(WaitBiosTick(from, moved), from);
    EXPECT_FALSE(moved);
}

TEST(Machine, PhysicalMemoryIsTheDpmiHostsPages) {
    pc::Profile p;
    // 16 shifted left by 20 is 16777216 bytes, and the total must match it exactly.
    p.memoryBytes = 16u << 20;
    TestMachine m(p);
    EXPECT_EQ(PhysicalTotalBytes(), 16u << 20);
    // The free amount is only bounded, since it depends on what is already in use.
    EXPECT_LE(PhysicalFreeBytes(), PhysicalTotalBytes());
}

}  // namespace
