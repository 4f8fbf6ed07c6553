/*
 * Collects named time-stamp counter readings in a fixed array and logs them as milliseconds.
 * InitLoadClock sets both time origins and has to run before the marks. LoadMark then appends
 * until PrintLoadTimeline closes the timeline, and ResetLoadTimeline opens it again.
 * PrintLoadSoFar logs the same marks without closing anything.
 */
#include "game/shell/qvloadclock.h"

#include <cstdint>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/veutils.h"

namespace {

constexpr int kMaxMarks = 128;

struct tLoadMarkEntry {
    std::string name;
    uint64_t counter = 0;
};

struct tLoadTimeline {
    tLoadMarkEntry marks[kMaxMarks];
    int count = 0;
    bool printed = false;
    uint64_t unitStart = 0;
    uint64_t timelineStart = 0;
    bool enabled = false;
};

tLoadTimeline gTimeline;

// The subtraction is unsigned, so `to` must not be earlier than `from`, or the result wraps to a
// huge value.
double MsBetween(uint64_t from, uint64_t to) {
    return static_cast<double>(to - from) * SecondsPerTick() * 1000.0;
}

void PrintMarks(uint64_t origin) {
    uint64_t previous = origin;
    for (int i = 0; i < gTimeline.count; i++) {
        const tLoadMarkEntry& m = gTimeline.marks[i];
        std::string sinceStart = PadRight(Format("%.1f", {MsBetween(origin, m.counter)}), 10);
        // Marks at 5 and 12 ms from the origin print as 5.0 / 0.0 and 12.0 / 7.0: the first has no
        // predecessor.
        std::string sincePrevious =
            PadRight(Format("%.1f", {i == 0 ? 0.0 : MsBetween(previous, m.counter)}), 10);
        Info(sinceStart + sincePrevious + "  " + m.name);
        previous = m.counter;
    }
}

}  // namespace

void LoadMark(const std::string& name) {
    // The trace gets the mark even when the array is full or the timeline closed.
    IOTraceMark(name);
    if (gTimeline.count < kMaxMarks && !gTimeline.printed) {
        gTimeline.marks[gTimeline.count].name = name;
        gTimeline.marks[gTimeline.count].counter = ReadTSC();
        gTimeline.count++;
    }
}

bool LoadTimelineDone() { return gTimeline.printed; }

void PrintLoadTimeline() {
    if (gTimeline.printed) return;
    // Set before the enabled test, so marking stops and LoadTimelineDone turns true even with
    // printing off.
    gTimeline.printed = true;
    if (!gTimeline.enabled) return;
    InfoF("load timeline, %.1f MHz, ms from timeline start:", {ClockMhz()});
    PrintMarks(gTimeline.timelineStart);
}

void PrintLoadSoFar(const std::string& label) {
    if (!gTimeline.enabled) return;
    InfoF("%s: the load so far, %.1f MHz, ms from the first unit's start:", {label, ClockMhz()});
    PrintMarks(gTimeline.unitStart);
}

void LogSinceFirstUnit(const std::string& text) {
    InfoF("%s at %.1f ms from the first unit's start", {text, MsBetween(gTimeline.unitStart, ReadTSC())});
}

void ResetLoadTimeline() {
    gTimeline.count = 0;
    gTimeline.printed = false;
    // unitStart stays put, so PrintLoadSoFar still measures from InitLoadClock after a reset.
    gTimeline.timelineStart = ReadTSC();
}

void SetLoadTimesEnabled(bool on) { gTimeline.enabled = on; }
int LoadMarkCount() { return gTimeline.count; }

void InitLoadClock() {
    ResetLoadTimeline();
    gTimeline.unitStart = gTimeline.timelineStart;
}
