// What drives a car each tick: a controller writes the car's controls and its fire request and
// nothing else. The human controller reads the local player's driving actions (the keys and the
// joystick as they are bound), the hold controller holds one throttle (a test aid); the
// computer driver is tAIController.
#pragma once
#include "game/sim/qvcar.h"
#include "game/sim/qvracesettings.h"

class tCarController {
public:
    explicit tCarController(tCar* car) : car_(car) {}
    virtual ~tCarController() = default;
    // Clears the car's controls.
    virtual void Drive(float dt);
    tCar* Car() const { return car_; }
    // The roster rebuilt the car and keeps its driver.
    virtual void SetCar(tCar* car) { car_ = car; }

protected:
    tCar* car_;
};

class tHumanController : public tCarController {
public:
    tHumanController(tCar* car, const tControlSettings& settings) : tCarController(car), settings_(settings) {}
    void Drive(float dt) override;
    void SetHandBrake(bool on) { settings_.handBrake = on; }

private:
    tControlSettings settings_;
};

class tHoldController : public tCarController {
public:
    tHoldController(tCar* car, float holdThrottle) : tCarController(car), hold(holdThrottle) {}
    // Straight on at the held throttle, whatever keys are down.
    void Drive(float dt) override;
    float hold = 0;
};

// The controls of the driving actions over the current tick; human: the player's own car,
// where the autobrake takes the brake over.
void ReadControls(tCarControls& controls, bool human, const tControlSettings& settings);
