/*
 * Turns the player's car into a smoothed place on the track picture. SetCameraProjection has to
 * fill the axes and the origin first, because each StepCamera projects its target through them.
 * StepCamera eases the look-ahead, the ground-plane screen place and the height separately, and
 * CameraScreenPosition joins the last two. With snap set, a step lands on its target at once.
 */
#include "game/race/qvracecamera.h"

#include <algorithm>
#include <cmath>

#include "game/track/qvracetrack.h"

tCameraMode RaceCameraMode = cmLead;
tCameraHeight RaceCameraHeight = chLagged;

namespace {
constexpr float kLeadHalfLife = 0.25f, kFollowHalfLife = 0.05f, kHeightHalfLife = 0.5f;
// Compared with a squared distance, so it stands for 200 world units.
constexpr float kFarSq = 40000.0f;
constexpr float kMaxLookAhead = 120.0f;
}  // namespace

const char* CameraHeightName(tCameraHeight h) {
    switch (h) {
        case chFlat: return "z=0";
        case chOnCar: return "on the car";
        default: return "lagged";
    }
}

float SmoothWeight(float dt, float halfLife) {
    if (halfLife <= 0) return 1.0f;
    // The exponential makes the lag independent of the frame rate: at a half-life of 0.25 s, two
    // steps of 0.125 s close 29.3 % of the gap each and 50 % together, just as one step of 0.25 s
    // does.
    return 1.0f - std::exp(-0.6931471805599453f * dt / halfLife);
}

void SetCameraProjection(tRaceCamera& c, float originX, float originY) {
    V3D ax = ViewProject(MakeV3D(1, 0, 0)), ay = ViewProject(MakeV3D(0, 1, 0)), az = ViewProject(MakeV3D(0, 0, 1));
    c.axisX = {ax.x, ax.y};
    c.axisY = {ay.x, ay.y};
    c.axisZ = {az.x, az.y};
    c.originX = originX;
    c.originY = originY;
}

void StepCamera(tRaceCamera& c, float dt, const V3D& car, const V3D& velocity, const tTrackRoute& route,
                tCameraMode mode, tCameraHeight height) {
    // The look-ahead along the route.
    if (mode == cmLead && route.NodeCount() >= 2) {
        tRoutePos near;
        bool found = c.routeValid && route.LocateNear(car, c.routePos, 1, near);
        // The search around the last place can fail or end too far from the car, as after a jump;
        // the whole route is searched then.
        if (!found || !near.valid || near.distSq > kFarSq) found = route.Locate(car, near);
        c.routeValid = found && near.valid;
        if (c.routeValid) {
            c.routePos = near;
            c.routeDistance = near.distSq;
            tRoutePoint here, ahead;
            if (route.Advance(near, 0, here) && here.valid) {
                float along = std::max(0.0f, velocity.x * here.direction.x + velocity.y * here.direction.y);
                // Speed against the route counts as 0; 200 units/s along it looks 50 ahead, and
                // the cap is reached at 480.
                float look = std::min(0.25f * along, kMaxLookAhead);
                if (route.Advance(near, look, ahead) && ahead.valid) {
                    float wantX = ahead.position.x - here.position.x, wantY = ahead.position.y - here.position.y;
                    float w = c.snap ? 1.0f : SmoothWeight(dt, kLeadHalfLife);
                    c.leadX += (wantX - c.leadX) * w;
                    c.leadY += (wantY - c.leadY) * w;
                }
            }
        }
    } else {
        c.leadX = c.leadY = 0;
    }
    // The target on the screen.
    float tx = car.x + c.leadX, ty = car.y + c.leadY;
    float sx = c.originX + tx * c.axisX.x + ty * c.axisY.x;
    float sy = c.originY + tx * c.axisX.y + ty * c.axisY.y;
    if (mode == cmLocked || c.snap) {
        c.x = sx;
        c.y = sy;
    } else {
        float w = SmoothWeight(dt, kFollowHalfLife);
        c.x += (sx - c.x) * w;
        c.y += (sy - c.y) * w;
    }
    // The height.
    switch (height) {
        case chLagged: c.z = c.snap ? car.z : c.z + (car.z - c.z) * SmoothWeight(dt, kHeightHalfLife); break;
        case chFlat: c.z = 0; break;
        case chOnCar: c.z = car.z; break;
    }
}

void CameraScreenPosition(const tRaceCamera& c, float& sx, float& sy) {
    sx = c.x + c.z * c.axisZ.x;
    sy = c.y + c.z * c.axisZ.y;
}
