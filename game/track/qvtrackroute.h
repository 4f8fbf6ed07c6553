// The route of a track: the closed loop of the level's route nodes with the road's half-widths,
// for the distance along a lap and for placing a point on the road. Segment i runs from node i
// to node i + 1, the last one back to node 0. Only x and y are used.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/core/vemaths.h"
#include "game/track/qvlevel.h"

// A place on the route; cleared, every field is 0 and it is not valid.
struct tRoutePos {
    int32_t segment = 0;
    float t = 0;         // 0..1 along the segment
    float offset = 0;    // sideways from the centre line, left positive
    float distSq = 0;    // squared distance to the segment
    float distance = 0;  // along the route
    uint8_t valid = 0;
    void Clear() { *this = tRoutePos(); }
};

// The result of Advance.
struct tRoutePoint {
    tRoutePos pos;
    V3D position;
    V3D direction;  // unit, z 0
    float halfWidth = 0;
    bool valid = false;
};

class tTrackRoute {
public:
    tTrackRoute() = default;
    // Every [route] node of the level, in order.
    explicit tTrackRoute(const tLevel& level);

    void AddNode(const tRouteNode& node);
    int32_t NodeCount() const { return static_cast<int32_t>(nodes_.size()); }
    // Node i modulo the count (negative i counts from the end); a zero record with no nodes.
    tRouteNode NodePos(int32_t i) const;

    // The nearest segment over the whole route; false (and a cleared position) when none.
    bool Locate(const V3D& p, tRoutePos& out) const;
    // Only the previous segment and radius segments each side of it, when the previous position
    // allows; otherwise Locate.
    bool LocateNear(const V3D& p, const tRoutePos& previous, int32_t radius, tRoutePos& out) const;
    // The point d ahead of a position, wrapping over the lap.
    bool Advance(const tRoutePos& position, float d, tRoutePoint& out) const;
    // The projection of p on segment i.
    bool Project(int32_t segment, const V3D& p, tRoutePos& out) const;

    float DistanceAtNode(int32_t i) const;
    float SegmentLength(int32_t i) const;
    float Length() const;

private:
    void Measure() const;
    void Consider(int32_t segment, const V3D& p, tRoutePos& best, bool& found) const;

    std::vector<tRouteNode> nodes_;
    mutable std::vector<float> lengths_;
    mutable std::vector<float> starts_;
    mutable float total_ = 0;
    mutable bool dirty_ = true;
};
