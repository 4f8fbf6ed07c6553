// What the race loop keeps beside its units: the frame-time samples of the run's races.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vestats.h"
#include "game/render/qvparticles.h"
#include "game/sim/qvcar.h"

class tScreen;
class tRaceRoster;

// Frame times of the races of the run (microseconds), reported at the exit.
tSampleSet& RaceFrameSamples();
void NoteRaceFrame(double seconds);
// "race frames: %d, ms p50 %.2f p95 %.2f p99 %.2f max %.2f", nothing without race frames.
void LogRaceFrameReport();
