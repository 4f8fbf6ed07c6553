/*
 * Runs one race from loading to clean-up. Load builds the track, ground, roster, cameras, cars,
 * props and effects in an order where later steps read earlier ones. A frame is split over Update,
 * Draw, DrawOver and Shown, and the last of these takes the input. Update turns clock time into
 * published time and whole simulation ticks, so a frozen race stands still while the drawing goes
 * on. Leave closes score, recording and telemetry while the roster still exists, then frees it.
 * tOwnRace supplies the local race's roster, scoring and pause rules.
 */
#include "game/race/qvraceloop.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "engine/resources/veresources.h"
#include "engine/video/vesplat.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "game/content/qvgarage.h"
#include "game/content/qvmusic.h"
#include "game/content/qvresources.h"
#include "game/diag/qvracetimings.h"
#include "game/net/qvnetdraw.h"
#include "game/race/qvattract.h"
#include "game/race/qvpausemenu.h"
#include "game/race/qvraceload.h"
#include "game/race/qvraceover.h"
#include "game/race/qvworldtimes.h"
#include "game/render/qvedgeaa.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvprofile.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvpowers.h"
#include "game/sound/qvcarsound.h"
#include "game/sound/qvsfxtable.h"
#include "game/diag/qvgamefeedback.h"
#include "game/shell/qvstart.h"
#include "game/diag/qvtelemetry.h"
#include "game/render/qvcardraw.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"
#include "platform/pc/runtime.h"

// The request a race loop falls back on when it is created without one, so request_ is not null.
tChampRace DefaultChampRace;
std::unique_ptr<tRaceRoster> RaceRoster;
// Raised when the window closes, when the results bench has shown its frames, and when a race the
// program started into is left without a restart.
bool QuitAfterRace = false;
bool RestartRace = false;
bool StartedIntoRace = false;
std::string LastRaceRecording;

namespace {

// A clock step of an hour or more is taken for a fault of the clock and not for a slow frame.
constexpr double kLongestFrame = 3600.0;
// The other cars get this long to come home after the first finisher of a championship race.
constexpr double kChampionshipCloseSeconds = 10.0;
// A championship race may be left without an outcome up to this race time; the pause menu is told
// so when it opens.
constexpr double kFreeExitSeconds = 10.0;
constexpr float kEndFade = 0.3f;
constexpr float kStartAlongRoute = 64.0f;
// The longest frame that counts as a good one, for the slow-frame total.
constexpr double kSlowFrame = 0.1;
// How far ahead the countdown's sounds are placed on the mixer.
constexpr double kCountSoundLead = 0.1;
// The minimap's box in the view's corner.
constexpr int32_t kMinimapW = 72, kMinimapH = 56;
// The grip hot keys' scan codes.
constexpr uint8_t kKeyG = 0x22, kKeyH = 0x23;
// The cars still racing are shown this long after the player finished.
constexpr double kWaitingAfter = 2.0;
// How far to the sides a car at the view's edge is heard.
constexpr float kCarPanWidth = 0.5f;

double HeapKB() { return static_cast<double>(pc::HeapUsedBytes()) / 1024.0; }

}  // namespace

// ---- the frame clock ----

bool ClockFrame(double previous, double now, double& frame) {
    // Gives the time since the last frame. A step backwards, a NaN or an hour and more become 0
    // with a false result, so one bad clock reading costs a frame without motion instead of
    // throwing the race forward.
    frame = now - previous;
    if (frame < 0 || frame >= kLongestFrame || std::isnan(frame)) {
        frame = 0;
        return false;
    }
    return true;
}

// The cap comes before the slow motion factor, so a very long frame makes the race run slower
// instead of asking for a flood of ticks. A frozen race publishes 0, which stops whatever moves by
// published time.
float PublishedFrameTime(double frame, bool frozen, float slowMotion) {
    if (frozen) return 0;
    return static_cast<float>(std::min(frame, double(kMaxFrameTime))) * slowMotion;
}

// The ceiling limits how many ticks one frame can be asked to catch up; time beyond it is lost to
// the race.
double AccumulateFrame(double accumulator, float published) {
    return std::min(accumulator + double(published), kMaxAccumulator);
}

// Takes whole ticks out of the accumulator and leaves the rest for the next frame: 2.5 ticks'
// worth gives 2 and keeps half a tick, by which StepTicks then extrapolates the cars.
int32_t TakeTicks(double& accumulator) {
    int32_t n = 0;
    // A hair of slack so that 13 ticks' worth of time gives 13 ticks despite rounding.
    while (accumulator >= kTickSeconds - 1e-12) {
        accumulator -= kTickSeconds;
        n++;
    }
    // The slack can leave a tiny negative rest, which must not reach the extrapolation as a step
    // back in time.
    if (accumulator < 0) accumulator = 0;
    return n;
}

// A skill above 0 is a percentage and wins over the level's name: 80 gives 0.8 whatever the level
// says. A name outside the four ends in the error.
float BaseDriverSkill(int32_t aiSkill, const std::string& aiLevel) {
    if (aiSkill > 0) return float(aiSkill) / 100.0f;
    if (aiLevel == "rookie") return 0.25f;
    if (aiLevel == "amateur") return 0.5f;
    if (aiLevel == "pro") return 0.75f;
    if (aiLevel == "ace") return 0.95f;
    Error("--ailevel must be rookie, amateur, pro or ace");
}

tRaceSettings RaceSettingsFromConfig() {
    const tQuorvexConfig& c = QuorvexConfig;
    tRaceSettings s;
    s.assetPrefix = c.assetPrefix;
    s.drivers.baseSkill = BaseDriverSkill(c.aiSkill, c.aiLevel);
    s.drivers.dynamicBand = c.dynBand;
    s.grip = tGripRules{c.heatGripOn, c.slipCurveOn};
    // The automatic brake is passed through as configured, while the hand brake depends on the
    // grip rules; TakeGripKeys has to keep the same tie when it switches the slip curve.
    s.controls.autoBrake = c.autoBrake;
    // The hand brake does nothing without the slip curve.
    s.controls.handBrake = c.slipCurveOn;
    s.props.stress = c.propStress;
    s.props.route = c.props;
    s.props.none = c.noProps;
    s.props.every = c.propEvery;
    s.drawing = HandedSettings.display.cars;
    s.specials.special = c.special;
    s.specials.full = c.specialFull;
    s.specials.refill = c.specialRefill;
    // Replays and the special bench keep the chassis as it is when the configuration sets a
    // special.
    s.specials.keepChassis = !c.replayFile.empty() || !c.specialBench.empty();
    ParseSirenLab(c.sirenLab, s.specials.sirenLook, s.specials.sirenLabTick);
    ParsePullOver(c.pullOver, s.specials.pullOver);
    s.loadMark = LoadMark;
    return s;
}

// Reads "x,y" or "x,y,degrees". "120,45,90" gives x 120, y 45 and a heading of 1.571 radians; with
// two parts the heading is 0 and hasHeading false. On failure the four results are left untouched,
// since they are written after the last check.
bool ParseStartAt(const std::string& text, float& x, float& y, bool& hasHeading, float& heading) {
    tStrings parts;
    std::string rest = text, left, right;
    while (SplitAt(rest, ',', left, right)) {
        parts.push_back(left);
        rest = right;
    }
    // The loop stops at the last comma, so the text behind it is added here; a text without a
    // comma ends as one part and is refused by the count.
    parts.push_back(rest);
    if (parts.size() < 2 || parts.size() > 3) return false;
    double v[3] = {};
    for (size_t i = 0; i < parts.size(); i++)
        if (!TryStrToFloat(Trim(parts[i]), v[i]) || !std::isfinite(v[i])) return false;
    x = float(v[0]);
    y = float(v[1]);
    hasHeading = parts.size() == 3;
    heading = hasHeading ? float(v[2] * kPi / 180.0) : 0.0f;
    return true;
}

// ---- the race loop ----

tRaceLoop::tRaceLoop(tChampRace* request) : request_(request ? request : &DefaultChampRace) {}

tRaceLoop::~tRaceLoop() = default;

bool tRaceLoop::IsPaused() { return PauseMenu().IsUp() || PauseMenu().HasView(); }

// Runs the whole race through the stage and returns its result. playEnded_ has to be cleared
// first, because EndRacePlay ignores calls while it is set and the race could then not be ended.
int32_t tRaceLoop::Play() {
    playEnded_ = false;
    float fade = FadeInTime();
    tQvxStage& stage = GetQvxStage();
    int32_t result = stage.Play(this, FrontScene(), fade);
    stage.HandOverBlack();
    return result;
}

void tRaceLoop::MainLoopInit() {
    BeginMode();
    LoadMark("mainLoop");
    Info("Main Loop Init");
    recorder_.reset();
    decided_ = false;
    ResetOutcome();
    ResetRaceOver();
    // The results bench shows made-up numbers from the first frame on; a real race starts with an
    // empty score that RaceOverStep fills in.
    worldRecord_ = StartSwitches.resultsBenchFrames > 0 ? ResultsBenchSample() : tRaceScore();
    if (RacesLive()) LastRaceRecording.clear();
    // A negative time means that no end is scheduled; TakeRaceInput compares it with the published
    // seconds.
    scheduledEnd_ = -1;
    ClearKeys();
    leaving_ = false;
    leaveCode_ = 0;
}

void tRaceLoop::ResetOutcome() { request_->outcome = tRaceOutcome(); }

void tRaceLoop::LoadTrack() {
    // The race's sounds and cars with the queued track, loaded in steps.
    track_ = LoadRaceAssets(false, false);
}

// A track that did not finish loading is dropped to null, so the pointer alone tells whether there
// is a track.
tRaceTrack* tRaceLoop::FinishTrackLoad() {
    if (track_ && !track_->Loaded()) track_ = nullptr;
    return track_;
}

// The order matters: the ground needs the track, the roster needs the settings and the ground,
// cameras and sounds need the placed cars, and the effects need the looks. A false result comes
// back right after the track load, before the roster and the cars are built.
bool tRaceLoop::Load() {
    MainLoopInit();
    TelemetryMarkLoadStart();
    // The track.
    TimerStart("race_load");
    LoadTrack();
    TimerStop("race_load");
    LoadMark("race assets");
    FinishTrackLoad();
    if (!TrackLoaded()) return false;
    LoadMark("track picked");
    PickTrackMusic();
    ground_ = std::make_unique<tTrackGround>(*track_);
    // The copy renderer: the screen's page mode stays off.
    if (Screen) Screen->pageMode = pmDirect;
    LoadMark("renderer");
    LoadMark("car sounds");
    // The race's settings, then the roster built from them.
    settings_ = RaceSettingsFromConfig();
    BuildRoster();
    player_ = RaceRoster->PlayerCar();
    LoadMark("roster");
    // Remembered so that FillOutcome and the telemetry can give the uses of this race alone: a
    // count of 5 here and 8 at the end makes 3.
    specialsAtStart_ = RaceRoster->Car(player_).uses;
    // A moved start.
    if (!QuorvexConfig.at.empty()) {
        float x = 0, y = 0, heading = 0;
        bool hasHeading = false;
        if (!ParseStartAt(QuorvexConfig.at, x, y, hasHeading, heading)) Error("--at needs x,y[,deg]");
        if (AllowsStartAt()) {
            tCar& car = RaceRoster->Car(player_);
            car.position.x = x;
            car.position.y = y;
            // World z grows downwards, so subtracting the ride height lifts the car above the
            // ground at its new place.
            car.position.z = track_->HeightAtWorld(car.position) - car.Chassis().rideHeight;
            if (hasHeading) car.heading = heading;
        }
    }
    ApplyHoldOption(QuorvexConfig.hold);
    // The grid, the cameras, and the cars' sounds and drawing.
    PrepareStart();
    SetupCameras();
    PrepareCarSounds(*RaceRoster);
    PrepareCarDrawing();
    PrepareOverlays();
    // The props (the stride of --prop-every is the prop step's own).
    ClearProps();
    // Earlier props are cleared first, so these are the props of this race and no others.
    PlaceRaceProps(*ground_, settings_);
    InfoF("track: %s up, %.1f MB free",
          {track_->Name(), double(pc::HeapFreeBytes() + pc::DpmiFreeBytes()) / 1048576.0});
    LoadMark("track props");
    // The movable props stand on the picture before the canvas is first restored from it.
    if (Screen) propDrawing_.Setup(*track_, settings_.assetPrefix);
    MakeTrackCanvas();
    LoadMark("depth plane");
    // Comes after PrepareCarDrawing, because the stains are built on the looks made there and the
    // effects keep a reference to them.
    effects_.Setup(*track_, *RaceRoster, looks_, player_, EffectSettingsFromConfig());
    CreateTimers({"frame", "resync", "dodge", "shift", "retire", "shiftwait", "upload", "strips", "cells", "capture"});
    // The start state: the cars let go, the key timing in step.
    waitingForAccelerate_ = false;
    countdown_.Begin(UsesCountdown());
    gridDrop_ = tGridDrop();
    lapSign_ = tLapSign();
    landingSounds_ = tLandingSounds();
    ChooseStartCards();
    // The cars stay frozen in the roster while the count runs and are released by UpdateCountdown.
    // Without a countdown they are free from the first tick.
    RaceRoster->SetFrozen(countdown_.Running());
    KeyTimeResync();
    LoadMark("sign, laps");
    // The clock is measured again over the ticks since the start, once a run.
    static bool clockRefined = false;
    // The static flag outlives the race object, so a second race in the same run skips the
    // measurement.
    if (!clockRefined) {
        clockRefined = true;
        CheckCpuHz(true);
        LoadMark("clock refined");
    }
    StartSession();
    // The first frame.
    previous_ = GetSec();
    // Time left over from an earlier race would otherwise turn into ticks in the first frame.
    accumulator_ = 0;
    ResetRaceTimings(tRaceCounters{});
    // The recording starts after the roster, the props and the start position are settled, since
    // its setup names the cars and reads the props.
    StartRecording();
    if (RacesLive()) NoteTelemetryStart();
    OnMainLoopStart();
    LoadMark("frame loop");
    InfoF("race: %.0f KB on the heap at the first frame", {HeapKB()});
    if (HoldsOnKeyboardLoss()) (void)FocusLost(GetSec());
    return true;
}

// Picks the cards shown at the start. A hint counts as seen as soon as it is chosen, not when the
// player closes it, while the controls card is noted when it is closed.
void tRaceLoop::ChooseStartCards() {
    helpShown_ = false;
    const tCar& car = RaceRoster->Car(player_);
    const bool hasSpecial = car.special && car.special->Kind() != spNone;
    hint_ = UsesCountdown() ? ChooseRaceHint(IsChampionship(), request_->try_, QuorvexConfig.hints, HasProfile(), hasSpecial,
                                             Profile().hintsseen)
                            : nullptr;
    if (hint_) {
        InfoF("hint: %s", {std::string(hint_->name)});
        ProfileHintSeen(hint_->name);
    }
    // The controls card: an own race started from the menus and driven by the player, once a
    // profile (nobody answers it under --autopilot).
    controlsCard_ = UsesCountdown() && !HasLink() && !StartedIntoRace && !QuorvexConfig.autopilot &&
                    StartSwitches.resultsBenchFrames <= 0 &&
                    ControlsCardDue(HasProfile(), QuorvexConfig.hints, Profile().hintsseen);
    if (controlsCard_) Info("controls card shown");
}

// While the card is up it takes each input event, so a true result also comes back for keys that
// do nothing. Select closes the card; Back closes it too and turns the hints off for good.
// IsFrozen holds the race until then.
bool tRaceLoop::ControlsCardInput() {
    if (!controlsCard_) return false;
    // Select wins when one event stands for both actions, so the hints are not switched off by
    // accident.
    const bool go = ActionPressed(gaSelect), off = !go && ActionPressed(gaBack);
    if (go || off) {
        controlsCard_ = false;
        ProfileHintSeen(kControlsSeen);
        InfoF("controls card closed%s", {std::string(off ? ", hints off" : "")});
        if (off) {
            QuorvexConfig.hints = false;
            SaveSetting("hints", "0");
        }
    }
    return true;
}

void tRaceLoop::PrepareOverlays() {
    minimap_.reset();
    // A route of two nodes or fewer gets no minimap; the null pointer also disables the map key
    // and the drawing.
    if (track_->Route().NodeCount() > 2) minimap_ = std::make_unique<tMinimap>(*track_, kMinimapW, kMinimapH);
}

// Moves the count on by published time, so a pause holds it. While Update gives false the sign is
// repainted just when the stage changes; a true result paints it once more and lets the cars go.
// The lead time lets the sounds be placed before they are due.
void tRaceLoop::UpdateCountdown() {
    if (!countdown_.Update(published_, frozen_, kCountSoundLead)) {
        if (countdown_.StageChanged()) DrawCountdownSign();
        return;
    }
    DrawCountdownSign();
    RaceRoster->SetFrozen(false);
    InfoF("go: cars released %.2f s into the count, at tick %d", {countdown_.Time(), SimTick});
}

// The text is painted into the track picture itself, so the sign's rectangle has to be marked
// stale for the canvas to fetch it again. A track without a sign cloth or a picture is passed
// over.
void tRaceLoop::DrawCountdownSign() {
    if (!track_ || track_->SignCloth() < 0 || !track_->Picture()) return;
    track_->PaintSignText(track_->SignCloth(), CountdownText(countdown_.Stage()));
    if (Screen) Screen->MarkDirty(track_->Signs().fields[size_t(track_->SignCloth())].rect, csStale | csUpload);
}

void tRaceLoop::PickTrackMusic() {
    const tLevel* level = track_ ? track_->Level() : nullptr;
    // A race the program started into keeps its music, as does a track whose level names no song.
    if (StartedIntoRace || !level || level->song.empty()) return;
    PlayNamedSong(level->song, track_->Name());
}

// Places the camera before the first frame: at the first spawn point or, when the route can be
// followed, 64 units further along it. The height comes from the ground at that point.
void tRaceLoop::SetupCameras() {
    const tLevel* level = track_->Level();
    V3D start = MakeV3D(0, 0, 0);
    if (level && !level->spawns.empty()) start = MakeV3D(float(level->spawns[0].x), float(level->spawns[0].y), 0);
    const tTrackRoute& route = track_->Route();
    if (route.NodeCount() > 1) {
        tRoutePos at;
        tRoutePoint ahead;
        if (route.Locate(start, at) && route.Advance(at, kStartAlongRoute, ahead) && ahead.valid)
            start = MakeV3D(ahead.position.x, ahead.position.y, 0);
    }
    start.z = track_->HeightAtWorld(start);
    tPoint origin = track_->ProjectToPicture(MakeV3D(0, 0, 0));
    camera_ = tRaceCamera();
    SetCameraProjection(camera_, float(origin.x), float(origin.y));
    // With snap set, a step of 0 seconds still puts the camera right on the start point; without
    // it the weight would be 0 and nothing would move.
    camera_.snap = true;
    ::StepCamera(camera_, 0, start, V3D{}, route, RaceCameraMode, RaceCameraHeight);
    // The route place belongs to the start point and not to the car, so it is thrown away and the
    // next step searches the whole route.
    camera_.routePos.Clear();
    camera_.routeValid = false;
    camera_.snap = false;
    CameraScreenPosition(camera_, cameraScreenX_, cameraScreenY_);
}

void tRaceLoop::MakeTrackCanvas() {
    if (!Screen || !track_->Picture()) return;
    tPage* picture = track_->Picture();
    Screen->SetCanvas(picture->width, picture->height, true);
    Screen->SetBackground(picture);
    // Puts the camera's point in the middle of the view: a camera at x 1000 and a view 640 wide
    // give an origin of 680.
    Screen->SetViewOrigin(int32_t(std::lround(cameraScreenX_)) - Screen->view.w / 2,
                          int32_t(std::lround(cameraScreenY_)) - Screen->view.h / 2);
    Screen->RestoreAll();
}

// Pause menu, wait for the accelerator, lost keyboard, feedback form and controls card each hold
// the race. This stops the published time only; frames are still drawn and input is still taken.
bool tRaceLoop::IsFrozen() const {
    return PauseMenu().IsUp() || waitingForAccelerate_ || keyboardLost_ || FeedbackOpen() || controlsCard_;
}

void tRaceLoop::FollowKeyboardFocus(bool lost) {
    // Acts on a change alone; a repeated call would store the silenced music as its fade and the
    // music would stay off.
    if (lost == keyboardLost_) return;
    keyboardLost_ = lost;
    if (lost) {
        // Held: the cars fall quiet and the music is silenced at once, its fade kept.
        Info("race: held, the page has lost the keyboard");
        StopAllCarSounds();
        // The fade target from before the loss is kept, so music that was already faded out does
        // not come back loud with the keyboard.
        musicFadedOut_ = MusicFadeTarget();
        FadeMusic(true, 0);
    } else {
        Info("race: the keyboard is back");
        FadeMusic(musicFadedOut_, 0);
        // Under an open pause menu the sounds stay off; closing the menu with resume brings them
        // back.
        if (RaceRoster && !PauseMenu().IsUp()) PrepareCarSounds(*RaceRoster);
    }
}

void tRaceLoop::NoteFrameTime() {
    frozen_ = IsFrozen();
    published_ = PublishedFrameTime(frameSeconds_, frozen_, slowMotion);
}

void tRaceLoop::Update(double) {
    TimerStart("frame");
    BeforeFrame();
    // The frame clock.
    now_ = GetSec();
    double frame = 0;
    if (!ClockFrame(previous_, now_, frame))
        Warn(Format("race: a frame of %.1f s by the clock, taken as none", {now_ - previous_}));
    frameSeconds_ = frame;
    // Checked before the frame time is published, so the frame in which the keyboard is lost is
    // already frozen.
    if (HoldsOnKeyboardLoss()) FollowKeyboardFocus(FocusLost(now_));
    NoteFrameTime();
    TelemetryNoteFrame(frame * 1000.0, false, frozen_);
    totalFrameSeconds_ += published_;
    KeyTimeTick(published_);
    previous_ = now_;
    // The ticks, with each car's place in the sound first.
    TimerStart("update");
    if (!IsStill()) PlaceCarSounds();
    // Engines and specials get the real frame time, without the cap and the slow motion of the
    // published time.
    engineSeconds_ = float(frameSeconds_);
    accumulator_ = AccumulateFrame(accumulator_, published_);
    // A race that stands still drops its collected time, or it would be made up in a burst of
    // ticks afterwards.
    if (IsStill()) accumulator_ = 0;
    DriveFromSource();
    StepTicks();
    TimerStop("update");
    // What keeps a scored race out of the tables as it runs.
    if (RaceScored()) {
        if (!IsStockHandling()) MarkUnranked(urConsole);
        // Only the part above 0.1 s is added: a frame of 0.25 s counts 0.15. The countdown and the
        // time after the player's finish are left out.
        if (!countdown_.Running() && !RaceRoster->Finished(player_) && frame > kSlowFrame) AddSlowFrame(frame - kSlowFrame);
    }
    // The countdown, the finish sign, the race's end and the camera.
    UpdateCountdown();
    UpdateFinishSign();
    CloseAfterWinner();
    // The camera moves after the ticks and the extrapolation, so it follows the car where this
    // frame draws it; the view origin is then taken from the new camera place.
    UpdateCamera();
    if (Screen)
        Screen->SetViewOrigin(int32_t(std::lround(cameraScreenX_)) - Screen->view.w / 2,
                              int32_t(std::lround(cameraScreenY_)) - Screen->view.h / 2);
    AfterCamera();
}

// Runs the whole ticks due in this frame, then moves the cars on by the rest of the accumulator
// for a smooth picture. The extrapolated poses are for drawing; DrawOver puts the simulated ones
// back before the next ticks.
void tRaceLoop::StepTicks() {
    tRaceRoster& roster = *RaceRoster;
    // Landings and hits of the frame's ticks are heard once each, the strongest.
    CollectCarSounds(true);
    if (!IsStill()) effects_.Frame(float(published_));
    const double ticksFrom = GetSec();
    catchUpTicks_ = TakeTicks(accumulator_);
    for (int32_t n = catchUpTicks_; n > 0; n--) {
        KeyTimeStepTick(kTickSeconds);
        // The cars move first; the wet wheels, the sunk cars and the recorder then see the state
        // after this tick.
        roster.Tick(false, true);
        if (!IsStill()) effects_.Tick();
        CountParticleFrame();
        if (RecordingDue(recorder_.get(), SimTick)) RecordRaceTick(*recorder_, roster);
    }
    catchUpMicroseconds_ = (GetSec() - ticksFrom) * 1e6;
    CollectCarSounds(false);
    StepParticles();
    for (int32_t i = 0; i < roster.CarCount(); i++) {
        roster.Car(i).Extrapolate(float(accumulator_));
        UpdateCarEngine(roster.Car(i), engineSeconds_);
        roster.Car(i).ApplySpecial(engineSeconds_);
    }
}

void tRaceLoop::PlaceCarSounds() {
    tRaceRoster& r = *RaceRoster;
    // The listener is where the camera looks: the player's car and the camera's lead.
    const tCar& player = r.Car(player_);
    // The ears follow the look-ahead, so sounds are centred on what the view shows and not on the
    // car alone.
    SetCarSoundListener(MakeV3D(player.position.x + camera_.leadX, player.position.y + camera_.leadY, 0), float(frameSeconds_));
    const bool mono = MonoOutput() || !Screen;
    for (int32_t i = 0; i < r.CarCount(); i++) {
        float pan = 0;
        if (!mono && track_) {
            tPoint p = track_->ProjectToPicture(r.Car(i).position);
            float half = std::max(1.0f, Screen->view.w / 2.0f);
            // A car at 480 in a view from 0 to 640 is (480 - 320) / 320 = 0.5 off centre and gets
            // a pan of 0.25. Cars beyond the edge stay at 0.5, so neither ear falls silent.
            pan = std::clamp((float(p.x) - (Screen->view.x + half)) / half, -1.0f, 1.0f) * kCarPanWidth;
        }
        SetCarPan(i, pan);
    }
}

// Decides when the race is over: a practice with the player's finish, other races when the roster
// says that the cars are done. Linked races and races without a lap count are not closed here.
void tRaceLoop::CloseAfterWinner() {
    tRaceRoster& r = *RaceRoster;
    if (decided_ || HasLink() || r.LapsToRun() <= 0) return;
    bool decided = RaceMode == rmPractice ? r.Finished(player_) : r.AllFinished();
    if (!decided && RaceMode == rmChampionship) {
        double first = r.FirstFinishTime();
        // A negative time means nobody has finished yet. With the first car home at 95.0 s the
        // race closes at 105.0 s, and the cars still on the road are marked out.
        if (first >= 0 && r.RaceTime() >= first + kChampionshipCloseSeconds) {
            for (int32_t i = 0; i < r.CarCount(); i++)
                if (!r.Finished(i)) r.SetOut(i, true);
            decided = true;
            InfoF("race: closed %.1f s after the winner", {first});
        }
    }
    if (!decided) return;
    // Set before the closing step so that scoring, sounds and log lines happen once, however many
    // frames follow.
    decided_ = true;
    RaceOverStep();
}

void tRaceLoop::RaceOverStep() {
    // The race-over step of scoring; until scoring is there, only its log lines and the outcome.
    tRaceRoster& r = *RaceRoster;
    int32_t home = 0;
    for (int32_t i = 0; i < r.CarCount(); i++) home += r.Finished(i) ? 1 : 0;
    // A championship leaves this score empty here; its outcome carries the score instead.
    if (RaceMode != rmChampionship && RaceScored()) worldRecord_ = ScoreForPlayer(r);
    // World places are looked up for ranked challenge races alone, and a place of 0 is treated as
    // none.
    if (RaceMode == rmChallenge && RaceScored() && worldRecord_.has && worldRecord_.ranked) {
        WorldPlace(worldRecord_.raceMs, worldRecord_.worldPlace, worldRecord_.worldDrivers);
        if (worldRecord_.worldPlace > 0)
            InfoF("race: world times, %s of %d drivers",
                  {WorldText(worldRecord_.worldPlace, worldRecord_.worldDrivers), worldRecord_.worldDrivers});
    }
    if (RaceMode == rmChampionship) FillOutcome();
    // One sound at most: a first place in the records goes before a won race.
    if (worldRecord_.ranked && worldRecord_.raceRank == 1) PlayNamedUISound("record", 0.7f);
    else if (r.Position(player_) == 1 && r.Finished(player_)) PlayNamedUISound("win", 0.7f);
    InfoF("race: over, %d cars home, record rank %d", {home, worldRecord_.raceRank});
    for (int32_t i = 0; i < r.CarCount(); i++) {
        std::string laps;
        // The log line stops at 16 laps to keep a long race readable.
        for (int32_t n = 0; n < r.LapsDone(i) && n < 16; n++) laps += " " + FormatLapTime(r.LapTime(i, n));
        if (r.IsOut(i)) laps += " dnf";
        InfoF("race: car %d place %d finish %.3f laps%s",
              {i, r.Position(i), r.Finished(i) ? r.FinishTime(i) : -1.0, laps});
    }
    if (RaceMode != rmChampionship) FillOutcome();
}

void tRaceLoop::UpdateCamera() {
    StepCamera();
    CameraScreenPosition(camera_, cameraScreenX_, cameraScreenY_);
    const tCar& car = RaceRoster->Car(player_);
    tPoint p = track_->ProjectToPicture(car.position);
    // The map cell under the player's car, from its place on the picture and not from the eased
    // camera.
    cellX_ = p.x / kTrackCell;
    cellY_ = p.y / kTrackCell;
}

// Uses the published time, so the camera stands still with the cars when the race is frozen.
void tRaceLoop::StepCamera() {
    const tCar& car = RaceRoster->Car(player_);
    ::StepCamera(camera_, published_, car.position, car.velocity, track_->Route(), RaceCameraMode, RaceCameraHeight);
}

// The pause state is taken once here, so the world, the overlays and the settings card agree
// within a frame.
void tRaceLoop::AfterCamera() { pauseShown_ = PauseMenu().IsUp(); }

void tRaceLoop::Draw() {
    // The track picture's pixels that ground stamps repainted are restored onto the canvas.
    if (tRect stamped = TakeStampRepaints(); Screen && !RectEmpty(stamped)) Screen->MarkDirty(stamped, csDrawn);
    // The props that moved, redrawn on the track picture.
    if (Screen && !IsStill())
        for (const tRect& r : propDrawing_.Update(RaceRoster->RaceTime(), CarRects()))
            Screen->MarkDirty(r, csDrawn | csUpload);
    // The marks for stamps and moved props have to be in before this call, and the world is drawn
    // after it; otherwise moved things would leave their old picture behind.
    if (Screen && !IsStill()) Screen->ClearDirty();
    if (frames_ == 0) LoadMark("frame 1: updated, view cleared");
    DrawWorld();
    TimerStart("gui");
    DrawHUD();
    TimerStop("gui");
}

void tRaceLoop::DrawWorld() {
    // Under the pause menu the world is not drawn again and its last picture stays on the canvas.
    if (pauseShown_ || IsStill() || !Screen) return;
    TimerStart("draw_car");
    // The grid drop lifts the cars for the picture only.
    std::vector<int32_t> landed;
    bool dropping = countdown_.Running();
    // Lifts the cars for the start drop and lists the ones that touch down in this frame.
    if (dropping) gridDrop_.Place(*RaceRoster, player_, countdown_.Time(), landed);
    DrawCars();
    landingSounds_.Step(*RaceRoster);
    if (dropping) {
        // The real heights come back before the landing sounds and dust, which read the cars'
        // positions.
        gridDrop_.Restore(*RaceRoster);
        for (int32_t i : landed) {
            TriggerLandingSound(RaceRoster->Car(i), 0.5f);
            EmitLandingDust(RaceRoster->Car(i));
        }
        DrawPlayerMarker();
    }
    TimerStop("draw_car");
    TimerStart("particles");
    effects_.Draw(*Screen);
    TimerStop("particles");
    // The developer views over the track, each under its switch.
    const tCar& car = RaceRoster->Car(player_);
    // The change of the steering angle per second; a frame of no length gives 0 instead of a
    // division by 0. The factor 57.29578 in the call below turns radians into degrees.
    const float turn = frameSeconds_ > 0 ? float((car.steerAngle - lastSteerAngle_) / frameSeconds_) : 0.0f;
    lastSteerAngle_ = car.steerAngle;
    DrawCarDeveloperViews(*Screen, car, turn * 57.29578f, QuorvexConfig.debug, QuorvexConfig.contacts);
}

void tRaceLoop::DrawCars() {
    tRaceRoster& r = *RaceRoster;
    // Cars further up the picture first, so that nearer ones cover them.
    int32_t order[kMaxCars];
    // Sorted by insertion over the picture rows: rows 300, 120 and 200 give the order 1, 2, 0.
    // Cars in the same row keep their index order, so they do not flicker over each other.
    int32_t n = r.CarCount();
    for (int32_t i = 0; i < n; i++) order[i] = i;
    int32_t rowOf[kMaxCars];
    for (int32_t i = 0; i < n; i++) rowOf[i] = track_->ProjectToPicture(r.Car(i).position).y;
    for (int32_t i = 1; i < n; i++)
        for (int32_t j = i; j > 0 && rowOf[order[j]] < rowOf[order[j - 1]]; j--) std::swap(order[j], order[j - 1]);
    // The car drawing works on the canvas's stored pixels from (0, 0); the camera carries the
    // window's place on the map.
    tPage& canvas = *Screen->canvas;
    const int16_t windowX = canvas.originX, windowY = canvas.originY;
    tCarCamera camera{windowX, windowY, track_};
    // The canvas works from (0, 0) during the drawing, and its window origin is put back below.
    // Leaving this function in between would leave the canvas displaced for whatever draws next.
    canvas.originX = canvas.originY = 0;
    std::vector<tRect> rects, shadows;
    for (int32_t i = 0; i < n; i++) {
        int32_t k = order[i];
        // A car whose model was not found still has a look, but one without a plain model, and is
        // skipped.
        if (size_t(k) >= looks_.size() || !looks_[size_t(k)]->plain) continue;
        tRect rect = DrawRaceCar(*looks_[size_t(k)], r.Car(k), canvas, camera);
        if (RectEmpty(rect)) continue;
        rects.push_back(rect);
        // The shadow's cells go back to the track with the car's when it moves on.
        if (!RectEmpty(looks_[size_t(k)]->lastShadow)) shadows.push_back(looks_[size_t(k)]->lastShadow);
    }
    // Runs after the last car is drawn, so the edges are smoothed against the finished picture,
    // cars behind included.
    if (settings_.drawing.edgeAA) EdgeAAPass(canvas, rects);
    // The rectangles are relative to the window, so the saved origin is added to mark them: with a
    // window at 300, one at x 50 is marked at 350.
    canvas.originX = windowX;
    canvas.originY = windowY;
    for (const std::vector<tRect>* list : {&rects, &shadows})
        for (const tRect& rect : *list)
            Screen->MarkDirty(tRect{rect.x + windowX, rect.y + windowY, rect.w, rect.h}, csUpload | csDrawn);
}

// The places where the cars were last drawn, moved from the canvas window to the map. The prop
// drawing needs them before this frame's cars are drawn, so they are those of the frame before.
std::vector<tRect> tRaceLoop::CarRects() const {
    std::vector<tRect> rects;
    if (!Screen || !Screen->canvas) return rects;
    for (const auto& look : looks_)
        if (!RectEmpty(look->lastRect))
            rects.push_back(tRect{look->lastRect.x + Screen->canvas->originX, look->lastRect.y + Screen->canvas->originY,
                                  look->lastRect.w, look->lastRect.h});
    return rects;
}

// Collects the resource entries first and loads them together, then builds a look for each car. It
// appends to looks_, so FreeCarDrawing must have emptied that list after the last race.
void tRaceLoop::PrepareCarDrawing() {
    tRaceRoster& r = *RaceRoster;
    carSet_ = std::make_unique<tResourceSet>("race cars");
    std::vector<tResEntry*> entries;
    for (int32_t i = 0; i < r.CarCount(); i++) {
        int32_t car = FindCar(GridSlotCar(i).car);
        // A car that is not found adds a null entry instead of nothing, so entry, look and roster
        // index stay in step.
        entries.push_back(car >= 0 ? carSet_->Require0(rkCar, car, CarPaintKey(GridSlotPaint(i), GridSlotWheel(i))) : nullptr);
    }
    carSet_->LoadNow(0);
    std::vector<const tCarLook*> lookList;
    for (tResEntry* e : entries) {
        looks_.push_back(std::make_unique<tCarLook>());
        if (e) SetupCarDrawing(*looks_.back(), *e->UseAs<tBuiltCar>(), settings_.drawing);
        // The raw pointers stay good while looks_ grows, because each look has its own allocation.
        lookList.push_back(looks_.back().get());
    }
    PrepareCarTyres(r, lookList);
}

void tRaceLoop::FreeCarDrawing() {
    if (!looks_.empty()) Info(CarDrawStatsText());
    // The looks go before the set whose built cars they were made from.
    looks_.clear();
    carSet_.reset();
}

void tRaceLoop::DrawHUD() {
    DrawOverlays();
    if (Screen && !pauseShown_ && !helpShown_) DrawSettingsCard(*Screen, SettingsCard(), QuorvexConfig.debug);
}

tSettingsCardState tRaceLoop::SettingsCard() const {
    static const char* const kCameras[3] = {"locked", "follow", "lead"};
    const tCar& car = RaceRoster->Car(player_);
    tSettingsCardState s;
    s.carSize = Format("%.0f%%", {double(car.Chassis().scale) * 100.0});
    s.carLight = LightModeName(settings_.drawing.light);
    // The index is capped at 2 so that a larger camera setting reads "lead" instead of running
    // past the table.
    s.camera = kCameras[std::min<int32_t>(HandedSettings.camera, 2)];
    s.cameraHeight = CameraHeightName(RaceCameraHeight);
    s.special = car.special ? SpecialName(car.special->Kind()) : "none";
    s.slipCurve = QuorvexConfig.slipCurveOn;
    s.heatGrip = QuorvexConfig.heatGripOn;
    return s;
}

void tRaceLoop::DrawOverlays() {
    if (!Screen) return;
    // The pause menu replaces the other overlays for the frame.
    if (pauseShown_) {
        PauseMenu().Draw(*Screen);
        return;
    }
    tRaceRoster& r = *RaceRoster;
    DrawRacePanel(*Screen, r, player_);
    const bool bench = StartSwitches.resultsBenchFrames > 0;
    if (minimap_ && QuorvexConfig.minimap && !decided_ && !bench) minimap_->Draw(*Screen, r, player_);
    // The sign's text may stay after the cars are let go, as long as the stage is not negative; an
    // empty text draws nothing.
    if (countdown_.Running() || countdown_.Stage() >= 0) {
        const char* text = CountdownText(countdown_.Stage());
        if (*text) DrawCountdownText(*Screen, text);
    }
    if (!decided_ && GoingTheWrongWay(r, player_)) DrawWrongWay(*Screen, *track_, r, player_);
    if (!decided_ && !r.Finished(player_)) DrawSpecialIcon(*Screen, r.Car(player_));
    if (hint_ && countdown_.Running()) DrawHintBox(*Screen, hint_->text);
    if (QuorvexConfig.debug) DrawDeveloperOverlays();
    if (helpShown_) DrawHelpCard(*Screen, CurrentHelpState());
    if (controlsCard_) DrawControlsCard(*Screen, JoystickActive());
    // Once the race is decided its result covers the rest and the waiting line is not reached; the
    // bench shows it from the start.
    if (decided_ || bench) {
        DrawRaceOverOverlay(worldRecord_, totalFrameSeconds_);
        return;
    }
    // A finish at 80.0 s brings the line up from 82.0 s on, if at least one car is neither home
    // nor out. Practice and linked races go without it.
    if (r.Finished(player_) && !HasLink() && r.LapsToRun() > 0 && RaceMode != rmPractice &&
        r.RaceTime() >= r.FinishTime(player_) + kWaitingAfter) {
        int32_t racing = 0;
        for (int32_t i = 0; i < r.CarCount(); i++) racing += !r.Finished(i) && !r.IsOut(i) ? 1 : 0;
        if (racing > 0) DrawWaitingLine(racing, totalFrameSeconds_);
    }
}

void tRaceLoop::DrawDeveloperOverlays() { DrawDeveloperLines(*Screen, DeveloperLines()); }

std::vector<std::string> tRaceLoop::DeveloperLines() {
    tRaceRoster& r = *RaceRoster;
    const tTimer* car = FindTimer("draw_car");
    const tTimer* music = FindTimer("music");
    // The floor keeps the music's share from being divided by a frame of no length.
    const double frame = std::max(1e-6, frameSeconds_);
    int32_t busy = 0;
    // Mixer channels are numbered from 1, so the loop includes the last number; without a mixer
    // the line shows 0 busy channels.
    if (tSoundMixer* mixer = GlobalMixer())
        for (int32_t i = 1; i <= kMixerChannels; i++) busy += mixer->Channel(i).sound ? 1 : 0;
    std::vector<std::string> lines{PerformanceLine(car ? car->last * 1000.0 : 0, 100.0 * busy / kMixerChannels,
                                                   music ? 100.0 * music->last / frame : 0, busy, kMixerChannels)};
    lines.push_back(CatchUpLine(catchUpTicks_, catchUpMicroseconds_, Screen ? Screen->uploadedCells : 0));
    for (const std::string& l : CatchUpCarLines(r)) lines.push_back(l);
    for (const std::string& l : ChargeDetailLines(r.Car(player_))) lines.push_back(l);
    lines.push_back(CarInspectorLine(r, *track_, player_));
    return lines;
}

void tRaceLoop::DrawPlayerMarker() {
    int32_t n = std::min(RaceRoster->CarCount(), kHudCars);
    double t = countdown_.Time();
    float bob = tGridDrop::MarkerBob(t, GridLandingTime(GridDropSlot(player_, player_, n), n));
    // A negative bob means the marker is not due at this time of the count. Otherwise it hangs 16
    // pixels above the car's place, raised further by the bob.
    if (bob < 0 || !Screen) return;
    tPoint p = track_->ProjectToPicture(RaceRoster->Car(player_).position);
    DrawPlayerMarkerAt(*Screen, p.x, p.y - 16 - int32_t(std::lround(bob)));
}

// Ends the drawing by giving the cars their simulated poses back. Without this the next ticks
// would start from extrapolated places and the race would depend on the frame rate.
void tRaceLoop::DrawOver() {
    tRaceRoster& r = *RaceRoster;
    for (int32_t i = 0; i < r.CarCount(); i++) r.Car(i).RestorePose();
    if (QuorvexConfig.lowFps) {
        TimerStart("slowframe");
        // The low frame rate option keeps 0.05 s between draws, about 20 frames a second. The time
        // is read again after the wait, so the pauses do not add up.
        double due = lastOverDraw_ + 0.05;
        double t = GetSec();
        if (t < due) WaitSeconds(due - t);
        TimerStop("slowframe");
    }
    lastOverDraw_ = GetSec();
    if (frames_ == 0) LoadMark("frame 1: drawn");
    AfterDraw();
}

void tRaceLoop::Shown() {
    if (frames_ == 0) {
        LoadMark("frame 1: flipped, display start written");
        bool uncapped = QuorvexConfig.fpsCap == 0 && !QuorvexConfig.vsync;
        // Waits for the retrace so that the load timeline ends when the first picture is visible;
        // a run without a cap and without vsync is not held up for it.
        if (!uncapped && VideoDriver()) VideoDriver()->WaitRetrace();
        LoadMark("frame 1: shown (retrace)");
        PrintLoadTimeline();
    }
    frames_++;
    // The bench ends after its number of frames and asks for the program to quit as well.
    if (StartSwitches.resultsBenchFrames > 0 && frames_ >= uint32_t(StartSwitches.resultsBenchFrames) && !playEnded_) {
        InfoF("results bench: %d frames", {StartSwitches.resultsBenchFrames});
        QuitAfterRace = true;
        EndRacePlay();
    }
    AfterFlip();
    TimerStop("frame");
    // The frame timer has to be stopped before its last value is read.
    NoteRaceFrame(FindTimer("frame")->last);
    if (!playEnded_) TakeRaceInput();
}

// Takes the input in a fixed order: window close, global keys, race events, the scheduled end, the
// pause menu, then leaving. An event that one handler takes is not seen by the next.
bool tRaceLoop::TakeRaceInput() {
    // Read before the input is handled, so the decision to pause rests on the state at the start
    // of this call.
    bool canPause = CanPause();
    bool backTaken = false;
    tPauseMenu& menu = PauseMenu();
    // Closing the window leaves the race the way the pause menu's exit does.
    if (pc::QuitRequested() && !leaving_) {
        QuitAfterRace = true;
        // An open menu is closed first, so that the leaving below is not held up by a choice still
        // waiting.
        if (menu.IsUp()) menu.Close();
        leaving_ = true;
    }
    // The help card's key is a global one; the controls card takes it while it shows.
    if (ActionDownWithModifier(gaHelp) && !controlsCard_ && !menu.IsUp()) {
        helpShown_ = !helpShown_;
        Info(helpShown_ ? "F1: controls shown" : "F1: controls hidden");
    }
    if (!menu.IsUp() && !controlsCard_) TakeGripKeys();
    if (!menu.IsUp()) {
        // Stops at the first Back, so events behind it stay queued for the pause menu that it
        // opens.
        while (!backTaken && !playEnded_ && PollInput()) {
            if (ModeInput(FrameKeyEvent())) continue;
            if (ControlsCardInput()) continue;
            if (hint_ && countdown_.Running() && ActionPressed(gaBack)) {
                // Back on the hint turns hints off instead of pausing.
                hint_ = nullptr;
                QuorvexConfig.hints = false;
                SaveSetting("hints", "0");
                Info("hint: hints off");
            } else if (ActionPressed(gaMap) && minimap_) {
                QuorvexConfig.minimap = !QuorvexConfig.minimap;
                SaveSetting("minimap", QuorvexConfig.minimap ? "1" : "0");
            } else if (decided_ && ActionPressed(gaSelect)) EndRacePlay();
            else if (ActionPressed(gaBack)) backTaken = true;
        }
    }
    if (scheduledEnd_ >= 0 && scheduledEnd_ <= totalFrameSeconds_) {
        scheduledEnd_ = -1;
        EndRacePlay();
    }
    if (menu.IsUp()) {
        // Feeds events to the menu until one makes a choice; the rest wait for the next frame.
        int32_t code = pcNone;
        while (code == pcNone && PollInput()) code = menu.Input(MenuActionOfEvent());
        if (code != pcNone) ApplyLeaveChoice(code);
    } else if (canPause && backTaken && !leaving_ && !playEnded_) {
        bool championship = IsChampionship();
        // The third argument tells the menu that a championship race can still be left freely,
        // which holds for the first 10 s of race time.
        menu.Open(championship, false, championship && RaceRoster->RaceTime() < kFreeExitSeconds, Screen.get());
        StopAllCarSounds();
    }
    if (LeaveRequested(canPause, backTaken)) {
        BeforeLeave();
        leaving_ = false;
        EndRacePlay();
    }
    return false;
}

void tRaceLoop::TakeGripKeys() {
    // Only a race that steps its own cars: a network race's machines must step them alike.
    if (!RaceScored() || HasLink() || !RaceRoster) return;
    // Both keys are asked for before either is tested, so pressing them together switches both
    // rules in one go.
    const bool heat = KeyPressedOnce(kKeyH, kmShift), slip = KeyPressedOnce(kKeyG, kmShift);
    if (!heat && !slip) return;
    tQuorvexConfig& c = QuorvexConfig;
    if (heat) c.heatGripOn = !c.heatGripOn;
    if (slip) c.slipCurveOn = !c.slipCurveOn;
    // Configuration, race settings, roster and the human controllers each hold their own copy of
    // these rules, so all of them have to be changed together.
    settings_.grip = tGripRules{c.heatGripOn, c.slipCurveOn};
    settings_.controls.handBrake = c.slipCurveOn;
    tRaceRoster& r = *RaceRoster;
    r.SetGripRules(settings_.grip);
    // The hand brake does nothing without the slip curve.
    for (int32_t i = 0; i < r.CarCount(); i++)
        if (auto* human = dynamic_cast<tHumanController*>(r.Controller(i))) human->SetHandBrake(c.slipCurveOn);
    InfoF("race: grip by tyre heat %s, slip curve %s", {c.heatGripOn ? "on" : "off", c.slipCurveOn ? "on" : "off"});
}

// Several ways lead here in the same frame; the flag lets the first one start the fade and makes
// later calls harmless.
void tRaceLoop::EndRacePlay() {
    if (playEnded_) return;
    playEnded_ = true;
    EndPlay(0, kEndFade);
}

void tRaceLoop::BeforeLeave() {
    if (StartedIntoRace && !RestartRace) QuitAfterRace = true;
}

// Carries out the pause menu's choice. Resume and stuck go back to the race with the leave code
// cleared; restart, exit and retire raise leaving_, which ends the race later in the same input
// step. The code is kept because NoteTelemetryEnd tells a retirement from an exit by it.
void tRaceLoop::ApplyLeaveChoice(int32_t code) {
    leaveCode_ = code;
    tPauseMenu& menu = PauseMenu();
    switch (code) {
        case pcResume:
        case pcStuck:
            menu.Close();
            PrepareCarSounds(*RaceRoster);
            if (code == pcStuck) RaceRoster->LiftCar(player_);
            leaveCode_ = 0;
            break;
        case pcRestart:
        case pcExit:
            if (IsChampionship()) InfoF("race: left at %.1f s, a free exit: no outcome, no try", {RaceRoster->RaceTime()});
            // Set on both ways out, so a plain exit also clears a restart asked for earlier.
            RestartRace = code == pcRestart;
            menu.Close();
            leaving_ = true;
            break;
        case pcRetire:
            RaceRoster->SetRetired(player_, true);
            RaceRoster->SetOut(player_, true);
            // Comes after the two marks, so the outcome already lists the player as out.
            FillOutcome();
            Info("race: retired, did not finish");
            menu.Close();
            leaving_ = true;
            break;
        default: break;
    }
}

// Copies the result into the request, where the championship reads it after the race. Slots beyond
// the grid get place 0, and a car without a finish gets the time -1.
void tRaceLoop::FillOutcome() {
    tRaceRoster& r = *RaceRoster;
    tRaceOutcome& o = request_->outcome;
    o.done = true;
    o.specialsUsed = r.Car(player_).uses - specialsAtStart_;
    o.stamp = int32_t(ScoreStamp());
    for (int32_t i = 0; i < kOutcomeCars; i++) {
        bool there = i < r.CarCount();
        o.places[i] = there ? r.Position(i) : 0;
        o.finishTimes[i] = there && r.Finished(i) ? r.FinishTime(i) : -1.0;
        o.out[i] = there && r.IsOut(i);
    }
    if (RaceScored()) o.score = ScoreForPlayer(r);
}

// Score, recording and telemetry are closed first, because they read the roster, and in this
// order: the score decides on the recording's ranking, and the telemetry names the file that
// EndRecording kept. Effects and props let go before the roster, the looks and the ground are
// freed.
void tRaceLoop::Leave() {
    InfoF("race: %.0f KB on the heap at its end", {HeapKB()});
    // Gives the music its fade back if the race ends while the keyboard is away. Car sounds this
    // may start again are stopped further down.
    FollowKeyboardFocus(false);
    PauseMenu().Close();
    LogEndStats();
    FreeRaceObjects();
    minimap_.reset();
    if (Screen) Screen->EndFade();
    // The score, then the recording finished and kept.
    EndScore();
    if (RacesLive()) {
        EndRecording();
        NoteTelemetryEnd();
    }
    // The race's timings are added to the session's.
    tRaceCounters counters;
    counters.frames = int64_t(frames_);
    AddRaceTimings(counters);
    LogBenchStats();
    // Reset.
    ResetRaceOver();
    StopAllCarSounds();
    effects_.Clear();
    propDrawing_.Clear();
    ClearProps();
    if (Screen) {
        // The screen drops the track's picture before the canvas shrinks back to the view, so
        // nothing on it points into a track that may be replaced.
        Screen->SetBackground(nullptr);
        Screen->SetCanvas(Screen->view.w, Screen->view.h, false);
    }
    RaceRoster.reset();
    FreeCarDrawing();
    ground_.reset();
    // A title vignette stays with its slot: only a race track is parked for the next race.
    if (!track_ || !track_->IsVignette()) ParkTrack(track_);
    track_ = nullptr;
    LoadMark("reset: roster freed");
    DiscardKeys();
}

// Fixed numbers for measuring the results screen without driving a race: 83456 ms is 1:23.456, and
// being equal to the record it shows as rank 1.
tRaceScore ResultsBenchSample() {
    tRaceScore s;
    s.has = s.ranked = true;
    s.raceMs = 83456;
    s.bestLapMs = 26874;
    s.bestLapNumber = 2;
    s.place = 1;
    s.carCount = 5;
    s.raceRank = 1;
    s.recordMs = 83456;
    s.worldPlace = 17;
    s.worldDrivers = 2400;
    return s;
}

void tRaceLoop::NoteTelemetryStart() {
    tTelemetryRace t;
    t.mode = RaceModeName(RaceMode);
    t.track = QuorvexConfig.track;
    // The track version stays at its defaults when the track has no level.
    if (const tLevel* level = track_->Level()) {
        t.trackMajor = level->trackMajor;
        t.trackMinor = level->trackMinor;
    }
    t.car = RaceRoster->CarName(player_);
    // The driver named in the request goes first, then the configured name.
    t.driver = request_->driver.empty() ? QuorvexConfig.name : request_->driver;
    t.laps = RaceRoster->LapsToRun();
    if (RaceMode == rmChallenge) t.aiLevel = QuorvexConfig.ai;
    t.champRace = request_->champRace;
    t.hard = request_->hard;
    t.tryNumber = request_->try_;
    if (RaceMode == rmNetwork)
        TelemetryNetRaceStart(t);
    else
        TelemetryOwnRaceStart(t);
}

// Needs the roster and returns without one. The reason is chosen by rank: a restart hides
// everything else, and a retirement is tested before "dnf" because retiring also marks the car as
// out.
void tRaceLoop::NoteTelemetryEnd() {
    if (!RaceRoster) return;
    const tRaceRoster& r = *RaceRoster;
    tTelemetryRaceEnd e;
    if (RestartRace)
        e.ended = "restarted";
    else if (leaveCode_ == pcRetire)
        e.ended = "retired";
    else if (r.Finished(player_))
        e.ended = "finished";
    else if (r.IsOut(player_))
        e.ended = "dnf";
    else if (leaveCode_ == pcExit || QuitAfterRace)
        e.ended = "quit";
    else
        e.ended = "racing";
    // The lap being driven: two laps done means lap 3.
    e.onLap = r.LapsDone(player_) + 1;
    e.place = r.Position(player_);
    e.finished = r.Finished(player_);
    e.time = r.FinishTime(player_);
    // Ranked needs a scored race and an empty set of reasons against it.
    e.ranked = RaceScored() && UnrankedSet() == 0 ? 1 : 0;
    e.specialUses = r.Car(player_).uses - specialsAtStart_;
    e.renderer = QuorvexConfig.renderer;
    e.quality = QuorvexConfig.quality;
    const tCarDrawSettings& d = HandedSettings.display.cars;
    e.qualitySet = Format("light=%s wheels=%s stains=%s shadows=%s aa=%d",
                          {LightModeName(d.light), WheelQualityName(d.wheels), QuorvexConfig.stainDetail,
                           ShadowModeName(d.shadow), int32_t(d.edgeAA ? 1 : 0)});
    e.fpsCap = QuorvexConfig.fpsCap;
    e.vsync = QuorvexConfig.vsync;
    for (int32_t i = 0; i < r.CarCount(); i++) {
        tTelemetryRacer racer;
        racer.driver = i < int32_t(request_->names.size()) ? request_->names[size_t(i)] : r.CarName(i);
        racer.place = r.Position(i);
        racer.finished = r.Finished(i);
        racer.time = r.FinishTime(i);
        racer.ended = r.Finished(i) ? "finished" : r.IsOut(i) ? "dnf" : "racing";
        e.racers.push_back(racer);
    }
    // Filled by EndRecording, which is why Leave calls that first.
    e.replayFile = LastRaceRecording;
    if (RaceMode == rmNetwork) {
        TelemetryNetRaceEnd(e);
        TelemetryNetRaceWrite(e.racers);
    } else if (RaceMode == rmChampionship && e.ended != "restarted") {
        // The round scores the try after the race and gives the packet its verdict.
        TelemetryChampRaceEnd(e);
    } else {
        TelemetryOwnRaceEnd(e);
    }
}

// Describes the race to the recorder: track, version, one entry per car and the sources of prop
// moves and launches. The version stays empty when both of its numbers are 0. Names come from the
// request as far as it has them, then from the cars.
void tRaceLoop::StartRecording() {
    tRaceRoster& r = *RaceRoster;
    tRecordingSetup setup;
    setup.track = QuorvexConfig.track;
    if (const tLevel* level = track_->Level(); level && (level->trackMajor || level->trackMinor))
        setup.trackVersion = Format("%d.%d", {level->trackMajor, level->trackMinor});
    for (int32_t i = 0; i < r.CarCount(); i++) {
        std::string driver;
        if (i < int32_t(request_->names.size())) driver = request_->names[size_t(i)];
        else driver = r.CarName(i);
        setup.cars.push_back(
            tRecordedCar{driver, uint8_t(std::clamp(GridSlotPaint(i), 0, 255)), GridSlotWheel(i), "", {}, -1});
    }
    setup.props = &LiveRecordedProps();
    setup.launches = &ProjectileRecordedLaunches();
    setup.player = player_;
    recorder_ = BeginRecording(r, setup);
    // A computer driver in the player's seat: the race is not ranked.
    if (QuorvexConfig.autopilot) MarkUnranked(recorder_.get());
}

// Hands the race over to the tables. The recording gets its unranked mark and the player's finish
// time before the score is submitted along with it; a race that is not scored stops after that.
void tRaceLoop::EndScore() {
    if (!RaceRoster) {
        EndRaceScore();
        return;
    }
    tRaceRoster& r = *RaceRoster;
    if (RaceScored() && UnrankedSet() != 0 && recorder_) MarkUnranked(recorder_.get());
    if (recorder_ && r.Finished(player_)) NoteFinish(recorder_.get(), r.FinishTime(player_));
    if (!RaceScored()) return;
    bool championship = IsChampionship();
    SubmitRaceScore(r, recorder_.get(), championship ? &request_->names : nullptr,
                    championship ? int32_t(request_->names.size()) - 1 : -1);
    if (championship) {
        // The championship gets the score and the ranks copied before EndRaceScore closes the
        // score's state.
        request_->outcome.score = CurrentScore();
        for (int32_t i = 0; i < kOutcomeCars; i++) request_->outcome.recordRanks[i] = RecordRanks()[i];
    }
    EndRaceScore();
    // The race counted and the records taken are kept; the championship saves its own way.
    if (!championship && HasProfile()) SaveProfile();
}

// A recording already kept with the score has precedence; the file finished here is named
// otherwise. Without a recorder the score's file is the whole answer.
void tRaceLoop::EndRecording() {
    std::string kept = CurrentScore().replay;
    if (!recorder_) {
        LastRaceRecording = kept;
        return;
    }
    // The size is read before FinishRecording, which is handed the recorder itself.
    int64_t bytes = int64_t(recorder_->BytesHeld());
    double t0 = GetSec();
    std::string path = FinishRecording(recorder_, "rec", EndHook());
    if (!path.empty()) AddRecordingTime(GetSec() - t0, bytes);
    LastRaceRecording = kept.empty() ? path : kept;
}

void tRaceLoop::LogBenchStats() {
    if (RaceRoster) {
        ReportSpecialBench(*RaceRoster);
        EndSpecialBench(*RaceRoster);
    }
    ReportUnderSmoke(QuorvexConfig.underSmoke);
}

void tRaceLoop::ClearKeys() { ClearKeyEvents(); }

void tRaceLoop::DiscardKeys() { DiscardKeyEvents(); }

// ---- the local race ----

void tOwnRace::BuildRoster() {
    // Builds the grid in one of four ways: the championship round's cars and skills, a pinned
    // skill list, a practice without opponents, or the configured number of computer cars. The
    // autopilot rules out the second and the third.
    RaceRoster = std::make_unique<tRaceRoster>(settings_);
    tRaceRoster& r = *RaceRoster;
    const tQuorvexConfig& c = QuorvexConfig;
    const tInt32s& pinned = HandedSettings.aiSkillList;
    if (IsChampionship() && !request_->cars.empty()) {
        // The round's grid and cars, each computer driver at the skill the round gives it.
        r.Create(*ground_, int32_t(request_->cars.size()) - 1, c.autopilot, request_->cars, false, request_->grid);
        // Starts at 1 because the request's first car is not counted among the computer drivers,
        // and stops at the shorter of grid and skill list.
        for (int32_t i = 1; i < r.CarCount() && i < int32_t(request_->skills.size()); i++) {
            r.SetCarSkill(i, -1, request_->skills[size_t(i)]);
            InfoF(" car %d: the driver's skill, %.2f", {i, double(request_->skills[size_t(i)])});
        }
    } else if (!pinned.empty() && !c.autopilot) {
        // The list's length is the number of opponents: 80 and 60 give two computer cars with
        // skills 0.80 and 0.60.
        r.Create(*ground_, int32_t(pinned.size()), false, request_->cars, false, request_->grid);
        std::vector<float> skills;
        for (int32_t v : pinned) skills.push_back(float(v) / 100.0f);
        r.PinSkills(skills, -1);
    } else if (RaceMode == rmPractice && !c.autopilot) {
        r.Create(*ground_, 0, false, request_->cars, false, request_->grid);
    } else {
        r.Create(*ground_, c.ai, c.autopilot, request_->cars, false, request_->grid);
    }
}

void tOwnRace::ApplyHoldOption(int32_t holdPercent) {
    // The option is a percentage: 50 holds the player at 0.5, and 0 leaves the car alone.
    if (holdPercent > 0) RaceRoster->HoldPlayer(float(holdPercent) / 100.0f);
}

// Opens the score for this race. It runs after BuildRoster, because laps and car names come from
// the finished grid, and it passes on the reasons from the configuration that rule out a ranking.
void tOwnRace::PrepareStart() {
    tScoreRace race;
    race.track = QuorvexConfig.track;
    if (const tLevel* level = track_->Level()) {
        race.trackMajor = level->trackMajor;
        race.trackMinor = level->trackMinor;
    }
    race.laps = RaceRoster->LapsToRun();
    for (int32_t i = 0; i < RaceRoster->CarCount(); i++) race.carNames.push_back(GridSlotCar(i).car);
    race.saveFolder = SaveDir();
    race.starterPath = ResPath("records\\starter.dat");
    race.salt = QuorvexConfig.scoreSalt;
    race.telemetryOn = QuorvexConfig.telemetryOn;
    BeginRaceScore(race, settings_.drivers.baseSkill, StartReasonsFromConfig());
    // The special bench drives the cars' specials on its schedule.
    SetSpecialBenchMode(QuorvexConfig.specialBench);
    SetupSpecialBench(*RaceRoster);
}

void tOwnRace::PrepareOverlays() {
    tRaceLoop::PrepareOverlays();
    OpenScoreTable(*RaceRoster);
    PrepareRaceOver(RaceMode != rmChampionship);
}

void tOwnRace::UpdateFinishSign() {
    // The countdown paints its own text during the count, so the lap sign waits until the cars are
    // let go.
    if (countdown_.Running()) return;
    lapSign_.Step(*RaceRoster, player_, track_, totalFrameSeconds_, frames_);
}

// A decided race cannot be paused, nor a championship race the player has finished; otherwise the
// menu could still restart or retire a race whose result stands.
bool tOwnRace::CanPause() const {
    if (decided_) return false;
    return !(IsChampionship() && RaceRoster && RaceRoster->Finished(player_));
}

// The arguments do not matter here: leaving_ is raised by the pause menu's choices and by closing
// the window.
bool tOwnRace::LeaveRequested(bool, bool) { return leaving_; }

// Losing the keyboard holds the race just as long as it could be paused, so the result screen goes
// on without it.
bool tOwnRace::HoldsOnKeyboardLoss() const { return CanPause(); }

