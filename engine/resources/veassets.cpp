#include "engine/resources/veassets.h"

tAsset::tAsset(const std::string& assetName, float assetWeight) : name(assetName), weight(assetWeight) {}

tAsset::~tAsset() = default;

float tAsset::Progress() { return loaded ? 1.0f : 0.0f; }

bool tAsset::IsLoaded() { return loaded; }
