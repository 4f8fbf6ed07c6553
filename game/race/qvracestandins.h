// What the race loop calls into units that are not there yet, each in its place in the frame:
// the player's driver on the keyboard, a route follower for the other cars, a marker for each
// car on the track picture, and the HUD, sounds, recording, particles and scoring as steps
// that do nothing. Each keeps the name and the arguments its unit will have.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vestats.h"
#include "engine/ui/vekeytime.h"
#include "game/sim/qvcar.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvtrackroute.h"

class tScreen;
class tRaceTrack;
class tRaceRoster;

// The player's score record of a race (scoring is not there yet: nothing is scored).
struct tRaceScore {
    int32_t points = 0;
    int32_t timeMs = 0;
    bool valid = false;
};

// The player's car on the default keys: arrows steer and pedal, space is the hand brake.
class tKeysDriver {
public:
    tCarControls Controls();

private:
    tKeyStick steer_;
};

// A car that follows the route at a pace set by its skill (0..1).
class tRouteDriver {
public:
    explicit tRouteDriver(float skill = 0.5f) : skill_(skill) {}
    // Steers for a point ahead on the route, passing the track's hazards when given.
    tCarControls Controls(const tCar& car, const tTrackRoute& route, const tHazards* hazards = nullptr);
    // True when the car got less than 12 units further in the last 2 s.
    bool Stuck(const tCar& car);

private:
    float skill_;
    int32_t slowTicks_ = 0;
    V3D stuckFrom_;
    tRoutePos last_;
    tHazardMemory hazardMemory_;
    float hazardOffset_ = 0;
};

// A car as a marker over the track picture: a shadow on the ground under it, a disc in the
// car's colour and its heading.
void DrawRaceCar(tScreen& screen, const tRaceTrack& track, const tCar& car, int32_t index);

// Sounds: car engines, UI ticks and clicks.
void PrepareCarSounds(tRaceRoster& roster);
void StopCarSounds();
void UpdateCarEngine(tCar& car, float seconds);
void PlayTick();
void PlayClick();
// Particles, the HUD, the recorder.
void StepParticles();
void DrawParticles(tScreen& screen);
void DrawRaceHUD(tScreen& screen, const tRaceRoster& roster, int32_t car);
void RecordRaceTick();

// Frame times of the races of the run (microseconds), reported at the exit.
tSampleSet& RaceFrameSamples();
void NoteRaceFrame(double seconds);
// "race frames: %d, ms p50 %.2f p95 %.2f p99 %.2f max %.2f", nothing without race frames.
void LogRaceFrameReport();
