// A program that waits by polling lets the host thread rest under the real clock: the wait for
// the retrace and for the next BIOS tick each take little processor time, slept through, and still end
// when the moment comes; a spin on the time-stamp counter rests in short steps; and none of it
// happens off the program's thread or under the stepped clock.
#include "platform/pc/pollrest.h"

#include <gtest/gtest.h>

#include <time.h>

#include <functional>

#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The calling thread counts as the program's for the test's lifetime.
struct AsTheProgram {
    AsTheProgram() { pc::MarkProgramThread(true); }
    ~AsTheProgram() { pc::MarkProgramThread(false); }
};

constexpr uint8_t kRetrace = 0x08;

// The two loops of a retrace wait: past a retrace under way, then until the next begins, and the
// machine time at its end.
void WaitForRetrace(pc::Machine& m, uint64_t& endNs) {
    int32_t reads = 0;
    while (reads < 10000000 && (pc::InB(pc::kInputStatus1) & kRetrace)) reads++;
    while (reads < 10000000 && !(pc::InB(pc::kInputStatus1) & kRetrace)) reads++;
    endNs = m.clock().PeekNs();
}

void WaitForTick(pc::Machine& m, uint32_t& from, uint32_t& to, uint64_t& endNs) {
    int32_t reads = 0;
    from = pc::PeekD(pc::kBdaTickCount);
    do {
        to = pc::PeekD(pc::kBdaTickCount);
        reads++;
    } while (to == from && reads < 100000000);
    endNs = m.clock().PeekNs();
}

// The processor time the calling thread has taken, in nanoseconds.
uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

TEST(PollRest, WaitsForTheRetraceAndTheTickSleepUntilTheirMoment) {
    TestMachine tm({}, pc::ClockMode::real);
    pc::Machine& m = tm.machine();
    pc::VgaCard& card = m.vga();
    AsTheProgram program;
    // A spinning wait takes as much processor time as the wait lasts; a resting one takes a
    // small part of it, less the last fraction of a millisecond before each moment, which is
    // left to spin because a sleep could not end in time. Summed over the rounds, so that one
    // wait that happened to be short does not decide.
    constexpr uint64_t kSpunTailsNs = 3000000;
    uint64_t retraceWall = 0, retraceCpu = 0, tickWall = 0, tickCpu = 0;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        uint64_t end = 0;
        uint64_t start = m.clock().PeekNs(), cpu = ThreadCpuNs();
        WaitForRetrace(m, end);
        retraceCpu += ThreadCpuNs() - cpu;
        retraceWall += end - start;
        // It still ends no sooner than the retrace it waited for.
        EXPECT_GE(end, card.NextRetraceNs(start));

        uint32_t from = 0, to = 0;
        start = m.clock().PeekNs();
        cpu = ThreadCpuNs();
        WaitForTick(m, from, to, end);
        tickCpu += ThreadCpuNs() - cpu;
        tickWall += end - start;
        EXPECT_EQ(to, from + 1);
    }
    EXPECT_LT(retraceCpu, retraceWall / 4 + kSpunTailsNs) << "over " << retraceWall << " ns of waiting";
    EXPECT_LT(tickCpu, tickWall / 4 + kSpunTailsNs) << "over " << tickWall << " ns of waiting";
}

TEST(PollRest, ASpinOnTheCounterRestsInSteps) {
    TestMachine tm({}, pc::ClockMode::real);
    pc::Machine& m = tm.machine();
    AsTheProgram program;
    // 40 ms spun on the counter, as the frame cap waits: it rests for most of it (a spin would
    // take the whole 40 ms of processor time, less only what a busy machine took from it).
    constexpr uint64_t kSpinNs = 40000000;
    uint64_t cpu = ThreadCpuNs(), end = pc::ReadTSC() + kSpinNs * m.profile().cpu.clockHz / 1000000000u;
    while (pc::ReadTSC() < end) {
    }
    EXPECT_LT(ThreadCpuNs() - cpu, kSpinNs / 4);
}

TEST(PollRest, TheSteppedClockAndOtherThreadsNeverRest) {
    struct Case {
        const char* name;
        pc::ClockMode clock;
        bool program;
    } cases[] = {
        {"stepped clock, the program's thread", pc::ClockMode::stepped, true},
        {"real clock, another thread", pc::ClockMode::real, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine tm({}, c.clock);
        pc::Machine& m = tm.machine();
        pc::MarkProgramThread(c.program);
        pc::PollRest poll(true);
        // The same answer twice over: a wait, but it must not sleep (it would here for a second).
        uint64_t now = m.clock().PeekNs();
        EXPECT_EQ(poll.Answer(m, 0, now, now + 1000000000u, 1), 0u);
        pc::InB(0x2E0);  // the port's next read
        EXPECT_EQ(poll.Answer(m, 0, now, now + 1000000000u, 1), 0u);
        EXPECT_LT(m.clock().PeekNs() - now, 500000000u);
        pc::MarkProgramThread(false);
    }
}

}  // namespace
