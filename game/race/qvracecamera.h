// The race camera: follows the player's car over the track picture, optionally looking ahead
// along the route, with its own lag in height. Screen positions are track-picture pixels.
#pragma once
#include <cstdint>

#include "engine/core/vemaths.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvtrackroute.h"

enum tCameraHeight : uint8_t { chLagged = 0, chFlat = 1, chOnCar = 2 };
// The height mode's name: "lagged", "z=0", "on the car".
const char* CameraHeightName(tCameraHeight h);

// The global camera modes (the camera mode comes from --camera).
extern tCameraMode RaceCameraMode;
extern tCameraHeight RaceCameraHeight;

struct tScreenAxis {
    float x = 0, y = 0;
};

struct tRaceCamera {
    float x = 0, y = 0, z = 0;      // screen x and y of the target, height
    float leadX = 0, leadY = 0;     // the look-ahead offset (world)
    tRoutePos routePos;             // route place of the target
    bool routeValid = false;
    float routeDistance = 0;        // squared distance of that place from the car
    tScreenAxis axisX, axisY, axisZ;  // the world axes on the screen
    float originX = 0, originY = 0;   // screen place of the world origin
    bool snap = false;
};

// 1 - exp(-ln 2 x dt / halfLife); 1 for a half-life of 0 or less.
float SmoothWeight(float dt, float halfLife);
// The projection of the world axes onto the picture, with the picture's own offset.
void SetCameraProjection(tRaceCamera& camera, float originX, float originY);
// One step of the camera towards the car over dt seconds.
void StepCamera(tRaceCamera& camera, float dt, const V3D& carPosition, const V3D& carVelocity,
                const tTrackRoute& route, tCameraMode mode, tCameraHeight height);
// Where the camera looks on the screen: its x and y lifted by its height along the z axis.
void CameraScreenPosition(const tRaceCamera& camera, float& sx, float& sy);
