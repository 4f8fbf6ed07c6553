// The race's visual effects around the cars: the particles the wheels throw, the stains the
// bodies take from oil, mud and flying dirt, and the water that washes them off. Nothing here
// changes the race: the particles and stains draw from generators of their own.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "game/render/qvcardraw.h"
#include "game/render/qvcarstain.h"
#include "game/render/qvparticles.h"

class tRaceTrack;
class tRaceRoster;
class tScreen;

struct tEffectSettings {
    bool particles = true;
    tCarStains stains = csOff;
    std::array<tStainParams, kStainLiquids> liquids = DefaultStainLiquids();
    bool softShadows = false;
};
// From the settings record and the handed display settings.
tEffectSettings EffectSettingsFromConfig();

class tRaceEffects {
public:
    // Resets the particles onto the track and makes the stains of the cars that take them.
    void Setup(const tRaceTrack& track, tRaceRoster& roster, std::vector<std::unique_ptr<tCarLook>>& looks,
               int32_t player, const tEffectSettings& settings);
    // Lets go of the roster, the looks and the track: no catching, no stains, no particles.
    void Clear();
    ~tRaceEffects();
    // Once a drawn frame, before the ticks: the wheels' throw, the spray of a car in water,
    // their stains, the washing.
    void Frame(float seconds);
    // Once a simulation tick, after the roster's: the wet wheels' prints and trails, and the
    // bubbles of a car under water and its drips once out.
    void Tick();
    const tWetWheels* Wheels(int32_t car) const { return size_t(car) < wet_.size() ? &wet_[size_t(car)] : nullptr; }
    const tSunkCar* Sunk(int32_t car) const { return size_t(car) < sunk_.size() ? &sunk_[size_t(car)] : nullptr; }
    // The particles into the screen's canvas, after the cars.
    void Draw(tScreen& screen);
    tCarStain* Stain(int32_t car) { return size_t(car) < stains_.size() ? stains_[size_t(car)].get() : nullptr; }

private:
    bool Catch(const V3D& position, const V3D& velocity);
    V3D ToBody(int32_t car, const V3D& p) const;
    // The world height of the car's body's lowest point.
    float BodyBottom(int32_t car) const;

    const tRaceTrack* track_ = nullptr;
    tRaceRoster* roster_ = nullptr;
    std::vector<std::unique_ptr<tCarLook>>* looks_ = nullptr;
    std::vector<std::unique_ptr<tCarStain>> stains_;
    std::vector<tWetWheels> wet_;
    std::vector<tSunkCar> sunk_;
    std::vector<float> spray_;  // each car's share of a spray particle
    tEffectSettings settings_;
};
