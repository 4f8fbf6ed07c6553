// The stage: every screen and every race is a play of up to two scenes, one at the back and one
// at the front (a race behind a pause menu, the title show behind the main menu, a page alone).
// A play fades in from black, runs one frame after another until a scene ends it with a result
// and a fade time, fades to black and returns the result to the code that started it.
//
// Three fade channels: 0 covers the whole picture (to and from black), 1 belongs to the back
// slot, 2 to the front slot. A level is 1 when fully shown; it moves toward its target at its
// rate, by at most 0.25 a frame, so that one long frame never jumps a fade.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/video/vetransition.h"

class tScreen;
class tStage;

enum tStageSlot : uint8_t { slBack = 0, slFront = 1 };

inline constexpr int32_t kNoResult = static_cast<int32_t>(0x80000000u);

// The base of every screen and race loop. A scene belongs to the code that made it; the stage
// only lends it a slot for a play.
class tScene {
public:
    virtual ~tScene() = default;
    // Its name in the log.
    virtual const char* ClassName() const { return "tScene"; }

    // Whether the scene is ready to play; called once (a scene played again is not reloaded).
    virtual bool Load() { return true; }
    virtual void Enter() {}
    virtual void HandleInput() {}
    virtual void Update(double seconds) { (void)seconds; }
    virtual void Draw() = 0;
    virtual void DrawOver() {}
    virtual void Shown() {}
    virtual void Leave() {}

    // Ends the running play (fadeOut below 0: the stage's default fade time).
    void EndPlay(int32_t result, float fadeOut);
    // Ends it at the stage's default end fade time.
    void EndPlayDefault(int32_t result);

    tStage* stage = nullptr;  // while it has a slot
    tStageSlot slot = slBack;
    bool loaded = false;
    bool reserved1 = false, reserved2 = false;
    // Draws its own transitions: the stage then draws no fades at all for the play.
    bool ownCovers = false;
    // While in a slot the asset loader may not spread loads over frames.
    bool wholeLoads = false;
};

struct tFadeChannel {
    float level = 1, target = 1, rate = 0;
};

class tStage {
public:
    virtual ~tStage() = default;

    // Plays the scenes (either may be null) until the play is over; fadeIn below 0 is the default
    // fade time. The result given to EndPlay, or kNoResult.
    int32_t Play(tScene* back, tScene* front, float fadeIn);
    // Ignored with no play running or one already ending.
    void EndPlay(int32_t result, float fadeOut);
    // Fades to black, runs the work once at black, fades back in over the same time.
    void ToBlackForWork(std::function<void()> work, float fadeTime);
    void StartFade(int channel, float target, float seconds);
    void FadeTo(int channel, float target, float seconds) { StartFade(channel, target, seconds); }
    float FadeLevel(int channel) const { return fades[channel].level; }
    bool FadingDown(int channel) const { return fades[channel].level > fades[channel].target; }
    bool Ending() const { return ending; }
    // The next frame counts as taking no time (after long work inside a frame).
    void Invalidate() { invalidated = true; }

    // The seconds since the last frame.
    virtual double FrameSeconds(bool invalidatedBefore) = 0;
    virtual void Present() = 0;
    // An outside reason to leave the play loop.
    virtual bool StopRequested() { return false; }
    virtual void DrawFades() {}
    virtual void PutUpBlack() {}
    virtual void BeginPlay() {}
    virtual void HandOverBlack() {}

    tScene* backScene = nullptr;
    tScene* frontScene = nullptr;
    tFadeChannel fades[3];
    std::function<void()> pendingWork;
    float workFadeTime = 0;
    float endFadeTime = 0;
    bool playing = false, ending = false, over = false, invalidated = false;
    bool blackUp = false;  // the screen already shows black from an earlier play
    bool ownCovers = false;
    int32_t result = kNoResult;
    float defaultFadeTime = 0.5f;
    float defaultEndFadeTime = 0.25f;
    float maxFadeStep = 0.25f;

protected:
    bool InputBlocked(const tScene& focus) const;

private:
    void Frame();
    void AdvanceFades(double seconds);
    void SettleFades();
    void PutScene(tScene* scene, tStageSlot slot);
    void RemoveScene(tStageSlot slot);
    tScene*& Slot(tStageSlot slot) { return slot == slBack ? backScene : frontScene; }
};

// The live-load context the stage names while a scene is on screen: the focus scene's class
// name (empty: none) and whether paced loads may run under it. The loaders listen through the
// hook.
using tLiveSceneHook = void (*)(const std::string& sceneName, bool pacedAllowed);
extern tLiveSceneHook LiveSceneHook;
const std::string& StageLiveScene();
bool StageLiveScenePaced();

// A stage on the screen object: its fades are drawn as screen brightness, screen transitions
// (covers) and the front layer's opacity.
class tScreenStage : public tStage {
public:
    explicit tScreenStage(tScreen* screen);
    void DrawFades() override;
    void PutUpBlack() override;
    void BeginPlay() override {}
    void HandOverBlack() override;

    tScreen* screen;
    // The back slot's fade and, with cover black, the fade to black: dissolves to black.
    tScreenTransition backCover, blackCover;
    // Channel 0 is drawn with the black cover instead of as screen brightness.
    bool coverBlack = false;
    uint8_t coverState = 0;  // 0 nothing applied, 1 brightness fade, 2 a cover

private:
    void ApplyCover(tScreenTransition& cover, int channel);
};

// Unit start of veStage: no hooks installed; the save-file set keeps its writes back while the
// live scene takes no paced loads.
void InitStage();
