// Software interrupts into the virtual PC's BIOS and DOS, called the way a DPMI program issues
// a real-mode interrupt: registers in, registers out; far calls into resident drivers; and INT n
// through the protected-mode vectors. Caller: the drivers (video BIOS, DOS, multiplex, keyboard). Main thread.
#pragma once
#include <cstdint>

namespace pc {

struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
    uint16_t ds = 0, es = 0;
    uint32_t flags = 0;  // bit 0: carry

    uint16_t ax() const { return eax & 0xFFFF; }
    uint16_t bx() const { return ebx & 0xFFFF; }
    uint16_t cx() const { return ecx & 0xFFFF; }
    uint16_t dx() const { return edx & 0xFFFF; }
    uint8_t al() const { return eax & 0xFF; }
    uint8_t ah() const { return (eax >> 8) & 0xFF; }
    uint8_t bl() const { return ebx & 0xFF; }
    uint8_t bh() const { return (ebx >> 8) & 0xFF; }
    uint8_t cl() const { return ecx & 0xFF; }
    uint8_t ch() const { return (ecx >> 8) & 0xFF; }
    uint8_t dl() const { return edx & 0xFF; }
    uint8_t dh() const { return (edx >> 8) & 0xFF; }
    void setAx(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    void setBx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
    void setCx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
    void setDx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
    void setAl(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    void setAh(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void setBl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
    void setBh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void setCl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
    void setCh(uint8_t v) { ecx = (ecx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void setDl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
    void setDh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    bool carry() const { return flags & 1; }
    void setCarry(bool c) { flags = c ? (flags | 1) : (flags & ~1u); }
    bool zero() const { return flags & 0x40; }  // bit 6
    void setZero(bool z) { flags = z ? (flags | 0x40) : (flags & ~0x40u); }
};

// Issue real-mode interrupt n (10h video BIOS, 16h keyboard BIOS, 21h DOS, 2Fh multiplex,
// 33h mouse, 4Bh virtual DMA services). Functions the virtual PC does not have leave the registers as they were,
// which is how an absent BIOS service answers.
void RealModeInt(uint8_t n, Regs& r);

// Calls the real-mode procedure at segment:offset with the registers, the way DPMI 0301h does
// (a far call, the registers in and out through the call structure): how a program reaches a
// driver's entry point (the IPX driver's, from INT 2Fh 7A00h). False, registers untouched,
// when no code answers there.
bool RealModeCall(uint16_t segment, uint16_t offset, Regs& r);

// INT n in protected mode: runs the vector's handler (dpmi.h) on the calling thread, as the
// keyboard handler raises INT 1Bh (Ctrl-Break). Any thread.
void SoftwareInt(uint8_t n);

}  // namespace pc
