// The BIOS's side of the interrupt vectors: what the protected-mode vectors hold at power-on
// (the DPMI host reflects them to these handlers), and the BIOS keyboard (INT 09h decoding into
// the shift flags and the keyboard buffer of the BIOS data area, INT 16h).
// Private to platform/pc.
#pragma once
#include <cstdint>

namespace pc {

class Machine;
struct Regs;

// What the BIOS sets up at power-on: the hardware vectors (08h-0Fh, 70h-77h: each acknowledges
// its controllers; 09h is the BIOS keyboard handler), 1Bh (the run-time library's Ctrl-Break)
// and the keyboard's part of the data area.
void BiosPowerOn(Machine& m);

// Shift-flag bits.
inline constexpr uint8_t kShiftRight = 0x01, kShiftLeft = 0x02, kShiftCtrl = 0x04, kShiftAlt = 0x08;
inline constexpr uint8_t kShiftScrollOn = 0x10, kShiftNumOn = 0x20, kShiftCapsOn = 0x40, kShiftInsertOn = 0x80;
inline constexpr uint8_t kFlags2LeftCtrl = 0x01, kFlags2LeftAlt = 0x02;
inline constexpr uint8_t kFlags3E1 = 0x01, kFlags3E0 = 0x02, kFlags3RightCtrl = 0x04, kFlags3RightAlt = 0x08;
inline constexpr uint8_t kFlags3Enhanced = 0x10;
// The keyboard buffer's place, as offsets in segment 40h.
inline constexpr uint16_t kKbdBufferStart = 0x1E, kKbdBufferEnd = 0x3E;

// The BIOS keyboard handler's view of one byte from the controller.
struct BiosKeyState {
    uint8_t flags = 0, flags2 = 0, flags3 = kFlags3Enhanced;
};
struct BiosKeyResult {
    uint16_t key = 0;  // scan code and character for the buffer; 0: nothing to store
    bool ctrlBreak = false;
};
BiosKeyState BiosKeyByte(BiosKeyState s, uint8_t byte, BiosKeyResult& r);

void BiosKeyboardIrq();
void Int16(Machine& m, Regs& r);

}  // namespace pc
