// What the headless simulation and the benchmark ask of the recorder and the car drawing,
// in the smallest form that runs until those units take their place. Each call keeps
// the name and the arguments of the call it stands for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "game/track/qvlevel.h"

class tGround;
class tRaceRoster;

// Car drawing for the benchmark: the four standard cars with their paints made ready, the car
// preview view for a yaw and a pitch, and one car drawn at a screen point.
void PrepareStandardCars();
M4 CarPreviewMatrix(float yawDeg, float pitchDeg);
void DrawRaceCar(int32_t standardCar, const M4& view, float x, float y, float heading, float size);
// The car size factor of the preview (pixels of a car at scale 1 on a 320-wide screen).
float CarSizeFactor();

// The menu's text and keys for the benchmark pages: a line of UI text at a screen point, a
// key of the back or select set pressed since the last call, and the wait for select.
void DrawUIText(const std::string& text, int32_t x, int32_t y);
bool BackOrSelectPressed();
void WaitForSelect();
