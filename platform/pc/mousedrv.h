// The mouse driver: the INT 33h services of a two-button mouse, as a DOS program calls them, and
// the mouse a host moves under it.
//
// Models: 00h reset (AX FFFFh and BX 2 buttons when installed; the cursor hidden, the ranges
// 0-639 and 0-199, the pointer at their middle, counters cleared, 8 mickeys to 8 pixels across
// and 16 down), 01h show and 02h hide (the driver's show count: shown at 0, never above it),
// 03h buttons (BX bit 0 left, bit 1 right) and position (CX, DX), 04h position (CX, DX, kept
// within the ranges), 05h and 06h presses and releases of the button in BX since the last call
// and where the last one was (the count is cleared by the call), 07h and 08h the horizontal and
// vertical range (CX and DX, the smaller taken as the minimum; the pointer moved into it),
// 0Bh the motion counters in mickeys since the last call (CX across, DX down, signed 16-bit),
// 0Fh the mickeys per 8 pixels (CX across, DX down). The host moves the mouse by mickeys (as
// the mouse itself counts), or points at a place of the screen as a share of its width and
// height (a window's pointer, moved there in one step that the counters also see), and sends
// button edges; from any thread, or as a schedule played at machine times (the headless host's
// script). While installed, the driver's entry stands in the real-mode vector of INT 33h.
// Leaves out: the driver's own cursor (in a VESA mode a program draws its own), the event
// handler and the real-mode callback (0Ch, 14h), the light pen, the text cursor, a third
// button, speed doubling and sensitivity, and the saving of the driver's state. Private to
// platform/pc.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/timedevents.h"

namespace pc {

inline constexpr uint8_t kMouseInt = 0x33;
// Functions (AX).
inline constexpr uint16_t kMouseReset = 0x00, kMouseShow = 0x01, kMouseHide = 0x02, kMouseGetState = 0x03,
                          kMouseSetPosition = 0x04, kMousePresses = 0x05, kMouseReleases = 0x06,
                          kMouseRangeX = 0x07, kMouseRangeY = 0x08, kMouseMotion = 0x0B, kMouseRatio = 0x0F;
inline constexpr uint16_t kMouseInstalled = 0xFFFF;
inline constexpr int kMouseButtons = 2;
// The ranges and ratios after a reset.
inline constexpr int32_t kMouseResetMaxX = 639, kMouseResetMaxY = 199;
inline constexpr int32_t kMouseResetRatioX = 8, kMouseResetRatioY = 16;
// Where the driver's entry sits while it is installed (a resident driver's segment).
inline constexpr uint16_t kMouseEntrySegment = 0x0800, kMouseEntryOffset = 0x0010;

struct MouseState {
    int32_t x = 320, y = 100;
    int32_t minX = 0, maxX = kMouseResetMaxX, minY = 0, maxY = kMouseResetMaxY;
    int32_t showCount = -1;  // the cursor shows at 0
    uint8_t buttons = 0;     // bit 0 left, bit 1 right
    uint16_t presses[kMouseButtons] = {}, releases[kMouseButtons] = {};
    int32_t pressX[kMouseButtons] = {}, pressY[kMouseButtons] = {};
    int32_t releaseX[kMouseButtons] = {}, releaseY[kMouseButtons] = {};
    int32_t mickeysX = 0, mickeysY = 0;  // since the last 0Bh
    int32_t ratioX = kMouseResetRatioX, ratioY = kMouseResetRatioY;
    int32_t restX = 0, restY = 0;  // mickeys not yet a whole pixel (times 8)
};

// One INT 33h call on the state; functions it does not have leave the registers as they were.
void MouseCall(MouseState& s, Regs& r);
// The mouse moved by mickeys.
void MouseMotion(MouseState& s, int32_t dxMickeys, int32_t dyMickeys);
// The mouse moved to a place in the driver's coordinates (kept within the ranges); the counters
// count the mickeys of that move.
void MouseMoveTo(MouseState& s, int32_t x, int32_t y);
// The same for a share of the range (0..1 across and down, a window's pointer).
void MousePointAt(MouseState& s, double across, double down);
void MouseButton(MouseState& s, int button, bool down);

// One event of a host's schedule: a move to a place, or a button edge.
struct TimedMouseEvent {
    uint64_t timeNs = 0;
    bool isButton = false;
    int32_t x = 0, y = 0;  // a move's place, in the driver's coordinates
    uint8_t button = 0;
    bool down = false;
};

class Machine;

class MouseDriver : public ClockListener {
public:
    explicit MouseDriver(Machine& m);
    ~MouseDriver() override;
    MouseDriver(const MouseDriver&) = delete;
    MouseDriver& operator=(const MouseDriver&) = delete;

    void Int33(Regs& r);
    void TimeMoved(uint64_t nowNs) override;
    uint64_t NextEventNs() const override { return nextEventNs_.load(); }

    // The host's side; any thread.
    void Motion(int32_t dxMickeys, int32_t dyMickeys);
    void PointAt(double across, double down);
    void MoveTo(int32_t x, int32_t y);
    void Button(int button, bool down);
    void Schedule(std::vector<TimedMouseEvent> events);
    MouseState State() const;

private:
    void UpdateNext();

    Machine& m_;
    mutable std::mutex lock_;
    MouseState s_;
    TimedEvents<TimedMouseEvent> schedule_;
    std::atomic<uint64_t> nextEventNs_{UINT64_MAX};
    uint8_t oldVector_[4] = {};
};

}  // namespace pc
