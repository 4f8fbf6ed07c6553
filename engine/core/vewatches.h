// Debug watches: named values shown by the race screen's debug overlay under --debug.
#pragma once
#include <string>
#include <vector>

#include "engine/core/vemaths.h"

struct tWatch {
    std::string name;
    std::string text;
    double time = 0;
};

void SetWatchesOn(bool on);
bool WatchesOn();
void Watch(const std::string& name, float value);
// A vector watch: its text with one decimal.
void WatchV3D(const std::string& name, const V3D& value);
void WatchText(const std::string& name, const std::string& text);
const std::vector<tWatch>& Watches();
std::string WatchLine(const tWatch& w);
void ClearWatches();
