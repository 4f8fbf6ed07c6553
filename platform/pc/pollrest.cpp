#include "platform/pc/pollrest.h"

#include <chrono>
#include <thread>

#include "platform/pc/machine.h"
#include "platform/pc/portbus.h"
#include "platform/pc/runtime.h"

namespace pc {

namespace {

// Reads further apart than this are the program's own rhythm, not a wait.
constexpr uint64_t kPollGapNs = 1000000;
// A wait shorter than this is left to spin: a sleep could not end in time.
constexpr uint64_t kShortestRestNs = 300000;
// The time-stamp counter: reads closer than kCounterGapNs with nothing else between them, for
// kCounterSpinNs in all, are a wait; it then rests kCounterRestNs at each read.
constexpr uint64_t kCounterGapNs = 5000, kCounterSpinNs = 200000, kCounterRestNs = 250000;

}  // namespace

uint32_t PollRest::Answer(Machine& m, uint32_t value, uint64_t nowNs, uint64_t changeNs, uint32_t changed) {
    Clock& c = m.clock();
    if (c.Mode() != ClockMode::real || !OnProgramThread()) return value;
    uint64_t access = m.ports().Accesses();
    bool again = any_ && access == lastAccess_ + ownAccesses_ && value == lastValue_ && nowNs - lastNs_ < kPollGapNs;
    any_ = true;
    lastAccess_ = access;
    lastNs_ = nowNs;
    if (again && changeNs > nowNs && changeNs - nowNs >= kShortestRestNs) {
        c.SleepUntilNs(changeNs);
        lastNs_ = c.PeekNs();
        value = changed;
    }
    lastValue_ = value;
    return value;
}

void RestOnCounterPoll(Machine& m) {
    Clock& c = m.clock();
    if (c.Mode() != ClockMode::real || !OnProgramThread()) return;
    thread_local uint64_t lastAccess = 0, lastNs = 0, spinNs = 0;
    uint64_t now = c.PeekNs(), access = m.ports().Accesses();
    if (access == lastAccess && now - lastNs < kCounterGapNs) {
        spinNs += now - lastNs;
    } else {
        spinNs = 0;
    }
    if (spinNs >= kCounterSpinNs) {
        c.SleepUntilNs(now + kCounterRestNs);
        now = c.PeekNs();
    }
    lastAccess = access;
    lastNs = now;
}

}  // namespace pc
