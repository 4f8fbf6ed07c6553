/*
 * Finds the mouse driver, reads it on request and draws an arrow from the tPointer state that
 * results. MouseDetect resets the driver and confines it to the screen; InitPointer seeds a
 * tPointer from it; PollPointer turns raw reads into a click edge and an activity time, from which
 * PointerVisible and DrawMousePointer work. InitPointer must run before polling, as it sets
 * `present`. Two file-wide flags track whether the driver has to be reset at exit.
 */
#include "engine/ui/vemouse.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace {

constexpr uint8_t kMouseInt = 0x33;
constexpr uint16_t kReset = 0x00, kHide = 0x02, kGetState = 0x03, kSetPosition = 0x04, kRangeX = 0x07,
                   kRangeY = 0x08;
constexpr uint16_t kInstalled = 0xFFFF;

bool gUsed = false;
bool gExitRegistered = false;

pc::Regs Call(uint16_t function, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Regs r;
    r.eax = function;
    r.ecx = cx;
    r.edx = dx;
    pc::RealModeInt(kMouseInt, r);
    return r;
}

// Reads the real-mode vector of interrupt 33h, four bytes at 0x33 * 4 = 0xCC, with the offset in
// the low word and the segment in the high one. If both are zero there is no handler, and raising
// the interrupt would jump to 0:0.
bool DriverVectorSet() {
    uint32_t v = pc::PeekD(kMouseInt * 4u);
    return (v & 0xFFFF) != 0 || (v >> 16) != 0;
}

// The arrow, row by row: # the near white, o black, blank transparent.
const char* const kArrow[kPointerHeight] = {"o",       "oo",      "o#o",  "o##o", "o###o", "o####o",
                                            "o#####o", "o##oooo", "o#o",  "oo",   "o"};

}  // namespace

bool MouseDetect(int32_t width, int32_t height) {
    if (!DriverVectorSet()) return false;
    if (Call(kReset).ax() != kInstalled) return false;
    Call(kHide);
    Call(kRangeX, 0, static_cast<uint16_t>(width - 1));
    Call(kRangeY, 0, static_cast<uint16_t>(height - 1));
    Call(kSetPosition, static_cast<uint16_t>(width / 2), static_cast<uint16_t>(height / 2));
    gUsed = true;
    // CloseMouse clears gUsed but not this flag, so detecting again for another screen does not
    // register the exit procedure twice.
    if (!gExitRegistered) {
        gExitRegistered = true;
        pc::AddExitProc(CloseMouse);
    }
    return true;
}

bool MouseRead(int32_t& x, int32_t& y, uint8_t& buttons) {
    if (!DriverVectorSet()) return false;
    pc::Regs r = Call(kGetState);
    // The cast keeps the sign of the 16-bit register: 0xFFFF reads as -1, not 65535.
    x = static_cast<int16_t>(r.cx());
    y = static_cast<int16_t>(r.dx());
    buttons = static_cast<uint8_t>(r.bx() & 3);
    return true;
}

void CloseMouse() {
    if (!gUsed) return;
    // Cleared first, so the exit procedure does nothing after an explicit close.
    gUsed = false;
    Info("[close] Mouse");
    if (DriverVectorSet()) Call(kReset);
}

void InitPointer(tPointer& p) {
    p.left = p.clicked = false;
    p.downAtLastPoll = true;
    p.lastActivity = -1e9;
    int32_t w = 320, h = 240;
    if (tVideoDriver* d = VideoDriver()) {
        w = d->Width();
        h = d->Height();
    }
    p.present = MouseDetect(w, h);
    // Where the driver put the pointer is no move of the mouse: the pointer stays hidden until
    // the mouse itself does something.
    uint8_t buttons = 0;
    if (p.present) MouseRead(p.x, p.y, buttons);
}

bool PollPointer(tPointer& p) {
    p.clicked = false;
    if (!p.present) return false;
    int32_t x = 0, y = 0;
    uint8_t buttons = 0;
    if (!MouseRead(x, y, buttons)) return p.present = false;
    p.left = buttons & 1;
    // A click needs an up poll before the down one. With the button held since InitPointer,
    // downAtLastPoll is true and nothing clicks; after a release it is false, and the next press
    // clicks for one poll.
    p.clicked = p.left && !p.downAtLastPoll;
    p.downAtLastPoll = p.left;
    // Must come before x and y are overwritten below. A held button counts as activity even if the
    // mouse is still.
    if (x != p.x || y != p.y || buttons != 0) p.lastActivity = GetSec();
    p.x = x;
    p.y = y;
    return true;
}

bool PointerVisible(const tPointer& p) {
    return p.present && (p.left || GetSec() - p.lastActivity < kPointerIdleSeconds);
}

void DrawMousePointer(const tPointer& p, tScreen& screen) {
    if (!PointerVisible(p)) return;
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    tRect client = screen.GetClientRect();
    int32_t left = client.x + p.x, top = client.y + p.y;
    const RGBA white = MakeRGBA(250, 250, 250), black = MakeRGBA(0, 0, 0);
    // Rows differ in length; the inner loop ends at each string's terminating zero, and the pixels
    // right of it are left alone.
    for (int32_t row = 0; row < kPointerHeight; row++)
        for (int32_t col = 0; kArrow[row][col]; col++) {
            char m = kArrow[row][col];
            if (m == '#' || m == 'o') PlotPixel(c, tPoint{left + col, top + row}, m == '#' ? white : black);
        }
    screen.MarkDirty(tRect{left, top, kPointerWidth, kPointerHeight}, 3);
}
