/*
 * Packs race recordings into bytes and reads them back. QuantiseCar and PutSampleHead lay each
 * sample out as a fixed integer record; tColumnEncoder then turns a block of records into byte
 * planes of small prediction errors, and DecodeColumns undoes that exactly. Both take their column
 * order from PlyColumns, so a table change must suit the two of them and the packed sizes
 * PlyHeaderValid accepts. For reading, ScanPly checks the head and notes where the sample chunks
 * lie, then UnpackPlyChunk expands one of them with LZ4 and DecodeColumns into records for
 * DequantiseCar.
 */
#include "game/race/qvplyformat.h"

#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "platform/pc/dos.h"

namespace {

constexpr double kAngleUnits = 651.8986;  // 4096 / (2 pi)
constexpr double kWheelUnits = 40.7437;   // 256 / (2 pi)
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// 1/sqrt(2), the greatest size a component of a unit quaternion can have when it is not the
// largest one. PackQuat and UnpackQuat scale by it to use the full 10 bits.
constexpr float kQuatScale = 0.70710678f;

// The bits are copied through an integer, so the file holds the float in little-endian order
// whatever the machine's own order is.
void PutFloat(uint8_t* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    StoreLE32(p, v);
}
float GetFloat(const uint8_t* p) {
    uint32_t v = LoadLE32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
// Writes exactly width bytes, the last of them always 0. A 12-byte field therefore keeps at most
// 11 characters, and longer text is cut without notice.
void AppendText(tBytes& b, const std::string& s, size_t width) {
    for (size_t i = 0; i < width; i++) b.push_back(i + 1 < width && i < s.size() ? uint8_t(s[i]) : 0);
}
// Stops at the first 0 or at width, so a field filled to its end without a terminator is still
// read within its bounds.
std::string GetText(const uint8_t* p, size_t width) {
    std::string s;
    for (size_t i = 0; i < width && p[i] != 0; i++) s += char(p[i]);
    return s;
}

// Round to nearest and clamp; a value that is no number counts as 0.
int64_t Quant(double v, int64_t lo, int64_t hi) {
    if (std::isnan(v)) return 0;
    // Both limits are tested before the cast, so infinities and huge values are clamped as doubles
    // and don't reach an integer conversion that could not hold them.
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    int64_t r = static_cast<int64_t>(std::nearbyint(v));
    return ClampInt(r, lo, hi);
}
// Brings an angle into -pi up to, but not including, pi. The shift by pi before fmod and back
// after it centres the range on 0; an infinite or NaN angle becomes 0.
double WrapSigned(double a) {
    if (!std::isfinite(a)) return 0;
    a = std::fmod(a + kPi, kTwoPi);
    // fmod keeps the sign of its first operand, so a negative remainder is moved up one turn.
    if (a < 0) a += kTwoPi;
    return a - kPi;
}
double WrapPositive(double a) {
    if (!std::isfinite(a)) return 0;
    a = std::fmod(a, kTwoPi);
    if (a < 0) a += kTwoPi;
    return a;
}

// Division rounding towards minus infinity, where C++ rounds towards zero: -7 / 2 gives -4 here,
// not -3. The encoder and decoder rely on this for equal rounding on both sides of 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

}  // namespace

// ---- the sample record ----

void QuantiseCar(const tPlyCarState& s, uint8_t* r) {
    // The record takes 40 bytes, and the offsets here must agree with DequantiseCar and with the
    // columns in MakeTable. Positions are kept in 1/64 units and velocities in halves, so a
    // velocity of -3 is stored as -6. Negative results pass through uint32_t and keep their two's
    // complement low bits.
    const int64_t kBig = 2147483647;
    StoreLE32(r + 0, uint32_t(Quant(double(s.position.x) * 64, -kBig, kBig)));
    StoreLE32(r + 4, uint32_t(Quant(double(s.position.y) * 64, -kBig, kBig)));
    StoreLE32(r + 8, uint32_t(Quant(double(s.position.z) * 64, -kBig, kBig)));
    StoreLE16(r + 12, uint32_t(Quant(double(s.velocity.x) * 2, -32768, 32767)));
    StoreLE16(r + 14, uint32_t(Quant(double(s.velocity.y) * 2, -32768, 32767)));
    StoreLE16(r + 16, uint32_t(Quant(double(s.velocity.z) * 2, -32768, 32767)));
    // An angle just under pi would round to 2048, one past the 12-bit signed range, so the clamp
    // holds it at 2047.
    StoreLE16(r + 18, uint32_t(Quant(WrapSigned(s.tilt1) * kAngleUnits, -2048, 2047)));
    StoreLE16(r + 20, uint32_t(Quant(WrapSigned(s.tilt2) * kAngleUnits, -2048, 2047)));
    // The upper limit is 4096 on purpose: a heading of 6.283 gives 4095.88, which rounds to 4096,
    // and the mask turns that full turn into 0. Clamping at 4095 would stop it one step short. The
    // wheel angle does the same with 256 and 255.
    StoreLE16(r + 22, uint32_t(Quant(WrapPositive(s.heading) * kAngleUnits, 0, 4096) & 4095));
    StoreLE16(r + 24, uint32_t(Quant(double(s.turnRate) * 512, -32768, 32767)));
    r[26] = uint8_t(Quant(double(s.bodyLean) * 256, -128, 127));
    r[27] = uint8_t(Quant(double(s.bodyDrop) * 16, -128, 127));
    r[28] = uint8_t(Quant(WrapPositive(s.wheelAngle) * kWheelUnits, 0, 256) & 255);
    r[29] = uint8_t(Quant(double(s.steer) * 127, -127, 127));
    r[30] = uint8_t(Quant(double(s.throttle) * 255, 0, 255));
    r[31] = uint8_t(Quant(double(s.brake) * 255, 0, 255));
    r[32] = s.carFlags;
    r[33] = s.terrain;
    r[34] = s.laps;
    // Kept in steps of 4, so the byte covers 0 to 1020 and higher values stay at 1020.
    r[35] = uint8_t(Quant(double(s.revs) * 0.25, 0, 255));
    r[36] = s.effectState;
    r[37] = s.effectTimer;
    r[38] = uint8_t(Quant(double(s.charge) * 255, 0, 255));
    r[39] = s.eventFlags;
}

// The inverse of QuantiseCar, up to its rounding and clamping. Signed fields go through int16_t or
// int8_t first to get their sign back: the stored word 0xFFFA becomes -6, then -3 as a velocity.
// Fields that the recording's version does not carry arrive as 0 from DecodeColumns.
tPlyCarState DequantiseCar(const uint8_t* r) {
    tPlyCarState s;
    s.position = MakeV3D(float(int32_t(LoadLE32(r)) / 64.0), float(int32_t(LoadLE32(r + 4)) / 64.0),
                         float(int32_t(LoadLE32(r + 8)) / 64.0));
    s.velocity = MakeV3D(float(int16_t(LoadLE16(r + 12)) / 2.0), float(int16_t(LoadLE16(r + 14)) / 2.0),
                         float(int16_t(LoadLE16(r + 16)) / 2.0));
    s.tilt1 = float(int16_t(LoadLE16(r + 18)) / kAngleUnits);
    s.tilt2 = float(int16_t(LoadLE16(r + 20)) / kAngleUnits);
    s.heading = float((LoadLE16(r + 22) & 4095) / kAngleUnits);
    s.turnRate = float(int16_t(LoadLE16(r + 24)) / 512.0);
    s.bodyLean = float(int8_t(r[26]) / 256.0);
    s.bodyDrop = float(int8_t(r[27]) / 16.0);
    s.wheelAngle = float(r[28] / kWheelUnits);
    s.steer = float(int8_t(r[29]) / 127.0);
    s.throttle = float(r[30] / 255.0);
    s.brake = float(r[31] / 255.0);
    s.carFlags = r[32];
    s.terrain = r[33];
    s.laps = r[34];
    s.revs = float(r[35]) * 4;
    s.effectState = r[36];
    s.effectTimer = r[37];
    s.charge = float(r[38] / 255.0);
    s.eventFlags = r[39];
    return s;
}

void PutSampleHead(uint8_t* sample, uint32_t tick, double raceTime) {
    StoreLE32(sample, tick);
    // Race time is stored in whole milliseconds. A time below 0 counts as 0, since the field is
    // unsigned.
    StoreLE32(sample + 4, uint32_t(Quant(std::max(raceTime, 0.0) * 1000, 0, 4294967295LL)));
}
uint32_t SampleTick(const uint8_t* sample) { return LoadLE32(sample); }
uint32_t SampleMs(const uint8_t* sample) { return LoadLE32(sample + 4); }

// ---- quaternions, props, launches ----

uint32_t PackQuat(const Quat& q) {
    // Only the three smaller components are stored, 10 bits each, with the index of the largest in
    // the top two bits. UnpackQuat gets the largest back from the unit length, so the quaternion
    // given must be normalised.
    float c[4] = {q.w, q.x, q.y, q.z};
    int32_t m = 0;
    for (int32_t i = 1; i < 4; i++)
        if (std::fabs(c[i]) > std::fabs(c[m])) m = i;
    // q and -q are the same rotation, so the signs are flipped when the largest component is
    // negative. UnpackQuat can then take the positive root without a sign bit.
    float sign = c[m] < 0 ? -1.0f : 1.0f;
    uint32_t packed = uint32_t(m) << 30;
    int32_t shift = 20;
    for (int32_t i = 0; i < 4; i++) {
        if (i == m) continue;
        // Maps -0.7071 to 0.7071 onto 0 to 1023. For the identity each small component gives
        // 511.5, which rounds to 512 in the default rounding mode, and the packed word is
        // 0x20080200.
        double v = (double(c[i] * sign) / kQuatScale + 1) * 0.5 * 1023;
        packed |= uint32_t(Quant(v, 0, 1023)) << shift;
        shift -= 10;
    }
    return packed;
}

Quat UnpackQuat(uint32_t packed) {
    int32_t m = int32_t(packed >> 30);
    float c[4] = {};
    int32_t shift = 20;
    float sum = 0;
    for (int32_t i = 0; i < 4; i++) {
        // The components must be skipped and shifted in the same order as in PackQuat: the first
        // stored one sits at bit 20, the last at bit 0.
        if (i == m) continue;
        uint32_t v = (packed >> shift) & 1023;
        c[i] = (float(v) / 1023 * 2 - 1) * kQuatScale;
        sum += c[i] * c[i];
        shift -= 10;
    }
    // Three stored values near their limit can have squares adding up to more than 1, as much as
    // 1.5. The max keeps the root from becoming NaN.
    c[m] = std::sqrt(std::max(0.0f, 1 - sum));
    Quat q;
    q.w = c[0];
    q.x = c[1];
    q.y = c[2];
    q.z = c[3];
    return q;
}

// Positions are kept in quarter units in 16 bits, so they are clamped to -8192 to 8191.75. Flags
// and tilt are not set here and keep the struct's defaults.
tPlyPropMove PackPropMove(uint32_t sample, uint8_t prop, const V3D& p, const Quat& orientation) {
    tPlyPropMove m;
    m.sample = sample;
    m.prop = prop;
    m.x = int16_t(Quant(double(p.x) * 4, -32768, 32767));
    m.y = int16_t(Quant(double(p.y) * 4, -32768, 32767));
    m.z = int16_t(Quant(double(p.z) * 4, -32768, 32767));
    m.orientation = PackQuat(orientation);
    return m;
}

// Compares the pose alone: sample and prop are left out, so two moves of one prop at different
// times can count as equal.
bool SamePropPose(const tPlyPropMove& a, const tPlyPropMove& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.orientation == b.orientation && a.heading == b.heading &&
           a.tilt == b.tilt && a.flags == b.flags;
}

// Writes the layout that ReadPropChunk expects from version 9 on: an 8-byte head, then 14 bytes a
// move and one more for the tilt if flag bit 0 is set. Sample numbers are stored as 16-bit
// distances from the first move.
tBytes BuildPropChunk(const std::vector<tPlyPropMove>& moves) {
    tBytes b;
    uint32_t base = moves.empty() ? 0 : moves.front().sample;
    AppendLE32(b, base);
    AppendLE16(b, uint32_t(moves.size()));
    AppendLE16(b, 0);
    for (const tPlyPropMove& m : moves) {
        // No move may lie before the first one or more than 65535 samples after it, as the
        // distance would not fit its 16 bits. The first test also keeps the unsigned subtraction
        // from wrapping.
        if (m.sample < base || m.sample - base > 65535)
            RaiseValueErrorF("a P chunk spans samples %d to %d", {base, m.sample});
        // The layout has room for a packed turn and no heading byte, so moves read from versions
        // before 9, which have hasTurn false, are refused.
        if ((m.flags & ~1u) != 0 || !m.hasTurn) RaiseValueErrorF("a prop move with flags %d, or no turn", {m.flags});
        AppendLE16(b, m.sample - base);
        b.push_back(m.prop);
        b.push_back(m.flags);
        AppendLE16(b, uint16_t(m.x));
        AppendLE16(b, uint16_t(m.y));
        AppendLE16(b, uint16_t(m.z));
        AppendLE32(b, m.orientation);
        if (m.flags & 1) b.push_back(uint8_t(m.tilt));
    }
    while (b.size() % 4) b.push_back(0);
    return b;
}

// A 4-byte head with the count, then 36 bytes a launch. The resize fills with 0, which leaves
// bytes 6 and 7 of each entry at 0.
tBytes BuildLaunchChunk(const std::vector<tPlyLaunch>& launches) {
    tBytes b;
    AppendLE16(b, uint32_t(launches.size()));
    AppendLE16(b, 0);
    for (const tPlyLaunch& l : launches) {
        size_t at = b.size();
        b.resize(at + 36, 0);
        uint8_t* p = b.data() + at;
        StoreLE32(p, l.tick);
        p[4] = uint8_t(l.car);
        p[5] = l.kind;
        PutFloat(p + 8, l.value);
        PutFloat(p + 12, l.position.x);
        PutFloat(p + 16, l.position.y);
        PutFloat(p + 20, l.position.z);
        PutFloat(p + 24, l.velocity.x);
        PutFloat(p + 28, l.velocity.y);
        PutFloat(p + 32, l.velocity.z);
    }
    return b;
}

tBytes ChunkBytes(uint8_t id, const tBytes& body) {
    tBytes b;
    // The id takes the low byte and the body length the upper 24 bits, so a body must stay below
    // 16 MB. The length leaves the padding out: a 5-byte M body gives 0x0000054D and takes 12
    // bytes in all, and ScanPly rounds up the same way to find the next chunk.
    AppendLE32(b, uint32_t(body.size()) << 8 | id);
    b.insert(b.end(), body.begin(), body.end());
    while (b.size() % 4) b.push_back(0);
    return b;
}

// ---- the head ----

std::string CreatedText(uint32_t created) {
    // The high half of the stamp is the DOS date and the low half the DOS time.
    pc::DosStamp s = pc::UnpackDosStamp(uint16_t(created >> 16), uint16_t(created));
    auto two = [](uint32_t v) { return IntToStr(int64_t(v), 2, '0'); };
    return Format("%d-%s-%s %s:%s:%s",
                  {int32_t(s.year), two(s.month), two(s.day), two(s.hour), two(s.minute), two(s.second)});
}

bool IsPlyTextKey(const std::string& key) {
    if (key.empty() || key.size() > 32) return false;
    for (char c : key)
        if (uint8_t(c) < 32 || uint8_t(c) > 126 || c == '=') return false;
    return true;
}

// Track, build, game and machine are not in the H chunk; ScanPly fills those header fields from
// these keys, so the key names must stay the same on both sides.
tMeta RecordingMeta(const tPlyHeader& h, const std::string& trackVersion) {
    tMeta m(IsPlyTextKey);
    m.Set("encoder", Trim("quorvex " + h.game));
    m.Set("created", CreatedText(h.created));
    m.Set("track", h.track);
    m.Set("build", PadRight(h.build, 8));
    m.Set("game", h.game);
    m.Set("machine", h.machine);
    if (!trackVersion.empty()) m.Set("track_version", trackVersion);
    return m;
}

// These are the fixed 28 bytes that ScanPly reads by offset, with the car entries straight after
// them. Adding or moving a field here breaks that reading.
tBytes PlyHeaderBody(const tPlyHeader& h) {
    tBytes b;
    AppendLE16(b, h.version);
    AppendLE16(b, 0);
    b.push_back(h.cars);
    b.push_back(h.positionScale);
    b.push_back(h.sampleStep);
    b.push_back(h.flags);
    AppendLE32(b, h.tickUs);
    AppendLE32(b, h.sampleCount);
    AppendLE32(b, h.created);
    b.push_back(h.packedBytes);
    AppendLE16(b, h.samplesPerChunk);
    b.push_back(0);
    AppendLE32(b, h.finishMs);
    return b;
}

tBytes WritePlyHead(const tPlyHeader& h, const std::vector<tPlyCarEntry>& cars, const std::string& trackVersion,
                    const std::string& carText) {
    // The H chunk must come first: its id then lands in byte 4 of the file, where ScanPly tells
    // this layout from the older one, which has its version number there.
    tBytes out = {'Q', 'P', 'L', 'Y'};
    tBytes body = PlyHeaderBody(h);
    for (const tPlyCarEntry& c : cars) {
        // Each entry is 16 bytes, 12 of name and 4 of values, matching the step in ReadCarEntries.
        AppendText(body, c.driver, 12);
        body.push_back(c.flags);
        body.push_back(c.paint);
        body.push_back(c.wheel);
        body.push_back(0);
    }
    tBytes chunk = ChunkBytes('H', body);
    out.insert(out.end(), chunk.begin(), chunk.end());
    std::string meta = RecordingMeta(h, trackVersion).ToText();
    chunk = ChunkBytes('M', tBytes(meta.begin(), meta.end()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    if (!carText.empty()) {
        chunk = ChunkBytes('C', tBytes(carText.begin(), carText.end()));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// ---- column tables ----

namespace {

tPlyColumn Col(uint8_t offset, uint8_t width, bool second, int32_t modulus, int32_t floor, int8_t velocity = -1) {
    return tPlyColumn{offset, width, second, modulus, floor, velocity};
}

// Lists the record fields a version stores, in the order of their planes. The widths add up to 36
// bytes a car up to version 3, then 26, 28 from version 6 and 30 from version 7; PlyHeaderValid
// uses these as the smallest packedBytes. Reordering a table makes existing recordings of its
// versions unreadable.
tPlyColumns MakeTable(uint16_t version) {
    tPlyColumns t;
    t.head = {Col(0, 4, true, 0, 0), Col(4, 4, true, 0, 0)};
    auto vel = [&] {
        for (uint8_t o : {12, 14, 16}) t.car.push_back(Col(o, 2, true, 65536, -32768));
    };
    auto pos = [&] {
        // The last argument is the record offset of the same axis's velocity: 0, 4 and 8 give 12,
        // 14 and 16.
        for (uint8_t o : {0, 4, 8}) t.car.push_back(Col(o, 4, false, 0, 0, int8_t(12 + o / 2)));
    };
    auto controls = [&] {
        t.car.push_back(Col(29, 1, false, 256, -128));  // steering
        for (uint8_t o : {30, 31, 32, 33, 34}) t.car.push_back(Col(o, 1, false, 256, 0));
    };
    // Velocities must come before positions, because DecodeColumns predicts a position from the
    // velocities of the same sample and needs them written already.
    vel();
    pos();
    if (version <= 3) {
        t.car.push_back(Col(18, 2, true, 4096, -2048));
        t.car.push_back(Col(20, 2, true, 4096, -2048));
        t.car.push_back(Col(22, 2, true, 4096, 0));
        t.car.push_back(Col(24, 2, true, 65536, -32768));
        t.car.push_back(Col(26, 1, true, 256, -128));
        t.car.push_back(Col(27, 1, true, 256, -128));
        t.car.push_back(Col(28, 1, true, 256, 0));
        controls();
        t.car.push_back(Col(35, 1, true, 256, 0));
    } else {
        // From version 4 on the tilts, turn rate, lean, drop, wheel angle and revs are not stored,
        // and read back as 0.
        t.car.push_back(Col(22, 2, true, 4096, 0));
        controls();
        if (version >= 6) {
            t.car.push_back(Col(36, 1, false, 256, 0));
            t.car.push_back(Col(37, 1, true, 256, 0));
        }
        if (version >= 7) {
            t.car.push_back(Col(38, 1, true, 256, 0));
            t.car.push_back(Col(39, 1, false, 256, 0));
        }
    }
    for (const tPlyColumn& c : t.car) t.carBytes += c.width;
    return t;
}

// A negative floor marks a 1- or 2-byte field as signed. 4-byte fields are read as signed whatever
// their floor.
int64_t ReadField(const uint8_t* p, const tPlyColumn& c) {
    switch (c.width) {
        case 1: return c.floor < 0 ? int64_t(int8_t(p[0])) : int64_t(p[0]);
        case 2: return c.floor < 0 ? int64_t(int16_t(LoadLE16(p))) : int64_t(LoadLE16(p));
        default: return int64_t(int32_t(LoadLE32(p)));
    }
}
void WriteField(uint8_t* p, const tPlyColumn& c, int64_t v) {
    if (c.width == 1) p[0] = uint8_t(v);
    else if (c.width == 2) StoreLE16(p, uint32_t(v));
    else StoreLE32(p, uint32_t(v));
}
// Brings a value into floor up to floor + modulus - 1. With modulus 65536 and floor -32768, 40000
// becomes -25536; a heading of 4100 becomes 4.
int64_t WrapInto(int64_t v, int32_t modulus, int32_t floor) {
    int64_t r = (v - floor) % modulus;
    if (r < 0) r += modulus;
    return r + floor;
}

// The mean velocity over one sample step in 1/64 units, from the two velocity values.
int64_t VelocityStep(int64_t u0, int64_t u1, int64_t ratio) { return FloorDiv((u0 + u1) * ratio + 500000, 1000000); }

struct tColumnWalk {
    const tPlyColumns& table;
    int32_t cars;
    int32_t Count() const { return int32_t(table.head.size() + table.car.size() * size_t(cars)); }
    // Column k: its description and the record offset of its field.
    const tPlyColumn& At(int32_t k, int32_t& base) const {
        int32_t heads = int32_t(table.head.size());
        // The head columns come first and belong to no car. After them each column runs through
        // all the cars before the next one starts: with 2 cars, k = 5 is 3 past the heads, which
        // is car 1 of column 1.
        if (k < heads) {
            base = 0;
            return table.head[size_t(k)];
        }
        k -= heads;
        base = kPlySampleHead + (k % cars) * kPlyCarBytes;
        return table.car[size_t(k / cars)];
    }
};

}  // namespace

const tPlyColumns& PlyColumns(uint16_t version) {
    // Built once, on the first call, and kept until the program ends, so the encoder can hold a
    // pointer to a table. Version 5 shares the table of 4, and versions above 7 share that of 7.
    static const tPlyColumns v3 = MakeTable(3), v4 = MakeTable(4), v6 = MakeTable(6), v7 = MakeTable(7);
    if (version <= 3) return v3;
    if (version <= 5) return v4;
    if (version == 6) return v6;
    return v7;
}

// Prepares a block for Encode. Just the pointer to the samples is kept, so they must stay in place
// and unchanged until Encode returns true. packedBytes must be at least the table's carBytes, or
// the planes will not fit; bytes beyond that stay 0.
void tColumnEncoder::Begin(const uint8_t* samples, int32_t count, int32_t cars, const tPlyColumns& table,
                           int32_t packedBytes, uint32_t tickUs, int32_t step) {
    samples_ = samples;
    count_ = count;
    cars_ = cars;
    table_ = &table;
    sampleSize_ = kPlySampleHead + cars * kPlyCarBytes;
    // The 16 joins the units: velocities are in halves, the mean of two halves again, and
    // positions in 1/64, so 64 / 4 = 16. With a step of 2 ticks of 10000 us and both velocities
    // stored as 20, ratio is 320000 and the predicted move is 12.8, rounded to 13.
    ratio_ = int64_t(step) * 16 * int64_t(tickUs);
    tColumnWalk walk{table, cars};
    total_ = int64_t(walk.Count()) * count;
    done_ = 0;
    column_ = 0;
    sample_ = 0;
    planeStart_ = 0;
    planes_.assign(size_t(cars * packedBytes + kPlySampleHead) * size_t(count), 0);
}

// Encodes at most budget values and remembers where it stopped, so the work can be spread over
// several calls. Returns true once every column is done; until then the planes are incomplete.
bool tColumnEncoder::Encode(int64_t budget) {
    tColumnWalk walk{*table_, cars_};
    int32_t columns = walk.Count();
    while (column_ < columns && budget > 0) {
        int32_t base = 0;
        const tPlyColumn& c = walk.At(column_, base);
        const uint8_t* field = samples_ + base + c.offset;
        auto value = [&](int32_t i) { return ReadField(field + size_t(i) * size_t(sampleSize_), c); };
        int32_t i = sample_;
        int64_t v = value(i), p = 0;
        if (i > 0) {
            if (c.velocity >= 0) {
                // The velocity is read with its own 2-byte signed description, as c describes the
                // 4-byte position.
                tPlyColumn vc = Col(0, 2, true, 65536, -32768);
                const uint8_t* u = samples_ + base + c.velocity;
                int64_t u1 = ReadField(u + size_t(i) * size_t(sampleSize_), vc);
                int64_t u0 = ReadField(u + size_t(i - 1) * size_t(sampleSize_), vc);
                p = value(i - 1) + VelocityStep(u0, u1, ratio_);
            } else if (c.second) {
                // Carries on in a straight line from the last two samples. The second sample has
                // just one before it, so v2 = v1 makes the prediction equal to that value.
                int64_t v1 = value(i - 1), v2 = i >= 2 ? value(i - 2) : v1;
                p = 2 * v1 - v2;
            } else {
                p = value(i - 1);
            }
        }
        int64_t r = v - p;
        // Takes the short way round the modulus, leaving -modulus/2 to modulus/2 - 1. For headings
        // 4080, 4090, 14 the prediction is 4100 and the raw error -4086, which becomes 10; the
        // decoder gets 4110 and wraps it to 14.
        if (c.modulus) r -= FloorDiv(r + c.modulus / 2, c.modulus) * c.modulus;
        // Columns without a modulus are cut to 32 bits here, and WriteField cuts the decoded sum
        // likewise, so an overflow cancels out.
        int32_t r32 = int32_t(uint32_t(uint64_t(r)));
        // Zigzag puts the sign in the lowest bit, so small errors of either sign become small
        // numbers: 10 gives 20 and -3 gives 5. A wrapped error of a 1- or 2-byte column then fits
        // its own width.
        uint32_t z = (uint32_t(r32) << 1) ^ uint32_t(r32 >> 31);
        for (int32_t k = 0; k < c.width; k++)
            planes_[planeStart_ + size_t(k) * size_t(count_) + size_t(i)] = uint8_t(z >> (8 * (c.width - 1 - k)));
        done_++;
        budget--;
        if (++sample_ >= count_) {
            sample_ = 0;
            planeStart_ += size_t(c.width) * size_t(count_);
            column_++;
        }
    }
    return column_ >= columns;
}

// Mirrors Encode step by step, so predictor, rounding and column order must be changed in both
// together. It predicts from the samples it has written so far and therefore runs in sample order.
void DecodeColumns(const uint8_t* planes, int32_t count, int32_t cars, const tPlyColumns& table, uint32_t tickUs,
                   int32_t step, uint8_t* samples) {
    tColumnWalk walk{table, cars};
    size_t sampleSize = size_t(kPlySampleHead + cars * kPlyCarBytes);
    // Fields missing from the table are not written below, so they must be cleared first.
    std::memset(samples, 0, sampleSize * size_t(count));
    int64_t ratio = int64_t(step) * 16 * int64_t(tickUs);
    size_t planeStart = 0;
    for (int32_t k = 0; k < walk.Count(); k++) {
        int32_t base = 0;
        const tPlyColumn& c = walk.At(k, base);
        uint8_t* field = samples + base + c.offset;
        auto value = [&](int32_t i) { return ReadField(field + size_t(i) * sampleSize, c); };
        for (int32_t i = 0; i < count; i++) {
            uint32_t zz = 0;
            for (int32_t b = 0; b < c.width; b++) zz = zz << 8 | planes[planeStart + size_t(b) * size_t(count) + size_t(i)];
            // Undoes the zigzag: 5 gives 2 with all bits flipped, which is -3.
            int64_t r = int64_t(int32_t((zz >> 1) ^ (0u - (zz & 1))));
            int64_t p = 0;
            if (i > 0) {
                if (c.velocity >= 0) {
                    tPlyColumn vc = Col(0, 2, true, 65536, -32768);
                    const uint8_t* u = samples + base + c.velocity;
                    p = value(i - 1) + VelocityStep(ReadField(u + size_t(i - 1) * sampleSize, vc),
                                                    ReadField(u + size_t(i) * sampleSize, vc), ratio);
                } else if (c.second) {
                    int64_t v1 = value(i - 1), v2 = i >= 2 ? value(i - 2) : v1;
                    p = 2 * v1 - v2;
                } else {
                    p = value(i - 1);
                }
            }
            int64_t v = p + r;
            // Must happen before the write, because the next samples are predicted from the
            // wrapped value, just as the encoder reads it from the record.
            if (c.modulus) v = WrapInto(v, c.modulus, c.floor);
            WriteField(field + size_t(i) * sampleSize, c, v);
        }
        planeStart += size_t(c.width) * size_t(count);
    }
}

// ---- reading ----

namespace {

void ReadCarEntries(const uint8_t* p, int32_t cars, std::vector<tPlyCarEntry>& out) {
    out.clear();
    for (int32_t i = 0; i < cars; i++, p += 16) {
        tPlyCarEntry e;
        e.driver = GetText(p, 12);
        e.flags = p[12];
        e.paint = p[13];
        e.wheel = p[14];
        out.push_back(e);
    }
}

// The moves are gathered aside and added to out at the end, so a chunk that fails leaves out as it
// was.
bool ReadPropChunk(const uint8_t* p, uint32_t n, uint16_t version, std::vector<tPlyPropMove>& out) {
    if (n < 8 || LoadLE16(p + 6) != 0) return false;
    uint32_t base = LoadLE32(p);
    uint32_t count = LoadLE16(p + 4);
    uint32_t at = 8;
    std::vector<tPlyPropMove> moves;
    for (uint32_t k = 0; k < count; k++) {
        tPlyPropMove m;
        // Bytes in a move before its tilt: 14 with the packed turn, 11 with a flags and a heading
        // byte, 10 with the heading alone.
        uint32_t fixed = version >= 9 ? 14 : (version >= 5 ? 11 : 10);
        if (at + fixed > n) return false;
        const uint8_t* q = p + at;
        m.sample = base + LoadLE16(q);
        m.prop = q[2];
        if (version >= 9) {
            m.flags = q[3];
            m.x = int16_t(LoadLE16(q + 4));
            m.y = int16_t(LoadLE16(q + 6));
            m.z = int16_t(LoadLE16(q + 8));
            m.orientation = LoadLE32(q + 10);
        } else {
            uint32_t o = 3;
            if (version >= 5) m.flags = q[o++];
            m.heading = q[o++];
            m.x = int16_t(LoadLE16(q + o));
            m.y = int16_t(LoadLE16(q + o + 2));
            m.z = int16_t(LoadLE16(q + o + 4));
            m.hasTurn = false;
        }
        // An unknown flag could mean extra bytes of unknown length, so the next move can't be
        // found. Reading stops here, the moves so far are kept and the chunk still counts as read.
        if (m.flags & ~1u) break;
        at += fixed;
        if (m.flags & 1) {
            if (at + 1 > n) return false;
            m.tilt = int8_t(p[at++]);
        }
        moves.push_back(m);
    }
    out.insert(out.end(), moves.begin(), moves.end());
    return true;
}

bool Finite(const V3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool ReadLaunchChunk(const uint8_t* p, uint32_t n, int32_t cars, std::vector<tPlyLaunch>& out) {
    if (n < 4 || LoadLE16(p + 2) != 0) return false;
    uint32_t count = LoadLE16(p);
    // Divides nothing and can't overflow: the count is at most 65535, and 36 times that fits 32
    // bits.
    if (n - 4 < 36 * count) return false;
    std::vector<tPlyLaunch> launches;
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t* q = p + 4 + 36 * k;
        tPlyLaunch l;
        l.tick = LoadLE32(q);
        l.car = int8_t(q[4]);
        l.kind = q[5];
        l.value = GetFloat(q + 8);
        l.position = MakeV3D(GetFloat(q + 12), GetFloat(q + 16), GetFloat(q + 20));
        l.velocity = MakeV3D(GetFloat(q + 24), GetFloat(q + 28), GetFloat(q + 32));
        // Kinds above 2 are passed over before the checks below, so they don't make the list fail.
        if (l.kind > 2) continue;
        // A launch that would lay a stamp of no size or of a silly one, from no car of the race,
        // or at a place that is no number, makes the whole list untrustworthy.
        if (l.car < -1 || l.car >= cars || !std::isfinite(l.value) || l.value <= 0 || l.value > 128 ||
            !Finite(l.position) || !Finite(l.velocity))
            return false;
        launches.push_back(l);
    }
    out.insert(out.end(), launches.begin(), launches.end());
    return true;
}

// A recording's track is a plain name, or none.
bool PlainName(const std::string& s) { return s.empty() || IsPlainName(s); }

// Cuts at the first 0 character and trims, which also removes the padding RecordingMeta puts on
// the build.
std::string Cleaned(const std::string& s) {
    std::string t = s.substr(0, std::min(s.find('\0'), s.size()));
    return Trim(t);
}

}  // namespace

bool PlyHeaderValid(const tPlyHeader& h) {
    if (h.version < 2 || h.version > 9 || h.cars < 1 || h.cars > kPlyMaxCars) return false;
    if (h.positionScale != kPlyPositionScale) return false;
    // packedBytes must cover the column widths of the version's table. UnpackPlyChunk sizes its
    // buffer by it, and DecodeColumns walks the table without checking the buffer's end.
    if (h.packedBytes < 26 || h.packedBytes > 64) return false;
    if (h.version < 4 && h.packedBytes < 36) return false;
    if (h.version >= 6 && h.packedBytes < 28) return false;
    if (h.version >= 7 && h.packedBytes < 30) return false;
    if (h.samplesPerChunk < 1 || h.sampleStep < 1 || h.tickUs == 0) return false;
    if (h.headLength != 80 + 16 * h.cars) return false;
    // Multiplied in 64 bits, as the sample count comes from the file and could overflow a 32-bit
    // product.
    if (uint64_t(h.sampleCount) * uint64_t(kPlySampleHead + h.cars * kPlyCarBytes) > kPlyMaxSampleBytes) return false;
    if (!PlainName(h.track)) return false;
    return true;
}

// Returns false if the head can't be used. A bad chunk after a good head just ends the scan: the
// result is true, error says why, and everything read before it is kept. The chunk list holds
// offsets into bytes, so the same bytes are needed for UnpackPlyChunk.
bool ScanPly(const tBytes& bytes, tPlyScan& out) {
    out = tPlyScan{};
    const uint8_t* b = bytes.data();
    uint32_t n = uint32_t(bytes.size());
    if (n < 8 || std::memcmp(b, "QPLY", 4) != 0) {
        out.error = "no tag";
        return false;
    }
    tPlyHeader& h = out.header;
    if (b[4] != 'H') {
        // The older layout: a fixed 80-byte head with the texts inside it, the car entries, then
        // sample chunks with a 2-byte count and a 4-byte length, without padding.
        out.oldLayout = true;
        if (n < 80) {
            out.error = "too short";
            return false;
        }
        h.version = uint16_t(LoadLE16(b + 4));
        h.headLength = uint16_t(LoadLE16(b + 6));
        h.cars = b[8];
        h.positionScale = b[9];
        h.sampleStep = b[10];
        h.flags = b[11];
        h.tickUs = LoadLE32(b + 12);
        h.sampleCount = LoadLE32(b + 16);
        h.created = LoadLE32(b + 20);
        h.track = GetText(b + 24, 16);
        h.build = GetText(b + 40, 8);
        h.game = GetText(b + 48, 8);
        h.machine = GetText(b + 56, 16);
        h.packedBytes = b[72];
        h.samplesPerChunk = uint16_t(LoadLE16(b + 73));
        h.finishMs = LoadLE32(b + 75);
        if (h.version != 2 || !PlyHeaderValid(h)) return false;
        if (uint32_t(h.headLength) > n) {
            out.error = "the car entries are cut short";
            return false;
        }
        ReadCarEntries(b + 80, h.cars, out.cars);
        uint32_t at = h.headLength;
        while (n - at >= 6) {
            uint32_t count = LoadLE16(b + at), length = LoadLE32(b + at + 2);
            if (count == 0 || count > h.samplesPerChunk) {
                out.error = "a chunk header it cannot read";
                break;
            }
            // Compared by subtraction, which can't wrap since at least 6 bytes are left; at + 6 +
            // length could overflow with a length from the file.
            if (length > n - at - 6) {
                out.error = "a chunk cut short";
                break;
            }
            out.chunks.push_back({count, at + 6, length});
            at += 6 + length;
        }
        return true;
    }
    // The chunked layout: H first.
    uint32_t word = LoadLE32(b + 4), length = word >> 8;
    if (length < 28) {
        out.error = "its H chunk is too short";
        return false;
    }
    if (length > n - 8) {
        out.error = "its H chunk is cut short";
        return false;
    }
    const uint8_t* hb = b + 8;
    h.version = uint16_t(LoadLE16(hb));
    if (h.version < 3 || h.version > 9) {
        out.error = Format("version %d", {int32_t(h.version)});
        return false;
    }
    if (LoadLE16(hb + 2) != 0) {
        out.error = "its H chunk has a second word that is not 0";
        return false;
    }
    h.cars = hb[4];
    if (h.cars < 1 || h.cars > kPlyMaxCars) {
        out.error = Format("%d cars", {int32_t(h.cars)});
        return false;
    }
    if (length < 28u + 16u * h.cars) {
        out.error = "its H chunk has no room for the car entries";
        return false;
    }
    h.positionScale = hb[5];
    h.sampleStep = hb[6];
    h.flags = hb[7];
    h.tickUs = LoadLE32(hb + 8);
    h.sampleCount = LoadLE32(hb + 12);
    h.created = LoadLE32(hb + 16);
    h.packedBytes = hb[20];
    h.samplesPerChunk = uint16_t(LoadLE16(hb + 21));
    h.finishMs = LoadLE32(hb + 24);
    // This layout stores no head length, so it is set to the value PlyHeaderValid asks for.
    h.headLength = uint16_t(80 + 16 * h.cars);
    ReadCarEntries(hb + 28, h.cars, out.cars);
    uint32_t at = 8 + ((length + 3) & ~3u);
    bool haveMeta = false;
    while (at < n) {
        if (n - at < 4) {
            out.error = "a chunk cut short";
            break;
        }
        uint32_t w = LoadLE32(b + at), len = w >> 8;
        uint8_t id = uint8_t(w);
        uint32_t body = at + 4;
        if (uint64_t(body) + len > n) {
            out.error = "a chunk cut short";
            break;
        }
        const uint8_t* p = b + body;
        // The first M chunk counts and later ones are skipped, as are chunks with an id not
        // handled here.
        if (id == 'M' && !haveMeta) {
            out.meta.ParseTextSkippingBad(std::string(reinterpret_cast<const char*>(p), len));
            haveMeta = true;
        } else if (id == 'C') {
            out.carText.ParseTextSkippingBad(std::string(reinterpret_cast<const char*>(p), len));
        } else if (id == 'R') {
            if (len < 4) {
                out.error = "a chunk header it cannot read";
                break;
            }
            uint32_t count = LoadLE16(p);
            if (count == 0 || count > h.samplesPerChunk) {
                out.error = "a chunk header it cannot read";
                break;
            }
            // The first 4 bytes of the body hold the count, and the LZ4 data starts after them.
            out.chunks.push_back({count, body + 4, len - 4});
        } else if (id == 'P') {
            if (!ReadPropChunk(p, len, h.version, out.moves)) {
                out.error = "a props chunk it cannot read";
                break;
            }
        } else if (id == 'L') {
            if (!ReadLaunchChunk(p, len, h.cars, out.launches)) {
                out.error = "a launches chunk it cannot read";
                break;
            }
        }
        // Steps over the padding: a body at 100 with length 5 leads to 108. The limit of n allows
        // a last chunk without its padding and keeps n - at from wrapping.
        at = uint32_t(std::min<uint64_t>(n, uint64_t(body) + ((uint64_t(len) + 3) & ~3ull)));
    }
    if (haveMeta) {
        if (out.meta.Has("track")) h.track = Cleaned(out.meta.Get("track"));
        if (out.meta.Has("build")) h.build = Cleaned(out.meta.Get("build"));
        if (out.meta.Has("game")) h.game = Cleaned(out.meta.Get("game"));
        if (out.meta.Has("machine")) h.machine = Cleaned(out.meta.Get("machine"));
        out.trackVersion = out.meta.Get("track_version");
        double x, y;
        if (out.meta.Has("watch_x") && out.meta.Has("watch_y") && TryStrToFloat(out.meta.Get("watch_x"), x) &&
            TryStrToFloat(out.meta.Get("watch_y"), y) && std::isfinite(x) && std::isfinite(y)) {
            out.watchValid = true;
            out.watchX = float(x);
            out.watchY = float(y);
        }
    }
    // Checked after the chunks because the track name comes from the M chunk. An earlier chunk
    // error is replaced or cleared here, so that error speaks of the head.
    if (!PlyHeaderValid(h)) {
        if (!PlainName(h.track)) out.error = Format("the track name \"%s\" is not a plain name", {h.track});
        else out.error.clear();
        return false;
    }
    return true;
}

// Raises an error with a message for the player where ScanPly returns false. A recording with a
// good head and a broken later chunk passes, with the reason left in out.error.
void CheckPlyBytes(const std::string& path, const tBytes& bytes, tPlyScan& out) {
    if (bytes.size() < 8) RaiseValueErrorF("\"%s\" is too short to be a recording.", {path});
    if (std::memcmp(bytes.data(), "QPLY", 4) != 0) RaiseValueErrorF("\"%s\" is not a recording.", {path});
    if (bytes[4] != 'H') {
        if (bytes.size() < 80) RaiseValueErrorF("\"%s\" is too short to be a recording.", {path});
        uint32_t version = LoadLE16(bytes.data() + 4);
        if (version != 2)
            RaiseValueErrorF("\"%s\" is a version %d recording; this game reads versions %d and %d.",
                             {path, int32_t(version), 2, 9});
    }
    if (!ScanPly(bytes, out)) {
        if (out.error.empty()) RaiseValueErrorF("\"%s\" has a header this game cannot read.", {path});
        RaiseValueErrorF("\"%s\" has a header this game cannot read: %s", {path, out.error});
    }
}

// Returns an empty text on success, otherwise the reason. The header must have passed
// PlyHeaderValid, and samples needs room for chunk.count full records, not packed ones.
std::string UnpackPlyChunk(const tBytes& bytes, const tPlyChunkRef& chunk, const tPlyHeader& h, uint8_t* samples) {
    uint32_t want = (uint32_t(h.cars) * h.packedBytes + kPlySampleHead) * chunk.count;
    // The 64 spare bytes let a block unpack to slightly more than needed; the surplus is ignored,
    // while too few bytes are an error.
    tBytes planes(want + 64);
    uint32_t got = 0;
    try {
        got = LZ4DecodeBlock(bytes.data() + chunk.offset, chunk.length, planes.data(), uint32_t(planes.size()), false);
    } catch (const Exception&) {
        return "a chunk that does not unpack";
    }
    if (got < want) return "a chunk that unpacks short";
    DecodeColumns(planes.data(), int32_t(chunk.count), h.cars, PlyColumns(h.version), h.tickUs, h.sampleStep, samples);
    return "";
}

// Builds the column tables ahead of time, so that the first recording doesn't have to.
void InitPlyFormat() { PlyColumns(kPlyVersion); }
