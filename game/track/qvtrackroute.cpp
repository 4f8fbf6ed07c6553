/*
 * Measures a closed loop of nodes and finds where a point lies against it. Adding a node marks the
 * cached segment lengths and start distances stale, and Measure rebuilds them for the next query
 * that needs them. Locate and LocateNear put candidate segments through Consider, which projects
 * the point on each and keeps the nearest; Advance walks on from such a position. The caches are
 * filled inside const methods, so queries from two threads on one route need a lock.
 */
#include "game/track/qvtrackroute.h"

#include <cmath>

tTrackRoute::tTrackRoute(const tLevel& level) {
    for (const tRouteNode& n : level.route) AddNode(n);
}

void tTrackRoute::AddNode(const tRouteNode& node) {
    tRouteNode n = node;
    // Lengths and projections ignore height, so it is dropped here, and Advance gives points at z
    // 0.
    n.position.z = 0;
    n.position.w = 0;
    nodes_.push_back(n);
    dirty_ = true;
}

tRouteNode tTrackRoute::NodePos(int32_t i) const {
    int32_t n = NodeCount();
    if (n == 0) return tRouteNode();
    i %= n;
    if (i < 0) i += n;
    return nodes_[size_t(i)];
}

void tTrackRoute::Measure() const {
    if (!dirty_) return;
    size_t n = nodes_.size();
    lengths_.assign(n, 0);
    starts_.assign(n, 0);
    total_ = 0;
    for (size_t i = 0; i < n; i++) {
        const V3D& a = nodes_[i].position;
        const V3D& b = nodes_[(i + 1) % n].position;
        float dx = b.x - a.x, dy = b.y - a.y;
        lengths_[i] = std::sqrt(dx * dx + dy * dy);
        starts_[i] = total_;
        total_ += lengths_[i];
    }
    dirty_ = false;
}

float tTrackRoute::Length() const {
    Measure();
    return total_;
}

float tTrackRoute::SegmentLength(int32_t i) const {
    Measure();
    return i >= 0 && i < NodeCount() ? lengths_[size_t(i)] : 0.0f;
}

float tTrackRoute::DistanceAtNode(int32_t i) const {
    int32_t n = NodeCount();
    if (n < 2) return 0;
    Measure();
    i %= n;
    if (i < 0) i += n;
    return starts_[size_t(i)];
}

bool tTrackRoute::Project(int32_t segment, const V3D& p, tRoutePos& out) const {
    out.Clear();
    int32_t n = NodeCount();
    if (n < 2 || segment < 0 || segment >= n) return false;
    Measure();
    const V3D& a = nodes_[size_t(segment)].position;
    const V3D& b = nodes_[size_t((segment + 1) % n)].position;
    float dx = b.x - a.x, dy = b.y - a.y;
    float lenSq = dx * dx + dy * dy;
    // A segment shorter than 0.001 is refused, which keeps both divisions below away from zero.
    if (lenSq < 1e-6f) return false;
    float t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / lenSq;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    float cx = a.x + t * dx, cy = a.y + t * dy;
    float ex = p.x - cx, ey = p.y - cy;
    float length = lengths_[size_t(segment)];
    out.segment = segment;
    out.t = t;
    out.distSq = ex * ex + ey * ey;
    // The cross product over the length is the signed sideways distance. On a segment from (0,0)
    // to (10,0), the point (12,3) clamps to t = 1 with distSq 4 + 9 = 13, yet its offset is 3, as
    // the part along the road drops out.
    out.offset = (ey * dx - ex * dy) / length;
    out.distance = starts_[size_t(segment)] + t * length;
    out.valid = 1;
    return true;
}

void tTrackRoute::Consider(int32_t segment, const V3D& p, tRoutePos& best, bool& found) const {
    tRoutePos candidate;
    if (!Project(segment, p, candidate)) return;
    // The margin lets the first segment considered win a near tie, such as a point nearest to a
    // shared node. LocateNear considers the previous segment first, so a position there does not
    // flicker between neighbours.
    if (!found || candidate.distSq < best.distSq - 0.0001f) {
        best = candidate;
        found = true;
    }
}

bool tTrackRoute::Locate(const V3D& p, tRoutePos& out) const {
    tRoutePos best;
    bool found = false;
    for (int32_t i = 0; i < NodeCount(); i++) Consider(i, p, best, found);
    out = found ? best : tRoutePos();
    return found;
}

bool tTrackRoute::LocateNear(const V3D& p, const tRoutePos& previous, int32_t radius, tRoutePos& out) const {
    int32_t n = NodeCount();
    if (!previous.valid || previous.segment < 0 || previous.segment >= n || radius >= n) return Locate(p, out);
    tRoutePos best;
    bool found = false;
    Consider(previous.segment, p, best, found);
    for (int32_t k = 1; k <= radius; k++) {
        Consider((previous.segment + k) % n, p, best, found);
        Consider(((previous.segment - k) % n + n) % n, p, best, found);
    }
    out = found ? best : tRoutePos();
    return found;
}

bool tTrackRoute::Advance(const tRoutePos& position, float d, tRoutePoint& out) const {
    out = tRoutePoint();
    int32_t n = NodeCount();
    if (!position.valid || n < 2 || position.segment < 0 || position.segment >= n) return false;
    Measure();
    if (total_ <= 0) return false;
    if (d < 0) d = 0;
    if (d >= total_) d = std::fmod(d, total_);
    int32_t segment = position.segment;
    float t0 = position.t < 0 ? 0 : (position.t > 1 ? 1 : position.t);
    // Up to n segments are passed, since a start in mid-segment can wrap back to the same one. On
    // a square of side 10, from segment 0 at t 0.5 with d = 38, the walk uses up 5 + 10 + 10 + 10
    // and ends in segment 0 with 3 left, so t is 0.3. Zero-length segments use up nothing and are
    // stepped over.
    for (int32_t k = 0; k < n; k++) {
        float remain = (1 - t0) * lengths_[size_t(segment)];
        if (remain > d) break;
        d -= remain;
        segment = (segment + 1) % n;
        t0 = 0;
    }
    float length = lengths_[size_t(segment)];
    if (length <= 0) return false;
    float t = t0 + d / length;
    if (t > 1) t = 1;
    const tRouteNode& a = nodes_[size_t(segment)];
    const tRouteNode& b = nodes_[size_t((segment + 1) % n)];
    out.position = MakeV3D(a.position.x + t * (b.position.x - a.position.x),
                           a.position.y + t * (b.position.y - a.position.y),
                           a.position.z + t * (b.position.z - a.position.z));
    out.direction = MakeV3D((b.position.x - a.position.x) / length, (b.position.y - a.position.y) / length, 0);
    out.halfWidth = a.halfWidth + t * (b.halfWidth - a.halfWidth);
    Project(segment, out.position, out.pos);
    out.valid = true;
    return true;
}
