// The analogue joystick on the game port: each pass fires the port's four one-shots and times
// each axis bit's fall with the time-stamp counter; the joystick calibrates itself when it is
// looked for (the rest time of each axis), widens each axis's range as the stick is pushed, and
// shapes axis values with a dead zone and a saturation point. Reads that an interrupt held up are
// known by their long gaps, and the axes they touch are left alone for that poll. A joystick
// that stops answering for ten polls in a row is dropped.
// Axes: 0 x, 1 y, 2 x2, 3 y2; buttons 0..3. Callers: the game's actions (their joystick poll,
// once a frame). Main thread.
#pragma once
#include <cstdint>
#include <functional>

inline constexpr int kJoyAxes = 4, kJoyButtons = 4;
inline constexpr int kJoyLostPolls = 10;
inline constexpr int kJoyMaxReads = 100000;

// What the joystick times with: the port's fire (write 0xFF to 201h) and read, the clock (the
// time-stamp counter) and its ticks per second (0: the processor clock was not measured).
struct tJoystickPort {
    std::function<void()> trigger;
    std::function<uint8_t()> read;
    std::function<uint64_t()> clock;
    double ticksPerSecond = 0;
};

// The game port of the machine and the time-stamp counter at the measured clock.
tJoystickPort GamePortRoutines();

class tJoystick {
public:
    explicit tJoystick(tJoystickPort port);

    // Calibrates: three passes over all four axes; an axis that answered in two of them is there,
    // at rest at the median of its times (of those an interrupt did not hold up, when there are
    // any). Logs what it found. Returns Present().
    bool Detect();
    bool Present() const { return present_; }
    // One timing pass over the axes that are there, and the buttons.
    void Poll();

    // -1..1 from the rest, 0 for an axis that is not there.
    float AxisRaw(int axis) const;
    // With the dead zone and the saturation.
    float AxisShaped(int axis) const;
    bool ButtonDown(int button) const { return (buttons_ >> button) & 1; }
    uint8_t Buttons() const { return buttons_; }
    uint8_t AxesPresent() const { return axes_; }
    // Marks the joystick as gone (no axes, no buttons).
    void MarkAbsent();
    // The port and clock it times with (the clock's rate may be measured after it was made).
    void SetPort(tJoystickPort port) { port_ = std::move(port); }
    const tJoystickPort& Port() const { return port_; }

    float deadZone = 0.2f;
    float saturation = 0.95f;

    // Per axis, in clock ticks.
    int64_t rest[kJoyAxes] = {}, current[kJoyAxes] = {};
    int64_t negativeRange[kJoyAxes] = {}, positiveRange[kJoyAxes] = {}, lastDeviation[kJoyAxes] = {};
    // The last timing pass: each axis's time, which finished, which were glitched, the last byte.
    int64_t passTime[kJoyAxes] = {};
    uint8_t finished = 0, glitched = 0, lastByte = 0xFF;
    uint32_t silentPolls = 0;

private:
    void TimingPass(uint8_t mask);

    tJoystickPort port_;
    bool present_ = false;
    uint8_t axes_ = 0, buttons_ = 0;
    int64_t timeout_ = 0, gapThreshold_ = 0;
};

// Shapes a raw value: |raw| at or below the dead zone is 0, at or above the saturation (or with a
// saturation not above the dead zone) 1, linear between; raw's sign carries over.
float ShapeAxis(float raw, float deadZone, float saturation);

// The one joystick, made at unit start.
tJoystick& Joystick();
void InitJoystick();
void DoneJoystick();
