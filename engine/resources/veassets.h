// Assets: every loadable thing has one shape, advanced by repeated steps with a time budget
// until it reports that it is loaded.
#pragma once
#include <cstdint>
#include <string>

// A step's budget in milliseconds; this one means no limit.
inline constexpr int32_t kNoLimit = 2147483647;

class tAsset {
public:
    tAsset(const std::string& assetName, float assetWeight);
    virtual ~tAsset();
    tAsset(const tAsset&) = delete;
    tAsset& operator=(const tAsset&) = delete;

    // One step of at most budgetMs; true when finished.
    virtual bool LoadStep(int32_t budgetMs) = 0;
    // 0..1; by default 1 when loaded, else 0.
    virtual float Progress();
    virtual bool IsLoaded();

    bool loaded = false;
    std::string name;
    std::string status = "Loading";
    float weight = 0;
    double time = 0;  // milliseconds spent in its steps, kept by whoever steps it
    int32_t steps = 0;
};
