// The cars' sounds: each engine's revs follow its throttle and speed, and its loops (a low and
// a high one crossfaded by the revs, and for the player's car a shimmer and a sweet voice on
// top) play at pitches and levels worked out from them; the other cars are placed by their
// distance from the listener, with a Doppler shift. Skids, the ground's own sounds, kerbs,
// splashes, landings and hits between cars play from the car's tick, the strongest of a
// frame once. Nothing sounds while ticks are re-run or a race is simulated headless.
#pragma once
#include <cstdint>

#include "engine/core/vemaths.h"
#include "game/content/qvgarage.h"

class tCar;
class tRaceRoster;

// ---- the engine's numbers ----

// 2^(-dt / halfLife).
float HalfLifeFactor(float dt, float halfLife);
// x clamped to 0..1, then x^2 (3 - 2x): a crossfade that never runs back past its ends.
float Smoothstep(float x);
// One step of the revs over dt seconds at throttle t (-1..1) and horizontal speed.
float StepRevs(const tCarDef& def, float revs, bool frozen, bool airborne, float throttle, float speed, float dt);
// A loop's pitch on the engineTop curve of three points at r revs.
float EngineCurvePitch(const float points[3], float top, float gear, float r);

struct tEngineVoices {
    float lowPitch = 0, lowVolume = 0;
    float highPitch = 0, highVolume = 0;
    float shimmerPitch = 0, shimmerVolume = 0;
    float sweetPitch = 0, sweetVolume = 0;
    float load = 1;  // the engine level's factor for the caller
};
// The voices at revs for a revs scale, a loudness and a Doppler factor; the shimmer and sweet
// voices only for the player's car.
tEngineVoices EngineVoices(const tCarDef& def, float revs, float scale, float loudness, float doppler, bool playerVoices,
                           bool frozen);
// The load factor alone: 1 with engineTop; else r / 200 in 0.25..1, or 0.25 + r / 400 in 0..1 frozen.
float EngineLoad(const tCarDef& def, float r, bool frozen);

// The volume of a landing (full at 200) or a hit between cars (full at 300): 0 below 30.
float ContactVolume(float strength, float full);
// What a listener hears far away: 1 near, falling to 0 at the hearing range.
float DistanceGain(float distance);
// The Doppler factor a car moving away from the listener at that speed is heard with.
float DopplerTarget(float speedAway);

// ---- the race's car sounds ----

// Stops every car sound, loads the cars' loops and effects and starts the engines: the
// player's four voices and the others' loops while channels last. A roster at its first tick
// starts every engine from rest.
void PrepareCarSounds(tRaceRoster& roster);
void StopAllCarSounds();
// Stops one car's engine voices.
void StopCarVoices(int32_t car);
// The revs and the engine voices of a car for this frame.
void UpdateCarEngine(tCar& car, float seconds);
// The engine revs of a car (0 for a car without sounds).
float CarRevs(int32_t car);
// Where the listener is (the camera's target) and each car's pan (-1 left .. 1 right).
void SetCarSoundListener(const V3D& position, float seconds);
void SetCarPan(int32_t car, float pan);

// From the car's tick: skid, ground loop, kerb and splash.
void CarTickSounds(const tCar& car);
// A landing or a wall's thud of a strength; a skid of an amount (0..1).
void TriggerLandingSound(const tCar& car, float strength);
void TriggerSkidSound(const tCar& car, float amount);
// A hit between two cars of a strength.
void PlayCarHitSound(int32_t a, int32_t b, float strength);
// One-shot effects placed at a car: an effect id at a volume (of the effect gain), a special's
// effect, the nitrous, and the siren's loop on or off.
void PlayCarSound(const tCar& car, int32_t id, float volume);
void PlayCarEffect(const tCar& car, int32_t id);
void PlayNosSound(const tCar& car);
void PlaySirenSound(const tCar& car, bool on);
// While on, landings and hits keep the strongest of each car and pair; turning it off plays them.
void CollectCarSounds(bool on);

// Two factors on the cars' sounds, both 1 unless set: eventGain on every sound a car makes, and
// ownGain besides on the sounds of this unit's own (skids, the ground, kerbs, splashes, landings
// and hits). The engines take neither. The title show plays at 0.5 and 0.
void SetCarSoundGains(float eventGain, float ownGain);
float CarEventGain();
float CarOwnSoundGain();
