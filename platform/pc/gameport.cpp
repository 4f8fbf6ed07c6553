/*
 * Turns stick positions into the timed bits of a joystick port. A port write stores the end time
 * of each axis's one-shot in shots_, and a later read compares those times with the clock, so
 * nothing has to run in between. Axis and button changes, from host calls or the schedule, reach
 * stick_ through Apply. One mutex guards stick_, shots_ and schedule_, while the next event's time
 * is atomic and can be read without it.
 */
#include "platform/pc/gameport.h"

#include <cmath>

#include "platform/pc/machine.h"

namespace pc {

uint64_t OneShotNs(float position) {
    // fmin and fmax ignore a NaN, which would come out as 1.0, full travel, so it is tested first.
    double p = std::isnan(position) ? 0.0 : std::fmax(-1.0, std::fmin(1.0, double(position)));
    auto ohms = static_cast<uint64_t>(std::llround((p + 1.0) / 2.0 * kStickOhms));
    return kOneShotBaseNs + ohms * kOneShotNsPerOhm;
}

OneShots FireOneShots(const StickState& stick, uint64_t nowNs) {
    OneShots s;
    for (int a = 0; a < kGpAxes; a++)
        s.endNs[a] = (stick.axes >> a) & 1 ? nowNs + OneShotNs(stick.position[a]) : kOneShotNever;
    return s;
}

uint8_t GamePortByte(const OneShots& shots, const StickState& stick, uint64_t nowNs) {
    // With only button 0 held, 0x01 shifts to 0x10 and the masked inverse is 0xE0.
    uint8_t byte = static_cast<uint8_t>(~(stick.buttons << kGpButtonShift) & 0xF0);
    for (int a = 0; a < kGpAxes; a++)
        if (nowNs < shots.endNs[a]) byte |= static_cast<uint8_t>(1u << a);
    return byte;
}

GamePort::GamePort(Machine& m) : clock_(m.clock()), hook_(m.ports(), kGamePort, 1, *this) { clock_.AddListener(this); }

GamePort::~GamePort() { clock_.RemoveListener(this); }

uint32_t GamePort::PortIn(uint16_t, unsigned) {
    uint64_t now = clock_.PeekNs();
    std::lock_guard<std::mutex> g(lock_);
    return GamePortByte(shots_, stick_, now);
}

void GamePort::PortOut(uint16_t, uint32_t, unsigned) {
    uint64_t now = clock_.PeekNs();
    std::lock_guard<std::mutex> g(lock_);
    shots_ = FireOneShots(stick_, now);
}

void GamePort::TimeMoved(uint64_t nowNs) {
    // Skips the lock while no scheduled event is due.
    if (nowNs < nextEventNs_.load()) return;
    std::lock_guard<std::mutex> g(lock_);
    schedule_.RunDue(nowNs, [this](const TimedStickEvent& e) { Apply(e); });
    UpdateNext();
}

void GamePort::Plug(uint8_t axes) {
    std::lock_guard<std::mutex> g(lock_);
    stick_ = StickState{};
    stick_.axes = axes & kGpAxisBits;
}

void GamePort::Unplug() {
    std::lock_guard<std::mutex> g(lock_);
    stick_ = StickState{};
}

void GamePort::SetAxis(int axis, float position) {
    std::lock_guard<std::mutex> g(lock_);
    Apply({0, false, static_cast<uint8_t>(axis), position, false});
}

void GamePort::SetButton(int button, bool down) {
    std::lock_guard<std::mutex> g(lock_);
    Apply({0, true, static_cast<uint8_t>(button), 0, down});
}

void GamePort::Schedule(std::vector<TimedStickEvent> events) {
    {
        std::lock_guard<std::mutex> g(lock_);
        schedule_.Set(std::move(events));
        UpdateNext();
    }
    // Runs after lock_ is released, because a call back into TimeMoved on this thread would
    // otherwise block on it.
    clock_.EventsChanged();
}

StickState GamePort::Stick() const {
    std::lock_guard<std::mutex> g(lock_);
    return stick_;
}

// The caller holds lock_. An axis of -1 from SetAxis arrives as 255 and fails the range check.
void GamePort::Apply(const TimedStickEvent& e) {
    if (stick_.axes == 0) return;
    if (e.isButton) {
        if (e.index >= kGpButtons) return;
        uint8_t bit = static_cast<uint8_t>(1u << e.index);
        stick_.buttons = e.down ? (stick_.buttons | bit) : (stick_.buttons & ~bit);
    } else if (e.index < kGpAxes && ((stick_.axes >> e.index) & 1)) {
        stick_.position[e.index] = e.position;
    }
}

void GamePort::UpdateNext() { nextEventNs_.store(schedule_.NextNs()); }

}  // namespace pc
