// Contacts in the ground plane: a small sequential-impulse solver (restitution, friction),
// the rounded-box collision body of a car, and the per-tick passes that resolve car against
// car, against the level's solids, and against fences, fixed props and the map border.
#pragma once
#include <cstdint>

#include "engine/core/vemaths.h"
#include "game/sim/qvcar.h"

inline constexpr int32_t kMaxContacts = 24;
inline constexpr int32_t kMaxTouchCars = 8;

// A car or prop as the solver sees it. Bodies with an inverse mass of 0 do not move.
struct tRigidBody {
    float x = 0, y = 0;
    float vx = 0, vy = 0;
    float spin = 0;
    float invMass = 0, invInertia = 0;
};

// Filled in whole by AddContact; the solver adds the rest.
struct tContact {
    float px, py;
    float nx, ny;  // unit, from body A to body B
    float depth;
    tRigidBody* a;
    tRigidBody* b;  // nullptr: a fixed obstacle
    bool noBounce;
    float approach, normalMass, tangentMass, bounceTarget;
    float normalImpulse, tangentImpulse;
};

struct tContactList {
    tContact items[kMaxContacts];
    int32_t count = 0;
};

// Appends while fewer than 24 contacts are held; later ones are dropped.
void AddContact(tContactList& list, float px, float py, float nx, float ny, float depth, tRigidBody* a,
                tRigidBody* b, bool noBounce);
// Twelve passes of normal and friction impulses; returns the largest approach speed. Hits
// below 20 units/s do not bounce.
float SolveContacts(tContactList& list, float friction, float bounce);
// The deepest contact's index, -1 when the list is empty.
int32_t DeepestContact(const tContactList& list);

// A car's collision box: a rounded box in the ground plane.
struct tBody {
    float cx = 0, cy = 0;
    float ax = 1, ay = 0;                 // the car's local x axis (backwards)
    float bx = 0, by = 1;                 // its local y axis
    float halfLength = 0, halfWidth = 0;  // without the corner radius
    float radius = 0;                     // corner radius
    float bottom = 0, top = 0;            // z range (bottom the larger z)
    float bound = 0;                      // bounding radius
};

tBody CarBody(const tCar& car);
// The solver's view of a car, with the inverse inertia of its collision box.
tRigidBody CarRigidBody(const tCar& car);
// Whether a point lies inside a rounded box; then the nearest surface point, the outward normal
// there and the depth.
bool InsideBody(const tBody& b, float px, float py, float& sx, float& sy, float& nx, float& ny, float& depth);
// Overlap of two rounded boxes by separating axes: the normal (from a to b) and the depth.
bool BodiesOverlap(const tBody& a, const tBody& b, float& nx, float& ny, float& depth);

// Counters of the car-pair pass (the log line under --contacts).
struct tPairCounters {
    int32_t tested = 0, hits = 0;
};
extern tPairCounters CarPairCounters;
// The log line of the counters; a race asks for it at its end under --contacts.
void ReportCarPairs();
// Contacts that began, per car (a pair that stays in contact counts once).
extern int32_t CarContactCount[kMaxTouchCars];
// The strength of the last contact sound asked for, and how many were asked for.
extern float LastContactSound;
extern int32_t ContactSounds;

// The car-pair pass: separation, contacts, heat, touch matrix, then each car's spin damped
// and turned into its heading.
void CollideCarPairs(tCar* const* cars, int32_t count, float dt, uint8_t touch[64]);
// Per car: the level's solids. before holds the positions before the step.
void CollideCarsWithSolids(tCar* const* cars, int32_t count, const V3D* before);
// Per car: fence segments, round fixed props and the map border.
void CollideCarsWithFencesAndFixed(tCar* const* cars, int32_t count, const V3D* before);
