/*
 * Steers computer-driven cars along a racing line. Each car makes a full plan once in 16 ticks
 * and, when that plan runs to its end, corrects its steering on every fourth tick in between. A
 * plan locates the car on the route, handles being stuck, chooses a lane around hazards and other
 * cars, sets a target point and a target speed, and turns these into pedals. The target point is
 * the shared state: plans, path following and quick updates all steer by it. The line, the skill
 * and the other cars must be in place before a plan can use them.
 */
#include "game/sim/qvaicontroller.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "engine/core/veutils.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvpowers.h"
#include "game/track/qvterraintypes.h"

namespace {

// Seconds between two full plans: 16 ticks at 120 ticks a second, about 0.133. Timers that count
// down inside a plan use this step, so it must match the mask of 15 in Drive.
constexpr float kPlanStep = 16.0f / 120.0f;
constexpr float kTopTarget = 340;
// An odd count puts the car in a true middle cell: 16 cells of 8 units reach 128 units to each
// side. The 1089 cell numbers also have to fit the int16_t arrays of the path search.
constexpr int32_t kGrid = 33;
constexpr float kCell = 8;
// The steering point moves nearer by this factor while the straight way to it leaves the road,
// tested every so many units, and comes no nearer than this.
constexpr float kChordShrink = 0.85f;
constexpr float kChordStep = 8;
constexpr float kNearestSteer = 24;


float Dist2D(const V3D& a, const V3D& b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Flattens the vector to the ground plane. A zero vector gives (1, 0, 0), so callers get a unit
// direction without dividing by zero.
V3D Unit2(const V3D& v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y);
    return l > 0 ? MakeV3D(v.x / l, v.y / l, 0) : MakeV3D(1, 0, 0);
}

// The speed at which the power left after a fixed loss of 50 equals the air drag, which grows with
// speed squared. Cars without drag or spare power get 1, which keeps the divisor in TurnSpeed
// above zero.
float TopSpeed(const tCar& car) {
    return car.airDrag > 0 && car.power > 50 ? std::sqrt((car.power - 50) / car.airDrag) : 1.0f;
}

}  // namespace

// ---- the target log ----

void tAiTargetLog::Start(int32_t buckets) {
    on_ = true;
    buckets_ = std::max(buckets, 1);
    sums_.assign(size_t(buckets_), 0.0);
    counts_.assign(size_t(buckets_), 0);
}

// Groups line points by four, centred on multiples of four: points 2 to 5 go to bucket 1. A bucket
// past the end falls back to 0, which suits the last points of a lap, as they lie next to its
// start.
void tAiTargetLog::Add(int32_t point, double value) {
    if (!on_) return;
    int32_t b = (point + 2) / 4;
    if (b < 0 || b >= buckets_) b = 0;
    sums_[size_t(b)] += value;
    counts_[size_t(b)] += 1;
}

double tAiTargetLog::Average(int32_t bucket) const {
    if (bucket < 0 || bucket >= buckets_ || counts_[size_t(bucket)] == 0) return 0;
    return sums_[size_t(bucket)] / counts_[size_t(bucket)];
}

// ---- skills ----

float SkillCurve(float skill) {
    static const float kCurve[6] = {0.35f, 0.4f, 0.5f, 0.6f, 0.78f, 1.0f};
    float f = 5 * ClampSingle(skill, 0, 1);
    int32_t i = std::min(int32_t(f), 4);
    return kCurve[i] + (kCurve[i + 1] - kCurve[i]) * (f - float(i));
}

int32_t AISkillFromName(const std::string& name) {
    static const char* const kNames[4] = {"rookie", "amateur", "pro", "ace"};
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (int32_t i = 0; i < 4; i++)
        if (lower == kNames[i]) return i;
    return -1;
}

// Solves v * curvature = turnRate * (1 - 0.5 * v / topSpeed): the turn rate fades to half at top
// speed. With top speed 200, rate 2 and curvature 0.01, v is 2 / 0.015, about 133. Above top speed
// the rate stays at half, and the two formulas meet exactly there. A result of 1000 stands for no
// limit.
float TurnSpeed(float topSpeed, float turnRate, float curvature) {
    if (topSpeed <= 0 || turnRate <= 0 || curvature <= 0) return 1000;
    float v = turnRate / (0.5f * turnRate / topSpeed + curvature);
    if (v > topSpeed) v = 0.5f * turnRate / curvature;
    return std::min(v, 1000.0f);
}

float LookAhead(float speed) { return std::min(0.6f * speed, 200.0f) + 60; }

// One plan covers about 0.133 * speed, and the factor 1.5 makes that 0.2 * speed. The fixed
// minimum of 24 therefore rules up to a speed of 120.
float NearestSteer(float speed) { return std::max(kNearestSteer, 1.5f * kPlanStep * speed); }

// Cutting straight to a far point can cross the inside of a bend, so the point is pulled back
// along the line until the chord stays on the road. Both the shift and the line's own offset count
// towards the limit across the road.
V3D SteeringPoint(const tRacingLine& line, const V3D& from, float d, float ahead, float nearest, float shift,
                  float limit, const std::function<bool(const V3D&)>& offRoad) {
    auto pointAt = [&](float along) {
        tLineSample q = line.SampleAt(d + along);
        V3D u = Unit2(q.direction);
        float x = ClampSingle(q.offset + shift, -limit, limit);
        return MakeV3D(q.position.x - u.y * (x - q.offset), q.position.y + u.x * (x - q.offset), 0);
    };
    float reach = ahead;
    for (;;) {
        V3D t = pointAt(reach);
        // The nearest distance is accepted without a chord test; this is what ends the loop when
        // no chord passes.
        if (reach <= nearest) return t;
        float length = Dist2D(from, t);
        // Splits the chord into pieces of at most 8 units and tests the points between them. A
        // chord of 20 gives n = 3, with tests at one third and two thirds; one shorter than 8 has
        // no inner points.
        int32_t n = int32_t(length / kChordStep) + 1;
        bool cuts = false;
        for (int32_t k = 1; k < n && !cuts; k++) {
            float f = float(k) / float(n);
            V3D q = MakeV3D(from.x + (t.x - from.x) * f, from.y + (t.y - from.y) * f, 0);
            // An off-road sample counts only where the line itself is on the road at the same
            // share of the way. Where the line leaves the road, the chord may do so too.
            cuts = offRoad(q) && !offRoad(pointAt(reach * f));
        }
        if (!cuts) return t;
        reach = std::max(nearest, reach * kChordShrink);
    }
}

// ---- the driver ----

tAIController::tAIController(tCar* car, int32_t phase) : tCarController(car) {
    phase_ = basePhase_ = phase & 15;
}

void tAIController::SetCars(tCar* const* cars, int32_t count) {
    otherCount_ = 0;
    for (int32_t i = 0; i < count && otherCount_ < kAiMaxOthers; i++)
        if (cars[i] && cars[i] != car_) others_[otherCount_++] = cars[i];
}

// Forgets the reversing, path and stuck state tied to the former place. The stuck watch is
// anchored at the car's present position and heading, so the car has to be placed before this
// call.
void tAIController::SetRoutePos(const tRoutePos& pos) {
    routePos_ = pos;
    reverseTime_ = 0;
    pathTime_ = 0;
    pathCount_ = pathIndex_ = 0;
    stuckTime_ = 0;
    stuckPlace_ = car_->position;
    stuckHeading_ = car_->heading;
}

// The number shifts the planning tick from the constructor's phase, not from the last one, so
// repeated resets with the same number give the same phase. The line, the skill and the list of
// other cars are kept.
void tAIController::Reset(int32_t n) {
    phase_ = (basePhase_ + n) & 15;
    car_->controls = tCarControls{};
    routePos_.Clear();
    target_ = lastTarget_ = lineTarget_ = V3D{};
    targetSpeed_ = 0;
    stuckTime_ = 0;
    stuckPlace_ = V3D{};
    stuckHeading_ = 0;
    reverseTime_ = 0;
    pathTime_ = 0;
    pathCount_ = pathIndex_ = 0;
    rampSpeed_ = 0;
    quickUpdates_ = false;
    fireTick_ = -1;
    sirenSince_ = -1;
    pullOver_ = 0;
}

void tAIController::Drive(float) {
    // With phase 6 the car plans at ticks 6 and 22 and takes quick updates at 10, 14 and 18. A
    // plan that returns early or reverses leaves quick updates off, so its controls hold until the
    // next plan.
    if ((SimTick & 15) == phase_) {
        tFeatureTimer clock(sfAI);
        Plan();
    } else if (quickUpdates_ && (SimTick & 3) == (phase_ & 3)) {
        tFeatureTimer clock(sfAI);
        // A path point can be passed between plans: the path is followed on every update.
        if (pathTime_ > 0 && pathCount_ > 0 && !FollowPath()) target_ = lineTarget_;
        QuickUpdate();
    }
    // Runs after the plan because the plan clears the controls: a shot due on the same tick would
    // otherwise be wiped. If the car is frozen or airborne when the tick comes, the shot is
    // dropped rather than delayed.
    if (fireTick_ >= 0 && SimTick >= fireTick_) {
        if (!car_->frozen && !car_->airborne) car_->controls.fire = 1;
        fireTick_ = -1;
    }
}

// The car's forward direction is minus the cosine and sine of its heading. The signed angle comes
// from the cross and dot products: with heading 0, forward is -x, and a point towards -y lies at
// plus a quarter turn.
float tAIController::AngleTo(const V3D& p) const {
    float fx = -std::cos(car_->heading), fy = -std::sin(car_->heading);
    V3D d = Unit2(V3DSub(p, car_->position));
    return std::atan2(fx * d.y - fy * d.x, fx * d.x + fy * d.y);
}

void tAIController::QuickUpdate() {
    // The gain of 6 reaches full lock at about 0.17 radians, or 9.5 degrees, when there is no
    // bias. In the air the wheels are held straight.
    car_->controls.steer = car_->airborne ? 0.0f : ClampSingle(6 * AngleTo(target_) + steerBias_, -1, 1);
}

// Walks three parallel tracks in steps of under 4 units and returns the distance to the first
// blocked sample, or the full length. Callers compare the result with the distance they need.
float tAIController::LineOfSight(const V3D& from, const V3D& to) const {
    const tGround& g = car_->Ground();
    const tFixedProps* fixed = g.FixedProps();
    float dx = to.x - from.x, dy = to.y - from.y, length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0) return 0;
    int32_t n = int32_t(std::floor(0.25f * length)) + 1;
    // Spaces the outer tracks 8 units divided by the step length to either side. A length of 30
    // gives 8 steps of 3.75, so the tracks lie about 2.1 units out.
    float side = 8.0f * float(n) / length;
    float sx = -dy / length * side, sy = dx / length * side;
    // The climb allowed per step grows with the step's length: 0.5 + 0.7 * 3.75 is about 3.1.
    float rise = 0.5f + 0.7f * length / float(n);
    float before[3];
    for (int32_t j = 0; j < 3; j++) before[j] = g.HeightAt(MakeV3D(from.x + sx * float(j - 1), from.y + sy * float(j - 1), 0));
    for (int32_t k = 1; k <= n; k++) {
        float f = float(k) / float(n);
        for (int32_t j = 0; j < 3; j++) {
            V3D q = MakeV3D(from.x + dx * f + sx * float(j - 1), from.y + dy * f + sy * float(j - 1), 0);
            bool blocked = !g.OnMap(q) || (fixed && fixed->FindAt(4.5f, q.y, q.x) >= 0);
            float h = blocked ? 0.0f : g.HeightAt(q);
            // Height values grow downwards, so a fall in the value is a climb. Only climbs that
            // are too steep block the view; drops pass.
            if (blocked || before[j] - h > rise) return length * f;
            before[j] = h;
        }
    }
    return length;
}

// Breadth-first search over a grid around the car, for a way round an obstacle towards the goal.
// It need not reach the goal: the best cell found that is clearly nearer will do. On failure the
// stored path is left as it was.
bool tAIController::FindPath(const V3D& goal) {
    const tGround& g = car_->Ground();
    const tFixedProps* fixed = g.FixedProps();
    const V3D centre = car_->position;
    auto cellPos = [&](int32_t i, int32_t j) {
        return MakeV3D(centre.x + kCell * float(i - kGrid / 2), centre.y + kCell * float(j - kGrid / 2), 0);
    };
    bool blocked[kGrid][kGrid];
    float height[kGrid][kGrid];
    for (int32_t i = 0; i < kGrid; i++)
        for (int32_t j = 0; j < kGrid; j++) {
            V3D p = cellPos(i, j);
            blocked[i][j] =
                !g.OnMap(p) || !g.InsideBorder(p) || (fixed && fixed->FindAt(5.6576f, p.y, p.x) >= 0);
            height[i][j] = blocked[i][j] ? 0.0f : g.HeightAt(p);
        }
    auto isBlocked = [&](int32_t i, int32_t j) {
        return i >= 0 && j >= 0 && i < kGrid && j < kGrid && blocked[i][j];
    };
    // A cell needs its four direct neighbours unblocked as well, which leaves room for the car's
    // width. Neighbours outside the grid count as free, but a cell outside the grid cannot be
    // entered.
    auto passable = [&](int32_t i, int32_t j) {
        return i >= 0 && j >= 0 && i < kGrid && j < kGrid && !blocked[i][j] && !isBlocked(i - 1, j) &&
               !isBlocked(i + 1, j) && !isBlocked(i, j - 1) && !isBlocked(i, j + 1);
    };
    int16_t from[kGrid * kGrid];
    int16_t steps[kGrid * kGrid];
    // This array holds both the way back and the visited marks: -1 means not yet reached. The
    // start points to itself so that it is not entered again, and as each cell is queued at most
    // once, the queue cannot overflow.
    std::fill(std::begin(from), std::end(from), int16_t(-1));
    int16_t queue[kGrid * kGrid];
    int32_t head = 0, tail = 0;
    const int32_t start = (kGrid / 2) * kGrid + kGrid / 2;
    from[start] = int16_t(start);
    steps[start] = 0;
    queue[tail++] = int16_t(start);
    int32_t best = -1;
    float bestCost = 1e30f;
    const float carGoal = Dist2D(centre, goal);
    const float diagonalRise = 3.5f * std::sqrt(2.0f);
    while (head < tail) {
        int32_t c = queue[head++];
        int32_t ci = c / kGrid, cj = c % kGrid;
        float toGoal = Dist2D(cellPos(ci, cj), goal);
        // A cell must bring the car at least 8 units closer to the goal, otherwise the detour
        // would gain nothing.
        if (c != start && toGoal <= carGoal - 8) {
            // Weighs the moves made against the distance left. Five moves ending 40 from the goal
            // cost 50, while ten moves ending 25 away cost 45 and win. A diagonal counts as one
            // move.
            float cost = 2.0f * float(steps[c]) + toGoal;
            if (cost < bestCost) {
                bestCost = cost;
                best = c;
            }
        }
        for (int32_t di = -1; di <= 1; di++)
            for (int32_t dj = -1; dj <= 1; dj++) {
                if (di == 0 && dj == 0) continue;
                int32_t ni = ci + di, nj = cj + dj;
                if (!passable(ni, nj)) continue;
                bool diagonal = di != 0 && dj != 0;
                // A diagonal move needs both cells beside it to be passable, so the path does not
                // clip a corner.
                if (diagonal && !(passable(ci + di, cj) && passable(ci, cj + dj))) continue;
                int32_t nc = ni * kGrid + nj;
                if (from[nc] >= 0) continue;
                // Limits climbs only, with the diagonal limit raised in proportion to its longer
                // step.
                if (height[ci][cj] - height[ni][nj] > (diagonal ? diagonalRise : 3.5f)) continue;
                from[nc] = int16_t(c);
                steps[nc] = int16_t(steps[c] + 1);
                queue[tail++] = int16_t(nc);
            }
    }
    if (best < 0) return false;
    int32_t chain[kGrid * kGrid];
    int32_t length = 0;
    // The links lead from the best cell back to the start, so the chain is copied in reverse. A
    // chain longer than the path array loses its far end, which keeps the part next to the car.
    for (int32_t c = best; c != start; c = from[c]) chain[length++] = c;
    pathCount_ = std::min(length, kAiMaxPath);
    for (int32_t k = 0; k < pathCount_; k++) {
        int32_t c = chain[length - 1 - k];
        V3D p = cellPos(c / kGrid, c % kGrid);
        p.z = height[c / kGrid][c % kGrid];
        path_[k] = p;
    }
    pathIndex_ = 0;
    return pathCount_ > 0;
}

bool tAIController::FollowPath() {
    while (pathIndex_ < pathCount_ && Dist2D(car_->position, path_[pathIndex_]) < 8) pathIndex_++;
    // Past its last point the path has done its work: the car goes back to its line.
    if (pathIndex_ >= pathCount_) {
        pathIndex_ = std::max(pathCount_ - 1, 0);
        pathTime_ = 0;
        return false;
    }
    // Aims at the furthest of the next three points beyond the current one that is in view, which
    // smooths the corners of the grid path. If none is, the current point stays the target.
    int32_t last = std::min(pathIndex_ + 3, pathCount_ - 1);
    target_ = path_[pathIndex_];
    for (int32_t k = last; k > pathIndex_; k--)
        if (LineOfSight(car_->position, path_[k]) >= Dist2D(car_->position, path_[k])) {
            target_ = path_[k];
            break;
        }
    return true;
}

// Counts the timer down once per plan and holds the brake. A time of 0.25 lasts two plans: it
// falls to about 0.117, then below zero, and the third plan drives on.
void tAIController::Reverse(float dtp) {
    reverseTime_ -= dtp;
    car_->controls.brake = 1;
    if (pathTime_ > 0 && pathCount_ > 0 && FollowPath()) {
        QuickUpdate();
    } else {
        car_->controls.steer = reverseSteer_;
    }
}

bool tAIController::OffRoad(const V3D& p) const {
    const tTerrainRecord& r = TerrainRecord(car_->Ground().TerrainAt(p));
    return !r.road && !r.splash;
}

V3D tAIController::SteeringPoint(float d, float ahead, float shift, float limit) const {
    const tCar& c = *car_;
    // The car must not pass the point before the next plan.
    const float nearest = NearestSteer(V3DLength(c.velocity));
    return ::SteeringPoint(*line_, c.position, d, ahead, nearest, shift, limit,
                           [this](const V3D& p) { return OffRoad(p); });
}

// Blends the target speed with the speeds stored in the line, and sets the strength to use for
// braking when the line asks for less. The result may also rise above the target given, so caps
// that must hold have to be applied afterwards. Call it only when the line has speeds.
float tAIController::BrakingPoints(float d, float target, float& strength) {
    const tRacingLine& line = *line_;
    strength = 0;
    float lineSkill = line.Skill();
    // The fourth power makes less skilled drivers rely far less on the stored speeds: half the
    // line's skill gives a weight of 0.0625, equal or greater skill gives 1.
    float w = lineSkill <= 0 ? 1.0f : std::pow(ClampSingle(skill_ / lineSkill, 0, 1), 4.0f);
    brakeWeight_ = w;
    if (w <= 0) return target;
    // The line was made for the car's own grip: only the skills scale its speeds.
    float k = SkillCurve(skill_) / SkillCurve(lineSkill);
    const int32_t m = line.PointCount();
    int32_t i = line.IndexAtDistance(d);
    float v = line.SpeedAt(i) > 0 ? k * line.SpeedAt(i) : target;
    const tCar& c = *car_;
    float drive = 0.25f * c.power + 50;
    // The distance needed to brake from the top target speed by the fixed force alone, without
    // drag. Speed points further off cannot matter yet.
    float horizon = kTopTarget * kTopTarget * c.mass / (2 * drive);
    // Every speed point within the braking horizon ahead, wrapping over the lap.
    int32_t lastSteps = 0;
    for (int32_t j = line.NextSpeedPoint((i + 1) % m); j >= 0; j = line.NextSpeedPoint((j + 1) % m)) {
        int32_t steps = ((j - i) % m + m) % m;
        // Steps ahead must keep growing; once they do not, the search has gone round the lap and
        // has to stop.
        if (steps <= lastSteps) break;
        lastSteps = steps;
        float e = line.Point(j).distance - d;
        if (e < 0) e += line.Length();
        if (e > horizon) break;
        float s = k * line.SpeedAt(j);
        float a = (s * s * c.airDrag + drive) / c.mass;
        // The highest speed now from which the car can still slow to s over the distance e. With s
        // = 100, a = 50 and e = 150 that is the square root of 25000, about 158.
        v = std::min(v, std::sqrt(s * s + 2 * a * e));
    }
    if (v < target) strength = w;
    float result = target + (v - target) * w;
    // Dividing by k takes the skill scaling out, so logged values are on the line's own scale.
    if (targetLog_ && targetLog_->On()) targetLog_->Add(i, result / k);
    return result;
}

void tAIController::Plan() {
    tCar& c = *car_;
    const float dtp = kPlanStep;
    planCount_ += 1;
    quickUpdates_ = false;
    // Starts from released controls, so a return before the pedal step leaves the car coasting
    // instead of repeating old input.
    c.controls = tCarControls{};
    const tGround& g = c.Ground();
    const tTrackRoute& route = g.Route();
    tRoutePos now;
    if (!route.LocateNear(c.position, routePos_, 5, now)) return;
    routePos_ = now;
    if (!line_ || line_->PointCount() == 0) return;
    const tRacingLine& line = *line_;
    const float speed = V3DLength(c.velocity);

    if (reverseTime_ > 0) {
        Reverse(dtp);
        return;
    }

    // Stuck watch.
    float headingCos = std::cos(c.heading - stuckHeading_);
    // The watch restarts once the car has moved 9 units or turned more than half a radian, whose
    // cosine is 0.877583. A car that is frozen, airborne or pulling over is not counted as stuck.
    if (c.frozen || c.airborne || pullOver_ > 0 || Dist2D(c.position, stuckPlace_) >= 9 || headingCos <= 0.877583f) {
        stuckTime_ = 0;
        stuckPlace_ = c.position;
        stuckHeading_ = c.heading;
    } else {
        stuckTime_ += dtp;
        // Time adds up in plan steps, so the fifth plan without progress is the first to pass 0.6
        // seconds.
        if (stuckTime_ > 0.6f) {
            stuckTime_ = 0;
            stuckPlace_ = c.position;
            stuckHeading_ = c.heading;
            V3D ahead = MakeV3D(c.position.x - 30 * std::cos(c.heading), c.position.y - 30 * std::sin(c.heading), 0);
            bool blocked = LineOfSight(c.position, ahead) < 30;
            if (blocked || speed < 15) {
                reverseTime_ = 0.8f;
                pathTime_ = 0;
                // With a path the car backs up briefly and then follows it for up to 8 seconds.
                // Without one it backs up longer and swaps the steering side, so repeated tries
                // turn different ways.
                if (blocked && FindPath(target_)) {
                    target_ = path_[0];
                    pathTime_ = 8;
                    reverseTime_ = 0.25f;
                } else {
                    reverseSteer_ = -reverseSteer_;
                }
                Reverse(dtp);
                return;
            }
        }
    }

    const float d = line.DistanceOf(c.position, routePos_.distance);
    // A splat for a chaser before a corner.
    if (fireTick_ < 0 && c.meter >= 1 && !c.frozen && !c.airborne) {
        // A negative delay means no shot now. A delay of 0 still fires on this tick, because Drive
        // checks the tick after the plan.
        int32_t delay = SpecialFireDelay(c, others_, otherCount_, d, &line);
        if (delay >= 0) fireTick_ = SimTick + delay;
    }
    const float L = LookAhead(speed);
    tRoutePoint ahead;
    if (!route.Advance(routePos_, L, ahead) || !ahead.pos.valid) return;

    // What lies on the line ahead: water, a drop.
    bool water = false, waterBeyond = false, drop = false;
    {
        // Drops matter only close by, water up to 60 units past the look-ahead. At speed 100 the
        // near zone is 70, the look-ahead 120 and the scan ends at 180.
        float nearZone = 20 + 0.5f * speed;
        float before = 0;
        for (float s = 0; s <= L + 60; s += 20) {
            V3D p = line.SampleAt(d + s).position;
            if (!water && g.TerrainAt(p) == terWater) {
                water = true;
                waterBeyond = s > L;
                if (s > nearZone) break;
            }
            float h = g.HeightAt(p);
            // A value more than 3 higher than the sample 20 units before is a drop, since heights
            // grow downwards.
            if (s > 0 && s <= nearZone && h - before > 3) {
                drop = true;
                break;
            }
            before = h;
        }
    }

    const tLineSample P = line.SampleAt(d + L);
    const V3D u = Unit2(P.direction);
    const V3D side = MakeV3D(-u.y, u.x, 0);
    const float w = std::max(ahead.halfWidth, 1.0f);
    const float half = 0.5f * w;
    // Here x is measured across the road, with the line itself at P.offset, so the line's offset
    // is taken off before moving sideways.
    auto pointAt = [&](float x) { return V3DAdd(P.position, V3DScale(side, x - P.offset)); };
    const tHazards* hazards = g.Hazards();
    float hazard[3];
    for (int32_t l = 0; l < 3; l++) {
        float x = ClampSingle(half * float(l - 1) + P.offset, -0.75f * w, 0.75f * w);
        hazard[l] = hazards ? hazards->FirstHit(c.position, pointAt(x), 10) : 1e9f;
    }

    // The car's own place across its line.
    const tLineSample here = line.SampleAt(d);
    const V3D hereSide = MakeV3D(-here.direction.y, here.direction.x, 0);
    const float ownAcross = (c.position.x - here.position.x) * hereSide.x + (c.position.y - here.position.y) * hereSide.y;

    // Lane choice.
    float chosen = 0;
    bool carAhead = false;
    float aheadSpeed = 0;
    if (!water) {
        // The range grows with speed. Lanes -1, 0 and 1 lie on the line and half of the road's
        // half-width to either side; each gets the distance to its nearest obstacle within that
        // range.
        const float R = 110 + 0.4f * speed;
        float dist[3];
        float blockSpeed[3];
        bool byCar[3] = {false, false, false};
        for (int32_t l = 0; l < 3; l++) {
            dist[l] = std::min(hazard[l], R);
            blockSpeed[l] = 0;
        }
        for (int32_t k = 0; k < otherCount_; k++) {
            const tCar& o = *others_[k];
            V3D rel = V3DSub(o.position, c.position);
            float along = rel.x * u.x + rel.y * u.y;
            if (!(along > 0 && along < R)) continue;
            float oSpeed = o.velocity.x * u.x + o.velocity.y * u.y;
            // Cars pulling away by more than 5 are ignored unless they are within 30 units.
            if (!(oSpeed <= speed + 5 || along < 30)) continue;
            // The other car's place across is measured from the line at its own position, so a
            // bend in between does not put it in the wrong lane.
            tLineSample os = line.SampleAt(line.DistanceOf(o.position, d + along));
            V3D oSide = MakeV3D(-os.direction.y, os.direction.x, 0);
            float across = (o.position.x - os.position.x) * oSide.x + (o.position.y - os.position.y) * oSide.y;
            for (int32_t l = 0; l < 3; l++)
                if (std::fabs(across - half * float(l - 1)) < 16 && along < dist[l]) {
                    dist[l] = along;
                    blockSpeed[l] = oSpeed;
                    byCar[l] = true;
                }
        }
        int32_t pick = 0;
        float cheapest = 1e30f;
        for (int32_t l = 0; l < 3; l++) {
            float lane = float(l - 1);
            // Blocked distance weighs most. With R = 150 and a car 100 ahead in the middle lane
            // only, that lane costs 200 and a free side lane 25, given no preference and a car on
            // its line. The strict comparison gives ties to the lower lane.
            float cost = 4 * (R - dist[l]) + 20 * std::fabs(lane - lanePreference_) + 5 * std::fabs(lane - ownAcross / half);
            if (cost < cheapest) {
                cheapest = cost;
                pick = l;
            }
        }
        chosen = float(pick - 1);
        if (byCar[pick] && dist[pick] < R) {
            carAhead = true;
            aheadSpeed = blockSpeed[pick];
        }
    }
    // Moves at most 0.27 of a lane per plan, so a change of one lane takes four plans, about half
    // a second, instead of a jerk.
    lane_ += ClampSingle(chosen - lane_, -2 * dtp, 2 * dtp);

    // The offset across the road, pushed away from cars alongside.
    float x = half * lane_ + P.offset;
    if (!water)
        for (int32_t k = 0; k < otherCount_; k++) {
            V3D rel = V3DSub(others_[k]->position, c.position);
            float along = rel.x * u.x + rel.y * u.y, a = rel.x * side.x + rel.y * side.y;
            if (std::fabs(along) >= 32 || std::fabs(a) >= 28) continue;
            // The push grows as the gap closes: a car 20 units to one side moves the target 64
            // units to the other. The clamp below keeps the result within the road limits.
            x += a <= 0 ? 8 * (28 + a) : -8 * (28 - a);
        }
    // A siren behind: after the reaction time the car eases over to its side's edge.
    const tPullOver& po = c.specialSettings.pullOver;
    const V3D own = MakeV3D(-std::cos(c.heading), -std::sin(c.heading), 0);
    bool siren = false;
    for (int32_t k = 0; k < otherCount_ && !siren; k++)
        siren = SirenSounding(*others_[k]) && InSirenRange(c.position, others_[k]->position, own, po.range);
    if (siren) {
        // The side is chosen once, when the siren is first noticed, so the car does not waver
        // between edges while it moves over.
        if (sirenSince_ < 0) {
            sirenSince_ = SimTick;
            pullSide_ = ownAcross < 0 ? -1.0f : 1.0f;
        }
        if (float(SimTick - sirenSince_) / 120.0f >= po.react) pullOver_ = std::min(1.0f, pullOver_ + dtp * po.ease);
        else pullOver_ = std::max(0.0f, pullOver_ - dtp);
    } else {
        sirenSince_ = -1;
        pullOver_ = std::max(0.0f, pullOver_ - dtp);
    }
    float limit = 0.75f;
    if (pullOver_ > 0) {
        x += (pullSide_ * po.edge * w - x) * pullOver_;
        limit = std::max(0.75f, po.edge);
    }
    const float pullGap = std::fabs(ownAcross - pullSide_ * po.edge * w);
    x = ClampSingle(x, -limit * w, limit * w);
    if (hazards && hazards->Count() > 0)
        x = hazards->Steer(c.position, pointAt(x), 10, V2D{side.x, side.y}, x, 0.85f * w, hazardMemory_);

    lastTarget_ = target_;
    // The line's target is stored separately because a path may replace the target below; Drive
    // returns to it when the path ends between plans.
    target_ = lineTarget_ = SteeringPoint(d, L, x - P.offset, 0.75f * w);
    bool onPath = false;
    if (pathTime_ > 0) {
        pathTime_ -= dtp;
        pathIndex_ = std::min(pathIndex_, pathCount_ - 1);
        // A path whose next point is no longer in view is given up, and the car goes back to its
        // line.
        if (pathCount_ <= 0 || LineOfSight(c.position, path_[pathIndex_]) < Dist2D(c.position, path_[pathIndex_])) {
            pathTime_ = 0;
        } else {
            onPath = FollowPath();
        }
    }

    // Target speed.
    const float S = SkillCurve(skill_);
    float ts = kTopTarget;
    float curve = line.MaxBetween(d + 10 + 0.3f * std::max(speed, 60.0f), d + 10);
    // Limits speed squared times curvature to 2600: a curvature of 0.065 allows a speed of 200.
    if (curve > 0.00001f) ts = std::min(ts, std::sqrt(2600 / curve));
    if (drop && !(water && !waterBeyond)) ts = std::min(ts, 250.0f);
    const tTerrainRecord& under = TerrainRecord(c.TerrainId());
    const bool offRoad = !under.road && !under.splash;
    if (offRoad) ts = std::min(ts, 80.0f);
    const float rampRate = rampRate_ < 0 ? 40.0f : rampRate_;
    // The curvature 0.0224913 is where the limit of 2600 gives exactly the top target of 340, so
    // the three numbers must change together. On such a clear stretch the target creeps up: skill
    // 0.5 starts at 187 and gains about 2.7 per plan.
    if (ts == kTopTarget && line.MaxBetween(d + std::max(speed, 60.0f) + 10, d) <= 0.0224913f)
        rampSpeed_ = std::min(std::max(kTopTarget * S, rampSpeed_) + rampRate * skill_ * dtp, kTopTarget);
    else
        rampSpeed_ = 0;
    ts = std::max(rampSpeed_, S * ts);
    float brakeStrength = 0;
    if (line.HasSpeeds()) ts = BrakingPoints(d, ts, brakeStrength);
    // Applied again because the line's speeds may have raised the target.
    if (offRoad) ts = std::min(ts, S * 80);
    float turnSpeed = 1000;
    float angle = AngleTo(target_);
    float reach = Dist2D(c.position, target_);
    if (reach > 1 && !c.airborne) {
        float a = std::min(std::fabs(angle), float(kPi) / 2);
        // The curvature of the arc that leads from the car's heading through the target: 2 *
        // sin(angle) / distance. An angle of 0.5 at 100 units gives about 0.0096. Angles past a
        // quarter turn count as a quarter turn.
        turnSpeed = TurnSpeed(TopSpeed(c), 0.9f * c.Chassis().handling.turn, 2 * std::sin(a) / reach);
        ts = std::min(ts, turnSpeed);
        // Pulls the creeping speed down as well, so it does not jump back to its old value after
        // the turn.
        rampSpeed_ = std::min(rampSpeed_, ts);
    }
    const float cap = speedCap_ < 0 ? 1000.0f : speedCap_;
    ts = std::min(ts, cap);
    if (onPath) ts = std::min(ts, 80.0f);
    // Aims for 10 less than the car in front, but not below 30, so a standing car does not bring
    // this one to a halt behind it.
    if (carAhead) ts = std::min(ts, std::max(aheadSpeed - 10, 30.0f));
    if (pullOver_ > 0) {
        float slow = pullGap > 8 ? std::max(po.speed, 70.0f) : po.speed;
        ts = std::min(ts, ts + (slow - ts) * pullOver_);
    }
    targetSpeed_ = ts;

    quickUpdates_ = true;
    QuickUpdate();

    // Pedals.
    tCarControls& ctl = c.controls;
    if (speed <= ts + 5) {
        // Throttle fades over the last 10 units of speed: 5 below the target gives 0.5. It stays
        // at 0.25 or more until 5 above the target; past that the car coasts unless a rule below
        // brakes.
        ctl.accelerate = ClampSingle((ts - speed) / 10, 0.25f, 1);
        if (std::fabs(angle) > 1) ctl.accelerate = std::min(ctl.accelerate, 0.35f);
    }
    if (brakeStrength > 0 && speed > ts + 5) {
        ctl.accelerate = 0;
        ctl.brake = brakeStrength * ClampSingle((speed - ts) / 20, 0, 1);
    }
    if (speed > cap) {
        ctl.accelerate = 0;
        ctl.brake = ClampSingle((speed - cap) / 20, 0, 1);
    }
    if (speed > turnSpeed + 5) {
        ctl.accelerate = 0;
        ctl.brake = std::max(ctl.brake, ClampSingle((speed - turnSpeed) / 20, 0, 1));
    }
    if (pullOver_ > 0 && speed > ts + 5) {
        ctl.accelerate = 0;
        // Taking the larger value keeps a stronger brake already set above, while the pull-over
        // brake grows with how far the car has eased over.
        ctl.brake = std::max(ctl.brake, pullOver_ * ClampSingle((speed - ts) / 20, 0, 1));
    }
}
