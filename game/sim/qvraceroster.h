// The state of one race: up to five cars, their controllers, per-car progress and rescue, the
// race clock and the contact matrix, and the one fixed step of 1/120 s that advances it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/sim/qvcar.h"
#include "game/sim/qvaicontroller.h"
#include "game/sim/qvcontroller.h"
#include "game/sim/qvracingline.h"
#include "game/sim/qvground.h"
#include "game/sim/qvracesettings.h"

inline constexpr int32_t kMaxCars = 5;

struct tCarProgress {
    tRoutePos routePos;
    int32_t nextGate;
    int32_t lap;
    uint8_t finished;
    double finishTime;
    double lapStart;
    double lastLap;
    uint8_t rollingStart;
    double timingStart;
    double lapTimes[16];
    int32_t lapCount;
    float wrongWaySeconds;
    int32_t offRouteGate;
    uint8_t offRouteNoted;
    tRoutePos rejoinPos;
    float rejoinDistance;
    uint8_t pendingCrossing;
    double pendingTime;
};
static_assert(sizeof(tCarProgress) == 264);

struct tCarRescue {
    int32_t startTick = -1;
    V3D place;
    float heading = 0;
    bool putDown = false;
    float stuckDistance = 0;
    int32_t stuckTick = 0;
};

using tChassisList = std::vector<tCarChassis>;
using tGridOrder = std::vector<int32_t>;

// A car's whole simulated state: the record that travels and the samples kept beside it.
struct tCarSnapshot {
    tCarState state;
    tCarSampling sampling;
};

// A race is built from its settings (the drivers' skills and band, the controls, the props'
// stride, the set-up's load marks); the default settings are the game's own defaults.
// The level's finish segment: its first end, its direction and length, and its normal turned
// along the route (past the line is the positive side).
struct tFinishLine {
    V3D a, u, n;
    float length = 0;
};
// False without a finish segment or a first checkpoint.
bool FinishLineFrame(const tLevel& level, const tTrackRoute& route, tFinishLine& line);
// The share of the way from before to after (a car's axle line, two points) at which it crosses
// the line forwards within 12 units of its ends; above 1 when it does not.
float FinishLineCrossing(const tFinishLine& line, const V3D before[2], const V3D after[2]);

class tRaceRoster {
public:
    explicit tRaceRoster(const tRaceSettings& settings = tRaceSettings()) : settings_(settings) {}
    tRaceRoster(const tRaceRoster&) = delete;
    tRaceRoster& operator=(const tRaceRoster&) = delete;

    // A race on a ground; cars beyond the chassis list get the default chassis.
    void Create(const tGround& ground, int32_t opponents, bool noHuman, const tChassisList& chassisList,
                bool passive, const tGridOrder& gridOrder = {}, const tLevelLines* levelLines = nullptr);
    void Tick(bool net, bool live);

    tCar& Car(int32_t i) { return *cars_[Check(i)]; }
    const tCar& Car(int32_t i) const { return *cars_[Check(i)]; }
    tCarController* Controller(int32_t i) { return controllers_[Check(i)].get(); }
    tHoldController* HoldController(int32_t i) { return dynamic_cast<tHoldController*>(Controller(i)); }
    tAIController* AIController(int32_t i) { return dynamic_cast<tAIController*>(Controller(i)); }
    // Another driver for car i (nullptr: none, the car keeps the controls put into it).
    void SetController(int32_t i, std::unique_ptr<tCarController> controller);
    // The player's car held straight on at that throttle for the rest of the race.
    void HoldPlayer(float hold);
    int32_t CarCount() const { return count_; }
    int32_t PlayerCar() const { return player_; }
    void SetPlayer(int32_t i);
    // Car i takes another chassis, garage car `car`, where it stands (a network room's car choice).
    void ReplaceCar(int32_t i, const tCarChassis& chassis, const std::string& car);
    // The garage car that car i drives: the one it was last given by ReplaceCar, else its grid
    // slot's ("" with no grid list).
    std::string CarName(int32_t i) const;
    // Gives car i four tyres of shapes[i] (none where the entry is nullptr or missing); the car
    // drawing calls it when it prepares the cars.
    void PrepareTyres(const std::vector<const tTyreShape*>& shapes);
    void SetFrozen(bool frozen);
    double RaceTime() const { return raceTime_; }
    int32_t RosterTick() const { return tick_; }
    int32_t LapsToRun() const;
    int32_t LapsDone(int32_t i) const { return progress_[Check(i)].lap; }
    bool Finished(int32_t i) const { return progress_[Check(i)].finished != 0; }
    double FinishTime(int32_t i) const { return progress_[Check(i)].finishTime; }
    double LastLapTime(int32_t i) const { return progress_[Check(i)].lastLap; }
    double TimingStart(int32_t i) const { return progress_[Check(i)].timingStart; }
    double LapTime(int32_t i, int32_t n) const;
    int32_t Checkpoint(int32_t i) const { return progress_[Check(i)].lapCount; }
    bool IsOut(int32_t i) const { return out_[Check(i)]; }
    void SetOut(int32_t i, bool v) { out_[Check(i)] = v; }
    void SetRetired(int32_t i, bool v) { retired_[Check(i)] = v; }
    bool AllFinished() const;
    double FirstFinishTime() const;
    int32_t Position(int32_t i) const;
    double RaceDistance(int32_t i) const;
    double RankKey(int32_t i) const;

    void GetProgress(int32_t i, tCarProgress& out) const;
    // Refuses (tValueError) a record with indexes out of range, counts too large or values
    // that are not numbers.
    void SetProgress(int32_t i, const tCarProgress& in);
    void GetClock(int32_t& tick, uint8_t touch[64]) const;
    void SetClock(int32_t tick, const uint8_t touch[64]);
    void GetSnapshot(int32_t i, tCarSnapshot& out) const;
    void SetSnapshot(int32_t i, const tCarSnapshot& in);

    void LiftCar(int32_t i);
    bool IsRescuing(int32_t i) const;
    const tCarRescue& Rescue(int32_t i) const { return rescue_[Check(i)]; }
    void RollingStart(int32_t i, float fraction);

    // The computer drivers' skills and lines.
    int32_t LineCount() const { return int32_t(racingLines_.size()); }
    const tRacingLine& RacingLine(int32_t k) const { return *racingLines_[size_t(k)]; }
    float LineSkill(int32_t k) const { return lineSkills_[size_t(k)]; }
    // The line whose skill is nearest to s (the first on ties), nullptr when there are none.
    const tRacingLine* LineForSkill(float s) const;
    float Skill(int32_t i) const { return skills_[Check(i)]; }
    const tRaceSettings& Settings() const { return settings_; }
    // A new base skill for the computer drivers, taken up by the next tick.
    void SetBaseSkill(float skill) { settings_.drivers.baseSkill = skill; }
    void ApplyBaseSkills();
    // lineSkill below 0: the line nearest to the skill.
    void SetCarSkill(int32_t i, float lineSkill, float skill);
    void PinSkills(const std::vector<float>& skills, float lineSkill);
    // The car the catch-up pulls the computer drivers toward: car 0 in a race with a human, else
    // under --dynband the car in second place; -1 while the band is off or the skills are pinned.
    int32_t BandReference() const;
    // New grip rules for every car from the next tick on.
    void SetGripRules(const tGripRules& rules);
    bool autoRescue = false;
    // The measuring benches' hooks: after the drivers and before the cars step, and after the
    // tick's effects (none: no bench).
    std::function<void(tRaceRoster&)> benchBeforeStep, benchAfterTick;
    float gateSlack = 0;

private:
    int32_t Check(int32_t i) const;
    void PlaceOnGrid(tCar& car, int32_t slot);
    void CheckFinishLine(int32_t i, const V3D& beforeLeft, const V3D& beforeRight, double timeBefore);
    void CountCrossing(int32_t i, double t);
    void StepProgress(int32_t i, float dt);
    // Locating and the wrong-way timer; with live also shortcuts and gates.
    void RouteWork(int32_t i, float dt, bool live);
    void CheckStuck(int32_t i);
    void StepRescue(int32_t i);
    bool FindSpot(int32_t i, V3D& spot, tRoutePos& spotPos, V3D& spotDir);
    bool SafeSpot(int32_t i, const V3D& spot, const V3D& dir) const;
    // The car has the line to cross next; a route distance just before the line or past it.
    bool DueAtTheLine(int32_t i) const;
    bool InFinishZone(float distance) const;
    void NanGuard();
    double Along(int32_t i) const;
    bool GateCheckActive(bool live) const;
    void BuildLines(const tLevelLines* levelLines);
    void CatchUp(int32_t i);
    void Mark(const std::string& name) const;

    tRaceSettings settings_;
    const tGround* ground_ = nullptr;
    std::unique_ptr<tCar> cars_[kMaxCars];
    std::unique_ptr<tCarController> controllers_[kMaxCars];
    bool hasHuman_ = false;
    int32_t count_ = 0;
    int32_t player_ = 0;
    tCarProgress progress_[kMaxCars]{};
    int32_t tick_ = 0;
    double raceTime_ = 0;
    uint8_t touch_[64] = {};
    std::vector<float> gateLeft_, gateRight_;
    float finishDistance_ = 0;
    tCarRescue rescue_[kMaxCars];
    V3D lastGoodPos_[kMaxCars];
    int32_t lastGoodTick_[kMaxCars] = {};
    float liftOverride_[kMaxCars] = {-1, -1, -1, -1, -1};
    std::string carNames_[kMaxCars];
    bool out_[kMaxCars] = {};
    bool retired_[kMaxCars] = {};
    std::vector<std::unique_ptr<tRacingLine>> racingLines_;
    std::vector<float> lineSkills_;
    float baseSkill_ = -1;
    float skills_[kMaxCars] = {};
    bool pinned_ = false;
};

// Minutes, two digits of seconds and a tenth: "1:15.2".
std::string FormatLapTime(double seconds);
