// The game's stage (one, made on first use on the current screen) and the scene of simple
// full-screen pages.
#pragma once
#include <memory>
#include <string>

#include "engine/ui/vestage.h"

class tPage;

class tQvxStage : public tScreenStage {
public:
    tQvxStage();
    // Re-points the stage at the current screen, runs the key frame and the frame-start hot keys,
    // and measures the frame on the engine clock.
    double FrameSeconds(bool invalidatedBefore) override;
    // The shared present step.
    void Present() override;
    bool StopRequested() override { return false; }
    void PutUpBlack() override;
    void BeginPlay() override;

    double lastFrameTime = 0;  // seconds of the engine clock
};

tQvxStage& GetQvxStage();
// Frees the game's stage (the unit clean-up of the program's end).
void FreeQvxStage();

// What the shared game UI (qvgameui) lends the stage and the page scenes: the present step,
// the frame-start hot keys, the meter's setting, the page canvas, the frame notes and the
// click. Select and back are the game actions.
struct tStageUI {
    void (*present)() = nullptr;
    void (*frameStartKeys)() = nullptr;
    void (*saveShowFps)() = nullptr;
    void (*setScreenCanvas)(tPage* picture) = nullptr;
    void (*noteFrameTime)(double seconds) = nullptr;
    void (*playClick)() = nullptr;
    bool (*selectOrBackPressed)() = nullptr;
};
extern tStageUI StageUI;

// A full-screen page: its picture (owned) is the screen's canvas; select or back ends the play.
class tPageScene : public tScene {
public:
    tPageScene(std::unique_ptr<tPage> picture, const std::string& traceName);
    ~tPageScene() override;
    const char* ClassName() const override { return "tPageScene"; }
    bool Load() override;
    void Enter() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Draw() override;

    std::unique_ptr<tPage> page;
    std::string traceName;  // at most 255 characters
};
