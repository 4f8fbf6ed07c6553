// What the race loop calls into units that are not there yet, each in its place in the frame:
// the HUD, particles and scoring as steps that do nothing. Each keeps the name and the
// arguments its unit will have.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vestats.h"
#include "game/sim/qvcar.h"

class tScreen;
class tRaceRoster;

// The player's score record of a race (scoring is not there yet: nothing is scored).
struct tRaceScore {
    int32_t points = 0;
    int32_t timeMs = 0;
    bool valid = false;
};

// Particles and the HUD.
void StepParticles();
void DrawParticles(tScreen& screen);
void DrawRaceHUD(tScreen& screen, const tRaceRoster& roster, int32_t car);

// Frame times of the races of the run (microseconds), reported at the exit.
tSampleSet& RaceFrameSamples();
void NoteRaceFrame(double seconds);
// "race frames: %d, ms p50 %.2f p95 %.2f p99 %.2f max %.2f", nothing without race frames.
void LogRaceFrameReport();
