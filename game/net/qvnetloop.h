// The race loop of a network race: a race-loop scene that stays up across the races of one
// room. It opens the link (the IPX link, wrapped in a lag link when asked) and the network
// race, steps the simulation to the network race's target tick instead of the real-time
// accumulator (at most 16 ticks a frame), draws the other cars through the smoothing, and
// after every race goes back to the room without loading the track again. Started straight
// from the command line (--net host or join, --room, --net-ai and the test switches); the
// lobby screens are not here. Main loop only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "game/net/qvnetlink.h"
#include "game/net/qvnetrace.h"
#include "game/race/qvraceloop.h"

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
// "real" 0, "emu" 1, "web" 3; "auto" from the host kind (DOSBox, DOSBox-X and js-dos 1, js-dos
// then 3, DOS and Windows 0).
uint8_t PlatformByte(const std::string& platform);

class tNetLoop : public tRaceLoop {
public:
    tNetLoop(tChampRace* request, const tNetLoopSettings& settings);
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
    bool CanPause() const override { return false; }
    bool LeaveRequested(bool canPause, bool backTaken) override;
    bool ModeInput(const tKeyEvent& e) override;
    void LogEndStats() override;
    void FreeRaceObjects() override;
    bool EndHook() const override { return true; }
    int32_t LocalCar() const override { return race_ ? race_->OwnSeat() : 0; }
    bool HasLink() const override { return race_ != nullptr; }

    tNetRace* Race() { return race_.get(); }

private:
    void RunNetTicks(double now);
    void EndOfRaceChecks(double now);
    void Bookkeeping(double now);
    void RoomReset();
    void FinishNetRecording();
    void LeaveRoom(const std::string& why);

    tNetLoopSettings net_;
    std::unique_ptr<tNetLink> link_;
    std::unique_ptr<tNetRace> race_;
    uint8_t platform_ = 0;
    tMD5Digest digest_{};
    tCarControls local_{}, planned_{};
    bool quit_ = false, raceStarted_ = false, telemetryStarted_ = false, stoppedLogged_ = false;
    bool backToRoomDone_ = false;
    int32_t raceSeen_ = 0;
    double ownFinishAt_ = -1, stoppedAt_ = -1, stayEndedAt_ = -1;
};
