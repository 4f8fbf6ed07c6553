/*
 * Runs a race at 120 ticks a second: it builds the cars and their drivers, steps and collides
 * them, counts gates and laps, ranks the cars and lifts stuck ones back to the route. Create must
 * come first, since the other methods read the ground and cars it sets. Tick then moves the cars,
 * tests the finish line at once and updates each car's route progress every sixteenth tick. That
 * progress feeds the ranking, the catch-up of computer drivers and the stuck check. SimTick, the
 * race events, the ground stamps and the props are shared outside the roster, while the race clock
 * is its own.
 */
#include "game/sim/qvraceroster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvlevelparts.h"

namespace {

constexpr double kStep = 1.0 / 120.0;
// The put-down spot: its test grid's spacing, how far fixed props and other cars must keep off,
// and how far before the line a car due to cross it is not put down.
constexpr float kSpotStep = 12;
constexpr float kSpotPropReach = 8.4864f;
constexpr float kSpotClearance = 24;
constexpr float kFinishZone = 128;

bool Bad(float v) { return !std::isfinite(v); }
bool BadD(double v) { return !std::isfinite(v); }

// Flat unit direction from a to b. Points that coincide give +x instead of a division by zero.
V3D Dir(const V3D& a, const V3D& b) {
    float dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
    return l > 0 ? MakeV3D(dx / l, dy / l, 0) : MakeV3D(1, 0, 0);
}

// The numbers must be finite in any record, but the segment is checked only when the position is
// marked valid, since only then is it used as a node index.
bool BadRoutePos(const tRoutePos& p, int32_t nodes) {
    return Bad(p.t) || Bad(p.offset) || Bad(p.distSq) || Bad(p.distance) ||
           (p.valid && (p.segment < 0 || p.segment >= std::max(nodes, 1)));
}

// The garage's grid car of a slot, else the built-in chassis.
tCarChassis DefaultChassis(int32_t i) {
    const std::vector<tGridSlot>& grid = GarageGrid();
    if (i >= int32_t(grid.size())) return tCarChassis{};
    int32_t car = FindCar(grid[size_t(i)].car);
    if (car < 0) return tCarChassis{};
    return GarageChassis(car, grid[size_t(i)].wheel.empty() ? -1 : FindWheel(grid[size_t(i)].wheel));
}

}  // namespace

void tRaceRoster::Mark(const std::string& name) const {
    if (settings_.loadMark) settings_.loadMark(name);
}

// Returns the index, so that a caller can check and subscript in one expression.
int32_t tRaceRoster::Check(int32_t i) const {
    if (i < 0 || i >= count_) RaiseValueErrorF("car %d is not in the race of %d cars", {i, count_});
    return i;
}

// The wheel test against the finish line needs both a line and a checkpoint. Without a line,
// RouteWork ends laps at the first checkpoint's gate instead.
bool tRaceRoster::GateCheckActive(bool live) const {
    const tLevel* level = ground_->Level();
    return live && count_ > 0 && level && level->hasFinish && !level->checkpoints.empty();
}

int32_t tRaceRoster::LapsToRun() const {
    const tLevel* level = ground_ ? ground_->Level() : nullptr;
    return level && !level->checkpoints.empty() ? level->laps : 0;
}

void tRaceRoster::Create(const tGround& ground, int32_t opponents, bool noHuman, const tChassisList& chassisList,
                         bool passive, const tGridOrder& gridOrder, const tLevelLines* levelLines) {
    ground_ = &ground;
    count_ = std::clamp(opponents, 0, kMaxCars - 1) + 1;
    tick_ = 0;
    raceTime_ = 0;
    std::memset(touch_, 0, sizeof(touch_));
    // A passive roster leaves the shared tick, events and stamps alone, so it can be built beside
    // a race that is using them.
    if (!passive) {
        SimTick = 0;
        ResetRaceEvents();
        ResetGroundStamps(ground.Track());
    }
    std::memset(static_cast<void*>(progress_), 0, sizeof(progress_));
    // The zeroed record is not yet a valid start: offRouteGate 0 would mean a car off the route
    // before node 0, so it must become -1. The same goes for liftOverride_, where any value from 0
    // up counts as a rescue.
    for (int32_t i = 0; i < kMaxCars; i++) {
        progress_[i].offRouteGate = -1;
        rescue_[i] = tCarRescue{};
        liftOverride_[i] = -1;
        carNames_[i].clear();
        out_[i] = retired_[i] = false;
        lastGoodTick_[i] = 0;
        cars_[i].reset();
        controllers_[i].reset();
        skills_[i] = 0;
    }
    racingLines_.clear();
    lineSkills_.clear();
    pinned_ = false;
    const tLevel* level = ground.Level();
    const tTrackRoute& route = ground.Route();
    // Gate widths are stored by route node, not by checkpoint. Nodes without a checkpoint keep 0,
    // which RouteWork replaces with a half width of 32.
    gateLeft_.assign(size_t(route.NodeCount()), 0.0f);
    gateRight_.assign(size_t(route.NodeCount()), 0.0f);
    finishDistance_ = 0;
    if (level) {
        for (const tCheckpoint& c : level->checkpoints)
            if (c.node >= 0 && c.node < route.NodeCount()) {
                gateLeft_[size_t(c.node)] = float(c.left);
                gateRight_[size_t(c.node)] = float(c.right);
            }
        if (level->hasFinish) {
            tRoutePos p;
            // The line's middle, projected on the route, gives the distance from which put-down
            // spots and rolling starts are measured. It stays 0 when the route cannot place it.
            V3D mid = MakeV3D((level->finishX0 + level->finishX1) / 2, (level->finishY0 + level->finishY1) / 2, 0);
            if (route.Locate(mid, p)) finishDistance_ = p.distance;
        }
    }
    hasHuman_ = !noHuman;
    for (int32_t i = 0; i < count_; i++) {
        tCarChassis chassis = i < int32_t(chassisList.size()) ? chassisList[size_t(i)] : DefaultChassis(i);
        cars_[i] = std::make_unique<tCar>(chassis, ground);
        Mark(Format("  car %d made", {i}));
        cars_[i]->index = i;
        cars_[i]->gripRules = settings_.grip;
        int32_t slot = i < int32_t(gridOrder.size()) ? gridOrder[size_t(i)] : i;
        if (slot < 0 || slot >= count_) RaiseValueErrorF("grid slot %d of car %d is not on a grid of %d", {slot, i, count_});
        PlaceOnGrid(*cars_[i], slot);
        cars_[i]->isPlayer = i == 0 && !noHuman;
        lastGoodPos_[i] = cars_[i]->position;
        if (!passive) {
            if (i == 0 && !noHuman) controllers_[i] = std::make_unique<tHumanController>(cars_[i].get(), settings_.controls);
            else controllers_[i] = std::make_unique<tAIController>(cars_[i].get(), 4 * i);
            Mark(Format("  car %d placed, driver", {i}));
        }
    }
    if (!noHuman) SetPlayer(0);
    for (int32_t i = 0; i < count_; i++) cars_[i]->specialSettings = settings_.specials;
    if (!noHuman || passive) ApplySpecialSwitch(*cars_[0], settings_.specials);
    // A passive roster has cars but no controllers, racing lines or skills, so code that asks for
    // a driver must cope with none.
    if (passive) return;
    BuildLines(levelLines);
    tCar* cars[kMaxCars] = {};
    for (int32_t i = 0; i < count_; i++) cars[i] = cars_[i].get();
    for (int32_t i = 0; i < count_; i++)
        if (tAIController* ai = AIController(i)) {
            ai->SetCars(cars, count_);
            ai->SetLine(LineForSkill(settings_.drivers.baseSkill));
        }
    // Comes last because it picks a line for each driver, which needs the lines built and the
    // controllers made.
    ApplyBaseSkills();
}

// Works in two passes because the line that lends its speeds may stand later in the list. With a
// line of skill 40 without speeds and one of skill 90 with them, the first gets the second's
// speeds, set at its own skill of 0.40.
void tRaceRoster::BuildLines(const tLevelLines* levelLines) {
    const tLevel* level = ground_->Level();
    const tLevelLines* lines = levelLines ? levelLines : (level ? &level->lines : nullptr);
    if (!lines) return;
    const tTrackRoute& route = ground_->Route();
    int32_t best = -1;
    for (const tLevelLine& l : *lines) {
        racingLines_.push_back(std::make_unique<tRacingLine>(route, l.offsets));
        lineSkills_.push_back(float(l.skill) / 100);
        int32_t k = int32_t(racingLines_.size()) - 1;
        bool speeds = std::any_of(l.speeds.begin(), l.speeds.end(), [](int32_t v) { return v > 0; });
        // Only lines with a speed above 0 can lend, and the most skilled wins; on equal skill the
        // earlier one stays.
        if (speeds && (best < 0 || l.skill > (*lines)[size_t(best)].skill)) best = k;
    }
    for (size_t k = 0; k < lines->size(); k++) {
        const tLevelLine& l = (*lines)[k];
        bool own = std::any_of(l.speeds.begin(), l.speeds.end(), [](int32_t v) { return v > 0; });
        if (own) racingLines_[k]->SetSpeeds(l.speeds, lineSkills_[k]);
        else if (best >= 0) racingLines_[k]->SetSpeeds((*lines)[size_t(best)].speeds, lineSkills_[k]);
    }
    Mark(Format("  racing lines (%d)", {int32_t(racingLines_.size())}));
}

// Picks the line whose skill is nearest: with lines at 0.4 and 0.8, a skill of 0.7 gets the
// second. Equal gaps keep the earlier line, and the result is null when the level has none.
const tRacingLine* tRaceRoster::LineForSkill(float s) const {
    const tRacingLine* best = nullptr;
    float gap = 0;
    for (size_t k = 0; k < racingLines_.size(); k++) {
        float g = std::fabs(lineSkills_[k] - s);
        if (!best || g < gap) {
            best = racingLines_[k].get();
            gap = g;
        }
    }
    return best;
}

// Spreads the computer drivers around the base skill by car index: base 0.6 and spread 0.1 give
// car 1 0.75 and car 3 0.5. The base is noted even when skills are pinned, or Tick would see a
// changed setting and call this again every tick.
void tRaceRoster::ApplyBaseSkills() {
    static const float kOffsets[kMaxCars] = {0, 1.5f, 1, -1, -1.5f};
    baseSkill_ = settings_.drivers.baseSkill;
    if (pinned_) return;
    for (int32_t i = 0; i < count_; i++) {
        tAIController* ai = AIController(i);
        if (!ai) continue;
        skills_[i] = std::clamp(baseSkill_ + settings_.drivers.spread * kOffsets[i], 0.0f, 1.0f);
        ai->SetSkill(skills_[i]);
        ai->SetLine(LineForSkill(skills_[i]));
        Info(Format("  car %d: AI, lane %.1f, skill %.2f", {i, double(ai->Lane()), double(skills_[i])}));
    }
}

// A negative lineSkill lets the line follow the driver's own skill. The skill is stored even for a
// car without a computer driver.
void tRaceRoster::SetCarSkill(int32_t i, float lineSkill, float skill) {
    skills_[Check(i)] = std::clamp(skill, 0.0f, 1.0f);
    if (tAIController* ai = AIController(i)) {
        ai->SetSkill(skills_[i]);
        ai->SetLine(LineForSkill(lineSkill < 0 ? skills_[i] : lineSkill));
    }
}

// Hands the skills out to computer cars in order, passing over the others: with a human in car 0,
// {0.3, 0.9} goes to cars 1 and 2. Pinning also stops the spread and the catch-up until the next
// Create.
void tRaceRoster::PinSkills(const std::vector<float>& skills, float lineSkill) {
    pinned_ = true;
    size_t k = 0;
    for (int32_t i = 0; i < count_ && k < skills.size(); i++) {
        if (!AIController(i)) continue;
        SetCarSkill(i, lineSkill, skills[k++]);
        Info(Format("  car %d: pinned at skill %.2f", {i, double(skills_[i])}));
    }
}

// The car that computer drivers are held to, or -1 for no catch-up. With a human it is car 0;
// without one it is the car in second place, and a tie for first can leave nobody there.
int32_t tRaceRoster::BandReference() const {
    const tDriverSettings& drivers = settings_.drivers;
    if (drivers.band <= 0 || pinned_) return -1;
    if (hasHuman_) return 0;
    if (drivers.dynamicBand)
        for (int32_t k = 0; k < count_; k++)
            if (Position(k) == 2) return k;
    return -1;
}

void tRaceRoster::SetGripRules(const tGripRules& rules) {
    settings_.grip = rules;
    for (int32_t i = 0; i < count_; i++) cars_[i]->gripRules = rules;
}

// Shifts the driver's skill by its gap to the reference car, full at 1000 units. Skill 0.6, band
// 0.2 and 500 units behind give 0.6 + 0.5 x 0.2 = 0.7. The result stays between half the car's own
// skill and 1, and skills_ is left unchanged so that shifts do not add up from call to call.
void tRaceRoster::CatchUp(int32_t i) {
    tAIController* ai = AIController(i);
    if (!ai) return;
    int32_t ref = BandReference();
    if (ref < 0 || ref == i) return;
    float gap = std::clamp(float((RaceDistance(ref) - RaceDistance(i)) / 1000), -1.0f, 1.0f);
    float s = skills_[i] + gap * settings_.drivers.band;
    ai->SetSkill(std::max(std::min(s, 1.0f), skills_[i] / 2));
}

void tRaceRoster::SetController(int32_t i, std::unique_ptr<tCarController> controller) {
    controllers_[Check(i)] = std::move(controller);
}

void tRaceRoster::HoldPlayer(float hold) {
    if (count_ <= 0) return;
    controllers_[player_] = std::make_unique<tHoldController>(cars_[player_].get(), hold);
}

void tRaceRoster::PlaceOnGrid(tCar& car, int32_t slot) {
    const tLevel* level = ground_->Level();
    size_t spawns = level ? level->spawns.size() : 0;
    float x = 810, y = 600, h = 0.8333f * kPi;
    bool grid = true;
    if (spawns > 0) {
        // A spawn point for every car: each on its own; fewer: the grid behind the first.
        bool each = spawns >= size_t(count_);
        if (slot < 0 || (each && size_t(slot) >= spawns))
            RaiseValueErrorF("the level has no spawn point %d", {slot});
        const tSpawnPoint& s = level->spawns[each ? size_t(slot) : 0];
        x = float(s.x);
        y = float(s.y);
        // A car's heading points opposite to its travel: forward is (-cos h, -sin h). A spawn of 0
        // degrees therefore becomes pi, which drives towards +x. The put-down and the rolling
        // start add pi for the same reason.
        h = float(kPi) * float(s.deg + 180) / 180;
        grid = !each;
    }
    if (grid) {
        // The grid stands behind its place, on alternating sides.
        float fx = -std::cos(h), fy = -std::sin(h);
        // From a spawn at (100, 100) facing +x, in a race of several cars, slot 0 stands at (76,
        // 86) and slot 1 at (56, 114): 20 further back and on the other side. A lone car stays on
        // the centre line.
        float back = 20.0f * float(slot) + 24;
        float side = count_ == 1 ? 0.0f : ((slot & 1) ? 14.0f : -14.0f);
        x += -fx * back - fy * side;
        y += -fy * back + fx * side;
    }
    car.position = MakeV3D(x, y, 0);
    car.heading = h;
    // Smaller z is higher, so slot 0 starts 6 above the ground and every later slot one unit
    // higher.
    car.position.z = ground_->HeightAt(car.position) - float(slot + 6);
}

// Moves only the player index and the flags; the controllers stay with their cars.
void tRaceRoster::SetPlayer(int32_t i) {
    player_ = Check(i);
    for (int32_t k = 0; k < count_; k++) cars_[k]->isPlayer = k == i;
}

// Changes the chassis inside the existing car instead of making a new one, because controllers and
// the drivers' car lists were given its address.
void tRaceRoster::ReplaceCar(int32_t i, const tCarChassis& chassis, const std::string& car) {
    cars_[Check(i)]->SetChassis(chassis);
    carNames_[i] = car;
}

// A name set by ReplaceCar wins. Otherwise the garage grid is used in a circle: car 5 with four
// entries takes entry 1.
std::string tRaceRoster::CarName(int32_t i) const {
    if (!carNames_[Check(i)].empty()) return carNames_[i];
    const std::vector<tGridSlot>& grid = GarageGrid();
    return grid.empty() ? std::string() : grid[size_t(i) % grid.size()].car;
}

void tRaceRoster::PrepareTyres(const std::vector<const tTyreShape*>& shapes) {
    for (int32_t i = 0; i < count_; i++) {
        const tTyreShape* shape = i < int32_t(shapes.size()) ? shapes[size_t(i)] : nullptr;
        if (shape) cars_[i]->AttachTyres(*shape, i);
        else cars_[i]->DetachTyres();
    }
}

void tRaceRoster::SetFrozen(bool frozen) {
    for (int32_t k = 0; k < count_; k++) cars_[k]->frozen = frozen;
}

// A lift override counts as a rescue here, though Tick runs StepRescue only for a rescue with a
// start tick.
bool tRaceRoster::IsRescuing(int32_t i) const {
    return rescue_[Check(i)].startTick >= 0 || liftOverride_[i] >= 0;
}

// One step of the race. With net set no controller drives and only cars simulated here are
// stepped; without live, no gates or laps are counted and neither the stuck check nor the catch-up
// runs. The order matters: wheel lines are taken before anything moves, progress is judged after
// collisions, and SimTick advances last so that everything in the step sees the same tick.
void tRaceRoster::Tick(bool net, bool live) {
    bool gates = GateCheckActive(live);
    V3D leftBefore[kMaxCars], rightBefore[kMaxCars];
    if (gates)
        for (int32_t i = 0; i < count_; i++) cars_[i]->CarWheelLine(leftBefore[i], rightBefore[i]);
    double timeBefore = raceTime_;
    if (settings_.drivers.baseSkill != baseSkill_) ApplyBaseSkills();
    // The race clock stands still while car 0 is frozen, but runs on when a rescue is what froze
    // it. The time is recomputed from the whole tick count, so adding up 1/120 brings no drift.
    if (count_ > 0 && (!cars_[0]->frozen || IsRescuing(0))) {
        tick_ += 1;
        raceTime_ = tick_ * kStep;
    }
    if (!net)
        for (int32_t i = 0; i < count_; i++)
            if (controllers_[i]) controllers_[i]->Drive(float(kStep));
    if (benchBeforeStep) benchBeforeStep(*this);
    V3D before[kMaxCars];
    tCar* cars[kMaxCars];
    for (int32_t i = 0; i < count_; i++) {
        before[i] = cars_[i]->position;
        cars[i] = cars_[i].get();
    }
    for (int32_t i = 0; i < count_; i++)
        if (!net || cars_[i]->simulatedHere) cars_[i]->Step();
    {
        tFeatureTimer clock(sfPhysics);
        // The fixed world is tested last, so that it also meets the pushes cars got from each
        // other and from props. The positions from before the step give those tests the path a car
        // took and not just its end.
        CollideCarPairs(cars, count_, float(kStep), touch_);
        StepProps(cars, count_, before, settings_.props.every);
        CollideCarsWithSolids(cars, count_, before);
        CollideCarsWithFencesAndFixed(cars, count_, before);
        // Must come before the finish, rescue and progress work, which would carry a NaN position
        // into the lap records.
        NanGuard();
    }
    int32_t finishedBefore = 0;
    for (int32_t i = 0; i < count_; i++) finishedBefore += progress_[i].finished;
    // Cars being rescued are left out, so that their placement cannot count as driving over the
    // line. Rescues are stepped after this test, and the next tick takes its starting wheel line
    // from the new place.
    if (gates)
        for (int32_t i = 0; i < count_; i++)
            if (cars_[i]->simulatedHere && !out_[i] && !IsRescuing(i))
                CheckFinishLine(i, leftBefore[i], rightBefore[i], timeBefore);
    for (int32_t i = 0; i < count_; i++)
        if (rescue_[i].startTick >= 0) StepRescue(i);
    for (int32_t i = 0; i < count_; i++) {
        // Spreads the costly route work over sixteen ticks: car 0 has its turn at ticks 2, 18, 34,
        // car 1 at 6, 22, 38. Each turn therefore stands for 16/120 of a second.
        if (!cars_[i]->simulatedHere || (SimTick & 15) != ((4 * i + 2) & 15)) continue;
        if (live) {
            {
                tFeatureTimer clock(sfProgress);
                StepProgress(i, float(16 * kStep));
            }
            CheckStuck(i);
            CatchUp(i);
        } else {
            RouteWork(i, float(16 * kStep), false);
        }
    }
    int32_t finishedAfter = 0;
    for (int32_t i = 0; i < count_; i++) finishedAfter += progress_[i].finished;
    // When a car has just finished, the others on their last lap may hold a crossing that waits
    // for their own turn, up to fifteen ticks later. They get an extra turn now, so that finishes
    // of the same moment show in the same tick.
    if (live && finishedAfter > finishedBefore && LapsToRun() > 0)
        for (int32_t i = 0; i < count_; i++) {
            tCarProgress& p = progress_[i];
            if (!cars_[i]->simulatedHere || p.finished || p.lap < LapsToRun()) continue;
            tCarProgress saved = p;
            // The time since the car's regular turn: for car 1 at tick 25 that is (25 - 6) & 15 =
            // 3 ticks. If the extra turn brings no finish, the saved record goes back and the
            // regular rhythm is undisturbed.
            StepProgress(i, float(((SimTick - (4 * i + 2)) & 15) * kStep));
            if (!p.finished) p = saved;
        }
    StepRaceEffects(SimTick);
    if (benchAfterTick) benchAfterTick(*this);
    SimTick += 1;
}

// Stops the race with an error as soon as a car's motion is no longer finite. Every car is logged
// before the throw, because a collision can pass a NaN on and the first car found need not be its
// source.
void tRaceRoster::NanGuard() {
    int32_t first = -1;
    for (int32_t i = 0; i < count_; i++) {
        const tCar& c = *cars_[i];
        bool bad = Bad(c.position.x) || Bad(c.position.y) || Bad(c.position.z) || Bad(c.velocity.x) ||
                   Bad(c.velocity.y) || Bad(c.velocity.z) || Bad(c.heading) || Bad(c.spin) || Bad(c.steerAngle);
        if (!bad) {
            lastGoodPos_[i] = c.position;
            lastGoodTick_[i] = tick_;
        } else if (first < 0) {
            first = i;
        }
    }
    if (first < 0) return;
    for (int32_t i = 0; i < count_; i++) {
        const tCar& c = *cars_[i];
        LogF(llError,
             "nan guard: car %d at tick %d: pos %.2f %.2f %.2f vel %.2f %.2f %.2f heading %.4f spin %.3f steer %.3f "
             "air %d held %d lip %d controls %.2f %.2f %.2f, last finite at tick %d at %.2f %.2f %.2f",
             {i, tick_, c.position.x, c.position.y, c.position.z, c.velocity.x, c.velocity.y, c.velocity.z,
              c.heading, c.spin, c.steerAngle, int32_t(c.airborne), int32_t(c.groundHold),
              int32_t(c.kickCooldown), c.controls.steer, c.controls.accelerate, c.controls.brake,
              lastGoodTick_[i], lastGoodPos_[i].x, lastGoodPos_[i].y, lastGoodPos_[i].z});
    }
    throw tGeneralError(Format("car %d went NaN at tick %d (the nan guard, vrel-lysuc.3)", {first, tick_}));
}

// Builds the line's own axes: u along it, n across it. For a line from (0,0) to (0,100), u is
// (0,1) and n is (1,0); n is turned round if the route at the first checkpoint runs the other way,
// so that a positive distance means past the line. False for a line without length or a level
// without checkpoints.
bool FinishLineFrame(const tLevel& level, const tTrackRoute& route, tFinishLine& line) {
    line.a = MakeV3D(level.finishX0, level.finishY0, 0);
    V3D b = MakeV3D(level.finishX1, level.finishY1, 0);
    line.length = std::sqrt((b.x - line.a.x) * (b.x - line.a.x) + (b.y - line.a.y) * (b.y - line.a.y));
    if (line.length <= 0 || level.checkpoints.empty()) return false;
    line.u = MakeV3D((b.x - line.a.x) / line.length, (b.y - line.a.y) / line.length, 0);
    line.n = MakeV3D(line.u.y, -line.u.x, 0);
    int32_t cp = level.checkpoints[0].node;
    V3D along = Dir(route.NodePos(cp - 1).position, route.NodePos(cp + 1).position);
    if (line.n.x * along.x + line.n.y * along.y < 0) line.n = MakeV3D(-line.n.x, -line.n.y, 0);
    return true;
}

// Gives the fraction of the tick at which the first wheel crossed, or 2 for none. A wheel going
// from 3 before the line to 1 past it gives -3 / (-3 - 1) = 0.75.
float FinishLineCrossing(const tFinishLine& line, const V3D before[2], const V3D after[2]) {
    const V3D& a = line.a;
    const V3D& u = line.u;
    const V3D& n = line.n;
    float best = 2;
    for (int32_t e = 0; e < 2; e++) {
        float d1 = (before[e].x - a.x) * n.x + (before[e].y - a.y) * n.y;
        float d2 = (after[e].x - a.x) * n.x + (after[e].y - a.y) * n.y;
        // Only a forward crossing counts. A wheel that stops exactly on the line has crossed now
        // and does not cross again next tick, since its distance is then no longer below 0.
        if (!(d1 < 0 && d2 >= 0)) continue;
        float f = d1 / (d1 - d2);
        float px = before[e].x + (after[e].x - before[e].x) * f, py = before[e].y + (after[e].y - before[e].y) * f;
        float s = (px - a.x) * u.x + (py - a.y) * u.y;
        // A wheel may pass up to 12 units beyond either end of the line and still count.
        if (s < -12 || s > line.length + 12) continue;
        best = std::min(best, f);
    }
    return best;
}

void tRaceRoster::CheckFinishLine(int32_t i, const V3D& beforeLeft, const V3D& beforeRight, double timeBefore) {
    const tLevel& level = *ground_->Level();
    const tTrackRoute& route = ground_->Route();
    tCarProgress& p = progress_[i];
    V3D after[2];
    cars_[i]->CarWheelLine(after[0], after[1]);
    const V3D before[2] = {beforeLeft, beforeRight};
    tFinishLine line;
    if (!FinishLineFrame(level, route, line)) return;
    int32_t cp = level.checkpoints[0].node;
    float best = FinishLineCrossing(line, before, after);
    if (best > 1 || p.finished) return;
    // Places the crossing inside the tick, so that two cars crossing in the same tick can have
    // different times.
    double t = timeBefore + (raceTime_ - timeBefore) * best;
    int32_t gates = int32_t(level.checkpoints.size());
    // The route work runs only every sixteenth tick, so the car may have driven through the last
    // gate without it being noted yet. The crossing and its exact time are kept for StepProgress
    // to settle.
    if (p.offRouteGate < 0 && p.nextGate != 0) {
        p.pendingCrossing = 1;
        p.pendingTime = t;
        return;
    }
    if (p.offRouteGate >= 0) {
        // A car off the route gets back by the line only if the gate it missed is the first
        // checkpoint's; any other gate has to be driven through.
        if (p.offRouteGate != cp) return;
        p.offRouteGate = -1;
        Info(Format("progress: car %d back over the line", {i}));
    }
    CountCrossing(i, t);
    p.nextGate = (p.nextGate + 1) % gates;
}

// Lap 0 is the stretch before the first crossing, which opens lap 1 and records no time. In a race
// of 3 laps the fourth crossing finishes, and lap stays at 3. After a rolling start the timing
// begins at the first crossing; otherwise lap 1 is timed from the start of the race clock.
void tRaceRoster::CountCrossing(int32_t i, double t) {
    tCarProgress& p = progress_[i];
    if (p.lap == 0 && p.rollingStart) {
        p.lapStart = t;
        p.timingStart = t;
    }
    if (p.lap > 0) {
        p.lastLap = t - p.lapStart;
        p.lapStart = t;
        // The record has room for 16 lap times; later laps still update lastLap.
        if (p.lapCount < 16) p.lapTimes[p.lapCount++] = p.lastLap;
    }
    if (p.lap > 0 && p.lap >= ground_->Level()->laps) {
        p.finished = 1;
        p.finishTime = t;
    } else {
        p.lap += 1;
    }
}

// A kept crossing gets one chance: it counts if this pass brought the car through its last gate,
// and is dropped otherwise.
void tRaceRoster::StepProgress(int32_t i, float dt) {
    RouteWork(i, dt, true);
    tCarProgress& p = progress_[i];
    if (p.pendingCrossing) {
        p.pendingCrossing = 0;
        if (!p.finished && p.offRouteGate < 0 && p.nextGate == 0 && ground_->Level()) {
            CountCrossing(i, p.pendingTime);
            p.nextGate = (p.nextGate + 1) % int32_t(ground_->Level()->checkpoints.size());
        }
    }
}

void tRaceRoster::RouteWork(int32_t i, float dt, bool live) {
    const tLevel* level = ground_->Level();
    const tTrackRoute& route = ground_->Route();
    tCarProgress& p = progress_[i];
    if (out_[i] || !level || level->checkpoints.empty() || route.NodeCount() < 2) return;
    const tCar& car = *cars_[i];
    const int32_t nodes = route.NodeCount();
    const int32_t gates = int32_t(level->checkpoints.size());
    // Holds the car's place at the node before the missed gate, so that driving on along the route
    // gains nothing. The index wraps: gate 0 is held at the last node.
    auto pin = [&](int32_t gateNode) {
        tRoutePos pinned;
        pinned.segment = ((gateNode - 1) % nodes + nodes) % nodes;
        pinned.distance = route.DistanceAtNode(pinned.segment);
        pinned.valid = 1;
        p.routePos = pinned;
    };
    tRoutePos before = p.routePos;
    // Where the car is found along the route: from its own place, or while it is off the
    // route, from where it was last found.
    tRoutePos now;
    if (!route.LocateNear(car.position, p.offRouteGate >= 0 ? p.rejoinPos : before, 3, now)) return;
    if (p.offRouteGate < 0 && live) {
        bool road = TerrainRecord(ground_->TerrainAt(car.position)).road;
        float reach = 64 + route.NodePos(now.segment).halfWidth;
        // Being far from the nearby route is accepted on road, or within 64 units of the road's
        // edge. Only beyond that is the whole route searched, and if no part of it is near, the
        // last known place stands.
        if (!p.finished && before.valid && !road && now.distSq > reach * reach) {
            tRoutePos nearest;
            bool found = route.Locate(car.position, nearest);
            float reach2 = found ? 64 + route.NodePos(nearest.segment).halfWidth : 0;
            if (!found || nearest.distSq > reach2 * reach2) {
                now = before;
            } else {
                int32_t from = level->checkpoints[size_t((p.nextGate + gates - 1) % gates)].node;
                int32_t to = level->checkpoints[size_t(p.nextGate)].node;
                int32_t span = ((to - from) % nodes + nodes) % nodes;
                int32_t at = ((nearest.segment - from) % nodes + nodes) % nodes;
                // A cut is accepted when it lands between the previous gate and the next one. With
                // 100 nodes and gates at 90 and 10 the span is 20: node 5 is 15 on and counts,
                // node 40 is 50 on and puts the car off the route. A span of 0 is a single
                // checkpoint, where the whole loop is between gates.
                if (at < span || span == 0) {
                    now = nearest;
                } else {
                    p.offRouteGate = to;
                    p.offRouteNoted = 0;
                    p.rejoinPos = nearest;
                    p.rejoinDistance = 0;
                    Info(Format("progress: car %d left the route before checkpoint %d, at (%.0f,%.0f)",
                                {i, p.nextGate, double(car.position.x), double(car.position.y)}));
                    now = before;
                }
            }
        }
        p.routePos = now;
    } else if (p.offRouteGate < 0) {
        p.routePos = now;
    } else {
        pin(p.offRouteGate);
        if (!p.offRouteNoted) {
            float step = now.distance - p.rejoinPos.distance;
            // Undoes the jump at the route's start: from 1990 to 10 on a route of 2000 the step is
            // -1980 + 2000 = 20.
            if (step < -route.Length() / 2) step += route.Length();
            if (std::fabs(step) >= 96) p.rejoinDistance = 0;
            else if (step > 0) p.rejoinDistance += step;
            if (p.rejoinDistance > 64) {
                p.offRouteNoted = 1;
                Info(Format("progress: car %d went on along the route past node %d's gate", {i, p.offRouteGate}));
            }
        }
        // While off the route, the gate walk below must start from where the car was last found,
        // not from the held place.
        before = p.rejoinPos;
        p.rejoinPos = now;
    }
    V3D dir = Dir(route.NodePos(now.segment).position, route.NodePos(now.segment + 1).position);
    // More than 25 units a second against the route counts as the wrong way; one turn without it
    // clears the time.
    if (car.velocity.x * dir.x + car.velocity.y * dir.y < -25) p.wrongWaySeconds += dt;
    else p.wrongWaySeconds = 0;
    if (!live || p.finished || !before.valid) return;
    // Nodes passed since the last turn, counted forwards round the loop. With 100 nodes, 98 to 2
    // gives 4, while 2 to 98 gives 96; more than a quarter of the route is taken as backwards and
    // ignored.
    int32_t moved = ((now.segment - before.segment) % nodes + nodes) % nodes;
    if (moved <= 0 || moved > nodes / 4) return;
    // Looks at every node passed, since a fast car can go over a gate's node and others within one
    // turn.
    for (int32_t k = 1; k <= moved; k++) {
        int32_t node = (before.segment + k) % nodes;
        bool returning = p.offRouteGate >= 0;
        if (returning ? node != p.offRouteGate : node != level->checkpoints[size_t(p.nextGate)].node) continue;
        V3D at = route.NodePos(node).position;
        V3D gd = Dir(route.NodePos(node - 1).position, route.NodePos(node + 1).position);
        float ox = car.position.x - at.x, oy = car.position.y - at.y;
        float ahead = ox * gd.x + oy * gd.y;
        float side = ox * gd.y - oy * gd.x;  // positive to the right of travel
        float half = side >= 0 ? gateRight_[size_t(node)] : gateLeft_[size_t(node)];
        if (half <= 0) half = 32;
        half -= gateSlack;
        if (ahead < -48) continue;
        bool through = std::fabs(side) <= half;
        // With a finish line the lap ends when the car crosses it; without one, at the first
        // checkpoint's gate.
        const bool line = level->hasFinish;
        if (!returning && p.nextGate == 0 && line) {
            // From a standing start the first checkpoint's gate may open lap 1, with 12 units of
            // extra width, if the line test has not done so already. Later laps leave this gate to
            // CheckFinishLine, or a lap would count twice.
            if (p.lap == 0 && !p.rollingStart && std::fabs(side) <= half + 12) {
                CountCrossing(i, raceTime_);
                p.nextGate = (p.nextGate + 1) % gates;
            }
            continue;
        }
        // A car coming back to a missed gate may pass up to 48 units outside it.
        if (through || (returning && std::fabs(side) - half <= 48)) {
            if (returning && p.nextGate == 0 && line) {
                // The line itself: counted when the car crosses it.
                continue;
            }
            if (p.nextGate == 0) CountCrossing(i, raceTime_);
            p.nextGate = (p.nextGate + 1) % gates;
            if (returning) {
                p.offRouteGate = -1;
                p.routePos = now;
                Info(Format("progress: car %d back through node %d's gate", {i, node}));
            }
        } else {
            Info(Format("progress: car %d went by node %d's gate, %.0f past the road at (%.0f,%.0f)",
                        {i, node, double(std::fabs(side) - half), double(car.position.x), double(car.position.y)}));
        }
    }
}

// A computer car must gain more than 10 units along the route within 5 seconds, or it is lifted.
// The mark moves only after such a gain, so slow creeping adds up. Frozen, finished and
// human-driven cars restart the count, so no time gathers while they are exempt.
void tRaceRoster::CheckStuck(int32_t i) {
    tCarRescue& r = rescue_[i];
    const tCar& car = *cars_[i];
    bool computer = dynamic_cast<const tAIController*>(controllers_[i].get()) != nullptr;
    if (!autoRescue || !computer || car.frozen || progress_[i].finished || out_[i] || !progress_[i].routePos.valid) {
        r.stuckDistance = float(RaceDistance(i));
        r.stuckTick = SimTick;
        return;
    }
    if (RaceDistance(i) > r.stuckDistance + 10) {
        r.stuckDistance = float(RaceDistance(i));
        r.stuckTick = SimTick;
    } else if ((SimTick - r.stuckTick) / 120.0 >= 5) {
        Info(Format("rescue: car %d no further along the route in %.0f s", {i, (SimTick - r.stuckTick) / 120.0}));
        LiftCar(i);
    }
}

// Starts a rescue by freezing the car and noting its place; StepRescue does the rest. A second
// call during a rescue changes nothing, so the timer cannot be restarted.
void tRaceRoster::LiftCar(int32_t i) {
    if (i < 0 || i >= count_ || rescue_[i].startTick >= 0) return;
    tCar& car = *cars_[i];
    tCarRescue& r = rescue_[i];
    r.startTick = SimTick;
    r.place = car.position;
    r.heading = car.heading;
    r.putDown = false;
    car.frozen = true;
    car.rescues += 1;
    Info(Format("rescue: car %d lifted at (%.0f,%.0f)", {i, double(car.position.x), double(car.position.y)}));
}

// Tests nine points, 12 units apart, in a square turned along the route: each must be inside the
// border, on drivable ground and within 4 units of the middle's height. Road 24 units ahead and
// behind, no hazard between the ends, and 24 units of distance to other cars and props are needed
// as well.
bool tRaceRoster::SafeSpot(int32_t i, const V3D& spot, const V3D& dir) const {
    // The car's axes at the spot: forward along the route, and across it.
    const float fx = dir.x, fy = dir.y, sx = -dir.y, sy = dir.x;
    const tFixedProps* fixed = ground_->FixedProps();
    float h = ground_->HeightAt(spot);
    for (int32_t a = -1; a <= 1; a++)
        for (int32_t b = -1; b <= 1; b++) {
            float ox = kSpotStep * float(a), oy = kSpotStep * float(b);
            V3D q = MakeV3D(spot.x + ox * fx + oy * sx, spot.y + ox * fy + oy * sy, 0);
            int32_t t = ground_->TerrainAt(q);
            if (!ground_->InsideBorder(q) || t == terAir || t == terBarrier || t == terBumper ||
                TerrainIsLiquid(t) || (t >= terRamp2 && t <= terRamp0) || std::fabs(ground_->HeightAt(q) - h) > 4)
                return false;
            // FindAt takes y before x.
            if (fixed && fixed->FindAt(kSpotPropReach, q.y, q.x) >= 0) return false;
        }
    // Road ahead of and behind the car.
    for (float along : {-2 * kSpotStep, 2 * kSpotStep}) {
        V3D q = MakeV3D(spot.x + along * fx, spot.y + along * fy, 0);
        if (!TerrainRecord(ground_->TerrainAt(q)).road) return false;
    }
    if (const tHazards* hazards = ground_->Hazards()) {
        V3D from = MakeV3D(spot.x - kSpotStep * fx, spot.y - kSpotStep * fy, 0);
        V3D to = MakeV3D(spot.x + kSpotStep * fx, spot.y + kSpotStep * fy, 0);
        if (hazards->FirstHit(from, to, kSpotStep) < 1e9f) return false;
    }
    for (int32_t k = 0; k < count_; k++) {
        if (k == i) continue;
        float dx = cars_[k]->position.x - spot.x, dy = cars_[k]->position.y - spot.y;
        if (dx * dx + dy * dy < kSpotClearance * kSpotClearance) return false;
    }
    // Live props count only when they lie on this race's track.
    if (PropTrack() == ground_)
        for (int32_t k = 0; k < PropCount(); k++) {
            const V3D& p = Prop(k).position;
            float dx = p.x - spot.x, dy = p.y - spot.y;
            if (dx * dx + dy * dy < kSpotClearance * kSpotClearance) return false;
        }
    return true;
}

// True while the car's next task is to cross the line. A kept crossing means it has already done
// so and only waits to be counted.
bool tRaceRoster::DueAtTheLine(int32_t i) const {
    const tLevel* level = ground_->Level();
    const tCarProgress& p = progress_[i];
    if (!level || !level->hasFinish || level->checkpoints.empty() || p.finished) return false;
    if (p.offRouteGate < 0) return p.nextGate == 0 && !p.pendingCrossing;
    return p.offRouteGate == level->checkpoints[0].node;
}

bool tRaceRoster::InFinishZone(float distance) const {
    // Route distance still to go to the line; more than half a lap means the car is past it.
    float length = ground_->Route().Length();
    // The two added lengths keep fmod's input positive. On a route of 2000 with the line at 100,
    // distance 20 has 80 to go and is in the zone, 150 has 1950 to go and is past the line, and
    // 1900 has 200 to go and is clear.
    float ahead = std::fmod(finishDistance_ - distance + 2 * length, length);
    return ahead < kFinishZone || ahead > length / 2;
}

// Walks forward along the route in steps of 8 from a reference point and takes the first place
// SafeSpot accepts. If none passes, the first point is used all the same, so that the car is not
// left hanging; false means that the route gave no point at all.
bool tRaceRoster::FindSpot(int32_t i, V3D& spot, tRoutePos& spotPos, V3D& spotDir) {
    const tTrackRoute& route = ground_->Route();
    if (route.NodeCount() < 2 || route.Length() <= 0) return false;
    tRoutePos ref;
    if (progress_[i].offRouteGate >= 0) {
        // Back before the checkpoint the car went round.
        tRoutePos gate;
        gate.segment = progress_[i].offRouteGate;
        gate.distance = route.DistanceAtNode(gate.segment);
        gate.valid = 1;
        tRoutePoint back;
        // Advance is used forwards only, so going 96 back means going almost a whole lap on.
        if (!route.Advance(gate, route.Length() - 96, back)) return false;
        ref = back.pos;
    } else if (!route.LocateNear(cars_[i]->position, progress_[i].routePos, 3, ref) &&
               !route.Locate(cars_[i]->position, ref)) {
        return false;
    }
    // A car on its way to the line is not put down just before it or past it: the spot is found
    // from far enough behind the line, so that the car still crosses it.
    bool due = DueAtTheLine(i);
    if (due && InFinishZone(ref.distance)) {
        tRoutePos line;  // the route's start, from which the line's distance counts
        line.valid = 1;
        // Ends at 160, the first multiple of 32 beyond the 128 of the finish zone.
        float back = 0;
        while (back <= kFinishZone) back += 32;
        tRoutePoint pt;
        if (!route.Advance(line, std::fmod(finishDistance_ - back + 2 * route.Length(), route.Length()), pt))
            return false;
        ref = pt.pos;
    }
    // The search for a car off the route stops at the gate it missed, 96 units on, so that the
    // put-down does not carry it past that gate.
    float reach = progress_[i].offRouteGate >= 0 ? 96.0f : 400.0f;
    tRoutePoint first;
    bool haveFirst = false;
    for (float d = 0; d <= reach; d += 8) {
        tRoutePoint pt;
        if (!route.Advance(ref, d, pt)) break;
        if (!haveFirst) {
            first = pt;
            haveFirst = true;
        }
        if (due && InFinishZone(pt.pos.distance)) continue;
        if (SafeSpot(i, pt.position, pt.direction)) {
            spot = pt.position;
            spotPos = pt.pos;
            spotDir = pt.direction;
            return true;
        }
    }
    if (!haveFirst) return false;
    spot = first.position;
    spotPos = first.pos;
    spotDir = first.direction;
    return true;
}

// The car is put down after 0.55 seconds, 66 ticks, and released after 1.1 seconds, 132 ticks.
// Place and heading are written again each tick and the speed cleared, so that a push in between
// cannot move it.
void tRaceRoster::StepRescue(int32_t i) {
    tCarRescue& r = rescue_[i];
    tCar& car = *cars_[i];
    double t = (SimTick - r.startTick) / 120.0;
    if (t >= 0.55 && !r.putDown) {
        r.putDown = true;
        V3D spot, dir;
        tRoutePos pos;
        if (FindSpot(i, spot, pos, dir)) {
            r.place = MakeV3D(spot.x, spot.y, ground_->HeightAt(spot) - car.BoxSize().halfHeight);
            r.heading = std::atan2(dir.y, dir.x) + kPi;
            car.position = r.place;
            if (progress_[i].offRouteGate >= 0) progress_[i].routePos = pos;
            // The driver must learn its new route place, or it would go on steering from where the
            // car was lifted.
            if (tAIController* ai = AIController(i)) ai->SetRoutePos(pos);
        }
        Info(Format("rescue: car %d put down at (%.0f,%.0f)", {i, double(r.place.x), double(r.place.y)}));
    }
    car.position.x = r.place.x;
    car.position.y = r.place.y;
    car.heading = r.heading;
    car.velocity = V3D{};
    car.spin = 0;
    if (t >= 1.1) {
        r.startTick = -1;
        car.frozen = false;
    }
}

double tRaceRoster::Along(int32_t i) const {
    const tCarProgress& p = progress_[i];
    const tTrackRoute& route = ground_->Route();
    const tLevel* level = ground_->Level();
    // A car off the route ranks as if it stood at the gate it missed. Gate 0 counts as the end of
    // the lap, because its distance of 0 would put the car a whole lap back.
    if (p.offRouteGate >= 0) return p.offRouteGate == 0 ? route.Length() : route.DistanceAtNode(p.offRouteGate);
    double d = p.routePos.distance;
    // A lap can be counted a little before the route's distance returns to 0. On a route of 2000
    // with the first checkpoint at 0, a car at 1990 in its new lap gives -10, instead of nearly a
    // lap too much.
    if (p.nextGate == 1 && level && !level->checkpoints.empty() &&
        d > route.DistanceAtNode(level->checkpoints[0].node) + route.Length() / 2)
        d -= route.Length();
    return d;
}

double tRaceRoster::RaceDistance(int32_t i) const {
    const tCarProgress& p = progress_[Check(i)];
    double len = ground_->Route().Length();
    return p.finished ? (p.lap + 1) * len : p.lap * len + Along(i);
}

// Keeps three groups apart in one number: finished cars near 1e9, with the earlier finish higher,
// then running cars by lap and distance, then retired cars at the bottom. This holds as long as a
// route is shorter than the 1,000,000 a lap is worth.
double tRaceRoster::RankKey(int32_t i) const {
    const tCarProgress& p = progress_[Check(i)];
    if (p.finished) return 1000000000.0 - p.finishTime;
    if (retired_[i]) return -1000000000.0;
    return p.lap * 1000000.0 + Along(i);
}

// One more than the number of cars with a higher key, so cars with equal keys share a position.
int32_t tRaceRoster::Position(int32_t i) const {
    double key = RankKey(i);
    int32_t pos = 1;
    for (int32_t k = 0; k < count_; k++)
        if (k != i && RankKey(k) > key) pos++;
    return pos;
}

bool tRaceRoster::AllFinished() const {
    if (count_ <= 0) return false;
    for (int32_t k = 0; k < count_; k++)
        if (!progress_[k].finished) return false;
    return true;
}

// The earliest finish time, or -1 while no car has finished.
double tRaceRoster::FirstFinishTime() const {
    double best = -1;
    for (int32_t k = 0; k < count_; k++)
        if (progress_[k].finished && (best < 0 || progress_[k].finishTime < best)) best = progress_[k].finishTime;
    return best;
}

double tRaceRoster::LapTime(int32_t i, int32_t n) const {
    const tCarProgress& p = progress_[Check(i)];
    return n >= 0 && n < p.lapCount ? p.lapTimes[n] : 0.0;
}

void tRaceRoster::GetProgress(int32_t i, tCarProgress& out) const {
    std::memcpy(static_cast<void*>(&out), &progress_[Check(i)], sizeof(out));
}

// The whole record is checked before it is copied, so a refused one leaves the car's progress as
// it was. The ranges matter because nextGate, offRouteGate and the segments later serve as
// indices.
void tRaceRoster::SetProgress(int32_t i, const tCarProgress& in) {
    Check(i);
    int32_t nodes = ground_->Route().NodeCount();
    const tLevel* level = ground_->Level();
    int32_t gates = level ? int32_t(level->checkpoints.size()) : 0;
    bool bad = BadRoutePos(in.routePos, nodes) || BadRoutePos(in.rejoinPos, nodes) || in.nextGate < 0 ||
               (in.nextGate > 0 && in.nextGate >= gates) || in.lap < 0 || in.lapCount < 0 || in.lapCount > 16 ||
               in.offRouteGate < -1 || in.offRouteGate >= std::max(nodes, 1) || BadD(in.finishTime) ||
               BadD(in.lapStart) || BadD(in.lastLap) || BadD(in.timingStart) || BadD(in.pendingTime) ||
               Bad(in.wrongWaySeconds) || Bad(in.rejoinDistance);
    for (double t : in.lapTimes) bad = bad || BadD(t);
    if (bad) RaiseValueErrorF("car %d: a progress record is out of range", {i});
    std::memcpy(static_cast<void*>(&progress_[i]), &in, sizeof(in));
}

void tRaceRoster::GetClock(int32_t& tick, uint8_t touch[64]) const {
    tick = tick_;
    std::memcpy(touch, touch_, 64);
}

// The race time is derived from the tick, as in Tick, so the two cannot disagree. SimTick is not
// touched.
void tRaceRoster::SetClock(int32_t tick, const uint8_t touch[64]) {
    if (tick < 0) RaiseValueErrorF("a race clock of tick %d", {tick});
    tick_ = tick;
    raceTime_ = tick / 120.0;
    std::memcpy(touch_, touch, 64);
}

void tRaceRoster::GetSnapshot(int32_t i, tCarSnapshot& out) const {
    // Clears the whole record first, so that bytes the car does not write are 0 and not leftovers.
    std::memset(static_cast<void*>(&out), 0, sizeof(out));
    Car(i).GetCarState(out.state);
    Car(i).GetSampling(out.sampling);
}

void tRaceRoster::SetSnapshot(int32_t i, const tCarSnapshot& in) {
    Car(i).SetCarState(in.state);
    Car(i).SetSampling(in.sampling);
}

// Sets the car on the move-up to the line, with the fraction telling how much of a lap is left. On
// a route of 2000 with the line at 100, 0.25 gives 1500 + 100 = 1600, a quarter lap short of the
// line. The flag set at the end makes CountCrossing start the timing at the line.
void tRaceRoster::RollingStart(int32_t i, float fraction) {
    tCar& car = Car(i);
    const tTrackRoute& route = ground_->Route();
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    tRoutePos at;
    // Serves to get a filled route position, which is then moved to the route's start; without a
    // route the car stays where it is.
    if (!route.Locate(MakeV3D(0, 0, 0), at)) return;
    at.segment = 0;
    at.t = 0;
    at.distance = 0;
    float back = route.Length() * (1 - fraction) + finishDistance_;
    tRoutePoint pt;
    if (!route.Advance(at, std::fmod(back, std::max(route.Length(), 1.0f)), pt)) return;
    car.position = pt.position;
    // A computer driver starts on its own line.
    if (tAIController* ai = AIController(i))
        if (ai->Line() && ai->Line()->PointCount() > 0) {
            V3D onLine = ai->Line()->SampleAt(pt.pos.distance).position;
            car.position.x = onLine.x;
            car.position.y = onLine.y;
        }
    car.heading = std::atan2(pt.direction.y, pt.direction.x) + kPi;
    car.position.z = ground_->HeightAt(car.position) - 6;
    progress_[i].rollingStart = 1;
    Info(Format("rolling start: car %d at (%.0f,%.0f), %.2f of the route",
                {i, double(car.position.x), double(car.position.y), double(fraction)}));
}

// Cuts to tenths and does not round up: 83.47 seconds is 834 tenths and gives "1:23.4". The tiny
// addition keeps a value stored just under a tenth from losing it, and the limit keeps the text at
// 99:59.9 or below.
std::string FormatLapTime(double seconds) {
    double s = std::clamp(seconds, 0.0, 5999.9);
    int64_t tenths = static_cast<int64_t>(s * 10 + 0.000001);
    int64_t minutes = tenths / 600;
    int64_t rest = tenths % 600;
    return Format("%d:%s.%d", {minutes, IntToStr(rest / 10, 2, '0'), int32_t(rest % 10)});
}
