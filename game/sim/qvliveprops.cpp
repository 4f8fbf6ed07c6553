/*
 * Simulates the loose objects on a track as boxes that fall, slide, float, get hit and come to
 * rest. Kinds are read once from a text file; the Place functions turn them into props held in one
 * list, where a prop's index is its identity in the grid and in state records. StepProps runs a
 * step: resting props touched by cars are woken, then each moving prop is moved against the
 * ground, pushed off other props and cars, filed in its grid cell again and checked for rest. Cars
 * take part as copies whose changed motion is written back at the end of the step. World z grows
 * downward throughout, so gravity is positive and a prop's top has the smaller z. Kinds must be
 * loaded before anything is placed.
 */
#include "game/sim/qvliveprops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvlevelparts.h"
#include "platform/pc/dos.h"

namespace {

// Props hold indices into this list, not names, so it must not be reloaded while props are placed.
std::vector<tKindDef> gKinds;
// Set even when the kinds file is missing, so LoadPropKinds does not try again until InitLiveProps
// clears it.
bool gKindsRead = false;
// Props are added at the end and removed only all together, so an index stays good until the next
// ClearProps.
std::vector<tLiveProp> gProps;
tPropGrid gGrid;
// Not owned: the ground given to the last Place call. It must outlive the props, since every step
// reads heights and liquid through it.
const tGround* gGround = nullptr;
// Goes up each time a whole layout is placed, so a holder of old indices can tell that they no
// longer apply. ClearProps and a single PlaceProp leave it alone.
int32_t gSerial = 0;
// Seconds between throws of the stress round, 0 when there is none, and the tick at which the next
// throw falls due.
int32_t gStressEvery = 0, gStressNext = 0;
bool gSettling = false;

// Edge of a grid cell in world units. With 64 cells a side the grid repeats every 2048 units.
constexpr float kCell = 32;
// A step of more cycles than this is logged.
constexpr uint64_t kSlowStepCycles = 4000000;

// Cycles of the phases of the current step.
struct tPhaseCycles {
    // Here meet is the time spent on cars and apart the time spent on other props.
    uint64_t move = 0, meet = 0, apart = 0;
};
tPhaseCycles gPhases;

// ---- 3 x 3 helpers for the box's ground contact ----

struct tM3 {
    // Row by row, so that Mul turns a vector from the prop's own axes to the world's when this
    // holds a rotation.
    float m[9] = {};
};

V3D Mul(const tM3& a, const V3D& v) {
    return MakeV3D(a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
                   a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z);
}

float DotV(const V3D& a, const V3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Takes the upper left 3 x 3 of the 4 x 4 matrix, hence the strides of 3 and 4.
tM3 RotationOf(const Quat& q) {
    M4 r = QuatToM4(q);
    tM3 m;
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = 0; j < 3; j++) m.m[3 * i + j] = r.m[4 * i + j];
    return m;
}

// R diag(d) R^T.
tM3 WorldInverseInertia(const tM3& r, const V3D& d) {
    // The inertia is diagonal only in the box's own axes; this turns it to world axes, where the
    // impulses of GroundContact act. It has to be made anew whenever the rotation changes.
    tM3 out;
    const float dd[3] = {d.x, d.y, d.z};
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = 0; j < 3; j++) {
            float s = 0;
            // Reading the last factor by row j instead of by column is what transposes R.
            for (int32_t k = 0; k < 3; k++) s += r.m[3 * i + k] * dd[k] * r.m[3 * j + k];
            out.m[3 * i + j] = s;
        }
    return out;
}

// Against props and cars a prop counts as an upright cylinder of this radius, whatever its turn:
// half-extents of 12 by 5 give 12. The real box corners matter only in GroundContact.
float Radius(const tLiveProp& p) { return std::max(p.hx, p.hy); }

// To be called after a change of position. The old cell is found by the stored key, not by the
// position, so the prop may already have moved.
void Regrid(int32_t i) {
    tLiveProp& p = gProps[size_t(i)];
    gGrid.Remove(i, p.cellKey);
    gGrid.Insert(i, p.position.x, p.position.y, p.cellKey);
}

// Returns early for a prop that is awake, so repeated touches do not restart the age that Settle
// counts from wakeTick. The drift needs no reset here, as Settle clears it when the calm time is
// 0.
void Wake(tLiveProp& p) {
    if (!p.atRest) return;
    p.atRest = false;
    p.resting = false;
    p.stilled = false;
    p.wakeTick = SimTick;
    p.motion[pmCalm] = 0;
}

void ClearMotion(tLiveProp& p) {
    p.velocity = V3D{};
    p.angular = V3D{};
}

// Measured from the prop's centre, so a box lying flat shows about its half-height and not 0.
void UpdateHeight(tLiveProp& p) {
    if (!gGround) return;
    p.heightAboveGround = gGround->HeightAt(p.position) - p.position.z;
}

// ---- the kinds file ----

bool SetKindKey(tKindDef& k, const std::string& key, const std::string& value) {
    // False tells the caller to warn about the line. Text and yes/no keys are dealt with first;
    // what is left shares one number parse below.
    double v = 0;
    if (key == "model") {
        k.model = value;
        return !value.empty();
    }
    if (key == "static" || key == "round") {
        std::string l = LowerCase(value);
        bool b = l == "1" || l == "true" || l == "yes";
        if (!b && l != "0" && l != "false" && l != "no") return false;
        (key == "static" ? k.isStatic : k.round) = b;
        return true;
    }
    // Zero is allowed for an axis and means that SizeFromModel fills that axis in.
    if (key == "box") {
        std::vector<std::string> w = SplitWords(value);
        double x, y, z;
        if (w.size() != 3 || !TryStrToFloat(w[0], x) || !TryStrToFloat(w[1], y) || !TryStrToFloat(w[2], z) ||
            x < 0 || y < 0 || z < 0)
            return false;
        k.box = MakeV3D(float(x), float(y), float(z));
        return true;
    }
    if (!TryStrToFloat(value, v) || !std::isfinite(v)) return false;
    float f = float(v);
    // A value out of range fails its own test and falls through to the last else, so "mass = 0" is
    // refused just like an unknown key. Mass and density must be above 0 because the step divides
    // by them.
    if (key == "mass" && f > 0)
        k.mass = f;
    else if (key == "friction" && f >= 0)
        k.friction = f;
    else if (key == "hitfriction" && f >= 0)
        k.hitFriction = f;
    else if (key == "bounce" && f >= 0 && f <= 1)
        k.bounce = f;
    else if (key == "spring" && f >= 0)
        k.spring = f;
    else if (key == "density" && f > 0)
        k.density = f;
    else
        return false;
    return true;
}

// The kind's half-extents from its model's first frame, one world unit a voxel.
void SizeFromModel(tKindDef& k, const std::string& assetPrefix) {
    // A box given in full spares loading the model. Otherwise each axis is filled on its own: "10
    // 0 0" keeps 10 and takes y and z from the model.
    if (k.box.x > 0 && k.box.y > 0 && k.box.z > 0) return;
    std::string path;
    // The size used when the model is missing, cannot be read or has no volume, so that no
    // half-extent ends up zero.
    V3D half = MakeV3D(4, 4, 4);
    // The name comes from a data file: it must stay inside the props folder, among the assets.
    const bool confined = pc::dos::JoinConfined("props", k.model + ".v3d", path);
    // The prefix goes on after the check, so the check judges just the name from the data file.
    if (confined) path = assetPrefix + path;
    if (!confined) {
        Warn(Format("props: kind %s names the model \"%s\", which is not a plain name inside props",
                    {k.name, k.model}));
    } else if (!FileExists(path)) {
        Warn(Format("props: kind %s has no model \"%s\"", {k.name, path}));
    } else {
        try {
            tV3DModel m;
            m.LoadFromFile(path);
            tVoxelBounds b;
            // Bounds stored in the frame table save decoding the frame; without them frame 0 is
            // unpacked and measured.
            if (!m.frameTable.empty() && m.frameTable[0].hasBounds) {
                b = m.frameTable[0].bounds;
            } else {
                std::unique_ptr<tVoxel> v = m.FrameToVoxel(0, {});
                b = v->GetBounds();
            }
            V3D size = V3DSub(b.max, b.min);
            if (size.x > 0 && size.y > 0 && size.z > 0) half = V3DScale(size, 0.5f);
        } catch (const Exception& e) {
            // A broken model costs the kind its size, not its existence: the fallback half-extents
            // stay in force.
            Warn(Format("props: the model of kind %s: %s", {k.name, std::string(e.what())}));
        }
    }
    if (k.box.x <= 0) k.box.x = half.x;
    if (k.box.y <= 0) k.box.y = half.y;
    if (k.box.z <= 0) k.box.z = half.z;
}

// ---- moving one prop ----

struct tCarBodies {
    // Entries of the three arrays with the same index belong to one car. The bodies are outlines
    // taken once at the start of the step, while the rigid copies gather the impulses of every
    // prop met, so a later prop sees the car already slowed by an earlier one.
    tBody body[kMaxTouchCars];
    tRigidBody rigid[kMaxTouchCars];
    tCar* car[kMaxTouchCars] = {};
    int32_t count = 0;
};

// Finds how deep each of the box's eight corners lies, lifts the box out of the ground, then
// solves the touching corners for impulses that stop them sinking and, within friction's reach,
// sliding. dt is the step in seconds, g gravity and f the share of the weight not carried by
// liquid. Sets grounded and resting for Settle.
void GroundContact(tLiveProp& p, const tKindDef& k, float dt, float g, float f, const V3D& slope) {
    const tGround& ground = *gGround;
    tM3 R = RotationOf(p.rotation);
    V3D offset[8];
    float depth[8], deepest = -1e30f;
    for (int32_t c = 0; c < 8; c++) {
        V3D local = MakeV3D((c & 1) ? p.hx : -p.hx, (c & 2) ? p.hy : -p.hy, (c & 4) ? p.hz : -p.hz);
        offset[c] = Mul(R, local);
        V3D corner = V3DAdd(p.position, offset[c]);
        // Positive is below the ground, since z grows downward.
        depth[c] = corner.z - ground.HeightAt(corner);
        deepest = std::max(deepest, depth[c]);
    }
    // Up to half a unit of air still counts as grounded, so a prop that rocks or hops slightly can
    // still be judged calm.
    p.grounded = deepest > -0.5f;
    if (!p.grounded) return;
    // Lifts the box until its deepest corner just touches, and shifts the depths to match: 0.4 and
    // -0.3 become 0 and -0.7. Without the shift the corner test below would work from the place
    // before the lift.
    if (deepest > 0) {
        p.position.z -= deepest;
        for (float& d : depth) d -= deepest;
    }
    // The slope points downhill, and its pull is scaled by the weight still resting on the ground.
    p.velocity.x += dt * g * f * slope.x;
    p.velocity.y += dt * g * f * slope.y;
    float m = p.mass, im = m > 0 ? 1 / m : 0;
    // Inverse inertia of a solid box about its own axes: m / 3 times the sum of the squares of the
    // other two half-extents, inverted. A cube of mass 1 and half-extent 4 gives 3 / 32, about
    // 0.094.
    V3D d = MakeV3D(3 / (m * (p.hy * p.hy + p.hz * p.hz)), 3 / (m * (p.hx * p.hx + p.hz * p.hz)),
                    3 / (m * (p.hx * p.hx + p.hy * p.hy)));
    tM3 I = WorldInverseInertia(R, d);
    // A prop half carried by water grips half as well; a fully floating one has f = 0 and no
    // friction.
    float mu = f * k.friction;
    // Per contact: the lever arm, and the turn that a unit impulse up, along x and along y
    // gives, with the effective masses.
    struct tCorner {
        V3D r, turnN, turnX, turnY;
        // The k values hold the impulse needed to change the corner's speed by one along that
        // direction. The bias is a speed: negative lets the corner go on falling, positive sends
        // it back up.
        float kn, kx, ky, bias;  // inverse effective masses
        // Impulses summed over the passes, upward and along x and y. The limits apply to these
        // sums and not to a single pass's share.
        float jn, fx, fy;
    };
    tCorner cs[8];
    int32_t n = 0;
    for (int32_t c = 0; c < 8; c++) {
        // After the lift, corners within 0.05 of the ground bear load. A box lying flat has four
        // of them, one on an edge two.
        if (depth[c] < -0.05f) continue;
        tCorner& q = cs[n++];
        const V3D& r = offset[c];
        q.r = r;
        V3D rn = MakeV3D(-r.y, r.x, 0);  // r x (0, 0, -1)
        V3D rx = MakeV3D(0, r.z, -r.y);  // r x (1, 0, 0)
        V3D ry = MakeV3D(-r.z, 0, r.x);  // r x (0, 1, 0)
        q.turnN = Mul(I, rn);
        q.turnX = Mul(I, rx);
        q.turnY = Mul(I, ry);
        // The speed change that a unit impulse causes at the corner: the share of the mass plus
        // the share of the turn. It is inverted below, with 0 standing for a corner that cannot be
        // moved.
        float kn = im + DotV(rn, q.turnN), kx = im + DotV(rx, q.turnX), ky = im + DotV(ry, q.turnY);
        q.kn = kn > 0 ? 1 / kn : 0;
        q.kx = kx > 0 ? 1 / kx : 0;
        q.ky = ky > 0 ? 1 / ky : 0;
        q.jn = q.fx = q.fy = 0;
        // A corner above the ground may close its gap within the step; a fast one bounces.
        q.bias = std::min(depth[c], 0.0f) / dt;
        // Downward speed of the corner itself, from the fall and the turn together. Above 30, and
        // if the ground is reached within this step, the corner is sent back at a quarter: 40 down
        // gives a bias of 10, so the solver aims for 10 up. Slower landings do not bounce, which
        // lets a prop come to rest.
        float speed = p.velocity.z + p.angular.x * r.y - p.angular.y * r.x;
        if (speed > 30 && speed * dt >= -depth[c]) q.bias = std::max(q.bias, 0.25f * speed);
    }
    V3D& v = p.velocity;
    V3D& w = p.angular;
    // Corners are solved one after another and each upsets the others, so the round is repeated to
    // bring them closer to agreement.
    for (int32_t pass = 0; pass < 3; pass++)
        for (int32_t i = 0; i < n; i++) {
            tCorner& q = cs[i];
            const V3D& r = q.r;
            if (q.kn > 0) {
                float vz = v.z + w.x * r.y - w.y * r.x;
                float old = q.jn;
                // The sum is kept at or above 0 because the ground can push but not pull. Clamping
                // the sum and not the increment lets a later pass take back an impulse that was
                // too large.
                q.jn = std::max(0.0f, old + (vz + q.bias) * q.kn);
                float dj = q.jn - old;
                v.z -= dj * im;
                w.x += dj * q.turnN.x;
                w.y += dj * q.turnN.y;
                w.z += dj * q.turnN.z;
            }
            float vx = v.x + w.y * r.z - w.z * r.y;
            float vy = v.y + w.z * r.x - w.x * r.z;
            // The total friction that would stop this corner dead. It starts from the sum so far,
            // as the speeds already contain that sum's effect.
            float nx = q.fx - vx * q.kx, ny = q.fy - vy * q.ky;
            float len2 = nx * nx + ny * ny, cap = mu * q.jn;
            // Friction reaches no further than mu times the load on the corner, whatever its
            // direction. A wish of (3, 4) with a cap of 2.5 is scaled by 0.5 to (1.5, 2).
            if (len2 > cap * cap) {
                float s = len2 > 0 ? cap / std::sqrt(len2) : 0.0f;
                nx *= s;
                ny *= s;
            }
            float dx = nx - q.fx, dy = ny - q.fy;
            q.fx = nx;
            q.fy = ny;
            v.x += dx * im;
            v.y += dy * im;
            w.x += dx * q.turnX.x + dy * q.turnY.x;
            w.y += dx * q.turnX.y + dy * q.turnY.y;
            w.z += dx * q.turnX.z + dy * q.turnY.z;
        }
    // Three or more corners mean that the box lies on a face and not on an edge or a tip; Settle
    // stills such props early.
    p.resting = n > 2;
    float sumX = 0, sumY = 0, sumN = 0;
    for (int32_t i = 0; i < n; i++) {
        sumX += cs[i].fx;
        sumY += cs[i].fy;
        sumN += cs[i].jn;
    }
    float v2 = v.x * v.x + v.y * v.y;
    // What friction gave already, plus what would take away the speed that is left. The three
    // passes can leave a slow creep, and the test below removes it when the load could hold it.
    float needX = sumX - m * v.x, needY = sumY - m * v.y;
    // Static hold: what friction would need to stop the slide lies within its reach.
    if (v2 <= 1 && DotV(w, w) <= 0.09f && needX * needX + needY * needY <= mu * sumN * mu * sumN) {
        v.x = 0;
        v.y = 0;
    }
}

// Advances one prop by dt seconds: gravity and liquid change the speed first, then the position
// and turn follow, then the ground corrects both. The props and cars met afterwards work from this
// new place.
void Move(int32_t i, float dt) {
    tLiveProp& p = gProps[size_t(i)];
    const tKindDef& k = gKinds[size_t(p.kind)];
    const tGround& ground = *gGround;
    float g = World.gravity, h = p.hz;
    float surface = 0, s = 0;
    // The sunk share of the height, 0 to 1. With a half-height of 4 and the centre 2 above the
    // surface, the bottom is 2 under it, so s is 2 / 8 = 0.25.
    if (ground.LiquidAt(p.position, surface))
        s = std::clamp((h + p.position.z - surface) / (2 * h), 0.0f, 1.0f);
    p.sunk = s;
    p.velocity.z += dt * g;
    float f = 1;
    if (s > 0) {
        // Lift cancels gravity when s equals the density, so a prop of density 0.5 floats half
        // sunk, and one above 1 goes down even when fully under.
        p.velocity.z -= dt * s * g / k.density;
        float vxy = std::sqrt(p.velocity.x * p.velocity.x + p.velocity.y * p.velocity.y);
        // Drag grows with speed and with the sunk share. The min keeps the factor at 0 or more, so
        // a long step can stop the prop but not turn it round; the same goes for the two lines of
        // drag below.
        float kh = 1 - std::min(1.0f, dt * (3 + 0.02f * vxy) * s);
        p.velocity.x *= kh;
        p.velocity.y *= kh;
        p.velocity.z *= 1 - std::min(1.0f, dt * (5 + 0.05f * std::fabs(p.velocity.z)) * s);
        p.angular = V3DScale(p.angular, 1 - std::min(1.0f, dt * 3 * s));
        // The weight left for the ground: sunk by 0.25 at density 0.5 leaves half, and from the
        // floating level on there is none.
        f = std::max(0.0f, 1 - s / k.density);
    }
    // Kept so that a step into a wall or off the map can be undone.
    float oldX = p.position.x, oldY = p.position.y;
    p.resting = false;
    p.position = V3DAdd(p.position, V3DScale(p.velocity, dt));
    if (p.angular.x != 0 || p.angular.y != 0 || p.angular.z != 0)
        p.rotation = QuatIntegrate(p.rotation, p.angular, dt);
    float H;
    V3D slope;
    ground.GroundPlaneAt(p.position, H, slope);
    // True when the centre has gone below the ground. The ground then stands higher than half the
    // prop, so it is treated as a wall and not as a slope to be lifted onto.
    if (h + p.position.z - H > h) {
        p.position.x = oldX;
        p.position.y = oldY;
        p.grounded = false;
        float s2 = slope.x * slope.x + slope.y * slope.y;
        float into = slope.x * p.velocity.x + slope.y * p.velocity.y;
        // Moving against the slope is moving into the wall. The factor 1.3 takes that part of the
        // speed away and gives 0.3 of it back: slope (2, 0) and speed -10 end at +3. The limit on
        // s2 avoids dividing by a nearly flat slope.
        if (s2 > 1e-6f && into < 0) {
            p.velocity.x -= 1.3f * into / s2 * slope.x;
            p.velocity.y -= 1.3f * into / s2 * slope.y;
        }
    } else {
        GroundContact(p, k, dt, g, f, slope);
    }
    // Heights are read at the prop's position, so it is put back and stopped at the map's edge.
    if (!ground.OnMap(p.position)) {
        p.position.x = oldX;
        p.position.y = oldY;
        p.velocity.x = p.velocity.y = 0;
    }
}

// The flat view that the contact solver works on: place, speed and turn about the upright axis. An
// inverse mass or inertia of 0 means immovable.
tRigidBody PropBody(const tLiveProp& p) {
    tRigidBody b;
    b.x = p.position.x;
    b.y = p.position.y;
    b.vx = p.velocity.x;
    b.vy = p.velocity.y;
    b.spin = p.angular.z;
    b.invMass = p.mass > 0 ? 1 / p.mass : 0;
    float r2 = p.hx * p.hx + p.hy * p.hy;
    b.invInertia = p.mass > 0 && r2 > 0 ? 3 / (p.mass * r2) : 0;
    return b;
}

// Takes back just what the flat solver can change. The position is not among it, so callers move
// the prop themselves.
void TakeBody(tLiveProp& p, const tRigidBody& b) {
    p.velocity.x = b.vx;
    p.velocity.y = b.vy;
    p.angular.z = b.spin;
}

// Compares heights first, then circles. The normal points from a to b and the depth is how far the
// circles overlap.
bool Overlaps(const tLiveProp& a, const tLiveProp& b, float& nx, float& ny, float& depth) {
    if (std::fabs(a.position.z - b.position.z) >= a.hz + b.hz) return false;
    float dx = b.position.x - a.position.x, dy = b.position.y - a.position.y;
    float reach = Radius(a) + Radius(b), d2 = dx * dx + dy * dy;
    if (d2 >= reach * reach) return false;
    float d = std::sqrt(d2);
    // Two props at the same spot have no direction between them, so x is picked to avoid dividing
    // by 0.
    nx = d > 1e-6f ? dx / d : 1.0f;
    ny = d > 1e-6f ? dy / d : 0.0f;
    depth = reach - d;
    return true;
}

// Pushes the moving prop i and every prop it overlaps apart and exchanges their impulses. Two
// awake props that still overlap meet again when the other's turn comes.
void MeetProps(int32_t i, std::vector<int32_t>& near) {
    tLiveProp& p = gProps[size_t(i)];
    // The grid files props by their centres, so 16 is added as an allowance for the other's
    // radius. The list is a copy, which is why the Regrid below cannot disturb the loop.
    gGrid.Near(p.position.x, p.position.y, Radius(p) + 16, near);
    for (int32_t j : near) {
        if (j == i) continue;
        tLiveProp& o = gProps[size_t(j)];
        float nx, ny, depth;
        if (!Overlaps(p, o, nx, ny, depth)) continue;
        bool fixedOther = gKinds[size_t(o.kind)].isStatic;
        // A sleeping prop would not be stepped, and the speed it gets here would be lost.
        if (!fixedOther) Wake(o);
        tRigidBody a = PropBody(p), b = PropBody(o);
        if (fixedOther) b.invMass = b.invInertia = 0;
        float ia = a.invMass, ib = b.invMass;
        // An overlap of 0.05 is left so that touching props stay in contact and do not jitter. Of
        // the rest 80 % is removed, shared by inverse mass: depth 1.05 with masses 1 and 3 moves
        // them 0.6 and 0.2.
        if (depth > 0.05f && ia + ib > 0) {
            float s = 0.8f * (depth - 0.05f) / (ia + ib);
            p.position.x -= s * ia * nx;
            p.position.y -= s * ia * ny;
            o.position.x += s * ib * nx;
            o.position.y += s * ib * ny;
            a.x = p.position.x;
            a.y = p.position.y;
            b.x = o.position.x;
            b.y = o.position.y;
        }
        tContactList list;
        // The contact lies in the middle of the overlap, measured from the moving prop.
        AddContact(list, p.position.x + nx * (Radius(p) - depth / 2),
                   p.position.y + ny * (Radius(p) - depth / 2), nx, ny, depth, &a, &b, false);
        // The moving prop's kind sets friction and bounce; the other's is not asked.
        const tKindDef& k = gKinds[size_t(p.kind)];
        SolveContacts(list, k.friction, k.bounce);
        TakeBody(p, a);
        if (!fixedOther) {
            // The other prop is filed again at once, as it may not be stepped any more in this
            // round. The moving one is filed by StepOne when all its meetings are done.
            TakeBody(o, b);
            Regrid(j);
        }
    }
}

// Handles the prop against every car: landing on a roof, passing below, or a hit from the side.
// The car's share of a hit goes to its rigid copy, which StepAll writes back.
void MeetCars(int32_t i, tCarBodies& cars) {
    tLiveProp& p = gProps[size_t(i)];
    const tKindDef& k = gKinds[size_t(p.kind)];
    float r = Radius(p);
    for (int32_t c = 0; c < cars.count; c++) {
        const tBody& body = cars.body[c];
        float dx = p.position.x - body.cx, dy = p.position.y - body.cy;
        float reach = body.bound + r;
        // A cheap circle test first; the exact outline is asked only when the circles meet.
        if (dx * dx + dy * dy >= reach * reach) continue;
        float propBottom = p.position.z + p.hz, propTop = p.position.z - p.hz;
        if (propBottom <= body.top - 0.01f) {
            // Above the car: a prop coming down on it holds the car on the ground.
            tBody grown = body;
            // Widening the outline by the prop's radius lets the prop be tested as a single point.
            grown.radius += r;
            float sx, sy, nx, ny, depth;
            // The prop must be coming down and be less than 2 above the roof. One that is rising
            // or higher up is left alone.
            if (p.velocity.z > 0 && propBottom > body.top - 2 &&
                InsideBody(grown, p.position.x, p.position.y, sx, sy, nx, ny, depth)) {
                cars.car[c]->groundHold = 2;
                p.velocity.z = -k.bounce * p.velocity.z;
                p.position.z = body.top - p.hz;
                p.carTick = SimTick;
            }
            continue;
        }
        // The prop's top is under the car's underside, so the car passes over it.
        if (propTop >= body.bottom) continue;
        tBody grown = body;
        grown.radius += r;
        float sx, sy, nx, ny, depth;
        if (!InsideBody(grown, p.position.x, p.position.y, sx, sy, nx, ny, depth)) continue;
        // The normal points from the car to the prop.
        p.carTick = SimTick;
        // The prop takes the whole correction and the car is not shifted; a static prop does the
        // reverse in StepAll.
        if (depth > 0.05f) {
            p.position.x += nx * (depth - 0.05f);
            p.position.y += ny * (depth - 0.05f);
        }
        tRigidBody pb = PropBody(p);
        tContactList list;
        // The contact sits on the side of the prop that faces the car.
        AddContact(list, p.position.x - nx * r, p.position.y - ny * r, nx, ny, depth, &cars.rigid[c], &pb,
                   false);
        float approach = SolveContacts(list, k.hitFriction, k.bounce);
        TakeBody(p, pb);
        // Keeps the hardest hit so far. StepOne lets it fade, so the value outlasts the step of
        // the hit.
        p.motion[pmHit] = std::max(p.motion[pmHit], approach);
        // A hit at 40 adds an upward speed of 10 and a tipping turn of 0.8 about the axis across
        // the push.
        if (approach > 20) {
            // A hard knock lifts it off the ground a little and tips it.
            p.knocked = true;
            p.velocity.z -= 0.25f * approach;
            p.angular.x += 0.02f * approach * ny;
            p.angular.y -= 0.02f * approach * nx;
        }
    }
}

// Decides whether the prop may sleep. It has to stay slow, and near one spot, for a full second; a
// prop that has been awake for over 10 s is braked so that it gets there. Runs after the meetings,
// so a push in this step counts as motion.
void Settle(tLiveProp& p, float dt) {
    float awake = float(SimTick - p.wakeTick) / 120.0f;
    bool liquid = p.sunk > 0;
    bool held = false;
    if (awake > 10 && (p.grounded || liquid)) {
        // The brake grows with time: at 11 s each step halves the motion, from 12 s on nothing is
        // left of it.
        float f = 1 - std::min(1.0f, 0.5f * (awake - 10));
        p.velocity = V3DScale(p.velocity, f);
        p.angular = V3DScale(p.angular, f);
        // Held still from 12 s on: the creep of a slope's pull within a step no longer counts
        // as drift, so the prop does come to rest.
        held = f == 0;
    }
    float v2 = p.velocity.x * p.velocity.x + p.velocity.y * p.velocity.y;
    bool floats = liquid && std::fabs(p.velocity.z) <= 1.5f;
    // Calm is at most 1 unit and 0.3 radians per second, on the ground or floating with little
    // bobbing. A prop in free flight is not calm even at the top of its arc, unless it is near
    // enough to the ground to count as grounded.
    bool calm = v2 <= 1 && DotV(p.angular, p.angular) <= 0.09f && (p.grounded || floats);
    float& calmTime = p.motion[pmCalm];
    float& drift = p.motion[pmDrift];
    if (!calm) {
        calmTime = 0;
        drift = 0;
        return;
    }
    // The drift is the way gone since the calm began.
    if (calmTime > 0 && !held) drift += std::hypot(p.position.x - p.prevX, p.position.y - p.prevY);
    // More than 0.1 of creep starts the wait again, so a slow slide does not pass for rest. It
    // also clears an old drift when a new calm begins.
    if (calmTime == 0 || drift > 0.1f) {
        calmTime = 0;
        drift = 0;
    }
    calmTime += dt;
    // A box lying on a face with hardly any creep has its motion cleared once, ahead of the full
    // second. If something still drives it, it picks up speed again and the calm ends; stilled
    // keeps this from being repeated until the prop has rested.
    if (calmTime >= 0.2f && p.resting && !liquid && !p.stilled && drift <= 0.1f * calmTime) {
        ClearMotion(p);
        p.stilled = true;
        drift = 0;
    }
    if (calmTime >= 1) {
        p.atRest = true;
        // For a resting prop this is the tick at which it came to rest; Wake sets it anew.
        p.wakeTick = SimTick;
        ClearMotion(p);
        calmTime = 0;
        drift = 0;
        p.stilled = false;
    }
}

// One step of one prop, in a fixed order: fade the last hit, move, meet props, meet cars, file it
// in the grid, then judge rest. The grid and Settle need the place that the pushes leave behind.
void StepOne(int32_t i, float dt, tCarBodies& cars, std::vector<int32_t>& near) {
    tLiveProp& p = gProps[size_t(i)];
    // The place before the step, from which Settle measures the drift.
    p.prevX = p.position.x;
    p.prevY = p.position.y;
    // Fades by steps, 100 to 60 to 36, and is cut to 0 when tiny. It comes before MeetCars so that
    // a new hit is kept in full.
    p.motion[pmHit] *= 0.6f;
    if (p.motion[pmHit] < 0.002f) p.motion[pmHit] = 0;
    uint64_t t0 = ReadTSC();
    Move(i, dt);
    uint64_t t1 = ReadTSC();
    MeetProps(i, near);
    uint64_t t2 = ReadTSC();
    MeetCars(i, cars);
    gPhases.move += t1 - t0;
    gPhases.apart += t2 - t1;
    gPhases.meet += ReadTSC() - t2;
    Regrid(i);
    Settle(p, dt);
    UpdateHeight(p);
    // Tells of a prop that cannot settle: over 20 s awake and as long without a car. Nothing
    // clears reported, so each prop is logged once at most.
    if (!p.atRest && !p.reported && SimTick - p.wakeTick > 20 * 120 && SimTick - p.carTick > 20 * 120) {
        p.reported = true;
        LogF(llWarning,
             "props: slot %d awake %.0f s with no car touching it, at %.0f,%.0f: speed %.1f, turn %.2f, "
             "grounded %d, sunk %.2f",
             {i, double(SimTick - p.wakeTick) / 120.0, double(p.position.x), double(p.position.y),
              double(V3DLength(p.velocity)), double(V3DLength(p.angular)), int32_t(p.grounded),
              double(p.sunk)});
    }
}

// Steps everything by dt seconds. Cars are copied, sleeping and static props are tested against
// them, awake props are stepped in index order, and last the changed motion goes back to the cars.
// Works without cars too, as SettleTurned needs.
void StepAll(tCar* const* cars, int32_t count, float dt) {
    tCarBodies bodies;
    for (int32_t c = 0; c < std::min(count, kMaxTouchCars); c++) {
        // Null cars are skipped, so the index in bodies can differ from the index in cars.
        if (!cars[c]) continue;
        int32_t n = bodies.count++;
        bodies.car[n] = cars[c];
        bodies.body[n] = CarBody(*cars[c]);
        bodies.rigid[n] = CarRigidBody(*cars[c]);
    }
    uint64_t start = ReadTSC();
    gPhases = tPhaseCycles{};
    std::vector<int32_t> near;
    // Props at rest wake when a car reaches them.
    for (int32_t c = 0; c < bodies.count; c++) {
        const tBody& b = bodies.body[c];
        gGrid.Near(b.cx, b.cy, b.bound + 16, near);
        for (int32_t i : near) {
            tLiveProp& p = gProps[size_t(i)];
            const tKindDef& k = gKinds[size_t(p.kind)];
            // Awake props meet the cars in StepOne; here it is about sleepers and static props,
            // which are not stepped.
            if (!p.atRest && !k.isStatic) continue;
            float dx = p.position.x - b.cx, dy = p.position.y - b.cy, reach = b.bound + Radius(p);
            // Skips a prop that is out of reach, wholly under the car, or at least 2 above its
            // roof.
            if (dx * dx + dy * dy >= reach * reach || p.position.z - p.hz >= b.bottom ||
                p.position.z + p.hz <= b.top - 2)
                continue;
            tBody grown = b;
            grown.radius += Radius(p);
            float sx, sy, nx, ny, depth;
            if (!InsideBody(grown, p.position.x, p.position.y, sx, sy, nx, ny, depth)) continue;
            if (!k.isStatic) {
                // A car standing against it leaves it resting; one moving or pressing in wakes it.
                const tRigidBody& rc = bodies.rigid[c];
                if (rc.vx * rc.vx + rc.vy * rc.vy > 1 || depth > 0.1f) Wake(p);
                continue;
            }
            // A static prop stops the car like a fixed obstacle.
            tContactList list;
            // No second body is given, so the car alone takes the impulse.
            AddContact(list, p.position.x - nx * Radius(p), p.position.y - ny * Radius(p), nx, ny, depth,
                       &bodies.rigid[c], nullptr, false);
            SolveContacts(list, k.hitFriction, k.bounce);
            if (depth > 0.05f) {
                // Moves the real car back along the normal, leaving 0.05 of overlap as between
                // props.
                bodies.car[c]->position.x -= nx * 0.8f * (depth - 0.05f);
                bodies.car[c]->position.y -= ny * 0.8f * (depth - 0.05f);
            }
        }
    }
    int32_t moving = 0;
    for (int32_t i = 0; i < int32_t(gProps.size()); i++) {
        // Rest is asked at the prop's turn: one woken by a lower index is stepped in this same
        // round, one woken by a higher index in the next.
        if (gProps[size_t(i)].atRest || gKinds[size_t(gProps[size_t(i)].kind)].isStatic) continue;
        StepOne(i, dt, bodies, near);
        moving++;
    }
    uint64_t cycles = ReadTSC() - start;
    if (cycles > kSlowStepCycles && !Rerunning && !Simulating)
        LogF(llWarning, "props: a slow step, %d cycles: %d movers, %d awake (move %d, meet %d, apart %d)",
             {int64_t(cycles), moving, MovingPropCount(), int64_t(gPhases.move), int64_t(gPhases.meet),
              int64_t(gPhases.apart)});
    for (int32_t c = 0; c < bodies.count; c++) {
        tCar& car = *bodies.car[c];
        const tRigidBody& r = bodies.rigid[c];
        // A car that no prop changed is not written at all. Upward speed and the fourth component
        // are kept, as the contacts are flat.
        if (r.vx != car.velocity.x || r.vy != car.velocity.y || r.spin != car.spin)
            car.SetMotion(MakeV3D(r.vx, r.vy, car.velocity.z, car.velocity.w), r.spin);
    }
}

void CheckRoom(int32_t more) {
    if (int32_t(gProps.size()) + more > kMaxProps)
        ErrorF("props: %d props on the track, more than %d", {int32_t(gProps.size()) + more, kMaxProps});
}

// Turned props fall to rest before the race.
void SettleTurned(int32_t turned) {
    if (turned == 0) return;
    bool saved = gSettling;
    gSettling = true;
    // Settle counts time by SimTick, so the clock has to run during these steps. It is put back
    // afterwards so that the race starts at the tick it would have had.
    int32_t tick = SimTick, steps = 0;
    // At most 1800 steps, 15 s at 120 a second, which is past the 12 s at which Settle holds a
    // prop still.
    while (MovingPropCount() > 0 && steps < 1800) {
        StepAll(nullptr, 0, 1.0f / 120);
        SimTick++;
        steps++;
    }
    SimTick = tick;
    // Whatever is still awake at the limit is stopped where it is, so the race starts with all
    // props at rest.
    for (tLiveProp& p : gProps)
        if (!p.atRest) {
            p.atRest = true;
            ClearMotion(p);
        }
    gSettling = saved;
    InfoF("props: %d turned at load fell to rest in %d steps (%.2f s)",
          {turned, steps, double(steps) / 120.0});
}

// The point d further along the route and its direction. If the route cannot advance, it gives the
// start's own node, or the origin for an invalid start, facing along x.
V3D Ahead(const tTrackRoute& route, const tRoutePos& from, float d, V3D& dir) {
    tRoutePoint pt;
    if (!route.Advance(from, d, pt)) {
        dir = MakeV3D(1, 0, 0);
        return from.valid ? route.NodePos(from.segment).position : V3D{};
    }
    dir = pt.direction;
    return pt.position;
}

}  // namespace

// ---- the state record ----

namespace {
// Writes the float's bits lowest byte first, so the record reads the same whatever the machine's
// byte order. Moves the pointer on by four.
void PutF(uint8_t*& o, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int32_t k = 0; k < 4; k++) *o++ = uint8_t(u >> (8 * k));
}
float GetF(const uint8_t*& in) {
    uint32_t u = 0;
    for (int32_t k = 0; k < 4; k++) u |= uint32_t(*in++) << (8 * k);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
}  // namespace

// The record has no tags or lengths, so the order of fields here must match ReadPropState exactly.
void WritePropState(const tPropState& s, uint8_t out[kPropStateSize]) {
    uint8_t* o = out;
    *o++ = s.index;
    *o++ = s.flags;
    for (float f : s.position) PutF(o, f);
    for (float f : s.rotation) PutF(o, f);
    for (float f : s.velocity) PutF(o, f);
    for (float f : s.angular) PutF(o, f);
    for (float f : s.motion) PutF(o, f);
    uint32_t t = uint32_t(s.ticks);
    for (int32_t k = 0; k < 4; k++) *o++ = uint8_t(t >> (8 * k));
}

// Only unpacks; ApplyPropState judges whether the values can be used.
tPropState ReadPropState(const uint8_t in[kPropStateSize]) {
    tPropState s;
    const uint8_t* p = in;
    s.index = *p++;
    s.flags = *p++;
    for (float& f : s.position) f = GetF(p);
    for (float& f : s.rotation) f = GetF(p);
    for (float& f : s.velocity) f = GetF(p);
    for (float& f : s.angular) f = GetF(p);
    for (float& f : s.motion) f = GetF(p);
    uint32_t t = 0;
    for (int32_t k = 0; k < 4; k++) t |= uint32_t(*p++) << (8 * k);
    s.ticks = int32_t(t);
    return s;
}

// ---- the grid ----

void tPropGrid::Clear() {
    // Does not touch the keys that props hold, so the props have to be emptied along with it, as
    // ClearProps does.
    for (std::vector<int32_t>& b : buckets_) b.clear();
}

// Floor and the mask let negative places work and make far cells share a bucket: x = -10 is cell
// -1, column 63; x = 2058 is cell 64, column 0, the same as x = 10.
int32_t tPropGrid::Key(float x, float y) {
    int32_t cx = int32_t(std::floor(x / kCell)), cy = int32_t(std::floor(y / kCell));
    return (cx & 63) + 64 * (cy & 63);
}

void tPropGrid::Insert(int32_t prop, float x, float y, int32_t& key) {
    key = Key(x, y);
    buckets_[key].push_back(prop);
}

// A negative key means not in the grid. The key is reset to -1, so removing twice does no harm.
void tPropGrid::Remove(int32_t prop, int32_t& key) {
    if (key < 0) return;
    std::vector<int32_t>& b = buckets_[key];
    auto it = std::find(b.begin(), b.end(), prop);
    if (it != b.end()) b.erase(it);
    key = -1;
}

// Gives candidates, not hits: whole cells are taken and distant cells share buckets, so callers
// must test the distance themselves.
void tPropGrid::Near(float x, float y, float radius, std::vector<int32_t>& out) const {
    out.clear();
    int32_t x0 = int32_t(std::floor((x - radius) / kCell)), x1 = int32_t(std::floor((x + radius) / kCell));
    int32_t y0 = int32_t(std::floor((y - radius) / kCell)), y1 = int32_t(std::floor((y + radius) / kCell));
    // At most 64 cells along an axis, since beyond that the buckets repeat.
    x1 = std::min(x1, x0 + 63);
    y1 = std::min(y1, y0 + 63);
    for (int32_t cy = y0; cy <= y1; cy++)
        for (int32_t cx = x0; cx <= x1; cx++) {
            const std::vector<int32_t>& b = buckets_[(cx & 63) + 64 * (cy & 63)];
            out.insert(out.end(), b.begin(), b.end());
        }
    // The order in a bucket depends on who moved when. Sorting by index makes contacts get solved
    // in an order that depends on the props alone.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---- kinds ----

// "data\props.dat": one section per kind, named by the kind ("[tyre]", "[haybale/large]").
// Its keys, each optional:
//   model = NAME        the model "props\NAME.v3d" (default: the kind's name)
//   static = BOOL       never moves: other props and cars bump off it (default false)
//   mass = N            in car masses (default 1)
//   friction = N        against the ground (default 0.8)
//   hitFriction = N     against cars (default 0.5)
//   bounce = N          0..1 (default 0.2)
//   spring = N          (default 0)
//   round = BOOL        a round body, else a box (default false)
//   box = X Y Z         half-extents in world units; "0 0 0" takes them from the model (default)
//   density = N         against water's 1: below 1 floats (default 0.5)
// BOOL is true/false, yes/no or 1/0. A bad line is a warning and is left out.
void LoadPropKindsFrom(const std::string& path, const std::string& assetPrefix) {
    gKinds.clear();
    gKindsRead = true;
    if (!FileExists(path)) {
        Warn(Format("props: no %s, no kinds", {path}));
        return;
    }
    tINIReader in(path);
    // Points into gKinds, which may move when it grows, so it is taken afresh after each new kind.
    tKindDef* kind = nullptr;
    for (std::string line = in.NextLine(); !line.empty(); line = in.NextLine()) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name = LowerCase(Trim(line.substr(1, line.size() - 2)));
            if (name.empty() || FindPropKind(name) >= 0) {
                Warn(Format("props: %s line %d: kind [%s] left out", {path, in.Cursor(), name}));
                // Without this the keys of a refused section would go to the kind before it; now
                // each of them is warned about and left out. The first section of a name wins.
                kind = nullptr;
                continue;
            }
            gKinds.emplace_back();
            kind = &gKinds.back();
            kind->name = name;
            kind->model = name;
            continue;
        }
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? "" : LowerCase(Trim(line.substr(0, eq)));
        std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        if (!kind || key.empty() || !SetKindKey(*kind, key, value))
            Warn(Format("props: %s line %d: \"%s\" left out", {path, in.Cursor(), line}));
    }
    // Waits for the whole file, because a box or model line may come anywhere in its section.
    for (tKindDef& k : gKinds) SizeFromModel(k, assetPrefix);
}

void LoadPropKinds(const std::string& assetPrefix) {
    if (gKindsRead) return;
    LoadPropKindsFrom(assetPrefix + "data\\props.dat", assetPrefix);
}

const std::vector<tKindDef>& PropKinds() { return gKinds; }

// Stored names are in lower case, so lowering the argument makes the search ignore case. Gives -1
// when there is no such kind.
int32_t FindPropKind(const std::string& name) {
    std::string l = LowerCase(name);
    for (size_t i = 0; i < gKinds.size(); i++)
        if (gKinds[i].name == l) return int32_t(i);
    return -1;
}

// ---- placing ----

void ClearProps() {
    // Kinds, ground and the layout serial stay as they are.
    gProps.clear();
    gGrid.Clear();
    gStressEvery = 0;
    gStressNext = 0;
}

// Adds one prop standing on the ground, or floating, and gives its index. An upright one starts
// asleep; one with a tilt or roll starts awake above the ground and has to fall.
int32_t PlaceProp(const tGround& track, int32_t kind, float x, float y, float degrees, float scale,
                  float tilt, float roll) {
    if (kind < 0 || kind >= int32_t(gKinds.size())) RaiseValueErrorF("props: no kind %d", {kind});
    CheckRoom(1);
    gGround = &track;
    const tKindDef& k = gKinds[size_t(kind)];
    // Written this way round so that a scale that is not a number also becomes 1.
    if (!(scale > 0)) scale = 1;
    tLiveProp p;
    p.kind = kind;
    p.hx = k.box.x * scale;
    p.hy = k.round ? p.hx : k.box.y * scale;
    p.hz = k.box.z * scale;
    // Mass goes with the volume: twice the size is eight times the mass.
    p.mass = k.mass * scale * scale * scale;
    const float toRad = float(kPi) / 180;
    p.rotation = QuatFromAngleZ(degrees * toRad);
    if (tilt != 0) p.rotation = QuatMul(p.rotation, QuatFromAxisAngle(MakeV3D(0, 1, 0), tilt * toRad));
    if (roll != 0) p.rotation = QuatMul(p.rotation, QuatFromAxisAngle(MakeV3D(1, 0, 0), roll * toRad));
    p.position = MakeV3D(x, y, 0);
    // The centre goes one half-height above the ground. A turned prop gets its radius on top, as
    // its corners reach lower than its half-height: a cube of half-extent 4 starts 4 up when
    // upright and 8 up when turned.
    p.position.z = track.HeightAt(p.position) - p.hz - ((tilt != 0 || roll != 0) ? Radius(p) : 0.0f);
    // In deep enough water it floats, its density's share under the surface.
    float surface = 0;
    // The smaller z is the higher place, so in shallow water the prop stays on the ground. At
    // density 0.5 the centre lies just on the surface.
    if (track.LiquidAt(p.position, surface))
        p.position.z = std::min(p.position.z, surface + 2 * p.hz * k.density - p.hz);
    p.prevX = x;
    p.prevY = y;
    p.atRest = tilt == 0 && roll == 0;
    p.wakeTick = SimTick;
    p.carTick = SimTick;
    gProps.push_back(p);
    int32_t i = int32_t(gProps.size()) - 1;
    // Must work on the stored copy, since Insert writes the cell key into it.
    gGrid.Insert(i, x, y, gProps.back().cellKey);
    UpdateHeight(gProps.back());
    return i;
}

void PlaceLevelProps(const tGround& track) {
    ClearProps();
    gGround = &track;
    gSerial++;
    const tLevel* level = track.Level();
    if (!level) return;
    // Checks the level's whole list before the first prop is placed.
    CheckRoom(int32_t(level->props.size()));
    int32_t unknown = 0, turned = 0;
    for (const tPropPlace& place : level->props) {
        // A kind number outside the level's list is counted as unknown instead of reading past its
        // end.
        std::string name = place.kind >= 0 && place.kind < int32_t(level->propKinds.size())
                               ? level->propKinds[size_t(place.kind)]
                               : std::string();
        int32_t kind = FindPropKind(name);
        if (kind < 0) {
            unknown++;
            continue;
        }
        // Scale is in percent, 150 for 1.5; zero or less means full size.
        float scale = place.scale > 0 ? float(place.scale) / 100 : 1.0f;
        int32_t i = PlaceProp(track, kind, float(place.x), float(place.y), float(place.deg), scale,
                              float(place.tilt), float(place.roll));
        // A mass in the level, in hundredths, replaces the kind's mass together with the effect of
        // the scale: 250 gives 2.5.
        if (place.mass > 0) gProps[size_t(i)].mass = float(place.mass) / 100;
        if (!gProps[size_t(i)].atRest) turned++;
    }
    if (unknown > 0) InfoF("props: %d of the level's props name kinds props.dat does not have", {unknown});
    InfoF("props: %d placed from the level, %d kinds", {PropCount(), int32_t(gKinds.size())});
    SettleTurned(turned);
}

// Puts groups of three against the fences on the side facing the route, tyres and bales in turn,
// with at least 300 between the middles of successive fences used.
void PlaceRouteProps(const tGround& track) {
    ClearProps();
    gGround = &track;
    gSerial++;
    const std::string name = track.Level() ? track.Level()->name : std::string();
    int32_t tyre = FindPropKind("tyre"), bale = FindPropKind("haybale/large");
    if (tyre < 0 || bale < 0) {
        InfoF("props: no haybale/large or tyre in %s, nothing placed", {name});
        return;
    }
    const tFences* fences = track.Fences();
    const tTrackRoute& route = track.Route();
    float firstX = 0, firstY = 0;
    // Far enough off that the first fence passes the distance test.
    float lastX = 1e30f, lastY = 1e30f;
    bool pile = true;
    if (fences)
        for (const tFence& f : fences->fences) {
            if (f.length < 48) continue;
            float mx = f.x + f.dx * float(f.length) / 2, my = f.y + f.dy * float(f.length) / 2;
            if ((mx - lastX) * (mx - lastX) + (my - lastY) * (my - lastY) < 300 * 300) continue;
            // The road side of the fence.
            tRoutePos at;
            float side = 1;
            if (route.Locate(MakeV3D(mx, my, 0), at)) {
                tRoutePoint pt;
                if (route.Advance(at, 0, pt))
                    side = (pt.position.x - mx) * f.nx + (pt.position.y - my) * f.ny >= 0 ? 1.0f : -1.0f;
            }
            // A group is placed whole or not at all, and a full track ends the round quietly where
            // CheckRoom would report an error.
            if (PropCount() + 3 > kMaxProps) break;
            const tKindDef& k = gKinds[size_t(pile ? tyre : bale)];
            // Half the prop's width plus a gap of 1.5 keeps it clear of the fence.
            float off = (pile ? k.box.x : k.box.y) + 1.5f;
            float ox = f.nx * side * off, oy = f.ny * side * off;
            float deg = std::atan2(f.dy, f.dx) * 180 / float(kPi);
            if (pile) {
                // Half a unit of air between tyres. With a half-extent of 4 the step is 8.5, and
                // the three stand at -8.5, 0 and 8.5 from the fence's middle.
                float step = 2 * k.box.x + 0.5f;
                float sx = mx - f.dx * step, sy = my - f.dy * step;
                for (int32_t n = 0; n < 3; n++)
                    PlaceProp(track, tyre, sx + f.dx * step * float(n) + ox, sy + f.dy * step * float(n) + oy,
                              0);
                InfoF("props: a pile of tyres against the fence from %.0f,%.0f to %.0f,%.0f",
                      {double(f.x), double(f.y), double(f.x + f.dx * float(f.length)),
                       double(f.y + f.dy * float(f.length))});
            } else {
                float step = 2 * k.box.x + 1;
                for (int32_t n = -1; n <= 1; n++)
                    PlaceProp(track, bale, mx + f.dx * step * float(n) + ox, my + f.dy * step * float(n) + oy,
                              deg);
                InfoF("props: three bales along the fence from %.0f,%.0f to %.0f,%.0f",
                      {double(f.x), double(f.y), double(f.x + f.dx * float(f.length)),
                       double(f.y + f.dy * float(f.length))});
            }
            if (PropCount() == 3) {
                firstX = gProps[0].position.x;
                firstY = gProps[0].position.y;
            }
            // Set only when a group was placed, so skipped fences do not count for the distance or
            // the turn of kinds.
            lastX = mx;
            lastY = my;
            pile = !pile;
        }
    InfoF("props: %d placed on the route from %s, the first at %.0f,%.0f",
          {PropCount(), name, double(firstX), double(firstY)});
}

void PlaceStressProps(const tGround& track, int32_t count) {
    ClearProps();
    gGround = &track;
    gSerial++;
    const std::string name = track.Level() ? track.Level()->name : std::string();
    int32_t kinds[2] = {FindPropKind("haybale/large"), FindPropKind("tyre")};
    count = std::clamp(count, 0, kMaxProps);
    const tTrackRoute& route = track.Route();
    tRoutePos start;
    bool onRoute = route.NodeCount() >= 2 && route.Locate(route.NodePos(0).position, start);
    for (int32_t n = 0; n < count; n++) {
        // The two kinds take turns; if one is missing the other fills its place, and with neither
        // nothing is placed.
        int32_t kind = kinds[n & 1] >= 0 ? kinds[n & 1] : kinds[(n + 1) & 1];
        if (kind < 0) break;
        V3D dir = MakeV3D(1, 0, 0);
        // Four abreast, 20 apart: no two touch until thrown.
        V3D at = onRoute ? Ahead(route, start, 80 + 20 * float(n / 4), dir) : MakeV3D(0, 0, 0);
        // Gives -30, -10, 10 and 30 across the route. The sixth prop, n = 5, stands in the second
        // row, 100 ahead and at -10.
        float across = 20 * (float(n % 4) - 1.5f);
        PlaceProp(track, kind, at.x - dir.y * across, at.y + dir.x * across, 0);
    }
    gStressEvery = 2;
    gStressNext = SimTick + gStressEvery * 120;
    InfoF("props: %d placed for the stress test round %s, thrown every %d s",
          {PropCount(), name, gStressEvery});
}

void PlaceRaceProps(const tGround& track, const tRaceSettings& settings) {
    const tPropSettings& props = settings.props;
    // none counts only when neither a stress round nor route props are asked for; below, stress
    // goes before route and route before the level.
    if (props.stress <= 0 && !props.route && props.none) {
        ClearProps();
        return;
    }
    LoadPropKinds(settings.assetPrefix);
    if (props.stress > 0)
        PlaceStressProps(track, props.stress);
    else if (props.route)
        PlaceRouteProps(track);
    else
        PlaceLevelProps(track);
}

int32_t PropCount() { return int32_t(gProps.size()); }

const tGround* PropTrack() { return gGround; }

int32_t MovingPropCount() {
    int32_t n = 0;
    for (const tLiveProp& p : gProps) n += p.atRest ? 0 : 1;
    return n;
}

// Raises an error on a bad index, whereas KickProp and ApplyPropState ignore one.
const tLiveProp& Prop(int32_t i) {
    if (i < 0 || i >= PropCount()) RaiseValueErrorF("no prop %d of %d", {i, PropCount()});
    return gProps[size_t(i)];
}

// Adds to the present speed. It wakes the prop first, as a sleeping one would not be stepped.
void KickProp(int32_t i, const V3D& velocity) {
    if (i < 0 || i >= PropCount()) return;
    tLiveProp& p = gProps[size_t(i)];
    Wake(p);
    p.velocity = V3DAdd(p.velocity, velocity);
    p.knocked = true;
}

int32_t PropLayoutSerial() { return gSerial; }

void PackPropState(int32_t i, tPropState& out) {
    const tLiveProp& p = Prop(i);
    out = tPropState{};
    // One byte, so kMaxProps must not go above 256.
    out.index = uint8_t(i);
    out.flags = uint8_t((p.atRest ? 1 : 0) | (p.knocked ? 2 : 0));
    const float pos[3] = {p.position.x, p.position.y, p.position.z};
    // The order w, x, y, z is relied on by ApplyPropState.
    const float rot[4] = {p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z};
    const float vel[3] = {p.velocity.x, p.velocity.y, p.velocity.z};
    const float ang[3] = {p.angular.x, p.angular.y, p.angular.z};
    std::copy(pos, pos + 3, out.position);
    std::copy(rot, rot + 4, out.rotation);
    std::copy(vel, vel + 3, out.velocity);
    std::copy(ang, ang + 3, out.angular);
    std::copy(p.motion, p.motion + 3, out.motion);
    // The time awake is sent, not the tick, so the two sides' clocks may differ: woken at 940 and
    // packed at 1000 gives 60, which a reader at 1010 turns into 950.
    out.ticks = p.atRest ? 0 : SimTick - p.wakeTick;
}

void ApplyPropState(const tPropState& in) {
    if (int32_t(in.index) >= PropCount()) return;
    // A record holding a value that is not a number, or a negative age, is dropped.
    auto finite = [](const float* v, int32_t n) {
        for (int32_t k = 0; k < n; k++)
            if (!std::isfinite(v[k])) return false;
        return true;
    };
    if (!finite(in.position, 3) || !finite(in.rotation, 4) || !finite(in.velocity, 3) ||
        !finite(in.angular, 3) || !finite(in.motion, 3) || in.ticks < 0)
        return;
    tLiveProp& p = gProps[size_t(in.index)];
    bool rest = in.flags & 1;
    if (!rest) {
        p.wakeTick = SimTick - in.ticks;
        if (p.atRest) p.resting = false;
    }
    // Set directly and not through Wake, which would overwrite the wake tick and the calm time
    // taken from the record.
    p.atRest = rest;
    p.knocked = (in.flags & 2) != 0;
    p.position = MakeV3D(in.position[0], in.position[1], in.position[2]);
    p.rotation = QuatRenormalize(Quat{in.rotation[0], in.rotation[1], in.rotation[2], in.rotation[3]});
    p.velocity = MakeV3D(in.velocity[0], in.velocity[1], in.velocity[2]);
    p.angular = MakeV3D(in.angular[0], in.angular[1], in.angular[2]);
    std::copy(in.motion, in.motion + 3, p.motion);
    p.prevX = p.position.x;
    p.prevY = p.position.y;
    // A prop calm for 0.2 s has been stilled once already.
    p.stilled = p.motion[pmCalm] >= 0.2f;
    // Not part of the record; the next Move finds both again.
    p.resting = false;
    p.grounded = false;
    UpdateHeight(p);
    // The position was replaced, so the old cell no longer fits.
    Regrid(in.index);
}

// ---- the step ----

void StepProps(tCar* const* cars, int32_t count, const V3D* /*before*/, int32_t every) {
    // The empty test also guards the division by PropCount in the stress round.
    if (gProps.empty() || !gGround || (count <= 0 && !gSettling)) return;
    // Props placed on another track than the cars': none of this race's.
    for (int32_t c = 0; c < count; c++)
        if (cars[c] && &cars[c]->Ground() != gGround) return;
    tFeatureTimer clock(sfProps);
    every = std::clamp(every, 1, 4);
    // Comes before the test for skipped ticks, so a throw is not lost when its tick is not
    // stepped.
    if (gStressEvery > 0 && SimTick >= gStressNext) {
        // The stress round: the next prop in turn is thrown up.
        int32_t i = (gStressNext / (gStressEvery * 120)) % PropCount();
        KickProp(i, MakeV3D(0, 0, -120));
        gStressNext += gStressEvery * 120;
    }
    // Fewer but longer steps: with every = 2, each second tick is stepped by 1 / 60 s, so props
    // keep the same pace.
    if (SimTick % every != 0) return;
    StepAll(cars, count, float(every) / 120);
}

// Back to the state before any load: the next LoadPropKinds reads the file again. The layout
// serial runs on, so old indices are not taken for new ones.
void InitLiveProps() {
    ClearProps();
    gKinds.clear();
    gKindsRead = false;
    gGround = nullptr;
    gSettling = false;
}
