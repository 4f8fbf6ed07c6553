/*
 * Moves one car through a fixed simulation tick: it reads the ground, decides whether the car
 * flies or rolls, then turns controls, tyre grip, springs, walls and drag into velocity, position
 * and heading. Step runs these stages in a set order, since each works on the velocity and on the
 * sampled, averaged and effective terrain values the stages before it left. Heights grow downward
 * throughout, so a smaller z is higher and a positive gap means ground below the car. Impulse
 * methods change velocity and spin from outside a step, and the state and sampling getters and
 * setters carry a car between ticks. Along the car, forward is negative x, which is why the front
 * axle has the smaller coordinate.
 */
#include "game/sim/qvcar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvpowers.h"
#include "game/sound/qvcarsound.h"

namespace {

constexpr float kDt = kTick;
// How far the edge of a steep ramp must rise over a car's bottom to be a wall: as far as the
// ground ahead of a car on a ramp must rise to stop counting as the ramp it climbs.
constexpr float kRampEdgeRise = 7.6f;
// The body's roll (radians) for a pull across it of one gravity.
constexpr float kLeanPerGravity = 0.08f;
// Turns in the air that count as a whole spin (350 degrees) and a half one (170 degrees).
constexpr float kFullSpin = 6.108652f, kHalfSpin = 2.967060f;

float Len2(const V3D& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float Len3(const V3D& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
bool Finite(float v) { return std::isfinite(v); }
// Leans on the order of the terrain ids: whatever lies from terRamp2 up to terRamp0 counts as
// steep, so an id inserted between them would become a steep ramp too.
bool SteepRamp(int32_t t) { return t >= terRamp2 && t <= terRamp0; }

// The traction left to a tyre of that heat, under the race's grip rules.
float HeatLimited(const tGripRules& rules, float traction, float heat) {
    // Heat of 0.4 takes 0.2 off the traction. The min keeps a negative heat from adding grip, and
    // the max stops the loss at zero.
    return rules.heatGrip ? std::max(0.0f, std::min(traction, traction - 0.5f * heat)) : traction;
}

}  // namespace

// Turns axle positions into a centre and a half length, which LocalToWorld works from: axles at
// -12 and 14 give a half wheel base of 13 and a centre of 1.
tCarChassis ChassisOfCar(const tCarDef& car, float wheelRadius) {
    tCarChassis c;
    c.halfWheelBase = (car.axleRear - car.axleFront) / 2;
    c.halfTrack = car.axleHalfTrack;
    c.axleCentreX = (car.axleFront + car.axleRear) / 2;
    c.wheelRadius = wheelRadius;
    c.handling = car.handling;
    c.hasHandling = car.handlingGiven != 0;
    c.revsThrottle = car.engineRevs[0];
    c.revsUp = car.engineRevs[1];
    c.revsDown = car.engineRevs[2];
    c.revsInAir = car.engineAirRevs;
    c.special = car.special;
    c.specialPayload = car.specialPayload;
    return c;
}

// The centre is measured from the middle of the model's volume, not from its corner: a body from 4
// to 30 in a volume 32 long has a half length of 13 and a centre of 1.
void SetChassisBody(tCarChassis& chassis, const tVoxelBounds& bounds, const V3D& volume) {
    chassis.hasBody = true;
    chassis.bodyHalf = V3DScale(V3DSub(bounds.max, bounds.min), 0.5f);
    chassis.bodyHalf.w = 0;
    chassis.bodyCentre = MakeV3D((bounds.min.x + bounds.max.x - volume.x) * 0.5f,
                                 (bounds.min.y + bounds.max.y - volume.y) * 0.5f, 0);
}

// A negative wheel index means the car's own wheel; if that is not found either, the radius falls
// back to 4. Without model bounds the chassis stays bodyless and BoxSize uses its stock sizes. The
// car index must be valid, as it is not checked here.
tCarChassis GarageChassis(int32_t car, int32_t wheel) {
    const tCarDef& def = GarageCars()[size_t(car)];
    int32_t w = wheel >= 0 ? wheel : FindWheel(def.wheel);
    tCarChassis c = ChassisOfCar(def, w >= 0 ? GarageWheels()[size_t(w)].radius : 4.0f);
    tVoxelBounds bounds;
    V3D volume;
    if (CarModelBounds(car, bounds, volume)) SetChassisBody(c, bounds, volume);
    return c;
}

// The samples start as dirt because the first Step may fall on a tick when this car does not
// sample its wheels, and would otherwise drive on unset friction and traction.
tCar::tCar(const tCarChassis& chassis, const tGround& ground) : chassis_(chassis), ground_(ground) {
    sampling_.gripScale = 1;
    averaged_ = TerrainRecord(terDirt);
    effective_ = averaged_;
    sampling_.friction = averaged_.friction;
    sampling_.traction = averaged_.traction;
    SetChassis(chassis);
}

// Also resets what depends on the chassis: the handling values return to the definition's, the
// special is created anew and the meter starts at half, or at 0 without a special. A mass of zero
// or less becomes 1, since forces are divided by it.
void tCar::SetChassis(const tCarChassis& chassis) {
    chassis_ = chassis;
    handling_ = chassis.hasHandling ? chassis.handling : tHandling{};
    mass = handling_.mass > 0 ? handling_.mass : 1;
    grip = handling_.grip;
    power = handling_.power;
    airDrag = handling_.airDrag;
    special = CreateSpecialOfKind(*this, chassis.special, chassis.specialPayload);
    meter = special ? 0.5f : 0.0f;
}

tCar::~tCar() = default;

bool tCar::FireSpecial() { return FireCarSpecial(*this); }

void tCar::ApplySpecial(float frameSeconds) {
    if (special) special->ApplyToCar(frameSeconds);
}

// Code that reads sinH_ and cosH_ must call this after the heading changes. Twist reads them
// without refreshing, so its callers have to have done it.
void tCar::RefreshHeading() {
    if (heading != cachedHeading_) {
        cachedHeading_ = heading;
        sinH_ = std::sin(heading);
        cosH_ = std::cos(heading);
    }
}

// Takes axle units, not distances: ix -1 is the front axle and 1 the rear, iy -1 and 1 the two
// sides. The wheel loops build these from the index, bit 1 for the rear and bit 0 for the side, so
// wheels 0 and 1 are in front. The height is the car's own.
V3D tCar::LocalToWorld(float ix, float iy) const {
    float s = std::sin(heading), c = std::cos(heading);
    float lx = (ix * chassis_.halfWheelBase + chassis_.axleCentreX) * chassis_.scale;
    float ly = (iy * chassis_.halfTrack) * chassis_.scale;
    return MakeV3D(position.x + lx * c - ly * s, position.y + lx * s + ly * c, position.z);
}

// Gives the foremost edge of the front tyres, one scaled wheel radius ahead of the front axle,
// rather than the axle itself.
void tCar::CarWheelLine(V3D& left, V3D& right) const {
    float s = std::sin(heading), c = std::cos(heading);
    float lx = (chassis_.axleCentreX - chassis_.halfWheelBase - chassis_.wheelScale * chassis_.wheelRadius) *
               chassis_.scale;
    for (int32_t side = 0; side < 2; side++) {
        float ly = (side == 0 ? -chassis_.halfTrack : chassis_.halfTrack) * chassis_.scale;
        V3D p = MakeV3D(position.x + lx * c - ly * s, position.y + lx * s + ly * c, position.z);
        (side == 0 ? left : right) = p;
    }
}

float tCar::HorizontalSpeed() const { return Len2(velocity); }

// Grows from 0.1 at the surface to 1 at 8 units under it; 4 units deep gives 0.5. The point serves
// to find the water, while the depth is taken from the car's own height.
float tCar::DepthFactor(const V3D& p) const {
    float surface = 0;
    if (!ground_.WaterAt(p, surface)) return 0.1f;
    return ClampSingle((position.z - surface) * 0.125f, 0.1f, 1.0f);
}

// Must run anew each step, because Suspension later scales the effective traction and friction in
// place. Friction and traction come from the wheel samples, the other properties from the terrain
// under the car's centre, and a flying car gets the air record instead.
void tCar::DeriveEffective() {
    averaged_ = TerrainRecord(terrainId_);
    averaged_.friction = sampling_.friction;
    averaged_.traction = sampling_.traction;
    effective_ = airborne ? TerrainRecord(terAir) : averaged_;
}

// Lets a car stand on treetops by replacing the ground height with the mean height of the leaves
// under its wheels. At least three wheels must be over leaves.
void tCar::CanopyCheck() {
    sampling_.onCanopy = 0;
    if (!ground_.AnyTreesAt(position.x, position.y)) return;
    float sum = 0;
    int32_t n = 0;
    for (int32_t w = 0; w < 4; w++) {
        V3D p = LocalToWorld((w & 2) ? 1.0f : -1.0f, (w & 1) ? 1.0f : -1.0f);
        float z = 0;
        if (ground_.CanopyAt(p.x, p.y, z)) {
            sum += z;
            n++;
        }
    }
    if (n < 3) return;
    float leaves = sum / float(n);
    // Leaves count when they are above the ground and the car's bottom is at most 4 units under
    // them. With leaves at -40 and half a ride height of 5, a car at -42 is carried, while one at
    // -40 stays below.
    if (leaves >= groundHeight_ || position.z + chassis_.rideHeight / 2 - leaves > 4) return;
    sampling_.onCanopy = 1;
    groundHeight_ = leaves;
    // When the ground seems to leap up by more than 8 units onto the leaves, the history is
    // rewritten to match; otherwise Suspension would read the leap as a violent rise of the ground
    // and throw the car.
    if (previousGround - leaves > 8) {
        previousGround = leaves;
        previousGap = leaves - position.z;
        groundRate = 0;
    }
}

// Averages five samples, the car's centre and its four wheels, and notes for each wheel its
// terrain and what coats it. Step calls this on alternate ticks, so the results must hold for the
// tick between.
void tCar::SampleWheels() {
    tFeatureTimer timer(sfTerrain);
    tCarSampling& s = sampling_;
    s.splashMask = s.mask7 = s.mask9 = s.mask11 = 0;
    s.wheelCoatKind = 0;
    s.wheelCoatMask = 0;
    const tTerrainRecord& body = TerrainRecord(terrainId_);
    float friction = body.friction * (terrainId_ == terWater ? DepthFactor(position) : 1.0f);
    float traction = body.traction;
    // During the grace time coated terrain counts as dirt and leaves no coat marks, so the car
    // keeps its hold on it.
    bool grace = SimTick < gripGraceUntil;
    for (int32_t w = 0; w < 4; w++) {
        V3D p = LocalToWorld((w & 2) ? 1.0f : -1.0f, (w & 1) ? 1.0f : -1.0f);
        float g = s.onCanopy ? groundHeight_ : ground_.HeightAt(p);
        int32_t t = s.onCanopy ? terGrass : ground_.TerrainAt(p);
        if (g - position.z >= chassis_.rideHeight) t = terAir;  // the ground is a ride height or more below
        const tTerrainRecord& r = TerrainRecord(t);
        float surface = 0;
        // Judged on the terrain as found, before the grace time may turn it into dirt, so splashes
        // still show then.
        if (r.splash && ground_.WaterAt(p, surface) && position.z + chassis_.rideHeight >= surface)
            s.splashMask |= uint8_t(1u << w);
        if (grace && r.coat != tcNone) t = terDirt;
        const tTerrainRecord& rr = TerrainRecord(t);
        friction += rr.friction * (t == terWater ? DepthFactor(p) : 1.0f);
        traction += rr.traction;
        if (rr.coat != tcNone && !grace) {
            // There is one kind for all four wheels: if two kinds lie under the car, the last
            // coated wheel in the loop decides it, while the mask keeps both wheels' bits.
            s.wheelCoatKind = rr.coat;
            s.wheelCoatMask |= uint8_t(1u << w);
        }
        if (t == terOil) s.mask11 |= uint8_t(1u << w);
        if (t == terMud) s.mask9 |= uint8_t(1u << w);
        if (t == terSand) s.mask7 |= uint8_t(1u << w);
        s.wheelTerrain[w] = static_cast<uint8_t>(t);
    }
    // With traction 1 at the centre and two wheels, and 0.5 at the other two, the result is 4 / 5
    // = 0.8.
    s.friction = friction / 5;
    s.traction = traction / 5;
}

// The coat outlasts the oil: the kind is kept until CoatStep has brought the amount down to zero,
// so GripFactor goes on cutting the grip after the wheels leave the patch. In the air or in the
// grace time no wheel counts as oiled.
void tCar::UpdateCoat() {
    int32_t n = 0;
    if (!airborne && SimTick >= gripGraceUntil)
        for (int32_t w = 0; w < 4; w++)
            if (TerrainRecord(sampling_.wheelTerrain[w]).coat == tcOil && sampling_.wheelTerrain[w] != terAir) n++;
    if (n > 0) coatKind = tcOil;
    coatAmount = static_cast<uint8_t>(CoatStep(coatAmount, n, SimTick, 2));
    if (coatAmount == 0) coatKind = 0;
}

// Flying starts at a gap of a full ride height and ends at half of it; between the two the old
// state stands, which keeps the car from flickering at the edge. A ground hold overrides both for
// as many ticks as it counts.
void tCar::AirborneAndKick() {
    float gap = groundHeight_ - position.z;
    if (groundHold > 0) {
        groundHold--;
        airborne = false;
    } else if (gap >= chassis_.rideHeight) {
        airborne = true;
    } else if (gap <= chassis_.rideHeight / 2) {
        airborne = false;
    }
    // A drop of more than 2 units since the last tick marks a lip. The terrain at the middle of
    // the rear axle decides the kick, as the car's centre is already past the edge.
    if (kickCooldown == 0 && havePrevious && groundHeight_ - previousGround > 2) {
        V3D p = LocalToWorld(1, 0);
        const tTerrainRecord& r = TerrainRecord(ground_.TerrainAt(p));
        float lower = std::max(ground_.HeightAt(p), previousGround);
        if (r.kick > 0 && lower - position.z <= chassis_.rideHeight) {
            // Negative z is up, so this lifts the car: speed 100 with a kick of 0.1 adds 10
            // upward. The cooldown then bars another kick for 30 ticks, so one lip does not fire
            // repeatedly.
            velocity.z -= Len2(velocity) * r.kick;
            kickCooldown = 30;
        }
    } else if (kickCooldown > 0) {
        kickCooldown--;
    }
    DeriveEffective();
}

// Returns the share of grip left, and in surface the terrain whose sliding rules apply, or -1 for
// none. A coat under the wheels now takes precedence over the one the tyres still carry.
float tCar::GripFactor(int32_t& surface) const {
    int32_t kind = sampling_.wheelCoatMask ? sampling_.wheelCoatKind : coatKind;
    surface = kind != 0 ? CoatingTerrain(kind) : -1;
    if (SimTick < gripGraceUntil) return 1;
    float g = 1;
    if (coatKind != 0) {
        float a = coatAmount;
        // An amount of 16 leaves about half the grip. From 64 up nothing is left, and the cap is
        // needed because 4 * 64 / 255 already exceeds 1.
        g *= 1 - (a >= 64 ? 1.0f : std::sqrt(4 * a / 255));
    }
    if (!airborne) {
        int32_t n = 0;
        for (int32_t w = 0; w < 4; w++)
            if ((sampling_.wheelCoatMask >> w) & 1 && sampling_.wheelCoatKind == tcOil) n++;
        // Each wheel standing on oil costs a quarter: two leave 0.5, four leave none.
        g *= 0.25f * float(4 - n);
    }
    return g;
}

// Blends from the low value at rest to the mid value at 150 and the full power at 300. With 400
// low and 800 mid, speed 75 gives 600. A low or mid value that is not given is taken as the full
// power, and with neither the curve is flat.
float tCar::PowerAt(float speed) const {
    float lowV = handling_.powerLow, midV = handling_.powerMid;
    if ((lowV == 0 && midV == 0) || speed >= 300) return power;
    float low = lowV > 0 ? lowV : power, mid = midV > 0 ? midV : power;
    if (speed < 150) return low + (mid - low) * speed / 150;
    return mid + (power - mid) * (speed - 150) / 150;
}

// Turns the car when just some wheels are coated: the velocity change v is taken to act at the
// mean position of the clean wheels, and its lever about the centre becomes spin.
void tCar::Twist(const V3D& v, float amount) {
    if (amount == 0 || airborne) return;
    uint8_t mask = sampling_.wheelCoatMask;
    // With no wheel or all four coated there is no uneven pull; the full mask would also leave n
    // at zero for the division below.
    if (mask == 0 || mask == 15) return;
    float ax = 0, ay = 0;
    int32_t n = 0;
    for (int32_t w = 0; w < 4; w++) {
        if ((mask >> w) & 1) continue;
        ax += ((w & 2) ? 1.0f : -1.0f) * chassis_.halfWheelBase * chassis_.scale;
        ay += ((w & 1) ? 1.0f : -1.0f) * chassis_.halfTrack * chassis_.scale;
        n++;
    }
    ax /= float(n);
    ay /= float(n);
    float wx = ax * cosH_ - ay * sinH_, wy = ax * sinH_ + ay * cosH_;
    float cross = wx * v.y - wy * v.x;
    float sc = chassis_.scale;
    float hb = chassis_.halfWheelBase, ht = chassis_.halfTrack;
    spin += 3 * cross * amount / (sc * sc * (ht * ht + hb * hb));
}

// Applies steering and engine for one tick. Controls are clamped in place, so later stages and
// saved states see the limited values. A fire request is cleared once taken, and a frozen car
// drops it unused.
void tCar::Drive(float g, int32_t surface) {
    tCarControls& c = controls;
    c.steer = ClampSingle(c.steer, -1, 1);
    c.accelerate = ClampSingle(c.accelerate, 0, 1);
    c.brake = ClampSingle(c.brake, 0, 1);
    c.autoBrake = ClampSingle(c.autoBrake, 0, 1);
    RefreshHeading();
    V3D F = MakeV3D(-cosH_, -sinH_, 0);
    steerLoad = 0;
    if (frozen) {
        c.fire = 0;
        return;
    }
    if (c.fire) {
        FireSpecial();
        c.fire = 0;
    }
    float forward = std::max(0.0f, F.x * velocity.x + F.y * velocity.y);
    // The speed at which air drag uses up the power less 50: power 450 with a drag of 0.01 gives
    // 200. It sets the scale on which steering weakens.
    float top = (airDrag > 0 && power > 50) ? std::sqrt((power - 50) / airDrag) : 1.0f;
    float ratio = std::min(forward / top, 1.0f);
    float f = 1 - 0.5f * ratio;
    // Steering falls from full at rest to half at top speed, and the hand brake gives the loss
    // back: at top speed a half-pulled hand brake yields 0.75.
    float steerRate = (1 - f) * c.handBrake + f;
    float yaw = steerRate * handling_.turn * kDt * c.steer;
    if (airborne) yaw *= 1.5f;
    if (!airborne && g < 1 && surface >= 0) {
        const tTerrainRecord& st = TerrainRecord(surface);
        // On a slippery surface part of the turn goes into spin instead of heading. With g 0.5 and
        // a steerSpin of 0.8, k is 0.4, so the heading gets 60 percent of the yaw and the rest is
        // scaled by s into spin.
        float k = (1 - g) * ClampSingle(st.steerSpin, 0, 1);
        float s = g * World.spinGrip + (1 - g) * st.spinGrip;
        spin += yaw * k * s;
        yaw = (1 - k) * yaw;
    }
    heading += yaw;
    steerAngle -= 0.3f * kDt * c.steer;
    // The heading has just changed, so the sine and cosine must be renewed before the engine's
    // direction and Twist use them.
    RefreshHeading();
    F = MakeV3D(-cosH_, -sinH_, 0);
    V3D D;
    if (!airborne) {
        // The brake pushes backwards with half the power and does not stop at standstill, which is
        // how the car reverses.
        if (c.brake > 0) D = V3DScale(F, power * -0.5f * c.brake);
        // Replaces the brake's force rather than adding to it, so the throttle wins when both are
        // held.
        if (c.accelerate > 0) D = V3DScale(F, c.accelerate * PowerAt(HorizontalSpeed()) * powerFactor);
        if (c.autoBrake > 0 && c.accelerate == 0 && c.brake == 0) {
            float v = F.x * velocity.x + F.y * velocity.y;
            // Capped at the force that just stops the car within this tick; without the cap it
            // would overshoot zero and rock the car back and forth.
            float b = std::min(std::fabs(v) * mass / kDt, power * 0.5f * c.autoBrake);
            D = V3DScale(F, v > 0 ? -b : b);
        }
    }
    float sf = ClampSingle(1 - Len3(velocity) / 80, 0, 1);
    steerLoad = std::fabs(c.steer) * sf;
    // Turned wheels cost thrust at low speed: full steering leaves 30 percent at rest, 65 percent
    // at speed 40 and everything from 80 up. The same steerLoad also reduces the side grip in
    // Grip.
    D = V3DScale(D, 1 - 0.7f * std::fabs(c.steer) * sf);
    V3D dv = V3DScale(D, kDt / mass);
    velocity = V3DAdd(velocity, dv);
    if (surface >= 0) Twist(dv, TerrainRecord(surface).twist);
}

// Bends the velocity towards where the wheels point, as far as the tyres can hold. Heat halves
// every 0.2 seconds and skid heat every 0.1, also in the air, where the rest is skipped.
void tCar::Grip(float g, int32_t surface) {
    heat *= std::exp2(-kDt / 0.2f);
    sampling_.skidHeat *= std::exp2(-kDt / 0.1f);
    sidePull_ = 0;
    float speed = Len3(velocity);
    if (airborne || speed < 0.1f) return;
    float w = heading + 0.2f * steerAngle;
    V3D T = MakeV3D(-std::cos(w), -std::sin(w), 0);
    // Going backwards the wheels hold the line the other way round.
    if (T.x * velocity.x + T.y * velocity.y < 0) T = MakeV3D(-T.x, -T.y, 0);
    // The change that would turn the whole speed along the wheels at once. What the limit below
    // cuts off it is the slide.
    V3D C = V3DSub(V3DScale(T, speed), velocity);
    float G = g * grip * HeatLimited(gripRules, effective_.traction, heat);
    // The grip scale used here was set by Suspension in the previous tick, since the springs run
    // after the tyres.
    float limit = (1 - 0.8f * steerLoad) * sampling_.gripScale * G;
    if (gripRules.slipCurve) {
        // Grip falls as the wheels go sideways: to 0.4 of it when they slide fully across.
        float a = velocity.x * T.x + velocity.y * T.y;
        float along = C.x * T.x + C.y * T.y;
        float bx = C.x - along * T.x, by = C.y - along * T.y;
        float b = std::sqrt(bx * bx + by * by);
        float r = (std::fabs(a) + b) > 0 ? b / (std::fabs(a) + b) : 1.0f;
        // Full grip up to a sideways share of 0.15, then a straight fall to 0.4 at 1: a share of
        // 0.575 is halfway and leaves 0.7.
        if (r > 0.15f) limit *= 1 - (1 - 0.4f) * (r - 0.15f) / (1 - 0.15f);
    }
    float before = Len3(C);
    float cap = std::max(limit, 0.0f) * kDt;
    if (before > cap) C = V3DScale(C, cap / before);
    float after = Len3(C);
    RefreshHeading();
    sidePull_ = (-sinH_ * C.x + cosH_ * C.y) / kDt;
    // Grip that was asked for but not given becomes heat, which lowers the traction in the
    // following ticks if the race's rules use heat. The clamp keeps one hard slide from adding
    // without bound.
    float lost = ClampSingle(2.5f * (before - after) * kDt, 0, 500 * kDt);
    heat += g * lost;
    sampling_.skidHeat += 2 * g * lost;
    if (controls.handBrake > 0) {
        RefreshHeading();
        float align = (-cosH_ * velocity.x - sinH_ * velocity.y) / speed;
        // The hand brake trades side grip for a push along the wheels, which grows with the angle
        // between body and motion: at 60 degrees align is 0.5, so a full brake adds 0.35 of the
        // correction. The sideways correction is then cut by the brake's share, so the tail
        // slides.
        velocity = V3DAdd(velocity, V3DScale(T, (1 - align) * 0.7f * controls.handBrake * after));
        C = V3DScale(C, 1 - controls.handBrake);
    }
    velocity = V3DAdd(velocity, C);
    if (surface >= 0) Twist(C, TerrainRecord(surface).twistAxle);
}

// Holds the car over the ground with a spring and damper, and adds what slopes, crests and boosts
// do to the velocity. Its history of ground and gap must be updated every tick, as all rates are
// differences between ticks.
void tCar::Suspension() {
    float ground = groundHeight_;
    float gap = ground - position.z;
    float approach = 0;
    if (havePrevious) {
        float rate = (ground - previousGround) / kDt;
        if (SteepRamp(terrainId_)) {
            float sp = Len2(velocity);
            if (sp > 0) {
                V3D ahead = MakeV3D(position.x + velocity.x / sp * 8, position.y + velocity.y / sp * 8, 0);
                // Ground standing more than 7.6 higher just 8 units ahead is no longer the ramp
                // being climbed, so its rise is not passed on to the car.
                if (ground - ground_.HeightAt(ahead) > 7.6f) rate = 0;
            }
            groundRate = rate;
        } else {
            // Takes in 8 percent of the change each tick, so bumps and steps in ordinary ground
            // reach the springs softened. Steep ramps skip this and follow the slope at once.
            groundRate += (rate - groundRate) * (1 - 0.92f);
        }
        // Swaps the raw ground rate inside the gap's change for the smoothed one. Negative means
        // car and ground are closing.
        approach = (gap - previousGap) / kDt - rate + groundRate;
    }
    previousGround = ground;
    previousGap = gap;
    havePrevious = true;
    float accelZ = World.gravity * mass;
    float half = chassis_.rideHeight / 2;
    // The hard stop lies 1.5 units under the spring's resting place: with half a ride height of 6
    // and gravity times mass of 205 the spring rests 0.5 lower, giving 4.
    float minGap = std::max(0.0f, half - World.gravity * mass / 410 - 1.5f);
    sampling_.gripScale = 1;
    if (!airborne) {
        float hx1 = ground_.HeightAt(MakeV3D(position.x + 4, position.y, 0));
        float hx0 = ground_.HeightAt(MakeV3D(position.x - 4, position.y, 0));
        float hy1 = ground_.HeightAt(MakeV3D(position.x, position.y + 4, 0));
        float hy0 = ground_.HeightAt(MakeV3D(position.x, position.y - 4, 0));
        // Points downhill, because z grows downward. Treetops count as level, as the heights read
        // here are those of the ground beneath them.
        normal_ = sampling_.onCanopy ? V3D{} : MakeV3D((hx1 - hx0) / 8, (hy1 - hy0) / 8, 0);
        float n2 = normal_.x * normal_.x + normal_.y * normal_.y;
        float c = 1;
        float speed = Len2(velocity);
        if (crestGrip && effective_.boost <= 0) {
            float curv = 0;
            if (speed >= 1) {
                float ux = velocity.x / speed, uy = velocity.y / speed;
                float h0 = ground_.HeightAt(position);
                float h1 = ground_.HeightAt(MakeV3D(position.x + 24 * ux, position.y + 24 * uy, 0));
                float h2 = ground_.HeightAt(MakeV3D(position.x - 24 * ux, position.y - 24 * uy, 0));
                // The bend of the ground along the motion, from three heights 24 apart (576 is 24
                // squared). A crest 2 units above both ends gives -4 / 576, about -0.007; a hollow
                // gives a positive value.
                curv = (2 * h0 - h1 - h2) / 576;
            }
            sampling_.crestCurvature += (curv - sampling_.crestCurvature) * 0.2f;
            // Load on the wheels as a share of the weight: lighter over crests, heavier in
            // hollows. At speed 100 with that crest and gravity times mass of 400 it settles at
            // about 0.83.
            c = ClampSingle(speed * speed * sampling_.crestCurvature / (World.gravity * mass) + 1, 0, 3);
        }
        float s = World.gravity * mass / (n2 + 1) * kDt * c;
        // Steeper ground presses less on the tyres: a slope of 0.75 leaves 0.8 of the grip.
        sampling_.gripScale = c / std::sqrt(n2 + 1);
        if (effective_.boost <= 0) {
            velocity.x += s * normal_.x;
            velocity.y += s * normal_.y;
        } else if (World.speedCap > 0 && speed > 0) {
            float nl = std::sqrt(n2);
            // On boosting ground the slope does not pull the car down. The speed up the slope
            // beyond the floor counts instead, and drives a push along the motion.
            float r = nl > 0 ? -(velocity.x * normal_.x + velocity.y * normal_.y) / nl - World.speedFloor : 0;
            r = ClampSingle(r, 0, World.speedCap);
            if (World.curve >= 2) r = r * r / World.speedCap;
            float k = World.push * effective_.boost * r * kDt / speed;
            velocity.x += velocity.x * k;
            velocity.y += velocity.y * k;
        }
        // A boost pad pushes along its direction, the harder the faster the car goes along it.
        V3D pad;
        int32_t kind = ground_.PadAt(position, pad);
        if (kind > 0 && World.speedCap > 0) {
            float r = ClampSingle(pad.x * velocity.x + pad.y * velocity.y - World.speedFloor, 0, World.speedCap);
            // The squared curve favours fast cars: half of the cap counts as a quarter of it.
            if (World.curve >= 2) r = r * r / World.speedCap;
            float push = World.push * float(kind) * r * kDt;
            velocity.x += pad.x * push;
            velocity.y += pad.y * push;
        }
    }
    if (gap < minGap) {
        position.z += gap - minGap;
        float before = velocity.z;
        // Cancels the closing speed and adds a third as bounce: on level ground a fall at 30
        // becomes a rise of about 10. The position was already lifted out to the stop.
        if (approach < 0) velocity.z += 1.33f * approach;
        // A steep ramp throws the car up no faster than its slope carries it (or it rose).
        if (SteepRamp(terrainId_))
            velocity.z =
                std::max(velocity.z, std::min(before, normal_.x * velocity.x + normal_.y * velocity.y));
        previousGap = minGap;
        gap = minGap;
    }
    if (gap < half) {
        // Below half the ride height the spring pushes up by 410 for each unit and the damper
        // resists movement either way.
        accelZ -= (half - gap) * 410;
        accelZ += approach * 11;
    } else if (gap <= chassis_.rideHeight) {
        float f = (chassis_.rideHeight - gap) / half;
        // In the upper half the force points down and draws the car back to the ground, fading to
        // nothing at full ride height. Traction and friction fade with it, so a car about to lift
        // off already rolls more freely.
        accelZ += f * 200 + f * 11 * approach;
        effective_.traction *= f;
        effective_.friction *= f;
    }
    suspension_ = ClampSingle(gap - half, -half, half);
    velocity.z += kDt * accelZ;
}

// Checks each wheel at the place this tick's move would bring it, takes away the speed into a wall
// and shifts the car back. Later wheels work with the velocity and position the earlier ones left.
bool tCar::WallTest(const V3D& d) {
    tFeatureTimer timer(sfWalls);
    bool hit = false;
    float step = Len2(d);
    // The body's bottom, not below the ground under the wheel where it stands now: a wall is
    // ground that rises sharply over this tick's move, not the lie of a slope across the car.
    // Hanging wheels of a car in the air do not count.
    float body = position.z + chassis_.rideHeight / 2 + std::min(suspension_, 0.0f);
    // Allows a rise of 0.7 for each unit moved plus half a unit of roughness: a move of 2 may
    // climb 1.9. A car on rising ground gets that rise on top.
    float allowance = 0.5f + 0.7f * step + (airborne ? 0.0f : std::max(0.0f, -groundRate) * kDt);
    for (int32_t w = 0; w < 4; w++) {
        V3D p = LocalToWorld((w & 2) ? 1.0f : -1.0f, (w & 1) ? 1.0f : -1.0f);
        float bottom = std::min(body, ground_.HeightAt(p));
        p.x += d.x;
        p.y += d.y;
        float g = ground_.HeightAt(p);
        if (bottom - g <= allowance) continue;
        // The edge of a steep ramp is a wall only where it stands really higher.
        if (bottom - g <= kRampEdgeRise && SteepRamp(ground_.TerrainAt(p))) continue;
        float gx = ground_.HeightAt(MakeV3D(p.x + 2, p.y, 0)) - ground_.HeightAt(MakeV3D(p.x - 2, p.y, 0));
        float gy = ground_.HeightAt(MakeV3D(p.x, p.y + 2, 0)) - ground_.HeightAt(MakeV3D(p.x, p.y - 2, 0));
        V3D n = MakeV3D(-gx, -gy, 0);
        float nl = Len2(n);
        // Level ground around the point, such as the top of a block, gives no direction, so the
        // car's motion stands in for the wall's normal.
        if (nl < 0.01f) {
            float sp = Len2(velocity);
            if (sp <= 0) continue;
            n = MakeV3D(velocity.x / sp, velocity.y / sp, 0);
        } else {
            n = V3DScale(n, 1 / nl);
        }
        float v = n.x * velocity.x + n.y * velocity.y;
        if (v <= 0) continue;
        hit = true;
        TriggerLandingSound(*this, v);
        V3D imp = V3DScale(n, -v * mass);
        // Slow hits act at the centre and do not turn the car; from 20 up they bounce with a fifth
        // of the speed, so 50 into the wall becomes 10 out of it. Hits from spinFrom on act at the
        // wheel and so set the car spinning.
        if (v < World.spinFrom) {
            ApplyImpulse(imp);
            if (v >= 20) ApplyImpulse(V3DScale(imp, 0.2f));
        } else {
            ApplyImpulseAt(p, imp);
        }
        // Backs the car out in quarter units, 2 units at most, until the wheel's ground stands no
        // more than half a unit over the bottom.
        for (float moved = 0; moved < 2; moved += 0.25f) {
            position.x -= n.x * 0.25f;
            position.y -= n.y * 0.25f;
            V3D q = LocalToWorld((w & 2) ? 1.0f : -1.0f, (w & 1) ? 1.0f : -1.0f);
            if (bottom - ground_.HeightAt(q) <= 0.5f) break;
        }
    }
    return hit;
}

// Carries out the move, then applies drag. Walls are tested before the position changes, so that
// the velocity used for the move no longer points into them.
void tCar::Integrate(int32_t surface) {
    V3D d = V3DScale(velocity, kDt);
    bool first = WallTest(d);
    // The second test uses the velocity left by the first. If that still hits, the car is caught
    // in a corner, and its level motion is stopped rather than bounced from wall to wall.
    bool second = WallTest(V3DScale(velocity, kDt));
    if (first && second) {
        velocity.x = 0;
        velocity.y = 0;
    }
    position = V3DAdd(position, V3DScale(velocity, kDt));
    float speed = Len3(velocity);
    float leaves = sampling_.onCanopy ? 1 - kDt * 1.0f : (ground_.InLeaves(position) ? 1 - kDt * 2.2f : 1.0f);
    // Rolling resistance grows with speed, baseDrag is constant and air drag grows with the
    // square. In the air the sum is scaled to a percentage between 0 and 100.
    float resistance = speed * effective_.friction + baseDrag + speed * speed * airDrag;
    if (airborne) resistance *= ClampSingle(World.flyingDrag * handling_.airDragFlying, 0, 100) / 100;
    if (speed > 0) {
        // The cap at 1 lets drag stop the car but not turn its motion round.
        float k = std::min(kDt * resistance / (speed * mass), 1.0f);
        if (surface >= 0) Twist(V3DScale(velocity, -k), TerrainRecord(surface).twist);
        velocity = V3DScale(velocity, 1 - k);
    }
    velocity.x *= leaves;
    velocity.y *= leaves;
    if (!ground_.OnMap(position)) {
        velocity.x = 0;
        velocity.y = 0;
    }
    steerAngle *= std::exp2(-kDt / 0.5f);
}

// The order matters: ground height and canopy come before flying is decided, flying before grip,
// and grip and springs before the move. StepLook comes last because it reads the pull and slope of
// this tick.
void tCar::Step() {
    tFeatureTimer clock(sfPhysics);
    const float headingBefore = heading;
    int32_t t = ground_.TerrainAt(position);
    groundHeight_ = ground_.HeightAt(position);
    terrainId_ = t;
    CanopyCheck();
    // Cars with odd and even indexes sample on alternate ticks, which spreads the cost. The result
    // depends on tick and index alone, so a rerun samples on the same ticks.
    if (((SimTick ^ index) & 1) == 0) {
        SampleWheels();
        UpdateCoat();
    }
    AirborneAndKick();
    // Shake, rumble, tyre dirt and sounds are left out when ticks are simulated or run again, as
    // they do not feed back into the motion below.
    if (!Rerunning && !Simulating) {
        shake_.Fade(kDt);
        float sp = (!airborne && !frozen) ? HorizontalSpeed() : 0.0f;
        rumble_[0] = Rumble(sp, sampling_.wheelTerrain[0], sampling_.wheelTerrain[1]);
        rumble_[1] = Rumble(sp, sampling_.wheelTerrain[2], sampling_.wheelTerrain[3]);
        // One pointer is enough to test, since AttachTyres fills all four and DetachTyres clears
        // them all.
        if (tyres_[0]) StepTyres();
        CarTickSounds(*this);
    }
    int32_t surface = -1;
    float g = GripFactor(surface);
    Drive(g, surface);
    if (special) special->Tick();
    Grip(g, surface);
    Suspension();
    // A frozen car is held in place on the ground, but one in the air is still allowed to land.
    if (frozen && !airborne) {
        velocity.x = 0;
        velocity.y = 0;
    }
    if (timer > 0) timer = std::max(0.0f, timer - kDt);
    Integrate(surface);
    StepLook(headingBefore);
}

// Works out tilt, lean, wheel turn and engine revs for show, but also counts spins in the air and
// charges the special's meter, so it is not purely cosmetic.
void tCar::StepLook(float headingBefore) {
    RefreshHeading();
    // The body lies with the ground under it (z grows downward: a nose-down pitch is positive).
    if (!airborne) {
        // In the air these keep their last values, because the slope is not measured there.
        tiltAlong = std::atan(-cosH_ * normal_.x - sinH_ * normal_.y);
        tiltAcross = std::atan(-sinH_ * normal_.x + cosH_ * normal_.y);
    }
    // It rolls out of a bend by about a twelfth of a radian for each gravity of pull.
    lean = World.gravity > 0 ? ClampSingle(-kLeanPerGravity * sidePull_ / World.gravity, -0.5f, 0.5f) : 0.0f;
    const float kTurn = float(2 * kPi);
    float radius = chassis_.wheelRadius * chassis_.wheelScale * chassis_.scale;
    if (!airborne && radius > 0) {
        wheelAngle += (-cosH_ * velocity.x - sinH_ * velocity.y) * kDt / radius;
        wheelAngle -= kTurn * std::floor(wheelAngle / kTurn);
    }
    // The revs: towards the throttle's share of the revs in the air off the ground, else towards
    // the throttle's revs plus the speed.
    const tCarChassis& c = chassis_;
    // The share that remains after one tick for a half-life of h seconds; zero or less means the
    // target is reached at once.
    auto fade = [](float h) { return h > 0 ? std::exp2(-kDt / h) : 0.0f; };
    float t = controls.accelerate;
    if (frozen) {
        revs = t <= 0 ? revs * fade(0.3f) : revs + (0.6f * c.revsInAir * t - revs) * (1 - fade(0.12f));
    } else if (airborne) {
        revs = t <= 0 ? revs * fade(1.5f) : revs + (t * c.revsInAir - revs) * (1 - fade(0.12f));
        // Off the ground the revs climb to 97 percent and drop back to 85, again and again, like
        // an engine on its limiter.
        if (t > 0 && revs > 0.97f * c.revsInAir) revs = 0.85f * c.revsInAir;
    } else {
        float target = std::max(t, 0.0f) * c.revsThrottle + HorizontalSpeed();
        revs += (target - revs) * (1 - fade(target > revs ? c.revsUp : c.revsDown));
    }
    airTime = airborne ? airTime + kDt : 0.0f;
    // Spins in the air: half a turn once a jump, a whole turn each time. The tick's turn is the
    // steering's and the spin's that the contacts are about to turn the heading by.
    float turned = WrapAngleSingle(heading - headingBefore) + kDt * spin;
    if (airborne) {
        airSpin += turned;
    } else {
        airSpin = 0;
        spinCounted = false;
    }
    bool half = false, full = false;
    // A special that blocks the count also marks the half spin as taken, so turns made under it
    // earn nothing.
    if (frozen || (special && special->BlocksSpinFill())) {
        airSpin = 0;
        spinCounted = true;
    } else if (std::fabs(airSpin) >= kFullSpin) {
        // A whole spin restarts the count and opens the half one again: turning about 520 degrees
        // in one jump scores a half at 170, a whole at 350 and another half at the end.
        airSpin = 0;
        spinCounted = false;
        spinFlags |= 4;
        full = true;
    } else if (std::fabs(airSpin) >= kHalfSpin && !spinCounted) {
        spinCounted = true;
        spinFlags |= 2;
        half = true;
    }
    if (special) ChargeMeter(*this, half, full);
}

// Takes the spring's offset straight from where the car stands, by the same formula as Suspension,
// without running a tick or moving the car.
void tCar::SettleSuspension() {
    float half = chassis_.rideHeight / 2;
    suspension_ = ClampSingle(ground_.HeightAt(position) - position.z - half, -half, half);
}

// Each tyre gets a seed from car and wheel, so the four differ from one another yet come out the
// same for the same car.
void tCar::AttachTyres(const tTyreShape& shape, int32_t carIndex) {
    for (int32_t w = 0; w < 4; w++) {
        tyres_[w] = std::make_unique<tTyre>(shape, TyreSeed(carIndex, w));
        tyreAngle_[w] = 0;
        treadDue_[w] = 0;
    }
}

void tCar::DetachTyres() {
    for (auto& t : tyres_) t.reset();
}

// The wheels turn by the ground they roll over; the dirt at the top is flung off by the turn,
// and where a wheel rolls through something that stains (the terrain's tread share each tick,
// or the oil it is on) its tread at the ground takes the colour: mud's ramp, with mud piling
// up on the face, or the other ramp.
void tCar::StepTyres() {
    tFeatureTimer timer(sfTyres);
    RefreshHeading();
    float radius = chassis_.wheelRadius * chassis_.wheelScale * chassis_.scale;
    float forward = -cosH_ * velocity.x - sinH_ * velocity.y;
    float turn = radius > 0 ? forward * kDt / radius : 0.0f;
    const float kTurn = float(2 * kPi);
    for (int32_t w = 0; w < 4; w++) {
        tTyre& tyre = *tyres_[w];
        uint8_t terrain = sampling_.wheelTerrain[w];
        bool grounded = !airborne && terrain != terAir;
        // A hanging wheel keeps its angle and dirt, and its share of due tread waits until it
        // touches down.
        if (!grounded) continue;
        float a = tyreAngle_[w] + turn;
        a -= kTurn * std::floor(a / kTurn);
        tyreAngle_[w] = a;
        tyre.Clean(std::fabs(turn) / kTurn, a);
        bool oily = ((sampling_.wheelCoatMask >> w) & 1) != 0;
        float tread = oily ? 1.0f : TerrainRecord(terrain).tread;
        if (tread <= 0) {
            treadDue_[w] = 0;
            continue;
        }
        // Shares add up until a whole one is due: a tread of 0.25 colours the tyre every fourth
        // tick. Ground that does not stain drops the remainder.
        treadDue_[w] += tread;
        if (treadDue_[w] < 1) continue;
        treadDue_[w] -= 1;
        tyre.Roll(terrain == terMud ? 0 : 1, a);
    }
}

// Acts at the centre of the car, so it changes no spin. The change of speed, not the impulse, is
// what ReportHit weighs.
void tCar::ApplyImpulse(const V3D& impulse) {
    velocity = V3DAdd(velocity, V3DScale(impulse, 1 / mass));
    ReportHit(Len3(impulse) / mass);
}

// The half sizes describe an inner box and the radius rounds it outward, so the two must be added
// to get the full extent. A half width of 9 with World.round at 2 gives a radius of 2 and an inner
// half width of 7. The bound reaches the unrounded corners.
tCarBoxSize tCar::BoxSize() const {
    tCarBoxSize b;
    const tCarChassis& c = chassis_;
    float fit = World.fit;
    float hl = (c.hasBody ? c.bodyHalf.x : 16.0f) * c.scale * fit;
    float hw = (c.hasBody ? c.bodyHalf.y : c.halfTrack) * c.scale * fit;
    b.radius = std::clamp(hw / 3, 0.0f, std::max(World.round, 0.0f));
    b.halfLength = std::max(hl - b.radius, 0.0f);
    b.halfWidth = std::max(hw - b.radius, 0.0f);
    b.bound = std::sqrt(hl * hl + hw * hw);
    b.halfHeight = (c.hasBody ? c.bodyHalf.z : 4.5f) * c.scale;
    if (c.hasBody) {
        b.centreAlong = c.bodyCentre.x * c.scale;
        b.centreAcross = c.bodyCentre.y * c.scale;
    }
    return b;
}

// A flat rectangle's resistance to turning, made 2.5 times heavier: mass 1 with half sides 16 and
// 8 gives 3 / 320 / 2.5 = 0.00375. Without mass or size it returns 0, which means impulses do not
// spin the car.
float tCar::InverseInertia() const {
    tCarBoxSize box = BoxSize();
    float a = box.halfLength + box.radius, b = box.halfWidth + box.radius;
    float r2 = a * a + b * b;
    return (mass > 0 && r2 > 0) ? 3 / (mass * r2) / 2.5f : 0.0f;
}

void tCar::ApplyImpulseAt(const V3D& point, const V3D& impulse) {
    ApplyImpulse(impulse);
    float rx = point.x - position.x, ry = point.y - position.y;
    spin += (rx * impulse.y - ry * impulse.x) * InverseInertia();
}

// The hit is reported first, since it is measured against the velocity about to be replaced.
void tCar::SetMotion(const V3D& v, float newSpin) {
    ReportHit(Len3(V3DSub(v, velocity)));
    velocity = v;
    spin = newSpin;
}

// The same product Grip begins with, but without its steering, slope and slip terms. After a step
// it includes the traction Suspension has faded for a car near lift-off.
float tCar::GripValue(float& g, int32_t& surface) const {
    g = GripFactor(surface);
    return g * grip * HeatLimited(gripRules, effective_.traction, heat);
}

void tCar::AddContactHeat(float amount) {
    heat += amount;
    sampling_.skidHeat += amount;
}

// Changes of 20 or less give no shake; 110 gives half and 200 the full strength. Reruns are
// skipped so that one hit does not shake twice.
void tCar::ReportHit(float h) {
    if (h <= 20 || Simulating || Rerunning) return;
    shake_.Add(std::min((h - 20) / 180, 1.0f));
}

// Moves the pose ahead by a part of a tick and keeps the real one aside. RestorePose must follow
// before the next step or the next call, as there is one saved pose and it would be overwritten.
void tCar::Extrapolate(float seconds) {
    savedPosition_ = position;
    savedHeading_ = heading;
    position = V3DAdd(position, V3DScale(velocity, seconds));
    if (frozen) return;
    // The turn of the steering over the leftover time, as the step would make it.
    float fx = -std::cos(heading), fy = -std::sin(heading);
    float forward = std::max(0.0f, fx * velocity.x + fy * velocity.y);
    float top = (airDrag > 0 && power > 50) ? std::sqrt((power - 50) / airDrag) : 1.0f;
    float f = 1 - 0.5f * std::min(forward / top, 1.0f);
    // Repeats Drive's steering formula, so a change to one needs the other changed too; otherwise
    // the pose shown would jump at the next tick.
    float yaw = ((1 - f) * controls.handBrake + f) * handling_.turn * seconds * controls.steer;
    heading += airborne ? 1.5f * yaw : yaw;
}

void tCar::RestorePose() {
    position = savedPosition_;
    heading = savedHeading_;
}

// Clears the whole struct first, so padding and unused special bytes have a fixed value. Wheel
// samples are not part of it and travel through GetSampling.
void tCar::GetCarState(tCarState& s) const {
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.position = position;
    s.velocity = velocity;
    s.heading = heading;
    s.steerAngle = steerAngle;
    s.heat = heat;
    s.spin = spin;
    s.timer = timer;
    s.airborne = airborne;
    s.frozen = frozen;
    s.previousGap = previousGap;
    s.previousGround = previousGround;
    s.groundRate = groundRate;
    s.havePrevious = havePrevious;
    s.kickCooldown = kickCooldown;
    s.groundHold = groundHold;
    s.coatKind = coatKind;
    s.coatAmount = coatAmount;
    s.controls = controls;
    s.meter = meter;
    s.airSpin = airSpin;
    s.spinCounted = spinCounted;
    // Stored as ticks left rather than as an end tick, so the state can be loaded at a different
    // SimTick.
    s.graceTicks = std::max(0, gripGraceUntil - SimTick);
    std::memset(s.special, 0, sizeof(s.special));
    if (special) special->SaveState(s.special);
}

// Every check comes before the first assignment, so values that are refused do not reach the car.
// Ground height and terrain are looked up again rather than loaded.
void tCar::SetCarState(const tCarState& s) {
    const float values[] = {s.position.x, s.position.y, s.position.z, s.position.w, s.velocity.x, s.velocity.y,
                            s.velocity.z, s.velocity.w, s.heading, s.steerAngle, s.heat, s.spin, s.timer,
                            s.previousGap, s.previousGround, s.groundRate, s.controls.steer,
                            s.controls.accelerate, s.controls.brake, s.controls.autoBrake, s.controls.brakeHeld,
                            s.controls.handBrake, s.meter, s.airSpin};
    for (float v : values)
        if (!Finite(v)) RaiseValueErrorF("car %d: a car state holds a value that is not a number", {index});
    if (s.coatKind >= kTyreCoats || s.graceTicks < 0)
        RaiseValueErrorF("car %d: a car state holds a coat or grace time out of range", {index});
    position = s.position;
    velocity = s.velocity;
    heading = s.heading;
    steerAngle = s.steerAngle;
    heat = s.heat;
    spin = s.spin;
    timer = s.timer;
    airborne = s.airborne != 0;
    frozen = s.frozen != 0;
    previousGap = s.previousGap;
    previousGround = s.previousGround;
    groundRate = s.groundRate;
    havePrevious = s.havePrevious != 0;
    kickCooldown = s.kickCooldown;
    groundHold = s.groundHold;
    coatKind = s.coatKind;
    coatAmount = s.coatAmount;
    controls = s.controls;
    meter = s.meter;
    airSpin = s.airSpin;
    spinCounted = s.spinCounted != 0;
    gripGraceUntil = SimTick + s.graceTicks;
    if (special) {
        bool busyBefore = special->IsBusy();
        special->LoadState(s.special);
        if (!busyBefore && special->IsBusy() && !Rerunning) {
            // The special's first four bytes, lowest first, are read as the ticks its use has
            // lasted, so each special's SaveState has to put them there.
            int32_t ticks = int32_t(uint32_t(s.special[0]) | uint32_t(s.special[1]) << 8 |
                                    uint32_t(s.special[2]) << 16 | uint32_t(s.special[3]) << 24);
            int32_t started = SimTick - std::max(0, ticks);
            // Tells a new use from one already known: at tick 1000 with 15 ticks gone the start is
            // 985, so a useTick of 990 is the same use, while 300 is an old one and AfterLoad
            // runs.
            if (useTick < 0 || std::abs(useTick - started) > 60) {
                useTick = started;
                special->AfterLoad();
            }
        }
    }
    groundHeight_ = ground_.HeightAt(position);
    terrainId_ = ground_.TerrainAt(position);
    // Uses the samples the car holds now; SetSampling derives these values again, so the two
    // setters may be called in either order.
    DeriveEffective();
}

void tCar::GetSampling(tCarSampling& out) const { out = sampling_; }

// Restores what lasts between ticks, such as the samples taken on alternate ticks and the grip
// scale and crest curvature the next tick builds on.
void tCar::SetSampling(const tCarSampling& in) {
    if (!Finite(in.friction) || !Finite(in.traction) || !Finite(in.gripScale) || !Finite(in.crestCurvature) ||
        !Finite(in.skidHeat))
        RaiseValueErrorF("car %d: wheel samples hold a value that is not a number", {index});
    // The wheel terrains are used to look up terrain records, so an id out of range must be
    // refused before it is stored.
    for (uint8_t t : in.wheelTerrain)
        if (t >= kTerrainKinds) RaiseValueErrorF("car %d: a wheel terrain %d is out of range", {index, int32_t(t)});
    sampling_ = in;
    DeriveEffective();
}
