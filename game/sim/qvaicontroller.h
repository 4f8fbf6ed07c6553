// The computer driver: follows a racing line at a lane offset, picks lanes round slower cars and
// hazards, holds its speed to the corners and braking points ahead, to its skill and to what the
// car can turn, and backs out of trouble with a small grid path search. A full plan runs once
// every 16 ticks, a cheap steering update every 4 ticks between; the controls a plan sets stay in
// the car until the next plan or update.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/sim/qvcontroller.h"
#include "game/sim/qvracingline.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvtrackroute.h"

// Target speeds of headless runs, summed in buckets of four line points.
class tAiTargetLog {
public:
    void Start(int32_t buckets);
    void Add(int32_t point, double value);
    double Average(int32_t bucket) const;
    int32_t Buckets() const { return buckets_; }
    int32_t Count(int32_t bucket) const {
        return bucket >= 0 && bucket < buckets_ ? counts_[size_t(bucket)] : 0;
    }
    bool On() const { return on_; }
    void SetOn(bool on) { on_ = on && buckets_ > 0; }

private:
    bool on_ = false;
    int32_t buckets_ = 0;
    std::vector<double> sums_;
    std::vector<int32_t> counts_;
};

// The pace factor of a skill 0..1: 0.35 at 0 up to 1 at 1.
float SkillCurve(float skill);
// rookie, amateur, pro, ace: 0..3 (any case); -1 for other names.
int32_t AISkillFromName(const std::string& name);
// The highest speed at which turn rate r can follow curvature k, for a car of top speed t.
float TurnSpeed(float topSpeed, float turnRate, float curvature);

// How far ahead along its line a driver at that speed looks.
float LookAhead(float speed);
// How near a driver at that speed may steer: it must not pass the point before its next plan.
float NearestSteer(float speed);
// The point to steer at from a place on the line at distance d: the line point ahead (moved
// shift across the line, within limit of the route's centre), or nearer, down to nearest,
// while the straight way to it crosses ground off the road (as offRoad says) beside a line
// that keeps to the road. The drivers steer so; the track baker makes the lines' speeds so.
V3D SteeringPoint(const tRacingLine& line, const V3D& from, float d, float ahead, float nearest, float shift,
                  float limit, const std::function<bool(const V3D&)>& offRoad);

inline constexpr int32_t kAiMaxOthers = 8;
inline constexpr int32_t kAiMaxPath = 64;

class tAIController : public tCarController {
public:
    tAIController(tCar* car, int32_t phase);

    void Drive(float dt) override;
    // The race's other cars: its own car and empty slots are left out, at most 8 kept.
    void SetCars(tCar* const* cars, int32_t count);
    void SetLine(const tRacingLine* line) { line_ = line; }
    const tRacingLine* Line() const { return line_; }
    // The car was put down there (a rescue): the way round, the reversing and the stuck
    // watch of the old place end with it.
    void SetRoutePos(const tRoutePos& pos);
    const tRoutePos& RoutePos() const { return routePos_; }
    // A new plan phase (base + n) and every driving state cleared (cars changing hands).
    void Reset(int32_t n);

    void SetSkill(float skill) { skill_ = skill; }
    float Skill() const { return skill_; }
    void SetSpeedCap(float cap) { speedCap_ = cap; }
    void SetRampRate(float rate) { rampRate_ = rate; }
    // The log this driver adds its planned targets to (nullptr: none).
    void SetTargetLog(tAiTargetLog* log) { targetLog_ = log; }

    // What the plans leave, for tests and logs.
    int32_t Phase() const { return phase_; }
    int32_t PlanCount() const { return planCount_; }
    const V3D& Target() const { return target_; }
    float TargetSpeed() const { return targetSpeed_; }
    float Lane() const { return lane_; }
    float ReverseTime() const { return reverseTime_; }
    float ReverseSteer() const { return reverseSteer_; }
    float PathTime() const { return pathTime_; }
    int32_t PathCount() const { return pathCount_; }
    const V3D& PathPoint(int32_t i) const { return path_[size_t(i)]; }
    float BrakeWeight() const { return brakeWeight_; }

    // The way from one point to another: the distance to the first step that a fixed prop, the
    // map's edge or rising ground blocks, else the whole length.
    float LineOfSight(const V3D& from, const V3D& to) const;
    // A way round what blocks the car towards the target, over a grid of 8-unit cells; false
    // when no cell brings it 8 units nearer.
    bool FindPath(const V3D& goal);

private:
    void Plan();
    void QuickUpdate();
    float AngleTo(const V3D& p) const;
    void Reverse(float dtp);
    // Moves the target along the path; false once the path is done.
    bool FollowPath();
    float BrakingPoints(float d, float target, float& strength);
    // Neither road nor a ford under the point.
    bool OffRoad(const V3D& p) const;
    // The point to steer at: shift across the line (within limit of the route's centre) at the
    // line distance d + ahead, or nearer where the straight way to it would cross ground off
    // the road beside a line that keeps to the road.
    V3D SteeringPoint(float d, float ahead, float shift, float limit) const;

    int32_t phase_ = 0, basePhase_ = 0;
    int32_t planCount_ = 0;
    int32_t fireTick_ = -1;
    tRoutePos routePos_;
    V3D target_, lastTarget_;
    V3D lineTarget_;  // the plan's point on the line, taken up again when a path ends
    float targetSpeed_ = 0;
    tCar* others_[kAiMaxOthers] = {};
    int32_t otherCount_ = 0;
    float lane_ = 0;
    const tRacingLine* line_ = nullptr;
    float stuckTime_ = 0;
    V3D stuckPlace_;
    float stuckHeading_ = 0;
    float reverseTime_ = 0;
    float reverseSteer_ = 1;
    float pathTime_ = 0;
    V3D path_[kAiMaxPath];
    int32_t pathCount_ = 0, pathIndex_ = 0;
    tHazardMemory hazardMemory_;
    float rampSpeed_ = 0;
    bool quickUpdates_ = false;
    float steerBias_ = 0;
    int32_t sirenSince_ = -1;
    float pullOver_ = 0;
    float lanePreference_ = 0;
    float skill_ = 1;
    float rampRate_ = -1, speedCap_ = -1;
    float brakeWeight_ = 0;
    tAiTargetLog* targetLog_ = nullptr;
};
