// The computer drivers' racing line: one sideways offset per route node turned into a closed
// Catmull-Rom curve of four points per node. Each point knows its distance along the route, its
// direction, its offset from the route's centre line and its curvature, and may carry a target
// speed that the drivers brake for.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "game/track/qvlevel.h"
#include "game/track/qvtrackroute.h"

// Lines given in place of a level's own (a headless run's lines file).
using tLevelLines = std::vector<tLevelLine>;

struct tLinePoint {
    V3D position;   // z 0
    V3D direction;  // unit, ground plane
    float distance;
    float offset;   // sideways from the route's centre line, 0 where the route search failed
    float curvature;
};
static_assert(sizeof(tLinePoint) == 44);

struct tLineSample {
    V3D position;
    V3D direction;  // interpolated, not renormalised
    float distance;
    float offset;
    float curvature;  // of the point before
};

class tRacingLine {
public:
    tRacingLine() = default;
    // An empty line for a route of fewer than 3 nodes or of length 0; an offset count other
    // than the node count is an error.
    tRacingLine(const tTrackRoute& route, const tInt32s& offsets);

    int32_t PointCount() const { return int32_t(points_.size()); }
    const tLinePoint& Point(int32_t i) const { return points_[size_t(i)]; }
    float Length() const { return length_; }
    // The last point whose distance is at most d (wrapped into the lap).
    int32_t IndexAtDistance(float d) const;
    tLineSample SampleAt(float d) const;
    // The line distance nearest to p, searched over 17 segments round the hint.
    float DistanceOf(const V3D& p, float hint) const;
    // The sharpest curvature from the point at near to the point at far, wrapping.
    float MaxBetween(float far, float near) const;

    // One speed per route node (0 or less: none); a count other than the node count is an error.
    void SetSpeeds(const tInt32s& speeds, float skill);
    bool HasSpeeds() const { return !speeds_.empty(); }
    float Skill() const { return skill_; }
    float SpeedAt(int32_t i) const { return speeds_.empty() ? 0.0f : speeds_[size_t(i)]; }
    int32_t NextSpeedPoint(int32_t i) const { return nextSpeed_.empty() ? -1 : nextSpeed_[size_t(i)]; }

private:
    float Wrap(float d) const;

    std::vector<tLinePoint> points_;
    std::vector<float> speeds_;
    std::vector<int32_t> nextSpeed_;
    float skill_ = 0;
    float length_ = 0;
    int32_t nodes_ = 0;
};
