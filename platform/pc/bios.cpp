// The virtual PC's BIOS and DOS interrupt services: INT 10h video services (text modes and
// mode 13h, cursor, character sets) with the BIOS data area kept right and the VBE functions
// handed to the card's BIOS extension, INT 21h date, time and version, INT 2Fh multiplex
// (Windows check, IPX detection), INT 4Bh to the memory manager's DMA services (vds.h); the
// power-on contents of the hardware interrupt vectors. INT 16h, the BIOS keyboard, lives in
// bioskeys.cpp; INT 33h goes to the mouse driver (mousedrv.cpp) when one is loaded.
#include <cstring>
#include <utility>

#include "platform/pc/bios.h"
#include "platform/pc/byteorder.h"
#include "platform/pc/dos.h"
#include "platform/pc/dpmi_internal.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/ipx.h"
#include "platform/pc/kbc.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/mousedrv.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"
#include "platform/pc/vbe.h"
#include "platform/pc/vds.h"
#include "platform/pc/vga.h"

namespace pc {

namespace {

// INT 10h functions.
constexpr uint8_t VidSetMode = 0x00;
constexpr uint8_t VidSetCursor = 0x02;
constexpr uint8_t VidGetCursor = 0x03;
constexpr uint8_t VidCharGen = 0x11;
constexpr uint8_t VidGetMode = 0x0F;
constexpr uint8_t VidVbe = 0x4F;
constexpr uint8_t CharGenLoad8x8 = 0x12;
constexpr uint8_t CharGenLoad8x16 = 0x14;

// INT 21h functions.
constexpr uint8_t DosGetDate = 0x2A;
constexpr uint8_t DosGetTime = 0x2C;
constexpr uint8_t DosGetVersion = 0x30;
constexpr uint8_t DosTrueVersion = 0x33;

void ClearText(Machine& m, uint16_t cells) {
    for (uint32_t i = 0; i < cells && i * 2 + 1 < kTextMemoryBytes; i++) {
        m.low()[kTextMemory + i * 2] = ' ';
        m.low()[kTextMemory + i * 2 + 1] = 7;
    }
}

void Int10(Machine& m, Regs& r) {
    switch (r.ah()) {
        case VidSetMode: {
            uint8_t mode = r.al() & 0x7F;
            bool keep = r.al() & 0x80;
            if (mode == 3 || mode == 2) {
                m.vga().SetTextScan();
                m.SetTextGeometry(mode, 80, 25);
                if (!keep) ClearText(m, 80 * 25);
            } else if (mode == 0 || mode == 1) {
                m.vga().SetTextScan();
                m.SetTextGeometry(mode, 40, 25);
                if (!keep) ClearText(m, 40 * 25);
            } else if (mode == 0x13) {
                m.vga().SetMode13();
                m.SetTextGeometry(mode, 40, 25);
                if (!keep) {
                    std::lock_guard<std::mutex> g(m.vga().lock());
                    std::memset(m.low() + kVgaWindow, 0, kVgaWindowBytes);
                }
            } else {
                return;  // a mode this card does not have: nothing changes
            }
            PokeW(kBdaCursorPos, 0);
            break;
        }
        case VidSetCursor:
            PokeB(kBdaCursorPos + r.bh() * 2, r.dl());
            PokeB(kBdaCursorPos + r.bh() * 2 + 1, r.dh());
            break;
        case VidGetCursor:
            r.setDl(PeekB(kBdaCursorPos + r.bh() * 2));
            r.setDh(PeekB(kBdaCursorPos + r.bh() * 2 + 1));
            r.setCx(0x0607);
            break;
        case VidCharGen: {
            uint8_t mode = PeekB(kBdaVideoMode);
            if (mode != 3 && mode != 2) break;
            if (r.al() == CharGenLoad8x8 || r.al() == (CharGenLoad8x8 & 0x0F)) {
                m.SetTextGeometry(mode, 80, 50);
            } else if (r.al() == CharGenLoad8x16 || r.al() == (CharGenLoad8x16 & 0x0F)) {
                m.SetTextGeometry(mode, 80, 25);
            }
            break;
        }
        case VidGetMode:
            r.setAl(PeekB(kBdaVideoMode));
            r.setAh(static_cast<uint8_t>(PeekW(kBdaColumns)));
            r.setBh(0);
            break;
        case VidVbe:
            VbeInt10(m, r);
            break;
        default:
            break;
    }
}

void Int21(Machine& m, Regs& r) {
    switch (r.ah()) {
        case DosGetDate: {
            DosDate d = GetDosDate();
            r.setCx(d.year);
            r.setDh(d.month);
            r.setDl(d.day);
            r.setAl(d.weekday);
            break;
        }
        case DosGetTime: {
            DosTime t = GetDosTime();
            r.setCh(t.hour);
            r.setCl(t.minute);
            r.setDh(t.second);
            r.setDl(t.hundredths);
            break;
        }
        case DosGetVersion:
            r.setAl(m.profile().dosMajor);
            r.setAh(m.profile().dosMinor);
            r.setBx(0xFF00);  // OEM: MS-DOS
            break;
        case DosTrueVersion:
            if (r.al() == 0x06 && m.profile().dosMajor >= 5) {
                r.setBl(m.profile().dosMajor);
                r.setBh(m.profile().dosMinor);
                r.setDx(0);
            } else if (r.al() == 0x06) {
                r.setAl(0xFF);
            }
            break;
        default:
            break;
    }
}

void Int2F(Machine& m, Regs& r) {
    if (r.ax() == 0x1600) {
        // Enhanced-mode Windows check: AL 0 when none runs.
        r.setAl(m.profile().windowsMajor);
        r.setAh(m.profile().windowsMinor);
    } else if (r.ax() == kIpxDetect && m.ipx()) {
        m.ipx()->Detect(r);
    }
}

// The BIOS's handler of an IRQ that nobody claimed: end of interrupt, nothing else.
template <int irq>
void UnclaimedIrq() {
    if (irq >= 8) OutB(kPicSlaveCommand, kPicEoi);
    OutB(kPicMasterCommand, kPicEoi);
}

template <int... irq>
void InstallUnclaimed(Dpmi& d, std::integer_sequence<int, irq...>) {
    ((d.vectors[irq < 8 ? kBiosMasterBase + irq : kBiosSlaveBase + irq - 8] = &UnclaimedIrq<irq>), ...);
}

// The run-time library's Ctrl-Break: the program ends at once through its exit procedures.
void CtrlBreak() { Halt(255); }

}  // namespace

void BiosPowerOn(Machine& m) {
    Dpmi& d = m.dpmi();
    InstallUnclaimed(d, std::make_integer_sequence<int, 16>{});
    d.vectors[kBiosMasterBase + kKbcIrq] = &BiosKeyboardIrq;
    d.vectors[0x1B] = &CtrlBreak;
    uint8_t* bda = m.low();
    auto word = [&](uint32_t at, uint16_t v) { StoreLE(bda + at, v, 2); };
    word(kBdaKbdStart, kKbdBufferStart);
    word(kBdaKbdEnd, kKbdBufferEnd);
    word(kBdaKbdHead, kKbdBufferStart);
    word(kBdaKbdTail, kKbdBufferStart);
    bda[kBdaKbdFlags] = kShiftNumOn;
    bda[kBdaKbdFlags3] = kFlags3Enhanced;
}

void RealModeInt(uint8_t n, Regs& r) {
    Machine& m = M();
    switch (n) {
        case 0x10: Int10(m, r); break;
        case 0x16: Int16(m, r); break;
        case 0x21: Int21(m, r); break;
        case 0x2F: Int2F(m, r); break;
        case kMouseInt:
            if (MouseDriver* mouse = m.mouse()) mouse->Int33(r);
            break;
        case kVdsInterrupt: m.vds().Int4B(r); break;
        default: break;
    }
}

}  // namespace pc
