/*
 * Runs a race against other machines inside the ordinary race loop, from opening the link to the
 * closing statistics. Each frame StepTicks polls the network race, brings the seats' cars up to
 * date, runs the ticks that are due and then looks for the end of the race or a reason to leave.
 * Input and drawing follow the same state: name entry, car window, room list, room panel or race.
 * race_ works on link_ and the roster, so it is made after them and freed before link_. Leaving
 * only sets quit_, which LeaveRequested reports. Without race_ several steps fall back to the base
 * loop.
 */
#include "game/net/qvnetloop.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veplatform.h"
#include "engine/core/veutils.h"
#include "engine/resources/velive.h"
#include "engine/resources/veresources.h"
#include "engine/ui/veeditbox.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/content/qvresources.h"
#include "game/render/qvcardraw.h"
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
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvliveloads.h"
#include "game/ui/qvstage.h"

namespace {

constexpr int32_t kTicksPerFrame = 16;
constexpr double kOwnFinishToRoom = 8.0, kAiDoneAfter = 5.0, kStoppedLeaves = 4.0;
// The BIOS clock ticks about 18.2 times a second; the value below is its count for a whole day,
// where it starts again at 0.
constexpr double kBiosTicksPerSecond = 1193182.0 / 65536.0;
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;
constexpr double kPromptSeconds = 3.0;
// The car window's place on the view, and where its car stands in it.
constexpr tRect kCarWindowRect{22, 34, 276, 168};
constexpr int32_t kCarWindowCarX = 103, kCarWindowCarY = 124;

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

// Picks the choice worn by the fewest lower seats with the same car, the first one on a tie. Seats
// must be filled in rising order, as only lower ones are counted. With choices 0 and 1 and two
// lower seats in that car wearing 0 and 1, the result is 0 again; no choices at all give 0.
int32_t PickPaint(const int32_t cars[], const int32_t paints[], int32_t seat, const std::vector<int32_t>& choices) {
    int32_t best = choices.empty() ? 0 : choices.front(), fewest = -1;
    for (int32_t paint : choices) {
        int32_t used = 0;
        for (int32_t lower = 0; lower < seat; lower++) used += cars[lower] == cars[seat] && paints[lower] == paint;
        if (fewest < 0 || used < fewest) {
            fewest = used;
            best = paint;
        }
    }
    return best;
}

// A platform named in the settings wins; any other text falls back to the detected host, where
// both DOSBox kinds give 1, js-dos gives 3 and the rest 0.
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

tNetLoop::tNetLoop(tChampRace* request, const tNetLoopSettings& settings, tLobbyRequest* lobby)
    : tRaceLoop(request), net_(settings), lobby_(lobby) {}

tNetLoop::~tNetLoop() = default;

// race_ goes before link_, because it works on that link. Seat keys of -1 match no car, so
// SyncSeatCars builds a seat afresh unless StartSession fills its key.
void tNetLoop::MainLoopInit() {
    tRaceLoop::MainLoopInit();
    race_.reset();
    link_.reset();
    quit_ = raceStarted_ = telemetryStarted_ = stoppedLogged_ = backToRoomDone_ = false;
    raceSeen_ = 0;
    ownFinishAt_ = stoppedAt_ = stayEndedAt_ = -1;
    local_ = tCarControls{};
    menuUp_ = false;
    for (int32_t& key : seatKeys_) key = -1;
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
    // The roster was built with the grid list's cars: those that wear no paint or wheel of their
    // own need not be built again for their seats.
    const std::vector<tGridSlot>& grid = GarageGrid();
    // Seat 0 keeps -1 and is therefore built at the first sync that finds a car for it. The key is
    // car * 8 + paint, so paint 0 gives car * 8; it is only set where the grid's wheel is empty or
    // the car's usual one.
    for (int32_t seat = 1; seat < kNetSeats && !grid.empty(); seat++) {
        const tGridSlot& g = grid[size_t(seat) % grid.size()];
        int32_t car = FindCar(g.car);
        bool ownWheel = car >= 0 && (g.wheel.empty() || g.wheel == GarageCars()[size_t(car)].wheel);
        seatKeys_[seat] = ownWheel && g.paint == 0 ? car * 8 : -1;
    }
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
    if (lobby_) {
        // The room is opened from the lobby request on the first frame.
        RaceRoster->SetFrozen(true);
        return;
    }
    OpenRoom(net_.host, net_.room, false);
    InfoF("network: %s room %d", {std::string(net_.host ? "host" : "join"), race_->Room()});
    InfoF("network: input delay %d ticks", {race_->InputDelay()});
    if (net_.localAi) Info("network: local AI controller");
}

// A car named twice is listed once, and grid cars are taken even when hidden: with grid cars 4, 2,
// 4 in a table of five where 3 is hidden, the list is 4, 2, 0, 1. carCount is the whole table, 5,
// not the list.
std::vector<int32_t> tNetLoop::CarList(tNetRaceSetup& setup) const {
    // The car list: the grid's cars in order, then every car of the table not hidden.
    const std::vector<tCarDef>& cars = GarageCars();
    std::vector<int32_t> allowed;
    for (const tGridSlot& g : GarageGrid()) {
        int32_t car = FindCar(g.car);
        if (car >= 0 && std::find(allowed.begin(), allowed.end(), car) == allowed.end()) allowed.push_back(car);
    }
    for (int32_t i = 0; i < int32_t(cars.size()); i++)
        if (cars[size_t(i)].state != csHidden && std::find(allowed.begin(), allowed.end(), i) == allowed.end())
            allowed.push_back(i);
    setup.carCount = int32_t(cars.size());
    return allowed;
}

// Replaces whatever room there was: the old race is destroyed first, since both would use the same
// link and roster. What the panels remember of the old room is cleared too. Callers holding a
// reference to the old race must not use it afterwards.
void tNetLoop::OpenRoom(bool host, int32_t room, bool browse) {
    race_.reset();
    tNetRaceSetup setup;
    setup.localAi = net_.localAi;
    setup.digest = digest_;
    setup.platform = platform_;
    setup.name = net_.name;
    setup.room = room;
    setup.host = host;
    setup.browseOnly = browse;
    setup.inputDelay = net_.inputDelay;
    setup.inputDelayGiven = net_.inputDelayGiven;
    setup.band = net_.band;
    setup.smooth = net_.smooth;
    setup.allowedCars = CarList(setup);
    const std::vector<tCarDef>& cars = GarageCars();
    std::vector<int32_t> choices = CarChoices();
    int32_t own = FindCar(net_.practiceCar);
    if (own >= 0 && std::find(choices.begin(), choices.end(), own) != choices.end()) {
        setup.ownCar = uint8_t(own);
        InfoF("network: racing in %s", {cars[size_t(own)].name});
    }
    race_ = std::make_unique<tNetRace>(*link_, *RaceRoster, setup, GetSec());
    editing_ = joinAfterFade_ = false;
    chosenRoom_ = joinRoom_ = 0;
    focus_ = kPlayersRow;
    prompt_.clear();
    look_ = tRoomLook{};
    panel_.key.clear();
    // Taken from the new race, so that EndOfRaceChecks does not see a change at once and reset the
    // room.
    raceSeen_ = race_->RaceNumber();
    if (!lobby_) return;
    if (browse) Info("network: finding rooms");
    else if (host) InfoF("network: host room %d", {race_->Room()});
    else InfoF("network: join room %d", {room});
}

void tNetLoop::SetName(const std::string& name) {
    net_.name = name;
    QuorvexConfig.name = name;
    SaveSetting("name", name);
    if (race_) race_->SetName(name);
    if (lobby_) lobby_->name = name;
    InfoF("network: named %s", {name});
}

// While a network race exists the loop is not frozen, whatever the base would decide; the frame's
// seconds are kept for DrawWorld.
void tNetLoop::NoteFrameTime() {
    if (!race_) return tRaceLoop::NoteFrameTime();
    frozen_ = false;
    published_ = float(frameSeconds_);
}

// One frame of the network race. The order matters: messages are polled before ticks run on them,
// seat cars are renewed before the countdown can start, and the leave checks come last, when this
// frame's reason and finish are known.
void tNetLoop::StepTicks() {
    if (!race_ && lobby_ && link_ && !quit_) {
        // The lobby set-up screen's request: list the rooms, or open the room it names.
        if (!lobby_->go) {
            quit_ = true;
            return;
        }
        // Cleared so that one request opens one room. Coming here again without a race and without
        // a new request ends the loop.
        lobby_->go = false;
        OpenRoom(lobby_->host, lobby_->listRooms ? 0 : lobby_->room, lobby_->listRooms);
    }
    if (!race_) return tRaceLoop::StepTicks();
    double now = GetSec();
    // The fade only sets this flag. The swap is done here because OpenRoom destroys race_, and the
    // reference r is taken just below.
    if (joinAfterFade_) {
        joinAfterFade_ = false;
        OpenRoom(false, joinRoom_, false);
    }
    tNetRace& r = *race_;
    r.Poll(now);
    // Stopped under us: the reason said once, and the loop leaves a little later.
    if (!r.Reason().empty() && r.SeatRacing(r.OwnSeat()) && !stoppedLogged_) {
        InfoF("network: race stopped under us: %s; the room in %d s", {r.Reason(), int32_t(kStoppedLeaves)});
        stoppedLogged_ = true;
        stoppedAt_ = now;
    }
    // The car window turns; it closes when the race starts or the room goes.
    if (carWindow_.open) {
        if (r.StartTick() >= 0 || !r.Reason().empty() || !r.Joined()) CloseCarWindow(carWindow_);
        else CarWindowNext(carWindow_, frameSeconds_);
    }
    SyncSeatCars();
    // The race menu goes with the race it was opened in.
    if (PauseMenu().IsUp() && (!r.SeatRacing(r.OwnSeat()) || !r.Reason().empty())) PauseMenu().Close();
    // The host starts the countdown once everyone present is ready (at least two of them), or,
    // under the test switch, once that many are in.
    if (r.IsHost()) r.StartCountdown(net_.autoStart > 0 ? net_.autoStart : 2);
    if (lobby_) lobby_->reason = r.Reason();
    // Landings and hits of the frame's ticks are heard once each, the strongest; re-run ticks are not heard.
    CollectCarSounds(true);
    RunNetTicks(now);
    CollectCarSounds(false);
    EndOfRaceChecks(now);
    Bookkeeping(now);
    // The leave checks.
    if (stoppedAt_ >= 0 && now - stoppedAt_ >= kStoppedLeaves) LeaveRoom(r.Reason());
    if (net_.wallSeconds > 0) {
        // The BIOS count starts again at midnight, so a day is added before the subtraction: from
        // 1573000 to 10 is 10 + 1573040 - 1573000 = 50 ticks, about 2.7 seconds.
        uint32_t ticks = (BiosTicks() + kBiosTicksPerDay - uint32_t(ProgramStartTicks() % kBiosTicksPerDay)) % kBiosTicksPerDay;
        if (ticks / kBiosTicksPerSecond >= net_.wallSeconds) {
            QuitAfterRace = true;
            LeaveRoom(Format("%d wall seconds", {net_.wallSeconds}));
        }
    }
    if (net_.localAi) {
        bool alone = r.StartTick() >= 0 && SimTick >= r.StartTick() && r.PresentMask() == (1u << r.OwnSeat());
        // The moment is noted once and the loop leaves five seconds later. The stay setting
        // ignores the end of a race and an otherwise empty room, but not a network race that
        // stopped with a reason.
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

// Runs ticks until SimTick reaches the target the race gives for this moment, at most 16 a frame;
// what is left waits for the next frame. It stops early when the race reports a reason.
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
        } else if (PauseMenu().IsUp()) {
            // The car under the race menu is let go.
            local_ = tCarControls{};
        } else {
            ReadControls(local_, true, settings_.controls);
        }
        tCarControls sent = local_;
        if (KeysBotTicks() > 0) KeysBotControls(sent);
        r.Tick(PackInput(sent));
        CountParticleFrame();
        // Cleared so that a press already sent is not carried into the next tick.
        local_.fire = 0;
        if (recorder_ && r.StartTick() >= 0 && RecordingDue(recorder_.get(), SimTick)) {
            // The recording gets the cars with the copies' offsets on them. They come off straight
            // after, before the next tick computes with the positions.
            r.RemoteCars().ApplyCopyOffsets(roster, r.PresentMask(), own, r.SeatRacing(own));
            RecordRaceTick(*recorder_, roster);
            r.RemoteCars().RemoveCopyOffsets(roster);
        }
    }
    StepParticles();
    r.ApplyDueState(now);
}

// Works through the end in order: the own finish, the result for the panel while the race still
// stands, the race's end for the host, then the change of race number that puts this loop back in
// the room.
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
    NoteLastRace();
    if (r.RaceOver() && !decided_) {
        decided_ = true;
        RaceOverStep();
    }
    if (r.IsHost()) r.EndRaceIfOver();
    // A changed race number means the old race is closed. The reset may take a while, so its time
    // is measured and the race clock is held by as much; otherwise the target tick would have
    // moved on meanwhile.
    if (r.RaceNumber() != raceSeen_) {
        double t0 = GetSec();
        raceSeen_ = r.RaceNumber();
        RoomReset();
        double took = GetSec() - t0;
        r.HoldClock(took);
        InfoF("network: back in the room in %.2f s, the clock held for it", {took});
    }
}

// Watches the start tick for its two edges: once set, it begins a race with fresh controls, and
// once gone again, it resets the room.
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
    // Catches a start tick taken back, as when a count is called off. After a reset by
    // EndOfRaceChecks raceStarted_ is already false, so the room is not reset twice.
    if (raceStarted_ && r.StartTick() < 0) RoomReset();
}

// The recording is closed first, while the roster still shows whether the own car finished. The
// props are cleared before they are placed, or they would stand twice.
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

// Needs race_ for the own seat and falls back to seat 0 without it, so callers close the recording
// before they drop the race.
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

void tNetLoop::AfterCamera() {
    tRaceLoop::AfterCamera();
    // The race goes on under the race menu: it takes no view, and the world is drawn beneath it.
    menuUp_ = pauseShown_;
    pauseShown_ = false;
}

void tNetLoop::DrawOverlays() {
    if (menuUp_ && Screen) return PauseMenu().Draw(*Screen);
    tRaceLoop::DrawOverlays();
}

// Restart does the same as exit here. Stuck only asks the race for a rescue; the car is not moved
// by the loop itself.
void tNetLoop::ApplyLeaveChoice(int32_t code) {
    leaveCode_ = code;
    tPauseMenu& menu = PauseMenu();
    switch (code) {
        case pcResume:
            Info("network: race menu: resume");
            menu.Close();
            break;
        case pcStuck:
            Info("network: race menu: stuck");
            menu.Close();
            if (race_) race_->AskRescue();
            break;
        case pcRestart:
        case pcExit:
            Info("network: race menu: exit race");
            menu.Close();
            LeaveRace();
            break;
        default: break;
    }
    leaveCode_ = 0;
}

// A race that still runs is left for the room, and the loop goes on; one that has stopped with a
// reason leaves the room altogether.
void tNetLoop::LeaveRace() {
    if (!race_) return;
    if (race_->Reason().empty()) race_->LocalBackToRoom();
    else LeaveRoom(race_->Reason());
}

// Gives each seat the car and paint it should show, only between races and once joined, as the
// cars must not change under a running race. Seats go in rising order because PickPaint counts the
// lower ones.
void tNetLoop::SyncSeatCars() {
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    if (r.StartTick() >= 0 || r.BrowseOnly() || !r.Joined()) return;
    const std::vector<tCarDef>& defs = GarageCars();
    // A seat without a usable car keeps -1, which equals no car index, so it uses up no paint.
    int32_t cars[kNetSeats] = {-1, -1, -1, -1}, paints[kNetSeats] = {};
    bool changed = false;
    for (int32_t seat = 0; seat < kNetSeats && seat < roster.CarCount(); seat++) {
        int32_t car = SeatCar(r, seat, true);
        if (car < 0 || car >= int32_t(defs.size())) continue;
        cars[seat] = car;
        paints[seat] = PickPaint(cars, paints, seat, CarPaintChoices(car));
        // Car and paint in one number, car 3 with paint 2 being 26. An equal key means the seat
        // already has that car and nothing is built.
        int32_t key = car * 8 + paints[seat];
        if (key == seatKeys_[seat]) continue;
        ReplaceSeatCar(seat, car, paints[seat]);
        r.RenewGridCar(seat);
        seatKeys_[seat] = key;
        InfoF("network: slot %d drives %s, paint %d", {seat, defs[size_t(car)].name, paints[seat]});
        changed = true;
    }
    if (changed || player_ != roster.PlayerCar()) {
        // The camera follows the loop's player car.
        player_ = roster.PlayerCar();
    }
}

void tNetLoop::ReplaceSeatCar(int32_t seat, int32_t car, int32_t paint) {
    tRaceRoster& roster = *RaceRoster;
    roster.ReplaceCar(seat, GarageChassis(car, -1), GarageCars()[size_t(car)].name);
    if (!Screen || size_t(seat) >= looks_.size()) return;
    if (!carSet_) carSet_ = std::make_unique<tResourceSet>("race cars");
    LiveBypassBegin(lvAskedLoad);
    tResEntry* e = carSet_->Require0(rkCar, car, CarPaintKey(paint, -1));
    carSet_->LoadNow(0);
    LiveBypassEnd();
    // The old look goes once the tyres wear the new one's.
    std::unique_ptr<tCarLook> old = std::move(looks_[size_t(seat)]);
    looks_[size_t(seat)] = std::make_unique<tCarLook>();
    if (e) SetupCarDrawing(*looks_[size_t(seat)], *e->UseAs<tBuiltCar>(), settings_.drawing);
    // The list has every look in seat order, the new one included. The old look is still alive
    // here, so nothing the tyres point to vanishes before they are set up again.
    std::vector<const tCarLook*> list;
    for (const auto& look : looks_) list.push_back(look.get());
    PrepareCarTyres(roster, list);
    old.reset();
}

// Tells the race and saves the choice, but does not touch the car itself: SyncSeatCars sees the
// new choice at its next run and builds it.
void tNetLoop::PickCar(int32_t car) {
    const std::vector<tCarDef>& defs = GarageCars();
    if (!race_ || car < 0 || car >= int32_t(defs.size())) return;
    const std::string& name = defs[size_t(car)].name;
    race_->SetCar(uint8_t(car));
    net_.practiceCar = name;
    QuorvexConfig.practiceCar = name;
    SaveSetting("practicecar", name);
    InfoF("network: picked %s", {name});
}

// Draws in two layers. The window's page is drawn again only when its size, the selected car or
// the prompt style changes, while the turning car is drawn over a fresh copy in every frame.
void tNetLoop::DrawCarWindowOver(tScreen& screen) {
    const tRect& v = screen.view;
    if (!carWindowPage_ || carWindowPage_->width != v.w || carWindowPage_->height != v.h) {
        carWindowPage_ = tPage::CreateCleared(v.w, v.h);
        carWindow_.lastDrawn = -1;
    }
    if (carWindow_.lastDrawn != CarWindowSelected(carWindow_) || carWindow_.promptStyle != PromptStyleIndex())
        DrawCarWindow(carWindow_, *carWindowPage_);
    // The window as drawn, with the car on its turntable over it, copied onto the view.
    const tRect w = kCarWindowRect;
    if (!carWindowWork_) carWindowWork_ = tPage::CreateCleared(w.w, w.h);
    tPage& work = *carWindowWork_;
    for (int32_t y = 0; y < w.h; y++) {
        uint32_t* out = work.Row(y);
        int32_t sy = w.y + y;
        for (int32_t x = 0; x < w.w; x++) {
            int32_t sx = w.x + x;
            bool inside = sy < carWindowPage_->height && sx < carWindowPage_->width;
            // The top byte is cleared for the car's drawing and set to 0xFF again below. Places
            // outside the page become 0 instead of being read.
            out[x] = inside ? carWindowPage_->Row(sy)[sx] & 0x00FFFFFFu : 0;
        }
    }
    LiveBypassBegin(lvAskedLoad);
    DrawCarWindowCar(carWindow_, work, kCarWindowCarX - w.x, kCarWindowCarY - w.y);
    LiveBypassEnd();
    for (int32_t y = 0; y < w.h; y++) {
        uint32_t* row = work.Row(y);
        for (int32_t x = 0; x < w.w; x++) row[x] |= 0xFF000000u;
    }
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    DrawPageAt(c, work, tPoint{v.x + w.x, v.y + w.y});
}

// The remote cars are put where they should be seen, the world is drawn, and Restore puts the
// simulated state back. Without that last step the next ticks would start from the drawn places.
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

// Leaving while the name is being typed must end the typing state too, or the controls would stay
// switched for text.
bool tNetLoop::LeaveRequested(bool, bool backTaken) {
    if (backTaken && !quit_) LeaveRoom("back");
    if (quit_ && editing_) {
        editing_ = false;
        SetStandardControls(false);
    }
    return quit_;
}

bool tNetLoop::ModeInput(const tKeyEvent& e) {
    if (!race_) return false;
    // Every key of the room and the race is the loop's: back never reaches the base's pause.
    RoomInput(e);
    return true;
}

// Gives the key to the topmost thing that is open: name entry, car window, stopped race, room
// list, search for a room, race, room panel. Each of them returns, so no key reaches two.
bool tNetLoop::RoomInput(const tKeyEvent& e) {
    if (!race_ || quit_) return false;
    tNetRace& r = *race_;
    double now = GetSec();
    int32_t own = r.OwnSeat();
    bool inRoom = r.StartTick() < 0 || !r.SeatRacing(own);
    if (editing_) {
        // Typing goes into the name; select keeps a name that is not blank, back gives up.
        if (EditBoxKey(nameBox_, e, now)) return true;
        if (e.repeat) return true;
        if (ActionPressed(gaBack)) {
            editing_ = false;
            SetStandardControls(false);
        } else if (ActionPressed(gaSelect)) {
            std::string name = Trim(nameBox_.text);
            if (name.empty()) {
                PlayUISound();
            } else {
                editing_ = false;
                SetStandardControls(false);
                PlayClick();
                SetName(name);
            }
        }
        return true;
    }
    if (carWindow_.open) {
        bool accepted = false;
        if (CarWindowInput(carWindow_, accepted)) {
            if (accepted) PickCar(CarWindowSelected(carWindow_));
            CloseCarWindow(carWindow_);
        }
        return true;
    }
    if (!r.Reason().empty()) {
        // The network race has ended: only leaving is left.
        if (!e.repeat && (ActionPressed(gaBack) || ActionPressed(gaSelect))) LeaveRoom(r.Reason());
        return true;
    }
    if (r.BrowseOnly()) {
        std::vector<tLobbyEntry> rooms = LobbyEntries(r);
        int32_t chosen = ShownChoice(rooms);
        auto at = int32_t(std::find_if(rooms.begin(), rooms.end(), [&](const tLobbyEntry& x) { return x.room == chosen; }) -
                          rooms.begin());
        if (!rooms.empty() && (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown))) {
            int32_t next = WrapIndex(at, ActionRepeated(gaMenuUp) ? -1 : 1, int32_t(rooms.size()));
            PlayTick(next != at);
            chosenRoom_ = rooms[size_t(next)].room;
        } else if (!e.repeat && ActionPressed(gaSelect)) {
            if (rooms.empty()) {
                PlayUISound();
            } else {
                PlayClick();
                joinRoom_ = rooms[size_t(at)].room;
                InfoF("network: joining room %d found on the network", {joinRoom_});
                GetQvxStage().ToBlackForWork([this] { joinAfterFade_ = true; }, 0.3f);
            }
        } else if (!e.repeat && ActionPressed(gaBack)) {
            LeaveRoom("back");
            if (lobby_) lobby_->back = true;
        }
        return true;
    }
    if (!r.Joined()) {
        // Still finding the room: back makes a room of our own instead.
        if (!e.repeat && ActionPressed(gaBack)) {
            // This destroys the race behind r, so nothing after it may use r; the branch returns.
            OpenRoom(true, 0, false);
            PlayClick();
        }
        return true;
    }
    // Past this point held keys count only for the four menu directions; ready, back and the rest
    // need a fresh press.
    if (e.repeat && !ActionRepeated(gaMenuUp) && !ActionRepeated(gaMenuDown) && !ActionRepeated(gaMenuLeft) &&
        !ActionRepeated(gaMenuRight))
        return true;
    if (!inRoom) {
        // Racing: select calls the count off before GO and takes a finished player back to the
        // room; back opens the race menu, which the race goes on under.
        if (leaving_) return true;
        if (ActionPressed(gaSelect)) {
            if (SimTick < r.StartTick()) r.CallCountOff();
            else if (own < RaceRoster->CarCount() && RaceRoster->Finished(own)) LeaveRace();
        } else if (ActionPressed(gaBack)) {
            PauseMenu().Open(false, true, false, Screen.get());
            Info("network: race menu up");
        }
        return true;
    }
    if (r.StartTick() >= 0 && SimTick < r.StartTick() && ActionPressed(gaSelect) && r.Ready()) {
        r.CallCountOff();
        return true;
    }
    if (ActionPressed(gaName) || ActionPressed(gaSpecial)) {
        editing_ = true;
        nameBox_.text = net_.name == "Racer" ? "" : PlainField(net_.name, 16);
        nameBox_.lastKeyTime = now;
        SetStandardControls(true);
        return true;
    }
    if (ActionPressed(gaCar)) {
        // A ready seat keeps its car, so that it cannot change while a count may begin. The hint
        // stands for three seconds.
        if (r.Ready()) {
            prompt_ = "YOU ARE READY. [select] FIRST TO CHANGE CAR.";
            promptUntil_ = now + kPromptSeconds;
            PlayUISound();
        } else if (r.StartTick() < 0 && OpenCarWindow(carWindow_, SeatCar(r, own, true), false)) {
            Info("network: YOUR CAR up");
        } else {
            PlayUISound();
        }
        return true;
    }
    if (r.IsHost() && (ActionPressed(gaFewerSeats) || ActionPressed(gaMoreSeats))) {
        if (r.SetSeatsOffered(r.SeatsOffered() + (ActionPressed(gaFewerSeats) ? -1 : 1))) PlayClick();
        else PlayUISound();
        return true;
    }
    // Rows 0 to 3 are seats, and select on one means ready, so that key is kept from the panel and
    // falls through to the step below. On the players row, the open seats and the remove row the
    // panel gets it first.
    if (r.IsHost() && !(ActionPressed(gaSelect) && focus_ >= 0 && focus_ < kNetSeats) && RoomPanelInput(r, focus_, aiSkill_))
        return true;
    if (ActionPressed(gaSelect)) {
        if (r.IsHost() && !(focus_ >= 0 && focus_ < kNetSeats)) {
            PlayUISound();
        } else {
            PlayClick();
            r.SetReady(!r.Ready());
        }
        return true;
    }
    if (ActionPressed(gaBack)) {
        LeaveRoom("back");
        if (lobby_) lobby_->back = true;
    }
    return true;
}

// chosenRoom_ is left as it is when its room falls silent, so the choice returns once that room is
// heard again. 0 means an empty list.
int32_t tNetLoop::ShownChoice(const std::vector<tLobbyEntry>& rooms) const {
    // The room chosen, kept by its code; the first room while that one is not heard.
    for (const tLobbyEntry& e : rooms)
        if (e.room == chosenRoom_) return chosenRoom_;
    return rooms.empty() ? 0 : rooms.front().room;
}

// Runs every frame and overwrites the last result while a race is on, so the panel later shows how
// it stood at the end. Before the start tick the previous race's result is kept.
void tNetLoop::NoteLastRace() {
    tNetRace& r = *race_;
    tRaceRoster& roster = *RaceRoster;
    if (r.StartTick() < 0 || SimTick < r.StartTick()) return;
    // The places among the present cars, and the finish times, as the race stands.
    look_.raceRun = true;
    for (int32_t i = 0; i < kNetSeats && i < roster.CarCount(); i++) {
        if (!((r.PresentMask() >> i) & 1)) {
            look_.lastPlace[i] = 0;
            continue;
        }
        // One more than the present cars ahead, which closes the gaps of absent ones: at position
        // 3, with the car in position 1 gone, the place is 2.
        int32_t place = 1;
        for (int32_t j = 0; j < kNetSeats && j < roster.CarCount(); j++)
            if (j != i && ((r.PresentMask() >> j) & 1) && roster.Position(j) < roster.Position(i)) place++;
        look_.lastPlace[i] = place;
        look_.lastTime[i] = roster.Finished(i) ? roster.FinishTime(i) : -1;
    }
}

// Works on a copy of look_, which keeps only the last race, and fills in what may change at any
// frame. The loop's own prompt takes the message line until its time is up.
tRoomView tNetLoop::RoomView(double now) const {
    tRoomLook look = look_;
    look.track = net_.track;
    look.laps = RaceRoster ? RaceRoster->LapsToRun() : 0;
    look.focus = focus_;
    look.aiSkill = aiSkill_;
    const std::vector<tCarDef>& cars = GarageCars();
    for (int32_t i = 0; i < kNetSeats; i++) {
        int32_t car = race_ ? SeatCar(*race_, i, true) : -1;
        look.cars[i] = car >= 0 && car < int32_t(cars.size()) ? cars[size_t(car)].name : "";
    }
    tRoomView v = MakeRoomView(*race_, look, now);
    if (!prompt_.empty() && now < promptUntil_) v.message = prompt_;
    return v;
}

void tNetLoop::DrawHUD() {
    if (!race_ || !Screen) return tRaceLoop::DrawHUD();
    tNetRace& r = *race_;
    double now = GetSec();
    int32_t own = r.OwnSeat();
    // The race display takes over 420 ticks before the start: for a start at tick 1000, from tick
    // 580 on. Until then the room panel stays up.
    bool racing = r.StartTick() >= 0 && r.SeatRacing(own) && r.Reason().empty() && SimTick >= r.StartTick() - 420;
    if (racing) {
        tRaceLoop::DrawHUD();
        bool finished = own < RaceRoster->CarCount() && RaceRoster->Finished(own);
        DrawRaceFooter(*Screen, finished, menuUp_, r.Reason());
    } else if (r.BrowseOnly()) {
        std::vector<tLobbyEntry> rooms = LobbyEntries(r);
        DrawRoomList(*Screen, rooms, ShownChoice(rooms), r.OtherVersionHeard(now), 0, now);
    } else if (!r.Joined()) {
        if (!r.Reason().empty()) DrawRaceFooter(*Screen, false, false, r.Reason());
        else DrawRoomList(*Screen, {}, 0, false, r.Room() > 0 ? r.Room() : joinRoom_, now);
    } else {
        DrawRoomPanel(*Screen, RoomView(now), panel_);
        if (!r.Reason().empty()) DrawRaceFooter(*Screen, false, false, r.Reason());
    }
    if (carWindow_.open) DrawCarWindowOver(*Screen);
    if (editing_) DrawNameEntry(*Screen, nameBox_, nameBox_.CaretVisible(now));
}

// Must run while race_, link_ and the roster still exist, so before FreeRaceObjects; without a
// race it writes nothing.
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

// The recording is finished before the race goes, because it asks race_ for the own seat. Then the
// race goes before the link it works on, and the base frees the rest.
void tNetLoop::FreeRaceObjects() {
    CloseCarWindow(carWindow_);
    carWindowPage_.reset();
    carWindowWork_.reset();
    FinishNetRecording();
    race_.reset();
    link_.reset();
    tRaceLoop::FreeRaceObjects();
}
