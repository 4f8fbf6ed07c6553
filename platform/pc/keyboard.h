// The keyboard itself: what it sends the controller when a key goes down or up, in scan-code
// set 1, and its typematic repeat.
//
// Models: make codes (the key's code), break codes (code + 80h), the E0h prefix of the grey keys
// that share a code with a keypad or left-hand twin, the sequences of Print Screen
// (E0 2A E0 37, released E0 B7 E0 AA) and of Pause (E1 1D 45 E1 9D C5, sent on the press only,
// never repeated), the typematic repeat of the last key pressed while it is held (the make code
// again after the delay, then at the rate; 500 ms and 10.9 per second after reset, changed by
// the controller's F3h command), and a schedule of timed edges that a host plays (a key script).
// Events happen at their own machine time: under the manual and stepped clocks the clock stops
// at each one (ClockListener), under the real clock the host's event thread wakes for it.
// Leaves out: the fake shifts that grey keys send with Num Lock or Shift, set 2 and 3, the
// keyboard's lamps (commands are only acknowledged), and keys beyond the 104-key layout.
// Private to platform/pc; the hosts reach it through the machine.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/pc/clock.h"

namespace pc {

// A key of the PC keyboard by its set-1 make code: 01h-58h as they are, the E0h keys as
// E000h + code, and the two keys with sequences of their own.
using KeyId = uint16_t;
inline constexpr KeyId kKeyExtended = 0xE000;
inline constexpr KeyId kKeyPrintScreen = 0xE037;
inline constexpr KeyId kKeyPause = 0xE11D;

// The bytes a key sends when it goes down (repeat: a typematic repeat) or up.
std::vector<uint8_t> KeyBytes(KeyId key, bool down, bool repeat = false);
// Typematic delay and repeat period of an F3h data byte.
uint64_t TypematicDelayNs(uint8_t f3Byte);
uint64_t TypematicPeriodNs(uint8_t f3Byte);
inline constexpr uint8_t kTypematicAtReset = 0x2B;  // 500 ms, 10.9 per second

struct TimedKeyEdge {
    uint64_t timeNs;
    KeyId key;
    bool down;
};

class Kbc;

class Keyboard : public ClockListener {
public:
    Keyboard(Clock& clock, Kbc& kbc);
    ~Keyboard() override;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A key went down or up now (the window host). Any thread. A down of a key already down,
    // or an up of a key that is up, sends nothing.
    void KeyEdge(KeyId key, bool down);
    // Edges to play at their machine times, in time order (the key script).
    void Schedule(std::vector<TimedKeyEdge> edges);
    bool Held(KeyId key) const;
    // The controller's F3h command.
    void SetTypematic(uint8_t f3Byte);

    void TimeMoved(uint64_t nowNs) override;
    uint64_t NextEventNs() const override { return nextEventNs_.load(); }

private:
    void Edge(KeyId key, bool down, uint64_t nowNs);
    void Send(const std::vector<uint8_t>& bytes);
    void RunDue(uint64_t nowNs);
    void UpdateNext();

    Clock& clock_;
    Kbc& kbc_;
    std::vector<KeyId> held_;
    std::vector<TimedKeyEdge> script_;
    size_t scriptNext_ = 0;
    KeyId repeatKey_ = 0;        // 0: none
    uint64_t repeatAtNs_ = 0;
    uint8_t typematic_ = kTypematicAtReset;
    std::atomic<uint64_t> nextEventNs_{UINT64_MAX};
};

}  // namespace pc
