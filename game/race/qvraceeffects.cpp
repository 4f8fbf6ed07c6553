/*
 * Ties particles, body stains, wet wheels and water effects to the cars of a running race. Setup
 * borrows the track, the roster and the looks, builds the per-car arrays and hooks Catch into the
 * particle system; Clear undoes this and has to run before the borrowed objects go. Frame works by
 * elapsed seconds and Tick by simulation steps, and both do nothing while the race is simulated or
 * rerun. ToBody and BodyBottom carry world places into the voxel space in which the stains live.
 */
#include "game/race/qvraceeffects.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"

namespace {

// How hard the wheels throw at speed: the share of a full throw per frame, and the speed of a
// full throw.
constexpr float kThrowShare = 0.25f, kFullThrowSpeed = 80;
// Oil and mud laid on the body: the liquid's rate this many times a second at the speed of a
// full stain.
constexpr float kStainsPerSecond = 4, kFullStainSpeed = 30;
// A car in water throws spray from this speed up.
constexpr float kSpraySpeed = 12;

}  // namespace

tEffectSettings EffectSettingsFromConfig() {
    tEffectSettings s;
    s.particles = QuorvexConfig.particles;
    const tDisplaySettings& d = HandedSettings.display;
    // A stain setting that cannot be parsed leaves the bodies unstained.
    if (!ParseStainSetting(d.bodyStains, s.stains)) s.stains = csOff;
    s.liquids[slOil] = d.oilStain;
    s.liquids[slMud] = d.mudStain;
    s.softShadows = d.cars.shadow == shSoft;
    return s;
}

// The addresses of the three references are kept, so they have to stay valid until Clear. Car
// index i picks the same car in the roster, the looks and the per-car arrays.
void tRaceEffects::Setup(const tRaceTrack& track, tRaceRoster& roster, std::vector<std::unique_ptr<tCarLook>>& looks,
                         int32_t player, const tEffectSettings& settings) {
    track_ = &track;
    roster_ = &roster;
    looks_ = &looks;
    settings_ = settings;
    tParticleWorld w;
    w.track = &track;
    w.gravity = World.gravity;
    w.stamps = !track.Headless();
    w.softShadows = settings.softShadows;
    w.spawning = settings.particles;
    SetParticleWorld(w);
    ResetParticles();
    stains_.clear();
    // One slot for each car; a slot stays null when that car takes no stains, which Catch and
    // Frame test for.
    stains_.resize(size_t(roster.CarCount()));
    wet_.assign(size_t(roster.CarCount()), tWetWheels{});
    sunk_.assign(size_t(roster.CarCount()), tSunkCar{});
    spray_.assign(size_t(roster.CarCount()), 0.0f);
    bool any = false;
    for (int32_t i = 0; i < roster.CarCount() && size_t(i) < looks.size(); i++) {
        tCarLook& look = *looks[size_t(i)];
        // With the local setting the player's car alone takes stains, and a car without a plain
        // model has nothing to stain.
        if (settings.stains == csOff || (settings.stains == csLocal && i != player) || !look.plain) continue;
        auto stain = std::make_unique<tCarStain>();
        // Adding 1 keeps car 0 from the seed 0, and the odd multiplier keeps the seeds of
        // different cars apart.
        stain->Create(uint32_t(i + 1) * 2654435761u, settings.liquids);
        tSplatModel* body = look.plain.get();
        // The stain is built against the model that belongs to the light setting; where that model
        // is absent, the plain one stays.
        if (look.settings.light == lmAO && look.ao) body = look.ao.get();
        if ((look.settings.light == lmFlat || look.settings.light == lmSmooth) && look.twin) body = look.twin.get();
        stain->Rebuild(look.volume, *body, tStainWheels{look.axleFront, look.axleRear, look.halfTrack, look.axleDrop >= 0});
        stains_[size_t(i)] = std::move(stain);
        any = true;
    }
    // The hook captures this object's address, so the object must not move or die while it is
    // installed. Without a stained car the hook is removed, which also drops one left by an
    // earlier race.
    if (any) SetParticleCatch([this](const V3D& p, const V3D& v, RGBA) { return Catch(p, v); });
    else SetParticleCatch(nullptr);
}

// The catch hook goes first because Catch reads the stains and the looks. A second call, or one
// without a Setup, finds track_ null and skips the particle part, so the destructor can call it
// after Leave has.
void tRaceEffects::Clear() {
    SetParticleCatch(nullptr);
    stains_.clear();
    wet_.clear();
    sunk_.clear();
    spray_.clear();
    // The particle world is reset only while it still belongs to this track, so that a world set
    // up since by someone else is left alone.
    if (track_ && ParticleWorld().track == track_) {
        if (ParticleStats().spawned > 0) Info(ParticleStatsText());
        ResetParticles();
        SetParticleWorld(tParticleWorld{});
    }
    track_ = nullptr;
    roster_ = nullptr;
    looks_ = nullptr;
}

tRaceEffects::~tRaceEffects() { Clear(); }

// World z grows downwards here, so a larger result is lower. With the car at z 100, ride height
// 10, wheel radius 4, axle drop 1 and scale 1 the result is 100 + 5 - 3 = 102.
float tRaceEffects::BodyBottom(int32_t car) const {
    const tCarLook& look = *(*looks_)[size_t(car)];
    return roster_->Car(car).position.z + look.rideHeight * 0.5f - (look.wheelRadius - look.axleDrop) * std::max(0.01f, look.scale);
}

// Turns the offset from the car back by its heading, divides it by the scale and moves it to the
// middle of the volume, so a point right at the car's x and y lands at half of sizeX and sizeY.
// The body's tilt is not taken into account. The least scale of 0.01 keeps the division from
// meeting 0.
V3D tRaceEffects::ToBody(int32_t car, const V3D& p) const {
    const tCar& c = roster_->Car(car);
    const tCarLook& look = *(*looks_)[size_t(car)];
    float s, co;
    SinCos(c.heading, s, co);
    const float dx = p.x - c.position.x, dy = p.y - c.position.y;
    const float scale = std::max(0.01f, look.scale);
    const float along = (dx * co + dy * s) / scale, across = (-dx * s + dy * co) / scale;
    const float bottom = BodyBottom(car);
    const float centreZ = bottom - float(look.volume.sizeZ) * 0.5f * scale;
    return MakeV3D(float(look.volume.sizeX) * 0.5f + along, float(look.volume.sizeY) * 0.5f + across,
                   float(look.volume.sizeZ) * 0.5f + (p.z - centreZ) / scale);
}

bool tRaceEffects::Catch(const V3D& position, const V3D& velocity) {
    for (int32_t i = 0; i < int32_t(stains_.size()); i++) {
        if (!stains_[size_t(i)]) continue;
        const tCarLook& look = *(*looks_)[size_t(i)];
        const V3D at = ToBody(i, position);
        // The box has a margin of one voxel on each side, so a particle just outside the surface
        // still gets its ray tested.
        if (at.x < -1 || at.y < -1 || at.z < -1 || at.x > float(look.volume.sizeX) + 1 ||
            at.y > float(look.volume.sizeY) + 1 || at.z > float(look.volume.sizeZ) + 1)
            continue;
        // The ray the particle came along this frame, in the body's voxels.
        const V3D from = ToBody(i, MakeV3D(position.x - velocity.x / 30, position.y - velocity.y / 30,
                                           position.z - velocity.z / 30));
        // The first car that takes the particle ends the search; otherwise the next car is tried.
        if (stains_[size_t(i)]->ImpactStain(from, at, slDirt)) return true;
    }
    return false;
}

void tRaceEffects::Frame(float seconds) {
    // Written as a negated comparison so that a NaN is turned away along with 0 and negative
    // times.
    if (!roster_ || Simulating || Rerunning || !(seconds > 0)) return;
    for (int32_t i = 0; i < roster_->CarCount(); i++) {
        const tCar& car = roster_->Car(i);
        const float speed = car.HorizontalSpeed();
        // Ground height minus car height is the gap, since z grows downwards; under 6 units the
        // wheels count as touching.
        const bool grounded = car.GroundHeight() - car.position.z < 6;
        if (grounded && speed > 5) EmitCarParticles(car, std::min(1.0f, speed / kFullThrowSpeed) * kThrowShare);
        float water = 0;
        if (size_t(i) < spray_.size() && speed > kSpraySpeed && track_->InWaterAt(car.position, water))
            EmitWheelSpray(car, spray_[size_t(i)], std::min(1.0f, speed / kFullThrowSpeed) * seconds);
        tCarStain* stain = Stain(i);
        if (!stain) continue;
        // At 15 units/s and 1/60 s this is 0.5 x 4 / 60 = 0.033, so a liquid with a rate of 30
        // lays 30 x 0.033 = 1 on that wheel's place after rounding.
        const float share = std::min(1.0f, speed / kFullStainSpeed) * seconds * kStainsPerSecond;
        for (int32_t w = 0; w < 4 && grounded && speed > 1; w++) {
            const uint8_t terrain = car.WheelTerrain(w);
            const tStainLiquid liquid = terrain == terOil ? slOil : slMud;
            if (terrain != terOil && terrain != terMud) continue;
            stain->StainAt(w, liquid, int32_t(std::lround(float(settings_.liquids[liquid].rate) * share)));
        }
        float surface = 0;
        if (track_->InWaterAt(car.position, surface)) {
            const tCarLook& look = *(*looks_)[size_t(i)];
            // How far the body's bottom lies below the surface, in voxels: positive when it is
            // under water, negative when the car is still above it.
            stain->Wash((BodyBottom(i) - surface) / std::max(0.01f, look.scale));
        }
    }
}

void tRaceEffects::Tick() {
    if (!roster_ || Simulating || Rerunning) return;
    for (int32_t i = 0; i < roster_->CarCount() && size_t(i) < wet_.size(); i++) UpdateWetWheels(roster_->Car(i), wet_[size_t(i)]);
    for (int32_t i = 0; i < roster_->CarCount() && size_t(i) < sunk_.size() && size_t(i) < looks_->size(); i++) {
        const tCarLook& look = *(*looks_)[size_t(i)];
        UpdateSunkCar(roster_->Car(i), BodyBottom(i), float(look.volume.sizeZ) * std::max(0.01f, look.scale), sunk_[size_t(i)]);
    }
}

void tRaceEffects::Draw(tScreen& screen) {
    tPage& canvas = *screen.canvas;
    const int32_t ox = canvas.originX, oy = canvas.originY;
    // The particles report the rectangles they touch through the callback, which marks them for
    // the upload.
    DrawParticlesInto(canvas, ox, oy, true, [&](const tRect& r) { screen.MarkDirty(r, csUpload | csDrawn); });
}
