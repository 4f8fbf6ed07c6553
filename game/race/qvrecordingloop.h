// The race loops that play a recording instead of simulating: tRecordingLoop places the cars
// from the samples, the props from the prop moves and the projectiles from the launches;
// tReplayWatch is the replay a player watches, with pause and seek; tPhotoFinishWatch re-watches
// the last moment of a photo finish in slow motion and freezes it; tTitleShow plays title
// recordings on a vignette behind the title menu. tPlayback is the playback itself, which runs
// headless as well. Main loop only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vemouse.h"
#include "game/race/qvraceloop.h"
#include "game/race/qvreplaylib.h"

class tGround;
class tLevel;
class tRaceReplay;

// ---- what a recording says of its race ----

struct tRecordedFinish {
    bool finished = false;
    double time = -1;    // race seconds
    int32_t sample = -1; // the first sample that has the car finished
};
using tRecordedFinishes = std::vector<tRecordedFinish>;

// When car c crossed the finish line, from the sample that first has it finished and the one
// before: the crossing of its axle line, else that sample's race time.
double SampleFinishTime(const tRaceReplay& replay, int32_t car, int32_t sample, const tGround& ground,
                        const tCarChassis& chassis);
// Every car's finish as the recording has it (cars built on the default chassis of their slot
// unless a chassis list is given).
tRecordedFinishes RecordedFinishes(const tRaceReplay& replay, const tGround& ground, const tChassisList& chassis = {});
// The finished cars in finishing order (ties in car order).
std::vector<int32_t> FinishOrder(const tRecordedFinishes& finishes);

// "" when the recording was made on the track's version of its map, else why it cannot play.
std::string RecordingMapMismatch(const tRaceReplay& replay, const tLevel* level);
// The test maps, whose recordings cannot be played.
bool IsTestMap(const std::string& track);

// ---- the photo finish ----

inline constexpr double kPhotoFinishGap = 0.1;
struct tPhotoFinish {
    bool found = false;
    int32_t winner = -1, second = -1;
    double gap = 0;
};
// The first two home have both finished and are not out, one is the player's car, and their
// times differ by less than 0.1 s.
tPhotoFinish FindPhotoFinish(const int32_t* places, const double* finishTimes, const bool* out, int32_t cars,
                             int32_t player);
// The same from a recording's own finishes.
tPhotoFinish FindRecordedPhotoFinish(const tRecordedFinishes& finishes, int32_t player);
// The tick (in quarter ticks) at which the car reaches the finish line, searched from 120 ticks
// before the tick of its finish time by the side of the line its sampled position lies on; the
// recording's last tick when it never does.
double PhotoStopTick(const tRaceReplay& replay, const tGround& ground, int32_t car, double finishTime);
// The recording's tick at a race time, from the samples around it.
double TickAtRaceTime(const tRaceReplay& replay, double raceTime);

// ---- the playback ----

// Ticks a frame's playback catches up at most; a frame never moves the playback further on.
inline constexpr int32_t kCatchUpTicks = 13;

class tPlayback {
public:
    void Begin(const tRaceReplay& replay, tRaceRoster& roster, const tGround& ground, const tRaceTrack* track);
    // The playback time moved by ticks (at most kCatchUpTicks), kept at the last tick, which
    // pauses it. The time before the move.
    double Advance(double ticks);
    // Ticks after previous up to the playback time: launches fired, the samples' events and
    // finishes taken, the cars stepped through their samples, the particles stepped once.
    void CatchUp(double previous, int32_t followed, bool effectSounds);
    // The props and the cars exactly at the playback time; seconds is this frame's.
    void Place(float seconds);
    // Moves the playback: the cursors start again, the race events, the particles and the cars'
    // specials are reset.
    void MoveTo(double tick);

    const tRaceReplay& Replay() const { return *replay_; }
    double StartTick() const { return startTick_; }
    double LastTick() const { return lastTick_; }
    double TickSeconds() const { return tickSeconds_; }
    const tRecordedFinishes& Finishes() const { return finishes_; }
    int32_t LaunchesFired() const { return fired_; }
    int32_t LaunchesCounted() const { return counted_; }
    // The ticks the catch-ups ran in all.
    int64_t TicksRun() const { return ticksRun_; }

    double time = 0;  // in ticks of the recording
    bool paused = false;
    bool withoutSpecials = false, withoutCars = false;

private:
    void TakeSamplesUpTo(double tick, bool effects);
    void TakeLaunchesUpTo(double tick, bool effects);
    void PlaceProps(double tick);
    // The dust and spray of car c at a tick run, from its sample.
    void TickEffects(int32_t c, const tPlyCarState& s);

    const tRaceReplay* replay_ = nullptr;
    tRaceRoster* roster_ = nullptr;
    const tGround* ground_ = nullptr;
    const tRaceTrack* track_ = nullptr;
    double startTick_ = 0, lastTick_ = 0, tickSeconds_ = 1.0 / 120.0;
    int32_t nextSample_ = 0;
    size_t nextLaunch_ = 0;
    int32_t fired_ = 0, counted_ = 0;
    int64_t ticksRun_ = 0;
    std::vector<int32_t> firedTick_;
    tRecordedFinishes finishes_;
    // Each car's special as the playback began, put back on a move; its spray's debt, and
    // whether it was in the air at the last tick run.
    std::vector<std::array<uint8_t, 8>> specialsAtBegin_;
    std::vector<float> sprayDebt_;
    std::vector<uint8_t> airborne_;
    // The prop moves of each prop, in sample order.
    std::vector<std::vector<size_t>> propMoves_;
};

// ---- the loops ----

// The recording the next recording loop plays (the command line's --replay, or the one the front
// end loaded). The loops do not own it.
extern tRaceReplay* LoadedRecording;

class tRecordingLoop : public tRaceLoop {
public:
    explicit tRecordingLoop(tRaceReplay* replay = nullptr, tChampRace* request = nullptr);
    const char* ClassName() const override { return "tRecordingLoop"; }
    bool RacesLive() const override { return false; }

    void ResetOutcome() override {}
    void BeginMode() override;
    tRaceTrack* FinishTrackLoad() override;
    void PickTrackMusic() override {}
    void BuildRoster() override;
    void PrepareStart() override;
    void PrepareOverlays() override {}
    void DriveFromSource() override;
    void StepTicks() override {}
    void UpdateFinishSign() override {}
    void CloseAfterWinner() override {}
    void StepCamera() override;
    void DrawCars() override;
    void DrawOverlays() override {}
    bool CanPause() const override { return false; }
    bool LeaveRequested(bool canPause, bool backTaken) override;
    void BeforeLeave() override {}
    int32_t LocalCar() const override { return replay_ ? replay_->PlayerCar() : 0; }

    // The recording loop's own operations.
    virtual void PlaybackSounds();
    virtual void PickFollowedCar();
    virtual void StartPosition();
    virtual void AdvancePlayback();
    virtual bool IsPlaybackPaused() const { return playback_.paused; }
    virtual bool PlaysEffectSounds() const { return false; }

    tPlayback& Playback() { return playback_; }
    const tPlayback& Playback() const { return playback_; }
    int32_t FollowedCar() const { return followed_; }
    float EngineLevel() const { return engineLevel_; }
    // Why the recording was refused ("" when it plays).
    const std::string& Refusal() const { return refusal_; }

protected:
    void StartRecording() override {}
    tRaceReplay* replay_;
    tPlayback playback_;
    int32_t followed_ = 0;
    float engineLevel_ = 1.0f;
    bool snapCamera_ = false;
    std::string refusal_;
};

inline constexpr double kReplayStepSeconds = 5.0;
inline constexpr double kReplayHudSeconds = 2.0;

class tReplayWatch : public tRecordingLoop {
public:
    using tRecordingLoop::tRecordingLoop;
    const char* ClassName() const override { return "tReplayWatch"; }
    void BeginMode() override;
    void DrawOverlays() override;
    bool ModeInput(const tKeyEvent& event) override;
    bool PlaysEffectSounds() const override { return true; }
    // The seek bar's position p (0..1) taken: the playback moves there.
    virtual void Seek(double p);
    // Moves the playback, as every key and seek does.
    void MoveTo(double tick);
    // The replay HUD is shown until this time (seconds of the watch).
    double HudUntil() const { return hudUntil_; }
    // The share (0..1) of the HUD slid away.
    double HudSlide() const;

    // The seek bar on the screen (pixels of the view), where it stands this frame.
    tRect SeekBar() const;

protected:
    void ShowHud() { hudUntil_ = watchSeconds_ + kReplayHudSeconds; }
    void AdvancePlayback() override;
    // The mouse on the seek bar: a click on it, and dragging while held, seeks there.
    void PointerSeek();
    double hudUntil_ = 0, watchSeconds_ = 0;
    tPointer pointer_;
    bool dragging_ = false;
};

inline constexpr double kPhotoSlowMotion = 0.1;
inline constexpr int32_t kPhotoStripLines = 62;
inline constexpr double kPhotoDevelopSeconds = 0.2333;
inline constexpr double kPhotoPromptSeconds = 1.0;

class tPhotoFinishWatch : public tReplayWatch {
public:
    // The race's winner and the car second home, and the winner's finish time.
    tPhotoFinishWatch(tRaceReplay* replay, const tPhotoFinish& photo, double winnerTime, tChampRace* request = nullptr);
    const char* ClassName() const override { return "tPhotoFinishWatch"; }
    void BeginMode() override;
    void UpdateCamera() override;
    void DrawOverlays() override;
    bool ModeInput(const tKeyEvent& event) override;
    void Seek(double) override {}
    void StartPosition() override;
    void AdvancePlayback() override;
    bool IsPlaybackPaused() const override { return true; }
    bool PlaysEffectSounds() const override { return false; }

    double StopTick() const { return stopTick_; }
    double FrozenAt() const { return frozenAt_; }
    bool PromptUp() const;
    // "%s WINS BY %.3f S"
    std::string WinsText() const;

private:
    tPhotoFinish photo_;
    double winnerTime_ = 0, stopTick_ = 0;
    double frozenAt_ = -1;
    V3D watch_{};
    std::unique_ptr<tPage> strip_;
};

// A title run, owned by the title menu: what the title show plays and how.
struct tTitleRun {
    bool canvasAlone = false, fromGiven = false, toGiven = false, watchGiven = false;
    tScene* frontScene = nullptr;
    double from = 0, to = 0;
    float watchX = 0, watchY = 0;
    std::string vignette, track;
    // The title list's row the run was made from.
    tTitleRow row;
    // Told the seconds left to the run's end, 0 when the show stops.
    std::function<void(double)> progress;
    // The track's banner, each frame the show moves (reset: back on the game's name, as the show
    // starts and starts again).
    std::function<void(tRaceTrack&, bool reset)> banner;
    // A roster made ahead, taken over by the show when there.
    std::unique_ptr<tRaceRoster> roster;
    // When the menu's last frame was shown (GetSec), -1 unknown.
    double menuLastFrame = -1;
    // The title track the run plays on, loaded by the title (none: the race track of "track" is
    // loaded as a race's would be).
    tRaceTrack* titleTrack = nullptr;
    // The title rotation: a step of its preload each frame, told the seconds left before the
    // next swap; at the run's end the swap, true when the next run is ready (the show then ends
    // for it), else the run loops.
    std::function<void(double)> preload;
    std::function<bool()> swap;
};

// The next title row taken off the finder's list, its recording loaded and the run filled from
// the row; none when the finder has no rows or the recording does not load (the title shows its
// still picture then).
std::unique_ptr<tRaceReplay> PickTitleRecording(tTitleFinder& finder, tTitleRun& run);

class tTitleShow : public tRecordingLoop {
public:
    tTitleShow(tRaceReplay* replay, tTitleRun& run);
    const char* ClassName() const override { return "tTitleShow"; }
    void Enter() override;
    void BeginMode() override;
    void LoadTrack() override;
    tRaceTrack* FinishTrackLoad() override;
    bool TrackLoaded() const override;
    void BuildRoster() override;
    void PrepareStart() override;
    void SetupCameras() override;
    void OnMainLoopStart() override;
    void BeforeFrame() override;
    bool IsFrozen() const override { return false; }
    void DriveFromSource() override;
    void UpdateFinishSign() override;
    void UpdateCamera() override;
    bool IsStill() const override { return still_; }
    void DrawOverlays() override;
    void AfterFlip() override;
    bool TakeRaceInput() override;
    void ClearKeys() override {}
    void DiscardKeys() override {}
    void LogBenchStats() override;
    bool FadesIn() const override { return false; }
    tScene* FrontScene() const override { return run_.frontScene; }
    void PickFollowedCar() override;
    void StartPosition() override;
    void AdvancePlayback() override;

    double ShowEnd() const { return showEnd_; }
    int32_t Loops() const { return loops_; }
    const std::vector<std::string>& ResetMarks() const { return marks_; }
    bool VignetteFailed() const { return vignetteFailed_; }
    // The show ended for the next run of the title rotation.
    bool Swapped() const { return swapped_; }

private:
    void ResetForNextLoop();
    void RollCarsIn();
    tTitleRun& run_;
    double showEnd_ = 0, rollStart_ = 0, lastFrame_ = -1;
    bool still_ = false, vignetteFailed_ = false, firstFrame_ = true, swapped_ = false;
    int32_t loops_ = 0, shownFrames_ = 0;
    std::vector<std::string> marks_;
};

// After an own race: when its outcome is a photo finish, the race's recording (the last race's)
// is loaded and its photo finish played. False when there was none to play.
bool PlayPhotoFinishOf(const tRaceOutcome& outcome, int32_t player);

// ---- the command line ----

// --replay: loads the named recording (the reader's errors; a recording of a test map is a user
// error), logs "replay: %s -- %s" and keeps it as the loaded recording.
tRaceReplay& LoadCommandLineRecording(const std::string& path);
// The command line's recording, or none; and letting it go.
tRaceReplay* CommandLineRecording();
void ForgetCommandLineRecording();
// Plays the command line's recording as a replay watch, or with --photo as its photo finish;
// a recording refused for its map raises the user error that says why.
void RunCommandLineReplay(tRaceReplay& replay, bool photo);
