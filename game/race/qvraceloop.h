// The race loop: a race is a scene on the one stage. It sets the race up from a request, runs
// each frame as one measured clock step followed by as many fixed 1/120 s ticks as the time
// allows, draws the view over the track picture, takes the race keys and the pause menu, decides
// when the race is over and, on leaving, fills the request's outcome and frees the race.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vestage.h"
#include "game/race/qvhud.h"
#include "game/race/qvracecamera.h"
#include "game/race/qvracerecord.h"
#include "game/race/qvraceeffects.h"
#include "game/race/qvracescore.h"
#include "game/race/qvracestandins.h"
#include "game/render/qvcardraw.h"
#include "game/render/qvpropdraw.h"
#include "game/sim/qvraceroster.h"
#include "game/ui/qvgameui.h"

class tRaceTrack;

inline constexpr int32_t kOutcomeCars = 5;

struct tRaceOutcome {
    bool done = false;
    int32_t places[kOutcomeCars] = {};
    double finishTimes[kOutcomeCars] = {-1, -1, -1, -1, -1};
    bool out[kOutcomeCars] = {};
    tRaceScore score;
    int32_t recordRanks[kOutcomeCars] = {};
    int32_t specialsUsed = 0;
    int32_t stamp = 0;
};

struct tChampRace {
    tChassisList cars;
    std::vector<float> skills;
    tGridOrder grid;
    tStrings names;
    int32_t try_ = 0;
    // What a championship race tells the usage data while it runs: the race of the round (-1
    // outside a championship), hard mode and the player's driver ("" for the player's name).
    int32_t champRace = -1;
    bool hard = false;
    std::string driver;
    tRaceOutcome outcome;
};

// The request of a race loop made without one.
extern tChampRace DefaultChampRace;
// The roster of the race under way (null between races).
extern std::unique_ptr<tRaceRoster> RaceRoster;
// Set by a race: the program ends after it; the caller runs the same request again.
extern bool QuitAfterRace;
extern bool RestartRace;
// The program was started straight into a race (--skip-title, --race).
extern bool StartedIntoRace;
// The path of the last race's recording ("" when none was kept).
extern std::string LastRaceRecording;

// The fixed world-times record the race-over overlay shows under --results-bench.
tRaceScore ResultsBenchSample();

// ---- the frame clock ----
inline constexpr double kTickSeconds = 1.0 / 120.0;
inline constexpr double kMaxAccumulator = 13.0 / 120.0;
inline constexpr float kMaxFrameTime = 0.1f;

// The seconds between two clock readings; false (and 0) for a frame below 0 or of an hour or more.
bool ClockFrame(double previous, double now, double& frame);
// The frame time a frame publishes: 0 when frozen, else at most 0.1 s, times the slow-motion factor.
float PublishedFrameTime(double frame, bool frozen, float slowMotion);
// The accumulator after adding a published frame time, capped at 13/120 s.
double AccumulateFrame(double accumulator, float published);
// Takes the whole ticks out of the accumulator and returns their number.
int32_t TakeTicks(double& accumulator);

// The computer drivers' base skill: --aiskill / 100 when above 0, else the --ailevel level's.
float BaseDriverSkill(int32_t aiSkill, const std::string& aiLevel);
// The settings a race is built from, as the program's settings give them: the drivers' base
// skill from --aiskill and --ailevel, the controls, the props, the car drawing's quality.
tRaceSettings RaceSettingsFromConfig();
// "x,y[,deg]" into a place and a heading (radians); false for anything else.
bool ParseStartAt(const std::string& text, float& x, float& y, bool& hasHeading, float& heading);

class tRaceLoop : public tScene {
public:
    explicit tRaceLoop(tChampRace* request = nullptr);
    ~tRaceLoop() override;
    const char* ClassName() const override { return "tRaceLoop"; }

    // Plays the race on the stage (with FrontScene in front) until its play ended; the play's result.
    int32_t Play();
    void FillOutcome();
    // The usage-data packets of the race's start and end.
    void NoteTelemetryStart();
    void NoteTelemetryEnd();

    // ---- the scene ----
    bool Load() override;
    void Update(double seconds) override;
    void Draw() override;
    void DrawOver() override;
    void Shown() override;
    void Leave() override;

    // ---- what the kinds of race change ----
    virtual bool IsChampionship() const { return RaceMode == rmChampionship; }
    // A race driven on this machine or over the network: it counts in the usage data and its
    // recording becomes the last race's. The loops that play a recording back do neither.
    virtual bool RacesLive() const { return true; }
    virtual void MainLoopInit();
    virtual void ResetOutcome();
    virtual void BeginMode() {}
    virtual void LoadTrack();
    // The song the track's level names, unless the program started straight into the race.
    virtual void PickTrackMusic();
    virtual tRaceTrack* FinishTrackLoad();
    virtual bool TrackLoaded() const { return track_ != nullptr; }
    virtual void BuildRoster() = 0;
    virtual bool AllowsStartAt() const { return false; }
    // --hold: the player's car held straight on at that throttle percent (above 0).
    virtual void ApplyHoldOption(int32_t) {}
    virtual void PrepareStart() = 0;
    virtual void SetupCameras();
    // The minimap (a route of more than 2 nodes); an own race also opens its score table.
    virtual void PrepareOverlays();
    virtual void MakeTrackCanvas();
    virtual bool UsesCountdown() const { return false; }
    // Advances the countdown; the cars go at its end.
    virtual void UpdateCountdown();
    virtual void StartSession() {}
    virtual void OnMainLoopStart() {}
    virtual void BeforeFrame() {}
    virtual void NoteFrameTime();
    virtual bool IsFrozen() const;
    // Whether the race is held while the host page has lost the keyboard (the focus file).
    virtual bool HoldsOnKeyboardLoss() const { return false; }
    virtual void DriveFromSource() {}
    virtual void StepTicks();
    virtual void UpdateFinishSign() = 0;
    virtual void CloseAfterWinner();
    virtual void UpdateCamera();
    virtual void StepCamera();
    virtual void AfterCamera();
    virtual bool IsStill() const { return false; }
    virtual void DrawWorld();
    virtual void DrawCars();
    virtual void DrawHUD();
    virtual void DrawOverlays();
    virtual void AfterDraw() {}
    virtual void AfterFlip() {}
    virtual bool TakeRaceInput();
    virtual bool CanPause() const = 0;
    virtual bool LeaveRequested(bool canPause, bool backTaken) = 0;
    virtual void BeforeLeave();
    virtual bool ModeInput(const tKeyEvent&) { return false; }
    virtual void ApplyLeaveChoice(int32_t code);
    virtual void LogEndStats() {}
    // The special-bench and under-smoke lines of the race's end.
    virtual void LogBenchStats();
    // The scene played in front of the race (none).
    virtual tScene* FrontScene() const { return nullptr; }
    virtual void FreeRaceObjects() {}
    virtual void ClearKeys();
    virtual void DiscardKeys();
    virtual bool EndHook() const { return false; }
    virtual int32_t LocalCar() const { return 0; }
    virtual bool HasLink() const { return false; }
    virtual float FadeInTime() const { return 0.3f; }
    virtual bool FadesIn() const { return RaceMode == rmChampionship; }

    // ---- what tests and the race's parts read ----
    tChampRace& Request() { return *request_; }
    tRaceTrack* Track() const { return track_; }
    // The settings the race was set up with (taken from the program's settings at its load).
    const tRaceSettings& Settings() const { return settings_; }
    const tRaceCamera& Camera() const { return camera_; }
    float PublishedTime() const { return published_; }
    double Accumulator() const { return accumulator_; }
    bool Decided() const { return decided_; }
    const tCountdown& Countdown() const { return countdown_; }
    const tLapSign& LapSign() const { return lapSign_; }
    const tMinimap* Minimap() const { return minimap_.get(); }
    const tRaceHint* Hint() const { return hint_; }
    bool ControlsCardShown() const { return controlsCard_; }
    bool HelpShown() const { return helpShown_; }
    // The player's score as the race-over overlay shows it.
    const tRaceScore& WorldRecord() const { return worldRecord_; }
    bool Leaving() const { return leaving_; }
    bool PlayEnded() const { return playEnded_; }
    bool KeyboardLost() const { return keyboardLost_; }
    int32_t LeaveCode() const { return leaveCode_; }
    uint32_t FrameCount() const { return frames_; }
    // The lines the developer overlay stands above the race panel under --debug.
    std::vector<std::string> DeveloperLines();
    // The ticks the last frame ran and the microseconds they took.
    int32_t CatchUpTicks() const { return catchUpTicks_; }
    // Whether the pause menu or its captured view is up.
    static bool IsPaused();
    float slowMotion = 1.0f;

protected:
    void EndRacePlay();
    void RaceOverStep();
    // Holds the race when the keyboard is lost and lets it go when it is back.
    void FollowKeyboardFocus(bool lost);
    // The listener and each car's pan for the car sounds.
    void PlaceCarSounds();
    // The cars' models loaded and their drawing set up, one look per roster car; let go after
    // the roster (the tyres refer to the looks' shapes).
    void PrepareCarDrawing();
    void FreeCarDrawing();
    // A network race starts its recordings itself, when each race of its room starts.
    virtual void StartRecording();
    void EndRecording();
    // The score's bookkeeping at the race's end, while the recorder is still there.
    void EndScore();
    void DrawCountdownSign();
    // During the grid drop, the marker over the player's car once it has landed.
    void DrawPlayerMarker();
    // The hint and the controls card a race starts with.
    void ChooseStartCards();
    // The controls card takes every key while it shows; true when it took the frame's event.
    bool ControlsCardInput();
    void DrawDeveloperOverlays();
    // Shift+H and Shift+G: tyre heat's grip and the slip curve on and off, for every car.
    void TakeGripKeys();
    tSettingsCardState SettingsCard() const;
    // Where the cars were last drawn, picture rectangles (what they knock of the baked props).
    std::vector<tRect> CarRects() const;

    tChampRace* request_;
    tRaceSettings settings_;
    // The race track, lent by the track memory; parked at the race's end.
    tRaceTrack* track_ = nullptr;
    std::unique_ptr<tGround> ground_;
    int32_t player_ = 0;
    int32_t specialsAtStart_ = 0;
    // Clock.
    double previous_ = 0, now_ = 0, frameSeconds_ = 0, accumulator_ = 0, lastOverDraw_ = 0;
    double scheduledEnd_ = -1, totalFrameSeconds_ = 0;
    float published_ = 0, engineSeconds_ = 0;
    bool frozen_ = false;
    // Flags.
    bool waitingForAccelerate_ = false, pauseShown_ = false, leaving_ = false, playEnded_ = false;
    bool decided_ = false;
    bool keyboardLost_ = false, musicFadedOut_ = false;
    int32_t leaveCode_ = 0;
    uint32_t frames_ = 0;
    int32_t catchUpTicks_ = 0;
    double catchUpMicroseconds_ = 0;
    // Camera.
    tRaceCamera camera_;
    float cameraScreenX_ = 0, cameraScreenY_ = 0;
    int32_t cellX_ = 0, cellY_ = 0;
    // The race's recording.
    std::unique_ptr<tRaceRecorder> recorder_;
    // The HUD and the race's score as shown.
    tCountdown countdown_;
    tGridDrop gridDrop_;
    tLapSign lapSign_;
    tLandingSounds landingSounds_;
    std::unique_ptr<tMinimap> minimap_;
    // The hint of this race (none), the controls card before a profile's first start, F1's card.
    const tRaceHint* hint_ = nullptr;
    bool controlsCard_ = false, helpShown_ = false;
    float lastSteerAngle_ = 0;  // the player's steering angle at the last drawn frame
    tRaceScore worldRecord_;
    // Car drawing.
    std::unique_ptr<tResourceSet> carSet_;
    std::vector<std::unique_ptr<tCarLook>> looks_;
    tRaceEffects effects_;
    tPropDrawing propDrawing_;
};

// The local race: the player against the computer drivers.
class tOwnRace : public tRaceLoop {
public:
    using tRaceLoop::tRaceLoop;
    const char* ClassName() const override { return "tOwnRace"; }
    void BuildRoster() override;
    bool AllowsStartAt() const override { return true; }
    void ApplyHoldOption(int32_t holdPercent) override;
    void PrepareStart() override;
    void PrepareOverlays() override;
    bool UsesCountdown() const override { return true; }
    void UpdateFinishSign() override;
    // Not once the race is decided, nor in a championship once the player's car is home.
    bool CanPause() const override;
    bool LeaveRequested(bool canPause, bool backTaken) override;
    bool HoldsOnKeyboardLoss() const override;
};
