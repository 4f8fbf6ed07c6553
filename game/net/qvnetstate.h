// The bytes of a network race: every datagram is one message, a header tagged "QN37" and a
// body laid out by its kind. Here: the message codec (bounded writes, checked reads into a
// 512-byte buffer), the header writer and checker, input records and input sets, the room
// description and the join body, the car record and its one conversion to and from a car, the
// state record's head and continuation parts, and the zero-byte packing of state messages.
// Every count, index, size and number is checked as it is read; a message that fails any check
// is dropped by its reader. Little-endian throughout. Main loop only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vemd5.h"
#include "game/net/qvnetlink.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvliveprops.h"

inline constexpr uint8_t kNetProtocol = 4;
inline constexpr uint32_t kNetRules = 40;
inline constexpr uint32_t kNetMostTick = 0x3FFFFFFF;
inline constexpr int32_t kNetSeats = 4;
inline constexpr uint16_t kLongHeaderBytes = 24, kShortHeaderBytes = 14;
inline constexpr int32_t kStateBodyMost = 496;
inline constexpr int32_t kStatePropsMost = 64, kStatePartsMost = 8, kStateFactsMost = 16, kStateLaunchesMost = 8,
                         kStateEventsMost = 4, kHistoryMost = 8;
inline constexpr int32_t kContinuationPropBytes = 493;

enum tNetKind : uint8_t {
    nkAdvert = 2,
    nkJoin = 3,
    nkWelcome = 4,
    nkPing = 7,
    nkPong = 8,
    nkLeave = 9,
    nkRefusal = 10,
    nkReady = 11,
    nkInputs = 12,
    nkState = 13,
    nkRemoved = 14,
    nkLinkReport = 15,
    nkStateMore = 16,
    nkRescue = 17,
};
inline constexpr uint8_t kNetMostKind = 17;
// Kinds 13 and 16 carry the short header.
inline bool IsShortKind(uint8_t kind) { return kind == nkState || kind == nkStateMore; }

struct tNetHeader {
    uint8_t kind = 0, seat = 0;
    uint32_t room = 0, hostId = 0, tick = 0, senderId = 0;
};

// ---- the codec ----

class tNetMessage {
public:
    uint16_t length = 0;
    uint8_t data[kNetPacketBytes] = {};
    uint16_t pos = 0;
    bool ok = true;

    void Reset();
    void PutByte(uint32_t v);
    void PutWord(uint32_t v);
    void PutDWord(uint32_t v);
    void PutSingle(float v);
    void PutDouble(double v);
    // width bytes: the characters (those outside 32..126 as "?"), then zeros.
    void PutText(const std::string& text, int32_t width);
    void PutBytes(const uint8_t* p, int32_t n);
    uint8_t GetByte();
    uint16_t GetWord();
    uint32_t GetDWord();
    int32_t GetInt() { return static_cast<int32_t>(GetDWord()); }
    // A value that is not finite or beyond 10,000,000 reads as 0 and clears ok.
    float GetSingle();
    // Beyond 1,000,000,000 likewise.
    double GetDouble();
    std::string GetText(int32_t width);
    void GetBytes(uint8_t* p, int32_t n);
    // Ok, and every byte read.
    bool Finished() const { return ok && pos == length; }
    int32_t Left() const { return length - pos; }
    void ToPacket(tNetPacket& p) const;
};

// Resets the message and writes the header (short for kinds 13 and 16).
void NetBeginMessage(tNetMessage& m, const tNetHeader& h);

enum tNetOpen : uint8_t { noGood, noBad, noOtherVersion };
// Copies a received packet and checks its header; the body is read next. otherVersion gets the
// version of a packet that has the tag but another version (not read further).
tNetOpen NetOpenMessage(tNetMessage& m, const tNetPacket& p, tNetHeader& h, uint8_t* otherVersion = nullptr);

// ---- inputs ----

// One tick's controls as they travel: steering -127..127, throttle and brake 0..255, flags
// bit 0 the special, bit 1 the hand-brake.
struct tNetInput {
    int8_t steer = 0;
    uint8_t throttle = 0, brake = 0, flags = 0;
    bool operator==(const tNetInput& o) const = default;
};
inline constexpr uint8_t kInputSpecial = 1, kInputHandBrake = 2;

// Rounded to the nearest step, a half to the even neighbour, the same on every peer.
int32_t RoundHalfEven(float x);
tNetInput PackInput(const tCarControls& c);
// Steering, throttle, brake (held too), hand-brake and the special request; no autobrake.
void UnpackInput(const tNetInput& in, tCarControls& c);
void PutInput(tNetMessage& m, const tNetInput& in);
bool GetInput(tNetMessage& m, tNetInput& out);

// The inputs of up to eight ticks before the header tick t: slot i for tick t - i - 1.
struct tNetInputSet {
    uint8_t mask = 0;
    tNetInput slots[8];
};
void PutInputSet(tNetMessage& m, const tNetInputSet& set);
bool GetInputSet(tNetMessage& m, tNetInputSet& set);

// ---- the room and joining ----

struct tNetSeatEntry {
    std::string name, version;
    uint8_t platform = 0;
    uint16_t roundTripMs = 0;
    uint8_t ai = 0;     // 0 a person, 1..4 a computer driver of level 0..3
    uint8_t car = 0xFF;  // FFh none chosen
};

struct tNetRoom {
    uint32_t rules = kNetRules;
    tMD5Digest digest{};
    int32_t startTick = -1;
    uint8_t present = 0, ready = 0, seats = 4, inputDelay = 0;
    tNetSeatEntry seat[kNetSeats];
};
void PutRoom(tNetMessage& m, const tNetRoom& room);
// Checks the ranges: present mask at most 15, ready within it, 2..4 seats, a delay of at most
// 12, a start of -1 or more, platforms at most 3, computer drivers at most 4.
bool GetRoom(tNetMessage& m, tNetRoom& room);

struct tNetJoin {
    uint32_t rules = kNetRules;
    tMD5Digest digest{};
    std::string name, version;
    uint8_t platform = 0, car = 0xFF;
};
void PutJoin(tNetMessage& m, const tNetJoin& join);
bool GetJoin(tNetMessage& m, tNetJoin& join);

// ---- the car record ----

// The 80 bytes of one car in a state: what the car's state record holds, in the order of the
// wire, decoded.
struct tNetCarRecord {
    float position[3] = {}, velocity[3] = {};
    float heading = 0, steerAngle = 0, heat = 0, spin = 0;
    float previousGap = 0, previousGround = 0, groundRate = 0;
    bool airborne = false, frozen = false, havePrevious = false;
    uint8_t groundHold = 0, kickCooldown = 0;
    uint8_t coatKind = 0, wheelCoatMask = 0, coatAmount = 0;
    float traction = 0, friction = 0;
    uint8_t terrain = 0;
    tNetInput controls;  // the flags byte from the bits below
    bool spinCounted = false;
    uint8_t specialCounter = 0;  // the special state's small counter, 0..15
    uint16_t specialWord = 0;    // its counter word
    uint8_t graceTicks = 0;
    float meter = 0, airSpin = 0;
    bool operator==(const tNetCarRecord& o) const = default;
};
inline constexpr int32_t kCarRecordBytes = 80;
void PutCarRecord(tNetMessage& m, const tNetCarRecord& r);
bool GetCarRecord(tNetMessage& m, tNetCarRecord& r);
// The one conversion between a car and its record. The special's 8-byte state travels as its
// small counter (byte 0) and counter word (bytes 1..2); the rest of it, the wheel samples the
// record does not carry and the car's timer stay as the receiving car has them.
void CarToNetRecord(const tCar& car, tNetCarRecord& r);
// Raises a tValueError for a record the car cannot take (a value out of range).
void NetRecordToCar(const tNetCarRecord& r, tCar& car);

// ---- the state ----

struct tNetCarEntry {
    tNetCarRecord car;
    uint8_t nextGate = 0, lap = 0;
    bool finished = false;
    int8_t bandNow = 0, bandNext = 0;
    uint8_t historyCount = 0;
    tNetInput history[kHistoryMost];
};

// One field of a car's progress: kind 0 lapStart, 1 lastLap, 2 finishTime, 3 timingStart,
// 4 rollingStart, 5 lapCount, 6 lapTimes[index]; other kinds change nothing.
struct tNetFact {
    uint8_t car = 0, kind = 0, index = 0;
    double value = 0;
};

struct tNetLaunch {
    uint16_t serial = 0;
    uint32_t tick = 0;
    int8_t car = -1;
    uint8_t kind = 0;
    float radius = 0, position[3] = {}, velocity[3] = {};
};

struct tNetEvent {
    uint16_t serial = 0;
    uint32_t tick = 0;
    uint8_t car = 0;
    bool airborne = false;
    float x = 0, y = 0, vx = 0, vy = 0, heading = 0;
};

// The host's state of one tick, as the head and its continuation parts carry it.
struct tNetState {
    uint32_t tick = 0;
    int32_t startTick = -1;
    uint8_t carMask = 0;
    uint16_t touch = 0;  // bit 4i + j: cars i and j touch
    int8_t lead[kNetSeats] = {127, 127, 127, 127};
    uint8_t propsTotal = 0, propsInHead = 0, parts = 0;
    tNetCarEntry cars[kNetSeats];
    std::vector<tNetFact> facts;
    std::vector<tNetLaunch> launches;
    std::vector<tNetEvent> events;
    tPropState props[kStatePropsMost];
};

// Bytes of the head before packing, its first part's props left out.
int32_t StateHeadSize(const tNetState& s);
// How many props from first on fit in room bytes.
int32_t PropsThatFit(const tNetState& s, int32_t first, int32_t room);
// The head body with the props [0, propsInHead); the state's counts must be within their limits.
void WriteStateHead(tNetMessage& m, const tNetState& s);
// Reads a head into s (the props of this part too); false for any value out of range.
bool ReadStateHead(tNetMessage& m, tNetState& s);
void WriteStateMore(tNetMessage& m, const tNetState& s, int32_t part, int32_t first, int32_t count);
// Reads a continuation part's props into s; part, first and count out.
bool ReadStateMore(tNetMessage& m, tNetState& s, int32_t& part, int32_t& first, int32_t& count);

// A message with the short header and a body of 1..496 bytes into the packet that travels:
// packed by zero bytes when that is shorter, else plain. False when the body is out of range.
bool PackState(const tNetMessage& m, tNetPacket& out);
// The packet of a state message back into the header and the body; false for a bad one. The
// message's read position is after the header.
bool UnpackState(const tNetPacket& p, tNetMessage& out);
