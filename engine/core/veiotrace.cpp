/*
 * Records timing events in a fixed array that fills once; when it is full, later events are only
 * counted as dropped. IOTraceOpBegin and IOTraceOpEnd time the outermost file operation and pass
 * it to IOTraceAdd when it was slow. Each event is stamped with the phase, operation and stopwatch
 * held in the shared gTrace at that moment. Slots are claimed with interrupts off, because
 * interrupt handlers may add events as well.
 */
#include "engine/core/veiotrace.h"

#include <atomic>
#include <cstring>

#include "platform/pc/cpu.h"
#include "platform/pc/irqlock.h"

namespace {

struct tIOTrace {
    bool verbose = false;
    tIOEvent ring[kIOTraceEvents];
    int count = 0;
    uint32_t dropped = 0;
    char phase[16] = {};
    char stopwatch[16] = {};
    char opName[24] = {};
    uint32_t opSize = 0;
    uint64_t opStart = 0;
    // Zero means that no operation is being timed.
    uint8_t opKind = 0;
    int opNesting = 0;
    // In both lowest fills -1 means that none has been noted yet.
    int32_t lowestFillSincePhase = -1;
    int32_t lowestFillOfRun = -1;
    std::atomic<uint32_t> soundInterrupts{0};
    double rate = 200e6;
    // 20 ms in cycles at the default rate: 20,000 microseconds times 200 cycles. SetIOTraceClock
    // keeps the two in step.
    uint64_t slowThreshold = 4000000;
    tIOOpenHook openHook = nullptr;
};

tIOTrace gTrace;

// Keeps the end of the text, which for a long path is the file name; 24 bytes of room hold its
// last 23 characters.
void CopyTail(char* dst, size_t room, const std::string& src) {
    size_t keep = std::min(room - 1, src.size());
    std::memcpy(dst, src.data() + (src.size() - keep), keep);
    dst[keep] = 0;
}

void CopyHead(char* dst, size_t room, const std::string& src) {
    size_t keep = std::min(room - 1, src.size());
    std::memcpy(dst, src.data(), keep);
    dst[keep] = 0;
}

}  // namespace

int IOTraceAdd(tIOEventKind kind, int32_t value1, int32_t value2) {
    if (!gTrace.verbose) return -1;
    // Read before the slot is claimed, so a handler that cuts in between can take an earlier slot
    // with a later counter.
    uint64_t now = pc::ReadTSC();
    int slot;
    {
        // Only the claim needs the lock: once the slot number is taken, an interrupting handler
        // gets a different one.
        pc::InterruptsOff off;
        if (gTrace.count >= kIOTraceEvents) {
            gTrace.dropped++;
            return -1;
        }
        slot = gTrace.count++;
    }
    tIOEvent& e = gTrace.ring[slot];
    e.kind = kind;
    e.counter = now;
    e.soundInterrupts = gTrace.soundInterrupts.load();
    e.value1 = value1;
    e.value2 = value2;
    e.opKind = gTrace.opKind;
    e.opMicroseconds =
        gTrace.opKind ? static_cast<uint32_t>(static_cast<double>(now - gTrace.opStart) * 1000000.0 / gTrace.rate) : 0;
    std::memcpy(e.opName, gTrace.opName, sizeof e.opName);
    std::memcpy(e.phase, gTrace.phase, sizeof e.phase);
    std::memcpy(e.stopwatch, gTrace.stopwatch, sizeof e.stopwatch);
    return slot;
}

void IOTracePhase(const std::string& name) {
    char next[16];
    // Cut to the stored length before comparing; otherwise a name over 15 characters would look
    // like a new phase on each call.
    CopyHead(next, sizeof next, name);
    if (std::strcmp(next, gTrace.phase) == 0) return;
    int32_t lowest;
    {
        // Read and reset together, so a fill noted by an interrupt in between is not lost.
        pc::InterruptsOff off;
        lowest = gTrace.lowestFillSincePhase;
        gTrace.lowestFillSincePhase = -1;
    }
    std::memcpy(gTrace.phase, next, sizeof next);
    // An operation's name outlives its end, and is cleared here unless one is still running.
    if (gTrace.opKind == 0) gTrace.opName[0] = 0;
    // The event carries the new phase name, but the lowest fill is that of the phase just ended.
    IOTraceAdd(evPhase, lowest, 0);
}

const char* IOTraceCurrentPhase() { return gTrace.phase; }

void IOTraceMark(const std::string& text) {
    int slot = IOTraceAdd(evMark, 0, 0);
    if (slot >= 0) CopyHead(gTrace.ring[slot].opName, sizeof gTrace.ring[slot].opName, text);
}

void IOTraceOpBegin(uint8_t kind, const std::string& fileName, uint32_t size) {
    // The hook is called without --verbose too, but only for an outermost open.
    if (gTrace.opNesting == 0 && kind == 1 && gTrace.openHook) gTrace.openHook(fileName);
    gTrace.opNesting++;
    // Nesting is counted even when nothing is recorded, so that begins and ends stay paired.
    if (gTrace.opNesting != 1 || !gTrace.verbose) return;
    CopyTail(gTrace.opName, sizeof gTrace.opName, fileName);
    gTrace.opSize = size;
    gTrace.opStart = pc::ReadTSC();
    gTrace.opKind = kind;
}

void IOTraceOpEnd() {
    if (gTrace.opNesting > 0) gTrace.opNesting--;
    if (gTrace.opNesting != 0 || gTrace.opKind == 0) return;
    uint64_t took = pc::ReadTSC() - gTrace.opStart;
    // The event is added before opKind is cleared, so that it still carries the operation.
    if (took >= gTrace.slowThreshold)
        IOTraceAdd(evSlowIO, static_cast<int32_t>(gTrace.opSize),
                   static_cast<int32_t>(static_cast<double>(took) * 1000000.0 / gTrace.rate));
    gTrace.opKind = 0;
}

void SetIOTraceClock(double cyclesPerSecond) {
    gTrace.rate = cyclesPerSecond;
    gTrace.slowThreshold = static_cast<uint64_t>(20000.0 * cyclesPerSecond / 1000000.0);
}

void SetIOTraceVerbose(bool on) { gTrace.verbose = on; }
bool IOTraceVerbose() { return gTrace.verbose; }

void IOTraceSetStopwatch(const char* name) {
    if (gTrace.verbose) CopyHead(gTrace.stopwatch, sizeof gTrace.stopwatch, name);
}

void SetIOTraceOpenHook(tIOOpenHook hook) { gTrace.openHook = hook; }
int IOTraceCount() { return gTrace.count; }
uint32_t IOTraceDropped() { return gTrace.dropped; }
const tIOEvent& IOTraceEvent(int i) { return gTrace.ring[i]; }

void IOTraceNoteMusicFill(int32_t fill) {
    pc::InterruptsOff off;
    // A negative value stands for none yet, so the first fill is taken whatever it is.
    if (gTrace.lowestFillSincePhase < 0 || fill < gTrace.lowestFillSincePhase) gTrace.lowestFillSincePhase = fill;
    if (gTrace.lowestFillOfRun < 0 || fill < gTrace.lowestFillOfRun) gTrace.lowestFillOfRun = fill;
}

int32_t IOTraceLowestMusicFillOfRun() { return gTrace.lowestFillOfRun; }
void IOTraceCountSoundInterrupt() { gTrace.soundInterrupts.fetch_add(1); }

void ResetIOTrace() {
    bool verbose = gTrace.verbose;
    double rate = gTrace.rate;
    gTrace.count = 0;
    gTrace.dropped = 0;
    gTrace.opNesting = 0;
    gTrace.opKind = 0;
    gTrace.phase[0] = gTrace.stopwatch[0] = gTrace.opName[0] = 0;
    gTrace.lowestFillSincePhase = gTrace.lowestFillOfRun = -1;
    gTrace.openHook = nullptr;
    gTrace.verbose = verbose;
    // Verbosity and rate survive the reset; this derives the slow threshold again from the kept
    // rate.
    SetIOTraceClock(rate);
}
