// Car drawing: each race car's shadow on the ground, its sinking into water, its light, the
// body and wheels through the splat renderer, and one edge-smoothing pass over the silhouettes
// of all cars drawn in a frame; the quality settings that choose the cost; menu previews.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vesplat.h"
#include "game/content/qvgarage.h"
#include "game/render/qvcarlight.h"
#include "game/render/qvcarwater.h"
#include "game/render/qvedgeaa.h"
#include "game/render/qvwheelcache.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvracesettings.h"
#include "game/sim/qvtyres.h"

class tRaceTrack;

// ---- settings ----

// The quality settings (tCarDrawSettings) come with the race's settings; each look keeps the
// ones it was set up with.

// The parsers take a setting's name or alias (any case) and give false with the settings
// reader's message for anything else.
bool ParseEdgeAA(const std::string& text, bool& on, std::string& error);
bool ParseLightMode(const std::string& text, uint8_t& mode, std::string& error);
bool ParseShadowMode(const std::string& text, uint8_t& mode, std::string& error);
bool ParseWheelQuality(const std::string& text, uint8_t& quality, std::string& error);
std::string LightModeName(uint8_t mode);
std::string ShadowModeName(uint8_t mode);
std::string WheelQualityName(uint8_t quality);

// ---- shadow masks ----

inline constexpr int32_t kShadowRow = 128;

struct tShadowMask {
    int32_t cellScale = 2;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> hard, soft;  // kShadowRow bytes a row
    float originX = 0, originY = 0;   // the mask's corner from the body's centre, in voxels
    uint8_t Hard(int32_t x, int32_t y) const { return hard[size_t(y) * kShadowRow + size_t(x)]; }
    uint8_t Soft(int32_t x, int32_t y) const { return soft[size_t(y) * kShadowRow + size_t(x)]; }
};
// The mask of a body's footprint seen from above (frame 0 of the volume).
tShadowMask MakeShadowMask(const tSplatVolume& body);

// ---- one car's drawing state ----

struct tCarLook {
    int32_t car = -1, paintKey = -1;
    const tV3DModel* model = nullptr;  // the model and paint the bodies were built for
    tSplatVolume volume;                      // the plain body's cells
    std::unique_ptr<tSplatModel> plain, ao, twin;
    std::unique_ptr<tSplatModel> wheel;
    std::unique_ptr<tWheelCache> wheelViews;
    // The tyre shape of the wheel model (shared by every look of that model), when tyres are on.
    std::shared_ptr<const tTyreShape> tyreShape;
    tShadowMask shadow;
    tCarDrawSettings settings;  // the quality it is drawn at
    float scale = 1, wheelScale = 1, wheelRadius = 4;
    float axleFront = -8, axleRear = 8, halfTrack = 7, axleDrop = 2.5f, rideHeight = kRideHeight;
    tRect lastRect;
    // What the last race drawing darkened for the shadow (empty without one); it can reach past
    // lastRect, below a car in the air.
    tRect lastShadow;
    // The car's stains go on as layers of the body models (tSplatModel::layers).
    const tSplatModel* Body(uint8_t light) const;
};

// Before a race: the body for the car's paint and the light mode, its twin, wheels, splat room,
// water room and shadow mask, to be drawn at these settings. "car body: no model for the splat"
// when the built car has none.
void SetupCarDrawing(tCarLook& look, const tBuiltCar& built, const tCarDrawSettings& settings);
// A new paint on a set-up car: "car repainted with a body of another size" when the size differs.
void RepaintCar(tCarLook& look, const tBuiltCar& built);
// The same during a race: a refused body is logged and the car keeps the old one.
bool RepaintRaceCar(tCarLook& look, const tBuiltCar& built);

// The tyre shape of a wheel model, built the first time it is asked for and kept while a look
// holds it.
std::shared_ptr<const tTyreShape> TyreShapeOf(const tV3DModel& wheel);
// Gives the roster's car i four tyres of looks[i]'s shape (none where it has none or the
// tyres are off); call after SetupCarDrawing.
void PrepareCarTyres(tRaceRoster& roster, const std::vector<const tCarLook*>& looks);

// A car with tyres draws them in place of the wheel model (not with the cached wheel views).
tRect DrawRaceCar(tCarLook& look, const tCar& car, tPage& canvas, const tCarCamera& camera);
// Darkens the ground under a mask laid at a ground point with a heading; the box it may have
// darkened (empty when none).
tRect CastShadow(tPage& canvas, const tShadowMask& mask, bool soft, const V3D& ground, float heading, float scale,
                 const tCarCamera& camera);
// Menu previews. DrawCarInView: a car standing at a world position, seen through a camera, with
// the look's light and wheels and the edge pass (with mask, against the page's depth alpha).
// DrawCarPreview: turned by yaw at the page's centre, opaque where drawn. DrawCarScene: the same
// with its shadow on plain ground (the page's colours, alpha 64).
void ReserveCarPreview(float scale);
tRect DrawCarInView(tPage& page, tCarLook& look, const tCarCamera& camera, const V3D& position, float heading,
                    float scale, bool mask);
tRect DrawCarPreview(tPage& page, tCarLook& look, float scale, float yaw);
tRect DrawCarScene(tPage& page, tCarLook& look, float scale, float yaw);

// The car preview's view: a turn of yaw degrees about the vertical, then a tilt of pitch degrees
// (the race view is the turn 45, the tilt 60).
M4 CarPreviewMatrix(float yawDegrees, float pitchDegrees);
// A car seen through such a view (its upper 3x3), its wheels' bottom centre at page point (x, y),
// turned by heading, at scale: light, wheel models, opaque where drawn, then the edge pass.
tRect DrawCarUnderView(tPage& page, tCarLook& look, const M4& view, float x, float y, float heading, float scale);

struct tCarDrawStats {
    int32_t draws = 0, wet = 0, sunk = 0;
    int64_t area = 0;
};
tCarDrawStats& CarDrawStats();
std::string CarDrawStatsText();
