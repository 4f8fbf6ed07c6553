// The player scene: the car the player races in the championship, picked with the arrows beside
// the player's driver; confirming stores it in the profile.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "game/frontend/qvraceview.h"

class tPlayerScene : public tBoardScene {
public:
    tPlayerScene();
    const char* ClassName() const override { return "tPlayerScene"; }
    bool Load() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Paint(tPage& board) override;
    // Plays the scene: true when the player confirmed a car, false when they backed out.
    bool Run();
    int32_t Choice() const { return choice_; }

private:
    std::vector<int32_t> cars_;
    int32_t choice_ = 0;
    bool confirmed_ = false;
    std::unique_ptr<tDriverFace> face_;
};
