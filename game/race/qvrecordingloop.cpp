/*
 * Plays recorded races inside the race loop, with cars and props posed from samples. tPlayback
 * keeps the time in ticks, with cursors into the samples and launches; once a frame tRecordingLoop
 * advances that time, picks the car to follow, runs the effects of the whole ticks passed, then
 * places everything at the exact fractional time. The replay watch, the photo finish and the title
 * show change where playback starts, how it advances and what camera and overlays go with it. Any
 * jump in time has to go through MoveTo, which resets the cursors and what depends on them. The
 * loops borrow the recording, so its owner must keep it until Play returns.
 */
#include "game/race/qvrecordingloop.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/race/qvattract.h"
#include "game/race/qvracestandins.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvground.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvraceroster.h"
#include "game/sound/qvcarsound.h"
#include "game/track/qvlevel.h"
#include "game/track/qvracetrack.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "engine/core/vetimer.h"
#include "game/race/qvraceload.h"
#include "game/render/qvparticles.h"
#include "game/shell/qvloadclock.h"
#include "platform/pc/runtime.h"

// Points at a recording without owning it; a loop made with a null replay takes this one.
tRaceReplay* LoadedRecording = nullptr;

namespace {

// Seconds for the engine level to go from 0 to 1 and from 1 back to 0.
constexpr float kEngineRise = 0.2f, kEngineFall = 0.35f;
constexpr double kHudSlideSeconds = 0.3;
// Playback of the photo finish begins this many ticks before the tick it stops at.
constexpr int32_t kPhotoLeadTicks = 30;
// The search for the crossing starts 120 ticks before the finish time and moves on in quarter
// ticks.
constexpr double kPhotoSearchTicks = 120, kPhotoSearchStep = 0.25;
constexpr int32_t kPhotoDarkLevel = 115;
constexpr double kTitleFadeInSeconds = 0.5;
constexpr int32_t kLandingDust = 12;
// The most ticks of wheel prints and bubbles one drawn frame of playback makes (fast forward
// stays within it; a seek forward does not fill the whole stretch it jumped).
constexpr int64_t kMostEffectTicks = 16;
constexpr int32_t kSeekBarReach = 4;
// How far behind its grid spot a title car starts rolling in.
constexpr float kRollInDistance = 48;
constexpr float kTitleCameraAhead = 40;

// Owns the command line's recording. LoadedRecording may point into it, so that pointer is cleared
// before this is reset.
std::unique_ptr<tRaceReplay> gCommandLine;

// The car's axle line for a recorded state.
void AxleLineOf(const tPlyCarState& s, tCar& car, V3D line[2]) {
    // Overwrites the car's position and heading, so callers pass a scratch car and not one from
    // the race.
    car.position = s.position;
    car.heading = s.heading;
    car.CarWheelLine(line[0], line[1]);
}

// The dot product of the line's normal with the way from its point a to p. Negative is before the
// line, zero or more is past it; height plays no part.
double SideOfLine(const tFinishLine& line, const V3D& p) { return (p.x - line.a.x) * line.n.x + (p.y - line.a.y) * line.n.y; }

// A move without a full orientation has a heading in 256ths of a turn, made into a rotation about
// z. Heading 64 is a quarter turn, which gives w and z of about 0.707.
Quat MoveTurn(const tPlyPropMove& m) {
    if (m.hasTurn) return UnpackQuat(m.orientation);
    float a = float(m.heading) * float(2 * kPi / 256.0);
    return Quat{std::cos(a / 2), 0, 0, std::sin(a / 2)};
}

void DrawCentred(tScreen& screen, tFont& font, RGBA colour, const std::string& text, int32_t y) {
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    // The width is needed first to find the left edge: a text 100 wide in a view 320 wide starts
    // 110 from the view's left.
    int32_t w = TextExtent(&font, text).w;
    tRect r = DrawTextShadowed(c, font, colour, text, screen.view.x + (screen.view.w - w) / 2, y);
    screen.MarkDirty(tRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, csUpload | csDrawn);
}

// A prompt of the watch's own, centred as DrawCentred centres a text, its keys as their glyphs.
void DrawPromptCentred(tScreen& screen, tFont& font, RGBA colour, const std::string& prompt, int32_t y) {
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    tRect r = DrawHintTextAcross(c, font, prompt, screen.view.x, screen.view.w, y, colour, true);
    screen.MarkDirty(tRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, csUpload | csDrawn);
}

}  // namespace

// ---- what a recording says of its race ----

double SampleFinishTime(const tRaceReplay& replay, int32_t c, int32_t sample, const tGround& ground,
                        const tCarChassis& chassis) {
    // The sample's own time is the answer whenever no crossing can be worked out: for the first
    // sample, a level without a finish line, or no crossing between the two samples.
    double at = replay.ExactRaceTimeOf(sample);
    const tLevel* level = ground.Level();
    tFinishLine line;
    if (sample <= 0 || !level || !level->hasFinish || !FinishLineFrame(*level, ground.Route(), line)) return at;
    // A scratch car with the right chassis, since the crossing is judged by the axle line and not
    // by the car's centre.
    tCar car(chassis, ground);
    V3D before[2], after[2];
    AxleLineOf(replay.SampleState(sample - 1, c), car, before);
    AxleLineOf(replay.SampleState(sample, c), car, after);
    // The share of the way between the two samples at which the axle line meets the finish; above
    // 1 there was no crossing.
    float f = FinishLineCrossing(line, before, after);
    if (f > 1) return at;
    double t0 = replay.ExactRaceTimeOf(sample - 1);
    // With samples at 60.00 and 60.10 s and a share of 0.25, the finish is at 60.025 s.
    return t0 + (at - t0) * double(f);
}

// Takes the first sample of each car that has the finished flag and refines its time with
// SampleFinishTime. A car without such a sample keeps the default entry. The result is indexed by
// car, not by place.
tRecordedFinishes RecordedFinishes(const tRaceReplay& replay, const tGround& ground, const tChassisList& chassis) {
    tRecordedFinishes out(size_t(replay.CarCount()));
    // The cars as a playback builds them, for their axle lines.
    tRaceRoster cars;
    cars.Create(ground, std::clamp(replay.CarCount(), 1, kMaxCars) - 1, false, chassis, true);
    for (int32_t c = 0; c < replay.CarCount(); c++)
        for (int32_t i = 0; i < replay.SampleCount(); i++) {
            if (!(replay.SampleState(i, c).carFlags & cfFinished)) continue;
            // The roster is limited to kMaxCars, so a recorded car beyond it is timed with a
            // default chassis.
            tCarChassis ch = c < cars.CarCount() ? cars.Car(c).Chassis() : tCarChassis{};
            out[size_t(c)] = tRecordedFinish{true, SampleFinishTime(replay, c, i, ground, ch), i};
            break;
        }
    return out;
}

// Returns car numbers, the winner first. Cars that did not finish are left out, so the list can be
// shorter than the field, and the stable sort keeps equal times in car order.
std::vector<int32_t> FinishOrder(const tRecordedFinishes& finishes) {
    std::vector<int32_t> order;
    for (int32_t c = 0; c < int32_t(finishes.size()); c++)
        if (finishes[size_t(c)].finished) order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return finishes[size_t(a)].time < finishes[size_t(b)].time; });
    return order;
}

// An empty result means the recording may be played. A recording without a track version passes,
// as does a missing level.
std::string RecordingMapMismatch(const tRaceReplay& replay, const tLevel* level) {
    if (replay.TrackVersion().empty() || !level) return "";
    // Version 0.0 counts as no version. It therefore differs from any version a recording names,
    // and the message spells it out as 0.0.
    std::string own = level->trackMajor || level->trackMinor ? Format("%d.%d", {level->trackMajor, level->trackMinor}) : "";
    if (own == replay.TrackVersion()) return "";
    return Format("The recording \"%s\" was made on version %s of the map %s, which is now version %s: it cannot be played.",
                  {replay.Path(), replay.TrackVersion(), replay.TrackName(), own.empty() ? std::string("0.0") : own});
}

// The whole name has to match, in upper or lower case.
bool IsTestMap(const std::string& track) {
    std::string t = LowerCase(track);
    for (const char* name : {"pillar", "terrain-test", "hill-test", "ramp-test", "test-track"})
        if (t == name) return true;
    return false;
}

// ---- the photo finish ----

tPhotoFinish FindPhotoFinish(const int32_t* places, const double* finishTimes, const bool* out, int32_t cars,
                             int32_t player) {
    // winner and second are filled in as soon as both places are known, even when found stays
    // false; callers have to test found.
    tPhotoFinish p;
    for (int32_t c = 0; c < cars; c++) {
        if (places[c] == 1) p.winner = c;
        if (places[c] == 2) p.second = c;
    }
    if (p.winner < 0 || p.second < 0) return p;
    const int32_t w = p.winner, s = p.second;
    // A negative time stands for no finish. Either car being out also rules out a photo.
    if (finishTimes[w] < 0 || finishTimes[s] < 0 || out[w] || out[s]) return p;
    // A close finish between two other cars is not shown: the player has to be one of the pair.
    if (w != player && s != player) return p;
    // Second minus winner, so it is normally positive; the absolute value is what is compared with
    // the limit.
    p.gap = finishTimes[s] - finishTimes[w];
    p.found = std::fabs(p.gap) < kPhotoFinishGap;
    return p;
}

// Rebuilds the arrays FindPhotoFinish expects from the recording alone. Finishers get places from
// 1 in time order, the others keep 0 and so can be neither winner nor second. No car is marked as
// out.
tPhotoFinish FindRecordedPhotoFinish(const tRecordedFinishes& finishes, int32_t player) {
    std::vector<int32_t> order = FinishOrder(finishes);
    int32_t n = int32_t(finishes.size());
    std::vector<int32_t> places(size_t(n), 0);
    std::vector<double> times(size_t(n), -1);
    // A plain bool array, because std::vector<bool> cannot hand out a pointer to bool. The
    // trailing brackets set it to false.
    std::unique_ptr<bool[]> out(new bool[size_t(std::max(1, n))]());
    for (size_t k = 0; k < order.size(); k++) places[size_t(order[k])] = int32_t(k) + 1;
    for (int32_t c = 0; c < n; c++) times[size_t(c)] = finishes[size_t(c)].time;
    return FindPhotoFinish(places.data(), times.data(), out.get(), n, player);
}

// Finds the last sample at or before the time and counts on from it at 120 ticks a second. With
// that sample at 10.0 s and tick 1300, a time of 10.05 s gives 1306. A time before the first
// sample gives that sample's tick, and an empty recording gives 0.
double TickAtRaceTime(const tRaceReplay& replay, double raceTime) {
    int32_t n = replay.SampleCount();
    if (n == 0) return 0;
    int32_t k = 0;
    while (k + 1 < n && replay.ExactRaceTimeOf(k + 1) <= raceTime) k++;
    double ticks = (raceTime - replay.ExactRaceTimeOf(k)) * 120.0;
    return double(replay.TickOf(k)) + std::max(0.0, ticks);
}

// Returns the first quarter tick at which the car is past the line after having been seen before
// it. If there is no finish line, or no such crossing, the last tick is returned.
double PhotoStopTick(const tRaceReplay& replay, const tGround& ground, int32_t car, double finishTime) {
    const double last = double(replay.LastTick());
    const tLevel* level = ground.Level();
    tFinishLine line;
    if (!level || !level->hasFinish || !FinishLineFrame(*level, ground.Route(), line)) return last;
    // Rounded down to a multiple of a quarter tick: 1300.1 less 120 is 1180.1, which starts the
    // search at 1180.0.
    double from = std::floor((TickAtRaceTime(replay, finishTime) - kPhotoSearchTicks) / kPhotoSearchStep) * kPhotoSearchStep;
    from = std::max(double(replay.FirstTick()), from);
    bool before = false;
    for (double t = from; t <= last; t += kPhotoSearchStep) {
        bool past = SideOfLine(line, replay.CarStateAt(car, t, true).position) >= 0;
        if (past && before) return t;
        // Must have been true once before a position past the line counts, since a car elsewhere
        // on the track may already lie on the far side of the endless line.
        before = before || !past;
    }
    return last;
}

// ---- the playback ----

void tPlayback::Begin(const tRaceReplay& replay, tRaceRoster& roster, const tGround& ground, const tRaceTrack* track) {
    // Pointers are kept, not copies, so recording, roster and ground have to outlive the playback.
    // The track may be null; projectiles, dust and particles are then left out.
    replay_ = &replay;
    roster_ = &roster;
    ground_ = &ground;
    track_ = track;
    tickSeconds_ = replay.TickSeconds();
    startTick_ = replay.StartTick();
    lastTick_ = replay.LastTick();
    time = startTick_;
    paused = false;
    nextSample_ = 0;
    nextLaunch_ = 0;
    fired_ = counted_ = 0;
    ticksRun_ = 0;
    // -1 means the car has not fired yet; otherwise this is the tick of its latest shot.
    firedTick_.assign(size_t(roster.CarCount()), -1);
    finishes_.assign(size_t(roster.CarCount()), tRecordedFinish{});
    // The specials' states are saved while still fresh, so that MoveTo can put them back after any
    // jump.
    specialsAtBegin_.assign(size_t(roster.CarCount()), std::array<uint8_t, 8>{});
    for (int32_t c = 0; c < roster.CarCount(); c++)
        if (roster.Car(c).special) roster.Car(c).special->SaveState(specialsAtBegin_[size_t(c)].data());
    sprayDebt_.assign(size_t(roster.CarCount()), 0.0f);
    airborne_.assign(size_t(roster.CarCount()), 0);
    // Sorts the moves by prop, as indices into the recording's list. The recorded order is kept
    // within each prop, and PlaceProps relies on the samples rising there.
    propMoves_.clear();
    const std::vector<tPlyPropMove>& moves = replay.PropMoves();
    for (size_t m = 0; m < moves.size(); m++) {
        if (moves[m].prop >= propMoves_.size()) propMoves_.resize(size_t(moves[m].prop) + 1);
        propMoves_[moves[m].prop].push_back(m);
    }
}

// Returns the time before the step. A step is held between 0 and kCatchUpTicks, so it cannot run
// backwards, and reaching the last tick pauses the playback.
double tPlayback::Advance(double ticks) {
    double previous = time;
    if (paused) return previous;
    time += std::clamp(ticks, 0.0, double(kCatchUpTicks));
    if (time >= lastTick_) {
        time = lastTick_;
        paused = true;
    }
    return previous;
}

// Both cursors go back to the beginning, so the next CatchUp reads the samples again and finds the
// finishes anew. Everything that grew out of earlier ticks is cleared with them. The lower limit
// is the first tick and not the start tick, which lets the title show begin before the race's
// start.
void tPlayback::MoveTo(double tick) {
    time = std::clamp(tick, double(replay_->FirstTick()), lastTick_);
    nextSample_ = 0;
    nextLaunch_ = 0;
    std::fill(firedTick_.begin(), firedTick_.end(), -1);
    std::fill(finishes_.begin(), finishes_.end(), tRecordedFinish{});
    std::fill(sprayDebt_.begin(), sprayDebt_.end(), 0.0f);
    std::fill(airborne_.begin(), airborne_.end(), uint8_t(0));
    ResetRaceEvents();
    ResetProjectiles();
    // What the cars' specials showed belongs to the time left; the particles in the air too.
    for (int32_t c = 0; c < roster_->CarCount() && size_t(c) < specialsAtBegin_.size(); c++)
        if (tCar& car = roster_->Car(c); car.special) {
            // The saved bytes go in first; AfterLoad then works on the restored state.
            car.special->LoadState(specialsAtBegin_[size_t(c)].data());
            car.special->AfterLoad();
        }
    if (track_) ResetParticles();
}

// The cursor moves past each launch once and stops at the first one later than tick, so the list
// has to be in tick order. Without effects the launches are passed by; with specials switched off
// or no track they are counted but not fired.
void tPlayback::TakeLaunchesUpTo(double tick, bool effects) {
    const std::vector<tPlyLaunch>& launches = replay_->Launches();
    while (nextLaunch_ < launches.size() && double(launches[nextLaunch_].tick) <= tick) {
        const tPlyLaunch& l = launches[nextLaunch_++];
        if (!effects) continue;
        if (withoutSpecials || !track_) {
            counted_++;
            continue;
        }
        tProjectileLaunch launch;
        launch.tick = int32_t(l.tick);
        launch.car = l.car;
        launch.kind = l.kind;
        launch.radius = l.value;
        launch.position = l.position;
        launch.velocity = l.velocity;
        LaunchProjectile(track_, launch);
        fired_++;
    }
}

// Reads each sample once, in order. Finishes and shots are noted even without effects, so that a
// jump forward still knows who has finished and when each car last fired.
void tPlayback::TakeSamplesUpTo(double tick, bool effects) {
    const int32_t cars = roster_->CarCount();
    while (nextSample_ < replay_->SampleCount() && double(replay_->TickOf(nextSample_)) <= tick) {
        const int32_t i = nextSample_++;
        for (int32_t c = 0; c < cars && c < replay_->CarCount(); c++) {
            tPlyCarState s = replay_->SampleState(i, c);
            tCar& car = roster_->Car(c);
            // Only the first finished sample sets the time; later samples carry the flag too and
            // must not replace it.
            if ((s.carFlags & cfFinished) && !finishes_[size_t(c)].finished)
                finishes_[size_t(c)] = tRecordedFinish{true, SampleFinishTime(*replay_, c, i, *ground_, car.Chassis()), i};
            if (!(s.carFlags & cfFired)) continue;
            firedTick_[size_t(c)] = int32_t(replay_->TickOf(i));
            if (!effects || withoutSpecials) continue;
            // The car takes on the recorded state first, because the event is made from the car as
            // it stands.
            ApplyCarState(s, car, false);
            tRaceEvent event = MakeRaceEvent(car);
            if (car.special) car.special->ApplyEvent(event);
        }
    }
}

void tPlayback::CatchUp(double previous, int32_t followed, bool effectSounds) {
    // Rounded to whole ticks, and the next frame rounds the same time the same way, so no tick is
    // run twice or left out in steady play. From 100.4 to 102.6, ticks 101, 102 and 103 are run.
    const int32_t to = int32_t(std::lround(time));
    // After a long jump only the last kCatchUpTicks are run in full.
    const int32_t from = std::max(int32_t(std::lround(previous)), to - kCatchUpTicks);
    // What lies before the ticks run is passed by: only the finishes are kept.
    TakeLaunchesUpTo(from, false);
    TakeSamplesUpTo(from, false);
    const int32_t cars = std::min(roster_->CarCount(), replay_->CarCount());
    for (int32_t t = from + 1; t <= to; t++) {
        // Launches and samples of the tick come before the cars and projectiles are stepped, so a
        // shot appears in the tick it was fired.
        TakeLaunchesUpTo(t, true);
        TakeSamplesUpTo(t, true);
        for (int32_t c = 0; c < cars; c++) {
            tCar& car = roster_->Car(c);
            const tPlyCarState s = replay_->CarStateAt(c, t, true);
            ApplyCarState(s, car, false);
            // The special's visuals depend on the seconds since the car's latest shot, hence the
            // tick kept in firedTick_.
            if (firedTick_[size_t(c)] >= 0 && car.special && !withoutSpecials)
                car.special->FrameVisuals(float((t - firedTick_[size_t(c)]) * tickSeconds_));
            if (effectSounds && c == followed) CarTickSounds(car);
            if (track_) TickEffects(c, s);
        }
        if (track_ && !withoutSpecials) StepProjectiles(t);
        if (track_) CountParticleFrame();
        ticksRun_++;
    }
    // Particles are counted once per tick but stepped once per call, and not at all when no tick
    // was run.
    if (to > from) StepParticles();
}

// Needs a track, which CatchUp tests before calling. It compares the tick with the one before
// through airborne_, so it has to see the ticks in order.
void tPlayback::TickEffects(int32_t c, const tPlyCarState& s) {
    tCar& car = roster_->Car(c);
    // A spin throws spray off the car's outline.
    if (s.eventFlags & (efHalfSpin | efFullSpin)) EmitWheelSpray(car, sprayDebt_[size_t(c)], float(tickSeconds_));
    // Landing from the air raises dust where the wheels come down.
    const bool air = (s.carFlags & cfAirborne) != 0;
    if (airborne_[size_t(c)] && !air) {
        V3D at = car.position;
        // Put at ground height, so the dust rises from the track and not from the car's own
        // height.
        at.z = track_->HeightAtWorld(at);
        SpawnBurst(WheelDustEmitter(), at, car.velocity, kLandingDust);
    }
    airborne_[size_t(c)] = air;
}

void tPlayback::PlaceProps(double tick) {
    if (propMoves_.empty() || PropCount() == 0) return;
    const int32_t i = replay_->SampleAtTick(tick);
    // The position between two samples as a fraction: tick 1215 between sample 100 at 1210 and
    // sample 101 at 1220 is 100.5. Two samples on the same tick skip this, which avoids a division
    // by zero.
    double sample = i;
    if (i + 1 < replay_->SampleCount() && replay_->TickOf(i + 1) > replay_->TickOf(i))
        sample += std::clamp((tick - replay_->TickOf(i)) / double(replay_->TickOf(i + 1) - replay_->TickOf(i)), 0.0, 1.0);
    const std::vector<tPlyPropMove>& moves = replay_->PropMoves();
    for (size_t p = 0; p < propMoves_.size() && int32_t(p) < PropCount(); p++) {
        const std::vector<size_t>& list = propMoves_[p];
        // Before its first recorded move a prop is left where the track placed it.
        if (list.empty() || double(moves[list[0]].sample) > sample) continue;
        size_t k = 0;
        while (k + 1 < list.size() && double(moves[list[k + 1]].sample) <= sample) k++;
        const tPlyPropMove& a = moves[list[k]];
        // After the last move b is the same as a, so f is 0 and the prop rests.
        const tPlyPropMove& b = k + 1 < list.size() ? moves[list[k + 1]] : a;
        float f = b.sample > a.sample ? float(std::clamp((sample - a.sample) / double(b.sample - a.sample), 0.0, 1.0)) : 0;
        Quat qa = MoveTurn(a), qb = MoveTurn(b);
        // q and -q are the same rotation. Turning the sign when the dot product is negative makes
        // the blend take the shorter way round.
        if (qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z < 0) qb = Quat{-qb.w, -qb.x, -qb.y, -qb.z};
        // A blend of the four parts shortens the quaternion, so it is brought back to unit length.
        Quat q = QuatRenormalize(Quat{qa.w + (qb.w - qa.w) * f, qa.x + (qb.x - qa.x) * f, qa.y + (qb.y - qa.y) * f,
                                      qa.z + (qb.z - qa.z) * f});
        tPropState s;
        s.index = uint8_t(p);
        s.flags = 1;
        // Recorded positions are in quarter units: 1001 is 250.25.
        s.position[0] = (a.x + (b.x - a.x) * f) / 4.0f;
        s.position[1] = (a.y + (b.y - a.y) * f) / 4.0f;
        s.position[2] = (a.z + (b.z - a.z) * f) / 4.0f;
        s.rotation[0] = q.w;
        s.rotation[1] = q.x;
        s.rotation[2] = q.y;
        s.rotation[3] = q.z;
        ApplyPropState(s);
    }
}

void tPlayback::Place(float) {
    // Uses the exact time, fraction included, and so replaces the whole-tick states that CatchUp
    // leaves on the cars. It has to come after CatchUp in the frame.
    PlaceProps(time);
    const int32_t cars = std::min(roster_->CarCount(), replay_->CarCount());
    for (int32_t c = 0; c < cars; c++) ApplyCarState(replay_->CarStateAt(c, time, true), roster_->Car(c), true);
}

// ---- the recording loop ----

tRecordingLoop::tRecordingLoop(tRaceReplay* replay, tChampRace* request)
    : tRaceLoop(request), replay_(replay ? replay : LoadedRecording) {}

void tRecordingLoop::BeginMode() {
    playback_.time = 0;
    playback_.paused = false;
    engineLevel_ = 1.0f;
    refusal_.clear();
}

// A recording that does not fit the track parks it again and returns null, so the race does not
// start. The reason stays in refusal_ for the caller to read after Play.
tRaceTrack* tRecordingLoop::FinishTrackLoad() {
    tRaceLoop::FinishTrackLoad();
    if (!track_) return nullptr;
    refusal_ = replay_ ? RecordingMapMismatch(*replay_, track_->Level()) : "There is no recording to play.";
    if (!refusal_.empty()) {
        Warn("replay: " + refusal_);
        ParkTrack(track_);
        track_ = nullptr;
    }
    return track_;
}

void tRecordingLoop::BuildRoster() {
    RaceRoster = std::make_unique<tRaceRoster>(settings_);
    // At least one car is built even if the recording names none; Create is given the number of
    // rivals, hence cars - 1.
    int32_t cars = std::clamp(replay_->CarCount(), 1, kMaxCars);
    RaceRoster->Create(*ground_, cars - 1, false, request_->cars, true, request_->grid);
}

void tRecordingLoop::PrepareStart() {
    tRaceRoster& r = *RaceRoster;
    // A recording without a player car has -1 here, which the clamp makes car 0.
    player_ = std::clamp(replay_->PlayerCar(), 0, r.CarCount() - 1);
    r.SetPlayer(player_);
    playback_.withoutSpecials = ReplayWithout("specials");
    playback_.withoutCars = ReplayWithout("cars");
    // Comes before StartPosition, which needs the start and last ticks that Begin reads.
    playback_.Begin(*replay_, r, *ground_, track_);
    StartPosition();
    // Moving to the time just chosen looks idle, but it limits that time to the recording and
    // clears leftover events, projectiles and particles. Place then poses the cars before the
    // first frame.
    playback_.MoveTo(playback_.time);
    playback_.Place(0);
    followed_ = player_;
    snapCamera_ = true;
}

void tRecordingLoop::StartPosition() { playback_.time = playback_.StartTick(); }

void tRecordingLoop::AdvancePlayback() {
    // Seconds of the frame divided by seconds per tick give the ticks to move.
    if (!playback_.paused) playback_.Advance(published_ / playback_.TickSeconds());
}

void tRecordingLoop::PickFollowedCar() { followed_ = std::clamp(LocalCar(), 0, RaceRoster->CarCount() - 1); }

void tRecordingLoop::DriveFromSource() {
    // Read before AdvancePlayback, because a seek inside it can change the time as well.
    const double previous = playback_.time;
    AdvancePlayback();
    PickFollowedCar();
    // False when paused, and also for a jump backwards, so neither throws spray nor leaves prints.
    const bool forward = !playback_.paused && playback_.time > previous;
    // The wheels' throw of the frame, as a race makes it.
    if (forward) effects_.Frame(float(published_));
    playback_.CatchUp(previous, followed_, PlaysEffectSounds());
    playback_.Place(float(frameSeconds_));
    // The wet wheels' prints and a sunk car's bubbles and drips, once a tick played, as the race
    // left them; a seek forward starts no more than a frame's worth of them.
    if (forward) {
        // Counts the whole ticks passed: from 99.8 to 102.1 gives 102 - 99 = 3.
        const int64_t ticks = int64_t(std::floor(playback_.time)) - int64_t(std::floor(previous));
        for (int64_t n = std::min<int64_t>(ticks, kMostEffectTicks); n > 0; n--) effects_.Tick();
    }
    PlaybackSounds();
    accumulator_ = 0;
}

void tRecordingLoop::PlaybackSounds() {
    if (!Screen) return;
    const float seconds = float(frameSeconds_);
    // The level falls while paused and rises in play. It works as a switch: engines get the
    // frame's seconds until the level reaches 0, so they run on for up to 0.35 s after a pause.
    if (IsPlaybackPaused()) engineLevel_ = std::max(0.0f, engineLevel_ - seconds / kEngineFall);
    else engineLevel_ = std::min(1.0f, engineLevel_ + seconds / kEngineRise);
    tRaceRoster& r = *RaceRoster;
    for (int32_t i = 0; i < r.CarCount(); i++) UpdateCarEngine(r.Car(i), engineLevel_ > 0 ? seconds : 0);
}

void tRecordingLoop::StepCamera() {
    const tCar& car = RaceRoster->Car(std::clamp(followed_, 0, RaceRoster->CarCount() - 1));
    // Set for one frame after the start or a seek, so the camera does not travel across the track
    // to the new place.
    camera_.snap = snapCamera_;
    ::StepCamera(camera_, published_, car.position, car.velocity, track_->Route(), RaceCameraMode, RaceCameraHeight);
    camera_.snap = false;
    snapCamera_ = false;
}

void tRecordingLoop::DrawCars() {
    if (!playback_.withoutCars) tRaceLoop::DrawCars();
}

// The first argument is ignored: playback ends on the back action or once leaving has begun.
bool tRecordingLoop::LeaveRequested(bool, bool backTaken) { return backTaken || leaving_; }

// ---- the replay watch ----

void tReplayWatch::BeginMode() {
    tRecordingLoop::BeginMode();
    // The overlay is shown for this long from the start without any input.
    hudUntil_ = kReplayHudSeconds;
    watchSeconds_ = 0;
    dragging_ = false;
    pointer_ = tPointer();
    if (Screen) InitPointer(pointer_);
}

void tReplayWatch::AdvancePlayback() {
    // Runs on frame time even while paused, since the overlay and its slide are timed by it.
    watchSeconds_ += frameSeconds_;
    // Comes before the base step, so that the frame plays on from the place just sought.
    PointerSeek();
    tRecordingLoop::AdvancePlayback();
}

// In view coordinates, to match the pointer. DrawOverlays draws the same bar with the view's
// origin added, so the two sets of numbers must change together.
tRect tReplayWatch::SeekBar() const {
    if (!Screen) return tRect{};
    const int32_t lift = int32_t(std::lround(HudSlide() * 24));
    return tRect{16, Screen->view.h - 10 + lift, Screen->view.w - 32, 4};
}

void tReplayWatch::PointerSeek() {
    if (!Screen || !PollPointer(pointer_)) return;
    if (!pointer_.left) {
        dragging_ = false;
        return;
    }
    const tRect bar = SeekBar();
    // A little above and below the thin bar still takes the click.
    const tRect target{bar.x, bar.y - kSeekBarReach, bar.w, bar.h + 2 * kSeekBarReach};
    // A drag can begin only with a click on the bar while it is at least partly in view. Once
    // begun it holds until the button is let go, even when the pointer leaves the bar.
    if (pointer_.clicked) dragging_ = HudSlide() < 1 && RectContains(target, pointer_.x, pointer_.y);
    ShowHud();
    // With a bar from 16 and 288 wide, a pointer at 160 gives 0.5. Positions beyond the ends are
    // limited by Seek.
    if (dragging_ && bar.w > 0) Seek(double(pointer_.x - bar.x) / double(bar.w));
}

void tReplayWatch::MoveTo(double tick) {
    playback_.MoveTo(tick);
    snapCamera_ = true;
}

// p is the share of the way from the start tick to the last: 0.25 between 1000 and 5000 moves to
// 2000.
void tReplayWatch::Seek(double p) {
    p = std::clamp(p, 0.0, 1.0);
    MoveTo(playback_.StartTick() + p * (playback_.LastTick() - playback_.StartTick()));
}

bool tReplayWatch::ModeInput(const tKeyEvent&) {
    // The step is given in seconds and turned into ticks here.
    const double step = kReplayStepSeconds / playback_.TickSeconds();
    if (ActionPressed(gaSelect) || ActionPressed(gaReplayPause)) {
        // Advance pauses by itself at the end, where lifting the pause would stop again at once.
        // The button therefore starts the replay over.
        if (playback_.paused && playback_.time >= playback_.LastTick()) {
            MoveTo(playback_.StartTick());
            playback_.paused = false;
        } else {
            playback_.paused = !playback_.paused;
        }
        ShowHud();
        return true;
    }
    if (ActionRepeated(gaMenuLeft)) {
        // A step back ends at the start tick, although the recording may have earlier samples.
        // Seeking leaves the pause as it is.
        MoveTo(std::max(playback_.StartTick(), playback_.time - step));
        return true;
    }
    if (ActionRepeated(gaMenuRight)) {
        MoveTo(std::min(playback_.LastTick(), playback_.time + step));
        return true;
    }
    return false;
}

// 0 is fully shown and 1 is gone. A pause holds the overlay in view; otherwise, 0.15 s after
// hudUntil_, the slide is 0.5.
double tReplayWatch::HudSlide() const {
    if (playback_.paused || watchSeconds_ <= hudUntil_) return 0;
    return std::min(1.0, (watchSeconds_ - hudUntil_) / kHudSlideSeconds);
}

void tReplayWatch::DrawOverlays() {
    if (!Screen) return;
    double slide = HudSlide();
    if (slide >= 1) return;
    tScreen& s = *Screen;
    tFont& font = SmallFont();
    // Added to the bar's y and taken from the title's, so they leave by the bottom and the top.
    const int32_t lift = int32_t(std::lround(slide * 24));
    tDrawContext c;
    s.GetSurface(c, dmBlend);
    const RGBA bright = MakeRGBA(255, 220, 90, 255), plain = MakeRGBA(230, 230, 230, 255);
    tRect a = DrawTextShadowed(c, MenuFont(), bright, "REPLAY", s.view.x + 6, s.view.y + 4 - lift);
    const std::string toExit = "([back] TO EXIT)";
    tRect b = DrawHintTextAcross(c, font, toExit, a.x + a.w + 8, HintTextWidth(font, toExit),
                                 s.view.y + 8 - lift, plain, true);
    s.MarkDirty(tRect{a.x - 1, a.y - 1, b.x + b.w - a.x + 2, std::max(a.h, b.h + 4) + 2}, csUpload | csDrawn);
    if (playback_.paused) DrawCentred(s, MenuFont(), bright, "PAUSED", s.view.y + s.view.h / 2 - 8);
    // The seek bar: where the playback is between its start and its end.
    const tRect bar{s.view.x + 16, s.view.y + s.view.h - 10 + lift, s.view.w - 32, 4};
    // At least one tick, so that a recording whose start is its last tick does not divide by zero.
    double span = std::max(1.0, playback_.LastTick() - playback_.StartTick());
    int32_t filled = int32_t(std::lround(bar.w * std::clamp((playback_.time - playback_.StartTick()) / span, 0.0, 1.0)));
    tDrawContext copy;
    s.GetSurface(copy, dmCopy);
    FillRect(copy, bar, MakeRGBA(40, 40, 48, 255));
    FillRect(copy, tRect{bar.x, bar.y, filled, bar.h}, bright);
    s.MarkDirty(bar, csUpload | csDrawn);
    if (PointerVisible(pointer_)) DrawMousePointer(pointer_, s);
}

// ---- the photo finish ----

tPhotoFinishWatch::tPhotoFinishWatch(tRaceReplay* replay, const tPhotoFinish& photo, double winnerTime,
                                     tChampRace* request)
    : tReplayWatch(replay, request), photo_(photo), winnerTime_(winnerTime) {}

void tPhotoFinishWatch::BeginMode() {
    tReplayWatch::BeginMode();
    // -1 means still playing; from the stop on it holds the watch time of the freeze, which times
    // the developing and the prompt.
    frozenAt_ = -1;
    strip_.reset();
}

void tPhotoFinishWatch::StartPosition() {
    // Without a decision from the race, the first two home as the recording has them.
    if (photo_.winner < 0) {
        tRecordedFinishes f = RecordedFinishes(*replay_, *ground_, request_->cars);
        std::vector<int32_t> order = FinishOrder(f);
        if (!order.empty()) {
            photo_.winner = order[0];
            winnerTime_ = f[size_t(order[0])].time;
        }
        if (order.size() > 1) {
            photo_.second = order[1];
            photo_.gap = f[size_t(order[1])].time - winnerTime_;
        }
    }
    const int32_t cars = RaceRoster->CarCount();
    // Without a winner there is no crossing to find. The playback stops at the recording's end and
    // watches car 0.
    if (photo_.winner < 0 || photo_.winner >= cars) {
        stopTick_ = playback_.LastTick();
        playback_.time = std::max(playback_.StartTick(), stopTick_ - kPhotoLeadTicks);
        watch_ = replay_->CarStateAt(0, stopTick_, true).position;
        return;
    }
    stopTick_ = PhotoStopTick(*replay_, *ground_, photo_.winner, winnerTime_);
    playback_.time = std::max(stopTick_ - kPhotoLeadTicks, playback_.StartTick());
    // The camera watches the point of the line between the two cars.
    V3D p1 = replay_->CarStateAt(photo_.winner, stopTick_, true).position;
    // With no second car in the roster the midpoint falls on the winner.
    V3D p2 = photo_.second >= 0 && photo_.second < cars ? replay_->CarStateAt(photo_.second, stopTick_, true).position : p1;
    watch_ = MakeV3D((p1.x + p2.x) / 2, (p1.y + p2.y) / 2, (p1.z + p2.z) / 2);
    tFinishLine line;
    if (const tLevel* level = ground_->Level(); level && FinishLineFrame(*level, ground_->Route(), line)) {
        // Projects the midpoint onto the finish line. s is how far along the line it lies, and the
        // offset across the line is dropped, so the camera looks at the line itself. The height
        // stays the average of the two cars.
        float s = ((watch_.x - line.a.x) * line.u.x + (watch_.y - line.a.y) * line.u.y);
        watch_.x = line.a.x + line.u.x * s;
        watch_.y = line.a.y + line.u.y * s;
    }
    InfoF("photo: %s by %.3f s, replay from tick %.1f, stops at %.1f (timed at %.1f)",
          {replay_->Car(photo_.winner).driver, photo_.gap, playback_.time, stopTick_,
           TickAtRaceTime(*replay_, winnerTime_)});
}

void tPhotoFinishWatch::AdvancePlayback() {
    // Counted before the return for a frozen picture, because developing and the prompt go on
    // after the playback has stopped.
    watchSeconds_ += frameSeconds_;
    if (frozenAt_ >= 0) return;
    double ticks = kPhotoSlowMotion * published_ / playback_.TickSeconds();
    // The step that would reach or pass the stop is replaced by the stop itself, so the picture
    // freezes on the same tick at any frame rate.
    if (playback_.time + ticks >= stopTick_) {
        playback_.time = stopTick_;
        playback_.paused = true;
        frozenAt_ = watchSeconds_;
        return;
    }
    playback_.Advance(ticks);
}

void tPhotoFinishWatch::UpdateCamera() {
    // Snapped on every frame to a fixed point with no velocity: the cars pass through the picture
    // and the camera stays still.
    camera_.snap = true;
    ::StepCamera(camera_, published_, watch_, V3D{}, track_->Route(), cmLocked, chOnCar);
    camera_.snap = false;
    CameraScreenPosition(camera_, cameraScreenX_, cameraScreenY_);
}

bool tPhotoFinishWatch::PromptUp() const { return frozenAt_ >= 0 && watchSeconds_ - frozenAt_ >= kPhotoPromptSeconds; }

std::string tPhotoFinishWatch::WinsText() const {
    std::string name = photo_.winner >= 0 && photo_.winner < replay_->CarCount() ? replay_->Car(photo_.winner).driver : "";
    // The sign of the gap is dropped, so the text shows a positive margin.
    return Format("%s WINS BY %.3f S", {UpperCase(name), std::fabs(photo_.gap)});
}

bool tPhotoFinishWatch::ModeInput(const tKeyEvent&) {
    // Select works only once the prompt is up; before that it is swallowed below like the others,
    // so an early press does not skip the photo.
    if (PromptUp() && ActionPressed(gaSelect)) {
        EndRacePlay();
        return true;
    }
    // Every other key is the photo's: no pause, no seeking.
    return ActionPressed(gaSelect) || ActionPressed(gaReplayPause) || ActionRepeated(gaMenuLeft) ||
           ActionRepeated(gaMenuRight);
}

void tPhotoFinishWatch::DrawOverlays() {
    if (!Screen) return;
    tScreen& s = *Screen;
    const RGBA gold = MakeRGBA(255, 220, 90, 255), plain = MakeRGBA(230, 230, 230, 255);
    const int32_t top = s.view.y + s.view.h / 2 - kPhotoStripLines / 2;
    if (frozenAt_ < 0) {
        DrawCentred(s, MenuFont(), gold, "PHOTO FINISH", s.view.y + 8);
        return;
    }
    tPage& canvas = *s.canvas;
    // Copied once and kept, so each later frame brightens the same original pixels.
    if (!strip_) {
        // The view around the line, taken once as it froze.
        strip_ = tPage::CreateSize(s.view.w, kPhotoStripLines, true);
        for (int32_t y = 0; y < kPhotoStripLines; y++) {
            // Turns a view row into a canvas row by taking off the canvas origin. Rows and columns
            // outside the canvas are not read.
            int32_t sy = top + y - canvas.originY;
            if (sy < 0 || sy >= canvas.height) continue;
            for (int32_t x = 0; x < s.view.w; x++) {
                int32_t sx = s.view.x + x - canvas.originX;
                if (sx >= 0 && sx < canvas.width) strip_->Row(y)[x] = canvas.Row(sy)[sx] | 0xFF000000u;
            }
        }
    }
    // Developing: from 115/256 of its brightness to all of it.
    double k = std::clamp((watchSeconds_ - frozenAt_) / kPhotoDevelopSeconds, 0.0, 1.0);
    // Halfway through this is 115 + 70.5, rounded to 186; at the end it is 256, which leaves the
    // colours unchanged after the shift by 8.
    uint32_t level = uint32_t(std::lround(kPhotoDarkLevel + (256 - kPhotoDarkLevel) * k));
    auto shown = tPage::CreateSize(strip_->width, strip_->height, false);
    for (int32_t y = 0; y < strip_->height; y++)
        for (int32_t x = 0; x < strip_->width; x++) {
            uint32_t p = strip_->Row(y)[x];
            // Each channel is scaled by level / 256: 200 at level 115 gives 23000 >> 8 = 89.
            uint32_t r = (((p >> 16) & 255) * level) >> 8, g = (((p >> 8) & 255) * level) >> 8, b = ((p & 255) * level) >> 8;
            shown->Row(y)[x] = 0xFF000000u | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
        }
    tDrawContext c;
    s.GetSurface(c, dmCopy);
    DrawPageAt(c, *shown, tPoint{s.view.x, top});
    s.MarkDirty(tRect{s.view.x, top, s.view.w, kPhotoStripLines}, csUpload | csDrawn);
    DrawCentred(s, MenuFont(), gold, "PHOTO FINISH", top - 22);
    DrawCentred(s, SmallFont(), plain, WinsText(), top + kPhotoStripLines + 4);
    if (PromptUp())
        DrawPromptCentred(s, SmallFont(), plain, "[select]: CONTINUE", top + kPhotoStripLines + 16);
}

// ---- the title show ----

std::unique_ptr<tRaceReplay> PickTitleRecording(tTitleFinder& finder, tTitleRun& run) {
    tTitleRow r;
    // A null result, here or after a failed load, tells the caller to do without a show.
    if (!finder.Take(r)) {
        Info("title: no title recordings, the still picture");
        return nullptr;
    }
    run.row = r;
    std::unique_ptr<tRaceReplay> replay;
    try {
        replay = LoadReplayFile(ContentPath(ResPath("title"), r.replay));
    } catch (const Exception& e) {
        Warn(Format("title: %s would not load: %s", {r.replay, std::string(e.what())}));
        return nullptr;
    }
    // Copied only after the recording has loaded. run.row is set earlier and therefore names the
    // chosen row even when the load fails.
    run.track = r.track;
    run.vignette = r.vignette;
    run.fromGiven = r.fromGiven;
    run.from = r.from;
    run.watchGiven = r.watchGiven;
    run.watchX = r.watchX;
    run.watchY = r.watchY;
    return replay;
}

tTitleShow::tTitleShow(tRaceReplay* replay, tTitleRun& run) : tRecordingLoop(replay), run_(run) {}

void tTitleShow::Enter() {
    // From black over half a second.
    if (Screen) Screen->EndFade();
    InfoF("title: the show fades in over %.0f ms", {kTitleFadeInSeconds * 1000});
}

void tTitleShow::BeginMode() {
    tRecordingLoop::BeginMode();
    ResetTitleTimes();
    still_ = false;
    swapped_ = false;
    firstFrame_ = true;
    loops_ = 0;
    shownFrames_ = 0;
    marks_.clear();
}

void tTitleShow::LoadTrack() {
    vignetteFailed_ = false;
    // The title's own track, already loaded behind the flag.
    if (run_.titleTrack) {
        // Already loaded, so neither the configured track nor the run's own is read.
        track_ = run_.titleTrack;
        return;
    }
    // The configured track is borrowed for the load and put back below. Catching the exception in
    // between makes sure that the restoring line is reached.
    std::string track = QuorvexConfig.track;
    if (!run_.track.empty()) QuorvexConfig.track = run_.track;
    vignetteFailed_ = false;
    try {
        tRaceLoop::LoadTrack();
    } catch (const Exception& e) {
        // A vignette that cannot load ends the show before it starts; the title goes on.
        Warn(Format("title: %s", {std::string(e.what())}));
        track_ = nullptr;
    }
    QuorvexConfig.track = track;
}

tRaceTrack* tTitleShow::FinishTrackLoad() {
    // The base may refuse the track and set it to null with a reason, which it has already logged.
    // The message below is for a track that did not load at all.
    if (track_) tRecordingLoop::FinishTrackLoad();
    if (!track_ && refusal_.empty()) {
        vignetteFailed_ = true;
        InfoF("title: vignette %s would not load", {run_.vignette.empty() ? run_.track : run_.vignette});
    }
    return track_;
}

bool tTitleShow::TrackLoaded() const { return track_ != nullptr && !vignetteFailed_; }

void tTitleShow::BuildRoster() {
    if (run_.roster) {
        // Moved out of the run, so a prepared roster serves one show; after that the base builds
        // one.
        RaceRoster = std::move(run_.roster);
        return;
    }
    tRecordingLoop::BuildRoster();
}

void tTitleShow::StartPosition() {
    const double tick = playback_.TickSeconds();
    const double go = replay_->GoTick();
    if (!run_.fromGiven)
        playback_.time = go - std::round(RollInSecondsBeforeGo(RaceRoster->CarCount()) / tick);
    else
        playback_.time = go + run_.from / tick;
    // A start the run gives is kept from going before the start tick; the roll-in may go back as
    // far as the first sample.
    const double first = run_.fromGiven ? playback_.StartTick() : double(replay_->FirstTick());
    playback_.time = std::clamp(playback_.time, first, playback_.LastTick());
    // Like from, to is counted in seconds from GO, and it cannot reach past the recording's end.
    showEnd_ = run_.toGiven ? std::min(playback_.LastTick(), go + run_.to / tick) : playback_.LastTick();
}

void tTitleShow::PrepareStart() {
    // The show may start before the recording's start tick: the cars roll in before GO.
    tRecordingLoop::PrepareStart();
    rollStart_ = 0;
    StartRosterEngines(*RaceRoster);
    if (run_.banner && track_) run_.banner(*track_, true);
}

void tTitleShow::SetupCameras() {
    tRaceLoop::SetupCameras();
    if (!run_.watchGiven || !track_) return;
    V3D watch = MakeV3D(run_.watchX, run_.watchY, 0);
    // The run gives x and y only, so the height is read from the track.
    watch.z = track_->HeightAtWorld(watch);
    camera_.snap = true;
    ::StepCamera(camera_, 0, watch, V3D{}, track_->Route(), cmLocked, RaceCameraHeight);
    camera_.snap = false;
    CameraScreenPosition(camera_, cameraScreenX_, cameraScreenY_);
}

void tTitleShow::OnMainLoopStart() {
    if (!QuorvexConfig.soundTrace.empty()) StartSoundTrace(QuorvexConfig.soundTrace);
}

void tTitleShow::BeforeFrame() {
    const double now = GetSec();
    // The show comes up from black over half a second.
    if (firstFrame_ && lastFrame_ < 0 && stage) stage->StartFade(0, 1, float(kTitleFadeInSeconds));
    // The first frame has no earlier one to measure from, so it is left out of the statistics.
    if (lastFrame_ >= 0 && !still_) {
        int32_t interval = int32_t(std::clamp((now - lastFrame_) * 1e6, 0.0, 2e9));
        const tTimer* frame = FindTimer("frame");
        int32_t work = frame ? int32_t(std::clamp(frame->last * 1e6, 0.0, 2e9)) : 0;
        // What the frame's work does not fill of the interval is noted as the rest: 16667 with
        // 5000 of work leaves 11667 microseconds.
        NoteTitleFrame(interval, work, std::max(0, interval - work), 0);
    }
    lastFrame_ = now;
}

void tTitleShow::AdvancePlayback() {
    if (playback_.paused) return;
    // Cut short so as not to pass the show's end: at 998 with the end at 1000, a step of 4 becomes
    // 2. Advance itself knows only the recording's last tick.
    playback_.Advance(std::min(published_ / playback_.TickSeconds(), std::max(0.0, showEnd_ - playback_.time)));
    if (playback_.time >= showEnd_) playback_.paused = true;
}

void tTitleShow::DriveFromSource() {
    if (still_) return;
    tRecordingLoop::DriveFromSource();
    rollStart_ += published_;
    // Has to follow the base call, which has just placed the cars afresh. The offsets are
    // therefore taken from the recorded positions and do not add up from frame to frame.
    RollCarsIn();
    if (run_.banner && track_) run_.banner(*track_, false);
    // The engines of every car but the followed one.
    tRaceRoster& r = *RaceRoster;
    for (int32_t i = 0; i < r.CarCount(); i++)
        if (i != followed_) UpdateCarEngine(r.Car(i), 0);
}

void tTitleShow::UpdateFinishSign() {}

void tTitleShow::UpdateCamera() {
    // The run's watch point holds the camera where it was set up.
    if (run_.watchGiven || !track_) return;
    // Otherwise the title camera looks a little ahead of the followed car.
    const tCar& car = RaceRoster->Car(std::clamp(followed_, 0, RaceRoster->CarCount() - 1));
    float sine = 0, cosine = 0;
    SinCos(car.heading, sine, cosine);
    // A point 40 units on along the car's heading; with heading 0 that is 40 further in x.
    V3D ahead = car.position;
    ahead.x += cosine * kTitleCameraAhead;
    ahead.y += sine * kTitleCameraAhead;
    camera_.snap = snapCamera_;
    ::StepCamera(camera_, published_, ahead, car.velocity, track_->Route(), RaceCameraMode, RaceCameraHeight);
    camera_.snap = false;
    snapCamera_ = false;
    CameraScreenPosition(camera_, cameraScreenX_, cameraScreenY_);
}

void tTitleShow::RollCarsIn() {
    // Only a show that starts before GO has its cars roll onto the grid.
    if (run_.fromGiven || !track_) return;
    tRaceRoster& r = *RaceRoster;
    const std::vector<double> shares = TitleCarsRollIn(r.CarCount(), rollStart_);
    for (int32_t i = 0; i < r.CarCount(); i++) {
        const double share = shares[size_t(i)];
        // A share of 1 means the car has arrived and keeps its recorded position.
        if (share >= 1) continue;
        // Easing out: fast from behind, slowing onto the spot.
        const float back = kRollInDistance * float((1 - share) * (1 - share));
        tCar& car = r.Car(i);
        float sine = 0, cosine = 0;
        SinCos(car.heading, sine, cosine);
        car.position.x -= cosine * back;
        car.position.y -= sine * back;
        // The ground may be higher or lower behind the grid spot, so the height is read again at
        // the shifted position.
        car.position.z = track_->HeightAtWorld(car.position) - car.Chassis().rideHeight;
    }
}

void tTitleShow::PickFollowedCar() {
    // The car in front of the race, so that the camera stays where the racing is.
    tRaceRoster& r = *RaceRoster;
    const int32_t cars = std::min(r.CarCount(), replay_->CarCount());
    int32_t sample = replay_->SampleAtTick(playback_.time);
    int32_t best = std::clamp(followed_, 0, cars - 1);
    int32_t bestLaps = replay_->SampleState(sample, best).laps;
    for (int32_t c = 0; c < cars; c++) {
        int32_t laps = replay_->SampleState(sample, c).laps;
        // A lead of one is not enough to switch, which keeps the camera from hopping between close
        // cars: while following a car with 2, one with 3 is passed over and one with 4 is taken.
        if (laps > bestLaps + 1) {
            best = c;
            bestLaps = laps;
        }
    }
    followed_ = best;
}

void tTitleShow::DrawOverlays() {
    // Reports the seconds of the show still to come, and 0 once it has paused at its end.
    if (run_.progress) run_.progress(playback_.paused ? 0.0 : (showEnd_ - playback_.time) * playback_.TickSeconds());
}

void tTitleShow::AfterFlip() {
    if (firstFrame_ && run_.menuLastFrame >= 0)
        InfoF("title: its first frame %.1f ms after the menu's last", {(GetSec() - run_.menuLastFrame) * 1000.0});
    firstFrame_ = false;
    shownFrames_++;
    // Told after each frame how many seconds are left, so the caller can fit its loading into the
    // show.
    if (run_.preload && !playEnded_) run_.preload(std::max(0.0, showEnd_ - playback_.time) * playback_.TickSeconds());
}

void tTitleShow::ResetForNextLoop() {
    marks_.clear();
    auto mark = [&](const char* what) {
        marks_.push_back(what);
        LoadMark(what);
    };
    mark("reset: last frame");
    mark("reset: before statistics");
    // The report is made before the times are reset, so each loop has its own figures.
    std::string report = TitleTimesReport(run_.vignette);
    if (!report.empty()) Info(report);
    ResetTitleTimes();
    mark("reset: after statistics");
    // The playback has moved the props, so they are cleared and placed again for the next round.
    ClearProps();
    PlaceRaceProps(*ground_, settings_);
    if (track_ && track_->SignCloth() >= 0 && track_->Picture()) track_->PaintSignText(track_->SignCloth(), "QUORVEX");
    if (run_.banner && track_) run_.banner(*track_, true);
    mark("reset: ground");
    StartPosition();
    // StartPosition only sets the time; MoveTo clears the shots, finishes, projectiles and
    // particles of the round that has ended.
    playback_.MoveTo(playback_.time);
    playback_.paused = false;
    playback_.Place(0);
    snapCamera_ = true;
    rollStart_ = 0;
    loops_++;
    mark("reset: scene ready");
}

bool tTitleShow::TakeRaceInput() {
    if (pc::QuitRequested() && !playEnded_) {
        EndRacePlay();
        return false;
    }
    // At the end the swap is tried first. If there is none, or it returns false, the same show
    // starts over; playEnded_ keeps either from happening after the play has ended.
    if (playback_.time >= showEnd_ && !playEnded_) {
        if (run_.swap && run_.swap()) {
            swapped_ = true;
            EndRacePlay();
        } else {
            ResetForNextLoop();
        }
    }
    return false;
}

void tTitleShow::LogBenchStats() {
    if (run_.progress) run_.progress(0);
    std::string report = TitleTimesReport(run_.vignette);
    if (!report.empty()) Info(report);
    tRecordingLoop::LogBenchStats();
}

// True means the photo was shown. It needs a finished race, a kept recording and a close finish
// with the player in it; a recording that does not load is logged and gives false.
bool PlayPhotoFinishOf(const tRaceOutcome& outcome, int32_t player) {
    if (!outcome.done || LastRaceRecording.empty()) return false;
    tPhotoFinish photo = FindPhotoFinish(outcome.places, outcome.finishTimes, outcome.out, kOutcomeCars, player);
    if (!photo.found) return false;
    std::unique_ptr<tRaceReplay> replay;
    try {
        replay = LoadReplayFile(LastRaceRecording);
    } catch (const Exception& e) {
        Warn(Format("photo: the race's recording would not load: %s", {std::string(e.what())}));
        return false;
    }
    // The watch borrows the recording, which stays alive here until Play has returned.
    tPhotoFinishWatch watch(replay.get(), photo, outcome.finishTimes[photo.winner]);
    watch.Play();
    return true;
}

// ---- the command line ----

tRaceReplay& LoadCommandLineRecording(const std::string& path) {
    // Loaded into a local first, so a failure leaves the recording held before, and the pointer to
    // it, untouched.
    std::unique_ptr<tRaceReplay> replay;
    try {
        replay = LoadReplayFile(path);
    } catch (const tValueError& e) {
        // The recording is the user's to name: one that does not load is their mistake to mend.
        throw tUserError(e.what());
    } catch (const tIOError& e) {
        throw tUserError(e.what());
    } catch (const tFileNotFoundError& e) {
        throw tUserError(e.what());
    }
    if (IsTestMap(replay->TrackName()))
        throw tUserError(Format("The recording \"%s\" is of the test map %s, which cannot be played.",
                                {path, replay->TrackName()}));
    InfoF("replay: %s -- %s", {path, DescribeRecording(*replay)});
    gCommandLine = std::move(replay);
    // Set right after the move, which has freed any recording held before.
    LoadedRecording = gCommandLine.get();
    return *gCommandLine;
}

void ForgetCommandLineRecording() {
    // Compared before the reset, while the address is still valid. A pointer that was set to some
    // other recording is left alone.
    if (LoadedRecording == gCommandLine.get()) LoadedRecording = nullptr;
    gCommandLine.reset();
}

tRaceReplay* CommandLineRecording() { return gCommandLine.get(); }

void RunCommandLineReplay(tRaceReplay& replay, bool photo) {
    // The loop loads the track named in the settings, so the recording's own track goes there
    // first.
    QuorvexConfig.track = replay.TrackName();
    StartedIntoRace = true;
    std::string refusal;
    if (photo) {
        // An empty photo has no winner, which makes the watch work out the first two home from the
        // recording.
        tPhotoFinishWatch watch(&replay, tPhotoFinish{}, 0);
        watch.Play();
        refusal = watch.Refusal();
    } else {
        tReplayWatch watch(&replay);
        watch.Play();
        refusal = watch.Refusal();
    }
    // Thrown after Play has returned and the watch is gone, so the user gets the reason as an
    // error message.
    if (!refusal.empty()) throw tUserError(refusal);
}
