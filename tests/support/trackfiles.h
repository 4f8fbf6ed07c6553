// Test fixtures of the track world: the sample asset folder's terrain table and tracks copied
// into a test machine's scratch folder, and tiny tracks written from byte maps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// A level text with a route and its racing line, for tests to add sections to.
std::string MinimalLevel(const std::string& extra = "");

}  // namespace testing_support
