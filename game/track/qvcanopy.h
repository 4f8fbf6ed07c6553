// The canopy of a track's trees: leaves that cars can drive on and hide under. Each tree's
// leaves are an ellipsoid between its base and top heights over its foot; a grid of 32-unit
// cells over the leaves finds the trees near a point. Built on the first query.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/vemaths.h"
#include "game/track/qvlevel.h"
#include "game/track/qvlevelparts.h"

// The ground's z at a world point (x, y), as the track answers it.
using tGroundHeightAt = std::function<float(float x, float y)>;

class tCanopyGrid {
public:
    // The trees of a level (none without one) with their feet on the ground.
    void Build(const tLevel* level, const tGroundHeightAt& groundAt);
    bool Built() const { return built_; }

    bool AnyTreesAt(float x, float y) const;
    // The z of the highest leaves over (x, y) (dense trees only when asked), with a little
    // value noise on the surface; false when no leaves are there.
    bool CanopyHeight(float x, float y, bool onlyDense, float& z) const;
    // Whether the point lies inside some tree's leaves.
    bool InLeaves(const V3D& p) const;

    int32_t Count() const { return static_cast<int32_t>(trees_.size()); }
    float FootZ(int32_t i) const { return footZ_[size_t(i)]; }
    bool Dense(int32_t i) const { return dense_[size_t(i)] != 0; }

private:
    std::vector<tTreePlace> trees_;
    std::vector<float> footZ_;
    std::vector<uint8_t> dense_;
    tCellGrid grid_;
    bool built_ = false;
};

// The leaves' noise at a point: bilinear value noise over a 6-unit lattice, times 2.5.
float CanopyNoise(float x, float y);
