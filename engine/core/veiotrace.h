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
void IOTraceMark(const std::string& text);
void IOTraceOpBegin(uint8_t kind, const std::string& fileName, uint32_t size);
void IOTraceOpEnd();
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
