// The network packets: header checks, the codec's bounds, input records and sets, the room and
// join bodies, the car record's conversion, the state's head, parts and zero-byte packing.
#include "game/net/qvnetstate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

// Makes a packet of raw bytes, so a test can shape a body that the message writer would not
// produce. The copy has no bounds check: the caller keeps the vector within the packet's data, as
// the packing test does with a 14-byte header and a few bytes more.
tNetPacket Bytes(std::vector<uint8_t> b) {
    tNetPacket p;
    p.length = uint16_t(b.size());
    std::memcpy(p.data, b.data(), b.size());
    return p;
}

// Writes the header, then the body behind it, and turns the message into a packet. With the
// default empty body the packet is its header alone, which is how the header test gets 24 bytes
// for a leave and 14 for a state.
tNetPacket Message(const tNetHeader& h, const std::vector<uint8_t>& body = {}) {
    tNetMessage m;
    NetBeginMessage(m, h);
    m.PutBytes(body.data(), int32_t(body.size()));
    tNetPacket p;
    m.ToPacket(p);
    return p;
}

TEST(NetHeader, ChecksLengthTagVersionKindSeatAndTick) {
    tNetHeader leave{nkLeave, 2, 123456, 77, 1000, 99};
    tNetPacket good = Message(leave);
    ASSERT_EQ(good.length, 24);
    tNetMessage m;
    tNetHeader h;
    ASSERT_EQ(NetOpenMessage(m, good, h), noGood);
    EXPECT_EQ(h.kind, nkLeave);
    EXPECT_EQ(h.seat, 2);
    EXPECT_EQ(h.room, 123456u);
    EXPECT_EQ(h.hostId, 77u);
    EXPECT_EQ(h.tick, 1000u);
    EXPECT_EQ(h.senderId, 99u);
    EXPECT_TRUE(m.Finished());  // an empty body is good for kinds 9, 14 and 17

    // A state has the short header, which carries one id and no room. The 55 given as host id
    // therefore comes back as the sender. The room reads 0 although h still held 123456 from the
    // packet before, so opening a packet overwrites what an earlier one left.
    tNetPacket shortState = Message(tNetHeader{nkState, 0, 0, 55, 8, 0});
    ASSERT_EQ(shortState.length, 14);
    ASSERT_EQ(NetOpenMessage(m, shortState, h), noGood);
    EXPECT_EQ(h.senderId, 55u);
    EXPECT_EQ(h.room, 0u);
    EXPECT_FALSE(UnpackState(shortState, m));  // a state body needs a byte at least

    struct Case {
        const char* name;
        std::function<void(tNetPacket&)> change;
        tNetOpen want;
    };
    // Each case spoils one thing in a copy of the good leave packet, so a refusal can come from
    // that change alone. Bytes 0 to 3 are the tag, then come version, kind, seat and a zero byte.
    // The tick's top byte is at 19, so 40h there makes the tick 40000000h and more, one bit past
    // the limit. A length of 20 would do for the short header, but a leave needs 24.
    const Case cases[] = {
        {"13 bytes", [](tNetPacket& p) { p.length = 13; }, noBad},
        {"513 bytes", [](tNetPacket& p) { p.length = 513; }, noBad},
        {"another tag", [](tNetPacket& p) { p.data[3] = '8'; }, noBad},
        {"version 3", [](tNetPacket& p) { p.data[4] = 3; }, noOtherVersion},
        {"kind 0", [](tNetPacket& p) { p.data[5] = 0; }, noBad},
        {"kind 18", [](tNetPacket& p) { p.data[5] = 18; }, noBad},
        {"seat 4", [](tNetPacket& p) { p.data[6] = 4; }, noBad},
        {"byte 7 not zero", [](tNetPacket& p) { p.data[7] = 1; }, noBad},
        {"a long header cut to 20", [](tNetPacket& p) { p.length = 20; }, noBad},
        {"tick past 3FFFFFFFh", [](tNetPacket& p) { p.data[19] = 0x40; }, noBad},
    };
    for (const Case& c : cases) {
        tNetPacket p = good;
        c.change(p);
        // The version is handed out through the last argument so that a caller can tell another
        // version from a damaged packet; it is checked just for that result.
        uint8_t version = 0;
        EXPECT_EQ(NetOpenMessage(m, p, h, &version), c.want) << c.name;
        if (c.want == noOtherVersion) {
            EXPECT_EQ(version, 3) << c.name;
        }
    }
}

TEST(NetCodec, BoundedWritesAndCheckedReads) {
    tNetMessage m;
    // 510 bytes and a word fill the message to exactly 512. The next byte does not fit: it is
    // dropped, the length stays where it was and ok falls, so a writer can put a whole body and
    // check ok once at the end.
    std::vector<uint8_t> fill(510, 1);
    m.PutBytes(fill.data(), 510);
    m.PutWord(0xBEEF);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.length, 512);
    m.PutByte(7);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.length, 512);

    // Reading has its own position, apart from the length, so a message can be read back right
    // after it is written. A read past the end gives 0 and clears ok instead of touching what lies
    // behind.
    tNetMessage r;
    r.PutDWord(5);
    EXPECT_EQ(r.GetDWord(), 5u);
    EXPECT_TRUE(r.Finished());
    EXPECT_EQ(r.GetByte(), 0);
    EXPECT_FALSE(r.ok);

    // A single that is not a number, is infinite or is as large as 1e8 either way reads as 0 with
    // ok cleared, so such a value does not get from a packet into the physics.
    const float badSingles[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                1e8f, -1e8f};
    for (float v : badSingles) {
        tNetMessage s;
        s.PutSingle(v);
        EXPECT_EQ(s.GetSingle(), 0.0f) << v;
        EXPECT_FALSE(s.ok) << v;
    }
    // Doubles have a wider range than singles, but 2e9 is past it and is treated the same way.
    tNetMessage d;
    d.PutDouble(2e9);
    d.PutDouble(-123.5);
    EXPECT_EQ(d.GetDouble(), 0.0);
    EXPECT_FALSE(d.ok);

    // Texts: sixteen characters fill the field with no zero; what follows the zero must be zero.
    tNetMessage t;
    // The writer turns the tab into a question mark, while the reader refuses a raw control
    // character, as the table below shows. The replacing must therefore happen on the way in, or a
    // name with a tab would spoil the whole message for its receiver.
    t.PutText("ABCDEFGHIJKLMNOP", 16);
    t.PutText("tab\there", 8);
    EXPECT_EQ(t.GetText(16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(t.GetText(8), "tab?here");
    EXPECT_TRUE(t.Finished());
    struct BadText {
        const char* name;
        std::vector<uint8_t> field;
    };
    // These fields are put as raw bytes because PutText would not write them. A refused text comes
    // back empty, not cut at the bad character.
    const BadText bad[] = {{"a byte after the zero", {'a', 0, 'b', 0}},
                           {"a control character", {'a', 9, 0, 0}},
                           {"a byte above 126", {0x80, 0, 0, 0}}};
    for (const BadText& b : bad) {
        tNetMessage x;
        x.PutBytes(b.field.data(), 4);
        EXPECT_EQ(x.GetText(4), "") << b.name;
        EXPECT_FALSE(x.ok) << b.name;
    }
}

TEST(NetInputs, QuantisedWithHalvesToEven) {
    struct Case {
        float steer, throttle, brake, hand;
        uint8_t fire;
        tNetInput want;
    };
    // Steer is scaled by 127, throttle and brake by 255, after clamping; fire is bit 0 of the last
    // byte and the hand brake bit 1, set from 0.5 up. Halves go to the even neighbour: 0.5 gives
    // 0, 1.5 gives 2 and 2.5 gives 2. A throttle of 0.25 is 63.75 and becomes 64. A steer that is
    // not a number becomes 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {1, 1, 1, 1, 1, {127, 255, 255, 3}},
        {-2, 7, -1, 0.49f, 0, {-127, 255, 0, 0}},
        {0.5f / 127, 0.5f / 255, 1.5f / 255, 0.5f, 0, {0, 0, 2, 2}},
        {-0.5f / 127, 2.5f / 255, 0.6f / 255, 0, 1, {0, 2, 1, 1}},
        {std::numeric_limits<float>::quiet_NaN(), 0.25f, 0, 0, 0, {0, 64, 0, 0}},
    };
    for (const Case& c : cases) {
        tCarControls controls{};
        controls.steer = c.steer;
        controls.accelerate = c.throttle;
        controls.brake = c.brake;
        controls.handBrake = c.hand;
        controls.fire = c.fire;
        tNetInput in = PackInput(controls);
        EXPECT_EQ(in, c.want) << c.steer << " " << c.throttle << " " << c.brake;
    }
    EXPECT_EQ(RoundHalfEven(2.5f), 2);
    EXPECT_EQ(RoundHalfEven(3.5f), 4);
    EXPECT_EQ(RoundHalfEven(-2.5f), -2);
    tCarControls back{};
    // The way back divides by the same scales: -127/127 is -1 and 51/255 is 0.2. The brake goes
    // into brakeHeld as well, so both fields must agree after unpacking.
    UnpackInput(tNetInput{-127, 255, 51, 3}, back);
    EXPECT_EQ(back.steer, -1.0f);
    EXPECT_EQ(back.accelerate, 1.0f);
    EXPECT_FLOAT_EQ(back.brake, 0.2f);
    EXPECT_EQ(back.brakeHeld, back.brake);
    EXPECT_EQ(back.handBrake, 1.0f);
    EXPECT_EQ(back.fire, 1);
    // The first record steers by -128, which PackInput does not produce since it stops at -127;
    // the second sets a flag bit above fire and hand brake.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0x80, 0, 0, 0}, std::vector<uint8_t>{0, 0, 0, 4}}) {
        tNetMessage m;
        m.PutBytes(bytes.data(), 4);
        tNetInput in;
        EXPECT_FALSE(GetInput(m, in));
    }
}

// A set is a mask byte of the slots present, a byte of the slots that changed, and a four-byte
// record for each change. Eight equal slots need one record: 2 + 4 = 6 bytes.
TEST(NetInputs, SetsCarryOnlyTheChanges) {
    tNetInputSet same;
    same.mask = 0xFF;
    for (tNetInput& s : same.slots) s = tNetInput{10, 20, 0, 0};
    tNetMessage m;
    PutInputSet(m, same);
    ASSERT_EQ(m.length, 6);
    EXPECT_EQ(m.data[0], 0xFF);
    EXPECT_EQ(m.data[1], 0x01);
    tNetInputSet back;
    ASSERT_TRUE(GetInputSet(m, back));
    EXPECT_TRUE(m.Finished());
    for (const tNetInput& s : back.slots) EXPECT_EQ(s, same.slots[0]);

    // A slot is compared with the last present one before it, not with its neighbour by number.
    // Slots 1, 2, 4, 5 and 7 are present; 1 is the first and always has a record, 2 repeats 1, 4
    // differs from 2, 5 repeats 4 and 7 differs. The change bits are thus 1, 4 and 7.
    tNetInputSet mixed;
    mixed.mask = 0b10110110;
    mixed.slots[1] = {1, 2, 3, 0};
    mixed.slots[2] = {1, 2, 3, 0};
    mixed.slots[4] = {-5, 0, 9, 2};
    mixed.slots[5] = {-5, 0, 9, 2};
    mixed.slots[7] = {0, 0, 0, 1};
    tNetMessage n;
    PutInputSet(n, mixed);
    EXPECT_EQ(n.data[1], 0b10010010);
    ASSERT_TRUE(GetInputSet(n, back));
    EXPECT_EQ(back.mask, mixed.mask);
    for (int i : {1, 2, 4, 5, 7}) EXPECT_EQ(back.slots[i], mixed.slots[i]) << i;

    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In the third case the mask has slots 1 and 2 but just slot 2 has a record, so slot 1 would
    // have nothing to be copied from. In the last the record stops after two of its four bytes.
    const Bad bad[] = {{"no slot", {0, 0}},
                       {"a change outside the mask", {0x01, 0x03, 1, 1, 1, 0, 2, 2, 2, 0}},
                       {"the first slot without its record", {0x06, 0x04, 1, 1, 1, 0}},
                       {"records cut short", {0x01, 0x01, 1, 1}}};
    for (const Bad& b : bad) {
        tNetMessage x;
        x.PutBytes(b.bytes.data(), int32_t(b.bytes.size()));
        EXPECT_FALSE(GetInputSet(x, back)) << b.name;
    }
}

TEST(NetRoom, RoomAndJoinBodiesRoundTripAndRefuseRanges) {
    tNetRoom room;
    room.digest[3] = 9;
    room.startTick = 552;
    room.present = 0b0101;
    room.ready = 0b0001;
    room.seats = 3;
    room.inputDelay = 5;
    room.seat[0] = {"Host", "0.11.2", 0, 0, 0, 2};
    // This name has sixteen characters and must come back whole, with no room lost to a closing
    // zero.
    room.seat[2] = {"Joiner Sixteen16", "0.11.2", 1, 40, 3, 0xFF};
    tNetMessage m;
    PutRoom(m, room);
    EXPECT_EQ(m.length, 144);
    tNetRoom back;
    ASSERT_TRUE(GetRoom(m, back));
    EXPECT_TRUE(m.Finished());
    EXPECT_EQ(back.digest, room.digest);
    EXPECT_EQ(back.startTick, 552);
    EXPECT_EQ(back.seat[2].name, "Joiner Sixteen16");
    EXPECT_EQ(back.seat[2].roundTripMs, 40);
    EXPECT_EQ(back.seat[2].ai, 3);
    EXPECT_EQ(back.seat[0].car, 2);

    struct Bad {
        const char* name;
        std::function<void(tNetRoom&)> change;
    };
    // Ready must be a subset of present: seat 1 is empty in 0101b, so a ready mask of 2 is
    // refused. The last two cases spoil seats 1 and 3, which are empty too, so the ranges are
    // checked for empty seats as well as taken ones.
    const Bad bad[] = {{"present past four seats", [](tNetRoom& r) { r.present = 16; }},
                       {"ready where nobody is", [](tNetRoom& r) { r.ready = 2; }},
                       {"one seat", [](tNetRoom& r) { r.seats = 1; }},
                       {"five seats", [](tNetRoom& r) { r.seats = 5; }},
                       {"a delay of 13", [](tNetRoom& r) { r.inputDelay = 13; }},
                       {"a start before -1", [](tNetRoom& r) { r.startTick = -2; }},
                       {"platform 4", [](tNetRoom& r) { r.seat[1].platform = 4; }},
                       {"computer driver 5", [](tNetRoom& r) { r.seat[3].ai = 5; }}};
    for (const Bad& b : bad) {
        tNetRoom r = room;
        b.change(r);
        tNetMessage x;
        PutRoom(x, r);
        EXPECT_FALSE(GetRoom(x, back)) << b.name;
    }

    tNetJoin join{kNetRules, room.digest, "Racer", "0.11.2", 3, 4};
    tNetMessage j;
    PutJoin(j, join);
    EXPECT_EQ(j.length, 46);
    tNetJoin jb;
    ASSERT_TRUE(GetJoin(j, jb));
    EXPECT_TRUE(j.Finished());
    EXPECT_EQ(jb.name, "Racer");
    EXPECT_EQ(jb.platform, 3);
    EXPECT_EQ(jb.car, 4);
}

class NetCarRecordTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::LoadSimTables(); }
    TestMachine machine;
};

// Takes a driven car through record, bytes and record again, then into a fresh car and back to a
// record. Equality is exact at each stage, so a field lost or rounded differently in one direction
// shows up.
TEST_F(NetCarRecordTest, TheRecordAndTheCarAgree) {
    TestGround ground(2000, 2000);
    ground.Add({500, 0, 2000, 2000, terMud});
    // SimTick is shared by the simulation and advanced by this test, not by the loop's cars. It
    // stands still while the records are made and compared, so an absolute tick such as
    // gripGraceUntil has the same base on both sides.
    SimTick = 100;
    tCar car(tCarChassis{}, ground);
    car.position = MakeV3D(480, 300, -12.25f);
    car.heading = 1.25f;
    // Drive it a while so that every carried value is set by the physics itself.
    for (int t = 0; t < 240; t++) {
        car.controls = tCarControls{};
        car.controls.accelerate = 1;
        car.controls.steer = t < 120 ? 0.3f : -0.2f;
        car.Step();
        SimTick++;
    }
    // Values other than the defaults, set by hand: if one of these were dropped from the record, a
    // fresh car's default would otherwise match it and hide the loss.
    car.coatKind = 1;
    car.coatAmount = 40;
    car.kickCooldown = 12;
    car.groundHold = 2;
    car.spinCounted = true;
    car.meter = 0.625f;
    car.airSpin = 0.01f;
    car.gripGraceUntil = SimTick + 30;
    tNetCarRecord r;
    CarToNetRecord(car, r);
    tNetMessage m;
    PutCarRecord(m, r);
    ASSERT_EQ(m.length, kCarRecordBytes);
    tNetCarRecord read;
    ASSERT_TRUE(GetCarRecord(m, read));
    EXPECT_TRUE(m.Finished());
    EXPECT_EQ(read, r);

    tCar other(tCarChassis{}, ground);
    NetRecordToCar(read, other);
    EXPECT_EQ(other.position.x, car.position.x);
    EXPECT_EQ(other.position.z, car.position.z);
    EXPECT_EQ(other.velocity.y, car.velocity.y);
    EXPECT_EQ(other.heading, car.heading);
    EXPECT_EQ(other.steerAngle, car.steerAngle);
    EXPECT_EQ(other.heat, car.heat);
    EXPECT_EQ(other.previousGround, car.previousGround);
    EXPECT_EQ(other.groundHold, 2);
    EXPECT_EQ(other.coatAmount, 40);
    EXPECT_EQ(other.gripGraceUntil, car.gripGraceUntil);
    EXPECT_EQ(other.EffectiveTerrain().traction, car.EffectiveTerrain().traction);
    EXPECT_EQ(other.TerrainId(), car.TerrainId());
    // The controls are compared packed because the record holds them quantised. A steer of -0.2 is
    // -25.4 steps, goes as -25 and comes back as about -0.197, so the plain floats would differ.
    EXPECT_EQ(PackInput(other.controls), PackInput(car.controls));
    tNetCarRecord again;
    CarToNetRecord(other, again);
    EXPECT_EQ(again, r);

    // The two cars step alike from here (the wheel samples the record leaves out come back on
    // the next sampling tick).
    for (int t = 0; t < 4; t++) {
        // Both cars step on the same SimTick before it moves on; advancing it between them would
        // put them a tick apart.
        car.Step();
        other.Step();
        SimTick++;
    }
    // Near and not equal, since the second car steers with the quantised controls and starts
    // without the wheel samples.
    EXPECT_NEAR(other.position.x, car.position.x, 0.01f);
    EXPECT_NEAR(other.position.y, car.position.y, 0.01f);
}

TEST(NetCarRecord, ValuesOutOfRangeMakeTheRecordBad) {
    tNetCarRecord r;
    struct Bad {
        const char* name;
        int32_t offset;
        uint8_t value;
    };
    // The offsets are those of the bytes PutCarRecord writes, so moving a field in the record
    // means moving them here. The controls start at 65 with the steer; the byte at 68 allows bits
    // up to 7Fh, more than the two flags of a plain input record.
    const Bad bad[] = {{"flags past 1Fh", 52, 0x20}, {"coat kind 2", 54, 0x02}, {"terrain 21", 64, 21},
                       {"steering -128", 65, 0x80}, {"bits past 7Fh", 68, 0x80}};
    for (const Bad& b : bad) {
        tNetMessage m;
        PutCarRecord(m, r);
        m.data[b.offset] = b.value;
        tNetCarRecord x;
        EXPECT_FALSE(GetCarRecord(m, x)) << b.name;
    }
}

// A state with two cars, histories, facts, a launch, an event and props at rest and moving.
tNetState SampleState() {
    tNetState s;
    s.tick = 4000;
    s.startTick = 552;
    s.carMask = 0b1001;
    s.touch = 1u << 3;
    s.lead[3] = 6;
    for (int i : {0, 3}) {
        tNetCarEntry& c = s.cars[i];
        c.car.position[0] = 100.5f + float(i);
        c.car.velocity[1] = -33;
        c.car.heading = 2;
        c.car.controls = {20, 255, 0, 0};
        c.nextGate = 7;
        c.lap = 2;
        c.finished = i == 3;
        c.bandNow = -4;
        c.bandNext = 5;
    }
    // Three entries cost one changes byte and one record. Entry 1 differs from entry 0 and entry 2
    // repeats entry 1, so the changes byte is 010b.
    s.cars[3].historyCount = 3;
    s.cars[3].history[0] = {20, 255, 0, 0};  // the same as the controls: no record
    s.cars[3].history[1] = {-3, 255, 0, 2};
    s.cars[3].history[2] = {-3, 255, 0, 2};
    // Index 15 is the highest a lap time may have; the table of bad heads raises this same fact to
    // 16.
    s.facts = {{3, 2, 0, 61.25}, {0, 6, 15, 30.5}};
    s.launches = {{9, 3990, 1, 2, 3.5f, {1, 2, 3}, {4, 5, 6}}};
    s.events = {{4, 3000, 2, true, 1, 2, 3, 4, 5}};
    // All props fit in the head here, so no continuation part is announced. Total, count in the
    // head and number of parts must agree, or the reader refuses the head.
    s.propsTotal = 3;
    s.propsInHead = 3;
    for (int k = 0; k < 3; k++) {
        s.props[k].index = uint8_t(k);
        // Bit 0 marks a prop at rest, which is sent in 30 bytes without its motion. The middle
        // prop lacks it and takes 70, with velocity and ticks.
        s.props[k].flags = k == 1 ? 2 : 1;
        s.props[k].position[0] = float(k * 10);
        s.props[k].rotation[0] = 1;
        if (k == 1) {
            s.props[k].velocity[2] = -3;
            s.props[k].ticks = 17;
        }
    }
    return s;
}

TEST(NetStateRecord, HeadRoundTripsThroughPacking) {
    tNetState s = SampleState();
    tNetMessage m;
    NetBeginMessage(m, tNetHeader{nkState, 0, 0, 77, s.tick, 0});
    WriteStateHead(m, s);
    ASSERT_TRUE(m.ok);
    // The budget: the head's size and the props' 30 or 70 bytes.
    EXPECT_EQ(m.length - kShortHeaderBytes, StateHeadSize(s) + 30 + 70 + 30);
    // The fixed head, two facts of 10 bytes, a launch, an event, two cars of 85, then car 3's
    // changes byte and its one history record: 279 bytes. Props are left out of StateHeadSize, so
    // a sender can spend what remains on them.
    EXPECT_EQ(StateHeadSize(s), 21 + 20 + 36 + 27 + 85 + 85 + 1 + 4);
    tNetPacket p;
    ASSERT_TRUE(PackState(m, p));
    // Packing puts a two-byte length word before the body, so a plain packet would be exactly
    // m.length + 2; anything less shows that the zero bytes were squeezed out.
    EXPECT_LT(p.length, m.length + 2);
    tNetMessage back;
    tNetHeader h;
    ASSERT_EQ(NetOpenMessage(back, p, h), noGood);
    ASSERT_TRUE(UnpackState(p, back));
    tNetState r;
    ASSERT_TRUE(ReadStateHead(back, r));
    EXPECT_TRUE(back.Finished());
    EXPECT_EQ(r.tick, 4000u);
    EXPECT_EQ(r.startTick, 552);
    EXPECT_EQ(r.carMask, 0b1001);
    EXPECT_EQ(r.lead[3], 6);
    EXPECT_EQ(r.lead[0], 127);
    EXPECT_EQ(r.cars[3].car, s.cars[3].car);
    EXPECT_TRUE(r.cars[3].finished);
    EXPECT_EQ(r.cars[3].bandNow, -4);
    ASSERT_EQ(r.cars[3].historyCount, 3);
    for (int k = 0; k < 3; k++) EXPECT_EQ(r.cars[3].history[k], s.cars[3].history[k]) << k;
    ASSERT_EQ(r.facts.size(), 2u);
    EXPECT_EQ(r.facts[1].kind, 6);
    EXPECT_EQ(r.facts[1].index, 15);
    EXPECT_EQ(r.facts[0].value, 61.25);
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0].velocity[2], 6);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.events[0].airborne);
    EXPECT_EQ(r.props[1].ticks, 17);
    EXPECT_EQ(r.props[1].velocity[2], -3);
    EXPECT_EQ(r.props[2].position[0], 20);
}

TEST(NetStateRecord, HeadsOutOfRangeAreBad) {
    struct Bad {
        const char* name;
        std::function<void(tNetState&)> change;
    };
    const Bad bad[] = {
        {"a single of 1e8 in a car record", [](tNetState& s) { s.cars[0].car.position[1] = 1e8f; }},
        {"more facts than sixteen", [](tNetState& s) { s.facts.resize(17); }},
        {"more launches than eight", [](tNetState& s) { s.launches.resize(9); }},
        {"more events than four", [](tNetState& s) { s.events.resize(5); }},
        {"more props than 64", [](tNetState& s) { s.propsTotal = 65; }},
        {"props left but no part", [](tNetState& s) { s.propsTotal = 4; }},
        {"a part but no props left", [](tNetState& s) { s.parts = 1; }},
        {"a lap time past the sixteenth", [](tNetState& s) { s.facts[1].index = 16; }},
        {"a lap count of 17", [](tNetState& s) { s.facts[0] = {0, 5, 0, 17}; }},
        {"a launch of car 4", [](tNetState& s) { s.launches[0].car = 4; }},
        {"a launch of kind 3", [](tNetState& s) { s.launches[0].kind = 3; }},
        {"an event of car 5", [](tNetState& s) { s.events[0].car = 5; }},
        {"a history of nine", [](tNetState& s) { s.cars[0].historyCount = 9; }},
        {"a start before -1", [](tNetState& s) { s.startTick = -5; }},
        {"a prop with flags 4", [](tNetState& s) { s.props[0].flags = 4; }},
    };
    for (const Bad& b : bad) {
        tNetState s = SampleState();
        b.change(s);
        tNetMessage m;
        NetBeginMessage(m, tNetHeader{nkState, 0, 0, 77, s.tick, 0});
        WriteStateHead(m, s);
        // The message is read straight back without being opened or unpacked, so the read position
        // has to be moved past the header by hand.
        m.pos = kShortHeaderBytes;
        tNetState r;
        // A bad head may be stopped by the writer, by the reader or by bytes left over at the end.
        // A caller needs all three checks, as dropping one could let a bad state through.
        EXPECT_FALSE(m.ok && ReadStateHead(m, r) && m.Finished()) << b.name;
    }
    // A history's change bit past its count.
    tNetState s = SampleState();
    tNetMessage m;
    NetBeginMessage(m, tNetHeader{nkState, 0, 0, 77, s.tick, 0});
    WriteStateHead(m, s);
    // The cars' fixed parts come first, then the histories. Car 0 has no history and so no changes
    // byte, which makes the first byte after both cars car 3's. Bit 3 would stand for a fourth
    // entry where the count says three.
    int32_t changesAt = kShortHeaderBytes + 21 + 85 + 85;  // car 3's changes byte
    ASSERT_EQ(m.data[changesAt], 0b010);
    m.data[changesAt] = 0b1010;
    m.pos = kShortHeaderBytes;
    tNetState r;
    EXPECT_FALSE(ReadStateHead(m, r));
}

TEST(NetStateRecord, ContinuationPartsAndTheBudget) {
    tNetState s = SampleState();
    s.propsTotal = 40;
    for (int k = 0; k < 40; k++) {
        s.props[k] = tPropState{};
        s.props[k].index = uint8_t(k);
        // Props 0, 5, 10 and so on are awake and cost 70 bytes, the others 30.
        s.props[k].flags = (k % 5 == 0) ? 0 : 1;
        s.props[k].rotation[0] = 1;
    }
    // 30 bytes at rest, 70 awake: 100 bytes hold props 0 (70) and 1 (30) only.
    EXPECT_EQ(PropsThatFit(s, 0, 100), 2);
    // One byte short and prop 1 no longer fits: a prop is not split between parts. From prop 38
    // the limit is the total of 40, not the room.
    EXPECT_EQ(PropsThatFit(s, 0, 99), 1);
    EXPECT_EQ(PropsThatFit(s, 38, 1000), 2);
    tNetMessage m;
    NetBeginMessage(m, tNetHeader{nkStateMore, 0, 0, 77, s.tick, 0});
    // Part 2 carries props 10 to 21. Three are awake and nine at rest, so 3 * 70 + 9 * 30 = 480
    // bytes, which with the three bytes of the part's own head stays under the 496 a packet can
    // hold.
    WriteStateMore(m, s, 2, 10, 12);
    tNetPacket p;
    ASSERT_TRUE(PackState(m, p));
    tNetMessage back;
    // UnpackState leaves the read position behind the header, so the part can be read without
    // calling NetOpenMessage first.
    ASSERT_TRUE(UnpackState(p, back));
    tNetState r;
    int32_t part = 0, first = 0, count = 0;
    ASSERT_TRUE(ReadStateMore(back, r, part, first, count));
    EXPECT_TRUE(back.Finished());
    EXPECT_EQ(part, 2);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(r.props[15].flags, 0);
    EXPECT_EQ(r.props[21].index, 21);
    // The three bytes are part, first prop and count. The heads have part 0, part 9, a count of 0,
    // and a range whose end, 60 + 5 = 65, is past the 64 props a state can have.
    for (std::vector<uint8_t> head : {std::vector<uint8_t>{0, 0, 1}, std::vector<uint8_t>{9, 0, 1},
                                      std::vector<uint8_t>{1, 0, 0}, std::vector<uint8_t>{1, 60, 5}}) {
        tNetMessage x;
        x.PutBytes(head.data(), 3);
        EXPECT_FALSE(ReadStateMore(x, r, part, first, count)) << int(head[0]) << " " << int(head[1]);
    }
}

TEST(NetStatePacking, ZeroBytesPackAndBadPackingIsRefused) {
    tNetMessage zeros;
    NetBeginMessage(zeros, tNetHeader{nkState, 0, 0, 1, 4, 0});
    std::vector<uint8_t> body(100, 0);
    zeros.PutBytes(body.data(), 100);
    tNetPacket p;
    ASSERT_TRUE(PackState(zeros, p));
    // Header, length word, and a mask with a bit for each body byte: 100 bits take 13 bytes. No
    // byte is set, so nothing follows the mask. The word's top bit says the body is packed and the
    // rest gives its unpacked length.
    EXPECT_EQ(p.length, 14 + 2 + 13);
    EXPECT_EQ(p.data[14] | p.data[15] << 8, 0x8000 | 100);
    tNetMessage back;
    ASSERT_TRUE(UnpackState(p, back));
    EXPECT_EQ(back.length, 114);

    // Bytes that are all set stay plain (packing would not be shorter).
    tNetMessage full;
    NetBeginMessage(full, tNetHeader{nkState, 0, 0, 1, 4, 0});
    // 496 is what remains of 512 after the 14-byte header and the length word. Packed, it would
    // need 62 mask bytes on top of all 496, so it goes plain with the top bit clear.
    std::vector<uint8_t> ones(496, 0xAB);
    full.PutBytes(ones.data(), 496);
    ASSERT_TRUE(PackState(full, p));
    EXPECT_EQ(p.length, 512);
    EXPECT_EQ(p.data[15] & 0x80, 0);
    ASSERT_TRUE(UnpackState(p, back));
    tNetMessage tooLong;
    NetBeginMessage(tooLong, tNetHeader{nkState, 0, 0, 1, 4, 0});
    // The message itself still holds this, at 511 bytes, but the length word would bring the
    // packet to 513. PackState's result must be checked even when the message is ok.
    std::vector<uint8_t> over(497, 1);
    tooLong.PutBytes(over.data(), 497);
    EXPECT_FALSE(PackState(tooLong, p));

    struct Bad {
        const char* name;
        std::vector<uint8_t> after;  // the bytes after the 14-byte header
    };
    // The first two bytes are the length word, low byte first: F1h 81h is packed with length 1F1h,
    // or 497. Mask bits count from the lowest, so 08h stands for the fourth byte of a three-byte
    // body. The bytes after a mask must match its set bits exactly, neither more nor fewer.
    const Bad bad[] = {{"a length of 0", {0x00, 0x80, 0}},
                       {"a length of 497", {0xF1, 0x81, 0}},
                       {"plain, a byte short", {3, 0, 1, 2}},
                       {"plain, a byte over", {2, 0, 1, 2, 3}},
                       {"a mask bit past the body", {3, 0x80, 0x08, 5}},
                       {"a byte left over", {3, 0x80, 0x01, 5, 6}},
                       {"a mask's byte missing", {3, 0x80, 0x03, 5}}};
    for (const Bad& b : bad) {
        std::vector<uint8_t> bytes(p.data, p.data + 14);
        for (uint8_t v : b.after) bytes.push_back(v);
        EXPECT_FALSE(UnpackState(Bytes(bytes), back)) << b.name;
    }
}

}  // namespace
