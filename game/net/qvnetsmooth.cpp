/*
 * Moves car records onto a host's version of them and hides the resulting jumps when the cars are
 * drawn. The free functions compare two records of one car and shift a later record by the
 * difference between them. tRemoteCars keeps an offset per car that starts as the distance a
 * correction moved it and fades to nothing frame by frame. Draw writes the shown poses into the
 * roster's own cars after noting the simulated ones, so Restore has to run before the simulation
 * reads those cars again. The copy offset pair uses the same notes and cannot be nested inside a
 * Draw and Restore pair.
 */
#include "game/net/qvnetsmooth.h"

#include <algorithm>
#include <cmath>

#include "engine/core/veutils.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"

namespace {

constexpr double kOwnFadeSeconds = 0.08;
constexpr float kJumpDropUnits = 32;
// Cars farther than this from the own car, measured on the ground plane, stay out of the gap
// statistics.
constexpr float kStatsReach = 100;
// Bucket width for both histograms, in units for distance and in degrees for turn; 64 buckets
// reach 16, and the last also takes everything larger.
constexpr float kBucket = 0.25f;

float Wrap(float a) { return WrapAngleSingle(a); }

float HorizontalGap(const V3D& a, const V3D& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

float Length(const V3D& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool Within(float a, float b, float limit) { return std::fabs(a - b) <= limit; }

// Walks the histogram until the running count reaches the wanted share and returns that bucket's
// lower edge, so the result can be up to 0.25 too low. With 100 frames and a share of 0.95 it
// stops in the bucket holding the 95th smallest value.
double Percentile(const uint32_t buckets[64], int32_t frames, double share) {
    if (frames <= 0) return 0;
    double want = share * frames;
    uint32_t running = 0;
    for (int32_t b = 0; b < 64; b++) {
        running += buckets[b];
        if (running >= want) return b * double(kBucket);
    }
    return 63 * double(kBucket);
}

}  // namespace

// fadeMs is a time constant, not a full duration: 100 ms at a 0.016 s frame keeps exp(-0.16),
// about 85% of the offset. Zero or less drops the offset at once and avoids the division.
double FadeFactor(double fadeMs, double dtSeconds) { return fadeMs <= 0 ? 0 : std::exp(-1000 * dtSeconds / fadeMs); }

// Round trips up to 120 ms give 1, 240 ms gives 2, and from 600 ms on it stays at 5.
double SnapScale(double roundTripMs) { return std::clamp(roundTripMs / 120, 1.0, 5.0); }

// The two pointer tables are paired by index, so a field added to one has to stand at the same
// place in the other. The discrete fields must match exactly, and a NaN in either record makes the
// comparison fail.
bool StatesClose(const tNetCarRecord& a, const tNetCarRecord& b) {
    const float* fa[] = {a.position,        a.position + 1,    a.position + 2, a.velocity,   a.velocity + 1,
                         a.velocity + 2,    &a.heading,        &a.steerAngle,  &a.heat,      &a.spin,
                         &a.previousGap,    &a.previousGround, &a.groundRate,  &a.traction,  &a.friction,
                         &a.meter,          &a.airSpin};
    const float* fb[] = {b.position,        b.position + 1,    b.position + 2, b.velocity,   b.velocity + 1,
                         b.velocity + 2,    &b.heading,        &b.steerAngle,  &b.heat,      &b.spin,
                         &b.previousGap,    &b.previousGround, &b.groundRate,  &b.traction,  &b.friction,
                         &b.meter,          &b.airSpin};
    for (size_t i = 0; i < std::size(fa); i++)
        if (!Within(*fa[i], *fb[i], 0.001f)) return false;
    return a.airborne == b.airborne && a.frozen == b.frozen && a.havePrevious == b.havePrevious &&
           a.groundHold == b.groundHold && a.kickCooldown == b.kickCooldown && a.coatKind == b.coatKind &&
           a.wheelCoatMask == b.wheelCoatMask && a.coatAmount == b.coatAmount && a.terrain == b.terrain &&
           a.controls == b.controls && a.spinCounted == b.spinCounted && a.specialCounter == b.specialCounter &&
           a.specialWord == b.specialWord && a.graceTicks == b.graceTicks;
}

// Tells whether P is near enough to H for the difference to be carried. Every discrete state
// listed must be equal, since a shift cannot express a difference there. Heat and meter are not
// tested; CarryRecord carries them as plain differences.
bool CarryLimits(const tNetCarRecord& P, const tNetCarRecord& H, bool notOwn) {
    if (P.airborne != H.airborne || P.frozen != H.frozen || P.havePrevious != H.havePrevious ||
        P.kickCooldown != H.kickCooldown || P.groundHold != H.groundHold || P.spinCounted != H.spinCounted ||
        P.coatKind != H.coatKind || P.coatAmount != H.coatAmount || P.graceTicks != H.graceTicks ||
        P.specialCounter != H.specialCounter || P.specialWord != H.specialWord || P.terrain != H.terrain ||
        P.wheelCoatMask != H.wheelCoatMask)
        return false;
    // Control differences count only for cars other than the own one; small ones pass, but the
    // flags must be identical.
    if (notOwn && (std::abs(P.controls.steer - H.controls.steer) > 16 ||
                   std::abs(int32_t(P.controls.throttle) - int32_t(H.controls.throttle)) > 48 ||
                   std::abs(int32_t(P.controls.brake) - int32_t(H.controls.brake)) > 48 ||
                   P.controls.flags != H.controls.flags))
        return false;
    float dx = P.position[0] - H.position[0], dy = P.position[1] - H.position[1];
    float vx = P.velocity[0] - H.velocity[0], vy = P.velocity[1] - H.velocity[1];
    // Ground plane limits apply to the vector's length, not to each axis: an error of 1.2 on both
    // x and y is about 1.7 and fails.
    return std::sqrt(dx * dx + dy * dy) <= 1.5f && Within(P.position[2], H.position[2], 1.5f) &&
           std::sqrt(vx * vx + vy * vy) <= 15 && Within(P.velocity[2], H.velocity[2], 15) &&
           Within(P.groundRate, H.groundRate, 15) && std::fabs(Wrap(P.heading - H.heading)) <= 0.035f &&
           Within(P.steerAngle, H.steerAngle, 0.1f) && Within(P.spin, H.spin, 0.5f) &&
           Within(P.previousGap, H.previousGap, 1.5f) && Within(P.previousGround, H.previousGround, 1.5f) &&
           Within(P.traction, H.traction, 0.05f) && Within(P.friction, H.friction, 0.05f) &&
           Within(P.airSpin, H.airSpin, 0.035f);
}

// P and H describe the same moment and C is P's car e ticks later. The movement from P to C is
// turned by the heading error and set onto H, so the car keeps what it did since. Height and
// vertical speed stay those of C; PlaceCopyRecord settles them.
tNetCarRecord CarryRecord(const tNetCarRecord& P, const tNetCarRecord& H, const tNetCarRecord& C, int32_t e) {
    float turn = Wrap(H.heading - P.heading);
    float s = 0, c = 1;
    SinCos(turn, s, c);
    auto rotX = [&](float x, float y) { return c * x - s * y; };
    auto rotY = [&](float x, float y) { return s * x + c * y; };
    // Ticks to seconds at 120 ticks a second.
    float et = float(e) / 120.0f;
    tNetCarRecord r = C;
    float px = C.position[0] - P.position[0], py = C.position[1] - P.position[1];
    float pvx = rotX(P.velocity[0], P.velocity[1]), pvy = rotY(P.velocity[0], P.velocity[1]);
    // The velocity error has been acting for e ticks, so it is added as distance too. With no
    // turn, H one unit ahead of P and 6 units a second faster, e = 20 gives C plus 1 plus 6 * 20 /
    // 120, two units in all.
    r.position[0] = H.position[0] + rotX(px, py) + (H.velocity[0] - pvx) * et;
    r.position[1] = H.position[1] + rotY(px, py) + (H.velocity[1] - pvy) * et;
    float vx = C.velocity[0] - P.velocity[0], vy = C.velocity[1] - P.velocity[1];
    r.velocity[0] = H.velocity[0] + rotX(vx, vy);
    r.velocity[1] = H.velocity[1] + rotY(vx, vy);
    r.heading = C.heading + turn;
    r.steerAngle = C.steerAngle + (H.steerAngle - P.steerAngle);
    r.spin = C.spin + (H.spin - P.spin);
    // Adding the difference could leave the valid range, so heat is held at zero or above and the
    // meter within 0 to 1.
    r.heat = std::max(0.0f, C.heat + H.heat - P.heat);
    r.meter = std::clamp(C.meter + H.meter - P.meter, 0.0f, 1.0f);
    return r;
}

// Fits a car's record to H where the difference may be too large for CarryLimits. Discrete fields
// are taken from H only where P and H disagree; where they agree, C's later value stands. P may be
// null, when there is nothing to compare with.
tNetCarRecord PlaceCopyRecord(const tNetCarRecord* P, const tNetCarRecord& H, const tNetCarRecord& C, int32_t e,
                              const tGroundHeight& height) {
    float et = float(e) / 120.0f;
    // Without P the car runs straight on at H's velocity and keeps its height over the ground: at
    // 12 over ground 10, it is placed at 13 where the ground is 11.
    if (!P) {
        tNetCarRecord r = H;
        r.position[0] += H.velocity[0] * et;
        r.position[1] += H.velocity[1] * et;
        float h = height(r.position[0], r.position[1]);
        r.position[2] = h + H.position[2] - H.previousGround;
        r.previousGround = h;
        return r;
    }
    tNetCarRecord r = CarryRecord(*P, H, C, e);
    float h = height(r.position[0], r.position[1]);
    // The two disagree about ground contact, so C's vertical history rests on the wrong state and
    // the whole vertical set comes from H together.
    if (P->airborne != H.airborne || P->groundHold != H.groundHold) {
        r.position[2] = H.position[2] + h - H.previousGround;
        r.velocity[2] = H.velocity[2];
        r.previousGround = h;
        r.airborne = H.airborne;
        r.havePrevious = H.havePrevious;
        r.groundHold = H.groundHold;
        r.previousGap = H.previousGap;
        r.groundRate = H.groundRate;
        r.airSpin = H.airSpin;
        r.spinCounted = H.spinCounted;
        // The cooldown has run for e ticks since H. The floor matters because a cooldown of 5 with
        // e = 8 would otherwise wrap to 253 in the byte.
        r.kickCooldown = uint8_t(std::max(0, int32_t(H.kickCooldown) - e));
    } else if (!r.airborne) {
        r.position[2] += h - r.previousGround;
        r.previousGround = h;
    } else if (H.airborne) {
        // Only the error in height and vertical speed is added, as C already holds its own flight.
        // A car that left the ground after P and H agreed it was down keeps C's height.
        r.position[2] += (H.position[2] - P->position[2]) + (H.velocity[2] - P->velocity[2]) * et;
        r.velocity[2] += H.velocity[2] - P->velocity[2];
    }
    if (P->terrain != H.terrain || P->wheelCoatMask != H.wheelCoatMask) {
        r.terrain = H.terrain;
        r.wheelCoatMask = H.wheelCoatMask;
        r.traction = H.traction;
        r.friction = H.friction;
    }
    if (P->coatKind != H.coatKind || P->coatAmount != H.coatAmount) {
        r.coatKind = H.coatKind;
        r.coatAmount = H.coatAmount;
    }
    if (P->graceTicks != H.graceTicks) r.graceTicks = uint8_t(std::max(0, int32_t(H.graceTicks) - e));
    if (P->specialCounter != H.specialCounter || P->specialWord != H.specialWord) {
        r.specialCounter = H.specialCounter;
        // With an odd counter the word advances by one per tick: 10 with e = 4 becomes 14. With an
        // even counter it is taken as it stands.
        r.specialWord = uint16_t(H.specialWord + ((H.specialCounter & 1) ? e : 0));
    }
    return r;
}

// ---- drawing the cars ----

void tRemoteCars::Reset() { *this = tRemoteCars(); }

// Call after the cars were corrected, with their poses from before. Each offset grows by old minus
// new, so the drawn place does not move: a car corrected from x = 100 to 97 gets +3 and still
// shows at 100. The own car is left out here.
void tRemoteCars::NoteCorrections(const tRaceRoster& roster, const V3D oldPos[kCars], const float oldHeading[kCars],
                                  bool resync, uint8_t present, int32_t ownCar, const tSmoothSettings& s,
                                  double rttMs) {
    double scale = SnapScale(rttMs);
    for (int32_t i = 0; i < kCars && i < roster.CarCount(); i++) {
        if (i == ownCar) continue;
        if (resync || !(present & (1u << i))) {
            copyPos_[i] = V3D{};
            copyHeading_[i] = 0;
            continue;
        }
        const tCar& car = roster.Car(i);
        copyPos_[i] = V3DAdd(copyPos_[i], V3DSub(oldPos[i], car.position));
        copyHeading_[i] = Wrap(Wrap(oldHeading[i] - car.heading) + copyHeading_[i]);
        double degrees = std::fabs(copyHeading_[i]) * 180 / kPi;
        // Limits widen with the round trip, because longer predictions err more. The heading limit
        // stops at 170 degrees, as a wrapped angle cannot pass 180 and a larger limit would never
        // act. Either excess drops both offsets, and the car shows at its corrected pose.
        if (Length(copyPos_[i]) > scale * s.snapPos || degrees > std::min(scale * s.snapHeading, 170.0)) {
            copyPos_[i] = V3D{};
            copyHeading_[i] = 0;
        }
    }
}

// Adds to the offset that Draw fades in its last branch. The sum is tested, not the single jump:
// two jumps of 20 in one direction make 40, over the limit, and all of it is dropped.
void tRemoteCars::AddJump(int32_t car, const V3D& jump) {
    V3D& v = smooth_[car & 3];
    v = V3DAdd(v, jump);
    if (Length(v) > kJumpDropUnits) v = V3D{};
}

void tRemoteCars::Draw(tRaceRoster& roster, double dt, bool joiner, bool copiesMode, bool raceOver, bool started,
                       uint8_t present, int32_t ownCar, const tSmoothSettings& s, double rttMs,
                       const tStateView& view) {
    int32_t n = std::min(roster.CarCount(), kCars);
    bool copies = copiesMode && joiner;
    double scale = SnapScale(rttMs);
    // When copies drawing switches on, the offsets start from the last drawn poses, so the cars
    // glide over from the other mode. Before the first Draw there is no such pose to start from.
    if (copies && !copiesBefore_ && drawnBefore_)
        for (int32_t i = 0; i < n; i++) {
            if (i == ownCar) continue;
            const tCar& car = roster.Car(i);
            copyPos_[i] = V3DSub(lastDrawn_[i], car.position);
            copyHeading_[i] = Wrap(lastDrawnHeading_[i] - car.heading);
            if (Length(copyPos_[i]) > s.snapPos || std::fabs(copyHeading_[i]) * 180 / kPi > std::min(double(s.snapHeading), 170.0)) {
                copyPos_[i] = V3D{};
                copyHeading_[i] = 0;
            }
        }
    copiesBefore_ = copies;
    notedCount_ = n;
    // Copied before the loop moves any car, so distances are taken from the simulated place
    // whatever the own car's drawing adds.
    const V3D ownPos = roster.Car(std::clamp(ownCar, 0, n - 1)).position;
    for (int32_t i = 0; i < n; i++) {
        tCar& car = roster.Car(i);
        noted_[i] = car.position;
        notedHeading_[i] = car.heading;
        bool other = i != ownCar;
        if (!(present & (1u << i)) || raceOver) {
            copyPos_[i] = smooth_[i] = V3D{};
            copyHeading_[i] = 0;
        } else if (other && copies) {
            // Shrinking the time step slows the fade by the same scale: at a 240 ms round trip a
            // 100 ms fade behaves like 200 ms.
            double dtScaled = dt / scale;
            // Near the own car the shorter fade wins, so the drawn car comes sooner to where the
            // simulation has it.
            bool close = HorizontalGap(car.position, ownPos) < s.closeDistance;
            double posFade = close ? std::min(s.fadePos, s.closeFade) : s.fadePos;
            double headFade = close ? std::min(s.fadeHeading, s.closeFade) : s.fadeHeading;
            copyPos_[i] = V3DScale(copyPos_[i], float(FadeFactor(posFade, dtScaled)));
            copyHeading_[i] *= float(FadeFactor(headFade, dtScaled));
            car.position = V3DAdd(car.position, copyPos_[i]);
            car.heading = car.heading + copyHeading_[i];
        } else if (other && joiner && !copiesMode && view.count > 0) {
            // Drawing trails the host by 4 to 12 ticks so that there is usually a state on each
            // side of D. A jitter of 16 ms gives 6 ticks, or 50 ms.
            double D = view.hostTick - std::clamp(4 + view.jitterMs / 8, 4.0, 12.0);
            const tNetState* A = nullptr;
            const tNetState* B = nullptr;
            // A becomes the newest state at or before D and B the oldest at or after it; the held
            // states may be in any order.
            for (int32_t k = 0; k < view.count; k++) {
                const tNetState* st = view.states[k];
                if (st->tick <= D && (!A || st->tick > A->tick)) A = st;
                if (st->tick >= D && (!B || st->tick < B->tick)) B = st;
            }
            // If one side is missing, both point to the same state: u is then 0, and the pose is
            // that state's, run on by e if D is later.
            if (!A) A = B;
            if (!B) B = A;
            if (A && B && (A->carMask & (1u << i)) && (B->carMask & (1u << i))) {
                const tNetCarRecord& a = A->cars[i].car;
                const tNetCarRecord& b = B->cars[i].car;
                double u = B->tick == A->tick ? 0 : std::clamp((D - A->tick) / double(B->tick - A->tick), 0.0, 1.0);
                // Past the newest state the position runs on at its velocity for at most 6 ticks,
                // 0.05 s. While D lies between two states this is 0.
                double e = std::clamp(D - B->tick, 0.0, 6.0) / 120;
                for (int32_t k = 0; k < 3; k++) {
                    float v = float(a.position[k] + u * (b.position[k] - a.position[k]) + e * b.velocity[k]);
                    if (k == 0) car.position.x = v;
                    else if (k == 1) car.position.y = v;
                    else car.position.z = v;
                }
                // The wrapped difference turns the car the short way round when the two headings
                // lie on either side of the wrap.
                car.heading = float(a.heading + u * Wrap(b.heading - a.heading));
            }
        } else {
            // Reached by the own car, by every present car on the host, and by a joiner's other
            // cars while no state is held. About 37% of the offset is left after 0.08 s.
            smooth_[i] = V3DScale(smooth_[i], float(std::exp(-dt / kOwnFadeSeconds)));
            car.position = V3DAdd(car.position, smooth_[i]);
        }
        lastDrawn_[i] = car.position;
        lastDrawnHeading_[i] = car.heading;
        // Measures how far the drawn pose is from the simulated one, only for other cars near
        // enough to matter to the driver.
        if (other && started && (present & (1u << i)) && HorizontalGap(noted_[i], ownPos) < kStatsReach) {
            double gap = Length(V3DSub(car.position, noted_[i]));
            double turn = std::fabs(Wrap(car.heading - notedHeading_[i])) * 180 / kPi;
            gapPos_[std::min(63, int32_t(gap / kBucket))]++;
            gapTurn_[std::min(63, int32_t(turn / kBucket))]++;
            gapPosMax_ = std::max(gapPosMax_, gap);
            gapTurnMax_ = std::max(gapTurnMax_, turn);
            frames_++;
        }
    }
    drawnBefore_ = true;
}

// Puts the noted poses back and clears the count, so a second call does nothing.
void tRemoteCars::Restore(tRaceRoster& roster) {
    for (int32_t i = 0; i < notedCount_ && i < roster.CarCount(); i++) {
        roster.Car(i).position = noted_[i];
        roster.Car(i).heading = notedHeading_[i];
    }
    notedCount_ = 0;
}

// Shifts the other cars to where their offsets put them, without fading. If the own car is not
// racing, those offsets are cleared first and the cars stay where they are.
void tRemoteCars::ApplyCopyOffsets(tRaceRoster& roster, uint8_t present, int32_t ownCar, bool ownRacing) {
    notedCount_ = std::min(roster.CarCount(), kCars);
    for (int32_t i = 0; i < notedCount_; i++) {
        tCar& car = roster.Car(i);
        noted_[i] = car.position;
        notedHeading_[i] = car.heading;
        if (i == ownCar || !(present & (1u << i))) continue;
        if (!ownRacing) {
            copyPos_[i] = V3D{};
            copyHeading_[i] = 0;
        }
        car.position = V3DAdd(car.position, copyPos_[i]);
        car.heading += copyHeading_[i];
    }
}

// Restores the noted poses instead of subtracting, which avoids rounding drift; a pose changed in
// between is lost.
void tRemoteCars::RemoveCopyOffsets(tRaceRoster& roster) { Restore(roster); }

// Percentiles are bucket edges and end at 15.75, while the maxima are exact and can be larger.
std::string tRemoteCars::DrawGapText(bool copiesMode) const {
    return Format("draw=%s frames=%d p50=%.2f p95=%.2f max=%.2f turn p50=%.2f p95=%.2f max=%.2f",
                  {copiesMode ? "copies" : "states", frames_, Percentile(gapPos_, frames_, 0.5),
                   Percentile(gapPos_, frames_, 0.95), gapPosMax_, Percentile(gapTurn_, frames_, 0.5),
                   Percentile(gapTurn_, frames_, 0.95), gapTurnMax_});
}
