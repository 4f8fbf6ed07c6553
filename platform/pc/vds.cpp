/*
 * Answers the virtual DMA calls by working on copies: VdsCall takes the locked regions, registers
 * and descriptor and returns new ones, and Int4B reads the descriptor from guest memory, makes the
 * call and stores the results back. The list of locked regions is the only state kept between
 * calls.
 */
#include "platform/pc/vds.h"

#include <algorithm>

#include "platform/pc/byteorder.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace pc {

namespace {

constexpr uint32_t kFirstMegabyte = 0x100000;

void Fail(Regs& r, uint8_t error) {
    r.setAl(error);
    r.setCarry(true);
}

}  // namespace

VdsOutcome VdsCall(const std::vector<VdsRegion>& locked, const Regs& in, const std::array<uint8_t, kDdsBytes>& dds) {
    VdsOutcome o{in, locked, dds};
    Regs& r = o.regs;
    r.setCarry(false);
    const uint16_t segment = static_cast<uint16_t>(LoadLE(&dds[kDdsSegment], 2));
    const VdsRegion region{Linear(segment, 0) + LoadLE(&dds[kDdsOffset], 4), LoadLE(&dds[kDdsSize], 4)};
    switch (in.ax()) {
        case kVdsVersion:
            r.setAx(kVdsSpecVersion);
            r.setBx(0);
            r.setCx(0);
            r.setDx(0);
            break;
        case kVdsLock: {
            // The sum is taken in 64 bits so that a huge size cannot wrap to a small end address.
            // A region ending exactly at 0x100000 is still accepted.
            if (region.bytes == 0 || uint64_t(region.linear) + region.bytes > kFirstMegabyte) {
                Fail(r, kVdsCannotLock);
                break;
            }
            o.locked.push_back(region);
            // The physical address is the linear one, and no buffer was needed.
            StoreLE(&o.dds[kDdsPhysical], region.linear, 4);
            o.dds[kDdsBufferId] = o.dds[kDdsBufferId + 1] = 0;
            break;
        }
        case kVdsUnlock: {
            // Start and size must both match a lock; a region locked twice is listed twice and
            // needs two unlocks.
            auto it = std::find(o.locked.begin(), o.locked.end(), region);
            if (it == o.locked.end()) {
                Fail(r, kVdsNotLocked);
                break;
            }
            o.locked.erase(it);
            break;
        }
        default:
            Fail(r, kVdsUnsupported);
            break;
    }
    return o;
}

Vds::Vds(Machine& m) : m_(m) {
    if (m.profile().virtualDma) m.low()[kBdaVdsFlags] |= kVdsPresent;
}

void Vds::Int4B(Regs& r) {
    if (!m_.profile().virtualDma || r.ah() != 0x81) return;  // no such service: nothing changes
    const uint32_t at = Linear(r.es, static_cast<uint16_t>(r.edi));
    std::array<uint8_t, kDdsBytes> dds{};
    ReadLow(at, dds.data(), dds.size());
    VdsOutcome o = VdsCall(locked_, r, dds);
    // Only a successful lock changes the descriptor, so other calls leave guest memory unwritten.
    if (o.dds != dds) WriteLow(at, o.dds.data(), o.dds.size());
    locked_ = std::move(o.locked);
    r = o.regs;
}

}  // namespace pc
