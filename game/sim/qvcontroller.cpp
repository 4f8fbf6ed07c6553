#include "game/sim/qvcontroller.h"

#include <algorithm>

#include "engine/ui/vekeytime.h"

namespace {

// The driving keys at their defaults (left, right, up, down, Z, left Shift) until the
// bindings can move them.
constexpr uint8_t kSteerLeftKey = 0x4B, kSteerRightKey = 0x4D, kAccelerateKey = 0x48, kBrakeKey = 0x50;
constexpr uint8_t kSpecialKey = 0x2C, kHandBrakeKey = 0x2A;

tKeyStick& SteerStick() {
    static tKeyStick stick(0.1f, 0.05f);
    return stick;
}

// Right minus left, -1..1.
float SteerValue() {
    float s = SteerStick().Axis(kSteerLeftKey, kSteerRightKey);
    return std::max(0.0f, s) - std::max(0.0f, -s);
}

float ActionValue(uint8_t key) { return KeyTickHeldFraction(key); }

int32_t ActionTickPresses(uint8_t key) { return KeyTickPresses(key); }

}  // namespace

void tCarController::Drive(float) {
    car_->controls = tCarControls{};
}

void ReadControls(tCarControls& controls, bool human, const tControlSettings& settings) {
    controls.steer = SteerValue();
    controls.accelerate = ActionValue(kAccelerateKey);
    controls.brake = controls.brakeHeld = ActionValue(kBrakeKey);
    controls.handBrake = settings.handBrake ? ActionValue(kHandBrakeKey) : 0.0f;
    controls.autoBrake = 0;
    if (human && settings.autoBrake > 0) {
        // The brake key only lights the brake lamps; letting go of the throttle brakes.
        controls.brake = 0;
        if (controls.accelerate == 0) controls.autoBrake = float(settings.autoBrake) / 100.0f;
    }
}

void tHumanController::Drive(float dt) {
    tCarController::Drive(dt);
    ReadControls(car_->controls, true, settings_);
    car_->controls.fire = ActionTickPresses(kSpecialKey) > 0 ? 1 : 0;
}

void tHoldController::Drive(float dt) {
    tCarController::Drive(dt);
    car_->controls.accelerate = hold;
}
