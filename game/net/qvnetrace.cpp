/*
 * Runs a network race in ticks of 1/120 s, with one copy as host and the others as joiners. The
 * host collects timed inputs, simulates, and sends a state on ticks divisible by four. A joiner
 * runs ahead of that clock on its own inputs and guesses for the rest, then checks the state
 * against what it predicted for that tick: it accepts, shifts, postpones, or rewinds and runs the
 * ticks again. Poll moves packets and timers, TargetTick says how far to simulate, and Tick does
 * one step. SimTick, startTick_ and the per-seat input rings are shared by these paths.
 */
#include "game/net/qvnetrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvsimclock.h"
#include "platform/pc/cpu.h"

namespace {

constexpr double kRoomStateEvery = 0.5, kJoinEvery = 0.5, kPingEvery = 0.5, kProgressEvery = 5;
// In seconds. A joiner waits longer for the host than the host waits for a seat, so a short gap in
// traffic costs a seat before it ends a whole session.
constexpr double kSeatSilence = 3.0, kHostSilence = 5.0, kRoomListAge = 3.0, kOtherVersionWindow = 5.0;
constexpr double kInputStale = 0.1;
// In ticks, 120 to the second: 96 is 0.8 s. A joiner may ask to call the count off with more than
// 192 ticks left and the host still grants it with more than 132, so the request has about half a
// second to arrive.
constexpr int32_t kResyncTicks = 96, kCallOffHere = 192, kCallOffAtHost = 132, kDelayFixedTicks = 120;
constexpr int32_t kFactQueue = 64, kLaunchQueue = 32, kEventQueue = 16;
// Bounds the work of one Poll, so that a flood of packets cannot keep the frame from going on.
constexpr int32_t kPacketsPerPoll = 256;
// The band's history of a race: windows of 64 ticks, enough for well over an hour.
constexpr int32_t kBandHistoryMost = 8192;
// Distances in the units of the car positions, added to what the cars can travel between a state
// and the present.
constexpr float kNearReach = 64, kCarrySpacing = 24;

struct tLevelName {
    const char* name;
    float skill;
};
// Indexed by level, 0 to 3. A seat stores the level plus one in ai, because ai 0 marks a person.
constexpr tLevelName kLevels[4] = {{"rookie", 0.25f}, {"amateur", 0.50f}, {"pro", 0.75f}, {"ace", 0.95f}};

// The index must stay within 0 to 31, since a wider shift is undefined.
bool Has(uint32_t mask, int32_t i) { return (mask >> i) & 1u; }

// Height is left out, so a falling or jumping car does not widen the reach test in ApplyState.
float HorizontalSpeed(const tNetCarRecord& r) {
    return std::sqrt(r.velocity[0] * r.velocity[0] + r.velocity[1] * r.velocity[1]);
}

float HorizontalGap(const tNetCarRecord& a, const tNetCarRecord& b) {
    float dx = a.position[0] - b.position[0], dy = a.position[1] - b.position[1];
    return std::sqrt(dx * dx + dy * dy);
}

// Two arrays of the same floats, bit for bit.
template <typename T, size_t N>
bool SameBits(const T (&a)[N], const T (&b)[N]) {
    // Comparing bytes is stricter than comparing numbers: 0.0 and -0.0 differ here, while two
    // identical NaNs match.
    return std::memcmp(a, b, sizeof a) == 0;
}

// The fields of a prop that travel (index, flags, pose; the motion of one awake).
bool SamePropState(const tPropState& a, const tPropState& b) {
    if (a.index != b.index || a.flags != b.flags) return false;
    if (!SameBits(a.position, b.position) || !SameBits(a.rotation, b.rotation)) return false;
    // With bit 0 set the prop is taken as resting, and its pose alone decides. Leftover velocity
    // values would otherwise make two equal resting props look different.
    if (a.flags & 1) return true;
    return SameBits(a.velocity, b.velocity) && SameBits(a.angular, b.angular) && SameBits(a.motion, b.motion) &&
           a.ticks == b.ticks;
}

// Turns the 16 contact bits of a state into the roster's 8 by 8 table, filling the half above the
// diagonal. For cars 1 and 3, bit 7 (4*1+3) or bit 13 (4*3+1) sets touch[11] (1*8+3). TouchBits
// does the reverse.
void TouchArray(uint16_t bits, uint8_t touch[64]) {
    std::memset(touch, 0, 64);
    for (int32_t i = 0; i < 4; i++)
        for (int32_t j = i + 1; j < 4; j++)
            if (Has(bits, 4 * i + j) || Has(bits, 4 * j + i)) touch[i * 8 + j] = 1;
}

// Looks at both orders of a pair, so the answer does not depend on which car's row holds the bit.
bool Touches(uint16_t bits, int32_t car) {
    for (int32_t j = 0; j < 4; j++)
        if (j != car && (Has(bits, 4 * car + j) || Has(bits, 4 * j + car))) return true;
    return false;
}

}  // namespace

// Lets the seat's driver think for one tick and returns its choice packed for the input ring. The
// caller keeps planned between calls, and the car's live controls are put back before returning. A
// seat without a driver gets a neutral input.
tNetInput PlanComputerInput(tRaceRoster& roster, int32_t car, tCarControls& planned) {
    tAIController* ai = roster.AIController(car);
    if (!ai) return tNetInput{};
    // The driver plans with the controls it set itself (a plan's controls stay until the next
    // one), not with the delayed ones the car is driven by.
    tCar& c = roster.Car(car);
    tCarControls driven = c.controls;
    c.controls = planned;
    ai->Drive(kTick);
    planned = c.controls;
    c.controls = driven;
    tNetInput in = PackInput(planned);
    planned.fire = 0;  // a request goes once, as the car's step takes it
    return in;
}

// ---- making and ending ----

tNetRace::tNetRace(tNetLink& link, tRaceRoster& roster, const tNetRaceSetup& setup, double now)
    : link_(link), roster_(roster), setup_(setup), host_(setup.host), browseOnly_(setup.browseOnly && !setup.host) {
    now_ = created_ = now;
    // The low bit keeps the id from being zero. OnJoin ignores a sender of 0 and OnWelcome rejects
    // a host id of 0.
    ownId_ = static_cast<uint32_t>(pc::ReadTSC()) | 1u;
    // Twelve ticks are 100 ms. Own inputs are stored this far ahead in a ring of 128 ticks, so the
    // delay has to stay well below that size.
    inputDelay_ = std::clamp(setup.inputDelay, 0, 12);
    room_ = setup.room;
    ready_ = setup.localAi;
    if (host_) {
        joined_ = true;
        // Gives a six-digit number, 100000 to 999999, since the remainder runs from 0 to 899999.
        // Zero is kept free: in a join request it means whichever room answers.
        if (room_ == 0) room_ = 100000 + int32_t(ownId_ % 900000);
        hostId_ = ownId_;
        tNetSeat& me = seats_[0];
        me.name = setup.name;
        me.version = setup.version;
        me.platform = setup.platform;
        me.present = true;
        me.ready = ready_;
        me.car = setup.ownCar;
        me.lastHeard = me.lastInput = now;
        me.id = ownId_;
        present_ = 1;
    }
    // Chosen so that HostClock(now) equals SimTick at this moment. With SimTick at 240, the origin
    // lies two seconds back.
    origin_ = now - SimTick / 120.0;
    // Keeps the starting grid so that ReturnToGrid can restore it for each new count. factBase_
    // starts equal to the grid's progress, so CollectFacts reports changes made after this point
    // and not the initial values.
    for (int32_t i = 0; i < kNetSeats && i < roster.CarCount(); i++) {
        roster.GetSnapshot(i, grid_[i]);
        roster.GetProgress(i, gridProgress_[i]);
        factBase_[i] = gridProgress_[i];
    }
    roster.SetFrozen(true);
    for (int32_t i = 0; i < roster.CarCount(); i++) roster.Car(i).simulatedHere = host_ && i == 0;
}

// Says goodbye so the other side need not wait for its silence limit. The host writes to the seats
// held by people, with the addressee's id in the header; a joiner writes to the host under its own
// id, which BoundSeat will look for.
tNetRace::~tNetRace() {
    tNetMessage m;
    if (host_) {
        for (int32_t i = 1; i < kNetSeats; i++)
            if (seats_[i].present && seats_[i].ai == 0) {
                NetBeginMessage(m, Header(nkLeave, i, seats_[i].id));
                Send(seats_[i].address, m);
            }
    } else if (joined_) {
        NetBeginMessage(m, Header(nkLeave, ownSeat_, ownId_));
        Send(hostAddress_, m);
    }
    EventsFromHost = false;
    Rerunning = false;
}

// ---- packets ----

tNetHeader tNetRace::Header(uint8_t kind, int32_t seat, uint32_t sender) const {
    tNetHeader h;
    h.kind = kind;
    // The seat is cut to two bits, which is enough for seats 0 to 3.
    h.seat = uint8_t(seat & 3);
    h.room = uint32_t(room_);
    h.hostId = hostId_;
    // Clamped before the cast, because a negative tick would become a huge unsigned one.
    h.tick = uint32_t(std::clamp<int64_t>(SimTick, 0, kNetMostTick));
    // In welcomes, pongs aside, the host puts the addressee's id here and not its own; OnWelcome
    // compares it with ownId_ to see whether the message is meant for this copy.
    h.senderId = sender;
    return h;
}

void tNetRace::Send(const tNetAddress& to, const tNetMessage& m) {
    if (!m.ok) return;  // a message past its budget is not sent
    tNetPacket p;
    m.ToPacket(p);
    // The counters move when the link has taken the packet and not otherwise. SendInputs relies on
    // this to learn whether its message went out.
    if (link_.Send(to, p)) {
        counters_.sent++;
        counters_.sentBytes += p.length;
    }
}

// Ties a message to a seat: the address, the id given at joining, the room and the host id must
// match together. Seat 0 is the host's own and is refused, as is a computer's seat. The seat
// output is written even when the result is false, so callers must test the result first.
bool tNetRace::BoundSeat(const tNetAddress& from, const tNetHeader& h, int32_t& seat) {
    seat = h.seat;
    if (seat < 1 || seat >= kNetSeats) return false;
    const tNetSeat& s = seats_[seat];
    return s.present && s.ai == 0 && s.address == from && s.id == h.senderId && h.room == uint32_t(room_) &&
           h.hostId == hostId_;
}

// Short kinds are sent with the room field at zero, so for those the address and the host id have
// to suffice.
bool tNetRace::FromHost(const tNetAddress& from, const tNetHeader& h) const {
    if (from != hostAddress_ || h.hostId != hostId_) return false;
    return IsShortKind(h.kind) || h.room == uint32_t(room_);
}

// Opens a packet and passes it to its handler. On the host a first switch filters the kinds and
// lets a join through, since its sender has no seat yet; the rest must pass BoundSeat before the
// second switch. On a joiner the kinds that can arrive before a host is known go straight to
// handlers that do their own checks.
void tNetRace::Handle(const tNetAddress& from, const tNetPacket& packet) {
    counters_.received++;
    counters_.receivedBytes += packet.length;
    tNetMessage m;
    tNetHeader h;
    uint8_t version = 0;
    tNetOpen open = NetOpenMessage(m, packet, h, &version);
    if (open == noOtherVersion) {
        // Noted for each such packet, while the log line below comes at most once in five seconds.
        // Poll and OtherVersionHeard read this time.
        otherVersionTime_ = now_;
        if (now_ - otherVersionLogged_ >= kOtherVersionWindow) {
            InfoF("network: another version on the network (QN37 %d, ours %d): it and we cannot read each other",
                  {int32_t(version), int32_t(kNetProtocol)});
            otherVersionLogged_ = now_;
        }
        return;
    }
    if (open == noBad) {
        counters_.bad++;
        return;
    }
    if (host_) {
        int32_t seat = 0;
        switch (h.kind) {
            case nkJoin: OnJoin(from, h, m); return;
            case nkPing:
            case nkLeave:
            case nkReady:
            case nkInputs:
            case nkRescue: break;
            default: return;  // adverts of other rooms, and what a host never takes
        }
        if (!BoundSeat(from, h, seat)) {
            counters_.strangers++;
            return;
        }
        switch (h.kind) {
            case nkPing: OnPing(seat, h, m); break;
            case nkReady: OnReady(seat, m); break;
            case nkInputs: OnInputs(seat, h, m); break;
            case nkRescue:
                if (m.Finished()) OnRescue(seat);
                else counters_.bad++;
                break;
            case nkLeave:
                if (m.Finished()) DropSeat(seat, "left the room");
                else counters_.bad++;
                break;
            default: break;
        }
        return;
    }
    switch (h.kind) {
        case nkAdvert: OnAdvert(h, m); return;
        case nkWelcome: OnWelcome(from, h, m); return;
        case nkRefusal: OnRefusal(from, h, m); return;
        case nkPong:
        case nkLeave:
        case nkRemoved:
        case nkLinkReport:
        case nkState:
        case nkStateMore: break;
        default: return;  // other joiners' join requests and the like
    }
    // From here on the message must come from the host this copy has joined; anything else is
    // counted as a stranger and has no effect.
    if (!joined_ || !FromHost(from, h)) {
        counters_.strangers++;
        return;
    }
    switch (h.kind) {
        case nkPong: OnPong(h, m); break;
        case nkLeave:
            if (m.Finished()) SetReason("Host ended the race");
            else counters_.bad++;
            break;
        case nkRemoved:
            if (m.Finished() && h.seat == ownSeat_) SetReason("Removed by the host");
            else counters_.bad++;
            break;
        case nkLinkReport: {
            uint8_t relay[4];
            m.GetBytes(relay, 4);
            if (!m.Finished()) {
                counters_.bad++;
                break;
            }
            // Applied after Finished has confirmed the length, so a cut message changes no seat.
            for (int32_t i = 0; i < kNetSeats; i++)
                if (relay[i] == 2) seats_[i].relayTime = now_;
            break;
        }
        // State kinds end up here. OnState gets the raw packet because it unpacks the body itself
        // with UnpackState.
        default: OnState(h, packet); break;
    }
}

// ---- the host ----

void tNetRace::Refuse(const tNetAddress& to, uint32_t code, const std::string& reason) {
    tNetMessage m;
    // The refused copy has no seat, so the header carries the host's id and the body names the
    // addressee through code, which OnRefusal compares with its own id.
    NetBeginMessage(m, Header(nkRefusal, 0, ownId_));
    m.PutDWord(code);
    m.PutText(reason, 32);
    Send(to, m);
}

// Takes a new joiner or a repeated request from one already seated. After the checks it looks for
// a seat in this order: the sender's present one, a free one, then a computer driver's. The last
// two are open until a start is set.
void tNetRace::OnJoin(const tNetAddress& from, const tNetHeader& h, tNetMessage& m) {
    if (!(h.room == uint32_t(room_) || h.room == 0) || h.senderId == 0) return;
    tNetJoin j;
    if (!GetJoin(m, j) || !m.Finished()) {
        counters_.bad++;
        return;
    }
    // RefusalText takes this sentence apart again on the joiner, so its opening words and the " r"
    // before the number must stay the same in both places.
    if (j.rules != kNetRules) return Refuse(from, h.senderId, Format("Host has version %s r%d", {setup_.version, int32_t(kNetRules)}));
    if (j.digest != setup_.digest) return Refuse(from, h.senderId, "Different game or assets");
    // removed_ holds the last eight ids; a ninth removal overwrites the oldest and lets that copy
    // in again.
    if (std::find(std::begin(removed_), std::end(removed_), h.senderId) != std::end(removed_))
        return Refuse(from, h.senderId, "Removed by the host");
    // Car 0xFF passes without being a garage index. Other values must lie below carCount, as the
    // seat's car is sent on to the other copies.
    if (j.name.empty() || (j.car != 0xFF && j.car >= setup_.carCount) || j.platform > 3) return;
    bool before = startTick_ < 0;
    int32_t seat = -1;
    // A known sender keeps its seat, ready flag and acknowledged tick. Joiners repeat the request
    // to report a new name or car, and this also works while a race runs.
    for (int32_t i = 1; i < kNetSeats && seat < 0; i++)
        if (seats_[i].present && seats_[i].ai == 0 && seats_[i].address == from && seats_[i].id == h.senderId) seat = i;
    bool fresh = seat < 0;
    if (seat < 0 && before && PresentCount() < seatsOffered_)
        for (int32_t i = 1; i < kNetSeats && seat < 0; i++)
            if (!seats_[i].present) seat = i;
    if (seat < 0 && before) {
        // The weakest computer driver gives way; on a tie the lower seat does, because the
        // comparison is strict. With ai values 3, 1 and 1 in seats 1 to 3, seat 2 is taken.
        for (int32_t i = 1; i < kNetSeats; i++)
            if (seats_[i].present && seats_[i].ai > 0 && (seat < 0 || seats_[i].ai < seats_[seat].ai)) seat = i;
        if (seat >= 0) InfoF("network: %s takes the seat of %s", {j.name, seats_[seat].name});
    }
    if (seat < 0) return Refuse(from, h.senderId, "Room full or race started");
    tNetSeat& s = seats_[seat];
    if (fresh) {
        // Wipes what the previous holder left behind, above all ai, which would keep the seat
        // counted as a computer's. lastInput starts at now so the new driver is not at once
        // treated as stale.
        s = tNetSeat{};
        s.lastInput = now_;
        InfoF("network: %s in slot %d", {j.name, seat});
    }
    s.address = from;
    s.id = h.senderId;
    s.lastHeard = now_;
    s.name = j.name;
    s.platform = j.platform;
    s.version = j.version;
    s.present = true;
    // Once a start is set the car is fixed, even if a repeated request names another.
    if (before) s.car = j.car;
    present_ |= uint8_t(1u << seat);
    // A repeated request is answered with another welcome, which makes good one lost on the way.
    SendWelcome(seat);
}

// Builds the room description shared by the public advert and the personal welcome. A ready bit is
// set for seats that are present, so a stale flag on an empty seat does not travel.
void tNetRace::MakeRoom(tNetRoom& r) const {
    r = tNetRoom{};
    r.digest = setup_.digest;
    r.startTick = startTick_;
    r.present = present_;
    r.seats = uint8_t(seatsOffered_);
    r.inputDelay = uint8_t(inputDelay_);
    for (int32_t i = 0; i < kNetSeats; i++) {
        const tNetSeat& s = seats_[i];
        if (s.present && s.ready) r.ready |= uint8_t(1u << i);
        r.seat[i].name = s.name;
        r.seat[i].version = s.version;
        r.seat[i].platform = s.platform;
        r.seat[i].roundTripMs = s.roundTripMs;
        r.seat[i].ai = s.ai;
        r.seat[i].car = s.car;
    }
}

// Serves as the answer to a join and as the regular room update to seated joiners; OnWelcome
// handles both.
void tNetRace::SendWelcome(int32_t seat) {
    tNetMessage m;
    NetBeginMessage(m, Header(nkWelcome, seat, seats_[seat].id));
    tNetRoom r;
    MakeRoom(r);
    PutRoom(m, r);
    Send(seats_[seat].address, m);
}

void tNetRace::SendRoomState() {
    tNetMessage m;
    if (host_) {
        NetBeginMessage(m, Header(nkAdvert, 0, ownId_));
        tNetRoom r;
        MakeRoom(r);
        PutRoom(m, r);
        // The advert lets copies that are still looking list the room. The welcomes after it carry
        // the same content to each seated person, under that person's id.
        Send(link_.broadcastAddress, m);
        for (int32_t i = 1; i < kNetSeats; i++)
            if (seats_[i].present && seats_[i].ai == 0) SendWelcome(i);
        return;
    }
    if (!joined_) return;
    // The byte is 0 for not ready, 1 for ready and 2 for a request to call the count off, as
    // OnReady reads it.
    auto ready = [&](uint8_t state) {
        NetBeginMessage(m, Header(nkReady, ownSeat_, ownId_));
        m.PutByte(state);
        Send(hostAddress_, m);
    };
    // The request is repeated with each room update until the start passes or the host's answer
    // clears callOff_, so one lost packet does no harm.
    if (startTick_ >= 0 && SimTick < startTick_ && callOff_) {
        ready(2);
    } else if (startTick_ < 0) {
        // Compares the seat as the host last described it with the wishes held here. A difference
        // is sent as a join, which makes the host update the seat.
        const tNetSeat& mine = seats_[ownSeat_];
        if (mine.name != setup_.name || mine.car != setup_.ownCar) SendJoin(hostAddress_);
        ready(ready_ ? 1 : 0);
    } else if (!ready_) {
        // With a start set, a false ready_ says the local player has left the running race.
        ready(0);
    }
}

void tNetRace::OnPing(int32_t seat, const tNetHeader&, tNetMessage& m) {
    uint32_t stamp = m.GetDWord();
    // The stamp goes back unchanged for the joiner to time. The word beside it is the round trip
    // the joiner measured earlier, capped at two seconds, and feeds DecideInputDelay.
    uint16_t rtt = m.GetWord();
    if (!m.Finished()) {
        counters_.bad++;
        return;
    }
    tNetSeat& s = seats_[seat];
    s.lastHeard = now_;
    s.roundTripMs = std::min<uint16_t>(rtt, 2000);
    tNetMessage pong;
    NetBeginMessage(pong, Header(nkPong, seat, ownId_));
    pong.PutDWord(stamp);
    Send(s.address, pong);
}

void tNetRace::OnReady(int32_t seat, tNetMessage& m) {
    uint8_t state = m.GetByte();
    if (!m.Finished() || state > 2) {
        counters_.bad++;
        return;
    }
    tNetSeat& s = seats_[seat];
    s.lastHeard = now_;
    if (state == 2) {
        // Late requests are ignored so that the count cannot be withdrawn in its last 132 ticks.
        // The ready flag falls first, otherwise the room would be ready to start again straight
        // away.
        if (startTick_ >= 0 && startTick_ - SimTick > kCallOffAtHost && s.ready) {
            s.ready = false;
            CallOffHere(s.name);
        }
        return;
    }
    bool r = state == 1;
    // Once a start is set only a "not ready" counts, and only once the race has begun.
    if (startTick_ >= 0 && (r || SimTick < startTick_)) return;
    // Repeats arrive about twice a second, so an unchanged flag must not write a log line or
    // trigger a room update.
    if (s.ready == r) return;
    s.ready = r;
    InfoF(r ? "network: %s ready" : "network: %s not ready", {s.name});
    ResetRoomTimer();
}

// Files a joiner's last eight inputs in its ring. The header's tick is one past the newest: with
// tick 1004, slot 0 is for tick 1003 and slot 7 for 996. The ack is the newest state the joiner
// has applied, or -1 before the first.
void tNetRace::OnInputs(int32_t seat, const tNetHeader& h, tNetMessage& m) {
    int32_t ack = m.GetInt();
    tNetInputSet set;
    bool good = GetInputSet(m, set) && m.Finished();
    int32_t T = SimTick, t = int32_t(h.tick);
    if (!good || ack > T || ack < -1) {
        counters_.bad++;
        return;
    }
    // The whole set is judged before any slot is stored, so a bad message leaves the ring
    // untouched. The limit of 64 ticks ahead keeps a future input from wrapping around the 128
    // slots onto ticks still in use.
    for (int32_t i = 0; i < 8; i++) {
        int32_t k = t - i - 1;
        if (Has(set.mask, i) && (k < 0 || k > T + 64)) {
            counters_.bad++;
            return;
        }
    }
    tNetSeat& s = seats_[seat];
    s.lastHeard = now_;
    s.ackTick = std::max(s.ackTick, ack);
    int32_t newest = -1;
    // Runs from oldest to newest, so that among late inputs the newest ends up in latest.
    for (int32_t i = 7; i >= 0; i--) {
        if (!Has(set.mask, i)) continue;
        int32_t k = t - i - 1;
        newest = std::max(newest, k);
        tInputSlot& slot = rings_[seat][k & 127];
        if (k >= T) {
            // The first value stored for a tick stays. The same input comes in several packets,
            // and what was already told to the other copies must not change.
            if (slot.tick != k) slot = {k, set.slots[i]};
        } else if (slot.tick != k && k >= T - 64 && k > s.lateTick) {
            // Too late for its tick: it only changes the guesses, and a special request waits for the next.
            counters_.late++;
            // Remembers the newest late tick, so copies of it in the following packets are not
            // counted again.
            s.lateTick = k;
            s.latest = set.slots[i];
            if (set.slots[i].flags & kInputSpecial) s.lateSpecial = true;
        }
    }
    // Keeps the smallest margin since the last state: newest 1003 at host tick 999 gives 4, and
    // zero or less means the inputs come too late. SendState reports it and starts afresh.
    if (newest >= 0) s.lead = std::min(s.lead, newest - T);
}

void tNetRace::OnRescue(int32_t seat) {
    if (startTick_ < 0 || SimTick < startTick_ || seat >= roster_.CarCount()) return;
    // AskRescue sends its request twice; the second copy stops here while the lift is under way.
    if (roster_.Finished(seat) || roster_.IsRescuing(seat)) return;
    roster_.LiftCar(seat);
    InfoF("network: %s is stuck", {seats_[seat].name});
}

// Frees a seat during the room or a race. The seat's flag and its bit in present_ must change
// together, because some code reads one and some the other. The car stays frozen where it stands.
void tNetRace::DropSeat(int32_t seat, const char* why) {
    tNetSeat& s = seats_[seat];
    InfoF("network: %s %s", {s.name, std::string(why)});
    s.present = s.ready = false;
    present_ &= uint8_t(~(1u << seat));
    if (seat < roster_.CarCount()) {
        roster_.Car(seat).simulatedHere = false;
        roster_.Car(seat).frozen = true;
    }
    ResetRoomTimer();
}

// Sets one delay for everybody from the worst round trip among the people. Poll calls it with log
// false while the count is still long, and StartCountdown calls it with log true so that the
// choice is written down even if unchanged.
void tNetRace::DecideInputDelay(bool log) {
    if (setup_.inputDelayGiven) {
        if (log) InfoF("network: input delay %d ticks for the race, as set", {inputDelay_});
        return;
    }
    int32_t worst = -1, who = -1;
    for (int32_t i = 1; i < kNetSeats; i++)
        if (seats_[i].present && seats_[i].ai == 0 && seats_[i].roundTripMs > worst) {
            worst = seats_[i].roundTripMs;
            who = i;
        }
    if (who < 0) {
        if (log) InfoF("network: input delay %d ticks for the race: no joiner", {inputDelay_});
        return;
    }
    // A round trip of 39 ms gives 3 ticks, 40 ms gives 5 and 150 ms gives 7, which are 25, 42 and
    // 58 ms of delay.
    int32_t delay = worst < 40 ? 3 : worst < 150 ? 5 : 7;
    if (!log && delay == inputDelay_) return;
    inputDelay_ = delay;
    InfoF("network: input delay %d ticks for the race: worst round trip %d ms, %s", {delay, worst, seats_[who].name});
    ResetRoomTimer();
}

// Gives each computer driver a car from the allowed list, preferably a different one from the
// others. With no allowed cars the seats keep what they have.
void tNetRace::PickComputerCars() {
    const std::vector<int32_t>& list = setup_.allowedCars;
    int32_t n = int32_t(list.size());
    if (n == 0) return;
    for (int32_t seat = 1; seat < kNetSeats; seat++) {
        tNetSeat& s = seats_[seat];
        if (!s.present || s.ai == 0) continue;
        // People's cars count as taken wherever they sit, computers' cars just in lower seats.
        // This settles the choice in seat order, so two computers do not keep swapping.
        auto held = [&](int32_t car) {
            for (int32_t o = 0; o < kNetSeats; o++)
                if (o != seat && seats_[o].present && seats_[o].car == car && (seats_[o].ai == 0 || o < seat)) return true;
            return false;
        };
        // With allowed cars 2 and 5, seat 1 prefers 5 (1 % 2 is index 1); if a person holds 5 it
        // takes 2. When the whole list is held the preferred car stays, as a duplicate.
        int32_t pick = list[size_t(seat % n)];
        if (held(pick)) {
            for (int32_t k = 0; k < n; k++)
                if (!held(list[size_t(k)])) {
                    pick = list[size_t(k)];
                    break;
                }
        }
        if (s.car != pick) {
            s.car = uint8_t(pick);
            ResetRoomTimer();
        }
    }
}

// Compares each car's progress with the copy from the previous tick and queues the fields that
// changed. The kind numbers are a contract with the switch in ApplyFacts, so both must be changed
// together.
void tNetRace::CollectFacts() {
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        if (!Has(present_, i)) continue;
        tCarProgress p;
        roster_.GetProgress(i, p);
        tCarProgress& b = factBase_[i];
        auto add = [&](uint8_t kind, uint8_t index, double value) {
            facts_.push_back({tNetFact{uint8_t(i), kind, index, value}, -1});
        };
        if (p.lapStart != b.lapStart) add(0, 0, p.lapStart);
        if (p.lastLap != b.lastLap) add(1, 0, p.lastLap);
        if (p.finishTime != b.finishTime) add(2, 0, p.finishTime);
        if (p.timingStart != b.timingStart) add(3, 0, p.timingStart);
        if (p.rollingStart != b.rollingStart) add(4, 0, p.rollingStart);
        if (p.lapCount != b.lapCount) add(5, 0, p.lapCount);
        for (int32_t k = 0; k < 16; k++)
            if (p.lapTimes[k] != b.lapTimes[k]) add(6, uint8_t(k), p.lapTimes[k]);
        // Moves the base on after the comparison; without this the same change would be queued
        // again on the next tick.
        b = p;
    }
    if (int32_t(facts_.size()) > kFactQueue) {
        // The newest entries stay. A joiner that hears nothing must not make the queue grow for
        // the length of the race.
        facts_.erase(facts_.begin(), facts_.end() - kFactQueue);
        if (!factsPastLogged_) InfoF("network: race facts past %d unheard, the oldest let go", {kFactQueue});
        factsPastLogged_ = true;
    }
}

// Copies events added to the race's list since the last call; eventsSeen_ marks how far it has
// read. ReturnToGrid resets the list and this index together.
void tNetRace::CollectEvents() {
    const std::vector<tRaceEvent>& list = RaceEvents();
    for (; eventsSeen_ < int32_t(list.size()); eventsSeen_++) {
        const tRaceEvent& e = list[size_t(eventsSeen_)];
        tNetEvent n;
        // Serials start at 1 because joiners begin with 0 as the last one heard. They wrap at 16
        // bits, which the signed comparison in ApplyLaunchesAndEvents allows for.
        n.serial = uint16_t(eventsSeen_ + 1);
        n.tick = uint32_t(std::max(0, e.tick));
        n.car = uint8_t(std::clamp(e.car, 0, 3));
        n.airborne = e.airborne != 0;
        n.x = e.x;
        n.y = e.y;
        n.vx = e.vx;
        n.vy = e.vy;
        n.heading = e.heading;
        events_.push_back({n, -1});
    }
    if (int32_t(events_.size()) > kEventQueue) {
        events_.erase(events_.begin(), events_.end() - kEventQueue);
        if (!eventsPastLogged_) InfoF("network: race events past %d unheard, the oldest let go", {kEventQueue});
        eventsPastLogged_ = true;
    }
    if (int32_t(launches_.size()) > kLaunchQueue) {
        launches_.erase(launches_.begin(), launches_.end() - kLaunchQueue);
        if (!eventsPastLogged_) InfoF("network: launches past %d unheard, the oldest let go", {kLaunchQueue});
        eventsPastLogged_ = true;
    }
}

// Evens out the field. Computer drivers have their skill adjusted on each call, every 16 ticks,
// while people get a pace factor for a whole window of kBandWindowTicks, since joiners must use
// the same value at the same tick.
void tNetRace::UpdateBand() {
    const tBandSettings& band = setup_.band;
    bool started = startTick_ >= 0 && SimTick >= startTick_;
    double distance[kBandCars] = {}, reference[kBandCars] = {};
    bool counted[kBandCars] = {}, person[kBandCars] = {}, banded[kBandCars] = {};
    for (int32_t i = 0; i < kBandCars && i < roster_.CarCount(); i++) {
        person[i] = seats_[i].ai == 0;
        // A car counts while it is really racing. Finished, lost or absent cars would otherwise
        // pull the reference distance.
        counted[i] = band.enabled && Has(present_, i) && started && SeatRacing(i) && !roster_.Finished(i) &&
                     !roster_.IsOut(i);
        distance[i] = counted[i] ? roster_.RaceDistance(i) : 0;
    }
    BandReference(band.reference, distance, counted, person, reference, banded);
    // A driver outside the band is passed zeros instead of being skipped, which takes back an
    // earlier adjustment.
    for (int32_t i = 1; i < kBandCars && i < roster_.CarCount(); i++)
        if (Has(present_, i) && seats_[i].ai > 0)
            AdjustSkill(roster_, i, banded[i] ? band.ai : 0, banded[i] ? reference[i] : 0);
    // The row is worked out at the start of window w and applies from window w+1. With 64 ticks to
    // a window, tick 640 fills the row for tick 704 on, which leaves half a second for it to reach
    // the joiners.
    if (SimTick % kBandWindowTicks != 0) return;
    int32_t w = SimTick / kBandWindowTicks;
    tPaceRow previous = schedule_.Get(w), row;
    std::string line;
    for (int32_t i = 0; i < kBandCars; i++) {
        if (!banded[i] || !person[i]) continue;
        double f = BandFactor(band, distance[i] - reference[i]);
        // Once LapsDone has reached LapsToRun, the distance of the factor from 1 is scaled by
        // finalLap: 1.04 with 0.5 becomes 1.02.
        if (roster_.LapsToRun() > 0 && roster_.LapsDone(i) >= roster_.LapsToRun()) f = 1 + (f - 1) * band.finalLap;
        // The new pace may move by no more than step from this window's, so an engine does not
        // jump in power at a window border.
        row.pace[i] = LimitPaceStep(previous.pace[i], EncodePace(f), band.step);
        line += Format(" %d:%.3f@%d", {i, DecodePace(row.pace[i]), int32_t(std::lround(distance[i] - reference[i]))});
    }
    SetBandWindow(w + 1, row);
    lastPace_ = row;
    if (!line.empty() && now_ >= nextBandLog_) {
        InfoF("network: band %s pace%s", {std::string(BandReferenceName(band.reference)), line});
        nextBandLog_ = now_ + 5;
    }
}

// Stores a row for the simulation and, during a race, in the history that LogRaceStats sums up.
// The history counts from the window of the start: a start at tick 1000 lies in window 15, so
// window 17 goes to index 2.
void tNetRace::SetBandWindow(int32_t window, const tPaceRow& row) {
    schedule_.Set(window, row);
    if (startTick_ < 0) return;
    int32_t i = window - startTick_ / kBandWindowTicks;
    if (i < 0 || i >= kBandHistoryMost) return;
    if (size_t(i) >= bandHistory_.size()) {
        // Doubles the size to keep growth rare. Windows skipped over stay marked unknown and are
        // reported as guessed.
        bandHistory_.resize(std::max(size_t(i) + 1, bandHistory_.size() * 2));
        bandKnown_.resize(bandHistory_.size(), false);
    }
    bandHistory_[size_t(i)] = row;
    bandKnown_[size_t(i)] = true;
}

// Builds one state, cuts it to fit its budget, splits the remaining props into continuation
// packets and sends the same packets to each person. The order matters: histories and queues are
// trimmed before the props are fitted into the space left.
void tNetRace::SendState() {
    // Facts, launches and events that every joiner has acknowledged are done with.
    int32_t acknowledged = INT32_MAX;
    for (int32_t i = 1; i < kNetSeats; i++)
        if (seats_[i].present && seats_[i].ai == 0) acknowledged = std::min(acknowledged, seats_[i].ackTick);
    // Entries not yet marked with a first sending have -1 there and are kept.
    auto prune = [&](auto& queue) {
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [&](const auto& p) { return p.firstSent >= 0 && acknowledged >= p.firstSent; }),
                    queue.end());
    };
    prune(facts_);
    prune(launches_);
    prune(events_);

    tNetState s;
    s.tick = uint32_t(SimTick);
    s.startTick = startTick_;
    s.carMask = present_;
    s.touch = TouchBits();
    int32_t w = SimTick / kBandWindowTicks;
    tPaceRow now = schedule_.Get(w), next = schedule_.Get(w + 1);
    for (int32_t i = 0; i < kNetSeats; i++) {
        // 127 doubles as the mark for nothing heard, which makes the joiner leave its lead alone.
        // Setting it again here makes each state report the margin of its own interval.
        s.lead[i] = int8_t(std::clamp(seats_[i].lead, -128, 127));
        seats_[i].lead = 127;
        if (!Has(present_, i) || i >= roster_.CarCount()) continue;
        tNetCarEntry& e = s.cars[i];
        CarToNetRecord(roster_.Car(i), e.car);
        tCarProgress p;
        roster_.GetProgress(i, p);
        e.nextGate = uint8_t(std::clamp(p.nextGate, 0, 255));
        e.lap = uint8_t(std::clamp(p.lap, 0, 15));
        e.finished = p.finished != 0;
        e.bandNow = now.pace[i];
        e.bandNext = next.pace[i];
        // Sends the inputs already held from the state's tick on, stopping at the first gap so
        // that the count alone tells which ticks they belong to. Joiners then run those ticks with
        // true inputs instead of guesses.
        for (int32_t k = 0; k < kHistoryMost; k++) {
            const tInputSlot& slot = rings_[i][(SimTick + k) & 127];
            if (slot.tick != SimTick + k) break;
            e.history[k] = slot.in;
            e.historyCount = uint8_t(k + 1);
        }
    }
    for (size_t k = 0; k < facts_.size() && int32_t(s.facts.size()) < kStateFactsMost; k++) {
        if (facts_[k].firstSent < 0) facts_[k].firstSent = SimTick;
        s.facts.push_back(facts_[k].item);
    }
    for (size_t k = 0; k < launches_.size() && int32_t(s.launches.size()) < kStateLaunchesMost; k++) {
        if (launches_[k].firstSent < 0) launches_[k].firstSent = SimTick;
        s.launches.push_back(launches_[k].item);
    }
    for (size_t k = 0; k < events_.size() && int32_t(s.events.size()) < kStateEventsMost; k++) {
        if (events_[k].firstSent < 0) events_[k].firstSent = SimTick;
        s.events.push_back(events_[k].item);
    }
    int32_t props = std::min(PropCount(), kStatePropsMost);
    for (int32_t k = 0; k < props; k++) PackPropState(k, s.props[k]);
    s.propsTotal = uint8_t(props);
    // The head within its budget: shorter histories first, then facts, launches and events.
    bool overflow = false;
    while (StateHeadSize(s) > kStateBodyMost) {
        // Takes one input off the longest history per pass, so the cars are shortened evenly. A
        // lost history costs a guess, whereas facts and events have no substitute, so those come
        // after.
        int32_t longest = -1;
        for (int32_t i = 0; i < kNetSeats; i++)
            if (Has(s.carMask, i) && s.cars[i].historyCount > 0 &&
                (longest < 0 || s.cars[i].historyCount > s.cars[longest].historyCount))
                longest = i;
        if (longest >= 0) {
            s.cars[longest].historyCount--;
            continue;
        }
        overflow = true;
        if (!s.facts.empty()) s.facts.pop_back();
        else if (!s.launches.empty()) s.launches.pop_back();
        else if (!s.events.empty()) s.events.pop_back();
        else break;
    }
    if (overflow) counters_.overflows++;
    s.propsInHead = uint8_t(PropsThatFit(s, 0, kStateBodyMost - StateHeadSize(s)));
    // Props that did not fit in the head go on in order. With 40 props, 10 in the head and room
    // for 16 in a part, the parts start at 10 and 26 and hold 16 and 14.
    int32_t firsts[kStatePartsMost], counts[kStatePartsMost], parts = 0, at = s.propsInHead;
    while (at < s.propsTotal && parts < kStatePartsMost) {
        int32_t n = PropsThatFit(s, at, kContinuationPropBytes);
        if (n == 0) break;
        firsts[parts] = at;
        counts[parts] = n;
        parts++;
        at += n;
    }
    // Lowered to what the parts really hold. CompleteState waits for exactly this number, and a
    // prop announced but not carried would keep the state incomplete for good.
    s.propsTotal = uint8_t(at);
    s.parts = uint8_t(parts);
    // The race clock itself is not sent; joiners derive it from the tick and the start. This logs
    // once if the roster's own clock disagrees with that derivation.
    int32_t clock = roster_.RosterTick(), expected = RaceClockOf(SimTick, startTick_);
    if (clock != expected && !clockLogged_) {
        InfoF("network: race clock %d at tick %d, not the %d it is sent as", {clock, SimTick, expected});
        clockLogged_ = true;
    }
    tNetPacket packets[1 + kStatePartsMost];
    int32_t count = 0;
    tNetMessage m;
    // Seat, room and sender stay zero in these short headers, and FromHost recognises them by
    // address and host id.
    NetBeginMessage(m, tNetHeader{nkState, 0, 0, hostId_, s.tick, 0});
    WriteStateHead(m, s);
    // Packing is finished for the whole set before anything is sent, so a failure here does not
    // leave joiners with part of a state.
    if (!PackState(m, packets[count++])) return;
    for (int32_t p = 0; p < parts; p++) {
        NetBeginMessage(m, tNetHeader{nkStateMore, 0, 0, hostId_, s.tick, 0});
        // Parts are numbered from 1, matching the bits CompleteState expects.
        WriteStateMore(m, s, p + 1, firsts[p], counts[p]);
        if (!PackState(m, packets[count++])) return;
    }
    for (int32_t i = 1; i < kNetSeats; i++) {
        if (!seats_[i].present || seats_[i].ai != 0) continue;
        for (int32_t k = 0; k < count; k++)
            if (link_.Send(seats_[i].address, packets[k])) {
                counters_.sent++;
                counters_.sentBytes += packets[k].length;
                counters_.states++;
                counters_.stateBytes += packets[k].length;
            }
    }
    // With nobody to hear them, what was sent is done with.
    if (acknowledged == INT32_MAX) {
        facts_.clear();
        launches_.clear();
        events_.clear();
    }
}

// ---- the joiner ----

void tNetRace::SendJoin(const tNetAddress& to) {
    tNetMessage m;
    NetBeginMessage(m, Header(nkJoin, 0, ownId_));
    tNetJoin j;
    j.digest = setup_.digest;
    j.name = setup_.name;
    j.version = setup_.version;
    j.platform = setup_.platform;
    j.car = setup_.ownCar;
    PutJoin(m, j);
    Send(to, m);
}

void tNetRace::SendPing() {
    uint32_t stamp = ++nextStamp_;
    // Zero marks a free slot in pingStamp_, so it is skipped when the counter wraps.
    if (stamp == 0) stamp = ++nextStamp_;
    // Four slots remember the last four pings; at two a second, an answer may take up to about two
    // seconds and still be timed.
    pingStamp_[stamp % 4] = stamp;
    pingTime_[stamp % 4] = now_;
    tNetMessage m;
    NetBeginMessage(m, Header(nkPing, ownSeat_, ownId_));
    m.PutDWord(stamp);
    m.PutWord(uint32_t(std::lround(std::clamp(RoundTrip(), 0.0, 65535.0))));
    Send(hostAddress_, m);
}

// Sends the last eight own inputs after a step. If Tick ran tick 1000 with a delay of 3 it stored
// tick 1003; SimTick is now 1001, the header says 1004, and slot 0 is 1003. Sending every second
// tick puts an input in four packets, so three losses in a row can be borne.
void tNetRace::SendInputs() {
    int32_t D = inputDelay_;
    tNetMessage m;
    tNetHeader h = Header(nkInputs, ownSeat_, ownId_);
    h.tick = uint32_t(SimTick + D);
    NetBeginMessage(m, h);
    m.PutDWord(uint32_t(newestApplied_));
    tNetInputSet set;
    for (int32_t i = 0; i < 8; i++) {
        int32_t k = SimTick + D - 1 - i;
        const tInputSlot& slot = rings_[ownSeat_][k & 127];
        // A slot holding another tick has been overwritten or was not filled, as happens when the
        // delay changes; its bit stays clear.
        if (k < 0 || slot.tick != k) continue;
        set.mask |= uint8_t(1u << i);
        set.slots[i] = slot.in;
    }
    if (set.mask == 0) return;
    PutInputSet(m, set);
    uint32_t before = counters_.sent;
    Send(hostAddress_, m);
    // Send gives no result, so a change in the counter shows that the link took the message.
    if (counters_.sent != before) {
        counters_.inputs++;
        counters_.inputBytes += m.length;
    }
}

// Keeps a list of rooms this copy could join: same rules, same digest and no start set. Others are
// passed over silently.
void tNetRace::OnAdvert(const tNetHeader& h, tNetMessage& m) {
    tNetRoom r;
    if (!GetRoom(m, r) || !m.Finished()) {
        counters_.bad++;
        return;
    }
    if (r.rules != kNetRules || r.digest != setup_.digest || r.startTick >= 0) return;
    int32_t at = -1;
    for (int32_t i = 0; i < kRoomListEntries && at < 0; i++)
        if (rooms_[i].room == int32_t(h.room)) at = i;
    // A new room takes an empty or expired entry, searched from the end. If there is none the
    // advert is ignored, so live entries are not pushed out.
    for (int32_t i = kRoomListEntries - 1; i >= 0 && at < 0; i--)
        if (rooms_[i].room == 0 || now_ - rooms_[i].seen > kRoomListAge) at = i;
    if (at < 0) return;
    tRoomEntry& e = rooms_[at];
    e.room = int32_t(h.room);
    e.present = 0;
    for (int32_t i = 0; i < kNetSeats; i++) e.present += Has(r.present, i);
    e.seats = r.seats;
    e.seen = now_;
    e.hostName = r.seat[0].name;
}

// Handles the first welcome, which makes this copy a member, and later ones, which bring the room
// up to date. The content is checked in full before any field changes.
void tNetRace::OnWelcome(const tNetAddress& from, const tNetHeader& h, tNetMessage& m) {
    // Seat 0 belongs to the host, so a welcome offering it is not accepted. A room_ of 0 accepts
    // the first host that answers.
    if (h.senderId != ownId_ || !(h.room == uint32_t(room_) || room_ == 0) || h.seat == 0) return;
    if (joined_ && (!FromHost(from, h) || h.seat != ownSeat_)) {
        counters_.strangers++;
        return;
    }
    tNetRoom r;
    bool good = GetRoom(m, r) && m.Finished() && r.rules == kNetRules && r.digest == setup_.digest &&
                Has(r.present, h.seat) && h.hostId != 0;
    for (const tNetSeatEntry& s : r.seat) good = good && (s.car == 0xFF || s.car < setup_.carCount);
    if (!good) {
        counters_.bad++;
        return;
    }
    if (!joined_) {
        joined_ = true;
        hostAddress_ = from;
        hostId_ = h.hostId;
        room_ = int32_t(h.room);
        ownSeat_ = h.seat;
        // Starts the local simulation at the host's tick. The clock begins without allowance for
        // travel time, and the first pong corrects it.
        SimTick = int32_t(h.tick);
        baseTick_ = h.tick;
        baseTime_ = now_;
        if (ownSeat_ < roster_.CarCount()) roster_.SetPlayer(ownSeat_);
        // Holds back the lowering of the lead in AdjustLead for the first two seconds.
        nextCheck_ = now_ + 2;
        InfoF("network: joined room %d slot %d", {room_, ownSeat_});
    }
    int32_t localStart = startTick_;
    if (startTick_ >= 0 && r.startTick < 0) {
        // The start has been withdrawn. The host's tick decides, not the local one, which runs
        // ahead: before the start it was a cancelled count, after it a finished race.
        if (startTick_ > int32_t(h.tick)) {
            startTick_ = -1;
            ReturnToGrid();
            ready_ = Has(r.ready, ownSeat_);
            Info("network: count called off");
        } else {
            BackToRoom();
        }
        // States from before this moment may still be under way with the old start; raising the
        // mark makes OnState drop them.
        newestApplied_ = std::max(newestApplied_, int32_t(h.tick));
    } else if (startTick_ < 0 && r.startTick >= 0) {
        ready_ = Has(r.ready, ownSeat_);
    }
    // Any change of the start answers the request to call the count off, so it is no longer
    // repeated.
    if (r.startTick != localStart) callOff_ = false;
    // The delay is taken over once a start is set, because until then the host may still change it
    // with each measurement.
    if (r.startTick >= 0 && r.inputDelay != inputDelay_) {
        InfoF("network: input delay %d ticks, the host's, was %d", {int32_t(r.inputDelay), inputDelay_});
        inputDelay_ = r.inputDelay;
    }
    seats_[0].lastHeard = now_;
    present_ = r.present;
    startTick_ = r.startTick;
    seatsOffered_ = r.seats;
    for (int32_t i = 0; i < kNetSeats; i++) {
        tNetSeat& s = seats_[i];
        s.name = r.seat[i].name;
        s.version = r.seat[i].version;
        s.platform = r.seat[i].platform;
        s.roundTripMs = r.seat[i].roundTripMs;
        s.ai = r.seat[i].ai;
        s.car = r.seat[i].car;
        s.present = Has(r.present, i);
        s.ready = Has(r.ready, i);
    }
}

// Turns the host's refusal into a message that names the difference. "Host has version X r7" is
// split at the last " r" into X and 7. If X is the local version, the rules must differ and both
// numbers are shown; a missing or unreadable number leads to the shorter sentence. Other reasons
// pass through unchanged.
std::string RefusalText(const std::string& reason, const std::string& ownVersion) {
    const std::string head = "Host has version ";
    if (!StartsWith(reason, head)) return reason;
    std::string rest = reason.substr(head.size());
    size_t r = rest.rfind(" r");
    std::string version = r == std::string::npos ? rest : rest.substr(0, r);
    std::string rules = r == std::string::npos ? "" : rest.substr(r + 2);
    if (version != ownVersion) return Format("Host has version %s, you have %s", {version, ownVersion});
    int64_t n = 0;
    if (!rules.empty() && TryStrToInt64(rules, n) && n > 0 && n < INT32_MAX)
        return Format("Host has another build of %s (rules %d, yours %d)", {version, int32_t(n), int32_t(kNetRules)});
    return "Host has another build of " + version;
}

void tNetRace::OnRefusal(const tNetAddress& from, const tNetHeader& h, tNetMessage& m) {
    if (!(h.room == uint32_t(room_) || room_ == 0)) return;
    if (joined_ && from != hostAddress_) {
        counters_.strangers++;
        return;
    }
    uint32_t code = m.GetDWord();
    std::string reason = m.GetText(32);
    if (!m.Finished()) {
        counters_.bad++;
        return;
    }
    // Refusals carry the id of the copy they are meant for, and others are ignored.
    if (code != ownId_) return;
    SetReason(RefusalText(reason, setup_.version));
}

// Turns an answered ping into a round-trip sample and, from it, an estimate of the host's clock.
void tNetRace::OnPong(const tNetHeader& h, tNetMessage& m) {
    uint32_t stamp = m.GetDWord();
    if (!m.Finished() || stamp == 0) {
        counters_.bad++;
        return;
    }
    // Drops answers to pings whose slot has been reused and, because the slot is cleared below,
    // second copies of one answer.
    if (pingStamp_[stamp % 4] != stamp) return;
    pingStamp_[stamp % 4] = 0;
    seats_[0].lastHeard = now_;
    double sample = std::clamp((now_ - pingTime_[stamp % 4]) * 1000, 0.0, 2000.0);
    // With a smoothed value of 50 ms the limit is 115 ms. One or two slower samples are ignored;
    // the third restarts the average from itself.
    if (rtt_ >= 0 && sample > 1.5 * rtt_ + 40) {
        // A sudden rise is believed on the third sample in a row.
        if (++outliers_ < 3) return;
        rtt_ = -1;
    }
    outliers_ = 0;
    lastRtt_ = sample;
    // At 0.12 ticks per millisecond, 0.06 covers the way back, half the round trip: 100 ms put the
    // host 6 ticks past the tick in the answer.
    double predicted = h.tick + 0.06 * sample, extrapolated = HostClock(now_);
    // An error of more than 25 ticks is corrected at once. A smaller one closes by an eighth per
    // pong, so the game does not visibly change speed.
    if (rtt_ < 0 || std::fabs(predicted - extrapolated) > 25) baseTick_ = predicted;
    else baseTick_ = extrapolated + 0.125 * (predicted - extrapolated);
    baseTime_ = now_;
    rtt_ = rtt_ < 0 ? sample : rtt_ + 0.25 * (sample - rtt_);
}

// Gathers a state from its head and its continuation parts, which may arrive in any order. States
// no newer than the last one applied are dropped before they take up a slot.
void tNetRace::OnState(const tNetHeader& h, const tNetPacket& packet) {
    tNetMessage m;
    if (!UnpackState(packet, m)) {
        counters_.bad++;
        return;
    }
    if (h.kind == nkState) {
        tNetState head;
        if (!ReadStateHead(m, head) || !m.Finished() || head.tick != h.tick) {
            counters_.bad++;
            return;
        }
        int32_t s = int32_t(head.tick);
        if (s <= newestApplied_) return;
        // States come four ticks apart, so dividing by four gives neighbours different slots: tick
        // 1000 uses slot 2 and 1004 slot 3. A slot with another tick is started over, even if that
        // state was incomplete.
        tAssembly& a = assembly_[(s >> 2) & 3];
        if (a.tick != s) a = tAssembly{s, 0, false, 0, tNetState{}};
        if (a.head) return;  // a copy of one already in
        tPropState parts[kStatePropsMost];
        // Parts can come before the head. Their props are set aside and put back behind the head's
        // own, because assigning the head replaces the whole array.
        std::copy(std::begin(a.state.props), std::end(a.state.props), parts);
        a.state = head;
        for (int32_t k = head.propsInHead; k < kStatePropsMost; k++) a.state.props[k] = parts[k];
        a.head = true;
        for (int32_t k = 0; k < head.propsInHead; k++) a.props |= uint64_t(1) << k;
        CompleteState(a);
        return;
    }
    tNetState more;
    int32_t part = 0, first = 0, count = 0;
    if (!ReadStateMore(m, more, part, first, count) || !m.Finished()) {
        counters_.bad++;
        return;
    }
    int32_t s = int32_t(h.tick);
    if (s <= newestApplied_) return;
    tAssembly& a = assembly_[(s >> 2) & 3];
    if (a.tick != s) a = tAssembly{s, 0, false, 0, tNetState{}};
    for (int32_t k = first; k < first + count; k++) {
        a.state.props[k] = more.props[k];
        a.props |= uint64_t(1) << k;
    }
    a.received |= 1u << part;
    CompleteState(a);
}

// Checks whether a state is whole, and if so moves it to complete_ and frees the assembly slot. It
// is called after each piece, so the last one to arrive sets it off.
void tNetRace::CompleteState(tAssembly& a) {
    if (!a.head) return;
    const tNetState& s = a.state;
    // Two parts give the mask 110 in binary, as bit 0 is not used. The props mask treats 64
    // separately, since shifting a 64-bit value by 64 is undefined.
    uint32_t want = ((1u << s.parts) - 1u) << 1;
    uint64_t props = s.propsTotal >= 64 ? ~uint64_t(0) : (uint64_t(1) << s.propsTotal) - 1;
    if ((a.received & ~want) || (a.props & ~props)) {
        // Parts that the head does not account for: the state cannot be trusted.
        counters_.bad++;
        a = tAssembly{};
        return;
    }
    if (a.received != want || a.props != props) return;
    seats_[0].lastHeard = now_;
    // Averages how far the gap between complete states strays from 32 ms, a tenth from the new gap
    // and the rest from the old average.
    if (lastStateArrival_ >= 0) jitter_ = 0.1 * std::fabs((now_ - lastStateArrival_) * 1000 - 32) + 0.9 * jitter_;
    lastStateArrival_ = now_;
    int32_t tick = a.tick;
    tHeld& held = complete_[(tick >> 2) & 7];
    held.valid = true;
    held.state = s;
    // Events take effect as soon as the state is whole, even if the state itself waits or is
    // overtaken. The serials stop ApplyState from adding them a second time.
    ApplyLaunchesAndEvents(held.state);
    if (tick > newestComplete_) newestComplete_ = tick;
    a = tAssembly{};
}

// Gives the host's tick, with its fraction, at a given time. A joiner extrapolates from the last
// agreed pair of tick and time at 120 ticks a second.
double tNetRace::HostClock(double now) const {
    if (host_) return (now - origin_) * 120;
    return baseTick_ + (now - baseTime_) * 120;
}

// The view holds pointers into complete_, so it must not be kept past the next Poll, which may
// overwrite the slots. The states are in slot order, not in order of time.
tRemoteCars::tStateView tNetRace::StateView(double now) const {
    tRemoteCars::tStateView v;
    for (const tHeld& h : complete_)
        if (h.valid) v.states[v.count++] = &h.state;
    v.hostTick = HostClock(now);
    v.jitterMs = jitter_;
    return v;
}

// Applies the newest complete state, skipping older ones that arrived with it. Poll calls it after
// its packets, so several states in one batch cost one correction.
void tNetRace::ApplyDueState(double now) {
    if (host_ || !joined_ || newestComplete_ < 0 || !reason_.empty()) return;
    now_ = now;
    const tHeld& held = complete_[(newestComplete_ >> 2) & 7];
    // The slot may have been reused for another tick or cleared by ReturnToGrid; then there is
    // nothing to apply.
    if (!held.valid || int32_t(held.state.tick) != newestComplete_) {
        newestComplete_ = -1;
        return;
    }
    int32_t s = newestComplete_;
    // A state cannot be ahead of the host that sent it, so the estimated clock must be slow and is
    // moved up.
    if (s > HostClock(now)) {
        baseTick_ = s;
        baseTime_ = now;
    }
    if (s <= newestApplied_) {
        newestComplete_ = -1;
        return;
    }
    // Applying a state from ahead of the local tick means a resync. If it is at most 16 ticks
    // ahead and within the target, waiting lets the simulation reach it and compare normally.
    if (s > SimTick && s <= std::min(SimTick + 16, TargetTick(now))) return;  // the local copy reaches it soon
    newestComplete_ = -1;
    tNetState copy = held.state;
    ApplyState(copy);
}

// The signed 16-bit difference keeps the order right across the wrap: serial 2 after 65535 gives 3
// and counts as newer. Serial numbers already heard are passed over, as entries are repeated in
// several states.
void tNetRace::ApplyLaunchesAndEvents(const tNetState& S) {
    for (const tNetLaunch& l : S.launches)
        if (int16_t(l.serial - lastLaunchSerial_) > 0) lastLaunchSerial_ = l.serial;
    for (const tNetEvent& e : S.events) {
        if (int16_t(e.serial - lastEventSerial_) <= 0) continue;
        lastEventSerial_ = e.serial;
        tRaceEvent r{};
        r.tick = int32_t(e.tick);
        r.car = e.car;
        r.x = e.x;
        r.y = e.y;
        r.vx = e.vx;
        r.vy = e.vy;
        r.heading = e.heading;
        r.airborne = e.airborne;
        AddRaceEvent(r);
    }
}

// Writes the queued changes into the cars' progress. Repeats do no harm because each fact sets a
// value and adds nothing. An unknown kind is skipped, and a value the roster rejects is counted
// while the rest go on.
void tNetRace::ApplyFacts(const tNetState& S) {
    for (const tNetFact& f : S.facts) {
        if (f.car >= roster_.CarCount()) continue;
        tCarProgress p;
        roster_.GetProgress(f.car, p);
        switch (f.kind) {
            case 0: p.lapStart = f.value; break;
            case 1: p.lastLap = f.value; break;
            case 2: p.finishTime = f.value; break;
            case 3: p.timingStart = f.value; break;
            case 4: p.rollingStart = f.value != 0; break;
            case 5: p.lapCount = int32_t(std::lround(f.value)); break;
            case 6: p.lapTimes[f.index & 15] = f.value; break;
            default: continue;
        }
        try {
            roster_.SetProgress(f.car, p);
        } catch (const tValueError&) {
            counters_.bad++;
        }
    }
}

void tNetRace::SetCarFromState(const tNetState& S, int32_t car) {
    if (car >= roster_.CarCount()) return;
    try {
        NetRecordToCar(S.cars[car].car, roster_.Car(car));
    } catch (const tValueError&) {
        counters_.bad++;
    }
}

// True when no prop is moving here, the props in the state rest as they do here, and the local
// props match the last resting poses known from the host. One moving prop is enough to say no,
// since its motion depends on the ticks being run again.
bool tNetRace::PropsAgree(const tNetState& S) const {
    if (MovingPropCount() > 0) return false;
    for (int32_t k = 0; k < S.propsTotal; k++) {
        const tPropState& p = S.props[k];
        if (!(p.flags & 1) || p.index >= PropCount()) return false;
        tPropState live;
        PackPropState(p.index, live);
        if (!SamePropState(live, p)) return false;
    }
    for (int32_t i = 0; i < PropCount(); i++) {
        if (size_t(i) >= knownProps_.size()) return false;
        tPropState live;
        PackPropState(i, live);
        if (!SamePropState(live, knownProps_[size_t(i)])) return false;
    }
    return true;
}

// Steers how far this copy runs ahead, from the margin the host measured on its inputs. Late
// inputs raise the lead at once; a good margin lowers it slowly after a second of watching.
void tNetRace::AdjustLead(int32_t lead) {
    double rtt = RoundTrip();
    if (lead <= 0 && now_ >= raiseBlockEnd_) {
        // A margin of -2 adds 3 ticks, 4 at the most per step and 32 in total. Then it waits for a
        // round trip and 100 ms, because reports on the way still describe the old lead.
        leadPlus_ = std::min(leadPlus_ + std::clamp(1 - lead, 1, 4), 32);
        hold_ = now_ + rtt / 1000 + 0.1;
        raiseBlockEnd_ = hold_;
        low_ = 127;
        nextCheck_ = hold_ + 1;
    }
    if (now_ < hold_) return;
    low_ = std::min(low_, lead);
    if (now_ < nextCheck_) return;
    if (low_ >= 4) {
        // Judged by the worst margin seen in the interval: a low of 9 takes 3 ticks off, and the
        // total does not go below -2.
        leadPlus_ = std::max(leadPlus_ - std::max(1, (low_ - 3) / 2), -2);
        hold_ = now_ + rtt / 1000 + 0.1;
    }
    low_ = 127;
    nextCheck_ = std::max(hold_, now_) + 1;
}

// Brings the local race into line with a host state for tick s, while the local copy is at tick t.
// From cheapest to dearest the ways are: leave things as predicted (skip), shift the cars by the
// error (carry), wait for a later state (defer), or go back to s and run up to t again.
void tNetRace::ApplyState(const tNetState& S) {
    counters_.applied++;
    int32_t s = int32_t(S.tick), t = SimTick;
    newestApplied_ = s;
    // The same news can come with a welcome; whichever arrives first clears startTick_, and the
    // other then finds nothing to do.
    if (startTick_ >= 0 && S.startTick < 0) {
        if (startTick_ > s) {
            startTick_ = -1;
            ReturnToGrid();
            if (callOff_) ready_ = false;
            callOff_ = false;
            Info("network: count called off");
        } else {
            BackToRoom();
        }
    }
    // Taken before anything moves. The difference to the corrected positions later becomes an
    // offset for drawing.
    V3D oldPos[kNetSeats];
    float oldHeading[kNetSeats] = {};
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        oldPos[i] = roster_.Car(i).position;
        oldHeading[i] = roster_.Car(i).heading;
    }
    if (rtt_ < 0 || std::fabs(s - baseTick_) > 120) {
        baseTick_ = s;
        baseTime_ = now_;
    }
    if (S.lead[ownSeat_] != 127) AdjustLead(S.lead[ownSeat_]);
    // The band's rows of this window and the next.
    tPaceRow now, next;
    for (int32_t i = 0; i < kNetSeats; i++)
        if (Has(S.carMask, i)) {
            now.pace[i] = S.cars[i].bandNow;
            next.pace[i] = S.cars[i].bandNext;
        }
    SetBandWindow(s / kBandWindowTicks, now);
    SetBandWindow(s / kBandWindowTicks + 1, next);
    // The other cars' inputs that the host holds from the state on are theirs for those ticks.
    for (int32_t i = 0; i < kNetSeats; i++) {
        if (!Has(S.carMask, i) || i == ownSeat_) continue;
        const tNetCarEntry& e = S.cars[i];
        // These overwrite guesses in the ring, so a rerun from s uses what the host will use.
        // After the last known input, latest carries the guess on.
        for (int32_t k = 0; k < e.historyCount; k++) rings_[i][(s + k) & 127] = {s + k, e.history[k]};
        seats_[i].latest = e.historyCount ? e.history[e.historyCount - 1] : e.car.controls;
    }
    // The progress of every car as the host has it.
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        if (!Has(S.carMask, i)) continue;
        tCarProgress p;
        roster_.GetProgress(i, p);
        p.nextGate = S.cars[i].nextGate;
        p.lap = S.cars[i].lap;
        p.finished = S.cars[i].finished;
        try {
            roster_.SetProgress(i, p);
        } catch (const tValueError&) {
            counters_.bad++;
        }
    }
    // Starts the list of resting props from the local poses when the number of props changes;
    // later states replace entries one by one.
    if (size_t(PropCount()) != knownProps_.size()) {
        knownProps_.resize(size_t(PropCount()));
        for (int32_t i = 0; i < PropCount(); i++) PackPropState(i, knownProps_[size_t(i)]);
    }
    const tSmoothSettings& smooth = setup_.smooth;
    bool copies = smooth.drawCopies;
    // A state from ahead cannot be compared with a prediction, and one more than 96 ticks old
    // would take too many ticks to run again.
    bool resync = s > t || t - s > kResyncTicks;
    uint8_t mask = 0;
    if (resync) {
        mask = S.carMask | uint8_t(1u << ownSeat_);
        counters_.resyncs++;
    } else {
        const tNetCarRecord& own = S.cars[ownSeat_].car;
        mask = uint8_t(1u << ownSeat_);
        for (int32_t i = 0; i < kNetSeats; i++) {
            if (!Has(S.carMask, i) || i == ownSeat_) continue;
            const tNetCarRecord& other = S.cars[i].car;
            // Picks the cars that matter for the own car: those that could have met it since s.
            // Two cars at 60 units a second over 24 ticks cover 24 units together, and with the
            // margin the reach is 88.
            float reach = (HorizontalSpeed(own) + HorizontalSpeed(other)) * float(t - s) / 120 + kNearReach;
            if (HorizontalGap(own, other) < reach) mask |= uint8_t(1u << i);
        }
        for (int32_t k = 0; k < S.propsTotal; k++)
            if ((S.props[k].flags & 1) && S.props[k].index < knownProps_.size()) knownProps_[S.props[k].index] = S.props[k];
    }
    // The table holds 32 predictions four ticks apart, 128 ticks in all, which is more than the 96
    // after which a resync is made. The tick is compared because a slot may hold an older round.
    const tPrediction& P = predictions_[(s / 4) % 32];
    bool predicted = !resync && P.tick == s && P.mask == S.carMask && P.start == S.startTick &&
                     P.raceClock == RaceClockOf(s, S.startTick);
    bool propsAgree = !resync && PropsAgree(S);
    // Skipping also needs the same contacts between the chosen cars, not just close positions,
    // because a contact seen by one side alone would drive them apart later.
    bool skip = predicted && propsAgree;
    for (int32_t i = 0; i < kNetSeats && skip; i++) {
        if (!Has(mask, i)) continue;
        if (!Has(P.mask, i) || !StatesClose(P.cars[i], S.cars[i].car)) skip = false;
        for (int32_t j = 0; j < kNetSeats && skip; j++)
            if (j != i && Has(mask, j) &&
                (Has(P.touch, 4 * i + j) || Has(P.touch, 4 * j + i)) != (Has(S.touch, 4 * i + j) || Has(S.touch, 4 * j + i)))
                skip = false;
    }
    bool carry = false;
    if (!skip && copies && smooth.carry && predicted && propsAgree) {
        carry = true;
        for (int32_t i = 0; i < kNetSeats && carry; i++) {
            if (!Has(mask, i)) continue;
            carry = Has(P.mask, i) && CarryLimits(P.cars[i], S.cars[i].car, i != ownSeat_) && lastContact_[i] < s &&
                    !Touches(S.touch, i) && !Touches(P.touch, i);
            for (int32_t j = i + 1; j < kNetSeats && carry; j++) {
                if (!Has(mask, j)) continue;
                const tNetCarRecord &a = S.cars[i].car, &b = S.cars[j].car;
                float dvx = a.velocity[0] - b.velocity[0], dvy = a.velocity[1] - b.velocity[1];
                // The pair must be further apart than their difference in speed can close in the
                // ticks since s, plus a margin; otherwise the shift could hide a collision.
                float apart = std::sqrt(dvx * dvx + dvy * dvy) * float(t - s) / 120 + kCarrySpacing;
                carry = HorizontalGap(a, b) >= apart;
            }
        }
    }
    // Keeps full reruns at least rerunGap ticks of state time apart. The error stays for now, and
    // a later state will correct it.
    bool defer = !skip && !carry && !resync && smooth.rerunGap > 0 && lastRerun_ >= 0 && s - lastRerun_ < smooth.rerunGap;
    auto heightAt = [this](float x, float y) { return roster_.Car(0).Ground().HeightAt(MakeV3D(x, y, 0)); };
    if (skip || carry || defer) {
        ApplyFacts(S);
        ApplyLaunchesAndEvents(S);
        for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
            if (!Has(S.carMask, i)) continue;
            tNetCarRecord C;
            CarToNetRecord(roster_.Car(i), C);
            if (!Has(mask, i)) {
                if (copies) {
                    // A car outside the mask was not checked against its prediction. It is placed
                    // from the host's record, with the prediction for s as a further hint when
                    // there is one.
                    tNetCarRecord placed = PlaceCopyRecord(P.tick == s && Has(P.mask, i) ? &P.cars[i] : nullptr,
                                                           S.cars[i].car, C, t - s, heightAt);
                    try {
                        NetRecordToCar(placed, roster_.Car(i));
                    } catch (const tValueError&) {
                        counters_.bad++;
                    }
                } else {
                    SetCarFromState(S, i);
                }
            } else if (carry) {
                tNetCarRecord moved = CarryRecord(P.cars[i], S.cars[i].car, C, t - s);
                try {
                    NetRecordToCar(moved, roster_.Car(i));
                } catch (const tValueError&) {
                    counters_.bad++;
                }
                // The later predictions that hold the car move with it.
                for (int32_t k = s + 4; k <= t; k += 4) {
                    // Without this the next states would be compared with the path from before the
                    // shift and would show the same error again.
                    tPrediction& later = predictions_[(k / 4) % 32];
                    if (later.tick == k && Has(later.mask, i))
                        later.cars[i] = CarryRecord(P.cars[i], S.cars[i].car, later.cars[i], k - s);
                }
            }
        }
        if (carry) {
            V3D jump = V3DSub(oldPos[ownSeat_], roster_.Car(ownSeat_).position);
            remote_.AddJump(ownSeat_, jump);
            counters_.largestJump = std::max(counters_.largestJump, double(std::sqrt(jump.x * jump.x + jump.y * jump.y + jump.z * jump.z)));
            counters_.carried++;
        } else if (defer) {
            counters_.deferred++;
        } else {
            counters_.skipped++;
        }
        if (copies) remote_.NoteCorrections(roster_, oldPos, oldHeading, false, present_, ownSeat_, smooth, RoundTrip());
        return;
    }
    // The full path: back to the state and the ticks since it run again.
    ApplyLaunchesAndEvents(S);
    // Everything below assumes the simulation stands at s: cars, clock, contacts and props are set
    // before the loop starts.
    SimTick = s;
    takenAlong_ = 0;
    tNetCarRecord current[kNetSeats];
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        if (!Has(S.carMask, i)) continue;
        CarToNetRecord(roster_.Car(i), current[i]);
        // Cars out of reach are not run again. They are marked as taken along, so SimulateTick
        // does not move them and StorePrediction leaves them out, and they are placed at t after
        // the loop.
        if (copies && !resync && !Has(mask, i)) takenAlong_ |= uint8_t(1u << i);
        else SetCarFromState(S, i);
    }
    ApplyFacts(S);
    uint8_t touch[64];
    TouchArray(S.touch, touch);
    roster_.SetClock(RaceClockOf(s, S.startTick), touch);
    for (int32_t i = 0; i < PropCount(); i++) {
        // Props beyond those in the state go back to their last known resting pose; left alone
        // they would keep the motion of ticks about to be repeated.
        if (i < S.propsTotal) ApplyPropState(S.props[i]);
        else if (size_t(i) < knownProps_.size()) ApplyPropState(knownProps_[size_t(i)]);
    }
    if (S.startTick != startTick_) callOff_ = false;
    startTick_ = S.startTick;
    present_ = S.carMask;
    Rerunning = true;
    // Relies on the roster's step to move SimTick on. Inputs come from the rings, where the own
    // ones are still stored, so the player's steering is not lost.
    while (SimTick < t) {
        SimulateTick(SimTick, true);
        counters_.rerun++;
    }
    Rerunning = false;
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        if (!Has(takenAlong_, i)) continue;
        tNetCarRecord placed =
            PlaceCopyRecord(P.tick == s && Has(P.mask, i) ? &P.cars[i] : nullptr, S.cars[i].car, current[i], t - s, heightAt);
        try {
            NetRecordToCar(placed, roster_.Car(i));
        } catch (const tValueError&) {
            counters_.bad++;
        }
    }
    takenAlong_ = 0;
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        tCar& car = roster_.Car(i);
        car.simulatedHere = Has(present_, i);
        // A car that has gone drops its drawing offset, and one that was corrected gets the
        // difference added, so it can be drawn without a jump.
        if (!Has(present_, i)) remote_.ClearJump(i);
        else if (Has(mask, i)) remote_.AddJump(i, V3DSub(oldPos[i], car.position));
    }
    V3D jump = V3DSub(oldPos[ownSeat_], roster_.Car(ownSeat_).position);
    counters_.largestJump = std::max(counters_.largestJump, double(std::sqrt(jump.x * jump.x + jump.y * jump.y + jump.z * jump.z)));
    if (copies) remote_.NoteCorrections(roster_, oldPos, oldHeading, resync, present_, ownSeat_, smooth, RoundTrip());
    // If no ticks were run again, as when the state was ahead, the gap for the next rerun is not
    // started.
    if (t > s) lastRerun_ = s;
}

// Notes the cars, contacts and race clock at this tick for ApplyState to compare when the host's
// state for it arrives. The mask leaves out cars that were not simulated, whose poses here mean
// nothing.
void tNetRace::StorePrediction() {
    tPrediction& p = predictions_[(SimTick / 4) % 32];
    p.tick = SimTick;
    uint8_t touch[64];
    roster_.GetClock(p.raceClock, touch);
    p.start = startTick_;
    p.touch = TouchBits();
    p.mask = 0;
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        if (!Has(present_, i) || Has(takenAlong_, i)) continue;
        CarToNetRecord(roster_.Car(i), p.cars[i]);
        p.mask |= uint8_t(1u << i);
    }
}

// ---- both sides ----

int32_t tNetRace::RaceClockOf(int32_t tick, int32_t start) const {
    // The clock stays 0 up to and including the start tick: with a start at 1000, tick 1004 gives
    // 4.
    return start >= 0 && start < tick ? tick - start : 0;
}

uint16_t tNetRace::TouchBits() const {
    int32_t clock = 0;
    uint8_t touch[64];
    roster_.GetClock(clock, touch);
    uint16_t bits = 0;
    for (int32_t i = 0; i < 4; i++)
        for (int32_t j = i + 1; j < 4; j++)
            if (touch[i * 8 + j]) bits |= uint16_t((1u << (4 * i + j)) | (1u << (4 * j + i)));
    // Both orders of a pair are set, so one test would do on a mask made here; readers still
    // accept either.
    return bits;
}

int32_t tNetRace::PresentCount() const {
    int32_t n = 0;
    for (int32_t i = 0; i < kNetSeats; i++) n += Has(present_, i);
    return n;
}

// Runs one tick for both sides, and for reruns as well. It chooses an input for each car, sets its
// pace and lets the roster step.
void tNetRace::SimulateTick(int32_t T, bool rerun) {
    SimTick = T;
    bool before = startTick_ < 0 || startTick_ > T;
    // Repeated on each tick of the count, so a car that joins or is replaced during it is held
    // too.
    if (before) roster_.SetFrozen(true);
    int32_t w = T / kBandWindowTicks;
    if (!host_ && !before && !schedule_.Has(w)) counters_.missingBand++;
    tPaceRow row = schedule_.Get(w);
    for (int32_t seat = 0; seat < kNetSeats && seat < roster_.CarCount(); seat++) {
        tNetSeat& st = seats_[seat];
        tCar& car = roster_.Car(seat);
        if (!Has(present_, seat)) {
            car.frozen = true;
            car.simulatedHere = false;
            car.controls = tCarControls{};
            st.latest = tNetInput{};
            continue;
        }
        if (!before && T == startTick_) car.frozen = false;
        // Without an input for this tick the last one is held, minus the special request, which
        // would otherwise fire again on each guessed tick.
        tNetInput in = st.latest;
        in.flags &= uint8_t(~kInputSpecial);
        const tInputSlot& slot = rings_[seat][T & 127];
        // An exact match of the tick is needed, since the slot may still hold an input from 128
        // ticks ago. On the host, a driver silent for longer than kInputStale gets neutral
        // controls instead of the held ones.
        if (slot.tick == T) {
            in = slot.in;
            // A rerun uses old inputs and must not make a silent driver look alive.
            if (!rerun) st.lastInput = now_;
        } else if (host_ && now_ - st.lastInput > kInputStale) {
            in = tNetInput{};
        }
        // A special request that came too late for its own tick is honoured once, on the next tick
        // that the host runs.
        if (host_ && st.lateSpecial) {
            in.flags |= kInputSpecial;
            st.lateSpecial = false;
        }
        st.latest = in;
        UnpackInput(in, car.controls);
        car.powerFactor = float(DecodePace(row.pace[seat]));
        car.simulatedHere = !Has(takenAlong_, seat);
    }
    EventsFromHost = !host_;
    roster_.Tick(true, host_);
    EventsFromHost = false;
    // SimTick has moved on by now, so predictions fall on the same multiples of four as the host's
    // states.
    if (!host_ && SimTick % 4 == 0) StorePrediction();
}

// Advances the race by one tick with the local player's input. It does nothing before joining or
// after a reason to stop has been set.
void tNetRace::Tick(const tNetInput& local) {
    if (!joined_ || !reason_.empty()) return;
    int32_t T = SimTick, D = inputDelay_;
    tInputSlot& own = rings_[ownSeat_][(T + D) & 127];
    // The input takes effect D ticks from now, which gives it time to travel. A tick that already
    // has an input keeps it, since it may have been sent.
    if (own.tick != T + D) own = {T + D, local};
    if (host_)
        for (int32_t seat = 1; seat < kNetSeats && seat < roster_.CarCount(); seat++) {
            if (!seats_[seat].present || seats_[seat].ai == 0) continue;
            tNetInput in;
            tAIController* ai = roster_.AIController(seat);
            if (ai && startTick_ >= 0 && T >= startTick_) in = PlanComputerInput(roster_, seat, aiControls_[seat]);
            // Computer drivers run on the host, so their input goes in for this very tick without
            // delay. Before the start it is neutral.
            rings_[seat][T & 127] = {T, in};
        }
    SimulateTick(T, false);
    if (startTick_ >= 0 && startTick_ <= SimTick) {
        if (host_) {
            CollectFacts();
            CollectEvents();
        } else {
            uint16_t touch = TouchBits();
            // ApplyState reads these ticks to see whether a car has been free of contact since a
            // state.
            for (int32_t i = 0; i < kNetSeats; i++)
                if (Touches(touch, i)) lastContact_[i] = SimTick;
        }
    }
    if (host_) {
        // The band comes first, so a row worked out on this tick goes out with the state of the
        // same tick.
        if (SimTick % 16 == 0) UpdateBand();
        if (SimTick % 4 == 0) SendState();
    } else if (SimTick % 2 == 0) {
        SendInputs();
    }
}

// Says which tick the simulation should have reached by now; the caller steps with Tick until it
// is there.
int32_t tNetRace::TargetTick(double now) {
    if (!joined_) return SimTick;
    if (host_) {
        int32_t target = int32_t(std::trunc((now - origin_) * 120));
        // More than a second behind means this machine cannot keep up, and the race is ended
        // instead of making the joiners wait.
        if (target > SimTick + 120) {
            SetReason("Host too slow for network clock");
            return SimTick;
        }
        return target;
    }
    double rtt = RoundTrip();
    // One way of the trip in ticks, 4.5 in reserve, and the correction from AdjustLead: 100 ms and
    // no correction give 10.5.
    double wanted = 0.06 * rtt + 4.5 + leadPlus_;
    bool before = startTick_ < 0 || startTick_ > SimTick;
    // Before the start, or when far off, the lead jumps. In a race it grows by 24 ticks a second
    // and shrinks by 6, so the change of speed is hardly felt.
    if (previousTarget_ < 0 || before || std::fabs(wanted - lead_) > 16) {
        lead_ = wanted;
    } else {
        double dt = std::max(0.0, now - previousTarget_);
        lead_ = wanted > lead_ ? std::min(wanted, lead_ + 24 * dt) : std::max(wanted, lead_ - 6 * dt);
    }
    previousTarget_ = now;
    // Own inputs are stamped the input delay ahead, so the simulation itself needs that much less:
    // 10.5 with a delay of 3 leaves 7.5.
    double x = std::clamp(lead_ - inputDelay_, 2.0, 96.0);
    int32_t target = int32_t(std::trunc(HostClock(now) + x));
    // Stops the copy at 64 to 96 ticks past the last applied state when the host goes quiet.
    // Running further would end in a resync anyway.
    int32_t cap = newestApplied_ + int32_t(std::clamp(std::ceil(0.06 * rtt + x) + 12, 64.0, 96.0));
    return std::min(target, cap);
}

// Does the work of one frame that does not belong to a tick: takes in packets, then runs the
// timers of the host, of a copy looking for a room, or of a joiner. After a reason is set packets
// are still read, but the timers rest.
void tNetRace::Poll(double now) {
    now_ = now;
    for (int32_t n = 0; n < kPacketsPerPoll; n++) {
        tNetAddress from;
        tNetPacket p;
        if (!link_.Receive(from, p)) break;
        Handle(from, p);
    }
    if (reason_.empty()) {
        if (host_) {
            for (int32_t i = 1; i < kNetSeats; i++)
                if (seats_[i].present && seats_[i].ai == 0 && now - seats_[i].lastHeard > kSeatSilence)
                    DropSeat(i, "disconnected");
            if (startTick_ < 0) PickComputerCars();
            // Follows the measured round trips until one second before the start; after that the
            // delay is fixed, so the joiners can learn it in time.
            if (startTick_ >= 0 && startTick_ - SimTick > kDelayFixedTicks) DecideInputDelay(false);
            if (roomTimer_ < 0 || now >= roomTimer_) {
                SendRoomState();
                roomTimer_ = now + kRoomStateEvery;
            }
        } else if (!joined_) {
            // Waits two seconds first, as a matching room may still answer. A copy that is just
            // browsing neither gives up nor sends join requests.
            if (!browseOnly_ && now - otherVersionTime_ < kOtherVersionWindow && now - created_ > 2)
                SetReason("That room runs another version of Quorvex");
            if (!browseOnly_ && (joinTimer_ < 0 || now >= joinTimer_)) {
                SendJoin(link_.broadcastAddress);
                joinTimer_ = now + kJoinEvery;
            }
        } else {
            // Silence after the last car has finished is not treated as a lost connection, so the
            // results stay on screen.
            if (now - seats_[0].lastHeard > kHostSilence && !RaceOver()) SetReason("Host connection lost");
            if (pingTimer_ < 0 || now >= pingTimer_) {
                SendPing();
                pingTimer_ = now + kPingEvery;
            }
            if (roomTimer_ < 0 || now >= roomTimer_) {
                SendRoomState();
                roomTimer_ = now + kRoomStateEvery;
            }
            ApplyDueState(now);
        }
    }
    if (now >= progressTimer_) {
        const tNetCounters& c = counters_;
        InfoF("network: progress tick=%d active=%d start=%d corrections=%d resync=%d rtt=%.1f lead+%d low=%d failure=%s",
              {SimTick, int32_t(present_), startTick_, int32_t(c.applied), int32_t(c.resyncs), lastRtt_, leadPlus_, low_,
               reason_});
        InfoF("network: traffic sent=%d/%dB states=%d/%dB inputs=%d/%dB received=%d/%dB",
              {int32_t(c.sent), int32_t(c.sentBytes), int32_t(c.states), int32_t(c.stateBytes), int32_t(c.inputs),
               int32_t(c.inputBytes), int32_t(c.received), int32_t(c.receivedBytes)});
        progressTimer_ = now + kProgressEvery;
    }
}

// ---- the room ----

void tNetRace::ReturnToGrid() {
    // Puts cars, clock, events, queues and predictions back to their state before the count. It is
    // shared by a cancelled count and a finished race, on both sides, so leftovers from one race
    // cannot reach the next.
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) {
        roster_.SetSnapshot(i, grid_[i]);
        roster_.SetProgress(i, gridProgress_[i]);
        roster_.Car(i).frozen = true;
        factBase_[i] = gridProgress_[i];
    }
    uint8_t touch[64] = {};
    roster_.SetClock(0, touch);
    ResetRaceEvents();
    // The event list was just emptied, so the index and the serials begin again. Host and joiners
    // pass through here alike, which keeps their numbering in step.
    eventsSeen_ = 0;
    lastEventSerial_ = lastLaunchSerial_ = 0;
    facts_.clear();
    launches_.clear();
    events_.clear();
    factsPastLogged_ = eventsPastLogged_ = false;
    // Ticks go on rising across races, so old predictions and states have to be voided by hand.
    for (tPrediction& p : predictions_) p.tick = -1;
    for (tHeld& h : complete_) h.valid = false;
    newestComplete_ = -1;
    schedule_.Clear();
    clockLogged_ = false;
}

// The host's side of calling off. The other seats keep their ready flags, and the joiners learn of
// it through the missing start in the next room update or state.
void tNetRace::CallOffHere(const std::string& by) {
    startTick_ = -1;
    ReturnToGrid();
    InfoF("network: count called off by %s", {by});
    ResetRoomTimer();
}

// Has to run before ReturnToGrid, which empties the queues and resets the cars it reads. It
// empties the band history itself at the end.
void tNetRace::LogRaceStats() {
    int32_t race = raceNumber_ + 1;
    InfoF("network: drawgap race %d %s", {race, remote_.DrawGapText(setup_.smooth.drawCopies)});
    InfoF("network: race %d: %d states left race facts for the next", {race, int32_t(facts_.size())});
    std::string uses;
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++) uses += Format(i ? ",%d" : "%d", {roster_.Car(i).uses});
    InfoF("network: specials race %d uses=%s", {race, uses});
    int32_t windows = int32_t(bandHistory_.size()), known = 0;
    for (bool k : bandKnown_) known += k;
    InfoF("network: band race %d windows=%d missing=%d guessed=%d",
          {race, windows, int32_t(counters_.missingBand), windows - known});
    for (int32_t car = 0; car < kNetSeats; car++) {
        if (!Has(present_, car)) continue;
        int32_t sum = 0, lo = 127, hi = -127, n = 0;
        for (size_t w = 0; w < bandHistory_.size(); w++) {
            if (!bandKnown_[w]) continue;
            int32_t b = bandHistory_[w].pace[car];
            sum += b;
            lo = std::min(lo, b);
            hi = std::max(hi, b);
            n++;
        }
        // With no known window the starting values 127 and -127 would be printed, so they are set
        // to zero.
        if (n == 0) lo = hi = 0;
        // One pace step is worth 0.002: a sum of 100 over 20 windows averages 5 steps, or 0.01
        // above the neutral pace.
        InfoF("network: band race %d car %d sum=%d min=%d max=%d mean=%.4f",
              {race, car, sum, lo, hi, n ? DecodePace(0) + 0.002 * sum / n : 1.0});
    }
    bandHistory_.clear();
    bandKnown_.clear();
}

// Ends a race for this copy, on the host through EndRaceIfOver and on a joiner through a withdrawn
// start. People must declare themselves ready again, while computer drivers stay ready as long as
// they are present.
void tNetRace::BackToRoom() {
    LogRaceStats();
    raceNumber_++;
    startTick_ = -1;
    ReturnToGrid();
    ready_ = setup_.localAi;
    for (int32_t i = 0; i < kNetSeats; i++) {
        tNetSeat& s = seats_[i];
        if (s.ai > 0) s.ready = s.present;
        else s.ready = i == ownSeat_ ? ready_ : false;
    }
    ResetRoomTimer();
    InfoF("network: back in room %d after race %d", {room_, raceNumber_});
}

// During a race a ready flag means still taking part. Clearing it makes SeatRacing false for the
// player, and a joiner's SendRoomState passes that on to the host.
void tNetRace::LocalBackToRoom() {
    ready_ = false;
    if (host_) seats_[0].ready = false;
    ResetRoomTimer();
    Info("network: local player back in the room, the race goes on");
}

void tNetRace::SetReady(bool ready) {
    if (startTick_ >= 0 || ready == ready_) return;
    ready_ = ready;
    if (host_) seats_[0].ready = ready;
    ResetRoomTimer();
    Info(ready ? "network: local player ready" : "network: local player not ready");
}

void tNetRace::SetCar(uint8_t car) {
    if (startTick_ >= 0) return;
    // On a joiner the seat still shows the old car, and SendRoomState sends a join because of that
    // difference.
    setup_.ownCar = car;
    if (host_) seats_[0].car = car;
    ResetRoomTimer();
}

// Takes the seat's grid snapshot again, for when its car has been changed in the room; otherwise
// ReturnToGrid would bring the earlier one back.
void tNetRace::RenewGridCar(int32_t seat) {
    if (startTick_ >= 0 || seat < 0 || seat >= kNetSeats || seat >= roster_.CarCount()) return;
    roster_.GetSnapshot(seat, grid_[seat]);
}

void tNetRace::SetName(const std::string& name) {
    if (startTick_ >= 0 || name.empty()) return;
    setup_.name = name.substr(0, 16);
    // On a joiner the host's next welcome puts the old name back here, and that difference makes
    // SendRoomState ask for the new one.
    seats_[ownSeat_].name = setup_.name;
    ResetRoomTimer();
}

// Host only and before a start. The count cannot fall below two or below the seats in use.
bool tNetRace::SetSeatsOffered(int32_t seats) {
    if (!host_ || startTick_ >= 0 || seats < 2 || seats > kNetSeats || seats < PresentCount()) return false;
    // A seat beyond the new count must be free.
    for (int32_t i = seats; i < kNetSeats; i++)
        if (seats_[i].present) return false;
    seatsOffered_ = seats;
    ResetRoomTimer();
    return true;
}

bool tNetRace::OtherVersionHeard(double now) const { return now - otherVersionTime_ < kOtherVersionWindow; }

// Sets the start tick if enough seats are filled and each of them is ready. Returns false without
// changing the start otherwise.
bool tNetRace::StartCountdown(int32_t minimumSeats) {
    if (!host_ || startTick_ >= 0 || PresentCount() < minimumSeats) return false;
    seats_[0].ready = ready_;
    for (int32_t i = 0; i < kNetSeats; i++)
        if (seats_[i].present && !seats_[i].ready) return false;
    startTick_ = SimTick + kCountdownTicks;
    DecideInputDelay(true);
    for (int32_t i = 1; i < kNetSeats && i < roster_.CarCount(); i++)
        if (seats_[i].present && seats_[i].ai > 0) {
            // The drivers are reset to the coming start, and their remembered controls are cleared
            // so nothing from the last race is carried into the first plan.
            if (tAIController* ai = roster_.AIController(i)) ai->Reset(startTick_);
            aiControls_[i] = tCarControls{};
        }
    InfoF("network: countdown tick %d", {startTick_});
    ResetRoomTimer();
    return true;
}

// Puts a computer driver in a free seat that also has a car in the roster. Its car is chosen on
// the next Poll by PickComputerCars.
bool tNetRace::AddComputerDriver(int32_t seat, int32_t level) {
    if (!host_ || startTick_ >= 0 || seat < 1 || seat >= kNetSeats || seat >= roster_.CarCount() ||
        seats_[seat].present || PresentCount() >= seatsOffered_)
        return false;
    // Clamped here, whereas SetComputerLevel refuses a level outside 0 to 3.
    level = std::clamp(level, 0, 3);
    tNetSeat& s = seats_[seat];
    s = tNetSeat{};
    s.present = s.ready = true;
    s.lastHeard = s.lastInput = now_;
    s.ai = uint8_t(level + 1);
    s.name = "AI " + UpperCase(kLevels[level].name);
    present_ |= uint8_t(1u << seat);
    roster_.SetCarSkill(seat, -1, kLevels[level].skill);
    if (tAIController* ai = roster_.AIController(seat)) ai->Reset(0);
    InfoF("network: %s in slot %d", {s.name, seat});
    ResetRoomTimer();
    return true;
}

bool tNetRace::SetComputerLevel(int32_t seat, int32_t level) {
    if (!host_ || startTick_ >= 0 || seat < 1 || seat >= kNetSeats || !seats_[seat].present || seats_[seat].ai == 0 ||
        level < 0 || level > 3)
        return false;
    tNetSeat& s = seats_[seat];
    s.ai = uint8_t(level + 1);
    s.name = "AI " + UpperCase(kLevels[level].name);
    roster_.SetCarSkill(seat, -1, kLevels[level].skill);
    InfoF("network: %s in slot %d", {s.name, seat});
    ResetRoomTimer();
    return true;
}

bool tNetRace::RemoveSeat(int32_t seat) {
    if (!host_ || startTick_ >= 0 || seat < 1 || seat >= kNetSeats || !seats_[seat].present) return false;
    tNetSeat& s = seats_[seat];
    if (s.ai == 0) {
        // The message needs the seat's id and address, so it goes out before the seat is cleared.
        // Remembering the id makes OnJoin refuse the joiner's next request.
        tNetMessage m;
        NetBeginMessage(m, Header(nkRemoved, seat, s.id));
        Send(s.address, m);
        removed_[removedNext_] = s.id;
        removedNext_ = (removedNext_ + 1) % 8;
    }
    InfoF("network: removed %s", {s.name});
    s.present = s.ready = false;
    s.ai = 0;
    present_ &= uint8_t(~(1u << seat));
    if (seat < roster_.CarCount()) roster_.Car(seat).simulatedHere = false;
    ResetRoomTimer();
    return true;
}

void tNetRace::AskRescue() {
    if (startTick_ < 0 || SimTick < startTick_ || !SeatRacing(ownSeat_) || !reason_.empty()) return;
    if (host_) {
        roster_.LiftCar(0);
        return;
    }
    tNetMessage m;
    NetBeginMessage(m, Header(nkRescue, ownSeat_, ownId_));
    Send(hostAddress_, m);
    // Sent twice because nothing confirms it; OnRescue ignores the second one while the car is
    // being lifted.
    Send(hostAddress_, m);
    Info("network: asked the host for a rescue");
}

void tNetRace::CallCountOff() {
    if (startTick_ < 0 || !ready_) return;
    int32_t left = startTick_ - SimTick;
    // Refused here with 192 ticks or fewer to go, since a request sent later might reach the host
    // after its own limit.
    if (left <= kCallOffHere) {
        InfoF("network: too late to call the count off, %d ticks to GO", {left});
        return;
    }
    if (host_) {
        ready_ = seats_[0].ready = false;
        CallOffHere(seats_[0].name);
        return;
    }
    InfoF("network: asked the host to call the count off, %d ticks to GO", {left});
    // Just a flag: SendRoomState sends the request and repeats it until the start changes.
    callOff_ = true;
    ResetRoomTimer();
}

// The host can overrule people who have not declared themselves ready. A joiner's own repeated
// report may still clear its flag before the start is set.
void tNetRace::MakeEveryoneReady() {
    if (!host_ || startTick_ >= 0) return;
    for (tNetSeat& s : seats_)
        if (s.present) s.ready = true;
    ready_ = true;
    Info("network: the host made everyone ready");
    ResetRoomTimer();
}

// Moves both clock bases along with a pause. If now jumps by 2 s and the bases do too, HostClock
// gives the same tick and there is nothing to catch up.
void tNetRace::HoldClock(double seconds) {
    origin_ += seconds;
    baseTime_ += seconds;
}

void tNetRace::SetReason(const std::string& text) {
    // The first reason stays, since later ones are often just its consequences. Once set, it stops
    // Tick and the timers in Poll.
    if (!reason_.empty()) return;
    reason_ = text;
    InfoF("network: %s", {text});
}

// True when the cars that are present have finished. An empty room or a count still running does
// not count as over.
bool tNetRace::RaceOver() const {
    if (!joined_ || startTick_ < 0 || SimTick < startTick_ || present_ == 0) return false;
    for (int32_t i = 0; i < kNetSeats && i < roster_.CarCount(); i++)
        if (Has(present_, i) && !roster_.Finished(i)) return false;
    return true;
}

bool tNetRace::SeatRacing(int32_t seat) const {
    if (startTick_ < 0 || seat < 0 || seat >= kNetSeats) return false;
    // For the own seat ready_ is the newest word; the copy in seats_ may lag behind by a room
    // update.
    if (seat == ownSeat_) return ready_;
    const tNetSeat& s = seats_[seat];
    if (s.ai > 0) return s.present && !(seat < roster_.CarCount() && roster_.Finished(seat));
    return s.present && s.ready;
}

void tNetRace::EndRaceIfOver() {
    if (!host_ || startTick_ < 0 || SimTick < startTick_) return;
    // A person who has finished still holds the race open until they go back to the room; computer
    // drivers do not hold it. The host's seat is looked at without the present test.
    for (int32_t i = 0; i < kNetSeats; i++)
        if (seats_[i].ai == 0 && (i == 0 || seats_[i].present) && SeatRacing(i)) return;
    BackToRoom();
}

std::string tNetRace::StatusText() const {
    if (RaceOver()) return "FINISHED";
    if (!reason_.empty()) return reason_;
    if (!joined_) return Format("Finding room %d...", {room_});
    if (startTick_ < 0) return ready_ ? "READY - WAITING FOR OTHERS" : "PRESS ENTER TO START";
    int32_t left = startTick_ - SimTick;
    if (left > 360) return "EVERYONE IS READY";
    // Rounded up to whole seconds: 241 ticks show 3 and 240 show 2.
    if (left > 0) return Format("START IN %d", {int32_t(std::ceil(left / 120.0))});
    if (host_) return Format("ROOM %d", {room_});
    return Format("ROOM %d  %d ms", {room_, int32_t(std::lround(lastRtt_))});
}

// Leaves out rooms not heard for three seconds and the one this copy is in. The result is a copy,
// at most the given number of entries.
std::vector<tRoomEntry> tNetRace::RoomList(int32_t most) const {
    std::vector<tRoomEntry> out;
    for (const tRoomEntry& e : rooms_)
        if (e.room != 0 && now_ - e.seen <= kRoomListAge && !(joined_ && e.room == room_) &&
            int32_t(out.size()) < most)
            out.push_back(e);
    return out;
}

// ---- the compatibility digest ----

tMD5Digest ComputeCompatDigest(const std::string& track) {
    // Two copies may race together if this digest is equal. It covers the rules, the track name,
    // the grid's cars and the content of the game files, so the order in which they are fed in is
    // part of the result.
    tMD5Context ctx;
    MD5Init(ctx);
    tNetMessage m;
    m.PutDWord(kNetRules);
    m.PutText(track, 32);
    const std::vector<tCarDef>& cars = GarageCars();
    const std::vector<tGridSlot>& grid = GarageGrid();
    m.PutDWord(uint32_t(cars.size()));
    for (int32_t slot = 0; slot < kNetSeats; slot++) {
        m.PutText(grid.empty() ? "" : grid[size_t(slot) % grid.size()].car, 16);
        m.PutByte(uint32_t(GridSlotPaint(slot)));
        m.PutByte(uint32_t(GridSlotWheel(slot) + 1));
    }
    MD5Update(ctx, m.data, m.length);
    std::vector<std::string> files = {"data\\terrain.dat", "data\\cars.dat", "data\\world.dat",
                                      "tracks\\" + track + "h.p37", "tracks\\" + track + "t.p37",
                                      "tracks\\" + track + ".lvl"};
    for (const tCarDef& car : cars) {
        // A disabled car is left out, so a difference in its model does not keep two copies apart.
        if (car.state == csDisabled) continue;
        files.push_back("cars\\" + car.model + ".v3d");
        int32_t wheel = FindWheel(car.wheel);
        if (wheel >= 0) files.push_back("wheels\\" + GarageWheels()[size_t(wheel)].model + ".v3d");
    }
    for (const std::string& name : files) {
        std::string path = ResPath(name);
        tMD5Digest d;
        if (FileExists(path)) d = HashFile(path);
        else MD5OfText("missing", d);
        MD5Update(ctx, d.data(), 16);
    }
    tMD5Digest digest;
    MD5Final(ctx, digest);
    return digest;
}
