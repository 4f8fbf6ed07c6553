// The settings a race is built from: the values its roster, drivers, controllers, props and
// car drawing need, taken from the settings once when the race is set up and handed
// down, so that nothing of the race reads the program's settings record while it runs.
#pragma once
#include <cstdint>
#include <string>

// The computer drivers' shared values: the base skill the skills spread round, the spread,
// the rubber band's strength, and whether the band runs without a human (pulling to the car
// in second place).
struct tDriverSettings {
    float baseSkill = 0.75f;
    float spread = 0.05f;
    float band = 0.5f;
    bool dynamicBand = false;
};

// How the tyres grip: tyre heat takes grip (off with --no-heat-grip) and grip falls as the
// wheels slide sideways (off with --no-slip-curve).
struct tGripRules {
    bool heatGrip = true;
    bool slipCurve = true;
};

// The human controller: the share of the brake the car brakes by with the throttle let go
// (0 off; on, the brake key only lights the lamps), and whether the hand brake acts (it does
// nothing without the slip curve).
struct tControlSettings {
    int32_t autoBrake = 0;  // percent
    bool handBrake = true;
};

// Which props a race has: a stress block of this many, else the route's fences' piles, else
// the level's own unless none; and the stride of the prop step in ticks (1 every tick).
struct tPropSettings {
    int32_t stress = 0;
    bool route = false;
    bool none = false;
    int32_t every = 1;
};

// The car drawing's quality.
enum : uint8_t { lmOff = 0, lmAO = 1, lmFlat = 2, lmSmooth = 3 };
enum : uint8_t { shOff = 0, shLow = 1, shSoft = 2 };
enum : uint8_t { wqMedium = 0, wqLow = 1, wqHigh = 2 };

struct tCarDrawSettings {
    bool edgeAA = false;
    uint8_t light = lmFlat, shadow = shLow, wheels = wqMedium;
    bool tyres = true;  // each race car's wheels its own dirty tyres
};

// A mark on the load timeline (the race's set-up steps name theirs).
using tLoadMarkHook = void (*)(const std::string& name);

struct tRaceSettings {
    std::string assetPrefix = "res\\";  // where the props' kinds and models are
    tDriverSettings drivers;
    tGripRules grip;
    tControlSettings controls;
    tPropSettings props;
    tCarDrawSettings drawing;
    tLoadMarkHook loadMark = nullptr;  // none: the set-up marks nothing
};
