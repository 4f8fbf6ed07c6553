#include "game/race/qvracestandins.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/video/vescreen.h"
#include "game/sim/qvraceroster.h"
#include "game/track/qvracetrack.h"

namespace {

constexpr uint8_t kKeyUp = 0x48, kKeyDown = 0x50, kKeyLeft = 0x4B, kKeyRight = 0x4D;

const RGBA kCarColours[kMaxCars] = {MakeRGBA(230, 40, 30), MakeRGBA(40, 110, 230), MakeRGBA(240, 200, 30),
                                    MakeRGBA(40, 190, 80), MakeRGBA(200, 80, 220)};

tSampleSet gFrames;
bool gFramesReady = false;

}  // namespace

tCarControls tKeysDriver::Controls() {
    tCarControls c{};
    c.steer = steer_.Axis(kKeyLeft, kKeyRight);
    c.accelerate = KeyTickHeldFraction(kKeyUp);
    c.brake = KeyTickHeldFraction(kKeyDown);
    c.brakeHeld = c.brake;
    c.handBrake = KeyTickHeldFraction(kKeySpace);
    return c;
}

tCarControls tRouteDriver::Controls(const tCar& car, const tTrackRoute& route, const tHazards* hazards) {
    tCarControls c{};
    tRoutePos at;
    bool found = last_.valid && route.LocateNear(car.position, last_, 2, at) && at.valid;
    if (!found && !route.Locate(car.position, at)) return c;
    last_ = at;
    tRoutePoint ahead;
    if (!route.Advance(at, 80, ahead) || !ahead.valid) return c;
    V3D aim = ahead.position;
    if (hazards && hazards->Count() > 0) {
        V2D side{-ahead.direction.y, ahead.direction.x};
        hazardOffset_ = hazards->Steer(car.position, aim, 8.0f, side, hazardOffset_, ahead.halfWidth * 0.8f, hazardMemory_);
        aim.x += side.x * hazardOffset_;
        aim.y += side.y * hazardOffset_;
    }
    float want = std::atan2(aim.y - car.position.y, aim.x - car.position.x);
    float err = want - (car.heading + float(kPi));
    while (err > float(kPi)) err -= float(2 * kPi);
    while (err < -float(kPi)) err += float(2 * kPi);
    c.steer = std::clamp(err * 3, -1.0f, 1.0f);
    float pace = 150.0f + 60.0f * std::clamp(skill_, 0.0f, 1.0f);
    float limit = pace * (1.0f - 0.5f * std::min(1.0f, std::fabs(err)));
    float v = car.HorizontalSpeed();
    c.accelerate = v < limit ? 1.0f : 0.0f;
    c.autoBrake = v > limit + 20 ? 1.0f : 0.0f;
    return c;
}

bool tRouteDriver::Stuck(const tCar& car) {
    // Measured by the ground covered, not the speed: a car pushing at a wall keeps a speed.
    if (car.frozen || slowTicks_ == 0) {
        stuckFrom_ = car.position;
        slowTicks_ = car.frozen ? 0 : 1;
        return false;
    }
    if (++slowTicks_ < 240) return false;
    V3D moved = V3DSub(car.position, stuckFrom_);
    slowTicks_ = 0;
    return moved.x * moved.x + moved.y * moved.y < 12.0f * 12.0f;
}

void DrawRaceCar(tScreen& screen, const tRaceTrack& track, const tCar& car, int32_t index) {
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    V3D ground = car.position;
    ground.z = car.GroundHeight();
    tPoint shadow = track.ProjectToPicture(ground);
    tPoint body = track.ProjectToPicture(car.position);
    V3D noseWorld = V3DAdd(car.position, MakeV3D(-std::cos(car.heading) * 9, -std::sin(car.heading) * 9, 0));
    tPoint nose = track.ProjectToPicture(noseWorld);
    FillDisc(c, shadow, 6, MakeRGBA(20, 20, 20));
    FillDisc(c, body, 5, kCarColours[index % kMaxCars]);
    DrawLine(c, body, nose, MakeRGBA(255, 255, 255));
}

void PrepareCarSounds(tRaceRoster&) {}
void StopCarSounds() {}
void UpdateCarEngine(tCar&, float) {}
void PlayTick() {}
void PlayClick() {}
void StepParticles() {}
void DrawParticles(tScreen&) {}
void DrawRaceHUD(tScreen&, const tRaceRoster&, int32_t) {}
void RecordRaceTick() {}

tSampleSet& RaceFrameSamples() {
    if (!gFramesReady) {
        gFrames.Init(4096);
        gFramesReady = true;
    }
    return gFrames;
}

void NoteRaceFrame(double seconds) {
    double us = std::clamp(seconds * 1e6, 0.0, 2e9);
    RaceFrameSamples().Add(static_cast<int32_t>(us));
}

void LogRaceFrameReport() {
    tSampleSet& s = RaceFrameSamples();
    if (s.Count() == 0) return;
    auto ms = [&](double p) { return s.Percentile(p) / 1000.0; };
    InfoF("race frames: %d, ms p50 %.2f p95 %.2f p99 %.2f max %.2f",
          {int32_t(s.Count()), ms(50), ms(95), ms(99), ms(100)});
}
