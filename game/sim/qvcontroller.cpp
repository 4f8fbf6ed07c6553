/*
 * Each controller clears the car's controls and then writes its own values, so nothing held in the
 * last tick carries over. The human one samples the bound actions through ReadControls.
 */
#include "game/sim/qvcontroller.h"

#include "game/ui/qvinputs.h"

void tCarController::Drive(float) {
    car_->controls = tCarControls{};
}

void ReadControls(tCarControls& controls, bool human, const tControlSettings& settings) {
    controls.steer = SteerValue();
    controls.accelerate = ActionValue(gaAccelerate);
    controls.brake = controls.brakeHeld = ActionValue(gaBrake);
    controls.handBrake = settings.handBrake ? ActionValue(gaHandBrake) : 0.0f;
    controls.autoBrake = 0;
    if (human && settings.autoBrake > 0) {
        // The brake key only lights the brake lamps; letting go of the throttle brakes.
        controls.brake = 0;
        // A setting of 40 brakes at 0.4, and the slightest throttle drops it to 0.
        if (controls.accelerate == 0) controls.autoBrake = float(settings.autoBrake) / 100.0f;
    }
}

void tHumanController::Drive(float dt) {
    tCarController::Drive(dt);
    ReadControls(car_->controls, true, settings_);
    // Several presses within one tick still make one request.
    car_->controls.fire = ActionTickPresses(gaSpecial) > 0 ? 1 : 0;
}

void tHoldController::Drive(float dt) {
    tCarController::Drive(dt);
    car_->controls.accelerate = hold;
}
