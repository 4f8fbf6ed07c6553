/*
 * Turns network messages, inputs, rooms, cars and race states into little-endian bytes and back.
 * The writers append to a tNetMessage and the readers take the same fields in the same order, so
 * each Put function and its Get partner must change together, along with the byte counts in
 * StateHeadSize and PropBytes. Errors gather in the message's ok flag, which stays false until
 * Reset, so a run of calls can be tested once at its end. A received packet goes through
 * NetOpenMessage for its header. State bodies are also squeezed by PackState and restored by
 * UnpackState before ReadStateHead or ReadStateMore parses them.
 */
#include "game/net/qvnetstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"

namespace {

// The first four bytes of a message, written by NetBeginMessage and compared by NetOpenMessage
// ahead of the protocol byte.
constexpr uint8_t kTag[4] = {'Q', 'N', '3', '7'};
// The largest magnitudes GetSingle and GetDouble accept; beyond them, or for a value that is not
// finite, the message turns bad.
constexpr float kSingleMost = 10000000.0f;
constexpr double kDoubleMost = 1000000000.0;
// A dword above this would turn negative when stored as int32_t, so the readers of prop, launch
// and event ticks refuse it.
constexpr uint32_t kMostPositive = 0x7FFFFFFF;

// The flag byte of a car record: airborne, frozen, have previous, and the ground hold (0..3).
constexpr uint8_t kCarAirborne = 1, kCarFrozen = 2, kCarHavePrevious = 4, kCarFlagsMost = 0x1F;
// The bits byte: spin counted, the special request, the special's small counter, the hand-brake.
constexpr uint8_t kBitsSpinCounted = 1, kBitsSpecial = 2, kBitsHandBrake = 0x40, kBitsMost = 0x7F;
// The highest ids GetCarRecord accepts. CarToNetRecord clamps the terrain to the same limit, so
// raising one here changes both sides.
constexpr uint8_t kMostTerrainId = 20, kMostCoatKind = 1;
// The fact kinds whose index or value ReadStateHead checks further; the other kinds pass with the
// codec's own limits.
constexpr uint8_t kFactLapCount = 5, kFactLapTime = 6;

// Must equal what PutProp writes, because PropsThatFit budgets with it. With bit 0 of the flags
// set, the velocities, motion and ticks are left out, which saves 40 bytes.
int32_t PropBytes(const tPropState& p) { return (p.flags & 1) ? 30 : 70; }

// Bit 0 of the flags chooses the short form, so the flags have to go out before the fields that
// depend on them.
void PutProp(tNetMessage& m, const tPropState& p) {
    m.PutByte(p.index);
    m.PutByte(p.flags);
    for (float v : p.position) m.PutSingle(v);
    for (float v : p.rotation) m.PutSingle(v);
    if (p.flags & 1) return;
    for (float v : p.velocity) m.PutSingle(v);
    for (float v : p.angular) m.PutSingle(v);
    for (float v : p.motion) m.PutSingle(v);
    m.PutDWord(static_cast<uint32_t>(p.ticks));
}

// Clears the prop first, so a short-form prop ends with default velocities, motion and ticks and
// not those of an earlier read. Flags above 3 are refused before bit 0 decides how much more to
// read.
bool GetProp(tNetMessage& m, tPropState& p) {
    p = tPropState{};
    p.index = m.GetByte();
    p.flags = m.GetByte();
    for (float& v : p.position) v = m.GetSingle();
    for (float& v : p.rotation) v = m.GetSingle();
    if (p.flags > 3) return false;
    if (!(p.flags & 1)) {
        for (float& v : p.velocity) v = m.GetSingle();
        for (float& v : p.angular) v = m.GetSingle();
        for (float& v : p.motion) v = m.GetSingle();
        uint32_t ticks = m.GetDWord();
        if (ticks > kMostPositive) return false;
        p.ticks = static_cast<int32_t>(ticks);
    }
    return m.ok;
}

// The input history of a car: each record marked when it differs from the one before it (the
// first from the car's own controls).
uint8_t HistoryChanges(const tNetCarEntry& c) {
    // Bit i stands for history[i]. With controls A and a history of A, B, B, A the result is
    // binary 1010: only entries 1 and 3 are sent and the reader repeats the one before for the
    // rest. One byte holds the marks, so a history can have at most eight entries.
    uint8_t changes = 0;
    tNetInput prev = c.car.controls;
    for (int32_t i = 0; i < c.historyCount; i++) {
        if (!(c.history[i] == prev)) changes |= uint8_t(1u << i);
        prev = c.history[i];
    }
    return changes;
}

// Counts the set bits: v & (v - 1) clears the lowest one, so the loop runs once per set bit.
int32_t Bits(uint32_t v) {
    int32_t n = 0;
    for (; v; v &= v - 1) n++;
    return n;
}

}  // namespace

// ---- the codec ----

void tNetMessage::Reset() {
    // The data bytes keep their old content; length alone decides what counts as written.
    length = 0;
    pos = 0;
    ok = true;
}

// All or nothing: a piece that does not fit is not written in part, and it bars later writes too,
// so a message can't end up with a gap in its middle. The sum is formed in int32_t, so it does not
// wrap at the 16 bits of length.
void tNetMessage::PutBytes(const uint8_t* p, int32_t n) {
    if (!ok || n < 0 || length + n > kNetPacketBytes) {
        ok = false;
        return;
    }
    if (n == 0) return;
    std::memcpy(data + length, p, size_t(n));
    length = static_cast<uint16_t>(length + n);
}

void tNetMessage::PutByte(uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    PutBytes(&b, 1);
}

void tNetMessage::PutWord(uint32_t v) {
    uint8_t b[2];
    StoreLE16(b, v);
    PutBytes(b, 2);
}

void tNetMessage::PutDWord(uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    PutBytes(b, 4);
}

void tNetMessage::PutSingle(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutDWord(bits);
}

// Low half first, the order GetDouble expects.
void tNetMessage::PutDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    PutDWord(static_cast<uint32_t>(bits));
    PutDWord(static_cast<uint32_t>(bits >> 32));
}

// Writes exactly width bytes, padded with zeros and cut if the text is longer; a text that fills
// the field has no ending zero. Bytes outside printable ASCII become '?', since GetText would
// refuse them, so a letter of two UTF-8 bytes shows up as two question marks.
void tNetMessage::PutText(const std::string& text, int32_t width) {
    uint8_t field[64] = {};
    if (width <= 0 || width > 64) {
        ok = false;
        return;
    }
    for (int32_t i = 0; i < width && i < int32_t(text.size()); i++) {
        uint8_t c = static_cast<uint8_t>(text[size_t(i)]);
        field[i] = (c >= 32 && c <= 126) ? c : '?';
    }
    PutBytes(field, width);
}

// A read past the end fills the target with zeros and leaves pos where it was. The getters built
// on it therefore return defined values after a failure, and a loop over a bounded count can run
// on and leave the test of ok to its end.
void tNetMessage::GetBytes(uint8_t* p, int32_t n) {
    if (!ok || n < 0 || pos + n > length) {
        ok = false;
        std::memset(p, 0, size_t(std::max(n, 0)));
        return;
    }
    std::memcpy(p, data + pos, size_t(n));
    pos = static_cast<uint16_t>(pos + n);
}

uint8_t tNetMessage::GetByte() {
    uint8_t b = 0;
    GetBytes(&b, 1);
    return b;
}

uint16_t tNetMessage::GetWord() {
    uint8_t b[2];
    GetBytes(b, 2);
    return LoadLE16(b);
}

uint32_t tNetMessage::GetDWord() {
    uint8_t b[4];
    GetBytes(b, 4);
    return LoadLE32(b);
}

float tNetMessage::GetSingle() {
    uint32_t bits = GetDWord();
    float v;
    // The bits are copied and not converted, so the float is exactly the one sent. The test that
    // follows keeps NaN and infinity out of the records.
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v) || std::fabs(v) > kSingleMost) {
        ok = false;
        return 0;
    }
    return v;
}

double tNetMessage::GetDouble() {
    // The two initialisers run from left to right, so the low half is read first, as PutDouble
    // wrote it.
    uint64_t low = GetDWord(), high = GetDWord();
    uint64_t bits = low | high << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v) || std::fabs(v) > kDoubleMost) {
        ok = false;
        return 0;
    }
    return v;
}

// Strict counterpart of PutText: after the first zero only zeros may follow, and the characters
// before it must be printable. The result is empty if the message is bad, even when the failure
// came from an earlier field.
std::string tNetMessage::GetText(int32_t width) {
    uint8_t field[64];
    if (width <= 0 || width > 64) {
        ok = false;
        return "";
    }
    GetBytes(field, width);
    std::string text;
    bool ended = false;
    for (int32_t i = 0; i < width; i++) {
        uint8_t c = field[i];
        if (ended) {
            if (c != 0) ok = false;
        } else if (c == 0) {
            ended = true;
        } else if (c < 32 || c > 126) {
            ok = false;
        } else {
            text += char(c);
        }
    }
    return ok ? text : "";
}

void tNetMessage::ToPacket(tNetPacket& p) const {
    p.length = length;
    std::memcpy(p.data, data, length);
}

// Restarts the message, so it has to come before any body field. Short kinds get 14 bytes: tag,
// protocol, kind, host id and tick. The others get 24, adding the seat, a zero byte, the room and
// the sender.
void NetBeginMessage(tNetMessage& m, const tNetHeader& h) {
    m.Reset();
    m.PutBytes(kTag, 4);
    m.PutByte(kNetProtocol);
    m.PutByte(h.kind);
    if (IsShortKind(h.kind)) {
        m.PutDWord(h.hostId);
        m.PutDWord(h.tick);
        return;
    }
    m.PutByte(h.seat);
    m.PutByte(0);
    m.PutDWord(h.room);
    m.PutDWord(h.hostId);
    m.PutDWord(h.tick);
    m.PutDWord(h.senderId);
}

// Checks the packet before its fields are used and leaves m.pos at the first body byte, ready for
// the reader of that kind. otherVersion may be null and is written only when noOtherVersion is
// returned. Use h only after noGood, as a late refusal leaves it partly filled.
tNetOpen NetOpenMessage(tNetMessage& m, const tNetPacket& p, tNetHeader& h, uint8_t* otherVersion) {
    m.Reset();
    h = tNetHeader{};
    if (p.length < kShortHeaderBytes || p.length > kNetPacketBytes) return noBad;
    if (std::memcmp(p.data, kTag, 4) != 0) return noBad;
    // Tested before the kind, so a message of another protocol is reported as such even if its
    // kind is unknown here.
    if (p.data[4] != kNetProtocol) {
        if (otherVersion) *otherVersion = p.data[4];
        return noOtherVersion;
    }
    uint8_t kind = p.data[5];
    if (kind < 1 || kind > kNetMostKind) return noBad;
    std::memcpy(m.data, p.data, p.length);
    m.length = p.length;
    h.kind = kind;
    if (IsShortKind(kind)) {
        h.hostId = LoadLE32(p.data + 6);
        h.tick = LoadLE32(p.data + 10);
        // A short header carries no sender, so the host id stands in for it; seat and room keep
        // their defaults.
        h.senderId = h.hostId;
        m.pos = kShortHeaderBytes;
    } else {
        // The minimum tested above covers only the short header, so the longer one needs its own
        // length test before bytes 14 to 23 are read.
        if (p.length < kLongHeaderBytes || p.data[7] != 0 || p.data[6] > 3) return noBad;
        h.seat = p.data[6];
        h.room = LoadLE32(p.data + 8);
        h.hostId = LoadLE32(p.data + 12);
        h.tick = LoadLE32(p.data + 16);
        h.senderId = LoadLE32(p.data + 20);
        m.pos = kLongHeaderBytes;
    }
    if (h.tick > kNetMostTick) return noBad;
    return noGood;
}

// ---- inputs ----

int32_t RoundHalfEven(float x) {
    // The floor makes rest run from 0 to 1 for negative numbers as well, so one comparison serves
    // both signs.
    float f = std::floor(x);
    float rest = x - f;
    int32_t i = static_cast<int32_t>(f);
    if (rest > 0.5f || (rest == 0.5f && (i & 1))) i++;
    return i;
}

// Quantises the controls to four bytes. A steer of 0.5 becomes 63.5 and rounds to 64; full left is
// -127, so -128, which GetInput refuses, does not arise. The hand-brake becomes a plain on or off
// at 0.5.
tNetInput PackInput(const tCarControls& c) {
    tNetInput in;
    // The finite test has to come first, because clamping a NaN gives NaN again and casting that
    // to an integer is undefined.
    auto unit = [](float v, float lo) { return std::isfinite(v) ? std::clamp(v, lo, 1.0f) : 0.0f; };
    in.steer = static_cast<int8_t>(RoundHalfEven(unit(c.steer, -1) * 127));
    in.throttle = static_cast<uint8_t>(RoundHalfEven(unit(c.accelerate, 0) * 255));
    in.brake = static_cast<uint8_t>(RoundHalfEven(unit(c.brake, 0) * 255));
    in.flags = uint8_t((c.fire ? kInputSpecial : 0) | (c.handBrake >= 0.5f ? kInputHandBrake : 0));
    return in;
}

// Inverse of PackInput up to the rounding: steer 64 becomes about 0.504, which packs to 64 again,
// so passing the controls on repeatedly does not make them drift. The brake byte sets both brake
// and brakeHeld, and autoBrake is cleared.
void UnpackInput(const tNetInput& in, tCarControls& c) {
    c.steer = float(in.steer) / 127.0f;
    c.accelerate = float(in.throttle) / 255.0f;
    c.brake = c.brakeHeld = float(in.brake) / 255.0f;
    c.autoBrake = 0;
    c.handBrake = (in.flags & kInputHandBrake) ? 1.0f : 0.0f;
    c.fire = (in.flags & kInputSpecial) ? 1 : 0;
}

// Always four bytes, the size StateHeadSize counts for each changed history entry.
void PutInput(tNetMessage& m, const tNetInput& in) {
    m.PutByte(static_cast<uint8_t>(in.steer));
    m.PutByte(in.throttle);
    m.PutByte(in.brake);
    m.PutByte(in.flags);
}

bool GetInput(tNetMessage& m, tNetInput& out) {
    uint8_t steer = m.GetByte();
    out.throttle = m.GetByte();
    out.brake = m.GetByte();
    out.flags = m.GetByte();
    out.steer = static_cast<int8_t>(steer);
    // 0x80 is -128, which would unpack to a steer just beyond -1. Only the two low flag bits are
    // allowed.
    if (steer == 0x80 || (out.flags & ~3u)) m.ok = false;
    return m.ok;
}

// Sends the mask, the change marks and then only the marked inputs. Each present slot is compared
// with the present slot before it, skipping gaps: slots 0, 1 and 3 holding A, A, B give mask 1011
// and changes 1001, ten bytes in all. The mask must not be 0, as GetInputSet refuses an empty set.
void PutInputSet(tNetMessage& m, const tNetInputSet& set) {
    uint8_t changes = 0;
    const tNetInput* prev = nullptr;
    for (int32_t i = 0; i < 8; i++) {
        if (!(set.mask & (1u << i))) continue;
        // The first present slot has nothing to be compared with, so it is marked every time.
        if (!prev || !(set.slots[i] == *prev)) changes |= uint8_t(1u << i);
        prev = &set.slots[i];
    }
    m.PutByte(set.mask);
    m.PutByte(changes);
    for (int32_t i = 0; i < 8; i++)
        if (changes & (1u << i)) PutInput(m, set.slots[i]);
}

bool GetInputSet(tNetMessage& m, tNetInputSet& set) {
    set = tNetInputSet{};
    set.mask = m.GetByte();
    uint8_t changes = m.GetByte();
    // A change mark for an absent slot is refused, since its input would otherwise be left unread
    // and shift the fields after it.
    if (!m.ok || set.mask == 0 || (changes & ~set.mask)) return m.ok = false;
    // Isolates the lowest set bit: mask 1010 gives 0010. That first slot must carry its own input,
    // because there is no earlier one to repeat.
    uint8_t first = set.mask & uint8_t(-set.mask);
    if (!(changes & first)) return m.ok = false;
    tNetInput prev;
    for (int32_t i = 0; i < 8; i++) {
        if (!(set.mask & (1u << i))) continue;
        if (changes & (1u << i)) {
            if (!GetInput(m, set.slots[i])) return false;
        } else {
            set.slots[i] = prev;
        }
        prev = set.slots[i];
    }
    return m.ok;
}

// ---- the room and joining ----

void PutRoom(tNetMessage& m, const tNetRoom& r) {
    m.PutDWord(r.rules);
    m.PutBytes(r.digest.data(), 16);
    m.PutDWord(static_cast<uint32_t>(r.startTick));
    m.PutByte(r.present);
    m.PutByte(r.ready);
    m.PutByte(r.seats);
    m.PutByte(r.inputDelay);
    for (const tNetSeatEntry& s : r.seat) {
        m.PutText(s.name, 16);
        m.PutByte(s.platform);
        m.PutWord(s.roundTripMs);
        m.PutText(s.version, 8);
        m.PutByte(s.ai);
        m.PutByte(s.car);
    }
}

// Fills r even when it returns false, so the result has to be tested before the room is used.
bool GetRoom(tNetMessage& m, tNetRoom& r) {
    r = tNetRoom{};
    r.rules = m.GetDWord();
    m.GetBytes(r.digest.data(), 16);
    r.startTick = m.GetInt();
    r.present = m.GetByte();
    r.ready = m.GetByte();
    r.seats = m.GetByte();
    r.inputDelay = m.GetByte();
    for (tNetSeatEntry& s : r.seat) {
        s.name = m.GetText(16);
        s.platform = m.GetByte();
        s.roundTripMs = m.GetWord();
        s.version = m.GetText(8);
        s.ai = m.GetByte();
        s.car = m.GetByte();
        if (s.platform > 3 || s.ai > 4) m.ok = false;
    }
    // The ready seats must be a subset of the present ones: present 0011 with ready 0100 is
    // refused. The start tick may be -1 or a tick up to kNetMostTick.
    if (r.present > 15 || (r.ready & ~r.present) || r.seats < 2 || r.seats > 4 || r.inputDelay > 12 ||
        r.startTick < -1 || r.startTick > int32_t(kNetMostTick))
        m.ok = false;
    return m.ok;
}

void PutJoin(tNetMessage& m, const tNetJoin& j) {
    m.PutDWord(j.rules);
    m.PutBytes(j.digest.data(), 16);
    m.PutText(j.name, 16);
    m.PutByte(j.platform);
    m.PutText(j.version, 8);
    m.PutByte(j.car);
}

bool GetJoin(tNetMessage& m, tNetJoin& j) {
    j = tNetJoin{};
    j.rules = m.GetDWord();
    m.GetBytes(j.digest.data(), 16);
    j.name = m.GetText(16);
    j.platform = m.GetByte();
    j.version = m.GetText(8);
    j.car = m.GetByte();
    return m.ok;
}

// ---- the car record ----

void PutCarRecord(tNetMessage& m, const tNetCarRecord& r) {
    for (float v : r.position) m.PutSingle(v);
    for (float v : r.velocity) m.PutSingle(v);
    for (float v : {r.heading, r.steerAngle, r.heat, r.spin, r.previousGap, r.previousGround, r.groundRate})
        m.PutSingle(v);
    // The hold sits in bits 3 and 4, so airborne with a hold of 2 gives 1 + 16 = 17. It is capped
    // at 3 because a larger one would spill past kCarFlagsMost and the receiver would refuse the
    // record.
    m.PutByte((r.airborne ? kCarAirborne : 0) | (r.frozen ? kCarFrozen : 0) | (r.havePrevious ? kCarHavePrevious : 0) |
              (std::min<uint32_t>(r.groundHold, 3) << 3));
    m.PutByte(r.kickCooldown);
    // Two nibbles: kind 1 with wheel mask 0101 gives 0x51.
    m.PutByte((r.coatKind & 15) | (r.wheelCoatMask & 15) << 4);
    m.PutByte(r.coatAmount);
    m.PutSingle(r.traction);
    m.PutSingle(r.friction);
    m.PutByte(r.terrain);
    m.PutByte(static_cast<uint8_t>(r.controls.steer));
    m.PutByte(r.controls.throttle);
    m.PutByte(r.controls.brake);
    // The control flags share this byte with the special counter in bits 2 to 5, which is why the
    // controls are not sent through PutInput. A counter of 5 with the hand-brake on gives 20 + 64
    // = 84.
    m.PutByte((r.spinCounted ? kBitsSpinCounted : 0) | ((r.controls.flags & kInputSpecial) ? kBitsSpecial : 0) |
              (r.specialCounter & 15) << 2 | ((r.controls.flags & kInputHandBrake) ? kBitsHandBrake : 0));
    m.PutWord(r.specialWord);
    m.PutByte(r.graceTicks);
    m.PutSingle(r.meter);
    m.PutSingle(r.airSpin);
}

bool GetCarRecord(tNetMessage& m, tNetCarRecord& r) {
    r = tNetCarRecord{};
    for (float& v : r.position) v = m.GetSingle();
    for (float& v : r.velocity) v = m.GetSingle();
    for (float* v : {&r.heading, &r.steerAngle, &r.heat, &r.spin, &r.previousGap, &r.previousGround, &r.groundRate})
        *v = m.GetSingle();
    uint8_t flags = m.GetByte();
    r.airborne = flags & kCarAirborne;
    r.frozen = flags & kCarFrozen;
    r.havePrevious = flags & kCarHavePrevious;
    r.groundHold = (flags >> 3) & 3;
    r.kickCooldown = m.GetByte();
    uint8_t coat = m.GetByte();
    r.coatKind = coat & 15;
    r.wheelCoatMask = coat >> 4;
    r.coatAmount = m.GetByte();
    r.traction = m.GetSingle();
    r.friction = m.GetSingle();
    r.terrain = m.GetByte();
    uint8_t steer = m.GetByte();
    r.controls.steer = static_cast<int8_t>(steer);
    r.controls.throttle = m.GetByte();
    r.controls.brake = m.GetByte();
    uint8_t bits = m.GetByte();
    r.spinCounted = bits & kBitsSpinCounted;
    r.specialCounter = (bits >> 2) & 15;
    r.controls.flags = uint8_t(((bits & kBitsSpecial) ? kInputSpecial : 0) | ((bits & kBitsHandBrake) ? kInputHandBrake : 0));
    r.specialWord = m.GetWord();
    r.graceTicks = m.GetByte();
    r.meter = m.GetSingle();
    r.airSpin = m.GetSingle();
    // The nibbles and bytes can hold more than the game's ranges, so they are tested here once the
    // whole record is read. The record is filled in either case and counts only if true is
    // returned.
    if (flags > kCarFlagsMost || r.coatKind > kMostCoatKind || r.terrain > kMostTerrainId || steer == 0x80 ||
        bits > kBitsMost)
        m.ok = false;
    return m.ok;
}

// Joins the car's state and its sampling into one record. The floats are copied unchanged, while
// the controls are quantised and the small counters are limited to the bits they have on the wire.
void CarToNetRecord(const tCar& car, tNetCarRecord& r) {
    tCarState s;
    tCarSampling samp;
    car.GetCarState(s);
    car.GetSampling(samp);
    r = tNetCarRecord{};
    r.position[0] = s.position.x;
    r.position[1] = s.position.y;
    r.position[2] = s.position.z;
    r.velocity[0] = s.velocity.x;
    r.velocity[1] = s.velocity.y;
    r.velocity[2] = s.velocity.z;
    r.heading = s.heading;
    r.steerAngle = s.steerAngle;
    r.heat = s.heat;
    r.spin = s.spin;
    r.previousGap = s.previousGap;
    r.previousGround = s.previousGround;
    r.groundRate = s.groundRate;
    r.airborne = s.airborne != 0;
    r.frozen = s.frozen != 0;
    r.havePrevious = s.havePrevious != 0;
    r.groundHold = std::min<uint8_t>(s.groundHold, 3);
    r.kickCooldown = s.kickCooldown;
    r.coatKind = s.coatKind;
    r.wheelCoatMask = samp.wheelCoatMask & 15;
    r.coatAmount = s.coatAmount;
    r.traction = samp.traction;
    r.friction = samp.friction;
    r.terrain = static_cast<uint8_t>(std::clamp(car.TerrainId(), 0, int32_t(kMostTerrainId)));
    r.controls = PackInput(s.controls);
    r.spinCounted = s.spinCounted != 0;
    r.specialCounter = s.special[0] & 15;
    // Two bytes as one word, special[1] low and special[2] high; NetRecordToCar splits them the
    // same way.
    r.specialWord = static_cast<uint16_t>(s.special[1] | s.special[2] << 8);
    // Saturates at the byte's limit, so 300 ticks travel as 255 and do not wrap to 44.
    r.graceTicks = static_cast<uint8_t>(std::clamp(s.graceTicks, 0, 255));
    r.meter = s.meter;
    r.airSpin = s.airSpin;
}

void NetRecordToCar(const tNetCarRecord& r, tCar& car) {
    // Tested before the car is read or changed, so a record out of range is caught ahead of any
    // write to it.
    if (r.coatKind > kMostCoatKind || r.groundHold > 3 || r.specialCounter > 15)
        RaiseValueErrorF("car %d: a network car record out of range", {car.index});
    tCarState s;
    tCarSampling samp;
    // Starts from the car's present state and sampling, so what the record does not carry keeps
    // its value through the two Set calls at the end. The terrain id is not written back.
    car.GetCarState(s);
    car.GetSampling(samp);
    s.position = MakeV3D(r.position[0], r.position[1], r.position[2]);
    s.velocity = MakeV3D(r.velocity[0], r.velocity[1], r.velocity[2]);
    s.heading = r.heading;
    s.steerAngle = r.steerAngle;
    s.heat = r.heat;
    s.spin = r.spin;
    s.previousGap = r.previousGap;
    s.previousGround = r.previousGround;
    s.groundRate = r.groundRate;
    s.airborne = r.airborne;
    s.frozen = r.frozen;
    s.havePrevious = r.havePrevious;
    s.groundHold = r.groundHold;
    s.kickCooldown = r.kickCooldown;
    s.coatKind = r.coatKind;
    s.coatAmount = r.coatAmount;
    UnpackInput(r.controls, s.controls);
    s.spinCounted = r.spinCounted;
    // Only the low nibble travels; the high one stays the car's own. With 0xA3 in place and a
    // counter of 5 the byte becomes 0xA5.
    s.special[0] = static_cast<uint8_t>((s.special[0] & 0xF0) | r.specialCounter);
    s.special[1] = static_cast<uint8_t>(r.specialWord);
    s.special[2] = static_cast<uint8_t>(r.specialWord >> 8);
    s.graceTicks = r.graceTicks;
    s.meter = r.meter;
    s.airSpin = r.airSpin;
    samp.traction = r.traction;
    samp.friction = r.friction;
    samp.wheelCoatMask = r.wheelCoatMask;
    // The record has one coat kind for both body and wheels. With no wheel coated, the kind held
    // in the sampling is left alone.
    if (r.wheelCoatMask) samp.wheelCoatKind = r.coatKind;
    car.SetCarState(s);
    car.SetSampling(samp);
}

// ---- the state ----

int32_t StateHeadSize(const tNetState& s) {
    int32_t n = 21 + 10 * int32_t(s.facts.size()) + 36 * int32_t(s.launches.size()) + 27 * int32_t(s.events.size());
    for (int32_t i = 0; i < kNetSeats; i++) {
        if (!(s.carMask & (1u << i))) continue;
        const tNetCarEntry& c = s.cars[i];
        n += 85;
        if (c.historyCount > 0) n += 1 + 4 * Bits(HistoryChanges(c));
    }
    return n;
}

int32_t PropsThatFit(const tNetState& s, int32_t first, int32_t room) {
    int32_t n = 0;
    for (int32_t i = first; i < s.propsTotal && i < kStatePropsMost; i++) {
        // Stops at the first prop that does not fit, even if a later shorter one would, because a
        // message carries a contiguous range. A room of 150 with props of 70, 70 and 30 bytes
        // leaves 80, 10 and then -20, so two fit.
        room -= PropBytes(s.props[i]);
        if (room < 0) break;
        n++;
    }
    return n;
}

// All counts go out before the lists, so the reader can check them first. propsInHead and parts
// must already be set, and parts must be 0 exactly when the head holds all the props, or the
// reader refuses the state.
void WriteStateHead(tNetMessage& m, const tNetState& s) {
    m.PutDWord(s.tick);
    m.PutDWord(static_cast<uint32_t>(s.startTick));
    m.PutByte(s.carMask);
    m.PutWord(s.touch);
    for (int8_t l : s.lead) m.PutByte(static_cast<uint8_t>(l));
    m.PutByte(uint32_t(s.facts.size()));
    m.PutByte(s.propsTotal);
    m.PutByte(s.propsInHead);
    m.PutByte(s.parts);
    m.PutByte(uint32_t(s.launches.size()));
    m.PutByte(uint32_t(s.events.size()));
    for (int32_t i = 0; i < kNetSeats; i++) {
        if (!(s.carMask & (1u << i))) continue;
        const tNetCarEntry& c = s.cars[i];
        PutCarRecord(m, c.car);
        m.PutByte(c.nextGate);
        // Lap in the low four bits, finished in the next: lap 3 finished gives 19.
        m.PutByte((c.lap & 15) | (c.finished ? 16 : 0));
        m.PutByte(static_cast<uint8_t>(c.bandNow));
        m.PutByte(static_cast<uint8_t>(c.bandNext));
        m.PutByte(c.historyCount);
        // Without history the marks byte is left out too, as StateHeadSize and the reader assume.
        if (c.historyCount == 0) continue;
        uint8_t changes = HistoryChanges(c);
        m.PutByte(changes);
        for (int32_t k = 0; k < c.historyCount; k++)
            if (changes & (1u << k)) PutInput(m, c.history[k]);
    }
    for (const tNetFact& f : s.facts) {
        // Car in the two low bits and kind above them: car 2 with kind 6 gives 26.
        m.PutByte((f.car & 3) | uint32_t(f.kind) << 2);
        m.PutByte(f.index);
        m.PutDouble(f.value);
    }
    for (const tNetLaunch& l : s.launches) {
        m.PutWord(l.serial);
        m.PutDWord(l.tick);
        m.PutByte(static_cast<uint8_t>(l.car));
        m.PutByte(l.kind);
        m.PutSingle(l.radius);
        for (float v : l.position) m.PutSingle(v);
        for (float v : l.velocity) m.PutSingle(v);
    }
    for (const tNetEvent& e : s.events) {
        m.PutWord(e.serial);
        m.PutDWord(e.tick);
        m.PutByte((e.car & 15) | (e.airborne ? 16 : 0));
        for (float v : {e.x, e.y, e.vx, e.vy, e.heading}) m.PutSingle(v);
    }
    for (int32_t i = 0; i < s.propsInHead && i < kStatePropsMost; i++) PutProp(m, s.props[i]);
}

// Returns false at the first broken rule and may leave s partly filled by then. Props beyond
// propsInHead are not touched; they come through ReadStateMore.
bool ReadStateHead(tNetMessage& m, tNetState& s) {
    s.tick = m.GetDWord();
    s.startTick = m.GetInt();
    s.carMask = m.GetByte();
    s.touch = m.GetWord();
    for (int8_t& l : s.lead) l = static_cast<int8_t>(m.GetByte());
    int32_t facts = m.GetByte();
    s.propsTotal = m.GetByte();
    s.propsInHead = m.GetByte();
    s.parts = m.GetByte();
    int32_t launches = m.GetByte(), events = m.GetByte();
    // The counts are checked before any of them sizes a list or bounds a loop. The last condition
    // ties parts to the props: 10 of 10 in the head needs parts 0, 7 of 10 needs at least 1.
    if (!m.ok || s.tick > kNetMostTick || s.startTick < -1 || s.startTick > int32_t(kNetMostTick) || s.carMask > 15 ||
        facts > kStateFactsMost || s.propsTotal > kStatePropsMost || s.propsInHead > s.propsTotal ||
        s.parts > kStatePartsMost || launches > kStateLaunchesMost || events > kStateEventsMost ||
        (s.parts == 0) != (s.propsInHead == s.propsTotal))
        return m.ok = false;
    for (int32_t i = 0; i < kNetSeats; i++) {
        tNetCarEntry& c = s.cars[i];
        // Cars outside the mask are cleared as well, so nothing of an earlier state remains when s
        // is reused.
        c = tNetCarEntry{};
        if (!(s.carMask & (1u << i))) continue;
        if (!GetCarRecord(m, c.car)) return false;
        c.nextGate = m.GetByte();
        uint8_t lap = m.GetByte();
        c.lap = lap & 15;
        c.finished = lap & 16;
        c.bandNow = static_cast<int8_t>(m.GetByte());
        c.bandNext = static_cast<int8_t>(m.GetByte());
        c.historyCount = m.GetByte();
        // The count has to be checked before it is used as a shift and as the bound of the history
        // array.
        if (lap > 31 || c.historyCount > kHistoryMost) return m.ok = false;
        if (c.historyCount == 0) continue;
        uint8_t changes = m.GetByte();
        // Refuses marks past the end of the history: a count of 3 with marks 1000 leaves 1 after
        // the shift.
        if (changes >> c.historyCount) return m.ok = false;
        // The same starting point as in HistoryChanges; with another one the unmarked entries
        // would come out wrong.
        tNetInput prev = c.car.controls;
        for (int32_t k = 0; k < c.historyCount; k++) {
            if (changes & (1u << k)) {
                if (!GetInput(m, c.history[k])) return false;
            } else {
                c.history[k] = prev;
            }
            prev = c.history[k];
        }
    }
    s.facts.assign(size_t(facts), tNetFact{});
    for (tNetFact& f : s.facts) {
        uint8_t b = m.GetByte();
        f.car = b & 3;
        f.kind = b >> 2;
        f.index = m.GetByte();
        f.value = m.GetDouble();
        if (f.kind == kFactLapTime && f.index >= 16) return m.ok = false;
        if (f.kind == kFactLapCount && (f.value < 0 || f.value > 16)) return m.ok = false;
    }
    s.launches.assign(size_t(launches), tNetLaunch{});
    for (tNetLaunch& l : s.launches) {
        l.serial = m.GetWord();
        l.tick = m.GetDWord();
        l.car = static_cast<int8_t>(m.GetByte());
        l.kind = m.GetByte();
        l.radius = m.GetSingle();
        for (float& v : l.position) v = m.GetSingle();
        for (float& v : l.velocity) v = m.GetSingle();
        // Car -1 is allowed here, besides the seats 0 to 3.
        if (l.tick > kMostPositive || l.car < -1 || l.car > 3 || l.kind > 2) return m.ok = false;
    }
    s.events.assign(size_t(events), tNetEvent{});
    for (tNetEvent& e : s.events) {
        e.serial = m.GetWord();
        e.tick = m.GetDWord();
        uint8_t b = m.GetByte();
        e.car = b & 15;
        e.airborne = b & 16;
        for (float* v : {&e.x, &e.y, &e.vx, &e.vy, &e.heading}) *v = m.GetSingle();
        // The nibble could name 16 cars, but only 0 to 3 pass, and the three top bits must be
        // clear.
        if (e.tick > kMostPositive || e.car > 3 || (b & 0xE0)) return m.ok = false;
    }
    for (int32_t i = 0; i < s.propsInHead; i++)
        if (!GetProp(m, s.props[i])) return m.ok = false;
    return m.ok;
}

// Sends the props first to first + count - 1, with their place in front so that the reader can
// store them without the other parts.
void WriteStateMore(tNetMessage& m, const tNetState& s, int32_t part, int32_t first, int32_t count) {
    m.PutByte(uint32_t(part));
    m.PutByte(uint32_t(first));
    m.PutByte(uint32_t(count));
    for (int32_t i = first; i < first + count && i < kStatePropsMost; i++) PutProp(m, s.props[i]);
}

bool ReadStateMore(tNetMessage& m, tNetState& s, int32_t& part, int32_t& first, int32_t& count) {
    part = m.GetByte();
    first = m.GetByte();
    count = m.GetByte();
    // The sum is formed in int32_t and so can't wrap as a byte would; it keeps the loop inside the
    // props array. Each part writes only its own range, so the order of the parts does not matter.
    if (!m.ok || part < 1 || part > kStatePartsMost || count < 1 || first + count > kStatePropsMost)
        return m.ok = false;
    for (int32_t i = first; i < first + count; i++)
        if (!GetProp(m, s.props[i])) return m.ok = false;
    return m.ok;
}

// ---- zero-byte packing ----

bool PackState(const tNetMessage& m, tNetPacket& out) {
    int32_t n = int32_t(m.length) - kShortHeaderBytes;
    if (!m.ok || n < 1 || n > kStateBodyMost) return false;
    const uint8_t* body = m.data + kShortHeaderBytes;
    // A mask byte for each group of eight, then the group's bytes that are not zero.
    uint8_t packed[kStateBodyMost + kStateBodyMost / 8 + 1];
    int32_t size = 0;
    for (int32_t g = 0; g < n; g += 8) {
        // The mask's place is reserved before its bits are known and filled after the group. A
        // body of 5, six zeros, 9, 0, 3 becomes 0x81, 5, 9, 0x02, 3: five bytes for ten.
        int32_t maskAt = size++;
        uint8_t mask = 0;
        for (int32_t i = 0; i < 8 && g + i < n; i++)
            if (body[g + i]) {
                mask |= uint8_t(1u << i);
                packed[size++] = body[g + i];
            }
        packed[maskAt] = mask;
    }
    std::memcpy(out.data, m.data, kShortHeaderBytes);
    uint8_t* w = out.data + kShortHeaderBytes + 2;
    // The word holds the unpacked length, and its top bit says that the body is packed. If packing
    // gains nothing the body goes as it is, so the cost is never more than the two bytes of the
    // word.
    if (size < n) {
        StoreLE16(out.data + kShortHeaderBytes, uint32_t(n) | 0x8000u);
        std::memcpy(w, packed, size_t(size));
    } else {
        StoreLE16(out.data + kShortHeaderBytes, uint32_t(n));
        std::memcpy(w, body, size_t(n));
        size = n;
    }
    out.length = static_cast<uint16_t>(kShortHeaderBytes + 2 + size);
    return true;
}

// Rebuilds the message PackState was given and leaves pos at the body. On failure the length stays
// 0 from the Reset, so nothing can be read from out.
bool UnpackState(const tNetPacket& p, tNetMessage& out) {
    out.Reset();
    if (p.length < kShortHeaderBytes + 2 || p.length > kNetPacketBytes) return false;
    uint16_t word = LoadLE16(p.data + kShortHeaderBytes);
    int32_t n = word & 0x7FFF;
    if (n < 1 || n > kStateBodyMost) return false;
    std::memcpy(out.data, p.data, kShortHeaderBytes);
    uint8_t* body = out.data + kShortHeaderBytes;
    const uint8_t* r = p.data + kShortHeaderBytes + 2;
    int32_t left = p.length - (kShortHeaderBytes + 2);
    if (!(word & 0x8000)) {
        // An unpacked body must fill the packet exactly; a cut or padded one is refused.
        if (left != n) return false;
        std::memcpy(body, r, size_t(n));
    } else {
        int32_t at = 0;
        for (int32_t g = 0; g < n; g += 8) {
            if (at >= left) return false;
            uint8_t mask = r[at++];
            int32_t size = std::min(8, n - g);
            // The last group may be short, and marks past its end are refused: with n = 10 it has
            // two bytes, so a mask of 0x04 fails.
            if (mask >> size) return false;
            for (int32_t i = 0; i < size; i++) {
                if (mask & (1u << i)) {
                    if (at >= left) return false;
                    body[g + i] = r[at++];
                } else {
                    body[g + i] = 0;
                }
            }
        }
        // Bytes left over after the last group mean that the length word and the content disagree.
        if (at != left) return false;
    }
    out.length = static_cast<uint16_t>(kShortHeaderBytes + n);
    out.pos = kShortHeaderBytes;
    return true;
}
