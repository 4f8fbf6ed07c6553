/*
 * Measures races by difference: ResetRaceTimings notes the running totals, and AddRaceTimings adds
 * their growth to the session's sums. The stopwatches and cycle counters are read directly, while
 * the other counters are handed in by the caller. RaceTimingLines turns a set of sums into text
 * without touching the shared state, and ReportRaceTimings logs it for the session. Clearing drops
 * both the sums and the noted start.
 */
#include "game/diag/qvracetimings.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"

// These are the lookup keys for FindTimer and also the report's labels. The order matters: entries
// before "frame" are reported as parts of the frame.
const char* const kRaceTimerNames[kRaceTimerCount] = {"clear", "update", "draw_car",  "particles",
                                                      "debug", "gui",    "flip",      "music",
                                                      "vsync", "frame",  "shiftwait", "retire"};

namespace {

// Positions in kRaceTimerNames; they must move with the names.
constexpr int32_t kFrameTimer = 9, kShiftTimer = 10, kRetireTimer = 11;

struct tNoted {
    tRaceCounters counters;
    double timers[kRaceTimerCount] = {};
    tCycleCounter cycles[kFeatureCount] = {};
};

tNoted gStart;
tRaceTimingSums gSums;

// A stopwatch that does not exist counts as 0.
double TimerTotal(int32_t i) {
    tTimer* t = FindTimer(kRaceTimerNames[i]);
    return t ? t->total : 0;
}

}  // namespace

const char* FeatureName(tFeature f) {
    static const char* const kNames[kFeatureCount] = {
        "physics",  "terrain", "look",  "ai",     "progress", "particles", "record",   "props",
        "propdraw", "walls",   "fixed", "stamps", "tyres",    "tyremark",  "stainhit", "carstain"};
    return f < kFeatureCount ? kNames[f] : "?";
}

void ResetRaceTimings(const tRaceCounters& now) {
    gStart.counters = now;
    for (int32_t i = 0; i < kRaceTimerCount; i++) gStart.timers[i] = TimerTotal(i);
    for (int32_t f = 0; f < kFeatureCount; f++) gStart.cycles[f] = SimCycles[f];
}

void AddRaceTimings(const tRaceCounters& now) {
    // Growth is floored at 0, so a counter that was restarted during the race takes nothing away
    // from the sums.
    gSums.frames += std::max<int64_t>(now.frames - gStart.counters.frames, 0);
    for (int32_t i = 0; i < kRaceTimerCount; i++)
        gSums.timers[i] += std::max(TimerTotal(i) - gStart.timers[i], 0.0);
    for (int32_t f = 0; f < kFeatureCount; f++) {
        // A counter reset during the race (a new roster) counts from zero.
        const tCycleCounter& a = gStart.cycles[f];
        const tCycleCounter& b = SimCycles[f];
        // Either number falling marks both as restarted. From 1000 cycles to 1500 adds 500; from
        // 1000 down to 300 adds the whole 300.
        bool reset = b.cycles < a.cycles || b.calls < a.calls;
        gSums.cycles[f].cycles += reset ? b.cycles : b.cycles - a.cycles;
        gSums.cycles[f].calls += reset ? b.calls : b.calls - a.calls;
    }
    for (int32_t k = 0; k < 5; k++) gSums.baked[k] += std::max(now.baked[k] - gStart.counters.baked[k], 0.0);
    // Added whole, unlike the counters above: these are taken as the race's own counts, not
    // running totals.
    for (int32_t k = 0; k < 4; k++) gSums.flips[k] += now.flips[k];
    if (now.retracesChecked > 0)
        InfoF(
            "pages: %d retraces checked against the prediction, %.0f to %.0f us off (a try in the sync pulse "
            "reads "
            "up to ~64 us late)",
            {now.retracesChecked, now.offMinUs, now.offMaxUs});
    if (now.differingFrames > 0)
        Warn(Format("pages: %d frames showed %d pixels that differ from the canvas",
                    {now.differingFrames, now.differingPixels}));
    // The end becomes the new start, so growth that has been added is not counted again by a later
    // call.
    gStart = tNoted();
    gStart.counters = now;
    for (int32_t i = 0; i < kRaceTimerCount; i++) gStart.timers[i] = TimerTotal(i);
    for (int32_t f = 0; f < kFeatureCount; f++) gStart.cycles[f] = SimCycles[f];
}

void AddRecordingTime(double seconds, int64_t bytes) {
    gSums.recordingSeconds += seconds;
    gSums.recordingBytes += bytes;
}

const tRaceTimingSums& RaceTimingSums() { return gSums; }

void ClearRaceTimings() {
    gSums = tRaceTimingSums();
    gStart = tNoted();
}

std::vector<std::string> RaceTimingLines(const tRaceTimingSums& s, double secondsPerCycle) {
    std::vector<std::string> lines;
    // Also protects the divisions by the frame count below.
    if (s.frames <= 0) return lines;
    double frames = double(s.frames);
    double frameSec = s.timers[kFrameTimer];
    double frameMs = frameSec * 1000 / frames;
    lines.push_back(Format("%d frames raced in %.1f s: %.1f fps, %.1f ms a frame",
                           {s.frames, frameSec, frames / std::max(frameSec, 1e-6), frameMs}));
    // One line with the time per frame and its share of the frame stopwatch: 3 s over 600 frames
    // in a 10 s total gives 5.00 ms and 30%.
    auto row = [&](const std::string& name, double seconds) {
        double ms = seconds * 1000 / frames;
        double share = frameSec > 0 ? seconds * 100 / frameSec : 0;
        lines.push_back("  " + PadLeft(name, 10) + PadRight(Format("%.2f", {ms}), 7) + " ms" +
                        PadLeft(Format("%.0f", {share}), 5) + "%");
    };
    // The frame's parts; the shift and retire waits are inside the flip and get the last line.
    double covered = 0;
    for (int32_t i = 0; i < kFrameTimer; i++) {
        row(kRaceTimerNames[i], s.timers[i]);
        covered += s.timers[i];
    }
    // What the named parts leave over: 10 s of frames with 9.2 s covered gives 0.8 s. The floor at
    // 0 covers parts that add up to more than the frame.
    row("other", std::max(frameSec - covered, 0.0));
    for (int32_t f = 0; f < kFeatureCount; f++) {
        const tCycleCounter& c = s.cycles[f];
        // Features that never ran get no line, which also avoids dividing by zero calls.
        if (c.calls <= 0) continue;
        double perRun = double(c.cycles) / c.calls;
        // The factor 1e6 is 1000 runs times 1000 ms a second: 3000 cycles a run at 1 ns a cycle is
        // 3.0 ms per 1000 runs.
        lines.push_back("  " + PadLeft(FeatureName(tFeature(f)), 10) + " " +
                        Format("%.2f runs a frame, %.0f cycles a run, %.1f ms a 1000, %.2f ms a frame",
                               {c.calls / frames, perRun, perRun * secondsPerCycle * 1e6,
                                double(c.cycles) * secondsPerCycle * 1000 / frames}));
    }
    lines.push_back(Format(
        "  baked     %.2f redraws a frame, %.2f turned away, %.2f bodies drawn, %.0f px drawn, %.0f px "
        "restored",
        {s.baked[0] / frames, s.baked[1] / frames, s.baked[2] / frames, s.baked[3] / frames,
         s.baked[4] / frames}));
    if (s.recordingBytes > 0)
        lines.push_back(Format("  recording written in %.2f s, %.0f KB, after the race",
                               {s.recordingSeconds, double(s.recordingBytes) / 1024}));
    // The two waits are shown apart because their time is already in the flip row; adding them to
    // the parts would count it twice.
    lines.push_back(
        Format("  (flip includes %.2f ms waiting for the shift and %.2f ms for the old page to leave the "
               "screen) late shifts %d, retire waits %d, whole pages %d, retrace give-ups %d",
               {s.timers[kShiftTimer] * 1000 / frames, s.timers[kRetireTimer] * 1000 / frames, s.flips[0],
                s.flips[1], s.flips[2], s.flips[3]}));
    return lines;
}

void ReportRaceTimings() {
    for (const std::string& line : RaceTimingLines(gSums, MachineInfo.secondsPerCycle)) Info(line);
}

void InitRaceTimings() { ClearRaceTimings(); }
