/*
 * Checks the recording format from a single car record up to a whole file held in memory. Car
 * states are quantised into fixed-size records, a column encoder turns these into byte planes of
 * prediction residuals, LZ4 packs the planes, and tagged chunks carry the result. Helpers at the
 * top build one complete recording, and the scan tests change a few bytes of it and compare exact
 * messages. A bad head makes CheckPlyBytes throw, while a bad later chunk leaves its message in
 * the scan beside what was read before it. Many tests poke fixed byte offsets, so a change to the
 * helpers' layout moves those too.
 */
#include "game/race/qvplyformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

constexpr int32_t kCars = 2;
constexpr size_t kSample = kPlySampleHead + kCars * kPlyCarBytes;

void Append(tBytes& to, const tBytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Two cars driving curves, their records holding only what version 9 stores.
tBytes MakeSamples(int32_t count, int32_t step = 4) {
    // Zero-filled, so record bytes that no setter below reaches compare equal after a round trip.
    tBytes s(kSample * size_t(count), 0);
    for (int32_t i = 0; i < count; i++) {
        uint8_t* rec = s.data() + size_t(i) * kSample;
        // Ticks begin at 100 and rise by step: with a step of 4, sample 9 has tick 136 and sample
        // 10 has tick 140.
        PutSampleHead(rec, uint32_t(100 + i * step), i * step / 120.0);
        for (int32_t c = 0; c < kCars; c++) {
            float t = float(i * step) / 120.0f;
            tPlyCarState st;
            // In x and y the velocity is the exact derivative of the position set next, so a
            // predictor that works from velocity meets plausible motion.
            st.velocity = MakeV3D(150 * std::cos(t + c), 150 * std::sin(t + c), c ? -3.0f : 0.0f);
            st.position = MakeV3D(400 + 150 * std::sin(t + c), 300 - 150 * std::cos(t + c), -10);
            // Not wrapped here on purpose of range: over 200 samples t reaches 6.63 and car 0's
            // heading 19.9, more than three full turns, so the quantiser's wrap is exercised.
            st.heading = t * 3 + float(c);
            st.steer = std::sin(t * 7);
            st.throttle = 1;
            st.carFlags = uint8_t(i % 50 == 0 ? cfAirborne : 0);
            st.terrain = uint8_t(c + 1);
            st.laps = uint8_t(i / 100);
            st.effectState = 1;
            st.effectTimer = uint8_t(i);
            st.charge = float(i % 256) / 255.0f;
            QuantiseCar(st, rec + kPlySampleHead + c * kPlyCarBytes);
        }
    }
    return s;
}

tBytes EncodeAll(const tBytes& samples, int32_t count, uint16_t version = 9, int32_t step = 4,
                 uint32_t tickUs = kPlyTickUs) {
    tColumnEncoder e;
    const tPlyColumns& t = PlyColumns(version);
    e.Begin(samples.data(), count, kCars, t, t.carBytes, tickUs, step);
    // An unlimited budget must finish in a single call, which is why true is expected at once.
    EXPECT_TRUE(e.Encode(std::numeric_limits<int64_t>::max()));
    return e.Planes();
}

tBytes RChunk(const tBytes& samples, int32_t count) {
    tBytes packed;
    LZ4CompressBlock(EncodeAll(samples, count), LZ4DefaultConfig(), packed);
    // The body of an R chunk opens with the sample count, low byte first, and two zero bytes; the
    // LZ4 block follows. 64 samples give 64, 0, 0, 0.
    tBytes body = {uint8_t(count), uint8_t(count >> 8), 0, 0};
    Append(body, packed);
    return ChunkBytes('R', body);
}

tPlyHeader Header() {
    tPlyHeader h;
    h.cars = kCars;
    h.headLength = 80 + 16 * kCars;
    h.samplesPerChunk = 64;
    h.track = "track11";
    h.game = "0.11.2";
    // Packed DOS date and time: the date in the high half with years from 1980, the time in the
    // low half with seconds halved. 45, 3, 1 and 12, 30, 5 read back as 2025-03-01 12:30:10.
    h.created = (uint32_t(45) << 9 | 3 << 5 | 1) << 16 | (12u << 11 | 30u << 5 | 5u);
    return h;
}

std::vector<tPlyCarEntry> Entries() {
    std::vector<tPlyCarEntry> e(kCars);
    e[0].driver = "Ann";
    e[0].flags = 1;
    e[1].driver = "Bob";
    e[1].paint = 3;
    e[1].wheel = 2;
    return e;
}

// A recording of 100 samples in two R chunks, a P and an L chunk between them.
struct Recording {
    tBytes bytes, samples;
    // Offset of the second R chunk's tag word; its sample count sits 4 bytes further on.
    size_t secondR = 0;
};
Recording MakeRecording() {
    Recording r;
    r.samples = MakeSamples(100);
    tPlyHeader h = Header();
    h.sampleCount = 100;
    r.bytes = WritePlyHead(h, Entries(), "2.1", "car.1.model=buggy\r\ncar.1.paint=FF0000 00FF00 0000FF\r\n");
    Append(r.bytes, RChunk(r.samples, 64));
    std::vector<tPlyPropMove> moves = {PackPropMove(3, 7, MakeV3D(10, 20, -2), QuatIdentity())};
    Append(r.bytes, ChunkBytes('P', BuildPropChunk(moves)));
    tPlyLaunch l;
    l.tick = 140;
    l.car = 1;
    l.kind = 2;
    l.value = 12;
    l.position = MakeV3D(1, 2, 3);
    Append(r.bytes, ChunkBytes('L', BuildLaunchChunk({l})));
    r.secondR = r.bytes.size();
    // The second chunk is encoded from sample 64 as if it were a start of its own, so it can be
    // unpacked without the first.
    tBytes rest(r.samples.begin() + 64 * kSample, r.samples.end());
    Append(r.bytes, RChunk(rest, 36));
    return r;
}

// Residual of sample i in a column that starts at plane offset start (width w, n samples).
int32_t Residual(const tBytes& planes, size_t start, int32_t w, int32_t n, int32_t i) {
    uint32_t zz = 0;
    // The planes run from the most significant byte to the least, each n bytes long, so byte k of
    // sample i lies at k * n + i.
    for (int32_t k = 0; k < w; k++) zz = zz << 8 | planes[start + size_t(k * n + i)];
    // Undoes the zigzag code, which keeps small values of either sign small: 0, 1, 2, 3 stand for
    // 0, -1, 1, -2. For 3, the shifted value 1 is xored with all ones and gives -2.
    return int32_t((zz >> 1) ^ (0u - (zz & 1)));
}

}  // namespace

// Inputs are picked to hit rounding, clamping, wrapping and a value that is no number. The second
// half reads the record back, which shows what precision and range are lost.
TEST(PlyRecord, QuantisesToTheStoredScales) {
    tPlyCarState s;
    s.position = MakeV3D(1.5f, -2.25f, 1e12f);
    s.velocity = MakeV3D(10.2f, -40000, 0);
    s.tilt1 = 4.0f;                       // wraps to 4 - 2 pi
    s.heading = -0.0005f;                 // wraps to just below 2 pi, then to 0 of 4096
    s.steer = -2;
    s.throttle = 0.5f;
    s.revs = 5000;
    s.charge = std::numeric_limits<float>::quiet_NaN();
    uint8_t r[kPlyCarBytes];
    QuantiseCar(s, r);
    // Fields are put together byte by byte, low byte first, so the check does not depend on the
    // host's byte order; the unsigned casts keep the top byte's shift out of the sign bit.
    auto i32 = [&](int o) { return int32_t(uint32_t(r[o]) | uint32_t(r[o + 1]) << 8 | uint32_t(r[o + 2]) << 16 | uint32_t(r[o + 3]) << 24); };
    auto i16 = [&](int o) { return int16_t(uint16_t(r[o] | r[o + 1] << 8)); };
    // Positions are stored in 64ths: 1.5 gives 96 and -2.25 gives -144. 1e12 is far past 32 bits
    // and stops at the largest value instead of wrapping.
    EXPECT_EQ(i32(0), 96);
    EXPECT_EQ(i32(4), -144);
    EXPECT_EQ(i32(8), 2147483647);
    // Velocities are stored in halves: 10.2 becomes 20.4 and rounds to 20, which reads back as 10.
    // -40000 would need -80000 and stops at -32768.
    EXPECT_EQ(i16(12), 20);
    EXPECT_EQ(i16(14), -32768);
    // 651.8986 is 4096 / (2 pi), the steps per radian. 4 - 2 pi is about -2.283, which gives
    // -1488.
    EXPECT_EQ(i16(18), int16_t(std::nearbyint((4.0 - 2 * M_PI) * 651.8986)));
    // -0.0005 rad is -0.33 of a step, so the wrapped angle is about 4095.67 and rounds to 4096.
    // That must be masked to 0, since 4096 lies outside the stored range of 0 to 4095.
    EXPECT_EQ(uint16_t(i16(22)), 0);
    // Steer is clamped to -1 before it is scaled by 127, so -128 is not reached from this side.
    EXPECT_EQ(int8_t(r[29]), -127);
    EXPECT_EQ(r[30], 128);
    EXPECT_EQ(r[35], 255);
    // A charge that is no number must become a definite 0, because converting NaN to an integer is
    // undefined.
    EXPECT_EQ(r[38], 0);
    tPlyCarState back = DequantiseCar(r);
    EXPECT_FLOAT_EQ(back.position.x, 1.5f);
    EXPECT_FLOAT_EQ(back.velocity.x, 10);
    EXPECT_FLOAT_EQ(back.steer, -1);
    // Revs are kept in one byte in steps of 4, so 5000 stops at 255 and comes back as 1020.
    EXPECT_FLOAT_EQ(back.revs, 1020);
}

TEST(PlyRecord, PackedQuaternionsComeBackClose) {
    for (Quat q : {QuatIdentity(), QuatFromAngleZ(2.5f), QuatFromAxisAngle(V3DNormalize(MakeV3D(0.3f, -0.8f, 0.5f)), -1.9f)}) {
        Quat b = UnpackQuat(PackQuat(q));
        float dot = q.w * b.w + q.x * b.x + q.y * b.y + q.z * b.z;
        // q and -q are the same turn and packing may return either, hence the absolute value. A
        // dot product over 0.9999 means the two turns differ by less than about 1.6 degrees.
        EXPECT_GT(std::fabs(dot), 0.9999f);
    }
}

TEST(PlyColumns, EveryVersionDecodesWhatItEncodes) {
    tBytes samples = MakeSamples(200);
    for (uint16_t version : {3, 4, 6, 9}) {
        tBytes planes = EncodeAll(samples, 200, version);
        const tPlyColumns& t = PlyColumns(version);
        // The planes carry no header of their own: 8 bytes per sample for the sample head plus
        // each car's stored bytes, which vary with the version.
        ASSERT_EQ(planes.size(), size_t(kCars * t.carBytes + 8) * 200);
        tBytes back(samples.size());
        DecodeColumns(planes.data(), 200, kCars, t, kPlyTickUs, 4, back.data());
        // The fields a version does not store read as 0.
        tBytes want = samples;
        for (size_t i = 0; i < 200; i++)
            for (int32_t c = 0; c < kCars; c++) {
                uint8_t* rec = want.data() + i * kSample + kPlySampleHead + size_t(c) * kPlyCarBytes;
                // The decoder fills full-width records whatever the version. Bytes 38 and 39 (38
                // is the charge) are missing from versions 3, 4 and 6, and bytes 36 and 37 from
                // versions 3 and 4 as well.
                if (version < 7) rec[38] = rec[39] = 0;
                if (version < 6) rec[36] = rec[37] = 0;
            }
        EXPECT_EQ(back, want) << "version " << version;
    }
}

TEST(PlyColumns, EncodingInSlicesGivesTheSamePlanes) {
    tBytes samples = MakeSamples(64);
    tColumnEncoder e;
    e.Begin(samples.data(), 64, kCars, PlyColumns(9), kPlyPackedBytes, kPlyTickUs, 4);
    int32_t calls = 0;
    while (!e.Encode(7)) calls++;
    EXPECT_GT(calls, 100);
    EXPECT_EQ(e.Planes(), EncodeAll(samples, 64));
}

TEST(PlyColumns, ResidualsOfRestWrapAndSteadyMotion) {
    // Car 0 at rest; car 1 moving at a steady 100.5 units/s along x, its heading crossing 0.
    const int32_t n = 6;
    // Builds the six samples for a given time between samples, so the same motion can be encoded
    // under two tick lengths.
    auto make = [&](double secondsPerSample) {
    tBytes s(kSample * n, 0);
    for (int32_t i = 0; i < n; i++) {
        uint8_t* rec = s.data() + size_t(i) * kSample;
        PutSampleHead(rec, uint32_t(4 * i), 0);
        tPlyCarState rest;
        rest.position = MakeV3D(50, 60, -3);
        QuantiseCar(rest, rec + kPlySampleHead);
        tPlyCarState moving;
        moving.velocity = MakeV3D(100.5f, 0, 0);
        moving.position = MakeV3D(float(100.5 * secondsPerSample * i), 0, 0);
        QuantiseCar(moving, rec + kPlySampleHead + kPlyCarBytes);
        // The heading of car 1 goes 4094, 4095, 0, 1, ...
        uint32_t h = uint32_t(4094 + i) & 4095;
        // The heading is written over the quantised record as raw steps, low byte first, so the
        // values around the wrap are exact and owe nothing to rounding from radians.
        rec[kPlySampleHead + kPlyCarBytes + 22] = uint8_t(h);
        rec[kPlySampleHead + kPlyCarBytes + 23] = uint8_t(h >> 8);
    }
    return s;
    };
    tBytes s = make(4 * 0.015625);
    // A tick of 15625 us makes the step's ratio a whole million: positions predict exactly.
    tBytes planes = EncodeAll(s, n, 9, 4, 15625);
    const tPlyColumns& t = PlyColumns(9);
    size_t at = 8 * n;  // after the two head columns
    // Walks the planes in the order they are laid out: column by column, and within a column car 0
    // before car 1, each taking width * n bytes.
    for (size_t k = 0; k < t.car.size(); k++) {
        for (int32_t c = 0; c < kCars; c++) {
            const tPlyColumn& col = t.car[k];
            // Sample 0 has no earlier sample to be predicted from, so its residual is not checked.
            for (int32_t i = 1; i < n; i++) {
                int32_t r = Residual(planes, at, col.width, n, i);
                if (c == 0) {
                    EXPECT_EQ(r, 0) << "column " << k << " sample " << i;
                }
                if (c == 1 && col.offset == 22) {
                    // The first step of 1 is a surprise; after that the predictor expects it to go
                    // on. From 4095 it expects 0, so the wrap costs nothing, where a plain
                    // difference would be -4095.
                    EXPECT_EQ(r, i == 1 ? 1 : 0) << "heading sample " << i;
                }
                if (c == 1 && col.offset == 0 && i >= 2) {
                    EXPECT_EQ(r, 0) << "x sample " << i;
                }
            }
            at += size_t(col.width * n);
        }
    }
    // With the real tick length the velocity prediction is off by at most one unit.
    planes = EncodeAll(make(4 * 0.008333), n, 9, 4, kPlyTickUs);
    // Columns of 6 bytes per car come before x, then car 0's x of 4 bytes. For n = 6 that is 48 +
    // 72 + 24 = 144.
    size_t x1 = 8 * n + size_t(6 * n * kCars) + size_t(4 * n);  // car 1's x column
    // Here a sample covers about 214.39 stored steps, so the rounded positions advance by 214 or
    // 215 and the prediction can miss by one.
    for (int32_t i = 2; i < n; i++) EXPECT_LE(std::abs(Residual(planes, x1, 4, n, i)), 1);
}

TEST(PlyScan, AWholeRecordingScansAndUnpacks) {
    TestMachine machine;
    Recording r = MakeRecording();
    tPlyScan scan;
    CheckPlyBytes("a.ply", r.bytes, scan);
    EXPECT_EQ(scan.error, "");
    EXPECT_EQ(scan.header.track, "track11");
    EXPECT_EQ(scan.header.build, "");
    EXPECT_EQ(scan.trackVersion, "2.1");
    EXPECT_EQ(scan.meta.Get("created"), "2025-03-01 12:30:10");
    EXPECT_EQ(scan.meta.Get("encoder"), "quorvex 0.11.2");
    ASSERT_EQ(scan.cars.size(), 2u);
    EXPECT_EQ(scan.cars[1].driver, "Bob");
    EXPECT_EQ(scan.carText.Get("car.1.model"), "buggy");
    ASSERT_EQ(scan.chunks.size(), 2u);
    ASSERT_EQ(scan.moves.size(), 1u);
    EXPECT_EQ(scan.moves[0].sample, 3u);
    // Props use a coarser scale than cars: an x of 10 is stored as 40, in quarters.
    EXPECT_EQ(scan.moves[0].x, 40);
    ASSERT_EQ(scan.launches.size(), 1u);
    EXPECT_EQ(scan.launches[0].value, 12);
    EXPECT_FALSE(scan.watchValid);
    tBytes back(kSample * 100);
    EXPECT_EQ(UnpackPlyChunk(r.bytes, scan.chunks[0], scan.header, back.data()), "");
    // Each chunk is unpacked straight to its own place, the second at sample 64, and the joined
    // result must match the source byte for byte.
    EXPECT_EQ(UnpackPlyChunk(r.bytes, scan.chunks[1], scan.header, back.data() + 64 * kSample), "");
    EXPECT_EQ(back, r.samples);
}

TEST(PlyScan, DamagedHeadsAreRefusedWithTheirMessage) {
    TestMachine machine;
    const std::string header = "\"a.ply\" has a header this game cannot read";
    struct Case {
        const char* what;
        // A plain function pointer is enough, as none of these cases captures anything.
        void (*damage)(tBytes&);
        std::string message;
    };
    // The offsets follow the head: tag at 0, chunk word at 4 (length shifted up by 8, letter in
    // the low byte), H body from 8. That body is 28 bytes plus 16 per car, here 60, so a length of
    // 20 fails the fixed part and 40 fails the car entries. The old layout has its version at 4,
    // where the chunk word would be, so storing 2 or 3 there switches layouts.
    const Case cases[] = {
        {"seven bytes", [](tBytes& b) { b.resize(7); }, "\"a.ply\" is too short to be a recording."},
        {"tag", [](tBytes& b) { b[3] = 'Z'; }, "\"a.ply\" is not a recording."},
        {"old layout, version 3", [](tBytes& b) { b[4] = 3; b[5] = 0; }, "\"a.ply\" is a version 3 recording; this game reads versions 2 and 9."},
        {"old layout under 80 bytes", [](tBytes& b) { b[4] = 2; b[5] = 0; b.resize(60); }, "\"a.ply\" is too short to be a recording."},
        {"H version 10", [](tBytes& b) { b[8] = 10; }, header + ": version 10"},
        {"H version 2", [](tBytes& b) { b[8] = 2; }, header + ": version 2"},
        {"H second word", [](tBytes& b) { b[10] = 1; }, header + ": its H chunk has a second word that is not 0"},
        {"no cars", [](tBytes& b) { b[12] = 0; }, header + ": 0 cars"},
        {"nine cars", [](tBytes& b) { b[12] = 9; }, header + ": 9 cars"},
        {"H too short", [](tBytes& b) { StoreLE32(b.data() + 4, 20u << 8 | 'H'); }, header + ": its H chunk is too short"},
        {"cut inside H", [](tBytes& b) { b.resize(40); }, header + ": its H chunk is cut short"},
        {"no room for the cars", [](tBytes& b) { StoreLE32(b.data() + 4, 40u << 8 | 'H'); }, header + ": its H chunk has no room for the car entries"},
        {"position scale", [](tBytes& b) { b[13] = 32; }, header + "."},
        {"sample step 0", [](tBytes& b) { b[14] = 0; }, header + "."},
        {"tick length 0", [](tBytes& b) { StoreLE32(b.data() + 16, 0); }, header + "."},
        {"packed bytes 25", [](tBytes& b) { b[28] = 25; }, header + "."},
        {"packed bytes 28 in version 9", [](tBytes& b) { b[28] = 28; }, header + "."},
        {"samples per chunk 0", [](tBytes& b) { StoreLE16(b.data() + 29, 0); }, header + "."},
        {"a sample count past any memory", [](tBytes& b) { StoreLE32(b.data() + 20, 0xFFFFFFFF); }, header + "."},
    };
    for (const Case& c : cases) {
        // A fresh recording for each case, since the damage is done in place.
        tBytes b = MakeRecording().bytes;
        c.damage(b);
        tPlyScan scan;
        EXPECT_EQ(ErrorOf([&] { CheckPlyBytes("a.ply", b, scan); }), c.message) << c.what;
    }
    // A track name that climbs out of the track folder.
    tPlyHeader h = Header();
    h.track = "..\\x";
    // The writer lets the name through; it is the reading side that refuses it.
    tBytes b = WritePlyHead(h, Entries(), "", "");
    tPlyScan scan;
    EXPECT_EQ(ErrorOf([&] { CheckPlyBytes("a.ply", b, scan); }), header + ": the track name \"..\\x\" is not a plain name");
}

TEST(PlyScan, ChunkErrorsKeepWhatCameBefore) {
    TestMachine machine;
    Recording base = MakeRecording();
    size_t p = 0, l = 0;  // the P and L chunk offsets
    {
        tPlyScan s;
        ASSERT_TRUE(ScanPly(base.bytes, s));
        // The chunk reference points at the packed bytes, past the tag word and count. Chunks are
        // padded to a multiple of 4, so the length is rounded up to find the next one: 33 becomes
        // 36.
        p = s.chunks[0].offset + ((s.chunks[0].length + 3) & ~3u);
        // Skips the P chunk's tag word and its 24-byte body: 8 bytes of base sample, count and
        // zero word, then one move of 16 bytes.
        l = p + 4 + 24;
    }
    struct Case {
        const char* what;
        // These cases capture the chunk offsets found above, so a plain function pointer would not
        // do.
        std::function<void(tBytes&)> damage;
        std::string error;
        size_t chunks, moves, launches;
    };
    // A chunk that cannot be read ends the scan: a bad P chunk also loses the launches and the
    // second R chunk behind it. The last two cases differ, as a single move or launch of an
    // unknown sort is dropped without an error and the scan goes on to both R chunks. The cut of 9
    // bytes is larger than the padding, at most 3, so it reaches the packed data.
    const Case cases[] = {
        {"R count above samples per chunk", [&](tBytes& b) { StoreLE16(b.data() + base.secondR + 4, 65); }, "a chunk header it cannot read", 1, 1, 1},
        {"R count 0", [&](tBytes& b) { StoreLE16(b.data() + base.secondR + 4, 0); }, "a chunk header it cannot read", 1, 1, 1},
        {"R under 4 bytes", [&](tBytes& b) { StoreLE32(b.data() + base.secondR, 2u << 8 | 'R'); }, "a chunk header it cannot read", 1, 1, 1},
        {"cut in the last chunk", [&](tBytes& b) { b.erase(b.end() - 9, b.end()); }, "a chunk cut short", 1, 1, 1},
        {"cut in a chunk word", [&](tBytes& b) { b.resize(base.secondR + 2); }, "a chunk cut short", 1, 1, 1},
        {"P without its zero word", [&](tBytes& b) { b[p + 4 + 6] = 1; }, "a props chunk it cannot read", 1, 0, 0},
        {"P too short for its moves", [&](tBytes& b) { StoreLE16(b.data() + p + 4 + 4, 3); }, "a props chunk it cannot read", 1, 0, 0},
        {"L without its zero word", [&](tBytes& b) { b[l + 4 + 2] = 1; }, "a launches chunk it cannot read", 1, 1, 0},
        {"L count past its body", [&](tBytes& b) { StoreLE16(b.data() + l + 4, 2); }, "a launches chunk it cannot read", 1, 1, 0},
        {"L radius no number", [&](tBytes& b) { StoreLE32(b.data() + l + 8 + 8, 0x7FC00000); }, "a launches chunk it cannot read", 1, 1, 0},
        {"L from a car not in the race", [&](tBytes& b) { b[l + 8 + 4] = 5; }, "a launches chunk it cannot read", 1, 1, 0},
        {"P move with flags 2", [&](tBytes& b) { b[p + 4 + 8 + 3] = 2; }, "", 2, 0, 1},
        {"L kind 3 is skipped", [&](tBytes& b) { b[l + 8 + 5] = 3; }, "", 2, 1, 0},
    };
    for (const Case& c : cases) {
        tBytes b = base.bytes;
        c.damage(b);
        tPlyScan s;
        // ScanPly still returns true here, because the head was readable; damage further on shows
        // in the error text alone.
        ASSERT_TRUE(ScanPly(b, s)) << c.what;
        EXPECT_EQ(s.error, c.error) << c.what;
        EXPECT_EQ(s.chunks.size(), c.chunks) << c.what;
        EXPECT_EQ(s.moves.size(), c.moves) << c.what;
        EXPECT_EQ(s.launches.size(), c.launches) << c.what;
    }
    // Packed bytes that do not unpack, or unpack short.
    tPlyScan s;
    ASSERT_TRUE(ScanPly(base.bytes, s));
    tBytes b = base.bytes;
    // The first byte is an LZ4 token that asks for no literals and then a match; the next two are
    // the match offset, and 0 is not a valid distance.
    b[s.chunks[1].offset] = 0;  // a match at offset 0
    b[s.chunks[1].offset + 1] = 0;
    b[s.chunks[1].offset + 2] = 0;
    tBytes out(kSample * 64);
    EXPECT_EQ(UnpackPlyChunk(b, s.chunks[1], s.header, out.data()), "a chunk that does not unpack");
    tPlyChunkRef longer = s.chunks[1];
    // The chunk holds 36 samples, so claiming 40 makes it unpack cleanly but to fewer bytes than
    // 40 samples need. The buffer has room for 64.
    longer.count = 40;
    EXPECT_EQ(UnpackPlyChunk(base.bytes, longer, s.header, out.data()), "a chunk that unpacks short");
}

TEST(PlyScan, WatchPointNeedsBothNumbers) {
    TestMachine machine;
    for (auto [text, valid] : {std::pair<const char*, bool>{"watch_x=10\r\n", false},
                               {"watch_x=10\r\nwatch_y=20.5\r\n", true},
                               {"watch_x=10\r\nwatch_y=far\r\n", false}}) {
        tBytes b = {'Q', 'P', 'L', 'Y'};
        tBytes head = WritePlyHead(Header(), Entries(), "", "");
        std::string m = std::string("track=track11\r\n") + text;
        // Keeps just the tag and the H chunk, 8 + 28 + 32 = 68 bytes, so the M chunk added next is
        // the one the scan reads.
        b.assign(head.begin(), head.begin() + 8 + 28 + 16 * kCars);
        Append(b, ChunkBytes('M', tBytes(m.begin(), m.end())));
        tPlyScan s;
        ASSERT_TRUE(ScanPly(b, s)) << text;
        // A missing or unreadable number leaves the watch point unset but does not fail the scan.
        EXPECT_EQ(s.watchValid, valid) << text;
        if (valid) {
            EXPECT_FLOAT_EQ(s.watchY, 20.5f);
        }
    }
}

// The recording's keys hold "_"; a line it cannot keep (a control character, a key over 32
// characters, no key) is passed over and the rest of the block is read.
TEST(PlyScan, TextLinesItCannotKeepArePassedOver) {
    TestMachine machine;
    tBytes head = WritePlyHead(Header(), Entries(), "", "");
    tBytes b(head.begin(), head.begin() + 8 + 28 + 16 * kCars);
    // The k after \x01 is not a hex digit, which ends the escape there; a letter from a to f would
    // be swallowed into it. The 33 letters are one more than a key may have.
    std::string m = "track=track11\r\nwatch_x=10\r\nbad\x01key=1\r\n" + std::string(33, 'k') +
                    "=2\r\n=3\r\ntrack_version=1.4\r\nwatch_y=20\r\n";
    Append(b, ChunkBytes('M', tBytes(m.begin(), m.end())));
    tPlyScan s;
    ASSERT_TRUE(ScanPly(b, s));
    // The lines that are kept hold their order, and those after the bad ones are still read.
    EXPECT_EQ(s.meta.ToText(), "track=track11\r\nwatch_x=10\r\ntrack_version=1.4\r\nwatch_y=20\r\n");
    EXPECT_EQ(s.trackVersion, "1.4");
    EXPECT_TRUE(s.watchValid);
}

TEST(PlyScan, OldLayoutReadsItsHeadAndChunks) {
    TestMachine machine;
    tBytes samples = MakeSamples(10);
    // The old layout has a fixed head of 80 bytes plus 16 per car and is written by hand here.
    tBytes b(80 + 16 * kCars, 0);
    std::memcpy(b.data(), "QPLY", 4);
    StoreLE16(b.data() + 4, 2);
    StoreLE16(b.data() + 6, 80 + 16 * kCars);
    b[8] = kCars;
    b[9] = 64;
    b[10] = 4;
    StoreLE32(b.data() + 12, kPlyTickUs);
    StoreLE32(b.data() + 16, 10);
    std::memcpy(b.data() + 24, "canyon", 6);
    // 36 packed bytes per car match the version 3 columns used below, which stop before byte 36 of
    // the record.
    b[72] = 36;
    StoreLE16(b.data() + 73, 16);
    std::memcpy(b.data() + 80, "Cid", 3);
    b[80 + 12] = 1;
    tBytes planes = EncodeAll(samples, 10, 3), packed;
    LZ4CompressBlock(planes, LZ4DefaultConfig(), packed);
    // An old chunk has no letter: a 2-byte sample count, a 4-byte packed size, both low byte
    // first, then the packed bytes.
    b.push_back(10);
    b.push_back(0);
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(packed.size() >> (8 * i)));
    Append(b, packed);
    tPlyScan s;
    CheckPlyBytes("old.ply", b, s);
    EXPECT_TRUE(s.oldLayout);
    EXPECT_EQ(s.header.track, "canyon");
    EXPECT_EQ(s.cars[0].driver, "Cid");
    ASSERT_EQ(s.chunks.size(), 1u);
    tBytes back(kSample * 10);
    EXPECT_EQ(UnpackPlyChunk(b, s.chunks[0], s.header, back.data()), "");
    EXPECT_EQ(SampleTick(back.data() + 9 * kSample), 136u);
    // Whole records cannot be compared, as the fields the old columns lack come back as 0; the
    // heading is stored in both.
    EXPECT_EQ(DequantiseCar(back.data() + kPlySampleHead).heading, DequantiseCar(samples.data() + kPlySampleHead).heading);
    // A chunk passing the file's end.
    b.resize(b.size() - 1);
    ASSERT_TRUE(ScanPly(b, s));
    EXPECT_EQ(s.error, "a chunk cut short");
}

TEST(PlyWriter, PropMovesOutsideTheFormatAreRefused) {
    TestMachine machine;
    tPlyPropMove a = PackPropMove(10, 1, MakeV3D(0, 0, 0), QuatIdentity());
    // 65536 samples apart is one more than an unsigned 16-bit offset can express. Packing such a
    // move is allowed; the refusal comes when both are put in one chunk.
    tPlyPropMove far = PackPropMove(10 + 65536, 1, MakeV3D(0, 0, 0), QuatIdentity());
    EXPECT_EQ(ErrorOf([&] { BuildPropChunk({a, far}); }), "a P chunk spans samples 10 to 65546");
    tPlyPropMove flagged = a;
    flagged.flags = 2;
    // The writer is stricter than the reader: a scan passes over a move with flags 2, but building
    // a chunk from one throws.
    EXPECT_EQ(ErrorOf([&] { BuildPropChunk({flagged}); }), "a prop move with flags 2, or no turn");
}
