// The game adapter at 201h and the analogue stick a host plugs into it (one stick with up to
// four axes and four buttons, or two sticks on a Y cable).
//
// Models: a write to 201h fires the adapter's four one-shots; each axis bit (0 and 1: the first
// stick's x and y, 2 and 3: the second stick's, or a throttle and a rudder) then reads 1 until
// the one-shot's capacitor has charged through the axis's potentiometer, 24.2 us plus 11 ns per
// ohm, the potentiometer running from 0 to 100 kohm over the axis's travel (24.2 us at one end,
// 574.2 us in the middle, 1124.2 us at the other end). The buttons (bits 4-7: the first stick's
// two, then the second's) read 0 while pressed; with nothing plugged in they read 1. An axis
// with nothing plugged in never charges: after a fire its bit stays 1. The times run on the one
// clock, so a program that times the bits with the time-stamp counter sees what it would on the
// PC, under every clock. The axes' positions are taken at the fire and hold until the next one;
// the buttons are read as they are.
// The host plugs a stick in or out, moves its axes and presses its buttons at any time, from any
// thread (the window host's game controller), or plays a schedule of such events at their
// machine times (the headless host's script).
// Leaves out: the adapter's mirrors at 200h and 202h-207h, the digital modes of later pads, the
// wear and drift of real potentiometers and the one-shots' spread with the supply voltage; a fire
// while the one-shots run starts all four again. Private to platform/pc.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/portbus.h"
#include "platform/pc/timedevents.h"

namespace pc {

inline constexpr uint16_t kGamePort = 0x201;
// Port byte: bits 0-3 the axes' one-shots (1 while timing), bits 4-7 the buttons (0 while down).
inline constexpr uint8_t kGpAxisBits = 0x0F, kGpButtonShift = 4;
inline constexpr int kGpAxes = 4, kGpButtons = 4;
// The one-shot: a fixed part and the potentiometer's share (100 kohm at full travel).
inline constexpr uint64_t kOneShotBaseNs = 24200;
inline constexpr uint64_t kOneShotNsPerOhm = 11;
inline constexpr uint32_t kStickOhms = 100000;
// A one-shot that never ends (no potentiometer on the axis).
inline constexpr uint64_t kOneShotNever = UINT64_MAX;

// What is plugged into the port.
struct StickState {
    uint8_t axes = 0;                     // axes plugged in, bit a for axis a; 0: nothing plugged in
    float position[kGpAxes] = {};         // -1 (left, up) .. +1 (right, down), 0 centred
    uint8_t buttons = 0;                  // buttons held, bit b for button b
};

// When each axis's one-shot ends (machine ns); 0 before the first fire.
struct OneShots {
    uint64_t endNs[kGpAxes] = {};
};

// The one-shot's length for an axis position (clamped to -1..1; not a number counts as centred).
uint64_t OneShotNs(float position);
// A write to the port at nowNs.
OneShots FireOneShots(const StickState& stick, uint64_t nowNs);
// A read of the port at nowNs.
uint8_t GamePortByte(const OneShots& shots, const StickState& stick, uint64_t nowNs);

// One event of a host's schedule: an axis moved to a position, or a button went down or up.
struct TimedStickEvent {
    uint64_t timeNs = 0;
    bool isButton = false;
    uint8_t index = 0;   // axis 0..3 or button 0..3
    float position = 0;  // an axis's new position
    bool down = false;   // a button's new state
};

class Machine;

class GamePort : public PortDevice, public ClockListener {
public:
    explicit GamePort(Machine& m);
    ~GamePort() override;
    GamePort(const GamePort&) = delete;
    GamePort& operator=(const GamePort&) = delete;

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    void TimeMoved(uint64_t nowNs) override;
    uint64_t NextEventNs() const override { return nextEventNs_.load(); }

    // The host's side; any thread. A stick comes in centred with its buttons up; moves of an
    // axis it does not have, and of anything while none is plugged in, change nothing.
    void Plug(uint8_t axes);
    void Unplug();
    void SetAxis(int axis, float position);
    void SetButton(int button, bool down);
    // Events to play at their machine times (replacing any not yet played).
    void Schedule(std::vector<TimedStickEvent> events);
    StickState Stick() const;

private:
    void Apply(const TimedStickEvent& e);
    void UpdateNext();

    Clock& clock_;
    mutable std::mutex lock_;
    StickState stick_;
    OneShots shots_;
    TimedEvents<TimedStickEvent> schedule_;
    std::atomic<uint64_t> nextEventNs_{UINT64_MAX};
    PortHook hook_;
};

}  // namespace pc
