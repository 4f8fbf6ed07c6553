// The memory manager's virtual DMA services (INT 4Bh, AH = 81h): 8102h the version, 8103h lock
// a region (given by a DMA descriptor at ES:DI: size, offset, segment, buffer id, physical
// address), 8104h unlock it. The BIOS data area's byte 7Bh bit 5 says they are there, which is
// so on a profile with them. The call is a pure function of the locked regions, the registers
// and the descriptor; Vds applies its outcome to the machine. Private to platform/pc.
// Leaves out: DMA buffers (8107h-8108h), scatter lists (8105h-8106h), the disable and enable
// of translation (810Bh-810Ch), and remapping: the first megabyte's physical addresses are its
// linear ones, and a region must lie inside it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/interrupts.h"

namespace pc {

class Machine;

inline constexpr uint8_t kVdsInterrupt = 0x4B;
inline constexpr uint32_t kBdaVdsFlags = 0x47B;
inline constexpr uint8_t kVdsPresent = 0x20;
// Functions (AX).
inline constexpr uint16_t kVdsVersion = 0x8102, kVdsLock = 0x8103, kVdsUnlock = 0x8104;
inline constexpr uint16_t kVdsSpecVersion = 0x0100;
// Errors (AL, carry set).
inline constexpr uint8_t kVdsCannotLock = 0x03, kVdsNotLocked = 0x08, kVdsUnsupported = 0x0F;
// The DMA descriptor.
inline constexpr int kDdsSize = 0, kDdsOffset = 4, kDdsSegment = 8, kDdsBufferId = 10, kDdsPhysical = 12;
inline constexpr int kDdsBytes = 16;

struct VdsRegion {
    uint32_t linear = 0, bytes = 0;
    bool operator==(const VdsRegion&) const = default;
};

struct VdsOutcome {
    Regs regs;
    std::vector<VdsRegion> locked;
    std::array<uint8_t, kDdsBytes> dds{};
};

// One call (AH = 81h); other functions answer as unsupported.
VdsOutcome VdsCall(const std::vector<VdsRegion>& locked, const Regs& in, const std::array<uint8_t, kDdsBytes>& dds);

class Vds {
public:
    explicit Vds(Machine& m);
    void Int4B(Regs& r);
    const std::vector<VdsRegion>& Locked() const { return locked_; }

private:
    Machine& m_;
    std::vector<VdsRegion> locked_;
};

}  // namespace pc
