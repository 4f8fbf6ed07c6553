// The I/O timeline: a fixed ring of timing events (sound faults, slow file operations, phase
// changes, marks), filled from the main code and from interrupt handlers, recorded only under
// --verbose.
#pragma once
#include <cstdint>
#include <string>

enum tIOEventKind : uint8_t { evMissedHalf, evRingUnderflow, evSlowIO, evPhase, evMark };

struct tIOEvent {
    tIOEventKind kind = evMark;
    uint64_t counter = 0;
    uint32_t soundInterrupts = 0;
    int32_t value1 = 0, value2 = 0;
    uint8_t opKind = 0;
    uint32_t opMicroseconds = 0;
    char opName[24] = {};
    char phase[16] = {};
    char stopwatch[16] = {};
};

inline constexpr int kIOTraceEvents = 1024;

int IOTraceAdd(tIOEventKind kind, int32_t value1, int32_t value2);
void IOTracePhase(const std::string& name);
// The phase name set last (at most 15 characters), for the traces that stamp it.
const char* IOTraceCurrentPhase();
void IOTraceMark(const std::string& text);
// Operation kinds of the file layer and the streams.
enum tIOOpKind : uint8_t { ioOpen = 1, ioRead = 2, ioExists = 3, ioListing = 5 };
void IOTraceOpBegin(uint8_t kind, const std::string& fileName, uint32_t size);
void IOTraceOpEnd();
// Brackets one file operation as a timed operation of the timeline, so that slow file work
// shows there and opens reach the open hook; it ends also when the operation raises.
class tIOTraceOp {
public:
    tIOTraceOp(uint8_t kind, const std::string& name, uint32_t size = 0) { IOTraceOpBegin(kind, name, size); }
    ~tIOTraceOp() { IOTraceOpEnd(); }
    tIOTraceOp(const tIOTraceOp&) = delete;
    tIOTraceOp& operator=(const tIOTraceOp&) = delete;
};
void SetIOTraceClock(double cyclesPerSecond);
void SetIOTraceVerbose(bool on);
bool IOTraceVerbose();
void IOTraceSetStopwatch(const char* name);
using tIOOpenHook = void (*)(const std::string& fileName);
void SetIOTraceOpenHook(tIOOpenHook hook);

// Read side (the sound driver's report).
int IOTraceCount();
uint32_t IOTraceDropped();
const tIOEvent& IOTraceEvent(int i);
void IOTraceNoteMusicFill(int32_t fill);
int32_t IOTraceLowestMusicFillOfRun();
void IOTraceCountSoundInterrupt();

void ResetIOTrace();  // tests
