// The virtual PC's processor, clock and BIOS text services.
#include <gtest/gtest.h>

#include "platform/pc/cpu.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The CPU calls take no machine argument, so the first machine lives in its own block and is gone
// before the one with the reduced profile is built.
TEST(VirtualPc, CpuidFollowsTheProfile) {
    {
        TestMachine tm;
        EXPECT_TRUE(pc::CpuidSupported());
        pc::CpuidRegs r = pc::Cpuid(0);
        // Leaf 0 returns the vendor string in pieces, and EBX holds its first four characters.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.ebx), 4), "Genu");
        EXPECT_TRUE(pc::Cpuid(1).edx & pc::kCpuidEdxMmx);
        // Bits 8 to 11 of EAX are the processor family.
        EXPECT_EQ((pc::Cpuid(1).eax >> 8) & 15, 5u);
    }
    pc::Profile p486;
    p486.cpu.hasCpuid = false;
    p486.cpu.hasMmx = false;
    p486.cpu.hasTsc = false;
    TestMachine tm(p486);
    EXPECT_FALSE(pc::CpuidSupported());
    EXPECT_EQ(pc::Cpuid(1).edx, 0u);
    EXPECT_EQ(pc::ReadTSC(), 0u);
}

TEST(VirtualPc, OneClockDrivesCounterAndBiosTick) {
    TestMachine tm;
    // The BIOS tick counts from midnight, so this start makes it begin at zero.
    tm.machine().clock().SetWallStartSec(0);  // midnight
    EXPECT_EQ(pc::ReadTSC(), 0u);
    EXPECT_EQ(pc::PeekD(pc::kBdaTickCount), 0u);
    tm.machine().clock().Advance(1000000000);  // one second
    EXPECT_EQ(pc::ReadTSC(), 233000000u);
    EXPECT_EQ(pc::PeekD(pc::kBdaTickCount), 18u);  // 18.2065 Hz
    tm.machine().clock().Advance(9000000000ull);
    // Ten seconds in all: 18.2065 * 10 = 182.065, cut to 182. Adding 18 whole ticks for each
    // second would give only 180.
    EXPECT_EQ(pc::PeekD(pc::kBdaTickCount), 182u);
}

TEST(VirtualPc, VideoBiosTextServicesKeepTheDataArea) {
    TestMachine tm;
    struct Step {
        uint16_t ax, bx;
        uint8_t mode, rows;
        uint16_t columns;
    };
    // The steps share one machine and their order matters: the character set calls change the rows
    // of the mode 3 set before them, and the last step returns to mode 3 for the screen check
    // after the loop.
    const Step steps[] = {
        {0x0003, 0, 3, 25, 80},   // mode 3
        {0x1112, 0, 3, 50, 80},   // 8x8 character set: 50 rows
        {0x1114, 0, 3, 25, 80},   // 8x16: 25 rows
        {0x0013, 0, 0x13, 25, 40},
        {0x0003, 0, 3, 25, 80},
    };
    for (const Step& s : steps) {
        pc::Regs r;
        r.setAx(s.ax);
        r.setBx(s.bx);
        pc::RealModeInt(0x10, r);
        EXPECT_EQ(pc::PeekB(pc::kBdaVideoMode), s.mode) << std::hex << s.ax;
        // The data area keeps the last row's number, one less than the row count.
        EXPECT_EQ(pc::PeekB(pc::kBdaLastRow) + 1, s.rows) << std::hex << s.ax;
        EXPECT_EQ(pc::PeekW(pc::kBdaColumns), s.columns) << std::hex << s.ax;
        pc::Regs q;
        // Function 0Fh reports the mode in AL and the columns in AH, which must agree with the
        // data area.
        q.setAx(0x0F00);
        pc::RealModeInt(0x10, q);
        EXPECT_EQ(q.al(), s.mode);
        EXPECT_EQ(q.ah(), s.columns);
    }
    // Mode 3 clears the screen to grey blanks.
    EXPECT_EQ(pc::PeekW(pc::kTextMemory), 0x0720);
}

TEST(VirtualPc, DosAndMultiplexAnswerFromTheProfile) {
    pc::Profile p;
    p.dosMajor = 7;
    p.dosMinor = 10;
    p.windowsMajor = 4;
    p.windowsMinor = 10;
    TestMachine tm(p);
    pc::Regs r;
    // DOS returns the major version in BL and the minor in BH, while the multiplex call below uses
    // AL and AH. The differing majors, 7 and 4, show if one answer came from the other's setting.
    r.setAx(0x3306);
    pc::RealModeInt(0x21, r);
    EXPECT_EQ(r.bl(), 7);
    EXPECT_EQ(r.bh(), 10);
    pc::Regs w;
    w.setAx(0x1600);
    pc::RealModeInt(0x2F, w);
    EXPECT_EQ(w.al(), 4);
    EXPECT_EQ(w.ah(), 10);
}

}  // namespace
