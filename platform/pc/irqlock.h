// The one interrupt lock. A device raises its interrupt from its own thread and the handler
// runs holding this lock; the main code's "interrupts off" takes the same lock, so a handler
// never runs inside a section that disabled interrupts. Sections nest (flag-saving). Requests
// that came while interrupts were off are taken when the outermost section ends, on its thread.
// Handlers must not raise exceptions. Callers: any code that shares data with an interrupt
// handler. Any thread.
#pragma once
#include <cstdint>

namespace pc {

// Disables interrupts and returns the previous state to give back to RestoreInterrupts.
uint32_t DisableInterrupts();
void RestoreInterrupts(uint32_t previous);

class InterruptsOff {
public:
    InterruptsOff() : previous_(DisableInterrupts()) {}
    ~InterruptsOff() { RestoreInterrupts(previous_); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    uint32_t previous_;
};

}  // namespace pc
