#include "platform/pc/irqlock.h"

#include <mutex>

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
    if (tDepth > previous) {
        tDepth--;
        gInterruptLock.unlock();
    }
}

}  // namespace pc
