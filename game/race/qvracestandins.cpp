/*
 * Gathers the run's race frame times in one sample set, made on first use, and logs their
 * percentiles.
 */
#include "game/race/qvracestandins.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/sim/qvraceroster.h"

namespace {

tSampleSet gFrames;
bool gFramesReady = false;

}  // namespace

tSampleSet& RaceFrameSamples() {
    if (!gFramesReady) {
        gFrames.Init(4096);
        gFramesReady = true;
    }
    return gFrames;
}

void NoteRaceFrame(double seconds) {
    // Kept within 0 to 2e9 so the cast to int32_t cannot overflow; 0.5 s becomes 500000.
    double us = std::clamp(seconds * 1e6, 0.0, 2e9);
    RaceFrameSamples().Add(static_cast<int32_t>(us));
}

void LogRaceFrameReport() {
    tSampleSet& s = RaceFrameSamples();
    if (s.Count() == 0) return;
    auto ms = [&](double p) { return s.Percentile(p) / 1000.0; };
    InfoF("race frames: %d, ms p50 %.2f p95 %.2f p99 %.2f max %.2f",
          {int32_t(s.Count()), ms(50), ms(95), ms(99), ms(100)});
}
