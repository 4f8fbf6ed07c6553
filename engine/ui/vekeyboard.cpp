/*
 * Takes over the keyboard interrupt and offers its bytes in two forms: a ring of raw, time-stamped
 * bytes, and per-key held states with press counts. KeyboardIrq feeds both, running each byte
 * through ScanCodeStep for the second form. The ring has one writer, the handler, and one reader,
 * the main loop, which meet only through the atomic counters. InitKeyboard prepares and locks all
 * the handler touches before hooking the vector, and CloseKeyboard undoes this in reverse. The key
 * name functions work from fixed tables and need no handler.
 */
#include "engine/ui/vekeyboard.h"

#include <atomic>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"

namespace {

constexpr uint8_t kKeyboardVector = 0x09, kCtrlBreakVector = 0x1B;
constexpr uint16_t kKbcData = 0x60, kPicCommand = 0x20;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kPrefixE0 = 0xE0, kPrefixE1 = 0xE1;
constexpr uint8_t kFakeShiftL = 0x2A, kFakeShiftR = 0x36, kBreakBit = 0x80;
// BIOS shift flags (INT 16h function 02h): right Shift, left Shift, Ctrl, Alt.
constexpr uint8_t kShiftsHeld = 0x0F;
constexpr double kShiftWaitSeconds = 3.0;
constexpr uint32_t kShiftWaitPolls = 100000000;  // a clock that stands still still ends the wait
// The handler's code, as much of it as is locked from its entry, and the scan-code step it calls.
constexpr size_t kHandlerCodeBytes = 1024, kScanStepCodeBytes = 256;

struct tRingEntry {
    uint8_t byte;
    uint64_t stamp;
};

// Everything the handler touches, locked in memory. The handler is the only writer of the ring
// entries, the write and overflow counters, the held states and the press counts; the main loop
// reads them and advances the read counter.
struct tHandlerData {
    tRingEntry ring[kKeyRingEntries];
    std::atomic<uint32_t> writeCount{0}, readCount{0}, overflowCount{0};
    std::atomic<uint8_t> held[128];
    std::atomic<uint8_t> presses[128];
    bool physicalDown[256];
    tScanState scan;
    pc::dpmi::InterruptHandler oldVector;
    bool chain;
};

tHandlerData gData;
std::atomic<bool> gInstalled{false};
bool gTaken = false;

// Writes what the handler otherwise owns, so it may run only while the vector is not hooked. The
// ring and its counters are left as they are.
void ClearKeyState() {
    for (int i = 0; i < 128; i++) {
        gData.held[i].store(0, std::memory_order_relaxed);
        gData.presses[i].store(0, std::memory_order_relaxed);
    }
    for (bool& d : gData.physicalDown) d = false;
    gData.scan = tScanState{};
}

// The count wraps from 255 to 0, so compare two readings for a difference rather than for size. A
// plain load and store is enough with the handler as the only writer.
void Press(uint8_t key) {
    gData.presses[key].store(static_cast<uint8_t>(gData.presses[key].load(std::memory_order_relaxed) + 1),
                             std::memory_order_relaxed);
}

// The handler's held states and press counts after one byte.
void DecodeByte(uint8_t byte) {
    tScanEvent e;
    gData.scan = ScanCodeStep(gData.scan, byte, e);
    // Pause gets a press but never a held state, since it sends no separate release to end one.
    if (e.kind == skPause) Press(kKeyPause);
    if (e.kind != skKey) return;
    // Twin keys differ only in bit 7 here: left Ctrl is 0x1D and right Ctrl 0x9D, and both share
    // the code 0x1D in held and presses.
    const int physical = e.physical;
    const uint8_t code = e.physical & 0x7F;
    if (e.down) {
        if (gData.physicalDown[physical]) return;  // typematic repeat
        gData.physicalDown[physical] = true;
        // Pressing the second twin while the first is down adds no press.
        if (!gData.held[code].load(std::memory_order_relaxed)) {
            Press(code);
            gData.held[code].store(255, std::memory_order_relaxed);
        }
    } else {
        gData.physicalDown[physical] = false;
        // The shared code is released only when the other twin is up as well.
        if (!gData.physicalDown[physical ^ 128]) gData.held[code].store(0, std::memory_order_relaxed);
    }
}

void KeyboardIrq() {
    uint64_t stamp = ReadTSC();
    uint32_t w = gData.writeCount.load(std::memory_order_relaxed);
    uint8_t byte;
    // The unsigned difference stays right when the counters wrap past 2^32. The slot index runs on
    // smoothly across that wrap only if kKeyRingEntries is a power of two.
    if (w - gData.readCount.load(std::memory_order_acquire) < kKeyRingEntries) {
        byte = pc::InB(kKbcData);
        gData.ring[w % kKeyRingEntries] = {byte, stamp};
        // Stored after the entry with release order, so a reader that sees the new count also sees
        // the finished entry.
        gData.writeCount.store(w + 1, std::memory_order_release);
    } else {
        gData.overflowCount.fetch_add(1, std::memory_order_relaxed);
        // A full ring loses the byte for its readers, but it must still be read from the
        // controller and decoded, or held keys would go stale.
        byte = pc::InB(kKbcData);
    }
    DecodeByte(byte);
    // Sent before either call below, so the interrupt controller can deliver further interrupts
    // even if that call does not come back.
    pc::OutB(kPicCommand, kEoi);
    if (gData.held[kKeyF12].load(std::memory_order_relaxed) && gData.held[kKeyX].load(std::memory_order_relaxed)) {
        pc::SoftwareInt(kCtrlBreakVector);  // the emergency exit
    } else if (gData.chain && gData.oldVector) {
        gData.oldVector();
    }
}

uint8_t BiosShiftFlags() {
    pc::Regs r;
    r.setAh(0x02);
    pc::RealModeInt(0x16, r);
    return r.al();
}

struct tNamedKey {
    const char* name;
    uint8_t code;
};

const tNamedKey kNamedKeys[] = {
    {"esc", 0x01},      {"backspace", 0x0E}, {"tab", 0x0F},      {"enter", 0x1C},     {"control", 0x1D},
    {"ctrl", 0x1D},     {"shift", 0x2A},     {"lshift", 0x2A},   {"rshift", 0x36},    {"alt", 0x38},
    {"space", 0x39},    {"f1", 0x3B},        {"f2", 0x3C},       {"f3", 0x3D},        {"f4", 0x3E},
    {"f5", 0x3F},       {"f6", 0x40},        {"f7", 0x41},       {"f8", 0x42},        {"f9", 0x43},
    {"f10", 0x44},      {"home", 0x47},      {"up", 0x48},       {"pageup", 0x49},    {"pgup", 0x49},
    {"left", 0x4B},     {"right", 0x4D},     {"end", 0x4F},      {"down", 0x50},      {"pagedown", 0x51},
    {"pgdn", 0x51},     {"insert", 0x52},    {"delete", 0x53},   {"f11", 0x57},       {"f12", 0x58},
    {"pause", 0x7E},
};

// The printable character of a code (US layout, unshifted), 0 for none.
char KeyChar(uint8_t code) {
    // The index is the scan code: 0x10 is 16, which is q. The literal is split after the first two
    // zeros because \0 followed by 1 would be read as one octal escape.
    static const char kChars[] = "\0\0" "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'~\0\\zxcvbnm,./\0*";
    return code < sizeof kChars - 1 ? kChars[code] : 0;
}

}  // namespace

// The caller carries the returned state from byte to byte. The handler runs this at interrupt
// time, so whatever it comes to use must be locked in memory too.
tScanState ScanCodeStep(tScanState s, uint8_t byte, tScanEvent& event) {
    event = tScanEvent{};
    if (s.e1Skip > 0) {
        // Pause counts once, at the make code that ends its first half.
        if (--s.e1Skip == 0 && !(byte & kBreakBit)) event.kind = skPause;
        return s;
    }
    if (byte == kPrefixE0) {
        s.e0 = true;
        return s;
    }
    if (byte == kPrefixE1) {
        s.e0 = false;
        s.e1Skip = 2;
        return s;
    }
    // These bytes give no event and leave a pending E0 in force for the code that follows.
    if (byte == 0x00 || byte == 0xFA || byte == 0xFE || byte == 0xFF) return s;
    uint8_t code = byte & 0x7F;
    bool twin = s.e0;
    s.e0 = false;
    // E0 2A and E0 36 are shifts the keyboard makes up around some extended keys; taken as real,
    // they would disturb the held state of Shift.
    if (twin && (code == kFakeShiftL || code == kFakeShiftR)) return s;
    event.kind = skKey;
    event.physical = static_cast<uint8_t>(twin ? 128 + code : code);
    event.down = !(byte & kBreakBit);
    return s;
}

void InitKeyboard(bool takeOver) {
    LogGood("[init] Keyboard");
    if (gInstalled) return;
    // Keys held now would never see their release: wait for the shift keys to be let go.
    double start = GetSec();
    // This has to come before the vector is hooked, as the BIOS flags change only while the BIOS
    // handler still gets the keys.
    for (uint32_t polls = 0; BiosShiftFlags() & kShiftsHeld; polls++) {
        if (GetSec() - start >= kShiftWaitSeconds || polls >= kShiftWaitPolls) {
            Warn(Format("keyboard: Shift, Ctrl or Alt still held after %.0f s; going on",
                        {kShiftWaitSeconds}));
            break;
        }
    }
    ClearKeyState();
    // Locking comes before hooking because a page fault inside the handler could not be served. A
    // handler that outgrows these sizes needs larger constants.
    pc::dpmi::LockRegion(reinterpret_cast<const void*>(&KeyboardIrq), kHandlerCodeBytes);
    pc::dpmi::LockRegion(reinterpret_cast<const void*>(&ScanCodeStep), kScanStepCodeBytes);
    pc::dpmi::LockRegion(&gData, sizeof gData);
    gData.chain = !takeOver;
    // The handler reads chain and oldVector, so both are set before the vector points to it.
    gData.oldVector = pc::dpmi::GetProtectedModeVector(kKeyboardVector);
    pc::dpmi::SetProtectedModeVector(kKeyboardVector, KeyboardIrq);
    gInstalled = true;
}

void CloseKeyboard() {
    if (!gInstalled) return;
    Info("[close] Keyboard");
    // The vector goes back first; only then may the state be cleared and the memory unlocked.
    pc::dpmi::SetProtectedModeVector(kKeyboardVector, gData.oldVector);
    gInstalled = false;
    // A key held now will never be seen released: nothing stays held once the handler is gone.
    ClearKeyState();
    pc::dpmi::UnlockRegion(&gData, sizeof gData);
    pc::dpmi::UnlockRegion(reinterpret_cast<const void*>(&ScanCodeStep), kScanStepCodeBytes);
    pc::dpmi::UnlockRegion(reinterpret_cast<const void*>(&KeyboardIrq), kHandlerCodeBytes);
    // Keys typed under the game stay out of the shell's way.
    for (int i = 0; i < 64; i++) {
        pc::Regs r;
        r.setAh(0x01);
        pc::RealModeInt(0x16, r);
        // Function 01h sets the zero flag when the BIOS buffer is empty. Stopping there matters,
        // as function 00h would wait for a key.
        if (r.zero()) break;
        r.setAh(0x00);
        pc::RealModeInt(0x16, r);
    }
}

bool KeyboardInstalled() { return gInstalled; }

bool KeyDown(uint8_t key) {
    if (!gInstalled) Error("Key query without keyboard init.");
    // Only this query obeys the taken flag; KeyHeld, KeyPressCount and the ring go on reporting.
    if (gTaken) return false;
    return KeyHeld(key);
}

bool KeyHeld(uint8_t key) { return key < 128 && gData.held[key].load(std::memory_order_relaxed) != 0; }

uint8_t KeyPressCount(uint8_t key) { return key < 128 ? gData.presses[key].load(std::memory_order_relaxed) : 0; }

void SetKeyboardTaken(bool taken) { gTaken = taken; }
bool KeyboardTaken() { return gTaken; }

void KeyName(uint8_t key, std::string& name) {
    // The first match wins, so of two names for one code the earlier is returned: 0x1D gives
    // control, not ctrl.
    for (const tNamedKey& k : kNamedKeys)
        if (k.code == key) {
            name = k.name;
            return;
        }
    name.clear();
    char c = KeyChar(key);
    // The last test accepts a character only if it leads back to the same key. The range leaves
    // the keypad's * without a name here, though ScanFromKeyName finds it at 0x37.
    if (key >= 0x01 && key <= 0x35 && c > ' ' && c < 127 && ScanFromKeyName(std::string(1, c)) == key) name = c;
}

int32_t ScanFromKeyName(const std::string& name) {
    for (const tNamedKey& k : kNamedKeys)
        if (name == k.name) return k.code;
    if (name.size() == 1)
        for (int code = 1; code <= 126; code++)
            if (KeyChar(static_cast<uint8_t>(code)) == name[0] && name[0] != 0) return code;
    return -1;
}

// Hands out raw bytes, prefixes and break codes included, so a reader that wants keys must keep a
// tScanState of its own.
bool KeyRingNext(uint8_t& key, uint64_t& stamp) {
    uint32_t r = gData.readCount.load(std::memory_order_relaxed);
    if (r == gData.writeCount.load(std::memory_order_acquire)) return false;
    const tRingEntry& e = gData.ring[r % kKeyRingEntries];
    key = e.byte;
    stamp = e.stamp;
    // Advanced only after the entry is copied, since this frees the slot for the handler to
    // overwrite.
    gData.readCount.store(r + 1, std::memory_order_release);
    return true;
}

void KeyRingFlush() {
    // Drops unread bytes by moving the reader up to the writer, so it belongs on the reading side;
    // held states and press counts are untouched.
    gData.readCount.store(gData.writeCount.load(std::memory_order_acquire), std::memory_order_release);
}

uint32_t KeyRingOverflow() { return gData.overflowCount.load(std::memory_order_relaxed); }

// Registered as an exit procedure so the old vector returns at program end; CloseKeyboard does
// nothing if the handler was never installed.
void InitKeyboardUnit() { pc::AddExitProc(CloseKeyboard); }
