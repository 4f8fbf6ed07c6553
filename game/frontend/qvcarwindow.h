// The "SELECT YOUR CAR" window: the player's cars on a turntable that turns a whole turn for
// each car, the next car showing from the half turn on; run as a modal window over whatever
// screen opened it. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/verect.h"

class tPage;
class tResourceSet;
struct tCarLook;

inline constexpr float kTurntableAcceleration = 69.813f;  // radians a second, squared
inline constexpr float kTurntableTopSpeed = 10.472f;      // radians a second

struct tTurntable {
    float angle = 0, speed = 0, target = 0;
    bool settled = true;
    bool pushed = false;  // a direction drove it since it last settled
};

void InitTurntable(tTurntable& t);
// One step with a direction (-1, 0, +1); the cars it stepped past (signed): one each time the
// turntable passes a half turn.
int32_t UpdateTurntable(tTurntable& t, int32_t direction, float seconds);

struct tCarWindow {
    bool open = false;
    std::vector<int32_t> cars;  // indexes of the garage's cars
    int32_t position = 0;
    int32_t lastDrawn = -1;  // -1: draw again
    bool colourAllowed = false;
    bool colourAsked = false;
    tTurntable turntable;
    std::unique_ptr<tCarLook> look;
    int32_t lookCar = -1;
    std::unique_ptr<tResourceSet> set;
    uint32_t promptStyle = 0;
    tCarWindow();
    ~tCarWindow();
};

// False when there are no cars; car -1 is the garage's current car.
bool OpenCarWindow(tCarWindow& w, int32_t car, bool colourAllowed);
void CloseCarWindow(tCarWindow& w);
// One key event; true when the window is done (accepted tells select from back).
bool CarWindowInput(tCarWindow& w, bool& accepted);
// Each frame: the held direction drives the turntable at twice the frame time.
void CarWindowNext(tCarWindow& w, double seconds);
int32_t CarWindowSelected(const tCarWindow& w);
// The window drawn into a page of the screen's size (the car is drawn every frame on top).
void DrawCarWindow(tCarWindow& w, tPage& page);
// The selected car at the turntable's angle, its wheels' middle at (x, y) of the page.
tRect DrawCarWindowCar(tCarWindow& w, tPage& page, int32_t x, int32_t y);

// Runs the window until it is done; true when the car changed (car then holds it).
bool ShowCarWindow(int32_t& car);
// The window for the garage's current car, which becomes the one chosen; true when it changed.
bool PickPracticeCar();
