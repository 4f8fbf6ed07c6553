#include "game/net/qvnetloop.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veplatform.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeytime.h"
#include "game/content/qvgarage.h"
#include "game/diag/qvnetguess.h"
#include "game/race/qvpausemenu.h"
#include "game/race/qvracestandins.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvstart.h"
#include "game/sim/qvcontroller.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvsimclock.h"
#include "game/sound/qvcarsound.h"
#include "game/track/qvracetrack.h"
#include "game/ui/qvinputs.h"

namespace {

constexpr int32_t kTicksPerFrame = 16;
constexpr double kOwnFinishToRoom = 8.0, kAiDoneAfter = 5.0, kStoppedLeaves = 4.0;
constexpr double kBiosTicksPerSecond = 1193182.0 / 65536.0;
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

}  // namespace

tNetLoopSettings NetLoopSettingsFromConfig() {
    const tQuorvexConfig& c = QuorvexConfig;
    tNetLoopSettings s;
    s.host = c.net == "host";
    s.name = c.name;
    s.platform = LowerCase(c.platform);
    s.room = c.room;
    s.lagMs = c.lag;
    s.lagBadPercent = c.lagBad;
    s.lagLate = c.lagLate;
    s.inputDelay = c.inputDelay;
    s.inputDelayGiven = c.inputDelayGiven;
    s.autoStart = c.netAuto;
    s.wallSeconds = c.netSeconds;
    s.localAi = c.netAi;
    s.stay = c.netStay;
    s.recording = c.recordingOn;
    s.track = c.track;
    s.practiceCar = c.practiceCar;
    s.band = HandedSettings.band;
    s.smooth = HandedSettings.smooth;
    return s;
}

uint8_t PlatformByte(const std::string& platform) {
    if (platform == "real") return 0;
    if (platform == "emu") return 1;
    if (platform == "web") return 3;
    switch (HostState.kind) {
        case hkDOSBox:
        case hkDOSBoxX: return 1;
        case hkJsDos: return 3;
        default: return 0;
    }
}

tNetLoop::tNetLoop(tChampRace* request, const tNetLoopSettings& settings) : tRaceLoop(request), net_(settings) {}

tNetLoop::~tNetLoop() = default;

void tNetLoop::MainLoopInit() {
    tRaceLoop::MainLoopInit();
    race_.reset();
    link_.reset();
    quit_ = raceStarted_ = telemetryStarted_ = stoppedLogged_ = backToRoomDone_ = false;
    raceSeen_ = 0;
    ownFinishAt_ = stoppedAt_ = stayEndedAt_ = -1;
    local_ = tCarControls{};
}

void tNetLoop::BuildRoster() {
    // Four cars, every one with a computer driver: the network race plans with them for the
    // computer seats and for a peer that a computer drives.
    RaceRoster = std::make_unique<tRaceRoster>(settings_);
    RaceRoster->Create(*ground_, 3, true, request_->cars, false, request_->grid);
}

void tNetLoop::StartSession() {
    auto link = std::make_unique<tIPXLink>(kRaceSocket);
    if (!link->ErrorText().empty()) RaiseUserError(link->ErrorText());
    platform_ = PlatformByte(net_.platform);
    digest_ = ComputeCompatDigest(net_.track);
    InfoF("network: compatibility %s", {MD5Hex(digest_)});
    if (net_.lagMs > 0 || net_.lagBadPercent > 0) {
        auto lag = std::make_unique<tLagLink>(std::move(link), net_.lagMs);
        lag->badPercent = net_.lagBadPercent;
        lag->mode = net_.lagLate ? lmLate : lmDrop;
        InfoF("network: fake lag %d ms round trip, %.1f%% of packets each way %s",
              {net_.lagMs, double(net_.lagBadPercent), std::string(net_.lagLate ? "late" : "drop")});
        link_ = std::move(lag);
    } else {
        link_ = std::move(link);
    }
    tNetRaceSetup setup;
    setup.localAi = net_.localAi;
    setup.digest = digest_;
    setup.platform = platform_;
    setup.name = net_.name;
    setup.room = net_.room;
    setup.host = net_.host;
    setup.inputDelay = net_.inputDelay;
    setup.inputDelayGiven = net_.inputDelayGiven;
    setup.band = net_.band;
    setup.smooth = net_.smooth;
    // The car list: the grid's cars in order, then every car of the table not hidden.
    const std::vector<tCarDef>& cars = GarageCars();
    setup.carCount = int32_t(cars.size());
    for (const tGridSlot& g : GarageGrid()) {
        int32_t car = FindCar(g.car);
        if (car >= 0 && std::find(setup.allowedCars.begin(), setup.allowedCars.end(), car) == setup.allowedCars.end())
            setup.allowedCars.push_back(car);
    }
    for (int32_t i = 0; i < int32_t(cars.size()); i++)
        if (cars[size_t(i)].state != csHidden &&
            std::find(setup.allowedCars.begin(), setup.allowedCars.end(), i) == setup.allowedCars.end())
            setup.allowedCars.push_back(i);
    std::vector<int32_t> choices = CarChoices();
    int32_t own = FindCar(net_.practiceCar);
    if (own >= 0 && std::find(choices.begin(), choices.end(), own) != choices.end()) {
        setup.ownCar = uint8_t(own);
        InfoF("network: racing in %s", {cars[size_t(own)].name});
    }
    race_ = std::make_unique<tNetRace>(*link_, *RaceRoster, setup, GetSec());
    InfoF("network: %s room %d", {std::string(net_.host ? "host" : "join"), race_->Room()});
    InfoF("network: input delay %d ticks", {race_->InputDelay()});
    if (net_.localAi) Info("network: local AI controller");
}

void tNetLoop::NoteFrameTime() {
    if (!race_) return tRaceLoop::NoteFrameTime();
    frozen_ = false;
    published_ = float(frameSeconds_);
}

void tNetLoop::StepTicks() {
    if (!race_) return tRaceLoop::StepTicks();
    double now = GetSec();
    tNetRace& r = *race_;
    r.Poll(now);
    // Stopped under us: the reason said once, and the loop leaves a little later.
    if (!r.Reason().empty() && r.SeatRacing(r.OwnSeat()) && !stoppedLogged_) {
        InfoF("network: race stopped under us: %s; the room in %d s", {r.Reason(), int32_t(kStoppedLeaves)});
        stoppedLogged_ = true;
        stoppedAt_ = now;
    }
    if (r.IsHost() && net_.autoStart > 0) r.StartCountdown(net_.autoStart);
    // Landings and hits of the frame's ticks are heard once each, the strongest; re-run ticks are not heard.
    CollectCarSounds(true);
    RunNetTicks(now);
    CollectCarSounds(false);
    EndOfRaceChecks(now);
    Bookkeeping(now);
    // The leave checks.
    if (stoppedAt_ >= 0 && now - stoppedAt_ >= kStoppedLeaves) LeaveRoom(r.Reason());
    if (net_.wallSeconds > 0) {
        uint32_t ticks = (BiosTicks() + kBiosTicksPerDay - uint32_t(ProgramStartTicks() % kBiosTicksPerDay)) % kBiosTicksPerDay;
        if (ticks / kBiosTicksPerSecond >= net_.wallSeconds) {
            QuitAfterRace = true;
            LeaveRoom(Format("%d wall seconds", {net_.wallSeconds}));
        }
    }
    if (net_.localAi) {
        bool alone = r.StartTick() >= 0 && SimTick >= r.StartTick() && r.PresentMask() == (1u << r.OwnSeat());
        if (stayEndedAt_ < 0 && (!r.Reason().empty() || (!net_.stay && (r.RaceOver() || alone)))) stayEndedAt_ = now;
        if (stayEndedAt_ >= 0 && now - stayEndedAt_ >= kAiDoneAfter && !quit_) {
            Info("network: AI racer done");
            QuitAfterRace = true;
            LeaveRoom("done");
        }
    }
    tRaceRoster& roster = *RaceRoster;
    for (int32_t i = 0; i < roster.CarCount(); i++) {
        roster.Car(i).Extrapolate(0);
        UpdateCarEngine(roster.Car(i), engineSeconds_);
    }
}

void tNetLoop::RunNetTicks(double now) {
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    int32_t target = r.TargetTick(now);
    int32_t own = r.OwnSeat();
    for (int32_t n = 0; SimTick < target && n < kTicksPerFrame && r.Reason().empty(); n++) {
        KeyTimeStepTick(kTickSeconds);
        bool started = r.StartTick() >= 0 && SimTick >= r.StartTick();
        if (net_.localAi) {
            if (r.SeatRacing(own) && !r.RaceOver() && started) {
                PlanComputerInput(roster, own, planned_);
                local_ = planned_;
            }
        } else {
            ReadControls(local_, true, settings_.controls);
        }
        tCarControls sent = local_;
        if (KeysBotTicks() > 0) KeysBotControls(sent);
        r.Tick(PackInput(sent));
        CountParticleFrame();
        local_.fire = 0;
        if (recorder_ && r.StartTick() >= 0 && RecordingDue(recorder_.get(), SimTick)) {
            r.RemoteCars().ApplyCopyOffsets(roster, r.PresentMask(), own, r.SeatRacing(own));
            RecordRaceTick(*recorder_, roster);
            r.RemoteCars().RemoveCopyOffsets(roster);
        }
    }
    StepParticles();
    r.ApplyDueState(now);
}

void tNetLoop::EndOfRaceChecks(double now) {
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    int32_t own = r.OwnSeat();
    if (raceStarted_ && own < roster.CarCount() && roster.Finished(own)) {
        if (ownFinishAt_ < 0) {
            ownFinishAt_ = now;
            if (recorder_) NoteFinish(recorder_.get(), roster.FinishTime(own));
        }
        if (net_.localAi && !backToRoomDone_ && now - ownFinishAt_ >= kOwnFinishToRoom && r.SeatRacing(own)) {
            r.LocalBackToRoom();
            backToRoomDone_ = true;
        }
    }
    // The race's result, once every car in it is home: the same lines on every peer.
    if (r.RaceOver() && !decided_) {
        decided_ = true;
        RaceOverStep();
    }
    if (r.IsHost()) r.EndRaceIfOver();
    if (r.RaceNumber() != raceSeen_) {
        double t0 = GetSec();
        raceSeen_ = r.RaceNumber();
        RoomReset();
        double took = GetSec() - t0;
        r.HoldClock(took);
        InfoF("network: back in the room in %.2f s, the clock held for it", {took});
    }
}

void tNetLoop::Bookkeeping(double) {
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    if (!raceStarted_ && r.StartTick() >= 0) {
        raceStarted_ = true;
        int32_t own = r.OwnSeat();
        if (net_.localAi)
            if (tAIController* ai = roster.AIController(own)) ai->Reset(r.StartTick());
        local_ = planned_ = tCarControls{};
        ResetKeysBot();
        ownFinishAt_ = -1;
        backToRoomDone_ = false;
        if (!recorder_ && net_.recording) {
            tRaceLoop::StartRecording();
            if (recorder_)
                InfoF("recording: room %d race %d, slot %d", {r.Room(), r.RaceNumber() + 1, own});
        }
    }
    if (raceStarted_ && r.StartTick() < 0) RoomReset();
}

void tNetLoop::RoomReset() {
    FinishNetRecording();
    raceStarted_ = false;
    decided_ = false;
    ownFinishAt_ = -1;
    backToRoomDone_ = false;
    ClearProps();
    PlaceRaceProps(*ground_, settings_);
    ResetRaceEvents();
}

void tNetLoop::FinishNetRecording() {
    if (!recorder_) return;
    tRaceRoster& r = *RaceRoster;
    int32_t own = race_ ? race_->OwnSeat() : 0;
    bool finished = own < r.CarCount() && r.Finished(own);
    // A race the own car finished is kept with the network races; another stays partial.
    LastRaceRecording = FinishRecording(recorder_, "netrec", !finished);
}

void tNetLoop::LeaveRoom(const std::string& why) {
    if (quit_) return;
    InfoF("network: left room %d: %s", {race_ ? race_->Room() : 0, why});
    quit_ = true;
}

void tNetLoop::AfterCamera() { tRaceLoop::AfterCamera(); }

void tNetLoop::DrawWorld() {
    if (!race_) return tRaceLoop::DrawWorld();
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    double now = GetSec();
    bool started = r.StartTick() >= 0 && SimTick >= r.StartTick();
    r.RemoteCars().Draw(roster, published_, !r.IsHost(), r.Smooth().drawCopies, r.RaceOver(), started,
                        r.PresentMask(), r.OwnSeat(), r.Smooth(), r.RoundTrip(), r.StateView(now));
    tRaceLoop::DrawWorld();
    r.RemoteCars().Restore(roster);
}

bool tNetLoop::LeaveRequested(bool, bool backTaken) {
    if (backTaken && !quit_) LeaveRoom("back");
    return quit_;
}

bool tNetLoop::ModeInput(const tKeyEvent& e) {
    if (!race_ || e.repeat) return false;
    tNetRace& r = *race_;
    if (!ActionPressed(gaSelect)) return false;
    int32_t own = r.OwnSeat();
    if (r.StartTick() < 0) {
        r.SetReady(!r.Ready());
    } else if (SimTick < r.StartTick()) {
        r.CallCountOff();
    } else if (own < RaceRoster->CarCount() && RaceRoster->Finished(own)) {
        LeaveRoom("finished");
    }
    return true;
}

void tNetLoop::LogEndStats() {
    if (!race_) return;
    tNetRace& r = *race_;
    const tNetCounters& c = r.Counters();
    uint32_t drops = 0;
    if (auto* lag = dynamic_cast<tLagLink*>(link_.get())) drops = lag->dropped + lag->late;
    InfoF("network: tx=%d rx=%d errors=%d drops=%d corrections=%d held=%d replay=%d resync=%d maxerr=%.3f late=%d "
          "carried=%d waited=%d",
          {int32_t(c.sent), int32_t(c.received), int32_t(c.bad + link_->errors), int32_t(drops), int32_t(c.applied),
           int32_t(c.skipped), int32_t(c.rerun), int32_t(c.resyncs), c.largestJump, int32_t(c.late),
           int32_t(c.carried), int32_t(c.deferred)});
    if (!r.Reason().empty()) InfoF("network: failure=%s", {r.Reason()});
    tRaceRoster& roster = *RaceRoster;
    int32_t finished = 0;
    for (int32_t i = 0; i < roster.CarCount(); i++) finished += roster.Finished(i);
    InfoF("network: finished=%d", {finished});
    int32_t own = r.OwnSeat();
    const tCar& mine = roster.Car(std::clamp(own, 0, roster.CarCount() - 1));
    InfoF("network: end tick=%d slot=%d pos=%.3f,%.3f", {SimTick, own, double(mine.position.x), double(mine.position.y)});
    for (int32_t i = 0; i < roster.CarCount(); i++) {
        const tCar& car = roster.Car(i);
        InfoF("network: car %d pos=%.3f,%.3f hits=%d lap=%d finish=%d time=%.3f",
              {i, double(car.position.x), double(car.position.y), int32_t(car.rescues), roster.LapsDone(i),
               int32_t(roster.Finished(i)), roster.Finished(i) ? roster.FinishTime(i) : -1.0});
    }
    if (NetGuessHasRows()) WriteNetGuessRace(r.RaceNumber(), true);
}

void tNetLoop::FreeRaceObjects() {
    FinishNetRecording();
    race_.reset();
    link_.reset();
    tRaceLoop::FreeRaceObjects();
}
