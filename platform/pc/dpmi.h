// The DPMI host's services that the drivers use: conventional-memory blocks for real-mode calls
// (0100h, 0101h), descriptors (0000h, 0001h, 0007h, 0008h), mapping a physical range such as a
// frame buffer into the linear address space (0800h, 0801h), and memory access through a
// selector. An access outside a selector's limit is a protection fault (run-time error 216).
// Callers: the video driver. Main thread.
#pragma once
#include <cstdint>

namespace pc::dpmi {

struct DosBlock {
    uint16_t segment = 0;   // real-mode segment of the block
    uint16_t selector = 0;  // protected-mode selector covering it
};

// False when conventional memory has no room.
bool AllocDosMemory(uint32_t bytes, DosBlock& block);
bool FreeDosMemory(uint16_t selector);

// One new descriptor (base 0, limit 0); 0 when none is left.
uint16_t AllocDescriptor();
bool FreeDescriptor(uint16_t selector);
bool SetSegmentBase(uint16_t selector, uint32_t linear);
bool SetSegmentLimit(uint16_t selector, uint32_t limit);

// Linear address of a physical range; false when no memory answers there.
bool MapPhysical(uint32_t physical, uint32_t bytes, uint32_t& linear);
bool UnmapPhysical(uint32_t linear);

void ReadSel(uint16_t selector, uint32_t offset, void* dst, uint32_t bytes);
void WriteSel(uint16_t selector, uint32_t offset, const void* src, uint32_t bytes);

}  // namespace pc::dpmi
