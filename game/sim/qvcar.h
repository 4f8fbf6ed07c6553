// One racing car: pose and velocities, controls, the ground and terrain under it, handling,
// and the physics step that moves it by one tick of 1/120 s.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/vemaths.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvground.h"
#include "game/sim/qvracesettings.h"
#include "game/sim/qvtyres.h"
#include "game/track/qvterraintypes.h"

inline constexpr float kTick = 1.0f / 120.0f;
inline constexpr float kRideHeight = 10.5f;

struct tCarControls {
    float steer;
    float accelerate;
    float brake;
    float autoBrake;
    float brakeHeld;
    float handBrake;
    uint8_t fire;
    uint8_t pad[3];
};
static_assert(sizeof(tCarControls) == 28);

// What the physics takes of a car's definition.
struct tCarChassis {
    float halfWheelBase = 8;
    float halfTrack = 7;
    float axleCentreX = 0;
    float wheelRadius = 4;
    float wheelScale = 1;
    float rideHeight = kRideHeight;
    float scale = 1;
    tHandling handling;
    bool hasHandling = false;
    // The solid box of the car's voxel body, in voxels: half its length, width and height, and
    // its centre's offset along and across the car from the volume's centre. Without a body
    // the collision box is 16 by the half track by 4.5 round the car's place.
    bool hasBody = false;
    V3D bodyHalf, bodyCentre;
    // The engine's revs: the revs the throttle adds to the speed, the half-lives rising and
    // falling (seconds), and the revs in the air at full throttle.
    float revsThrottle = 0, revsUp = 1, revsDown = 1, revsInAir = 0;
    // The special the car carries (0 none) and its payload.
    uint8_t special = 0, specialPayload = 0;
};
// The chassis of a garage car with its wheel's radius.
tCarChassis ChassisOfCar(const tCarDef& car, float wheelRadius);
// The chassis takes the solid box of a voxel body (its bounds and the volume's size).
void SetChassisBody(tCarChassis& chassis, const tVoxelBounds& bounds, const V3D& volume);
// The chassis of garage car i on its wheel (-1: the car's own), its body from its model.
tCarChassis GarageChassis(int32_t car, int32_t wheel);

// The state that recordings and network packets carry, byte for byte.
struct tCarState {
    V3D position;
    V3D velocity;
    float heading, steerAngle, heat, spin, timer;
    uint8_t airborne, frozen, pad0[2];
    float previousGap, previousGround, groundRate;
    uint8_t havePrevious, kickCooldown, groundHold, coatKind, coatAmount, pad1[3];
    tCarControls controls;
    float meter, airSpin;
    uint8_t spinCounted, pad2[3];
    int32_t graceTicks;
    uint8_t special[8];
};
static_assert(sizeof(tCarState) == 128);

// What the every-second-tick wheel sampling leaves for the ticks between, and the few values
// the step carries over that the state record lacks: kept beside a state to restore a car
// exactly on either tick parity.
struct tCarSampling {
    uint8_t wheelTerrain[4];
    uint8_t splashMask, mask7, mask9, mask11;
    uint8_t wheelCoatKind, wheelCoatMask, onCanopy, pad0;
    float friction, traction;  // of the averaged terrain
    float gripScale, crestCurvature, skidHeat;
};

// The size of a car's collision box, a rounded box: its voxel body's solid box (or 16 by the
// half track by 4.5) times the car's scale, the ground-plane half-extents times the world's
// fit; the corner radius (a third of the half-width, at most the world's round) comes off both
// of those. The bound is the whole box's reach; the centre is the box's offset along and
// across the car from its place.
struct tCarBoxSize {
    float halfLength = 0, halfWidth = 0;  // without the corner radius
    float radius = 0;
    float bound = 0;
    float halfHeight = 0;
    float centreAlong = 0, centreAcross = 0;
};

class tCarSpecial;

class tCar {
public:
    tCar(const tCarChassis& chassis, const tGround& ground);
    ~tCar();
    tCar(const tCar&) = delete;
    tCar& operator=(const tCar&) = delete;

    void Step();

    V3D LocalToWorld(float ix, float iy) const;
    // The front edge of the front wheels on both sides, for line crossings.
    void CarWheelLine(V3D& left, V3D& right) const;

    void GetCarState(tCarState& out) const;
    // Refuses (tValueError) a state holding NaN or infinity or a bad coat kind.
    void SetCarState(const tCarState& state);
    void GetSampling(tCarSampling& out) const;
    void SetSampling(const tCarSampling& in);

    void ApplyImpulse(const V3D& impulse);
    void ApplyImpulseAt(const V3D& point, const V3D& impulse);
    tCarBoxSize BoxSize() const;
    // 3 / (mass (a^2 + b^2)) / 2.5, a and b the box's half-extents with the corner radius.
    float InverseInertia() const;
    void SetMotion(const V3D& v, float spin);
    // The grip value g x grip x traction (heat-limited) with its grip factor g and surface
    // terrain (-1 none), for the spin damping of the contacts.
    float GripValue(float& g, int32_t& surface) const;
    // Tyre heat (and skid heat) from a contact's impulses.
    void AddContactHeat(float amount);
    // Uses the special; false when it is refused.
    bool FireSpecial();
    // The special's look for a drawn frame.
    void ApplySpecial(float frameSeconds);

    // The four dirty tyres, one per wheel, all of one wheel's shape; the car drawing makes them.
    // Car c's wheel w is seeded with TyreSeed(c, w).
    void AttachTyres(const tTyreShape& shape, int32_t carIndex);
    void DetachTyres();
    bool HasTyres() const { return tyres_[0] != nullptr; }
    tTyre* Tyre(int32_t w) const { return tyres_[w & 3].get(); }
    // The wheel's turn about its axle, in radians 0..2 pi.
    float TyreAngle(int32_t w) const { return tyreAngle_[w & 3]; }

    // Pose moved ahead for drawing, and put back.
    void Extrapolate(float seconds);
    void RestorePose();

    const tCarChassis& Chassis() const { return chassis_; }
    // Another chassis with its handling and special, the car's place and motion kept.
    void SetChassis(const tCarChassis& chassis);
    const tGround& Ground() const { return ground_; }
    float GroundHeight() const { return groundHeight_; }
    int32_t TerrainId() const { return terrainId_; }
    const tTerrainRecord& EffectiveTerrain() const { return effective_; }
    float HorizontalSpeed() const;
    float Shake() const { return shake_.value; }
    const tRumble& RumbleOf(int32_t i) const { return rumble_[i & 1]; }
    float SuspensionOffset() const { return suspension_; }
    // The body's height over the wheels as a recording gives it, or as the ground under the
    // car makes it.
    void SetSuspensionOffset(float offset) { suspension_ = offset; }
    void SettleSuspension();
    uint8_t SplashMask() const { return sampling_.splashMask; }
    uint8_t WheelTerrain(int32_t w) const { return sampling_.wheelTerrain[w & 3]; }
    float SkidHeat() const { return sampling_.skidHeat; }
    bool OnCanopy() const { return sampling_.onCanopy != 0; }

    // ---- the simulated fields ----
    V3D position, velocity;
    float heading = 0, steerAngle = 0, heat = 0, steerLoad = 0, spin = 0, timer = 0;
    bool crestGrip = false;
    bool airborne = false, frozen = false;
    uint8_t kickCooldown = 0, groundHold = 0;
    uint8_t coatKind = 0, coatAmount = 0;
    float previousGap = 0, previousGround = 0, groundRate = 0;
    bool havePrevious = false;
    tCarControls controls{};
    float meter = 0, airSpin = 0;
    bool spinCounted = false;
    int32_t uses = 0, rescues = 0;
    // The special, the tick of its last use, the meter gained by reason (0 time, 3 half spin,
    // 4 full spin), the seconds the tyres stayed hot, and this tick's payment (1 half spin,
    // 2 full spin). The roster hands every car the race's special settings.
    std::unique_ptr<tCarSpecial> special;
    int32_t useTick = -1;
    float meterByReason[5] = {};
    float hotTime = 0;
    uint8_t meterEvent = 0;
    tSpecialSettings specialSettings;
    int32_t gripGraceUntil = 0;
    int32_t index = 0;
    bool isPlayer = true;
    bool simulatedHere = true;
    float mass = 1, grip = 0.75f, power = 350, powerFactor = 1, airDrag = 0.0025f, baseDrag = 50;
    // The race's tyre rules, which the roster hands every car it builds.
    tGripRules gripRules;

    // ---- what the drawing, the engine's sound and the recordings show of the car ----
    // The body's pitch along and roll across the car with the ground under it, its roll out of
    // a bend, the wheels' turn about their axles (0..2 pi) and the engine's revs.
    float tiltAlong = 0, tiltAcross = 0, lean = 0, wheelAngle = 0, revs = 0;
    // Seconds since the car left the ground (0 on it), and the spins it made in the air since
    // the recorder last took them: bit value 2 a half spin, 4 a full one.
    float airTime = 0;
    uint8_t spinFlags = 0;
    // What a special does to the drawn car: a roll about its length that replaces the lean,
    // and a lift of the body (nitrous).
    float drawnRoll = 0;
    bool rollOverride = false;
    float bodyOffset = 0;

private:
    void RefreshHeading();
    void StepTyres();
    void SampleWheels();
    void UpdateCoat();
    void AirborneAndKick();
    float GripFactor(int32_t& surface) const;
    void Drive(float g, int32_t surface);
    void Grip(float g, int32_t surface);
    void Suspension();
    void Integrate(int32_t surface);
    // The tilts, lean, wheels, revs, time in the air and spins in the air after a step.
    void StepLook(float headingBefore);
    bool WallTest(const V3D& displacement);
    void Twist(const V3D& v, float amount);
    void ReportHit(float strength);
    void DeriveEffective();
    void CanopyCheck();
    float DepthFactor(const V3D& p) const;
    float PowerAt(float speed) const;

    tCarChassis chassis_;
    const tGround& ground_;
    tHandling handling_;
    tCarSampling sampling_{};
    tTerrainRecord averaged_, effective_;
    float groundHeight_ = 0;
    int32_t terrainId_ = 0;
    V3D normal_;
    float suspension_ = 0;
    float sidePull_ = 0;  // the tyres' pull across the car this tick, units/s^2
    float cachedHeading_ = 1e30f, sinH_ = 0, cosH_ = 1;
    tShake shake_;
    tRumble rumble_[2];
    V3D savedPosition_;
    float savedHeading_ = 0;
    std::unique_ptr<tTyre> tyres_[4];
    float tyreAngle_[4] = {};
    float treadDue_[4] = {};  // how much of the next stain each wheel has rolled through
};
