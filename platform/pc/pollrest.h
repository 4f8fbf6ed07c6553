// Rest for a program that waits by polling, under the real clock. A DOS program waits for the
// vertical retrace (port 3DAh), the next BIOS tick (0040:006C) or a moment of the time-stamp
// counter by reading it again and again; on the host that would take a whole core. Here a read
// that gives the same answer as the read just before it (nothing else asked of the machine in
// between: no port access) is such a wait, and the host thread sleeps until the moment the answer changes,
// which the machine knows from its one clock; the time-stamp counter, whose wait has no moment
// the machine can know, rests in short steps once the program has done nothing but read it for
// a while. Under the manual and stepped clocks nothing here acts, so their runs stay the same
// to the bit. Private to platform/pc.
#pragma once
#include <cstdint>

namespace pc {

class Machine;

// One polled source (the card's status port, the BIOS tick count).
class PollRest {
public:
    // port: the source is a port, whose read is itself one port access.
    explicit PollRest(bool port) : ownAccesses_(port ? 1 : 0) {}
    // A read of the source whose answer at machine time nowNs is value, which changes to
    // changed at machine time changeNs: the answer to give. When the read before gave the same
    // answer, the thread sleeps until changeNs and the answer is changed (even when the sleep
    // ran past it). Only the program's own thread rests, never an interrupt handler's or the
    // host's.
    uint32_t Answer(Machine& m, uint32_t value, uint64_t nowNs, uint64_t changeNs, uint32_t changed);

private:
    uint64_t ownAccesses_;
    uint64_t lastAccess_ = 0;  // the port bus's access count at the last read
    uint64_t lastNs_ = 0;
    uint32_t lastValue_ = 0;
    bool any_ = false;
};

// A read of the time-stamp counter (pc::ReadTSC), on any thread; only the program's rests.
void RestOnCounterPoll(Machine& m);

}  // namespace pc
