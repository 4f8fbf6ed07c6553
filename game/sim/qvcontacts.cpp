/*
 * Finds where cars touch one another, solid outlines, fences, round props and the map's border,
 * and turns those touches into changes of velocity, spin and place. A car is reduced to a tBody
 * for overlap tests and a tRigidBody copy for impulses; overlaps fill a tContactList,
 * SolveContacts changes the copies in place, and WriteBack hands their velocity and spin to the
 * car. Positions are corrected separately, so a push adds no speed. Contact normals point from
 * body A towards body B, or from the car into a fixed obstacle. Heights grow downwards: a body's
 * bottom has a larger z than its top.
 */
#include "game/sim/qvcontacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvsimclock.h"
#include "game/sound/qvcarsound.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvterraintypes.h"

// The per-car counts are indexed by the car's place in the array passed to CollideCarPairs, not by
// tCar::index.
tPairCounters CarPairCounters;
int32_t CarContactCount[kMaxTouchCars] = {};
float LastContactSound = 0;
int32_t ContactSounds = 0;

namespace {

// Penetration up to kSlop is left in place, so resting contacts persist instead of flickering
// between touch and gap. Contacts closing slower than kBounceFrom are only stopped, not bounced.
constexpr float kSlop = 0.05f;
constexpr float kBounceFrom = 20.0f;

float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Velocity of a body's point: its linear velocity plus spin x r, which in the plane is (-spin ry,
// spin rx). A null body is a fixed obstacle and yields zero.
void PointVelocity(const tRigidBody* b, float px, float py, float& vx, float& vy) {
    vx = vy = 0;
    if (!b) return;
    float rx = px - b->x, ry = py - b->y;
    vx = b->vx - b->spin * ry;
    vy = b->vy + b->spin * rx;
}

// Speed change along n at the point per unit of impulse, the inverse of the effective mass. The
// farther the line of n passes from the centre, the larger it gets, because the impulse also turns
// the body. Null adds 0, as if infinitely heavy.
float MassAlong(const tRigidBody* b, float px, float py, float nx, float ny) {
    if (!b) return 0;
    float rn = Cross(px - b->x, py - b->y, nx, ny);
    return b->invMass + rn * rn * b->invInertia;
}

// The closing speed of A towards B along a direction at a point (positive: approaching).
float Closing(const tContact& c, float dx, float dy) {
    float ax, ay, bx, by;
    PointVelocity(c.a, c.px, c.py, ax, ay);
    PointVelocity(c.b, c.px, c.py, bx, by);
    return (ax - bx) * dx + (ay - by) * dy;
}

// ---- rounded boxes and polygons ----

void ToLocal(const tBody& b, float px, float py, float& u, float& v) {
    // The projections are distances only because (ax, ay) and (bx, by) are perpendicular unit
    // vectors, as CarBody makes them.
    float dx = px - b.cx, dy = py - b.cy;
    u = dx * b.ax + dy * b.ay;
    v = dx * b.bx + dy * b.by;
}

}  // namespace

// The box is a core rectangle grown by the radius. On a hit this gives the nearest surface point,
// the outward normal and the depth; on a miss those outputs stay unwritten.
bool InsideBody(const tBody& b, float px, float py, float& sx, float& sy, float& nx, float& ny,
                float& depth) {
    float u, v;
    ToLocal(b, px, py, u, v);
    // Clamping finds the core's nearest point. With half length 10, radius 2 and a point at u =
    // 11, v = 0, that is u = 10, so the distance is 1, the depth 1 and the surface at 12.
    float qu = std::clamp(u, -b.halfLength, b.halfLength), qv = std::clamp(v, -b.halfWidth, b.halfWidth);
    float du = u - qu, dv = v - qv;
    float d2 = du * du + dv * dv;
    if (d2 >= b.radius * b.radius) return false;
    float lu, lv;  // outward normal, local
    if (d2 > 1e-12f) {
        float d = std::sqrt(d2);
        lu = du / d;
        lv = dv / d;
        depth = b.radius - d;
    } else {
        // Inside the core the distance is zero and gives no direction, so the nearest side
        // supplies the normal. The depth covers the way to the core's side plus the radius.
        float eu = b.halfLength - std::fabs(u), ev = b.halfWidth - std::fabs(v);
        if (eu <= ev) {
            lu = u >= 0 ? 1.0f : -1.0f;
            lv = 0;
            depth = eu + b.radius;
        } else {
            lu = 0;
            lv = v >= 0 ? 1.0f : -1.0f;
            depth = ev + b.radius;
        }
    }
    nx = lu * b.ax + lv * b.bx;
    ny = lu * b.ay + lv * b.by;
    sx = px + nx * depth;
    sy = py + ny * depth;
    return true;
}

namespace {

// The four points on the rounded corners, half-way round each arc.
void BodyCorners(const tBody& b, float xs[4], float ys[4]) {
    // The cosine of 45 degrees times the radius, so each point lies exactly one radius from its
    // core corner, on the arc. Bit 0 of i picks the end and bit 1 the side.
    const float k = b.radius * 0.70710678f;
    for (int32_t i = 0; i < 4; i++) {
        float su = (i & 1) ? 1.0f : -1.0f, sv = (i & 2) ? 1.0f : -1.0f;
        float u = su * (b.halfLength + k), v = sv * (b.halfWidth + k);
        xs[i] = b.cx + u * b.ax + v * b.bx;
        ys[i] = b.cy + u * b.ay + v * b.by;
    }
}

// Half the core's width as seen along a unit direction. The radius is left out, being the same in
// every direction; callers add it.
float BodyExtent(const tBody& b, float nx, float ny) {
    return std::fabs(b.halfLength * (b.ax * nx + b.ay * ny)) +
           std::fabs(b.halfWidth * (b.bx * nx + b.by * ny));
}

// A convex outline (corners in either order) with its outward normals.
struct tOutline {
    float x[kMaxPolygonCorners], y[kMaxPolygonCorners];
    float nx[kMaxPolygonCorners], ny[kMaxPolygonCorners];
    int32_t n = 0;
    float cx = 0, cy = 0;
};

// Corners beyond kMaxPolygonCorners are dropped. The centre is the mean of the corners, not the
// centre of area.
void MakeOutline(tOutline& o, const float* xs, const float* ys, int32_t n) {
    o.n = std::min(n, kMaxPolygonCorners);
    float area = 0;
    o.cx = o.cy = 0;
    for (int32_t i = 0; i < o.n; i++) {
        o.x[i] = xs[i];
        o.y[i] = ys[i];
        o.cx += xs[i];
        o.cy += ys[i];
        int32_t k = (i + 1) % o.n;
        area += xs[i] * ys[k] - xs[k] * ys[i];
    }
    if (o.n > 0) {
        o.cx /= float(o.n);
        o.cy /= float(o.n);
    }
    // The sum is twice the signed area, and its sign tells the winding, so normals point outwards
    // for either order. Corners (0,0), (1,0), (1,1) give +1, and the first edge's normal becomes
    // (0,-1), away from the third corner.
    float sign = area >= 0 ? 1.0f : -1.0f;
    for (int32_t i = 0; i < o.n; i++) {
        int32_t k = (i + 1) % o.n;
        float dx = o.x[k] - o.x[i], dy = o.y[k] - o.y[i], l = std::sqrt(dx * dx + dy * dy);
        // An edge of zero length gets a zero normal, which the overlap tests take as the mark to
        // skip it.
        o.nx[i] = l > 0 ? sign * dy / l : 0;
        o.ny[i] = l > 0 ? -sign * dx / l : 0;
    }
}

// A point inside the outline: the nearest edge's outward normal and the depth.
bool InsideOutline(const tOutline& o, float px, float py, float& nx, float& ny, float& depth) {
    float best = 1e30f;
    int32_t edge = -1;
    for (int32_t i = 0; i < o.n; i++) {
        if (o.nx[i] == 0 && o.ny[i] == 0) continue;
        // Distance from the point in to the edge's line. Being convex, the outline excludes the
        // point as soon as one edge has it on or beyond its line.
        float d = (o.x[i] - px) * o.nx[i] + (o.y[i] - py) * o.ny[i];
        if (d <= 0) return false;
        if (d < best) {
            best = d;
            edge = i;
        }
    }
    // No usable edge, as in an empty or fully collapsed outline, counts as outside.
    if (edge < 0) return false;
    nx = o.nx[edge];
    ny = o.ny[edge];
    depth = best;
    return true;
}

// Separating axes of a rounded box against a convex outline: normal from the box to the outline.
bool BodyOverlapsOutline(const tBody& b, const tOutline& o, float& nx, float& ny, float& depth) {
    depth = 1e30f;
    // Projects both shapes on a unit axis and returns false on a gap, which ends the whole test.
    // Otherwise it keeps the shorter way out: a box spanning 0 to 10 against an outline spanning 8
    // to 20 has ahead 2 and behind 20, so the depth is 2 and the normal +u.
    auto axis = [&](float ux, float uy) {
        float lo = 1e30f, hi = -1e30f;
        for (int32_t i = 0; i < o.n; i++) {
            float p = o.x[i] * ux + o.y[i] * uy;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        float c = b.cx * ux + b.cy * uy, e = BodyExtent(b, ux, uy) + b.radius;
        float ahead = c + e - lo, behind = hi - (c - e);
        if (ahead <= 0 || behind <= 0) return false;
        if (ahead < depth) {
            depth = ahead;
            nx = ux;
            ny = uy;
        }
        if (behind < depth) {
            depth = behind;
            nx = -ux;
            ny = -uy;
        }
        return true;
    };
    if (!axis(b.ax, b.ay) || !axis(b.bx, b.by)) return false;
    for (int32_t i = 0; i < o.n; i++)
        if ((o.nx[i] != 0 || o.ny[i] != 0) && !axis(o.nx[i], o.ny[i])) return false;
    return true;
}

// SetMotion is called only when the solver changed something. The z and w of the velocity are
// kept, since contacts act in the ground plane alone.
void WriteBack(tCar& car, const tRigidBody& b) {
    if (b.vx != car.velocity.x || b.vy != car.velocity.y || b.spin != car.spin)
        car.SetMotion(MakeV3D(b.vx, b.vy, car.velocity.z, car.velocity.w), b.spin);
}

// Pushes a car out of a fixed obstacle along the deepest contact.
void PushOut(tCar& car, const tContactList& list, float& allowance) {
    // Only the deepest contact moves the car; several contacts on one wall would otherwise add up
    // to too long a push.
    int32_t k = DeepestContact(list);
    if (k < 0) return;
    const tContact& c = list.items[k];
    if (c.depth <= kSlop) return;
    // Corrects 80 percent of the depth beyond the slop, within the allowance left: a depth of 1.05
    // moves the car by 0.8. The minus signs below follow from the normal pointing into the
    // obstacle.
    float s = std::min(0.8f * (c.depth - kSlop), allowance);
    if (s <= 0) return;
    allowance -= s;
    car.position.x -= c.nx * s;
    car.position.y -= c.ny * s;
}

// The model's length (32 without a voxel body) and its half track, times scale and fit.
float CarCircleRadius(const tCar& car) {
    const tCarChassis& ch = car.Chassis();
    float fit = World.fit;
    float length = ch.hasBody ? 2 * ch.bodyHalf.x : 32.0f;
    // The half track is already half a width, so only the length is halved. With the defaults and
    // a fit of 1 the circle reaches the corner at (16, 7), about 17.5.
    float a = 0.5f * length * ch.scale * fit, b = ch.scale * ch.halfTrack * fit;
    return std::sqrt(a * a + b * b);
}

// Whether a car's bottom is below an obstacle's top (the obstacle standing on the ground at
// the car).
bool BelowTop(const tCar& car, const tBody& body, float height) {
    // With the ground at z = 100 and a height of 30 the top is at 70: a bottom at 80 can hit, one
    // at 60 passes over.
    return body.bottom > car.GroundHeight() - height;
}

}  // namespace

void ReportCarPairs() {
    InfoF("car pairs: tested=%d hits=%d", {CarPairCounters.tested, CarPairCounters.hits});
}

// A full list silently drops further contacts. The contact keeps the body pointers, so both bodies
// must outlive the solving.
void AddContact(tContactList& list, float px, float py, float nx, float ny, float depth, tRigidBody* a,
                tRigidBody* b, bool noBounce) {
    if (list.count >= kMaxContacts) return;
    tContact& c = list.items[list.count++];
    c = tContact{};
    c.px = px;
    c.py = py;
    c.nx = nx;
    c.ny = ny;
    c.depth = depth;
    c.a = a;
    c.b = b;
    c.noBounce = noBounce;
}

// Applies impulses contact by contact, repeating because each one disturbs the others. The bodies
// are changed in place. The result is the largest closing speed before solving: negative when
// everything is separating, 0 for an empty list. Depth plays no part here.
float SolveContacts(tContactList& list, float friction, float bounce) {
    // Per contact the lever arms of both bodies across the normal and the tangent.
    struct tArms {
        float anA, atA, anB, atB, invN, invT;
    };
    tArms arms[kMaxContacts];
    float largest = 0;
    for (int32_t i = 0; i < list.count; i++) {
        tContact& c = list.items[i];
        // The tangent is the normal turned by a quarter, so sliding either way shows as a signed
        // speed along it.
        float tx = -c.ny, ty = c.nx;
        tArms& a = arms[i];
        a = tArms{};
        if (c.a) {
            float rx = c.px - c.a->x, ry = c.py - c.a->y;
            a.anA = Cross(rx, ry, c.nx, c.ny);
            a.atA = Cross(rx, ry, tx, ty);
        }
        if (c.b) {
            float rx = c.px - c.b->x, ry = c.py - c.b->y;
            a.anB = Cross(rx, ry, c.nx, c.ny);
            a.atB = Cross(rx, ry, tx, ty);
        }
        c.approach = Closing(c, c.nx, c.ny);
        c.normalMass = MassAlong(c.a, c.px, c.py, c.nx, c.ny) + MassAlong(c.b, c.px, c.py, c.nx, c.ny);
        c.tangentMass = MassAlong(c.a, c.px, c.py, tx, ty) + MassAlong(c.b, c.px, c.py, tx, ty);
        // The target is a closing speed, hence negative for a rebound: approaching at 50 with
        // bounce 0.2 aims for -10, while approaching at 15 aims for 0. It is fixed before the
        // passes, as the impulses change the speeds.
        c.bounceTarget = (c.approach >= kBounceFrom && !c.noBounce) ? -bounce * c.approach : 0.0f;
        c.normalImpulse = c.tangentImpulse = 0;
        a.invN = c.normalMass > 0 ? 1 / c.normalMass : 0;
        a.invT = c.tangentMass > 0 ? 1 / c.tangentMass : 0;
        if (i == 0 || c.approach > largest) largest = c.approach;
    }
    // Takes the place of a null body, so the updates below need no null checks.
    tRigidBody still;
    for (int32_t pass = 0; pass < 12; pass++) {
        // A pass that changes no impulse leaves every later pass the same: done.
        bool changed = false;
        for (int32_t i = 0; i < list.count; i++) {
            tContact& c = list.items[i];
            if (c.normalMass <= 0) continue;
            const tArms& a = arms[i];
            tRigidBody& A = c.a ? *c.a : still;
            tRigidBody& B = c.b ? *c.b : still;
            float tx = -c.ny, ty = c.nx;
            // The closing speed: point velocity v + spin x r, of A against B.
            float vn = (A.vx - B.vx) * c.nx + (A.vy - B.vy) * c.ny + A.spin * a.anA - B.spin * a.anB;
            float old = c.normalImpulse;
            // The running total is clamped, not the single step, so a later pass may take back
            // impulse that proved too much, yet the contact never pulls. From a total of 5, a step
            // of -8 ends at 0 and applies j = -5.
            c.normalImpulse = std::max(0.0f, old + (vn - c.bounceTarget) * a.invN);
            float j = c.normalImpulse - old;
            changed |= j != 0;
            A.vx -= j * c.nx * A.invMass;
            A.vy -= j * c.ny * A.invMass;
            A.spin -= j * a.anA * A.invInertia;
            B.vx += j * c.nx * B.invMass;
            B.vy += j * c.ny * B.invMass;
            B.spin += j * a.anB * B.invInertia;
            if (c.tangentMass <= 0) continue;
            float vt = (A.vx - B.vx) * tx + (A.vy - B.vy) * ty + A.spin * a.atA - B.spin * a.atB;
            // Friction comes after the normal step because its limit follows the current normal
            // impulse. The total is clamped here as well, so a limit that shrinks also draws back
            // earlier friction.
            float limit = friction * c.normalImpulse;
            old = c.tangentImpulse;
            c.tangentImpulse = std::clamp(old + vt * a.invT, -limit, limit);
            j = c.tangentImpulse - old;
            changed |= j != 0;
            A.vx -= j * tx * A.invMass;
            A.vy -= j * ty * A.invMass;
            A.spin -= j * a.atA * A.invInertia;
            B.vx += j * tx * B.invMass;
            B.vy += j * ty * B.invMass;
            B.spin += j * a.atB * B.invInertia;
        }
        if (!changed) break;
    }
    return largest;
}

// Returns -1 for an empty list; among equal depths the first wins.
int32_t DeepestContact(const tContactList& list) {
    int32_t best = -1;
    for (int32_t i = 0; i < list.count; i++)
        if (best < 0 || list.items[i].depth > list.items[best].depth) best = i;
    return best;
}

tBody CarBody(const tCar& car) {
    const tCarChassis& ch = car.Chassis();
    tBody b;
    tCarBoxSize size = car.BoxSize();
    float hz = size.halfHeight;
    b.radius = size.radius;
    b.halfLength = size.halfLength;
    b.halfWidth = size.halfWidth;
    float s = std::sin(car.heading), c = std::cos(car.heading);
    // The box's centre may lie off the car's place, so the offset is turned with the heading.
    b.cx = car.position.x + size.centreAlong * c - size.centreAcross * s;
    b.cy = car.position.y + size.centreAlong * s + size.centreAcross * c;
    b.ax = c;
    b.ay = s;
    b.bx = -s;
    b.by = c;
    float underside = car.position.z + ch.rideHeight / 2;
    // In the air, or while groundHold runs, the bottom is the underside itself; otherwise it is
    // midway between underside and ground. At z = 100, ride height 10.5 and ground 110.5, the
    // underside is 105.25 and the bottom 107.875.
    float base = (car.airborne || car.groundHold > 0) ? underside : (underside + car.GroundHeight()) / 2;
    b.bottom = base;
    b.top = base - 2 * hz;
    b.bound = size.bound;
    return b;
}

// The car turns about its place, not the box's centre, so lever arms start there. A mass of zero
// or less gives no inverse mass, and impulses then leave its linear velocity alone.
tRigidBody CarRigidBody(const tCar& car) {
    tRigidBody r;
    r.x = car.position.x;
    r.y = car.position.y;
    r.vx = car.velocity.x;
    r.vy = car.velocity.y;
    r.spin = car.spin;
    r.invMass = car.mass > 0 ? 1 / car.mass : 0;
    r.invInertia = car.InverseInertia();
    return r;
}

// A cheap circle test comes first, then the side directions of both boxes as separating axes. The
// axis of least penetration gives the depth and a normal from a to b; with the centres level on
// that axis the positive direction is taken.
bool BodiesOverlap(const tBody& a, const tBody& b, float& nx, float& ny, float& depth) {
    float dx = b.cx - a.cx, dy = b.cy - a.cy;
    float reach = a.bound + b.bound;
    if (dx * dx + dy * dy > reach * reach) return false;
    const float axes[4][2] = {{a.ax, a.ay}, {a.bx, a.by}, {b.ax, b.ay}, {b.bx, b.by}};
    depth = 1e30f;
    for (const auto& ax : axes) {
        float d = dx * ax[0] + dy * ax[1];
        float pen =
            BodyExtent(a, ax[0], ax[1]) + BodyExtent(b, ax[0], ax[1]) + a.radius + b.radius - std::fabs(d);
        if (pen <= 0) return false;
        if (pen < depth) {
            depth = pen;
            float s = d >= 0 ? 1.0f : -1.0f;
            nx = s * ax[0];
            ny = s * ax[1];
        }
    }
    return true;
}

// The touch table holds, in rows of 8 at [i * 8 + j] with i < j, which pairs overlapped on the
// previous call. The caller must keep it between calls. The spin damping at the end also runs for
// cars that touched nothing.
void CollideCarPairs(tCar* const* cars, int32_t count, float dt, uint8_t touch[64]) {
    count = std::min(count, kMaxTouchCars);
    tBody bodies[kMaxTouchCars];
    for (int32_t i = 0; i < count; i++) bodies[i] = CarBody(*cars[i]);
    uint8_t next[64] = {};
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = i + 1; j < count; j++) {
            tCar& A = *cars[i];
            tCar& B = *cars[j];
            if (!A.simulatedHere || !B.simulatedHere) continue;
            CarPairCounters.tested++;
            const tBody& ba = bodies[i];
            const tBody& bb = bodies[j];
            // Both height ranges must overlap; with z growing downwards, top is the smaller value.
            if (!(ba.top < bb.bottom && bb.top < ba.bottom)) continue;
            float nx = 0, ny = 0, depth = 0;
            if (!BodiesOverlap(ba, bb, nx, ny, depth)) continue;
            CarPairCounters.hits++;
            next[i * 8 + j] = 1;
            float ima = A.mass > 0 ? 1 / A.mass : 0, imb = B.mass > 0 ? 1 / B.mass : 0;
            if (depth > kSlop && ima + imb > 0) {
                // The push is shared by inverse mass, so the lighter car moves more. Two cars of
                // mass 1 at depth 1.05 get s = 0.4 and move 0.4 each.
                float s = 0.8f * (depth - kSlop) / (ima + imb);
                A.position.x -= s * ima * nx;
                A.position.y -= s * ima * ny;
                B.position.x += s * imb * nx;
                B.position.y += s * imb * ny;
                // Rebuilt so that the contact points below and the later pairs see the moved cars.
                bodies[i] = CarBody(A);
                bodies[j] = CarBody(B);
            }
            tRigidBody ra = CarRigidBody(A), rb = CarRigidBody(B);
            tContactList list;
            float xs[4], ys[4], sx, sy, cnx, cny, d;
            // InsideBody gives the normal out of the second car, so it is negated to run from A to
            // B. The loop after this tests B's corners in A, where the outward normal already runs
            // that way. Contact points sit midway between corner and surface.
            BodyCorners(bodies[i], xs, ys);
            for (int32_t k = 0; k < 4; k++)
                if (InsideBody(bodies[j], xs[k], ys[k], sx, sy, cnx, cny, d))
                    AddContact(list, (xs[k] + sx) / 2, (ys[k] + sy) / 2, -cnx, -cny, d, &ra, &rb, false);
            BodyCorners(bodies[j], xs, ys);
            for (int32_t k = 0; k < 4; k++)
                if (InsideBody(bodies[i], xs[k], ys[k], sx, sy, cnx, cny, d))
                    AddContact(list, (xs[k] + sx) / 2, (ys[k] + sy) / 2, cnx, cny, d, &ra, &rb, false);
            // Boxes can cross without a corner inside either, and the push may have freed the
            // corners. One contact with the overlap test's normal still lets the pair exchange
            // impulses.
            if (list.count == 0)
                AddContact(list, (bodies[i].cx + bodies[j].cx) / 2, (bodies[i].cy + bodies[j].cy) / 2, nx, ny,
                           depth, &ra, &rb, false);
            float approach = SolveContacts(list, World.rub, World.bounce);
            WriteBack(A, ra);
            WriteBack(B, rb);
            float impulse = 0;
            for (int32_t k = 0; k < list.count; k++) impulse += list.items[k].normalImpulse;
            // Impulse over mass is the car's change of speed, so a light car heats more from the
            // same hit.
            if (A.mass > 0) A.AddContactHeat(impulse * World.heat / (A.mass * 100));
            if (B.mass > 0) B.AddContactHeat(impulse * World.heat / (B.mass * 100));
            // Counts and sounds only on the first tick of a touch and only when the cars were
            // closing, so cars leaning on each other do not repeat it.
            if (!touch[i * 8 + j] && approach > 0) {
                CarContactCount[i]++;
                CarContactCount[j]++;
                LastContactSound = approach;
                ContactSounds++;
                PlayCarHitSound(A.index, B.index, approach);
            }
        }
    // Replaces the whole table only after the pair loop, which still reads the previous state.
    // Pairs that came apart are cleared and can sound again.
    std::memcpy(touch, next, 64);
    for (int32_t i = 0; i < count; i++) {
        tCar& car = *cars[i];
        if (!car.simulatedHere || car.spin == 0) continue;
        float g = 1, k;
        int32_t surface = -1;
        if (car.airborne) {
            // Without ground contact the spin fades with a quarter of tarmac traction, whatever
            // lies below.
            k = 0.25f * TerrainRecord(terTarmac).traction * car.grip;
        } else {
            k = car.GripValue(g, surface);
            if (g < 1) {
                // A surface of -1 means none was reported, so the terrain under the car decides.
                // The lower g is, the more the damping is reduced.
                float spinGrip = TerrainRecord(surface >= 0 ? surface : car.TerrainId()).spinGrip;
                k *= std::exp(-(1 - g) * spinGrip * dt);
            }
        }
        const tCarChassis& ch = car.Chassis();
        // Tyre force times the lever of half a wheel base, times inverse inertia and time, is the
        // spin lost this tick. The clamps below stop at zero: a spin of 0.05 with a cut of 0.08
        // ends at 0, not -0.03.
        float cut = car.InverseInertia() * std::fabs(ch.scale * ch.halfWheelBase) * dt * k;
        if (car.spin > 0)
            car.spin = std::max(0.0f, car.spin - cut);
        else
            car.spin = std::min(0.0f, car.spin + cut);
        // The heading turns by the spin left after the cut, and a tiny remainder is then zeroed so
        // the car skips this block next time.
        car.heading += dt * car.spin;
        if (std::fabs(car.spin) < 0.0001f) car.spin = 0;
    }
}

void CollideCarsWithSolids(tCar* const* cars, int32_t count, const V3D* /*before*/) {
    for (int32_t i = 0; i < count; i++) {
        tCar& car = *cars[i];
        const tSolids* solids = car.Ground().Solids();
        if (!solids || solids->Count() == 0 || !car.simulatedHere) continue;
        tFeatureTimer clock(sfWalls);
        tBody body = CarBody(car);
        tRigidBody rb = CarRigidBody(car);
        tContactList list;
        auto test = [&](int32_t s) {
            const tSolid& sol = solids->solids[size_t(s)];
            // Compares the square round the body's bound with the solid's own limits before the
            // costlier outline work.
            if (body.cx + body.bound < sol.minX || body.cx - body.bound > sol.maxX ||
                body.cy + body.bound < sol.minY || body.cy - body.bound > sol.maxY)
                return;
            // Without piece data the solid counts as endlessly high, so no car clears it.
            float height = solids->pieces.empty() ? 1e9f : solids->pieces[size_t(sol.piece)].height;
            if (!BelowTop(car, body, height)) return;
            tOutline o;
            MakeOutline(o, sol.x, sol.y, sol.polyCount);
            float nx = 0, ny = 0, depth = 0;
            if (!BodyOverlapsOutline(body, o, nx, ny, depth)) return;
            // Remembers the count before this solid, so the single fallback contact depends on
            // this solid alone and not on earlier ones.
            int32_t held = list.count;
            float xs[4], ys[4], cnx, cny, d, sx, sy;
            BodyCorners(body, xs, ys);
            // A car corner inside the solid yields the solid's outward normal, which is negated to
            // point from the car into it. The solid's corners inside the car need no such turn.
            for (int32_t k = 0; k < 4; k++)
                if (InsideOutline(o, xs[k], ys[k], cnx, cny, d))
                    AddContact(list, xs[k] + cnx * d / 2, ys[k] + cny * d / 2, -cnx, -cny, d, &rb, nullptr,
                               false);
            for (int32_t k = 0; k < o.n; k++)
                if (InsideBody(body, o.x[k], o.y[k], sx, sy, cnx, cny, d))
                    AddContact(list, (o.x[k] + sx) / 2, (o.y[k] + sy) / 2, cnx, cny, d, &rb, nullptr, false);
            if (list.count == held)
                AddContact(list, (body.cx + o.cx) / 2, (body.cy + o.cy) / 2, nx, ny, depth, &rb, nullptr,
                           false);
        };
        int32_t cell = solids->grid.CellAt(body.cx, body.cy);
        // The lookup reads just the cell under the body's centre, so that cell must list whatever
        // a body of bound 40 can reach. Larger bodies test every solid.
        if (body.bound > 40) {
            for (int32_t s = 0; s < solids->Count(); s++) test(s);
        } else {
            for (const int32_t* p = solids->grid.Begin(cell); p != solids->grid.End(cell); ++p) test(*p);
        }
        if (list.count == 0) continue;
        // The solver runs first, as the argument, and its closing speed feeds the sound. Only then
        // does rb hold the new motion for WriteBack.
        TriggerLandingSound(car, SolveContacts(list, 0.2f, 0.2f));
        WriteBack(car, rb);
        // Caps this tick's push, so a very deep overlap cannot throw the car far.
        float allowance = body.halfLength + body.halfWidth;
        PushOut(car, list, allowance);
    }
}

// Here the car is a circle round its place, not a box. Border, fences and round props share one
// list, so they are solved together and followed by a single push. The earlier positions may be
// null.
void CollideCarsWithFencesAndFixed(tCar* const* cars, int32_t count, const V3D* before) {
    for (int32_t i = 0; i < count; i++) {
        tCar& car = *cars[i];
        if (!car.simulatedHere) continue;
        tFeatureTimer clock(sfFixed);
        const tGround& ground = car.Ground();
        // A car that left the map during the tick returns to its earlier place and stops. This
        // must precede the shapes below, which copy place and velocity.
        if (before && !ground.OnMap(car.position) && ground.OnMap(before[i])) {
            car.position.x = before[i].x;
            car.position.y = before[i].y;
            car.velocity.x = car.velocity.y = 0;
        }
        const tFences* fences = ground.Fences();
        const tFixedProps* fixed = ground.FixedProps();
        V3D outward;
        float R = CarCircleRadius(car);
        // How far the circle sticks out beyond the border; zero or less means it is within.
        float past = ground.BorderDistance(car.position, outward) + R;
        if ((!fences || fences->Count() == 0) && (!fixed || fixed->Count() == 0) && past <= 0) continue;
        tBody body = CarBody(car);
        tRigidBody rb = CarRigidBody(car);
        float px = car.position.x, py = car.position.y;
        tContactList list;
        // The map's border holds the car's circle inside its band.
        if (past > 0)
            AddContact(list, px + outward.x * (R - past / 2), py + outward.y * (R - past / 2), outward.x,
                       outward.y, past, &rb, nullptr, false);
        // Reach is the car's radius plus the obstacle's, and the given normal serves only when the
        // centres coincide. With R = 17, a prop radius of 5 and d = 20, the surface lies at 15 and
        // the circle's edge at 17, so the contact sits at 16 with depth 2.
        auto circleHit = [&](float qx, float qy, float reach, float fnx, float fny) {
            float dx = qx - px, dy = qy - py, d = std::sqrt(dx * dx + dy * dy);
            if (d >= reach) return;
            float nx = fnx, ny = fny;
            if (d > 1e-6f) {
                nx = dx / d;
                ny = dy / d;
            }
            // Half-way between the car's circle and the obstacle's surface.
            float mid = (R + d - (reach - R)) / 2;
            AddContact(list, px + nx * mid, py + ny * mid, nx, ny, reach - d, &rb, nullptr, false);
        };
        if (fences && fences->Count() > 0) {
            int32_t cell = fences->grid.CellAt(px, py);
            for (const int32_t* p = fences->grid.Begin(cell); p != fences->grid.End(cell); ++p) {
                const tFence& f = fences->fences[size_t(*p)];
                if (!BelowTop(car, body, f.height)) continue;
                // The nearest point on the fence, clamped to its ends. The direction must be a
                // unit vector for t to be a length.
                float t = std::clamp((px - f.x) * f.dx + (py - f.y) * f.dy, 0.0f, float(f.length));
                float qx = f.x + f.dx * t, qy = f.y + f.dy * t;
                // Without a distance the side the car came from decides.
                float side = before ? (before[i].x - f.x) * f.nx + (before[i].y - f.y) * f.ny : 1.0f;
                // The contact normal points from the car into the fence, hence against the side it
                // came from.
                float s = side >= 0 ? -1.0f : 1.0f;
                circleHit(qx, qy, R, s * f.nx, s * f.ny);
            }
        }
        if (fixed && fixed->Count() > 0) {
            auto test = [&](int32_t k) {
                const tFixedProp& fp = fixed->props[size_t(k)];
                // Props with corners are passed over here; only round ones are tested as circles.
                if (fp.cornerCount != 0 || !BelowTop(car, body, fp.height)) return;
                circleHit(fp.cx, fp.cy, R + fp.radius, 1, 0);
            };
            // As with the solids, the cell under the car suffices only up to this reach.
            if (R > 40) {
                for (int32_t k = 0; k < fixed->Count(); k++) test(k);
            } else {
                int32_t cell = fixed->grid.CellAt(px, py);
                for (const int32_t* p = fixed->grid.Begin(cell); p != fixed->grid.End(cell); ++p) test(*p);
            }
        }
        if (list.count == 0) continue;
        TriggerLandingSound(car, SolveContacts(list, 0.2f, 0.2f));
        WriteBack(car, rb);
        float allowance = body.halfLength + body.halfWidth;
        PushOut(car, list, allowance);
    }
}
