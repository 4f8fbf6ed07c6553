// The network race session inside one process: a host and joiners over an in-memory network
// on the sample track, cut to one lap. Joining and its refusals, a race to the same end on
// every peer, silence and its timeouts, the round trip's outliers, calling the count off, and
// hostile packets from strangers and from a seeded mutator.
#include "game/net/qvnetrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/core/vemaths.h"
#include "game/sim/qvsimclock.h"
#include "support/netrig.h"
#include "support/testmachine.h"

using testing_support::NetPeer;
using testing_support::NetRig;
using testing_support::NodeAddress;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

class NetRaceTest : public ::testing::Test {
protected:
    NetRaceTest() : tm_(pc::Profile::Default(), pc::ClockMode::manual) {}
    TestMachine tm_;
};

// The finishing time of every car as one peer has it.
std::vector<double> Finishes(NetRig& rig, NetPeer& p) {
    std::vector<double> out;
    rig.With(p, [&] {
        for (int32_t i = 0; i < p.roster->CarCount(); i++) out.push_back(p.roster->Finished(i) ? p.roster->FinishTime(i) : -1);
    });
    return out;
}

TEST_F(NetRaceTest, AHostAndTwoJoinersRaceToTheSameEnd) {
    NetRig rig(tm_);
    tLogMark log;
    NetPeer& host = rig.Add(rig.Setup(true), 3);
    rig.Add(rig.Setup(false));
    rig.Add(rig.Setup(false));
    ASSERT_TRUE(rig.RunUntil([&] { return rig[1].race->Joined() && rig[2].race->Joined(); }, 3));
    EXPECT_TRUE(log.Has("network: joined room " + std::to_string(host.race->Room()) + " slot 1"));
    EXPECT_TRUE(log.Has("network: joined room " + std::to_string(host.race->Room()) + " slot 2"));
    EXPECT_GE(host.race->Room(), 100000);
    EXPECT_LE(host.race->Room(), 999999);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllOver(); }, 90)) << log.Text();
    EXPECT_TRUE(log.Has("network: countdown tick "));
    std::vector<double> want = Finishes(rig, host);
    EXPECT_GT(want[0], 20);
    EXPECT_GT(want[1], 20);
    EXPECT_GT(want[2], 20);
    EXPECT_EQ(want[3], -1);
    for (size_t i = 1; i < rig.size(); i++) {
        EXPECT_EQ(Finishes(rig, rig[i]), want) << i;
        const tNetCounters& c = rig[i].race->Counters();
        EXPECT_EQ(c.bad + c.strangers, 0u) << i;
        EXPECT_GT(c.applied, 100u) << i;
        EXPECT_EQ(rig[i].race->StatusText(), "FINISHED");
    }
    EXPECT_EQ(host.race->Counters().bad + host.race->Counters().strangers, 0u);
    // Once the cars have come to rest the joiners' copies of them stand where the host has them.
    rig.RunUntil([] { return false; }, 6);
    for (size_t i = 1; i < rig.size(); i++)
        for (int32_t car = 0; car < 3; car++) {
            V3D a = host.roster->Car(car).position, b = rig[i].roster->Car(car).position;
            EXPECT_NEAR(a.x, b.x, 0.1f) << i << " " << car;
            EXPECT_NEAR(a.y, b.y, 0.1f) << i << " " << car;
        }
}

TEST_F(NetRaceTest, RefusalsReachTheJoinerReworded) {
    NetRig rig(tm_);
    tNetRaceSetup host = rig.Setup(true);
    host.version = "0.11.3";
    rig.Add(host);
    tNetRaceSetup other = rig.Setup(false);
    other.digest[0] ^= 1;
    NetPeer& stranger = rig.Add(other);
    tNetRaceSetup older = rig.Setup(false);
    NetPeer& old = rig.Add(older);
    rig.RunUntil([&] { return !stranger.race->Reason().empty(); }, 3);
    EXPECT_EQ(stranger.race->Reason(), "Different game or assets");
    EXPECT_FALSE(stranger.race->Joined());
    // The other joiner has the same digest and joins a host of another version: only the
    // version differs, and the rules match, so it races.
    EXPECT_TRUE(old.race->Joined());
    struct Case {
        const char* refusal;
        const char* shown;
    };
    const Case cases[] = {
        {"Host has version 0.11.3 r40", "Host has version 0.11.3, you have 0.11.2"},
        {"Host has version 0.11.2 r41", "Host has another build of 0.11.2 (rules 41, yours 40)"},
        {"Host has version 0.11.2 rx", "Host has another build of 0.11.2"},
        {"Room full or race started", "Room full or race started"},
    };
    for (const Case& c : cases) EXPECT_EQ(RefusalText(c.refusal, "0.11.2"), c.shown) << c.refusal;
}

TEST_F(NetRaceTest, AFullRoomRefusesAndAComputerSeatIsTakenByAPerson) {
    NetRig rig(tm_);
    NetPeer& host = rig.Add(rig.Setup(true));
    rig.With(host, [&] {
        EXPECT_TRUE(host.race->AddComputerDriver(1, 2));
        EXPECT_FALSE(host.race->AddComputerDriver(1, 0));  // taken
    });
    EXPECT_EQ(host.race->Seat(1).name, "AI PRO");
    tLogMark log;
    for (int i = 0; i < 4; i++) rig.Add(rig.Setup(false));
    rig.RunUntil([&] { return !rig[4].race->Reason().empty() || !rig[3].race->Reason().empty(); }, 4);
    // Three persons take the three seats (one from the computer driver); the fourth is refused.
    int joined = 0, refused = 0;
    for (size_t i = 1; i < rig.size(); i++) {
        joined += rig[i].race->Joined();
        refused += rig[i].race->Reason() == "Room full or race started";
    }
    EXPECT_EQ(joined, 3);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(log.Has("takes the seat of AI PRO"));
    EXPECT_EQ(host.race->Seat(1).ai, 0);
}

TEST_F(NetRaceTest, SilenceEndsASeatAndTheHostConnection) {
    NetRig rig(tm_);
    NetPeer& host = rig.Add(rig.Setup(true));
    NetPeer& joiner = rig.Add(rig.Setup(false));
    ASSERT_TRUE(rig.RunUntil([&] { return joiner.race->Joined(); }, 2));
    tLogMark log;
    joiner.silent = true;
    rig.RunUntil([&] { return !host.race->Seat(1).present; }, 5);
    EXPECT_TRUE(log.Has("network: Joiner disconnected"));
    EXPECT_GT(rig.net.now, 3.0);
    // The other way round: the host falls silent and the joiner gives up after 5 s.
    NetPeer& second = rig.Add(rig.Setup(false));
    ASSERT_TRUE(rig.RunUntil([&] { return second.race->Joined(); }, 2));
    host.silent = true;
    double from = rig.net.now;
    rig.RunUntil([&] { return !second.race->Reason().empty(); }, 7);
    EXPECT_EQ(second.race->Reason(), "Host connection lost");
    EXPECT_NEAR(rig.net.now - from, 5.0, 0.6);
    EXPECT_EQ(second.race->StatusText(), "Host connection lost");
}

TEST_F(NetRaceTest, ARoundTripThatJumpsIsBelievedOnTheThirdSample) {
    NetRig rig(tm_);
    NetPeer& host = rig.Add(rig.Setup(true));
    NetPeer& joiner = rig.Add(rig.Setup(false));
    joiner.link->delay = host.link->delay = 0.020;
    ASSERT_TRUE(rig.RunUntil([&] { return joiner.race->Joined(); }, 2));
    rig.RunUntil([] { return false; }, 3);
    EXPECT_GT(joiner.race->RoundTrip(), 39);  // 40 ms and what waiting for the frames adds
    EXPECT_LT(joiner.race->RoundTrip(), 100);
    // From 40 ms to 400 ms: the pongs the host sends from now on are the slow ones.
    joiner.link->delay = host.link->delay = 0.200;
    int32_t pongs = 0;
    rig.net.tap = [&](const tNetAddress& from, const tNetAddress&, const tNetPacket& p) {
        if (from == host.link->ownAddress && p.length > 5 && p.data[5] == nkPong) pongs++;
    };
    auto afterPong = [&](int32_t n) {
        rig.RunUntil([&] { return pongs >= n; }, 2);
        rig.RunUntil([] { return false; }, 0.25);  // its way to the joiner
    };
    afterPong(1);
    EXPECT_LT(joiner.race->RoundTrip(), 100);
    afterPong(2);
    EXPECT_LT(joiner.race->RoundTrip(), 100);
    afterPong(3);
    EXPECT_GT(joiner.race->RoundTrip(), 300);
}

TEST_F(NetRaceTest, TheCountIsCalledOffOnlyEarlyEnough) {
    NetRig rig(tm_);
    tNetRaceSetup setup = rig.Setup(true);
    setup.inputDelay = 4;
    setup.inputDelayGiven = true;
    NetPeer& host = rig.Add(setup, 2);
    NetPeer& joiner = rig.Add(rig.Setup(false));
    tLogMark log;
    ASSERT_TRUE(rig.RunUntil([&] { return joiner.race->StartTick() >= 0; }, 3));
    host.autoStart = 0;
    EXPECT_TRUE(log.Has("network: input delay 4 ticks for the race, as set"));
    rig.RunUntil([&] { return joiner.race->InputDelay() == 4; }, 1);
    EXPECT_EQ(joiner.race->InputDelay(), 4);
    // Asked by the joiner with plenty of time: the host calls it off and everyone is on the grid.
    rig.With(joiner, [&] { joiner.race->CallCountOff(); });
    ASSERT_TRUE(rig.RunUntil([&] { return joiner.race->StartTick() < 0; }, 1));
    EXPECT_TRUE(log.Has("network: asked the host to call the count off"));
    EXPECT_TRUE(log.Has("network: count called off by Joiner"));
    EXPECT_FALSE(joiner.race->Ready());
    // Too late: refused where it is asked.
    rig.With(joiner, [&] { joiner.race->SetReady(true); });
    host.autoStart = 2;
    ASSERT_TRUE(rig.RunUntil([&] { return host.race->StartTick() >= 0; }, 2));
    host.autoStart = 0;
    rig.RunUntil([&] { return host.race->StartTick() - host.tick <= 150; }, 5);
    ASSERT_GE(host.race->StartTick(), 0);
    tLogMark late;
    rig.With(host, [&] { host.race->CallCountOff(); });
    EXPECT_TRUE(late.Has("network: too late to call the count off, "));
    EXPECT_GE(host.race->StartTick(), 0);
}

TEST_F(NetRaceTest, AWelcomeCountsOnlyForItsJoinerAndThenOnlyFromItsHost) {
    NetRig rig(tm_);
    NetPeer& joiner = rig.Add(rig.Setup(false));
    tNetRaceSetup setup = rig.Setup(false);
    auto welcome = [&](uint32_t sender, uint8_t seat, bool sameDigest) {
        tNetMessage m;
        NetBeginMessage(m, tNetHeader{nkWelcome, seat, 345678, 0x1235, 600, sender});
        tNetRoom room;
        room.digest = setup.digest;
        if (!sameDigest) room.digest[5] ^= 0x40;
        room.present = 0b0101;
        room.seats = 4;
        room.seat[0].name = "Host";
        room.seat[2].name = "Joiner";
        PutRoom(m, room);
        tNetPacket p;
        m.ToPacket(p);
        return p;
    };
    uint32_t own = joiner.race->OwnId();
    joiner.link->Inject(NodeAddress(7), welcome(own + 2, 2, true));  // for another joiner
    joiner.link->Inject(NodeAddress(7), welcome(own, 0, true));      // to the host's own seat
    joiner.link->Inject(NodeAddress(7), welcome(own, 2, false));     // of other assets
    rig.Frame(1.0 / 60);
    EXPECT_FALSE(joiner.race->Joined());
    EXPECT_EQ(joiner.race->Counters().bad, 1u);
    joiner.link->Inject(NodeAddress(7), welcome(own, 2, true));
    rig.Frame(1.0 / 60);
    ASSERT_TRUE(joiner.race->Joined());
    EXPECT_EQ(joiner.race->OwnSeat(), 2);
    EXPECT_EQ(joiner.race->Room(), 345678);
    EXPECT_EQ(joiner.tick, 600);  // the host's tick; it runs on once a host state has come
    // Joined, its host is the address that welcomed it: the same welcome from elsewhere is a stranger's.
    joiner.link->Inject(NodeAddress(8), welcome(own, 3, true));
    rig.Frame(1.0 / 60);
    EXPECT_EQ(joiner.race->OwnSeat(), 2);
    EXPECT_EQ(joiner.race->Counters().strangers, 1u);
}

// ---- hostile packets ----

// A seeded mutator: flipped bits, bytes set, cut short or grown, the kind changed.
tNetPacket Mutate(const tNetPacket& in, uint32_t& seed) {
    tNetPacket p = in;
    int32_t n = 1 + int32_t(RandomIntBelow(seed, 4));
    for (int32_t k = 0; k < n; k++) {
        switch (RandomIntBelow(seed, 6)) {
            case 0:
                if (p.length) p.data[RandomIntBelow(seed, p.length)] ^= uint8_t(1u << RandomIntBelow(seed, 8));
                break;
            case 1:
                if (p.length) p.data[RandomIntBelow(seed, p.length)] = uint8_t(NextRandom(seed));
                break;
            case 2: p.length = uint16_t(RandomIntBelow(seed, p.length + 1u)); break;
            case 3: {
                uint16_t grow = uint16_t(std::min<uint32_t>(kNetPacketBytes, p.length + RandomIntBelow(seed, 40)));
                for (uint16_t i = p.length; i < grow; i++) p.data[i] = uint8_t(NextRandom(seed));
                p.length = grow;
                break;
            }
            case 4:
                if (p.length > 5) p.data[5] = uint8_t(1 + RandomIntBelow(seed, 17));
                break;
            default:
                // A number field set to an edge: all ones, or a float that is no number.
                if (p.length >= 28) {
                    uint32_t at = 24 + RandomIntBelow(seed, p.length - 27u);
                    uint32_t v = RandomIntBelow(seed, 2) ? 0xFFFFFFFFu : 0x7FC00000u;
                    std::memcpy(p.data + at, &v, 4);
                }
                break;
        }
    }
    return p;
}

// Packets of the kinds the race itself seldom sends, to give the mutator every kind.
std::vector<tNetPacket> RareKinds(uint32_t room, uint32_t hostId) {
    std::vector<tNetPacket> out;
    for (uint8_t kind : {1, 5, 6, 9, 10, 14, 15, 17}) {
        tNetMessage m;
        NetBeginMessage(m, tNetHeader{kind, 1, room, hostId, 100, 77});
        if (kind == 10) {
            m.PutDWord(77);
            m.PutText("Room full or race started", 32);
        }
        if (kind == 15) m.PutDWord(0x02020202);
        tNetPacket p;
        m.ToPacket(p);
        out.push_back(p);
    }
    return out;
}

// A race run with a hostile node on the network; the finishing times every peer has.
struct HostileRun {
    std::vector<std::vector<double>> finishes;
    uint32_t strangers = 0, bad = 0;
    bool over = false;
};

HostileRun RunRace(TestMachine& tm, int mode) {
    // mode 0: clean; 1: a stranger sends mutated copies of every packet it sees and the rare
    // kinds to everyone, from its own address; 2: the mutated copies come from the packets'
    // own senders.
    NetRig rig(tm);
    NetPeer& host = rig.Add(rig.Setup(true), 2);
    rig.Add(rig.Setup(false));
    testing_support::MemoryLink stranger(rig.net, 9);
    uint32_t seed = 1234567;
    std::vector<std::pair<tNetAddress, tNetPacket>> seen;
    // What goes over the wire once the race is under way, a few frames of it at a time (a
    // flood would only show that a peer reads a bounded number of packets a frame).
    rig.net.tap = [&](const tNetAddress& from, const tNetAddress&, const tNetPacket& p) {
        if (mode && host.race->StartTick() >= 0 && seen.size() < 64 && from != stranger.ownAddress)
            seen.push_back({from, p});
    };
    HostileRun out;
    int32_t frames = 0;
    out.over = rig.RunUntil([&] {
        if (mode && ++frames % 3 == 0 && host.race->StartTick() >= 0 && host.tick > host.race->StartTick()) {
            std::vector<tNetPacket> rare = RareKinds(uint32_t(host.race->Room()), 0);
            for (auto& [from, p] : seen) {
                tNetPacket bad = Mutate(p, seed);
                for (size_t i = 0; i < rig.size(); i++) {
                    if (mode == 1) rig[i].link->Inject(stranger.ownAddress, bad);
                    else if (from != rig[i].link->ownAddress) rig[i].link->Inject(from, bad);
                    if (mode == 1) rig[i].link->Inject(stranger.ownAddress, p);  // a replay, word for word
                }
            }
            for (const tNetPacket& p : rare)
                for (size_t i = 0; i < rig.size(); i++) rig[i].link->Inject(stranger.ownAddress, Mutate(p, seed));
            seen.clear();
        }
        return rig.AllOver();
    }, 90);
    for (size_t i = 0; i < rig.size(); i++) {
        out.finishes.push_back(Finishes(rig, rig[i]));
        out.strangers += rig[i].race->Counters().strangers;
        out.bad += rig[i].race->Counters().bad;
    }
    return out;
}

TEST_F(NetRaceTest, PacketsFromAStrangerChangeNoRace) {
    HostileRun clean = RunRace(tm_, 0);
    ASSERT_TRUE(clean.over);
    HostileRun hostile = RunRace(tm_, 1);
    ASSERT_TRUE(hostile.over);
    EXPECT_EQ(hostile.finishes, clean.finishes);
    EXPECT_GT(hostile.strangers, 1000u);
    EXPECT_EQ(clean.strangers + clean.bad, 0u);
}

TEST_F(NetRaceTest, MutatedPacketsFromThePeersCrashNothing) {
    // They may change the race (a peer cannot tell them from its peer's own), but every reader
    // checks what it reads: nothing crashes, and the checks are counted.
    HostileRun run = RunRace(tm_, 2);
    EXPECT_GT(run.bad, 1000u);
}

}  // namespace
