// Test fixtures of the track world: the sample asset folder's terrain table and tracks copied
// into a test machine's scratch folder, and tiny tracks written from byte maps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/track/qvracetrack.h"
#include "support/testmachine.h"

namespace testing_support {

// Copies res/data/terrain.dat and the files of the named sample track into the scratch folder
// (as data\terrain.dat and tracks\<name>*), starts the track units and reads the terrain table.
void InstallSampleTrack(TestMachine& tm, const std::string& name);
// The sample props: data\props.dat and the models under props\.
void InstallSampleProps(TestMachine& tm);
// The terrain table of the sample assets, read into the game's table.
void LoadSampleTerrains(TestMachine& tm);

// The sample assets' world values and cars (data\world.dat, data\cars.dat), read into the
// garage; ClearGarage undoes it.
void LoadSampleCars(TestMachine& tm);

// A test machine whose folder holds what a race scene (tools/racescene.h) reads: the sample
// assets' data, cars and wheels, and the files of track11; the race scene's units started, the
// garage cleared at the end.
struct SceneMachine : TestMachine {
    SceneMachine();
    ~SceneMachine();
};

// A tiny race track "tracks\<name>" in the scratch folder: heights and terrain maps of w x h
// bytes, a picture of that size (alpha 64: each pixel on its own ground point) and a level text.
struct tTinyTrack {
    std::string name = "tiny";
    int32_t width = 8, height = 8;
    std::vector<uint8_t> heights;  // w x h, row by row
    std::vector<uint8_t> terrain;
    int32_t zero = 0;
    std::string heightsMeta;       // the meta text of the heights map ("" = the right one)
    std::string level;             // "" = none
    bool light = true;
};
void WriteTinyTrack(TestMachine& tm, const tTinyTrack& t);

// A flat 128 x 128 track of one terrain (or of a map of its own; map cell = picture pixel) in a
// test machine of its own, with the projectiles and ground stamps reset on it; at the end the
// stamps and projectiles are cleared and the headless flag put back.
inline constexpr int32_t kFlatSide = 128;
struct FlatTrack {
    TestMachine tm;
    std::unique_ptr<tRaceTrack> track;
    explicit FlatTrack(uint8_t terrain = terGrass, const std::vector<uint8_t>& map = {});
    ~FlatTrack();
    FlatTrack(const FlatTrack&) = delete;
    FlatTrack& operator=(const FlatTrack&) = delete;
    uint8_t At(int32_t c, int32_t r) const;
    int32_t Count(uint8_t terrain) const;
    // The world point whose ground is at the middle of map cell (c, r).
    static V3D Cell(float c, float r);
    // A stamp of the terrain with its own painter centred on cell (c, r).
    void Lay(uint8_t terrain, uint32_t seed, int32_t steps, int32_t start, float radius, float c = 64, float r = 64);
};

// A level text with a route and its racing line, for tests to add sections to.
std::string MinimalLevel(const std::string& extra = "");

}  // namespace testing_support
