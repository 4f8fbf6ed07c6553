// What drives a car each tick. The hold controller gives the same controls every tick until
// told otherwise; it stands in for every kind of driver a race has.
#pragma once
#include "game/sim/qvcar.h"

class tCarController {
public:
    explicit tCarController(tCar* car) : car_(car) {}
    virtual ~tCarController() = default;
    virtual void Drive(float dt) = 0;
    tCar* Car() const { return car_; }
    void Attach(tCar* car) { car_ = car; }

protected:
    tCar* car_;
};

class tHoldController : public tCarController {
public:
    explicit tHoldController(tCar* car) : tCarController(car) {}
    void Drive(float) override {
        tCarControls c{};
        c = hold;
        car_->controls = c;
    }
    tCarControls hold{};
};
