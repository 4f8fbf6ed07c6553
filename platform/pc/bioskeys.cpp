// The BIOS keyboard: the INT 09h handler that turns set-1 bytes into the shift flags and the
// 16-key buffer of the BIOS data area, and INT 16h, which reads them.
// US layout. Leaves out: the Pause hold loop (the sequence is passed over), Ctrl-Alt-Del, Alt
// with keypad digits, System Request, and the lamps. INT 16h reads do not wait: with an empty
// buffer functions 00h and 10h answer AX = 0.
#include "platform/pc/bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/kbc.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"

namespace pc {

namespace {

// Codes with a meaning of their own.
constexpr uint8_t kScLeftShift = 0x2A, kScRightShift = 0x36, kScCtrl = 0x1D, kScAlt = 0x38;
constexpr uint8_t kScCaps = 0x3A, kScNum = 0x45, kScScroll = 0x46, kScInsert = 0x52;
constexpr uint8_t kScEnter = 0x1C, kScSlash = 0x35, kScF1 = 0x3B, kScF10 = 0x44, kScF11 = 0x57, kScF12 = 0x58;
constexpr uint8_t kScKeypad7 = 0x47, kScKeypadDot = 0x53;
constexpr uint8_t kBreakBit = 0x80;
// INT 16h functions.
constexpr uint8_t KbdRead = 0x00, KbdPeek = 0x01, KbdShifts = 0x02;
constexpr uint8_t KbdReadExt = 0x10, KbdPeekExt = 0x11, KbdShiftsExt = 0x12;

// Characters of codes 00h-39h: plain and with Shift (0: none).
const char kPlain[] = "\0\x1b" "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
const char kShifted[] = "\0\x1b" "!@#$%^&*()_+\b\0QWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";
// The keypad 47h-53h with Num Lock.
const char kKeypad[] = "789-456+1230.";

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// The buffer word of a make code, given the shift state; 0 for none.
uint16_t Translate(uint8_t code, bool e0, uint8_t flags) {
    bool shift = flags & (kShiftLeft | kShiftRight), ctrl = flags & kShiftCtrl, alt = flags & kShiftAlt;
    uint16_t sc = static_cast<uint16_t>(code << 8);
    if (e0) {
        if (code == kScEnter) return 0xE000 | (ctrl ? 0x0A : 0x0D);
        if (code == kScSlash) return alt ? 0xA400 : 0xE02F;
        if (code >= kScKeypad7 && code <= kScKeypadDot) return sc | 0xE0;  // the grey keys
        return 0;
    }
    if (code >= kScF1 && code <= kScF10) {
        uint8_t base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : kScF1;
        return static_cast<uint16_t>((base + code - kScF1) << 8);
    }
    if (code == kScF11 || code == kScF12) {
        uint8_t base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
        return static_cast<uint16_t>((base + code - kScF11) << 8);
    }
    if (code >= kScKeypad7 && code <= kScKeypadDot) {
        bool digits = ((flags & kShiftNumOn) != 0) != shift;
        char c = kKeypad[code - kScKeypad7];
        if (digits || c == '-' || c == '+') return sc | static_cast<uint8_t>(c);
        return sc;
    }
    if (code >= sizeof kPlain - 1) return 0;
    char plain = kPlain[code];
    if (alt) {
        if (IsLetter(plain)) return sc;
        if (code >= 0x02 && code <= 0x0D) return static_cast<uint16_t>((0x78 + code - 0x02) << 8);
        return code == 0x39 ? 0x3920 : 0;
    }
    if (ctrl) {
        if (IsLetter(plain)) return sc | static_cast<uint8_t>(plain - 'a' + 1);
        switch (code) {
            case 0x03: return 0x0300;
            case 0x07: return 0x071E;
            case 0x0C: return 0x0C1F;
            case 0x0E: return 0x0E7F;
            case 0x1A: return 0x1A1B;
            case 0x1B: return 0x1B1D;
            case 0x1C: return 0x1C0A;
            case 0x2B: return 0x2B1C;
            case 0x39: return 0x3920;
            case 0x01: return 0x011B;
            default: return 0;
        }
    }
    if (code == 0x0F && shift) return 0x0F00;
    bool upper = shift != (IsLetter(plain) && (flags & kShiftCapsOn));
    char c = upper ? kShifted[code] : plain;
    if (c == 0) return 0;
    return sc | static_cast<uint8_t>(c);
}

void StoreKey(uint16_t key) {
    uint16_t tail = PeekW(kBdaKbdTail), head = PeekW(kBdaKbdHead);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= PeekW(kBdaKbdEnd)) next = PeekW(kBdaKbdStart);
    if (next == head) return;  // full: the BIOS beeps and drops it
    PokeW(0x400u + tail, key);
    PokeW(kBdaKbdTail, next);
}

}  // namespace

BiosKeyState BiosKeyByte(BiosKeyState s, uint8_t byte, BiosKeyResult& r) {
    r = BiosKeyResult{};
    if (byte == 0xE0) {
        s.flags3 |= kFlags3E0;
        return s;
    }
    if (byte == 0xE1) {
        s.flags3 |= kFlags3E1;
        return s;
    }
    bool e0 = s.flags3 & kFlags3E0;
    s.flags3 &= static_cast<uint8_t>(~kFlags3E0);
    if (s.flags3 & kFlags3E1) {
        // The Pause sequence: E1 1D 45 E1 9D C5.
        if ((byte & 0x7F) != kScCtrl) s.flags3 &= static_cast<uint8_t>(~kFlags3E1);
        return s;
    }
    if (byte == 0x00 || byte == kKbdAck || byte == 0xFE || byte == 0xFF) return s;
    uint8_t code = byte & 0x7F;
    bool make = !(byte & kBreakBit);
    if (e0 && (code == kScLeftShift || code == kScRightShift)) return s;  // fake shifts
    auto set = [](uint8_t& f, uint8_t bit, bool on) { f = on ? (f | bit) : (f & ~bit); };
    switch (code) {
        case kScLeftShift: set(s.flags, kShiftLeft, make); return s;
        case kScRightShift: set(s.flags, kShiftRight, make); return s;
        case kScCtrl:
            set(e0 ? s.flags3 : s.flags2, e0 ? kFlags3RightCtrl : kFlags2LeftCtrl, make);
            set(s.flags, kShiftCtrl, (s.flags2 & kFlags2LeftCtrl) || (s.flags3 & kFlags3RightCtrl));
            return s;
        case kScAlt:
            set(e0 ? s.flags3 : s.flags2, e0 ? kFlags3RightAlt : kFlags2LeftAlt, make);
            set(s.flags, kShiftAlt, (s.flags2 & kFlags2LeftAlt) || (s.flags3 & kFlags3RightAlt));
            return s;
        default: break;
    }
    if (!make) return s;
    if (code == kScScroll && (s.flags & kShiftCtrl)) {
        r.ctrlBreak = true;
        return s;
    }
    if (!e0) {
        if (code == kScCaps) s.flags ^= kShiftCapsOn;
        if (code == kScNum) s.flags ^= kShiftNumOn;
        if (code == kScScroll) s.flags ^= kShiftScrollOn;
        if (code == kScCaps || code == kScNum || code == kScScroll) return s;
    }
    if (code == kScInsert && !(s.flags & (kShiftLeft | kShiftRight | kShiftCtrl | kShiftAlt)))
        s.flags ^= kShiftInsertOn;
    r.key = Translate(code, e0, s.flags);
    return s;
}

void BiosKeyboardIrq() {
    uint8_t byte = InB(kKbcData);
    BiosKeyState s{PeekB(kBdaKbdFlags), PeekB(kBdaKbdFlags2), PeekB(kBdaKbdFlags3)};
    BiosKeyResult r;
    s = BiosKeyByte(s, byte, r);
    PokeB(kBdaKbdFlags, s.flags);
    PokeB(kBdaKbdFlags2, s.flags2);
    PokeB(kBdaKbdFlags3, s.flags3);
    if (r.ctrlBreak) {
        PokeW(kBdaKbdHead, PeekW(kBdaKbdStart));
        PokeW(kBdaKbdTail, PeekW(kBdaKbdStart));
        StoreKey(0);
        PokeB(kBdaBreak, PeekB(kBdaBreak) | 0x80);
    } else if (r.key) {
        StoreKey(r.key);
    }
    OutB(kPicMasterCommand, kPicEoi);
    if (r.ctrlBreak) SoftwareInt(0x1B);
}

void Int16(Machine&, Regs& r) {
    InterruptsOff off;  // the keyboard handler changes the buffer
    uint8_t fn = r.ah();
    uint16_t head = PeekW(kBdaKbdHead), tail = PeekW(kBdaKbdTail);
    bool empty = head == tail;
    switch (fn) {
        case KbdRead:
        case KbdReadExt: {
            if (empty) {
                r.setAx(0);
                break;
            }
            uint16_t key = PeekW(0x400u + head);
            uint16_t next = static_cast<uint16_t>(head + 2);
            PokeW(kBdaKbdHead, next >= PeekW(kBdaKbdEnd) ? PeekW(kBdaKbdStart) : next);
            if (fn == KbdRead) {
                // The plain read knows no grey keys: their character E0h becomes 0, the keypad's
                // Enter and slash take the main keys' codes.
                if ((key & 0xFF) == 0xE0 && key >= 0x0100) key &= 0xFF00;
                if ((key >> 8) == 0xE0) key = static_cast<uint16_t>(((key & 0xFF) == '/' ? 0x3500 : 0x1C00) | (key & 0xFF));
            }
            r.setAx(key);
            break;
        }
        case KbdPeek:
        case KbdPeekExt:
            r.setZero(empty);
            if (!empty) r.setAx(PeekW(0x400u + head));
            break;
        case KbdShifts: r.setAl(PeekB(kBdaKbdFlags)); break;
        case KbdShiftsExt: {
            uint8_t f2 = PeekB(kBdaKbdFlags2), f3 = PeekB(kBdaKbdFlags3);
            r.setAl(PeekB(kBdaKbdFlags));
            r.setAh(static_cast<uint8_t>((f2 & (kFlags2LeftCtrl | kFlags2LeftAlt)) |
                                         (f3 & (kFlags3RightCtrl | kFlags3RightAlt))));
            break;
        }
        default: break;
    }
}

}  // namespace pc
