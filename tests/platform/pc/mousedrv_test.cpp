// The mouse driver: its INT 33h functions and the host's moves by one table over the pure model,
// then the driver on the machine (its vector, the real-mode interrupt, a machine without one).
#include "platform/pc/mousedrv.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace pc {
namespace {

// Checks the mouse driver first as a pure model, then on a machine. Each table row plays a list of
// calls and host moves on a fresh state and compares the registers left by its last INT 33h call.
// The machine tests go through the real-mode vector instead and let a schedule of moves play as
// the clock advances.
struct MouseOp {
    char kind;  // i: INT 33h (a = AX, b = BX, c = CX, d = DX); m: mickeys (c, d); t: move to (c, d);
                // p: point at c/100, d/100 of the range; b: button a down (b = 1) or up
    int32_t a = 0, b = 0, c = 0, d = 0;
};

// Moves do not touch the registers, so a row has to end in a call for its result to be seen.
struct MouseCase {
    const char* name;
    std::vector<MouseOp> ops;
    uint16_t ax, bx, cx, dx;  // the registers after the last call
};

// These builders keep the table short. The values are signed so that a row can give -5 as a
// coordinate.
MouseOp Int(int32_t ax, int32_t bx = 0, int32_t cx = 0, int32_t dx = 0) { return {'i', ax, bx, cx, dx}; }
MouseOp Mickeys(int32_t dx, int32_t dy) { return {'m', 0, 0, dx, dy}; }
MouseOp To(int32_t x, int32_t y) { return {'t', 0, 0, x, y}; }
MouseOp At(int32_t across, int32_t down) { return {'p', 0, 0, across, down}; }
// The position fields stay 0: a press happens wherever the pointer already is.
MouseOp Press(int32_t button, bool down) { return {'b', button, down ? 1 : 0}; }

TEST(MouseDriver, FunctionTable) {
    // By default 8 mickeys make 8 pixels across but only 4 down, so a mickey down is half a pixel.
    // A move from (100, 100) to (110, 90) therefore counts 10 across and -20 down. A refused ratio
    // leaves that default in force, which is why 8 and 16 mickeys both give 8 pixels. Half of the
    // range 0 to 319 is 159.5, which comes out as 160.
    const MouseCase cases[] = {
        {"reset: installed, two buttons", {Int(0)}, 0xFFFF, 2, 0, 0},
        {"after a reset the pointer is in the middle", {Int(0), Int(3)}, 3, 0, 320, 100},
        {"position set and read", {Int(4, 0, 17, 33), Int(3)}, 3, 0, 17, 33},
        {"a set position outside the range is kept in it", {Int(4, 0, 900, -5), Int(3)}, 3, 0, 639, 0},
        {"a range the other way round, the pointer moved into it",
         {Int(7, 0, 319, 0), Int(8, 0, 239, 0), Int(4, 0, 400, 300), Int(3)}, 3, 0, 319, 239},
        {"8 mickeys are 8 pixels across and 4 down", {Int(4, 0, 100, 100), Mickeys(8, 8), Int(3)}, 3, 0, 108,
         104},
        {"a mickey down is half a pixel: it waits", {Int(4, 0, 100, 100), Mickeys(1, 1), Int(3)}, 3, 0, 101, 100},
        {"the second makes the pixel", {Int(4, 0, 100, 100), Mickeys(0, 1), Mickeys(0, 1), Int(3)}, 3, 0, 100,
         101},
        {"the ratio changes the pixels a mickey is",
         {Int(0x0F, 0, 16, 8), Int(4, 0, 100, 100), Mickeys(8, 8), Int(3)}, 3, 0, 104, 108},
        {"a ratio of nothing is refused", {Int(0x0F, 0, 0, 0), Int(4, 0, 100, 100), Mickeys(8, 16), Int(3)}, 3, 0,
         108, 108},
        {"motion counters count mickeys and clear",
         {Mickeys(5, -7), Mickeys(3, 0), Int(0x0B)}, 0x0B, 0, 8, uint16_t(-7)},
        {"the counters read twice are nothing", {Mickeys(5, -7), Int(0x0B), Int(0x0B)}, 0x0B, 0, 0, 0},
        {"a move to a place counts its mickeys", {Int(4, 0, 100, 100), To(110, 90), Int(0x0B)}, 0x0B, 0, 10,
         uint16_t(-20)},
        {"pointing at a share of the range",
         {Int(7, 0, 0, 319), Int(8, 0, 0, 239), At(50, 100), Int(3)}, 3, 0, 160, 239},
        {"buttons held: left and right", {Press(0, true), Press(1, true), Int(3)}, 3, 3, 320, 100},
        {"presses of the left button and where the last was",
         {To(10, 20), Press(0, true), Press(0, false), To(30, 40), Press(0, true), Int(5, 0)}, 1, 2, 30, 40},
        {"press count cleared by the call", {Press(0, true), Int(5, 0), Int(5, 0)}, 1, 0, 320, 100},
        {"releases of the right button", {To(7, 8), Press(1, true), Press(1, false), Int(6, 1)}, 0, 1, 7, 8},
        {"a button edge that changes nothing counts nothing", {Press(0, false), Int(6, 0)}, 0, 0, 0, 0},
        {"a reset keeps a held button held", {Press(0, true), Int(0), Int(3)}, 3, 1, 320, 100},
        {"an unknown function leaves the registers", {Int(0x55, 1, 2, 3)}, 0x55, 1, 2, 3},
    };
    for (const MouseCase& c : cases) {
        // Rows without a reset rely on the starting state having the pointer in the middle, at
        // (320, 100).
        MouseState s;
        Regs r;
        for (const MouseOp& op : c.ops) switch (op.kind) {
                case 'i':
                    // Cleared before each call, so that a row cannot pass on a value left by an
                    // earlier one.
                    r = Regs{};
                    // Cut to 16 bits as a program would pass it: -5 goes in as 0xFFFB, and the
                    // driver has to read it as negative again.
                    r.eax = uint32_t(op.a) & 0xFFFF;
                    r.ebx = uint32_t(op.b) & 0xFFFF;
                    r.ecx = uint32_t(op.c) & 0xFFFF;
                    r.edx = uint32_t(op.d) & 0xFFFF;
                    MouseCall(s, r);
                    break;
                // The part of a pixel that is left over stays in the state, so two single mickeys
                // down add up to one pixel.
                case 'm': MouseMotion(s, op.c, op.d); break;
                case 't': MouseMoveTo(s, op.c, op.d); break;
                // The table holds whole percentages, and the model takes shares from 0 to 1.
                case 'p': MousePointAt(s, op.c / 100.0, op.d / 100.0); break;
                case 'b': MouseButton(s, op.a, op.b != 0); break;
            }
        EXPECT_EQ(r.ax(), c.ax) << c.name;
        EXPECT_EQ(r.bx(), c.bx) << c.name;
        EXPECT_EQ(r.cx(), c.cx) << c.name;
        EXPECT_EQ(r.dx(), c.dx) << c.name;
    }
}

TEST(MouseDriver, ShowCountNeverGoesAboveShown) {
    MouseState s;
    Regs r;
    for (uint16_t f : {kMouseShow, kMouseShow, kMouseHide, kMouseHide}) {
        // Set again for each call, since a call may write its answer over AX.
        r.eax = f;
        MouseCall(s, r);
    }
    // The second show adds nothing because the count stops at 0, so the two hides bring it to -2.
    // Had it been counted, the result would be higher.
    EXPECT_EQ(s.showCount, -2);
}

TEST(MouseDriver, OnTheMachineItAnswersInt33AndHoldsItsVector) {
    {
        TestMachine tm;
        // A vector is four bytes, the offset in the low word and the segment in the high one.
        EXPECT_EQ(PeekD(kMouseInt * 4), uint32_t(kMouseEntrySegment) << 16 | kMouseEntryOffset);
        Regs r;
        // The registers start at zero, so this is function 0, the reset.
        RealModeInt(kMouseInt, r);
        EXPECT_EQ(r.ax(), kMouseInstalled);
        // The host's moves and a schedule played at machine times.
        MouseDriver& mouse = *tm.machine().mouse();
        // Listed out of order: the move to (40, 50) is due at 1000 ns and the left button's press
        // at 2000 ns.
        mouse.Schedule({{2000, true, 0, 0, 0, true}, {1000, false, 40, 50, 0, false}});
        // Stops between the two events, so the position has changed and the button is still up.
        tm.machine().clock().Advance(1500);
        r = Regs{};
        r.eax = kMouseGetState;
        RealModeInt(kMouseInt, r);
        EXPECT_EQ(r.cx(), 40);
        EXPECT_EQ(r.dx(), 50);
        EXPECT_EQ(r.bx(), 0);
        tm.machine().clock().Advance(1000);
        // AX still holds the function number, because reading the state does not change it.
        RealModeInt(kMouseInt, r);
        EXPECT_EQ(r.bx(), 1);
    }
    // Without a driver the vector is empty and the call answers nothing.
    Profile p;
    p.mouseDriver = false;
    // Built after the first machine's block has ended, so the empty vector belongs to a machine
    // that never had the driver.
    TestMachine tm(p);
    EXPECT_EQ(PeekD(kMouseInt * 4), 0u);
    Regs r;
    RealModeInt(kMouseInt, r);
    // AX keeps the 0 it was called with, which is how a program sees that no mouse is there.
    EXPECT_EQ(r.ax(), 0);
}

}  // namespace
}  // namespace pc
