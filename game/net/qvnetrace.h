// One network race among up to four seats: seat 0 is the host, seats 1..3 joiners or computer
// drivers. The host simulates the race in real time with every seat's inputs and sends its
// state every 4 ticks; a joiner sends its own inputs ahead of time, runs its own copy of the
// race ahead of the host by a lead that follows its round trip, and corrects its copy from each
// host state, re-running the ticks since it (or carrying a car that is only a little off).
// Around that: the room (seats, readiness, the countdown), the room list, pings and the clock,
// leaving, removal and rescue, the catch-up band, and the compatibility digest that keeps
// machines of other rules or content apart. Every packet is checked against its sender: a
// seat is bound to the address and id that took it, a joiner hears its host only from the
// host's address, and packets from strangers are dropped and counted. Nothing here raises.
// The network race loop calls Poll once a frame and Tick once a fixed step. Main loop only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemd5.h"
#include "game/net/qvnetband.h"
#include "game/net/qvnetlink.h"
#include "game/net/qvnetsmooth.h"
#include "game/net/qvnetstate.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"

inline constexpr int32_t kCountdownTicks = 552;
inline constexpr int32_t kRoomListEntries = 8;

// What a network race is made with, handed down by the network loop.
struct tNetRaceSetup {
    std::string version = "0.11.2";
    bool localAi = false;  // a computer drives this peer: it is ready again after each race
    tMD5Digest digest{};
    uint8_t platform = 0;
    std::string name = "Racer";
    int32_t room = 0;  // 0: any room, or a new one
    bool host = false;
    bool browseOnly = false;
    int32_t inputDelay = 3;
    bool inputDelayGiven = false;
    tBandSettings band;
    tSmoothSettings smooth;
    // The car table's size and the cars a computer seat may take, in order of preference.
    int32_t carCount = 0;
    std::vector<int32_t> allowedCars;
    uint8_t ownCar = 0xFF;
};

struct tNetSeat {
    std::string name, version;
    uint8_t platform = 0;
    bool present = false, ready = false;
    uint16_t roundTripMs = 0;
    uint8_t ai = 0;  // computer driver level + 1; 0 a person
    uint8_t car = 0xFF;
    // The host's: where the seat's packets come from, and what it heard of it.
    tNetAddress address;
    uint32_t id = 0;
    double lastHeard = 0, lastInput = 0;
    tNetInput latest;
    int32_t ackTick = -1, lateTick = -1;
    bool lateSpecial = false;
    int32_t lead = 127;
    double relayTime = -100;
};

struct tRoomEntry {
    int32_t room = 0;
    int32_t present = 0, seats = 0;
    double seen = -100;
    std::string hostName;
};

// The counters of the log lines.
struct tNetCounters {
    uint32_t sent = 0, sentBytes = 0, states = 0, stateBytes = 0, inputs = 0, inputBytes = 0;
    uint32_t received = 0, receivedBytes = 0, bad = 0, strangers = 0, late = 0;
    uint32_t applied = 0, rerun = 0, resyncs = 0, skipped = 0, carried = 0, deferred = 0;
    uint32_t overflows = 0, missingBand = 0, factsCarried = 0;
    double largestJump = 0;
};

class tNetRace {
public:
    tNetRace(tNetLink& link, tRaceRoster& roster, const tNetRaceSetup& setup, double now);
    // Sends the leave messages.
    ~tNetRace();
    tNetRace(const tNetRace&) = delete;
    tNetRace& operator=(const tNetRace&) = delete;

    void Poll(double now);
    void Tick(const tNetInput& local);
    // The tick that the local simulation should have reached now.
    int32_t TargetTick(double now);
    // A complete host state that the local tick has reached is applied (joiner).
    void ApplyDueState(double now);

    void SetReady(bool ready);
    void SetCar(uint8_t car);
    // The grid record of a seat taken again from its roster car (a car replaced in the room).
    void RenewGridCar(int32_t seat);
    // The own seat's name, before the start (the host's copy follows with the room state).
    void SetName(const std::string& name);
    // Host, before the start: the seats offered, 2..4 and never below the seats present.
    bool SetSeatsOffered(int32_t seats);
    bool StartCountdown(int32_t minimumSeats);
    bool AddComputerDriver(int32_t seat, int32_t level);
    // Host, before the start: a computer seat's level, 0..3.
    bool SetComputerLevel(int32_t seat, int32_t level);
    bool RemoveSeat(int32_t seat);
    void AskRescue();
    void CallCountOff();
    void MakeEveryoneReady();
    void HoldClock(double seconds);
    std::string StatusText() const;
    std::vector<tRoomEntry> RoomList(int32_t most) const;
    bool RaceOver() const;
    bool SeatRacing(int32_t seat) const;
    void EndRaceIfOver();
    void LocalBackToRoom();

    // What the loop and the tests read.
    bool IsHost() const { return host_; }
    bool Joined() const { return joined_; }
    int32_t OwnSeat() const { return ownSeat_; }
    int32_t Room() const { return room_; }
    int32_t StartTick() const { return startTick_; }
    uint8_t PresentMask() const { return present_; }
    int32_t InputDelay() const { return inputDelay_; }
    int32_t RaceNumber() const { return raceNumber_; }
    bool Ready() const { return ready_; }
    int32_t SeatsOffered() const { return seatsOffered_; }
    uint8_t OwnCar() const { return setup_.ownCar; }
    bool BrowseOnly() const { return browseOnly_; }
    // Another version of the game was heard within the last 5 s.
    bool OtherVersionHeard(double now) const;
    const std::string& Reason() const { return reason_; }
    const tNetSeat& Seat(int32_t i) const { return seats_[i & 3]; }
    const tNetCounters& Counters() const { return counters_; }
    double RoundTrip() const { return rtt_ < 0 ? 0 : rtt_; }
    double LastRoundTrip() const { return lastRtt_; }
    int32_t LeadPlus() const { return leadPlus_; }
    uint32_t OwnId() const { return ownId_; }
    int32_t NewestApplied() const { return newestApplied_; }
    const tPaceSchedule& Schedule() const { return schedule_; }
    tRemoteCars& RemoteCars() { return remote_; }
    const tSmoothSettings& Smooth() const { return setup_.smooth; }
    // The extrapolated host tick of a joiner now; the host's own tick on the host.
    double HostClock(double now) const;
    double JitterMs() const { return jitter_; }
    // The complete host states held (joiner), for the states mode of the drawing.
    tRemoteCars::tStateView StateView(double now) const;
    // The car's pace byte and distance of the band's last update (tests).
    tPaceRow LastPaceRow() const { return lastPace_; }

private:
    struct tInputSlot {
        int32_t tick = -1;
        tNetInput in;
    };
    struct tAssembly {
        int32_t tick = -1;
        uint32_t received = 0;
        bool head = false;
        uint64_t props = 0;
        tNetState state;
    };
    struct tHeld {
        bool valid = false;
        tNetState state;
    };
    struct tPrediction {
        int32_t tick = -1, raceClock = 0, start = -1;
        uint8_t mask = 0;
        uint16_t touch = 0;
        tNetCarRecord cars[kNetSeats];
    };
    template <class T>
    struct tPending {
        T item;
        int32_t firstSent = -1;
    };

    // Packets.
    void Handle(const tNetAddress& from, const tNetPacket& packet);
    void Send(const tNetAddress& to, const tNetMessage& m);
    tNetHeader Header(uint8_t kind, int32_t seat, uint32_t sender) const;
    bool BoundSeat(const tNetAddress& from, const tNetHeader& h, int32_t& seat);
    bool FromHost(const tNetAddress& from, const tNetHeader& h) const;
    // Host.
    void OnJoin(const tNetAddress& from, const tNetHeader& h, tNetMessage& m);
    void OnPing(int32_t seat, const tNetHeader& h, tNetMessage& m);
    void OnReady(int32_t seat, tNetMessage& m);
    void OnInputs(int32_t seat, const tNetHeader& h, tNetMessage& m);
    void OnRescue(int32_t seat);
    void Refuse(const tNetAddress& to, uint32_t code, const std::string& reason);
    void SendWelcome(int32_t seat);
    void SendRoomState();
    void SendState();
    void MakeRoom(tNetRoom& room) const;
    void DecideInputDelay(bool log);
    void PickComputerCars();
    void CollectFacts();
    void CollectEvents();
    void UpdateBand();
    void DropSeat(int32_t seat, const char* why);
    // Joiner.
    void OnAdvert(const tNetHeader& h, tNetMessage& m);
    void OnWelcome(const tNetAddress& from, const tNetHeader& h, tNetMessage& m);
    void OnRefusal(const tNetAddress& from, const tNetHeader& h, tNetMessage& m);
    void OnPong(const tNetHeader& h, tNetMessage& m);
    void OnState(const tNetHeader& h, const tNetPacket& packet);
    void CompleteState(tAssembly& a);
    void ApplyState(const tNetState& S);
    void ApplyFacts(const tNetState& S);
    void ApplyLaunchesAndEvents(const tNetState& S);
    void SetCarFromState(const tNetState& S, int32_t car);
    bool PropsAgree(const tNetState& S) const;
    void AdjustLead(int32_t lead);
    void SendPing();
    void SendJoin(const tNetAddress& to);
    void SendInputs();
    void StorePrediction();
    // Both.
    void SimulateTick(int32_t T, bool rerun);
    void ReturnToGrid();
    void BackToRoom();
    void CallOffHere(const std::string& by);
    void SetReason(const std::string& text);
    void SetBandWindow(int32_t window, const tPaceRow& row);
    void ResetRoomTimer() { roomTimer_ = -1; }
    int32_t PresentCount() const;
    int32_t RaceClockOf(int32_t tick, int32_t start) const;
    uint16_t TouchBits() const;
    void LogRaceStats();

    tNetLink& link_;
    tRaceRoster& roster_;
    tNetRaceSetup setup_;
    bool host_, joined_ = false, browseOnly_;
    uint32_t ownId_ = 0, hostId_ = 0;
    int32_t room_ = 0, ownSeat_ = 0;
    tNetAddress hostAddress_;
    bool ready_ = false, callOff_ = false;
    int32_t startTick_ = -1;
    uint8_t present_ = 0;
    int32_t seatsOffered_ = 4, inputDelay_ = 3;
    tNetSeat seats_[kNetSeats];
    tInputSlot rings_[kNetSeats][128];
    tRoomEntry rooms_[kRoomListEntries];
    tAssembly assembly_[4];
    tHeld complete_[8];
    int32_t newestComplete_ = -1;
    double lastStateArrival_ = -1, jitter_ = 0;
    // Clocks.
    double now_ = 0, created_ = 0, origin_ = 0;
    double baseTick_ = 0, baseTime_ = 0, rtt_ = -1, lastRtt_ = 0;
    int32_t outliers_ = 0;
    uint32_t nextStamp_ = 0;
    uint32_t pingStamp_[4] = {};
    double pingTime_[4] = {};
    // Lead control.
    double lead_ = 0;
    int32_t leadPlus_ = 0, low_ = 127;
    double raiseBlockEnd_ = 0, hold_ = 0, nextCheck_ = 0, previousTarget_ = -1;
    // The host's queues and the joiner's last applied serials.
    std::vector<tPending<tNetFact>> facts_;
    std::vector<tPending<tNetLaunch>> launches_;
    std::vector<tPending<tNetEvent>> events_;
    int32_t eventsSeen_ = 0;
    uint32_t lastLaunchSerial_ = 0, lastEventSerial_ = 0;
    tCarProgress factBase_[kNetSeats]{};
    bool factsPastLogged_ = false, eventsPastLogged_ = false;
    // Predictions.
    tPrediction predictions_[32];
    int32_t lastContact_[kNetSeats] = {-1000, -1000, -1000, -1000};
    int32_t newestApplied_ = -1, lastRerun_ = -1;
    std::vector<tPropState> knownProps_;
    uint8_t takenAlong_ = 0;
    // The race's start and grid.
    tCarSnapshot grid_[kNetSeats]{};
    tCarProgress gridProgress_[kNetSeats]{};
    uint32_t removed_[8] = {};
    int32_t removedNext_ = 0;
    double otherVersionTime_ = -100, otherVersionLogged_ = -100;
    // The band.
    tPaceSchedule schedule_;
    std::vector<tPaceRow> bandHistory_;
    std::vector<bool> bandKnown_;
    double nextBandLog_ = 0;
    tPaceRow lastPace_;
    tRemoteCars remote_;
    // Timers and counters.
    double roomTimer_ = -1, joinTimer_ = -1, pingTimer_ = -1, progressTimer_ = 0;
    int32_t raceNumber_ = 0;
    bool clockLogged_ = false;
    tCarControls aiControls_[kNetSeats]{};
    tNetCounters counters_;
    std::string reason_;
};

// A computer driver's plan for one tick as an input record: it plans with the controls it set
// itself (planned, kept between ticks), and the car keeps the controls it is driven by.
tNetInput PlanComputerInput(tRaceRoster& roster, int32_t car, tCarControls& planned);

// The 16-byte digest of the rules, the track, the cars and their files; "network:
// compatibility %s" logs it.
tMD5Digest ComputeCompatDigest(const std::string& track);
// The reworded text of a refusal as the joiner shows it.
std::string RefusalText(const std::string& reason, const std::string& ownVersion);
