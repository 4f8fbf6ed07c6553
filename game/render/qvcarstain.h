// Car stains: oil and mud thrown by a car's wheels onto the body voxels they can reach, and dirt
// or a projectile's splash where it strikes, painted into a splat layer laid over the body model
// until water washes them off. A stain voxel keeps the shade of the voxel it covers, so the
// body's light shows through.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/video/vesplat.h"
#include "game/shell/qvconfigfile.h"

enum tCarStains : uint8_t { csOff = 0, csLocal = 1, csAll = 2 };
enum tStainLiquid : uint8_t { slOil = 0, slMud = 1, slDirt = 2 };
inline constexpr int32_t kStainLiquids = 3;
inline constexpr int32_t kStainRoom = 300;

// "off", "on" or "all" in any case; false for anything else.
bool ParseStainSetting(const std::string& text, tCarStains& mode);
// A liquid's parameter text, "%d:%d:%d:%d:RRGGBB", and its reading (false when a part is out
// of its range).
std::string StainKey(const tStainParams& params);
bool StainCacheEntry(const std::string& text, tStainParams& params);
// The liquids as they stand before any setting: oil and mud as the settings give them, dirt.
std::array<tStainParams, kStainLiquids> DefaultStainLiquids();

// Where the wheels sit on the body, in voxels from its centre: along the length (front axle
// first), across (half the track) and whether the wheels sit below the body.
struct tStainWheels {
    float axleFront = -8, axleRear = 8, halfTrack = 7;
    bool low = true;
};

class tCarStain {
public:
    void Create(uint32_t seed, const std::array<tStainParams, kStainLiquids>& liquids);
    // For a new body (the first one too): the reach lists, a fresh layer on the model, and the
    // stains already there carried over where the new body has a voxel for them.
    void Rebuild(const tSplatVolume& body, tSplatModel& model, const tStainWheels& wheels);
    // Stains under a wheel (0..3): amount in 256ths of a voxel.
    void StainAt(int32_t wheel, tStainLiquid liquid, int32_t amount);
    // Removes, one in four each call, the stains below a water line this many voxels up from
    // the body's bottom.
    void Wash(float waterVoxels);
    // Stains where a ray in body voxels first meets the body's surface; false when it misses.
    bool ImpactStain(const V3D& from, const V3D& to, tStainLiquid liquid);

    int32_t StainCount() const { return int32_t(marks_.size()); }
    int32_t ReachCount(tStainLiquid liquid, int32_t wheel) const;
    int32_t NearCount(int32_t wheel) const { return int32_t(near_[size_t(wheel & 3)].size()); }
    const tSplatModel* Model() const { return model_; }
    // The liquid painted at a body cell, -1 when none.
    int32_t StainOf(int32_t x, int32_t y, int32_t z) const;
    uint32_t Below(uint32_t n);

private:
    struct tReach {
        uint16_t cell;
        uint8_t rank;
    };
    struct tMark {
        uint8_t x, y, z, liquid, shade;
    };
    int32_t Cell(int32_t x, int32_t y, int32_t z) const { return (z * sizeY_ + y) * sizeX_ + x; }
    bool Inside(int32_t x, int32_t y, int32_t z) const {
        return x >= 0 && y >= 0 && z >= 0 && x < sizeX_ && y < sizeY_ && z < sizeZ_;
    }
    void Paint(int32_t x, int32_t y, int32_t z, tStainLiquid liquid, uint8_t shade);
    int32_t KeyFor(tStainLiquid liquid, uint8_t shade);
    void RefreshLayer();

    uint32_t random_ = 1;
    std::array<tStainParams, kStainLiquids> liquids_{};
    std::array<std::array<std::vector<tReach>, 4>, 2> reach_;  // oil, mud
    std::array<std::vector<uint16_t>, 4> near_;                // mud: cells beside reachable ones
    std::vector<tMark> marks_;
    std::vector<int16_t> markAt_;  // per cell: index in marks_, -1 none
    std::vector<uint8_t> flags_;   // per cell: 1 surface, 2 stainable
    std::vector<uint8_t> shade_;
    std::array<int32_t, kStainLiquids> material_{-1, -1, -1};
    std::array<std::array<int16_t, 16>, kStainLiquids> keys_{};
    int32_t sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0;
    tSplatModel* model_ = nullptr;
    size_t layer_ = 0;
    std::array<float, 16> shadeLight_{};
    bool noticed_ = false;
};
