#include "platform/pc/irqlock.h"

#include <mutex>

#include "platform/pc/machine.h"
#include "platform/pc/pic.h"

namespace pc {

namespace {
std::recursive_mutex gInterruptLock;
thread_local uint32_t tDepth = 0;
}  // namespace

uint32_t DisableInterrupts() {
    gInterruptLock.lock();
    return tDepth++;
}

void RestoreInterrupts(uint32_t previous) {
    // Sections unwind in order; each one holds the lock once.
    if (tDepth <= previous) return;
    // Interrupts come back on: what the controllers hold is taken now, on this thread, with
    // the lock still held, as a processor takes a pending interrupt at STI.
    if (previous == 0 && HaveMachine()) M().pic().Deliver();
    tDepth--;
    gInterruptLock.unlock();
}

}  // namespace pc
