/*
 * Turns one sideways offset per route node into a closed curve that can be sampled, searched and
 * given target speeds. The constructor first places the points, then a second pass takes each
 * one's direction, offset and curvature from its neighbours. The lookups by distance wrap into the
 * lap and search points_, which must stay in ascending distance. SetSpeeds works on a finished
 * line, and an empty line answers the lookups with zeros.
 */
#include "game/sim/qvracingline.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"

namespace {

V3D Unit2(float x, float y) {
    float l = std::sqrt(x * x + y * y);
    return l > 0 ? MakeV3D(x / l, y / l, 0) : MakeV3D(0, 0, 0);
}

}  // namespace

tRacingLine::tRacingLine(const tTrackRoute& route, const tInt32s& offsets) {
    const int32_t n = route.NodeCount();
    nodes_ = n;
    if (int32_t(offsets.size()) != n)
        ErrorF("Racing line has %d offsets for a route of %d nodes", {int32_t(offsets.size()), n});
    // nodes_ is already set, so SetSpeeds can still check its count against a line left empty
    // here.
    if (n < 3 || !(route.Length() > 0)) return;
    length_ = route.Length();
    std::vector<V3D> c(static_cast<size_t>(n)), dirs(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++) {
        // The first and last nodes ask for -1 and n, so this relies on NodePos wrapping its index.
        V3D p = route.NodePos(k).position, a = route.NodePos(k - 1).position, b = route.NodePos(k + 1).position;
        V3D u = Unit2(b.x - a.x, b.y - a.y);
        dirs[size_t(k)] = u;
        float o = float(offsets[size_t(k)]);
        // A positive offset moves the node along its direction turned from x towards y: direction
        // (1, 0) with offset 10 adds 10 to y.
        c[size_t(k)] = MakeV3D(p.x - u.y * o, p.y + u.x * o, 0);
    }
    auto C = [&](int32_t k) { return c[size_t(((k % n) + n) % n)]; };
    points_.resize(size_t(4 * n));
    for (int32_t k = 0; k < n; k++) {
        V3D p0 = C(k - 1), p1 = C(k), p2 = C(k + 1), p3 = C(k + 2);
        // Distances are the route's, not the curve's own length: a node at 100 with a span of 40
        // gives points at 100, 110, 120 and 130.
        float start = route.DistanceAtNode(k), span = route.SegmentLength(k);
        for (int32_t i = 0; i < 4; i++) {
            float t = float(i) / 4, t2 = t * t, t3 = t2 * t;
            auto blend = [&](float a0, float a1, float a2, float a3) {
                return 0.5f * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                               (3 * a1 - a0 - 3 * a2 + a3) * t3);
            };
            tLinePoint& pt = points_[size_t(4 * k + i)];
            pt.position = MakeV3D(blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y), 0);
            pt.distance = start + span * t;
            pt.offset = 0;
            pt.curvature = 0;
        }
    }
    // This needs a pass of its own, since the last point's neighbour is the first and all
    // positions must exist.
    const int32_t m = PointCount();
    tRoutePos prev;
    for (int32_t i = 0; i < m; i++) {
        tLinePoint& pt = points_[size_t(i)];
        const V3D& a = points_[size_t((i + m - 1) % m)].position;
        const V3D& b = points_[size_t((i + 1) % m)].position;
        float dx = b.x - a.x, dy = b.y - a.y;
        pt.direction = std::sqrt(dx * dx + dy * dy) > 0.001f ? Unit2(dx, dy) : dirs[size_t(i / 4)];
        tRoutePos at;
        // The search continues from the previous point's place; after a failure prev is cleared,
        // so the next point searches the whole route.
        bool found = prev.valid ? route.LocateNear(pt.position, prev, 3, at) : route.Locate(pt.position, at);
        pt.offset = found ? at.offset : 0.0f;
        prev = found ? at : tRoutePos();
        float ax = pt.position.x - a.x, ay = pt.position.y - a.y;
        float bx = b.x - pt.position.x, by = b.y - pt.position.y;
        // The unsigned angle between the segments before and after, divided by their mean length:
        // 0.1 radians between two segments of 10 gives about 0.01. The 0.001 keeps coincident
        // points from dividing by zero.
        float turn = std::fabs(std::atan2(ax * by - ay * bx, ax * bx + ay * by));
        pt.curvature = turn / (0.001f + 0.5f * (std::sqrt(ax * ax + ay * ay) + std::sqrt(bx * bx + by * by)));
    }
}

float tRacingLine::Wrap(float d) const {
    if (!(length_ > 0)) return 0;
    float w = std::fmod(d, length_);
    if (w < 0) w += length_;
    // A tiny negative d can round to exactly length_ once the length is added, which would lie
    // outside the lap.
    if (w >= length_) w = 0;
    return w;
}

int32_t tRacingLine::IndexAtDistance(float d) const {
    if (points_.empty()) return 0;
    d = Wrap(d);
    int32_t lo = 0, hi = PointCount() - 1;
    while (lo < hi) {
        // Rounding up makes lo = mid advance when two points remain; rounding down would loop
        // forever.
        int32_t mid = (lo + hi + 1) / 2;
        if (points_[size_t(mid)].distance <= d) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

tLineSample tRacingLine::SampleAt(float d) const {
    tLineSample s{};
    if (points_.empty()) return s;
    d = Wrap(d);
    int32_t i = IndexAtDistance(d), j = i + 1;
    const tLinePoint& a = points_[size_t(i)];
    float span;
    if (j >= PointCount()) {
        j = 0;
        // The closing segment runs past the lap's end: from 990 to a first point at 0 on a lap of
        // 1000, the span is 10.
        span = points_[0].distance + length_ - a.distance;
    } else {
        span = points_[size_t(j)].distance - a.distance;
    }
    const tLinePoint& b = points_[size_t(j)];
    float f = span > 0 ? std::clamp((d - a.distance) / span, 0.0f, 1.0f) : 0.0f;
    auto mix = [f](float p, float q) { return p + (q - p) * f; };
    s.position = MakeV3D(mix(a.position.x, b.position.x), mix(a.position.y, b.position.y), 0);
    s.direction = MakeV3D(mix(a.direction.x, b.direction.x), mix(a.direction.y, b.direction.y), 0);
    s.distance = d;
    s.offset = mix(a.offset, b.offset);
    s.curvature = a.curvature;
    return s;
}

float tRacingLine::DistanceOf(const V3D& p, float hint) const {
    if (points_.empty()) return 0;
    const int32_t m = PointCount();
    int32_t base = IndexAtDistance(hint);
    float best = 1e30f, result = 0;
    // Projects p onto each segment and keeps the closest, so a hint more than eight points off can
    // give the wrong stretch.
    for (int32_t s = -8; s <= 8; s++) {
        int32_t i = ((base + s) % m + m) % m, j = (i + 1) % m;
        const tLinePoint& a = points_[size_t(i)];
        const tLinePoint& b = points_[size_t(j)];
        float ex = b.position.x - a.position.x, ey = b.position.y - a.position.y;
        float l2 = ex * ex + ey * ey;
        float f = l2 > 0 ? std::clamp(((p.x - a.position.x) * ex + (p.y - a.position.y) * ey) / l2, 0.0f, 1.0f) : 0.0f;
        float qx = a.position.x + ex * f - p.x, qy = a.position.y + ey * f - p.y;
        float d2 = qx * qx + qy * qy;
        if (d2 < best) {
            best = d2;
            float span = b.distance - a.distance;
            if (span < 0) span += length_;
            result = a.distance + span * f;
        }
    }
    return Wrap(result);
}

float tRacingLine::MaxBetween(float far, float near) const {
    if (points_.empty()) return 0;
    const int32_t m = PointCount();
    int32_t i = IndexAtDistance(near), last = IndexAtDistance(far);
    float most = points_[size_t(i)].curvature;
    // Walks forward from near, so a far point with a lower index is reached across the lap's end:
    // 38, 39, 0, 1 on 40 points.
    for (int32_t k = 0; i != last && k < m; k++) {
        i = (i + 1) % m;
        most = std::max(most, points_[size_t(i)].curvature);
    }
    return most;
}

void tRacingLine::SetSpeeds(const tInt32s& speeds, float skill) {
    if (int32_t(speeds.size()) != nodes_)
        ErrorF("Racing line has %d speeds for a route of %d nodes", {int32_t(speeds.size()), nodes_});
    speeds_.clear();
    nextSpeed_.clear();
    skill_ = skill;
    // With no positive speed both lists stay empty, so HasSpeeds is false and NextSpeedPoint gives
    // -1.
    if (points_.empty() || std::none_of(speeds.begin(), speeds.end(), [](int32_t v) { return v > 0; })) return;
    const int32_t n = nodes_, m = PointCount();
    speeds_.assign(size_t(m), 0.0f);
    for (int32_t k = 0; k < n; k++) {
        float a = float(speeds[size_t(k)]), b = float(speeds[size_t((k + 1) % n)]);
        speeds_[size_t(4 * k)] = a > 0 ? a : 0.0f;
        // Points between nodes get a speed if both nodes have one: 40 and 60 give 45, 50 and 55.
        for (int32_t s = 1; s <= 3; s++)
            speeds_[size_t(4 * k + s)] = a >= 1 && b >= 1 ? a + 0.25f * (b - a) * float(s) : 0.0f;
    }
    nextSpeed_.assign(size_t(m), -1);
    int32_t next = -1;
    // Goes backwards over two laps: the first finds the speed point that follows the lap's end,
    // the second stores. A point with a speed is its own next.
    for (int32_t k = 2 * m - 1; k >= 0; k--) {
        int32_t i = k % m;
        if (speeds_[size_t(i)] > 0) next = i;
        if (k < m) nextSpeed_[size_t(i)] = next;
    }
}
