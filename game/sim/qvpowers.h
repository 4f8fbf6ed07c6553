// A car's special ability, used with the fire control when its meter is full: a nitrous boost,
// a kick flip, a drop of three splats, a lobbed blob or a police siren. The meter fills with
// time and with spins in the air. Every random number of a special comes from a generator
// seeded with the car's index and the tick, so every machine running the same ticks gets the
// same flips, radii and splats. An 8-byte state restores a running special between ticks.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/vemaths.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvracesettings.h"

class tCar;
class tRacingLine;

enum tSpecial : uint8_t { spNone = 0, spKickFlip = 1, spSplat = 2, spNos = 3, spSiren = 4, spLob = 5 };

// "none", "kickflip", "splat", "nos", "siren", "lob"; a splat or lob with its payload:
// "splat:oil", "lob:sand".
std::string SpecialName(uint8_t kind, uint8_t payload = 0);
// "oil" alone is "splat:oil"; a kind without a payload alone; a payload-taking kind, a colon
// and "oil", "mud" or "sand".
bool ParseSpecialText(const std::string& text, uint8_t& kind, uint8_t& payload);
// The cell of the specials' icon sheet.
int32_t SpecialIconIndex(uint8_t kind, uint8_t payload);

// "look:a".."look:e" and "at:<tick>" items, comma-separated; an error for anything else.
void ParseSirenLab(const std::string& text, tSirenLook& look, int32_t& fireTick);
// "key:value" items with the keys range, edge, speed, react and ease, from the defaults.
void ParsePullOver(const std::string& text, tPullOver& out);
// 1 while the siren's light shows at t seconds of its sounding.
float SirenFlash(const tSirenLook& look, bool red, float t);

class tCarSpecial {
public:
    explicit tCarSpecial(tCar& car) : car_(car) {}
    virtual ~tCarSpecial() = default;
    tCarSpecial(const tCarSpecial&) = delete;
    tCarSpecial& operator=(const tCarSpecial&) = delete;

    virtual uint8_t Kind() const = 0;
    virtual uint8_t Payload() const { return 0; }
    // The class's name without its leading letter, for the log ("Nos").
    virtual const char* Name() const = 0;
    virtual bool TryUse() { return false; }
    virtual bool IsActive() const { return false; }
    virtual bool BlocksSpinFill() const { return false; }
    virtual void Tick() = 0;
    // Once a drawn frame, not from the tick.
    virtual void ApplyToCar(float) {}
    virtual float ActiveSeconds() const { return 0; }
    virtual bool IsBusy() const { return IsActive(); }
    virtual void SaveState(uint8_t out[8]) const;
    virtual void LoadState(const uint8_t in[8]) = 0;
    // A load found the special started on another machine: its start sound.
    virtual void AfterLoad() {}
    virtual float RefillSeconds() const { return 22.5f; }
    // Replays: seconds since the use (negative: none).
    virtual void FrameVisuals(float) {}
    virtual void FrameSound(float) {}
    virtual void ApplyEvent(const tRaceEvent&) {}

    // Set by every use; the recorder reads and clears it.
    bool fired = false;

protected:
    // (car index + 1) x 65537 + SimTick x 31.
    uint32_t Seed() const;
    tCar& car_;
};

std::unique_ptr<tCarSpecial> CreateSpecialOfKind(tCar& car, uint8_t kind, uint8_t payload);
// The chassis's special.
std::unique_ptr<tCarSpecial> MakeCarSpecial(tCar& car);
std::unique_ptr<tCarSpecial> MakeSpecialFromSpec(tCar& car, const std::string& text);
// The player's car: the --special text's special (not in place of a siren), else the
// chassis's; the meter full or half. Nothing when the settings keep the chassis's.
void ApplySpecialSwitch(tCar& car, const tSpecialSettings& settings);

// The use: refused without a special, with the meter below 1 or when the special refuses.
bool FireCarSpecial(tCar& car);
// After the car's step: the spins of this tick (radians) pay into the meter, time fills it.
void ChargeMeter(tCar& car, bool halfSpin, bool fullSpin);
// Reasons: 0 time, 3 half spin, 4 full spin.
void AddMeter(tCar& car, int32_t reason, float amount);
// The car's race event of now, appended unless events come from the host.
tRaceEvent MakeRaceEvent(const tCar& car);

// Ticks until a computer car should drop its splat for a chaser before a corner, or -1.
int32_t SpecialFireDelay(const tCar& car, tCar* const* cars, int32_t count, float lineDistance,
                         const tRacingLine* line);
bool SirenSounding(const tCar& car);
bool InSirenRange(const V3D& own, const V3D& siren, const V3D& direction, float range);

// Test views of the specials' sums.
float LobRadius(uint32_t seed);
float NosCurve(float p);
float KickRollAngle(float t);
// The aim of a lob from the controls: 0 ahead, 1 left, 2 right, 3 back, 4 short back.
int32_t LobAim(float accelerate, float brakeHeld, float steer);
