// World times: an optional curve of places and times per race ("WORLD.INI" in the save folder),
// read only while telemetry is on, that places the player's time among the world's drivers.
// One curve per process.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/veutils.h"
#include "game/race/qvhiscores.h"

// The section name of a key: "track major laps gameMajor".
std::string WorldSection(const tHsKey& key);
// Reads the key's curve from saveFolder's WORLD.INI when telemetry is on; else no curve.
void LoadWorldTimes(const tHsKey& key, const std::string& saveFolder, bool telemetryOn);
// The curve from the text of such a file (tests, and the loader).
void LoadWorldTimesText(const tHsKey& key, const std::string& text);
void ClearWorldTimes();
// The place of a time and the drivers on the curve; (0, 0) for none.
void WorldPlace(uint32_t ms, int32_t& place, int32_t& drivers);
int32_t WorldPermille(int32_t place, int32_t drivers);
std::string WorldText(int32_t place, int32_t drivers);
int32_t WorldTier(int32_t place, int32_t drivers);
