// The race recording file (".ply", tag "QPLY"): its header and car entries, the sample record
// of every car with its quantisation, the column codec that turns runs of samples into byte
// planes of small residuals before LZ4 packs them, the prop moves and launches it carries, and
// the scan that indexes a file's chunks. Two layouts: the chunked one (versions 3 to 9, written
// as 9) and the old one (version 2, read only). All numbers are little-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vechunk.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"

inline constexpr uint16_t kPlyVersion = 9;
inline constexpr int32_t kPlyMaxCars = 8;
inline constexpr int32_t kPlyCarBytes = 40;     // one car's unpacked record
inline constexpr int32_t kPlySampleHead = 8;    // tick, race time in ms
inline constexpr uint8_t kPlyPackedBytes = 30;  // a car's packed columns in version 9
inline constexpr uint32_t kPlyTickUs = 8333;
inline constexpr uint8_t kPlyPositionScale = 64;
// Files above this size are refused before they are read.
inline constexpr uint32_t kPlyMaxFileBytes = 32u << 20;
// The decoded samples of one recording stay within this many bytes.
inline constexpr uint64_t kPlyMaxSampleBytes = 128u << 20;

// Header flags.
enum : uint8_t { pfTruncated = 1, pfAtExit = 2, pfUnranked = 4 };
// Car record flags.
enum : uint8_t { cfAirborne = 1, cfCanopy = 2, cfFinished = 16, cfFired = 32 };
// Car event flags.
enum : uint8_t { efLongAir = 1, efHalfSpin = 2, efFullSpin = 4 };

// The header record: the whole head of the old layout and the in-memory form of the chunked one.
struct tPlyHeader {
    uint16_t version = kPlyVersion;
    uint16_t headLength = 0;  // 80 + 16 x cars
    uint8_t cars = 0;
    uint8_t positionScale = kPlyPositionScale;
    uint8_t sampleStep = 4;
    uint8_t flags = 0;
    uint32_t tickUs = kPlyTickUs;
    uint32_t sampleCount = 0;
    uint32_t created = 0;  // DOS packed date (high word) and time
    std::string track, build, game, machine;
    uint8_t packedBytes = kPlyPackedBytes;
    uint16_t samplesPerChunk = 0;
    uint32_t finishMs = 0;
};

struct tPlyCarEntry {
    std::string driver;  // at most 11 characters
    uint8_t flags = 0;   // bit 0: the player's car
    uint8_t paint = 0;
    uint8_t wheel = 0;   // wheel index + 1; 0 = the car's own wheels
};

// One car of one sample, as values.
struct tPlyCarState {
    V3D position, velocity;
    float tilt1 = 0, tilt2 = 0, heading = 0, turnRate = 0, bodyLean = 0, bodyDrop = 0, wheelAngle = 0;
    float steer = 0, throttle = 0, brake = 0;
    uint8_t carFlags = 0, terrain = 0, laps = 0;
    float revs = 0;
    uint8_t effectState = 0, effectTimer = 0;
    float charge = 0;
    uint8_t eventFlags = 0;
};

void QuantiseCar(const tPlyCarState& s, uint8_t* record);
tPlyCarState DequantiseCar(const uint8_t* record);
// The sample head of a sample record.
void PutSampleHead(uint8_t* sample, uint32_t tick, double raceTime);
uint32_t SampleTick(const uint8_t* sample);
uint32_t SampleMs(const uint8_t* sample);

// Orientation in 32 bits: the largest component's index and the other three in 10 bits each.
uint32_t PackQuat(const Quat& q);
Quat UnpackQuat(uint32_t packed);

// A prop move: the sample it happened at, the prop, its position x 4, its orientation (version
// 9) or heading byte (older versions), and a tilt byte when flag bit 0 is set.
struct tPlyPropMove {
    uint32_t sample = 0;
    uint8_t prop = 0, flags = 0;
    int16_t x = 0, y = 0, z = 0;
    uint32_t orientation = 0;
    uint8_t heading = 0;
    int8_t tilt = 0;
    bool hasTurn = true;  // false for the moves of older versions, which carry only a heading
};
tPlyPropMove PackPropMove(uint32_t sample, uint8_t prop, const V3D& position, const Quat& orientation);
// Two moves that put the prop in the same place.
bool SamePropPose(const tPlyPropMove& a, const tPlyPropMove& b);

// A launch as the file carries it; value is the stamp radius.
struct tPlyLaunch {
    uint32_t tick = 0;
    int8_t car = 0;
    uint8_t kind = 0;
    float value = 0;
    V3D position, velocity;
};

// Chunk bodies as written: P (raises "a P chunk spans samples %d to %d" and "a prop move with
// flags %d, or no turn") and L.
tBytes BuildPropChunk(const std::vector<tPlyPropMove>& moves);
tBytes BuildLaunchChunk(const std::vector<tPlyLaunch>& launches);
// A whole chunk: word, body, zero padding to 4 bytes.
tBytes ChunkBytes(uint8_t id, const tBytes& body);

// The keys of the key=value lines (CR LF) of the M and C blocks: 1 to 32 printable characters
// (codes 32 to 126). They hold "_" ("track_version", "watch_x"), which the engine's meta keys
// do not allow.
// A recording's lines are read with tMeta::ParseTextSkippingBad: a line it cannot keep is
// passed over.
bool IsPlyTextKey(const std::string& key);

// The M block's texts, in the order the file has them; the build is left blank at a fixed
// width so that it can be filled in place when the race is kept.
tMeta RecordingMeta(const tPlyHeader& header, const std::string& trackVersion);
std::string CreatedText(uint32_t created);
// The tag, H, M and, when carText is not empty, C.
tBytes WritePlyHead(const tPlyHeader& header, const std::vector<tPlyCarEntry>& cars,
                    const std::string& trackVersion, const std::string& carText);
// The 28-byte H body.
tBytes PlyHeaderBody(const tPlyHeader& header);

// ---- the column codec ----

struct tPlyColumn {
    uint8_t offset;   // in the car record (the sample head for the two head columns)
    uint8_t width;    // 1, 2 or 4 bytes
    bool second;      // second-order prediction
    int32_t modulus;  // 0: none
    int32_t floor;
    int8_t velocity;  // the offset of the velocity field a position is predicted from, -1 none
};
struct tPlyColumns {
    std::vector<tPlyColumn> head, car;
    int32_t carBytes = 0;  // packed bytes of the car columns
};
// The column table of a version (3 to 9; 2 reads as 3).
const tPlyColumns& PlyColumns(uint16_t version);

// Turns a run of sample records into column planes, a budget of values at a time.
class tColumnEncoder {
public:
    // The samples must stay unchanged until the encoder is done.
    void Begin(const uint8_t* samples, int32_t count, int32_t cars, const tPlyColumns& table,
               int32_t packedBytes, uint32_t tickUs, int32_t step);
    // Encodes up to budget values (one column of one sample each); true once all are done.
    bool Encode(int64_t budget);
    int64_t ValuesLeft() const { return total_ - done_; }
    const tBytes& Planes() const { return planes_; }

private:
    const uint8_t* samples_ = nullptr;
    int32_t count_ = 0, cars_ = 0, sampleSize_ = 0;
    const tPlyColumns* table_ = nullptr;
    int64_t ratio_ = 0;
    int64_t total_ = 0, done_ = 0;
    int32_t column_ = 0, sample_ = 0;  // position: column index over head then car columns
    size_t planeStart_ = 0;
    tBytes planes_;
};

// Decodes column planes of count samples into sample records (8 + 40 x cars bytes each).
void DecodeColumns(const uint8_t* planes, int32_t count, int32_t cars, const tPlyColumns& table,
                   uint32_t tickUs, int32_t step, uint8_t* samples);

// ---- reading ----

struct tPlyChunkRef {
    uint32_t count = 0;   // samples
    uint32_t offset = 0;  // of the packed bytes
    uint32_t length = 0;  // packed bytes
};

struct tPlyScan {
    tPlyHeader header;
    bool oldLayout = false;
    std::vector<tPlyCarEntry> cars;
    tMeta meta{IsPlyTextKey}, carText{IsPlyTextKey};
    std::string trackVersion;
    bool watchValid = false;
    float watchX = 0, watchY = 0;
    std::vector<tPlyChunkRef> chunks;
    std::vector<tPlyPropMove> moves;
    std::vector<tPlyLaunch> launches;
    std::string error;  // why the scan failed, or the walk error that ended it early
};

// Indexes a recording; false when the H chunk is missing or invalid (error may give a reason).
// A walk error keeps what was read before it and leaves its text in error.
bool ScanPly(const tBytes& bytes, tPlyScan& out);
// The header check of both layouts.
bool PlyHeaderValid(const tPlyHeader& h);
// Raises the reader's value error for a file that does not scan: too short, not a recording,
// an old-layout version, or a header it cannot read.
void CheckPlyBytes(const std::string& path, const tBytes& bytes, tPlyScan& out);

// Unpacks one R chunk into count samples; "" or the chunk error.
std::string UnpackPlyChunk(const tBytes& bytes, const tPlyChunkRef& chunk, const tPlyHeader& header,
                           uint8_t* samples);

// Unit start of qvPlyFormat.
void InitPlyFormat();
