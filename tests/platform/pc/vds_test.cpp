// The virtual DMA services: the lock and unlock calls by one table over the pure model, and
// the machine's answer through INT 4Bh with the BIOS data area's flag.
#include "platform/pc/vds.h"

#include <gtest/gtest.h>

#include "platform/pc/byteorder.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Builds the descriptor a caller hands to the services, its fields stored little-endian at their
// offsets. The physical address is left zero, so a later nonzero value there can only have been
// written by the call.
std::array<uint8_t, pc::kDdsBytes> Dds(uint16_t segment, uint32_t offset, uint32_t bytes) {
    std::array<uint8_t, pc::kDdsBytes> d{};
    pc::StoreLE(&d[pc::kDdsSize], bytes, 4);
    pc::StoreLE(&d[pc::kDdsOffset], offset, 4);
    pc::StoreLE(&d[pc::kDdsSegment], segment, 2);
    return d;
}

TEST(Vds, LocksAndUnlocks) {
    // A region is a linear start and a size. Segment 0xA000 with offset 0 gives 0xA000 * 16 =
    // 0xA0000, and 0x9000 with offset 0x10000 gives the same start, which is why that unlock
    // matches. 0xF000:0xF000 is 0xFF000, and 0x2000 bytes more end at 0x101000, past the megabyte.
    const pc::VdsRegion window{0xA0000, 0x10000};
    struct Case {
        const char* what;
        std::vector<pc::VdsRegion> locked;
        uint16_t ax;
        std::array<uint8_t, pc::kDdsBytes> dds;
        bool carry;
        uint8_t al;  // the error with carry
        std::vector<pc::VdsRegion> after;
    } cases[] = {
        {"lock a region", {}, pc::kVdsLock, Dds(0xA000, 0, 0x10000), false, 0, {window}},
        {"lock it again: two locks", {window}, pc::kVdsLock, Dds(0xA000, 0, 0x10000), false, 0, {window, window}},
        {"unlock what is locked", {window}, pc::kVdsUnlock, Dds(0xA000, 0, 0x10000), false, 0, {}},
        {"unlock by another segment and offset of the same place", {window}, pc::kVdsUnlock, Dds(0x9000, 0x10000, 0x10000),
         false, 0, {}},
        {"unlock of another size", {window}, pc::kVdsUnlock, Dds(0xA000, 0, 0x8000), true, pc::kVdsNotLocked, {window}},
        {"unlock of nothing locked", {}, pc::kVdsUnlock, Dds(0xA000, 0, 0x10000), true, pc::kVdsNotLocked, {}},
        {"a region past the first megabyte", {}, pc::kVdsLock, Dds(0xF000, 0xF000, 0x2000), true, pc::kVdsCannotLock, {}},
        {"an empty region", {}, pc::kVdsLock, Dds(0xA000, 0, 0), true, pc::kVdsCannotLock, {}},
        {"a function it does not have", {window}, 0x8107, Dds(0xA000, 0, 0x10000), true, pc::kVdsUnsupported, {window}},
    };
    for (const Case& c : cases) {
        pc::Regs in;
        in.setAx(c.ax);
        // The locks held go in as an argument and the new list comes back in the outcome, so no
        // row depends on the one before. A refused call must return the list unchanged.
        pc::VdsOutcome o = pc::VdsCall(c.locked, in, c.dds);
        EXPECT_EQ(o.regs.carry(), c.carry) << c.what;
        if (c.carry) {
            EXPECT_EQ(o.regs.al(), c.al) << c.what;
        }
        EXPECT_EQ(o.locked, c.after) << c.what;
        if (c.ax == pc::kVdsLock && !c.carry) {
            // The physical address is the linear one.
            EXPECT_EQ(pc::LoadLE(&o.dds[pc::kDdsPhysical], 4), 0xA0000u) << c.what;
        }
    }
}

TEST(Vds, TheMachineAnswersWhenItHasThem) {
    for (bool present : {true, false}) {
        pc::Profile p;
        p.virtualDma = present;
        TestMachine tm(p);
        EXPECT_EQ((pc::PeekB(pc::kBdaVdsFlags) & pc::kVdsPresent) != 0, present);
        const auto dds = Dds(0xB800, 0, 0x1000);
        // Linear 0x8000 is 0x0800:0, the address ES:EDI carries below.
        pc::WriteLow(0x8000, dds.data(), dds.size());
        pc::Regs r;
        r.setAx(pc::kVdsLock);
        r.es = 0x0800;
        r.edi = 0;
        // Carry goes in set, so a successful lock has to clear it; without the services it must
        // still be set afterwards.
        r.setCarry(true);
        pc::RealModeInt(pc::kVdsInterrupt, r);
        EXPECT_EQ(r.carry(), !present);
        EXPECT_EQ(tm.machine().vds().Locked().size(), present ? 1u : 0u);
        // 0xB800 * 16 = 0xB8000 when the lock is answered; otherwise the zero from Dds remains.
        EXPECT_EQ(pc::PeekD(0x8000 + pc::kDdsPhysical), present ? 0xB8000u : 0u);
    }
}

}  // namespace
