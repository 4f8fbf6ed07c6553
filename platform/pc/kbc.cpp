/*
 * Feeds the keyboard's bytes to port 60h one at a time and answers the commands written there. The
 * free functions that change the state take it by value and return the next one, noting side
 * effects in a KbcEffect. Kbc runs them and then lets Apply carry out the effects. A queued byte
 * is offered only by KbcService, which runs after bytes arrive, on a status read, after a write to
 * port 60h and when the interrupt has been served.
 */
#include "platform/pc/kbc.h"

#include "platform/pc/irqlock.h"
#include "platform/pc/keyboard.h"

namespace pc {

KbcState KbcReceive(KbcState s, uint8_t byte) {
    if (s.queue.size() >= kKbcQueueBytes) {
        s.lost++;
        return s;
    }
    s.queue.push_back(byte);
    return s;
}

KbcState KbcService(KbcState s, KbcEffect& e) {
    if (s.outputFull || s.queue.empty()) return s;
    s.output = s.queue.front();
    s.queue.pop_front();
    s.outputFull = true;
    e.raiseIrq = true;
    return s;
}

KbcState KbcReadData(KbcState s, uint8_t& value) {
    value = s.output;
    s.outputFull = false;
    return s;
}

uint8_t KbcStatusByte(const KbcState& s) {
    return static_cast<uint8_t>(kKbcSystemFlag | kKbcUnlocked | (s.outputFull ? kKbcOutputFull : 0));
}

KbcState KbcWriteData(KbcState s, uint8_t value, KbcEffect& e) {
    // A due data byte is taken before the value is looked at as a command, so F3h then 2Bh sets
    // the rate, and each of the two gets its own acknowledge.
    if (s.commandWaiting == kKbdSetTypematic) {
        e.setTypematic = true;
        e.typematicByte = value;
    }
    if (s.commandWaiting != 0) {
        s.commandWaiting = 0;
        return KbcReceive(std::move(s), kKbdAck);
    }
    if (value == kKbdSetTypematic || value == kKbdSetLamps) s.commandWaiting = value;
    s = KbcReceive(std::move(s), kKbdAck);
    if (value == kKbdReset) s = KbcReceive(std::move(s), kKbdSelfTestPassed);
    return s;
}

Kbc::Kbc(PortBus& ports, PicPair& pic)
    : pic_(pic), dataPort_(ports, kKbcData, 1, *this), statusPort_(ports, kKbcStatus, 1, *this) {
    pic_.SetListener(kKbcIrq, this);
}

Kbc::~Kbc() { pic_.SetListener(kKbcIrq, nullptr); }

void Kbc::Receive(const uint8_t* bytes, size_t n) {
    InterruptsOff off;
    // The whole sequence is queued before one byte is offered, so E0h 48h raises IRQ 1 at most
    // once here and the rest waits its turn.
    for (size_t i = 0; i < n; i++) state_ = KbcReceive(std::move(state_), bytes[i]);
    KbcEffect e;
    state_ = KbcService(std::move(state_), e);
    Apply(e);
}

uint32_t Kbc::LostBytes() const {
    InterruptsOff off;
    return state_.lost;
}

uint32_t Kbc::PortIn(uint16_t port, unsigned) {
    InterruptsOff off;
    if (port == kKbcData) {
        uint8_t v = 0;
        state_ = KbcReadData(std::move(state_), v);
        return v;
    }
    // A poller that finds the buffer free gets the next byte.
    KbcEffect e;
    state_ = KbcService(std::move(state_), e);
    Apply(e);
    return KbcStatusByte(state_);
}

void Kbc::PortOut(uint16_t port, uint32_t value, unsigned) {
    if (port != kKbcData) return;
    InterruptsOff off;
    KbcEffect e;
    state_ = KbcWriteData(std::move(state_), static_cast<uint8_t>(value), e);
    state_ = KbcService(std::move(state_), e);
    Apply(e);
}

// Takes no lock itself; it counts on the interrupt lock that a handler runs with.
void Kbc::InterruptServed() {
    KbcEffect e;
    state_ = KbcService(std::move(state_), e);
    Apply(e);
}

void Kbc::Apply(const KbcEffect& e) {
    if (e.setTypematic && keyboard_) keyboard_->SetTypematic(e.typematicByte);
    if (e.raiseIrq) pic_.Raise(kKbcIrq);
}

}  // namespace pc
