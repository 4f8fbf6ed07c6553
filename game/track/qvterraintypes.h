// The terrain table: what each terrain id of a track's terrain map means for grip, tyre marks,
// spray, clods, sound, colour and tyre coats. Read once from "data\terrain.dat" into a global
// table of 21 records; the track queries, the car physics, tyres, projectiles, stains and
// particles read it.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vecolour.h"

enum tTerrain : uint8_t {
    terAir,
    terDirt,
    terGrass,
    terBarrier,
    terBumper,
    terTarmac,
    terWater,
    terSand,
    terIce,
    terMud,
    terRumble,
    terOil,
    terRamp2,
    terRamp1,
    terRamp0,
    terConcrete,
    terVerge,
    terAstroturf,
    terKerb,
    terGravel,
    terGrooved,
};
inline constexpr int32_t kTerrainKinds = 21;
inline constexpr int32_t kHighestTerrain = kTerrainKinds - 1;

// What a terrain coats the tyres with.
enum tTyreCoat : uint8_t { tcNone = 0, tcOil = 1 };
inline constexpr int32_t kTyreCoats = 2;

inline constexpr int32_t kTerrainSoundMax = 12;

struct tTerrainRecord {
    uint8_t id = 0;
    float friction = 0;
    float traction = 0;
    bool marks = false;  // leaves tyre marks
    bool road = false;   // counts as road
    float kick = 0;
    float boost = 0;
    bool splash = false;
    bool liquid = false;
    float particles = 0;  // clods thrown
    float dig = 0;
    RGBA clods[4] = {};   // unused entries zero
    float tread = 0;
    bool stones = false;
    float rough = 0;
    float grain = 0;
    std::string sound;    // lower case, at most 12 characters
    RGBA color;           // the map colour
    uint8_t coat = tcNone;
    float twist = 0;
    float twistAxle = 0;
    float spinGrip = 0;
    float steerSpin = 0;
};

// The file's name of a kind ("air" .. "grooved"), "" for an id outside 0..20.
const char* TerrainName(int32_t id);
const char* TyreCoatName(int32_t coat);

// Reads the table; every mistake raises an error naming the file and leaves the table as it was.
void LoadTerrains(const std::string& path);
bool TerrainsLoaded();
// The record of an id; an id outside 0..20 gives the record of terDirt.
const tTerrainRecord& TerrainRecord(int32_t id);
bool TerrainIsLiquid(int32_t id);
// Bit n set when terrain n is liquid.
uint32_t LiquidTerrains();
// The terrain that coats tyres with a coat; -1 when none does.
int32_t CoatingTerrain(int32_t coat);

// Unit start of qvTerrainTypes: an empty table.
void InitTerrainTypes();
