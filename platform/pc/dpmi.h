// The DPMI host's services that the drivers use: conventional-memory blocks for real-mode calls
// (0100h, 0101h), descriptors (0000h, 0001h, 0007h, 0008h), mapping a physical range such as a
// frame buffer into the linear address space (0800h, 0801h), memory access through a
// selector, protected-mode interrupt vectors (0204h, 0205h) and locking memory against paging
// (0600h, 0601h), and the host's version (0400h). An access outside a selector's limit is a protection fault (run-time error 216).
// Callers: the video driver; the keyboard and sound drivers for their handlers. Main thread.
#pragma once
#include <cstddef>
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

// A protected-mode interrupt handler. Hardware interrupts (IRQ 0-7 at the master's vectors,
// 08h-0Fh from the BIOS, IRQ 8-15 at the slave's, 70h-77h) call it under the interrupt lock
// (irqlock.h) on the thread that delivers them; it acknowledges the controllers itself.
using InterruptHandler = void (*)();
// The vector's handler; the host's own (the BIOS's, reflected) until a program sets one.
InterruptHandler GetProtectedModeVector(uint8_t n);
void SetProtectedModeVector(uint8_t n, InterruptHandler handler);

// Function 0400h: the host's version and flags (bit 0: a 32-bit host; bit 1: interrupts are
// reflected in real mode rather than virtual-86 mode; bit 2: virtual memory).
struct VersionInfo {
    uint8_t major = 0, minor = 0;
    uint16_t flags = 0;
    uint8_t processor = 0;  // 3, 4, 5 or 6
};
inline constexpr uint16_t kHost32Bit = 1, kHostRealMode = 2, kHostVirtualMemory = 4;
VersionInfo GetVersion();

// Locks a linear region so that it is never paged out (an interrupt handler's code and data);
// locks count, each lock needs its unlock. Unlocking a region that holds no lock fails.
bool LockRegion(const void* start, size_t bytes);
bool UnlockRegion(const void* start, size_t bytes);

}  // namespace pc::dpmi
