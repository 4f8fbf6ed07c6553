/*
 * Turns the state of the race's first eight cars into looped mixer voices and one-shot effects.
 * PrepareCarSounds comes first, resetting the cars and sharing out channels; until then the sound
 * calls return without playing. After that UpdateCarEngine moves a car's revs and retunes its
 * engine voices, while CarTickSounds compares a car with its last tick to find landings, skids,
 * ground, kerbs and splashes. Both work on the shared state in gCS, where the listener and pan are
 * stored for the next update to use. While CollectCarSounds is on, landings and hits only leave
 * their peaks there, and turning it off plays them.
 */
#include "game/sound/qvcarsound.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/vedebug.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vesound.h"
#include "game/content/qvresources.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/sound/qvsfxtable.h"
#include "game/track/qvterraintypes.h"

namespace {

// Sizes the per-car arrays. StateOf gives null for a slot from here up, so such a car makes no
// sound.
constexpr int32_t kSoundingCars = 8;
// The race's level of every engine under the engine gain: a few cars' loops and the player's
// four voices leave room for the effects and the music.
constexpr float kEngineLevel = 0.3f;
// Channels no engine takes, for the one-shot effects.
constexpr int32_t kEffectChannels = 4;
// Contact strengths: a landing is full at 200, a car hit at 300, and both are silent up to 30.
constexpr float kLandingFull = 200, kHitFull = 300, kContactFloor = 30;
constexpr float kHearingRange = 480;
// The slowest value is a floor under the Doppler divisor, so a fast approach can't bring it to
// zero or below.
constexpr float kSoundSpeed = 1600, kSlowestSound = 400;
constexpr float kDopplerSeconds = 0.08f;
// Skid heat at which a skid starts to be heard and at which it is full.
constexpr float kSkidFrom = 6, kSkidFull = 60;
// Speed at which the ground's own sound is full.
constexpr float kGroundFullSpeed = 140;
// Counted in the car's own ticks, that is, in calls of CarTickSounds that got past its early
// return.
constexpr int32_t kKerbGapTicks = 30, kSkidGapTicks = 60;

// The first four are engine voices; shimmer, sweet, skid and ground get a channel for the player's
// car only. vsVoices is the count.
enum tVoiceSlot { vsLow = 0, vsHigh, vsShimmer, vsSweet, vsSkid, vsGround, vsVoices };

// A null channel means the voice was not granted one; SetVoice and StopVoice accept that, so
// callers need not check.
struct tVoice {
    tSoundChannel* channel = nullptr;
    tSound* sound = nullptr;
};

// One car's sound state. Revs, Doppler and tick counts outlive a PrepareCarSounds made in
// mid-race; the voices do not.
struct tCarSound {
    bool prepared = false;
    const tCarDef* def = nullptr;
    bool player = false, heard3d = false;
    float revs = 0, gain3d = 1, doppler = 1, pan = 0;
    tVoice voices[vsVoices];
    // The effect the ground channel is looping now, which may differ from the ground under the
    // wheels.
    int32_t groundId = -1;
    float groundVolume = 0, skidVolume = 0;
    bool wasAirborne = false, splashing = false, onKerb = false;
    float fall = 0;
    // The starting -1000 lies further back than either gap, so the first kerb or skid isn't held
    // off.
    int32_t ticks = 0, lastKerb = -1000, lastSkid = -1000;
    float landingPeak = 0;
    // Comes from StartSound, not AllocChannel, so it is reset rather than released, and only while
    // it still holds the siren sample.
    tSoundChannel* siren = nullptr;
    V3D position{};
};

struct tCarSounds {
    tCarSound cars[kSoundingCars];
    // Hardest hit of each pair while collecting, kept at [lower car][higher car] so that both
    // orders of a pair share one entry.
    float hits[kSoundingCars][kSoundingCars] = {};
    V3D listener{}, listenerVelocity{};
    bool haveListener = false;
    bool collecting = false;
    float sfxGain = 1, engineGain = 1;
};
tCarSounds gCS;
// The factors a caller sets on every sound a car makes, and on this unit's own sounds besides.
float gEventGain = 1, gOwnGain = 1;

// UpdateCarEngine asks this only after moving the revs, so they keep up with the car in silence;
// CarTickSounds asks first and leaves its state alone.
bool Silent() { return Rerunning || Simulating || !GlobalMixer(); }

tCarSound* StateOf(int32_t car) {
    if (car < 0 || car >= kSoundingCars) return nullptr;
    return &gCS.cars[car];
}

// Height is left out, so a car in a jump does not fade for being high.
float PlanarDistance(const V3D& a, const V3D& b) {
    float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The level of a car's effect: the effect gain, the car's distance for cars heard in 3-D.
float PlacedVolume(const tCarSound& s, float volume) {
    return volume * gCS.sfxGain * gEventGain * (s.heard3d ? s.gain3d : 1.0f);
}
// The same for the sounds this unit makes of its own (skids, the ground, kerbs, splashes,
// landings and hits), which take its own factor as well.
float OwnVolume(const tCarSound& s, float volume) { return PlacedVolume(s, volume) * gOwnGain; }

// Returns null without a sample, a mixer or a volume above zero, so an inaudible effect takes no
// channel. Callers that keep the result must expect null.
tSoundChannel* StartEffect(int32_t id, float volume, float pan, bool loop = false) {
    tSound* sample = SfxSample(id);
    tSoundMixer* mixer = GlobalMixer();
    if (!sample || !mixer || volume <= 0) return nullptr;
    tSoundChannel* c = mixer->StartSound(sample, skNormal, 1, loop, 0, 1, volume);
    if (c) c->pan = pan;
    return c;
}

// The loop starts at volume 0 and is heard only once SetVoice raises it. If no channel is free the
// voice stays empty.
void StartVoice(tVoice& v, int32_t id, float pan) {
    tSoundMixer* mixer = GlobalMixer();
    tSound* sample = id >= 0 ? SfxSample(id) : nullptr;
    if (!mixer || !sample) return;
    v.channel = mixer->AllocChannel();
    if (!v.channel) return;
    v.sound = sample;
    v.channel->pan = pan;
    mixer->PlaySoundDefault(v.channel, sample, 1, 0, true);
}

void SetVoice(tVoice& v, float pitch, float volume, float pan) {
    if (!v.channel) return;
    v.channel->pitch = std::max(0.0f, pitch);
    v.channel->volume = std::max(0.0f, volume);
    v.channel->pan = pan;
}

// Clearing the voice after the release keeps a second stop from releasing a channel that may have
// a new user.
void StopVoice(tVoice& v) {
    if (v.channel && GlobalMixer()) GlobalMixer()->ReleaseChannel(v.channel);
    v = tVoice();
}

// Names not listed give -1, no loop. That includes "rumble", which CarTickSounds handles as a
// kerb.
int32_t GroundEffectOf(const std::string& sound) {
    if (sound == "grass") return sfxGrass;
    if (sound == "gravel" || sound == "sand" || sound == "dirt") return sfxGravel;
    if (sound == "water") return sfxWade;
    if (sound == "mud") return sfxMudLoop;
    return -1;
}

void PlayLanding(int32_t car, float strength) {
    tCarSound* s = StateOf(car);
    float v = ContactVolume(strength, kLandingFull);
    if (s && v > 0) StartEffect(sfxLand, OwnVolume(*s, v), s->pan);
}

// Takes the louder car's distance gain, so a hit on the player's car, whose gain is 1, isn't
// dimmed by the other's distance. The pan lies midway between the two.
void PlayHit(int32_t a, int32_t b, float strength) {
    tCarSound *sa = StateOf(a), *sb = StateOf(b);
    float v = ContactVolume(strength, kHitFull);
    if (!sa || !sb || v <= 0) return;
    float gain = std::max(sa->heard3d ? sa->gain3d : 1.0f, sb->heard3d ? sb->gain3d : 1.0f);
    StartEffect(sfxCarHit, v * gCS.sfxGain * gEventGain * gOwnGain * gain, (sa->pan + sb->pan) / 2);
}

}  // namespace

// ---- the engine's numbers ----

float HalfLifeFactor(float dt, float halfLife) { return std::exp2(-dt / halfLife); }

// Eases from 0 to 1 with flat ends: 0.25 gives 0.0625 x 2.5 = 0.156. Input outside 0 to 1 is
// clamped first.
float Smoothstep(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3 - 2 * x);
}

// Moves the revs toward a target by half-life, so the result hardly depends on the step length:
// from 0 toward 100 with a half-life of 0.12, a step of 0.12 s gives 50, and two steps of 0.06 s
// give the same.
float StepRevs(const tCarDef& def, float revs, bool frozen, bool airborne, float t, float speed, float dt) {
    auto toward = [&](float target, float halfLife) { return revs + (target - revs) * (1 - HalfLifeFactor(dt, halfLife)); };
    const float air = def.engineAirRevs;
    if (frozen) return t <= 0 ? revs * HalfLifeFactor(dt, 0.3f) : toward(0.6f * air * t, 0.12f);
    if (airborne) {
        if (t <= 0) return revs * HalfLifeFactor(dt, 1.5f);
        float r = toward(t * air, 0.12f);
        // A rev limiter: passing 97% of the air revs drops them to 85%, so held throttle in the
        // air makes the engine bounce between the two.
        return r > 0.97f * air ? 0.85f * air : r;
    }
    // On the ground the revs follow speed, with throttle adding on top; braking counts as no
    // throttle. Rising and falling have their own half-lives.
    float target = std::max(t, 0.0f) * def.engineRevs[0] + speed;
    return toward(target, target > revs ? def.engineRevs[1] : def.engineRevs[2]);
}

// Straight pieces through p[0] at 0, p[1] at the gear point and p[2] at top, then 0.4 of the last
// slope. With p = {1, 2, 3}, gear 100 and top 200: revs 50 give 1.5, 150 give 2.5 and 250 give
// 3.2.
float EngineCurvePitch(const float p[3], float top, float gear, float r) {
    // The cap keeps the gear point at least 1 below top, so the slope's divisor can't reach zero
    // when there is a gear point.
    float g = std::min(std::floor(top - 1), gear);
    if (g > 0 && r <= g) return p[0] + (p[1] - p[0]) * r / g;
    float from = g > 0 ? g : 0, start = g > 0 ? p[1] : p[0];
    float slope = (p[2] - start) / (top - from);
    if (r <= top) return start + slope * (r - from);
    return p[2] + 0.4f * slope * (r - top);
}

// Cars with a given top return 1 because EngineVoices shapes their volume itself. For the others a
// driving car is full at 200 revs and a frozen one at 300, neither below a quarter for revs from 0
// up.
float EngineLoad(const tCarDef& def, float r, bool frozen) {
    if (def.engineTopGiven) return 1;
    if (frozen) return std::clamp(0.25f + r / 400, 0.0f, 1.0f);
    return std::clamp(r / 200, 0.25f, 1.0f);
}

// Works out pitches and volumes without touching a channel. L must already include the engine
// load, as UpdateCarEngine arranges; the load is only reported back here, not applied again.
tEngineVoices EngineVoices(const tCarDef& def, float revs, float scale, float L, float doppler, bool playerVoices,
                           bool frozen) {
    tEngineVoices v;
    const float r = scale * revs;
    v.load = EngineLoad(def, r, frozen);
    // Base pitch 0.5 at rest, plus 1 for every 250 revs, up to 4.5: 250 revs give 1.5 before
    // Doppler.
    float P = (0.5f + std::min(4.0f, std::max(0.0f, r / 250))) * doppler;
    const bool hasHigh = !def.engineHigh.empty();
    float c = 0;
    if (def.engineTopGiven) {
        const float T = def.engineTop, V0 = def.engineVolume[0];
        // The low voice swells from V0 at rest to 1 at half of top, then falls in a straight line
        // to nothing at 1.3 T.
        float a = r >= T / 2 ? std::max(0.0f, 1 - (r - T / 2) / (0.8f * T)) : V0 + (1 - V0) * (1 - std::pow(1 - r / (T / 2), 1.3f));
        // The high voice enters at 0.35 T and is full at 0.8 T, so the two overlap through the
        // middle. The squared form brings it in fast: b = 0.5 already gives 0.75.
        float b = std::clamp((r - 0.35f * T) / (0.45f * T), 0.0f, 1.0f);
        v.lowVolume = def.engineVolume[1] * L * a;
        v.highVolume = hasHigh ? def.engineVolume[2] * L * (1 - (1 - b) * (1 - b)) : 0;
        v.lowPitch = P * EngineCurvePitch(def.engineLowPitch, T, def.engineGear, r);
        v.highPitch = P * EngineCurvePitch(def.engineHighPitch, T, def.engineGear, r);
        if (playerVoices) {
            // Shimmer and sweet fade in together between 0.72 T and 0.92 T.
            c = Smoothstep((r - 0.72f * T) / (0.2f * T));
            // A small fixed offset from the main voice's pitch, so the two beat against each
            // other.
            v.shimmerPitch = (hasHigh ? v.highPitch : v.lowPitch) + def.engineShimmer / 256;
            v.shimmerVolume = def.engineVolume[4] * L * c;
            // Pitch in semitones, twelve to a doubling: a first value of 43 plays at 1 and 55 at
            // 2, before c adds its bend.
            v.sweetPitch = std::exp2((def.engineSweet[0] - 43 + c * def.engineSweet[1]) / 12);
            v.sweetVolume = def.engineVolume[3] * L * c;
        }
        return v;
    }
    v.lowPitch = P * def.enginePitch[0];
    v.highPitch = P * def.enginePitch[1];
    if (!hasHigh) {
        v.lowVolume = L;
    } else {
        // The crossfade clamps where along the blend the revs are, not its result.
        float s = Smoothstep((r - def.engineBlend[0]) / std::max(1.0f, def.engineBlend[1] - def.engineBlend[0]));
        // An equal-power crossfade: the squares of the two volumes add up to L squared, so the
        // loudness doesn't dip midway, where each is about 0.71 L.
        v.lowVolume = L * std::cos(float(kPi) * s / 2);
        v.highVolume = L * std::sin(float(kPi) * s / 2);
    }
    if (playerVoices) {
        c = Smoothstep((r - 230) / 80);
        float top = hasHigh ? v.highVolume : v.lowVolume;
        v.shimmerPitch = (hasHigh ? v.highPitch : v.lowPitch) + 3.0f / 256;
        v.shimmerVolume = 0.5f * top * c;
        // Must follow the shimmer volume, which is taken from the undimmed high voice. At c = 1
        // the high voice keeps 0.7 x 0.75 = 0.525 of its level.
        if (hasHigh) v.highVolume *= (1 - 0.3f * c) * (1 - 0.25f * c);
        v.sweetPitch = P;
        v.sweetVolume = 0.32f * L * c;
    }
    return v;
}

// Linear from the floor to full: 115 against a full of 200 gives 85 / 170 = 0.5. The negated test
// also turns a NaN strength into silence.
float ContactVolume(float strength, float full) {
    if (!(strength >= kContactFloor)) return 0;
    return std::min(1.0f, (strength - kContactFloor) / (full - kContactFloor));
}

// Squared, so it drops quickly: 240 away gives 0.25, and from 480 on nothing.
float DistanceGain(float d) {
    float g = std::clamp(1 - d / kHearingRange, 0.0f, 1.0f);
    return g * g;
}

// A car drawing away at 400 gives 1600 / 2000 = 0.8; one closing at 800 would give 2 and is held
// to 1.4.
float DopplerTarget(float speedAway) {
    float v = std::max(kSlowestSound, kSoundSpeed + speedAway);
    return std::clamp(kSoundSpeed / v, 0.7f, 1.4f);
}

// ---- the race's car sounds ----

void StopAllCarSounds() {
    for (tCarSound& s : gCS.cars) {
        for (tVoice& v : s.voices) StopVoice(v);
        // The channel may carry another sound by now, and resetting it then would cut that sound
        // off.
        if (s.siren && GlobalMixer() && s.siren->sound == SfxSampleIfLoaded(sfxSiren)) s.siren->Reset();
        s.siren = nullptr;
        s.prepared = false;
    }
}

// The car stays prepared, so its revs and one-shot effects go on; its loops return only with the
// next PrepareCarSounds.
void StopCarVoices(int32_t car) {
    if (tCarSound* s = StateOf(car))
        for (tVoice& v : s->voices) StopVoice(v);
}

void PrepareCarSounds(tRaceRoster& roster) {
    StopAllCarSounds();
    gCS.sfxGain = SfxGain();
    gCS.engineGain = EngineGain();
    // At roster tick 0 each car starts from blank state. Later calls keep revs and counters, so a
    // running engine picks up where it was.
    const bool fresh = roster.RosterTick() == 0;
    int32_t count = std::min(roster.CarCount(), kSoundingCars);
    for (int32_t i = 0; i < kSoundingCars; i++) {
        tCarSound& s = gCS.cars[i];
        if (fresh || i >= count) s = tCarSound();
        if (i >= count) continue;
        s.player = roster.PlayerCar() == i;
        s.heard3d = !s.player;
        s.def = &CarDefByName(roster.CarName(i));
        s.position = roster.Car(i).position;
        // Taken from the car itself, so that one already in the air, or already down, isn't
        // mistaken for a change on the first tick.
        s.wasAirborne = roster.Car(i).airborne;
        s.prepared = true;
    }
    // Cars are marked prepared before this, so revs still run when no voice can be given.
    if (Silent()) return;
    // Engines while channels last: the player's first, then the others in slot order; a few
    // channels stay free for the effects.
    int32_t free = 0;
    // Mixer channels are numbered from 1, hence the inclusive end.
    for (int32_t c = 1; c <= kMixerChannels; c++)
        if (!GlobalMixer()->Channel(c).reserved) free++;
    // Grants a voice only while more than four channels are free, and counts one off only if the
    // mixer really gave it.
    auto take = [&](tVoice& v, int32_t id, float pan) {
        if (id < 0 || free <= kEffectChannels) return;
        StartVoice(v, id, pan);
        if (v.channel) free--;
    };
    int32_t heard = 0;
    for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t i = 0; i < count; i++) {
            tCarSound& s = gCS.cars[i];
            if (s.player != (pass == 0)) continue;
            take(s.voices[vsLow], s.def->engineLowId, s.pan);
            take(s.voices[vsHigh], s.def->engineHighId, s.pan);
            if (s.player) {
                int32_t top = s.def->engineHighId >= 0 ? s.def->engineHighId : s.def->engineLowId;
                take(s.voices[vsShimmer], top, s.pan);
                take(s.voices[vsSweet], s.def->engineLowId, s.pan);
            }
            if (s.voices[vsLow].channel) heard++;
        }
    // The player's skid and ground loops start silent and follow the car's ticks; the ground's
    // channel changes its loop with the ground.
    for (int32_t i = 0; i < count; i++)
        if (gCS.cars[i].player) {
            // Asked for after all the engines, so these two get channels only if more than four
            // are still free.
            take(gCS.cars[i].voices[vsSkid], sfxSkid, gCS.cars[i].pan);
            take(gCS.cars[i].voices[vsGround], sfxGravel, gCS.cars[i].pan);
            gCS.cars[i].groundId = sfxGravel;
        }
    InfoF("car sounds: %d of %d engines heard, %d channels left for effects", {heard, count, free});
}

float CarRevs(int32_t car) {
    tCarSound* s = StateOf(car);
    return s && s->prepared ? s->revs : 0.0f;
}

// Velocity comes from the change since the last position, so the first call only stores one, and a
// step of zero keeps the old velocity.
void SetCarSoundListener(const V3D& position, float seconds) {
    if (gCS.haveListener && seconds > 0)
        gCS.listenerVelocity = MakeV3D((position.x - gCS.listener.x) / seconds, (position.y - gCS.listener.y) / seconds, 0);
    gCS.listener = position;
    gCS.haveListener = true;
}

void SetCarPan(int32_t car, float pan) {
    // Only stored: loops take it at their next SetVoice and effects when they start. Mono output
    // forces the centre.
    if (tCarSound* s = StateOf(car)) s->pan = MonoOutput() ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
}

// Advances the revs, then the distance gain and Doppler of cars other than the player's, and last
// sets all four engine voices.
void UpdateCarEngine(tCar& car, float seconds) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || !s->def) return;
    const tCarDef& def = *s->def;
    s->position = car.position;
    float throttle = car.controls.accelerate - car.controls.brake;
    s->revs = StepRevs(def, s->revs, car.frozen, car.airborne, throttle, car.HorizontalSpeed(), seconds);
    if (s->heard3d) {
        // Without a listener the car is measured against itself: distance 0, full gain and an
        // unchanged Doppler.
        V3D at = gCS.haveListener ? gCS.listener : car.position;
        float d = PlanarDistance(car.position, at);
        s->gain3d = DistanceGain(d);
        // Under one unit the direction is unreliable, and dividing by a zero distance must be
        // avoided; the last Doppler then stands.
        if (s->gain3d > 0 && d >= 1) {
            float ux = (car.position.x - at.x) / d, uy = (car.position.y - at.y) / d;
            float away = (car.velocity.x - gCS.listenerVelocity.x) * ux + (car.velocity.y - gCS.listenerVelocity.y) * uy;
            // Eases toward the target, covering about 63% of the gap in 0.08 s, so a car passing
            // the listener doesn't jump in pitch.
            s->doppler += (DopplerTarget(away) - s->doppler) * (1 - std::exp(-seconds / kDopplerSeconds));
        }
    }
    if (Silent()) return;
    float L = gCS.engineGain * kEngineLevel * EngineLoad(def, s->revs, car.frozen) * (s->heard3d ? s->gain3d : 1.0f);
    tEngineVoices v = EngineVoices(def, s->revs, 1, L, s->heard3d ? s->doppler : 1.0f, s->player, car.frozen);
    SetVoice(s->voices[vsLow], v.lowPitch, v.lowVolume, s->pan);
    SetVoice(s->voices[vsHigh], v.highPitch, v.highVolume, s->pan);
    SetVoice(s->voices[vsShimmer], v.shimmerPitch, v.shimmerVolume, s->pan);
    SetVoice(s->voices[vsSweet], v.sweetPitch, v.sweetVolume, s->pan);
}

// Meant to be called once a tick for each car, as the gaps between kerb and skid sounds are
// counted in calls.
void CarTickSounds(const tCar& car) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || Silent()) return;
    s->ticks++;
    const float speed = car.HorizontalSpeed();
    // Landing: the fall speed of the last tick in the air.
    if (car.airborne) {
        // Positive z velocity is downward here, so a rising car records 0.
        s->fall = std::max(0.0f, car.velocity.z);
    } else if (s->wasAirborne) {
        // The larger of the two speeds is used, as contact may already have slowed the fall by
        // this tick.
        TriggerLandingSound(car, std::max(s->fall, car.velocity.z));
        s->fall = 0;
    }
    s->wasAirborne = car.airborne;
    // Skids.
    float skid = car.airborne ? 0.0f : std::clamp((car.SkidHeat() - kSkidFrom) / (kSkidFull - kSkidFrom), 0.0f, 1.0f);
    // Called with 0 as well, which is what silences the player's skid loop in the air or once the
    // tyres cool.
    TriggerSkidSound(car, skid);
    // The ground's own sound under most wheels, and the kerb's rumble.
    int32_t counts[kSfxCount] = {};
    bool kerb = false;
    for (int32_t w = 0; w < 4; w++) {
        const std::string& sound = TerrainRecord(car.WheelTerrain(w)).sound;
        if (sound == "rumble") kerb = true;
        int32_t id = GroundEffectOf(sound);
        if (id >= 0 && !car.airborne) counts[id]++;
    }
    int32_t ground = -1;
    for (int32_t id : {sfxGrass, sfxGravel, sfxWade, sfxMudLoop})
        if (counts[id] > 0 && (ground < 0 || counts[id] > counts[ground])) ground = id;
    // Scaled by the share of wheels on the winning ground: speed 70 with three wheels gives 0.5 x
    // 0.75 = 0.375. A tie goes to the ground listed first above.
    float level = ground >= 0 ? std::clamp(speed / kGroundFullSpeed, 0.0f, 1.0f) * float(counts[ground]) / 4 : 0.0f;
    if (s->player) {
        tVoice& v = s->voices[vsGround];
        tSound* sample = ground >= 0 && ground != s->groundId ? SfxSample(ground) : nullptr;
        if (v.channel && sample) {
            // Swaps the loop on the channel already held rather than taking another; the SetVoice
            // below then gives it its level.
            GlobalMixer()->PlaySoundDefault(v.channel, sample, 1, 0, true);
            v.sound = sample;
            s->groundId = ground;
        }
        // If the new ground's sample could not be had, groundId still names the old loop, which is
        // muted rather than played on the wrong ground.
        SetVoice(v, 1, ground == s->groundId ? OwnVolume(*s, level) : 0.0f, s->pan);
    }
    if (kerb && !s->onKerb && speed > 40 && s->ticks - s->lastKerb >= kKerbGapTicks) {
        StartEffect(sfxKerb, OwnVolume(*s, std::clamp(speed / 200, 0.3f, 1.0f)), s->pan);
        s->lastKerb = s->ticks;
    }
    // Updated even when nothing played, so a car that rolls slowly onto a kerb and then speeds up
    // on it stays quiet.
    s->onKerb = kerb;
    // Into water.
    bool splashing = car.SplashMask() != 0;
    // Sounds on entering the water only, not while the car stays in it.
    if (splashing && !s->splashing && speed > 20) StartEffect(sfxSplash, OwnVolume(*s, std::clamp(speed / 150, 0.2f, 1.0f)), s->pan);
    s->splashing = splashing;
}

void TriggerLandingSound(const tCar& car, float strength) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || Silent()) return;
    if (gCS.collecting) s->landingPeak = std::max(s->landingPeak, strength);
    else PlayLanding(car.index, strength);
}

// The player's car has a loop that follows the amount. Others get a one-shot at half level, only
// above 0.6 and at least 60 ticks apart.
void TriggerSkidSound(const tCar& car, float amount) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || Silent()) return;
    s->skidVolume = amount;
    if (s->player) {
        SetVoice(s->voices[vsSkid], 1, OwnVolume(*s, amount), s->pan);
    } else if (amount > 0.6f && s->ticks - s->lastSkid >= kSkidGapTicks) {
        StartEffect(sfxSkid, OwnVolume(*s, amount * 0.5f), s->pan);
        s->lastSkid = s->ticks;
    }
}

void PlayCarHitSound(int32_t a, int32_t b, float strength) {
    if (a == b || !StateOf(a) || !StateOf(b) || Silent()) return;
    if (!gCS.cars[a].prepared || !gCS.cars[b].prepared) return;
    if (gCS.collecting) {
        float& peak = gCS.hits[std::min(a, b)][std::max(a, b)];
        peak = std::max(peak, strength);
    } else {
        PlayHit(a, b, strength);
    }
}

// Uses the event gain but not the own-sound gain, which is kept for the sounds CarTickSounds and
// the contacts make.
void PlayCarSound(const tCar& car, int32_t id, float volume) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || Silent()) return;
    StartEffect(id, PlacedVolume(*s, volume), s->pan);
}

void PlayCarEffect(const tCar& car, int32_t id) { PlayCarSound(car, id, 1); }

void PlayNosSound(const tCar& car) { PlayCarSound(car, sfxNos, 1); }

// Repeated calls with on set don't stack loops. If the start failed the pointer stays null, so the
// next such call tries again.
void PlaySirenSound(const tCar& car, bool on) {
    tCarSound* s = StateOf(car.index);
    if (!s || !s->prepared || Silent()) return;
    if (on && !s->siren) s->siren = StartEffect(sfxSiren, PlacedVolume(*s, 1), s->pan, true);
    if (!on && s->siren) {
        if (s->siren->sound == SfxSampleIfLoaded(sfxSiren)) s->siren->Reset();
        s->siren = nullptr;
    }
}

// Several contacts of one car or pair between on and off become a single sound at the hardest
// strength; each peak is cleared once played.
void CollectCarSounds(bool on) {
    if (on) {
        gCS.collecting = true;
        return;
    }
    gCS.collecting = false;
    for (int32_t i = 0; i < kSoundingCars; i++) {
        tCarSound& s = gCS.cars[i];
        if (s.landingPeak > 0) PlayLanding(i, s.landingPeak);
        s.landingPeak = 0;
        for (int32_t j = i + 1; j < kSoundingCars; j++) {
            if (gCS.hits[i][j] > 0) PlayHit(i, j, gCS.hits[i][j]);
            gCS.hits[i][j] = 0;
        }
    }
}

// Negative gains count as 0. Neither factor reaches the engine voices, and effects already started
// keep the volume they had.
void SetCarSoundGains(float eventGain, float ownGain) {
    gEventGain = std::max(0.0f, eventGain);
    gOwnGain = std::max(0.0f, ownGain);
}

float CarEventGain() { return gEventGain; }
float CarOwnSoundGain() { return gOwnGain; }
