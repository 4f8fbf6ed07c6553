// The emulators' machines: the integration device's registers through its ports, the built-in
// drive Z:, and the processor of a slower machine.
#include <gtest/gtest.h>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/integration.h"
#include "platform/pc/ports.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

pc::Profile NamedProfile(const char* name) {
    pc::Profile p;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. An unknown
    // name is reported as a failure and the test goes on.
    EXPECT_TRUE(pc::Profile::Named(name, p)) << name;
    return p;
}

// The order matters: the index chooses the register that the data port then reads.
uint32_t ReadRegister(uint32_t reg) {
    pc::OutB(pc::kIgControl, 0);
    pc::OutD(pc::kIgIndex, reg);
    return pc::InD(pc::kIgData);
}

TEST(Integration, RegistersTellTheEmulatorsVersion) {
    struct Case {
        const char* machine;
        // The last two are easily confused: revision belongs to the emulator's version number,
        // while interface is the revision of the device itself, read from kIgRegRevision.
        uint32_t signature, major, minor, revision, interface;
    };
    // A machine without the device leaves its ports floating.
    const Case cases[] = {
        {"dosboxx", pc::kIgSignature, 2024, 3, 1, 1},
        {"jsdos", pc::kIgSignature, 0, 0, 0, 0},
        {"default", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // The port calls name no machine and act on the one set up here, which goes away at the
        // end of each turn.
        TestMachine m(NamedProfile(c.machine));
        EXPECT_EQ(ReadRegister(pc::kIgRegSignature), c.signature) << c.machine;
        EXPECT_EQ(ReadRegister(pc::kIgRegVersionMajor), c.major) << c.machine;
        EXPECT_EQ(ReadRegister(pc::kIgRegVersionMinor), c.minor) << c.machine;
        EXPECT_EQ(ReadRegister(pc::kIgRegVersionRevision), c.revision) << c.machine;
        EXPECT_EQ(ReadRegister(pc::kIgRegRevision), c.interface) << c.machine;
    }
}

TEST(Integration, DriveZHoldsTheEmulatorsFilesForReading) {
    TestMachine staging(NamedProfile("staging"));
    pc::dos::Handle h = 0;
    ASSERT_EQ(pc::dos::Open("z:\\mousectl.com", pc::dos::openRead, h), pc::dos::errNone);
    uint8_t b[4];
    // Starts at 7 so that the count of 0 must have been written by the read: the file opens but is
    // empty.
    uint32_t got = 7;
    EXPECT_EQ(pc::dos::Read(h, b, 4, got), pc::dos::errNone);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pc::dos::Close(h), pc::dos::errNone);
    // Letter case makes no difference to the name. The file is found but refused for writing,
    // whereas a name missing from Z: gives errInvalidDrive.
    EXPECT_EQ(pc::dos::Open("Z:\\MOUSECTL.COM", pc::dos::openReadWrite, h), pc::dos::errAccessDenied);
    EXPECT_EQ(pc::dos::Open("Z:\\NONE.COM", pc::dos::openRead, h), pc::dos::errInvalidDrive);
}

TEST(Integration, OlderProcessorsAnswerTheFlagAndFpuTests) {
    pc::Profile p386;
    p386.cpu.hasCpuid = false;
    p386.cpu.family = 3;
    p386.cpu.hasFpu = false;
    {
        TestMachine m(p386);
        EXPECT_FALSE(pc::EflagsBitToggles(pc::kEflagsId));
        EXPECT_FALSE(pc::EflagsBitToggles(pc::kEflagsAc));
        // Without an FPU nothing stores a status word, so the starting value comes back; with one,
        // the initialised status is 0.
        EXPECT_EQ(pc::FpuStatusAfterInit(0x5A5A), 0x5A5A);
    }
    pc::Profile p486 = p386;
    p486.cpu.family = 4;
    p486.cpu.hasFpu = true;
    TestMachine m(p486);
    // The 486 differs from the 386 by its AC flag, which can be toggled.
    EXPECT_TRUE(pc::EflagsBitToggles(pc::kEflagsAc));
    EXPECT_EQ(pc::FpuStatusAfterInit(0x5A5A), 0);
}

// The slow machine's polls cost 2 ms of machine time under the stepped clock.
TEST(Integration, ASlowerProcessorSpendsMoreTimeAPoll) {
    pc::Clock normal(pc::ClockMode::stepped), slow(pc::ClockMode::stepped, NamedProfile("slow").cpu.steppedPollNs);
    uint64_t a = normal.NowNs(), b = slow.NowNs();
    // Reading a stepped clock moves it on, so two reads in a row differ by exactly one poll.
    EXPECT_EQ(normal.NowNs() - a, pc::Clock::kPollQuantumNs);
    EXPECT_EQ(slow.NowNs() - b, 2000000u);
}

}  // namespace
