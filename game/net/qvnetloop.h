// The race loop of a network race: a race-loop scene that stays up across the races of one
// room. It opens the link (the IPX link, wrapped in a lag link when asked) and the network
// race, steps the simulation to the network race's target tick instead of the real-time
// accumulator (at most 16 ticks a frame), draws the other cars through the smoothing, and
// after every race goes back to the room without loading the track again. Started straight
// from the command line (--net host or join, --room, --net-ai and the test switches), or from
// the lobby set-up screen with a lobby request (make a room, join one, list the rooms); the
// room's own screens (the room list, the seat panel, the name entry) are drawn over the track
// by qvnetdraw. Main loop only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/veeditbox.h"
#include "game/frontend/qvcarwindow.h"
#include "game/net/qvnetdraw.h"
#include "game/net/qvnetlink.h"
#include "game/net/qvnetrace.h"
#include "game/race/qvraceloop.h"

// What the lobby set-up screen asks of the network race loop, and what the loop tells it back.
struct tLobbyRequest {
    bool go = false;         // false: nothing asked, the loop ends at once
    bool host = false;       // make a room
    bool listRooms = false;  // find a room: list the rooms heard
    int32_t room = 0;        // the room to join (0 any)
    bool back = false;       // the loop ended by the player's back
    std::string name, reason;  // the name the player took in the room, the text that ended it
};

// What a network race loop is made with, taken from the program's settings once.
struct tNetLoopSettings {
    bool host = false;
    std::string name = "Racer", platform = "auto";
    int32_t room = 0;
    int32_t lagMs = 0;
    float lagBadPercent = 0;
    bool lagLate = false;
    int32_t inputDelay = 3;
    bool inputDelayGiven = false;
    int32_t autoStart = 0;  // --net-auto: the host starts once this many are in
    int32_t wallSeconds = 0;
    bool localAi = false, stay = false;
    bool recording = true;
    std::string track;
    std::string practiceCar;
    tBandSettings band;
    tSmoothSettings smooth;
};

tNetLoopSettings NetLoopSettingsFromConfig();
// The paint variant a seat's car wears: of the car's variants (choices), the one that the fewest
// lower seats with the same car wear, the lowest on a tie.
int32_t PickPaint(const int32_t cars[], const int32_t paints[], int32_t seat, const std::vector<int32_t>& choices);
// "real" 0, "emu" 1, "web" 3; "auto" from the host kind (DOSBox, DOSBox-X and js-dos 1, js-dos
// then 3, DOS and Windows 0).
uint8_t PlatformByte(const std::string& platform);

class tNetLoop : public tRaceLoop {
public:
    // With a lobby request the loop opens the room it asks for (the lobby set-up screen's way).
    tNetLoop(tChampRace* request, const tNetLoopSettings& settings, tLobbyRequest* lobby = nullptr);
    ~tNetLoop() override;
    const char* ClassName() const override { return "tNetLoop"; }

    void MainLoopInit() override;
    void BuildRoster() override;
    void PrepareStart() override {}
    void StartSession() override;
    void StartRecording() override {}
    void NoteFrameTime() override;
    void StepTicks() override;
    void UpdateFinishSign() override {}
    void AfterCamera() override;
    void DrawWorld() override;
    void DrawHUD() override;
    // The race menu alone while it is up; the race's overlays otherwise.
    void DrawOverlays() override;
    bool CanPause() const override { return false; }
    bool LeaveRequested(bool canPause, bool backTaken) override;
    // From the lobby the player goes back to the network menu, not out of the program.
    void BeforeLeave() override {
        if (!lobby_) tRaceLoop::BeforeLeave();
    }
    bool ModeInput(const tKeyEvent& e) override;
    // The race menu: 1 resume, 2 stuck (a rescue asked), 3 and 4 leave the race for the room.
    void ApplyLeaveChoice(int32_t code) override;
    void LogEndStats() override;
    void FreeRaceObjects() override;
    bool EndHook() const override { return true; }
    int32_t LocalCar() const override { return race_ ? race_->OwnSeat() : 0; }
    bool HasLink() const override { return race_ != nullptr; }

    tNetRace* Race() { return race_.get(); }
    // The room input of one key event (the frame's); whether it was the room's.
    bool RoomInput(const tKeyEvent& e);
    // What the room panel shows now.
    tRoomView RoomView(double now) const;
    // The car and paint that the roster holds for a seat (car x 8 + paint), -1 for none.
    int32_t SeatKey(int32_t seat) const { return seatKeys_[seat & 3]; }
    const tCarWindow& CarWindow() const { return carWindow_; }

private:
    void OpenRoom(bool host, int32_t room, bool browse);
    void SetName(const std::string& name);
    void NoteLastRace();
    int32_t ShownChoice(const std::vector<tLobbyEntry>& rooms) const;
    std::vector<int32_t> CarList(tNetRaceSetup& setup) const;
    void RunNetTicks(double now);
    void EndOfRaceChecks(double now);
    void Bookkeeping(double now);
    void RoomReset();
    void FinishNetRecording();
    void LeaveRoom(const std::string& why);
    // Out of the race into the room while the race goes on for the others.
    void LeaveRace();
    // The roster's cars follow the seats' cars, each in the paint PickPaint gives it.
    void SyncSeatCars();
    void ReplaceSeatCar(int32_t seat, int32_t car, int32_t paint);
    void PickCar(int32_t car);
    void DrawCarWindowOver(tScreen& screen);

    tNetLoopSettings net_;
    tLobbyRequest* lobby_ = nullptr;
    tEditBox nameBox_{16, false};
    bool editing_ = false, joinAfterFade_ = false;
    int32_t chosenRoom_ = 0, joinRoom_ = 0, focus_ = kPlayersRow, aiSkill_ = 1;
    std::string prompt_;
    double promptUntil_ = -1;
    tRoomLook look_;
    tPanelCache panel_;
    std::unique_ptr<tNetLink> link_;
    std::unique_ptr<tNetRace> race_;
    uint8_t platform_ = 0;
    tMD5Digest digest_{};
    tCarControls local_{}, planned_{};
    bool quit_ = false, raceStarted_ = false, telemetryStarted_ = false, stoppedLogged_ = false;
    bool backToRoomDone_ = false;
    int32_t raceSeen_ = 0;
    int32_t seatKeys_[kNetSeats] = {-1, -1, -1, -1};
    tCarWindow carWindow_;
    std::unique_ptr<tPage> carWindowPage_, carWindowWork_;
    bool menuUp_ = false;
    double ownFinishAt_ = -1, stoppedAt_ = -1, stayEndedAt_ = -1;
};
