// The keyboard, the keyboard controller and the BIOS keyboard: the bytes of each key, the
// controller's and the BIOS decoder's transitions by table, and keys typed on a machine reaching
// the BIOS buffer with their typematic repeats.
#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/pc/bios.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/kbc.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

using Bytes = std::vector<uint8_t>;

// Follows a key from its edge to the BIOS buffer, first in parts and then as a whole. The tables
// run functions that take a state and return the next one: key to bytes, bytes through the
// controller, bytes through the BIOS decoder. The later tests press keys on a test machine and
// read them through INT 16h, moving the clock by hand so that the repeats come at exact times.
TEST(Keyboard, BytesOfEachKindOfKey) {
    struct Case {
        pc::KeyId key;
        bool down, repeat;
        Bytes bytes;
    } cases[] = {
        {0x1E, true, false, {0x1E}},
        {0x1E, false, false, {0x9E}},
        {0x1E, true, true, {0x1E}},
        {0xE01D, true, false, {0xE0, 0x1D}},  // right Ctrl
        {0xE04B, false, false, {0xE0, 0xCB}},  // grey left arrow
        {pc::kKeyPrintScreen, true, false, {0xE0, 0x2A, 0xE0, 0x37}},
        {pc::kKeyPrintScreen, false, false, {0xE0, 0xB7, 0xE0, 0xAA}},
        {pc::kKeyPrintScreen, true, true, {0xE0, 0x37}},
        {pc::kKeyPause, true, false, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
        {pc::kKeyPause, false, false, {}},
        {pc::kKeyPause, true, true, {}},
    };
    // A release sets bit 7 of the code, 1E to 9E. Print Screen sends a fake shift with its press
    // but not with its repeats, and Pause sends its release codes within the press, so its release
    // and repeat are empty.
    for (const Case& c : cases)
        EXPECT_EQ(pc::KeyBytes(c.key, c.down, c.repeat), c.bytes) << std::hex << c.key << " " << c.down;
    EXPECT_EQ(pc::TypematicDelayNs(pc::kTypematicAtReset), 500000000u);
    // The period is in nanoseconds, and one second divided by it gives the rate: 10.9 a second is
    // about 91.7 ms, which the typing test below relies on.
    EXPECT_NEAR(1e9 / double(pc::TypematicPeriodNs(pc::kTypematicAtReset)), 10.9, 0.01);
    EXPECT_EQ(pc::TypematicDelayNs(0x00), 250000000u);
    EXPECT_NEAR(1e9 / double(pc::TypematicPeriodNs(0x00)), 30.0, 0.05);
}

TEST(Kbc8042, TransitionTable) {
    // r: the keyboard sends; s: service; x: read port 60h; w: write port 60h.
    struct Op {
        // The value matters for r and w alone. Service and reads carry a 0 that is not looked at.
        char kind;
        uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool full;
        uint8_t output;
        // Bytes still behind the output buffer, not counting the one being offered.
        size_t queued;
        int irqs;
        int typematic;  // the last F3h data seen, -1 none
    } cases[] = {
        {"a byte is offered with IRQ 1", {{'r', 0x1E}, {'s', 0}}, true, 0x1E, 0, 1, -1},
        {"the next waits while the buffer is full", {{'r', 0x1E}, {'r', 0x9E}, {'s', 0}, {'s', 0}}, true, 0x1E, 1, 1,
         -1},
        {"a read frees the buffer, the byte stays readable", {{'r', 0x1E}, {'s', 0}, {'x', 0}}, false, 0x1E, 0, 1, -1},
        {"then the next comes", {{'r', 0x1E}, {'r', 0x9E}, {'s', 0}, {'x', 0}, {'s', 0}}, true, 0x9E, 0, 2, -1},
        {"a command is acknowledged", {{'w', 0xF4}, {'s', 0}}, true, 0xFA, 0, 1, -1},
        {"typematic takes its data byte", {{'w', 0xF3}, {'s', 0}, {'x', 0}, {'w', 0x00}, {'s', 0}}, true, 0xFA, 0,
         2, 0x00},
        {"reset answers the self-test", {{'w', 0xFF}, {'s', 0}}, true, 0xFA, 1, 1, -1},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh controller, so no row depends on the one before it.
        pc::KbcState s;
        int irqs = 0, typematic = -1;
        for (const Op& op : c.ops) {
            // A new effect for each step keeps an interrupt raised by one step from being counted
            // again at the next.
            pc::KbcEffect e;
            uint8_t v = 0;
            switch (op.kind) {
                // Receiving has no effect to report: it just queues the byte, and the interrupt
                // comes when a service step moves it to the output buffer.
                case 'r': s = pc::KbcReceive(s, op.value); break;
                case 's': s = pc::KbcService(s, e); break;
                case 'x': s = pc::KbcReadData(s, v); break;
                case 'w': s = pc::KbcWriteData(s, op.value, e); break;
            }
            // The flag adds as 0 or 1. In the typematic row F3h and its data byte are acknowledged
            // one after the other, which makes 2.
            irqs += e.raiseIrq;
            if (e.setTypematic) typematic = e.typematicByte;
        }
        EXPECT_EQ(s.outputFull, c.full) << c.name;
        // Checked even when the buffer is not full, because a byte that was read stays in the
        // output register.
        EXPECT_EQ(s.output, c.output) << c.name;
        EXPECT_EQ(s.queue.size(), c.queued) << c.name;
        EXPECT_EQ(irqs, c.irqs) << c.name;
        EXPECT_EQ(typematic, c.typematic) << c.name;
        EXPECT_EQ(pc::KbcStatusByte(s) & pc::kKbcOutputFull, c.full ? 1 : 0) << c.name;
    }
    pc::KbcState s;
    for (size_t i = 0; i < pc::kKbcQueueBytes + 3; i++) s = pc::KbcReceive(s, 0x1E);
    // With no service step the queue is never emptied, so the three bytes beyond its size are
    // dropped and counted.
    EXPECT_EQ(s.lost, 3u);
}

TEST(BiosKeyboard, DecoderTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint8_t flags, flags2, flags3;  // after the bytes (flags3 without the enhanced bit)
        // The scan code is in the high byte and the character in the low one: 0x1E61 is key 1Eh
        // giving 'a'. 0 means that no key came out.
        uint16_t lastKey;
        bool ctrlBreak;
    } cases[] = {
        {"a", {0x1E}, 0x20, 0, 0, 0x1E61, false},
        {"shift a", {0x2A, 0x1E}, 0x22, 0, 0, 0x1E41, false},
        {"right shift a, released", {0x36, 0x1E, 0x9E, 0xB6}, 0x20, 0, 0, 0x1E41, false},
        {"caps lock a", {0x3A, 0xBA, 0x1E}, 0x60, 0, 0, 0x1E41, false},
        {"ctrl c", {0x1D, 0x2E}, 0x24, 0x01, 0, 0x2E03, false},
        {"right ctrl held, left pressed and released", {0xE0, 0x1D, 0x1D, 0x9D}, 0x24, 0, 0x04, 0, false},
        {"alt x", {0x38, 0x2D}, 0x28, 0x02, 0, 0x2D00, false},
        {"right alt", {0xE0, 0x38}, 0x28, 0, 0x08, 0, false},
        {"f1, shift f1", {0x3B, 0x2A, 0x3B}, 0x22, 0, 0, 0x5400, false},
        {"f12", {0x58}, 0x20, 0, 0, 0x8600, false},
        {"grey left arrow", {0xE0, 0x4B}, 0x20, 0, 0, 0x4BE0, false},
        {"keypad 4 with num lock", {0x4B}, 0x20, 0, 0, 0x4B34, false},
        {"keypad 4 without num lock", {0x45, 0xC5, 0x4B}, 0x00, 0, 0, 0x4B00, false},
        {"keypad enter", {0xE0, 0x1C}, 0x20, 0, 0, 0xE00D, false},
        {"fake shift of a grey key", {0xE0, 0x2A, 0xE0, 0x52}, 0xA0, 0, 0, 0x52E0, false},
        {"pause is passed over", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x20, 0, 0, 0, false},
        {"acknowledge is no key", {0xFA}, 0x20, 0, 0, 0, false},
        {"ctrl break", {0x1D, 0xE0, 0x46}, 0x24, 0x01, 0, 0, true},
        {"ctrl scroll lock", {0x1D, 0x46}, 0x24, 0x01, 0, 0, true},
    };
    for (const Case& c : cases) {
        pc::BiosKeyState s;
        // Num Lock starts on, which is the 0x20 seen in nearly all the rows. The row that presses
        // 45h turns it off and ends with 0x00.
        s.flags = pc::kShiftNumOn;
        pc::BiosKeyResult r, last;
        bool brk = false;
        for (uint8_t b : c.bytes) {
            // The bytes go in one at a time because a prefix such as E0h is remembered in the
            // state until the byte after it.
            s = pc::BiosKeyByte(s, b, r);
            // Releases and shift keys produce no key, so the last real one is kept: 36 1E 9E B6
            // still ends with 0x1E41.
            if (r.key) last = r;
            brk |= r.ctrlBreak;
        }
        EXPECT_EQ(s.flags, c.flags) << c.name;
        EXPECT_EQ(s.flags2, c.flags2) << c.name;
        EXPECT_EQ(s.flags3 & ~pc::kFlags3Enhanced, c.flags3) << c.name;
        EXPECT_EQ(last.key, c.lastKey) << c.name;
        EXPECT_EQ(brk, c.ctrlBreak) << c.name;
    }
}

// Function 10h keeps the grey keys' own codes, and function 00h turns them into the old ones. With
// an empty buffer this returns 0 instead of waiting.
uint16_t ReadBiosKey(uint8_t fn = 0x10) {
    pc::Regs r;
    r.setAh(fn);
    pc::RealModeInt(0x16, r);
    return r.ax();
}

bool BiosKeyWaits() {
    pc::Regs r;
    r.setAh(0x11);
    pc::RealModeInt(0x16, r);
    // The zero flag set means an empty buffer. The key is looked at and stays in the buffer for
    // the next read.
    return !r.zero();
}

uint8_t BiosShifts() {
    pc::Regs r;
    r.setAh(0x02);
    pc::RealModeInt(0x16, r);
    return r.al();
}

// The machine clock counts nanoseconds.
constexpr uint64_t kMs = 1000000;

TEST(BiosKeyboard, TypedKeysReachTheBufferWithTypematicRepeats) {
    TestMachine tm;
    pc::Keyboard& k = tm.machine().keyboard();
    k.KeyEdge(0x2A, true);
    // The mask keeps the shift, Ctrl and Alt bits and leaves out the lock states, which are not
    // under test here.
    EXPECT_EQ(BiosShifts() & 0x0F, pc::kShiftLeft);
    k.KeyEdge(0x1E, true);
    EXPECT_EQ(ReadBiosKey(), 0x1E41);
    EXPECT_FALSE(BiosKeyWaits());
    // One millisecond short of the 500 ms delay, to show that the repeat is not early.
    tm.machine().clock().Advance(499 * kMs);
    EXPECT_FALSE(BiosKeyWaits());
    tm.machine().clock().Advance(1 * kMs);  // the delay: the first repeat
    EXPECT_EQ(ReadBiosKey(), 0x1E41);
    // The second repeat is due at about 591.7 ms after the press, and this brings the clock to
    // 592.
    tm.machine().clock().Advance(92 * kMs);  // then one per 91.7 ms
    EXPECT_EQ(ReadBiosKey(), 0x1E41);
    EXPECT_FALSE(BiosKeyWaits());
    k.KeyEdge(0x1E, false);
    k.KeyEdge(0x2A, false);
    // A full second would hold many repeats, so silence shows that the release stopped them.
    tm.machine().clock().Advance(1000 * kMs);
    EXPECT_FALSE(BiosKeyWaits());
    EXPECT_EQ(BiosShifts() & 0x0F, 0);
    // The plain read turns the grey keys into the old keyboard's codes.
    k.KeyEdge(0xE04B, true);
    k.KeyEdge(0xE01C, true);
    // The enhanced codes 0x4BE0 and 0xE00D lose their marks: the arrow's low byte becomes 0, and
    // Enter gets the main key's scan code.
    EXPECT_EQ(ReadBiosKey(0x00), 0x4B00);
    EXPECT_EQ(ReadBiosKey(0x00), 0x1C0D);
    EXPECT_EQ(ReadBiosKey(0x00), 0x0000);  // empty: no wait
}

TEST(BiosKeyboard, ScriptedEdgesPlayAtTheirTimeAndABusyKeyIsRepeatedOnce) {
    TestMachine tm;
    pc::Keyboard& k = tm.machine().keyboard();
    // Given out of order on purpose. The keys are held for 50 ms and 10 ms, well under the
    // typematic delay, so each gives a single character.
    k.Schedule({{300 * kMs, 0x10, true}, {100 * kMs, 0x11, true}, {150 * kMs, 0x11, false}, {310 * kMs, 0x10, false}});
    // The earliest edge sets the clock's next stop, not the first in the list.
    EXPECT_EQ(tm.machine().clock().NextEventNs(), 100 * kMs);
    tm.machine().clock().Advance(1000 * kMs);
    EXPECT_EQ(ReadBiosKey(), 0x1177);  // w first, by time
    EXPECT_EQ(ReadBiosKey(), 0x1071);
    EXPECT_FALSE(BiosKeyWaits());
    // A second press of a key that is down sends nothing.
    k.KeyEdge(0x12, true);
    k.KeyEdge(0x12, true);
    EXPECT_EQ(ReadBiosKey(), 0x1265);
    EXPECT_FALSE(BiosKeyWaits());
}

// The vector takes a plain function that can carry no state, so the count is global and each test
// has to clear it.
std::atomic<int> gBreaks{0};
void CountBreak() { gBreaks++; }

TEST(BiosKeyboard, CtrlBreakEmptiesTheBufferAndRaisesInt1B) {
    TestMachine tm;
    gBreaks = 0;
    pc::dpmi::SetProtectedModeVector(0x1B, CountBreak);
    pc::Keyboard& k = tm.machine().keyboard();
    // Puts an 'a' in the buffer for the break to throw away. If it survived, the first read below
    // would return it.
    k.KeyEdge(0x1E, true);
    k.KeyEdge(0x1D, true);
    k.KeyEdge(0xE046, true);
    EXPECT_EQ(gBreaks, 1);
    EXPECT_EQ(ReadBiosKey(), 0x0000);  // the break's empty word
    EXPECT_FALSE(BiosKeyWaits());
    {
        // The BIOS data area is shared with the interrupt side, so it is read with interrupts off.
        pc::InterruptsOff off;
        EXPECT_TRUE(pc::PeekB(pc::kBdaBreak) & 0x80);
    }
}

}  // namespace
