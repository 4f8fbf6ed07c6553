// Network links: the IPX link on a virtual PC whose driver's network is an in-process loopback
// (another node of it plays the other station), and the lag link over a link of the test's own
// with a clock the test moves.
#include "game/net/qvnetlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "platform/host/loopnet.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/ipx.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The peer's socket goes into packets high byte first, as 0x12 then 0x34. FromPeer and PeerAddress
// must write it alike, or the sender a link reports would not compare equal to PeerAddress().
constexpr uint16_t kPeerSocket = 0x1234;

// The copy has no bounds check, so the string must fit the packet's data; the longest one passed
// in these tests is 512 bytes.
tNetPacket PacketOf(const std::string& s) {
    tNetPacket p;
    p.length = uint16_t(s.size());
    std::memcpy(p.data, s.data(), s.size());
    return p;
}

// An IPX packet from the peer station to (node, socket).
std::vector<uint8_t> FromPeer(const tNetAddress& to, size_t dataBytes, char fill) {
    // The fill is meant for the data alone: the next line clears the 30 header bytes again, and
    // the fields not set below stay zero.
    std::vector<uint8_t> p(30 + dataBytes, uint8_t(fill));
    std::memset(p.data(), 0, 30);
    // The length counts header and data, high byte first: 546 data bytes make 576, stored as 2 and
    // 64.
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[5] = 4;
    // Twelve bytes in the order of the IPX header: network (4), node (6), socket (2). The source
    // socket follows at 28, while the source node at 22 to 27 is left zero here.
    std::memcpy(&p[6], to.bytes.data(), 12);
    p[28] = kPeerSocket >> 8;
    p[29] = kPeerSocket & 255;
    return p;
}

// The machine under test owns one station of the hub and the test plays the other by hand. The
// members' order matters: the hub is built before the nodes that join it and destroyed after them.
class IpxLinkTest : public ::testing::Test {
protected:
    IpxLinkTest() : own_(hub_.Join(40011)), peer_(hub_.Join(40012)) {
        tm_.machine().AttachNetwork(own_.get());
        std::string why;
        peer_->Open(why);
    }
    // Detaches while machine and node both still exist, since the machine was given only a bare
    // pointer to the node.
    ~IpxLinkTest() override { tm_.machine().AttachNetwork(nullptr); }
    // Takes one packet off the peer's queue and strips its header. An empty result means that
    // nothing came, that the packet was shorter than a header, or that it carried no data.
    std::string PeerGot() {
        pc::NetNode from;
        std::vector<uint8_t> d;
        if (!peer_->Receive(from, d, 600) || d.size() < 30) return "";
        return std::string(d.begin() + 30, d.end());
    }
    // Same twelve-byte layout as in FromPeer: the network bytes 0 to 3 keep their default, the
    // node fills 4 to 9, the socket 10 and 11.
    tNetAddress PeerAddress() const {
        tNetAddress a;
        std::memcpy(a.bytes.data() + 4, peer_->Node().data(), 6);
        a.bytes[10] = kPeerSocket >> 8;
        a.bytes[11] = kPeerSocket & 255;
        return a;
    }
    host::LoopbackHub hub_;
    std::unique_ptr<host::LoopbackNode> own_, peer_;
    TestMachine tm_;
};

TEST_F(IpxLinkTest, OpensWithItsAddressAndSendsUpToTheLimit) {
    tIPXLink link(kRaceSocket);
    ASSERT_EQ(link.ErrorText(), "");
    // The node is the station's IP address and port: 40011 is 156 * 256 + 75, so its last two
    // bytes are 156 and 75. The final pair is the link's socket.
    const uint8_t own[12] = {0, 0, 0, 0, 127, 0, 0, 1, 40011 >> 8, 40011 & 255, 0xA1, 0x37};
    EXPECT_EQ(std::memcmp(link.ownAddress.bytes.data(), own, 12), 0);
    const uint8_t broadcast[12] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0x37};
    EXPECT_EQ(std::memcmp(link.broadcastAddress.bytes.data(), broadcast, 12), 0);

    tNetPacket full = PacketOf(std::string(512, 'f'));
    EXPECT_TRUE(link.Send(PeerAddress(), full));
    EXPECT_EQ(PeerGot(), std::string(512, 'f'));
    // Only the length is set, as the refusal must rest on it alone. A packet over the limit counts
    // neither as sent nor as an error nor as busy.
    tNetPacket over;
    over.length = 513;
    EXPECT_FALSE(link.Send(PeerAddress(), over));
    EXPECT_EQ(link.sent, 1u);
    EXPECT_EQ(link.errors + link.busy, 0u);
}

TEST_F(IpxLinkTest, ReceivesFromOthersButNotItsOwnBroadcast) {
    tIPXLink link(kRaceSocket);
    ASSERT_EQ(link.ErrorText(), "");
    // The broadcast must reach the peer but not come back: the first Receive below has to give the
    // peer's packet, and the received count has to stay at 1.
    EXPECT_TRUE(link.Send(link.broadcastAddress, PacketOf("me")));
    EXPECT_EQ(PeerGot(), "me");
    std::vector<uint8_t> p = FromPeer(link.ownAddress, 5, 'p');
    peer_->Send(own_->Node(), p.data(), p.size());
    tNetAddress from;
    tNetPacket got;
    ASSERT_TRUE(link.Receive(from, got));
    EXPECT_EQ(from, PeerAddress());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got.data), got.length), "ppppp");
    EXPECT_FALSE(link.Receive(from, got));
    EXPECT_EQ(link.received, 1u);
    // More packets than listens at once: sixteen wait in the slots, the rest come later.
    for (int i = 0; i < 20; i++) {
        // Each packet carries one letter, 'a' to 't', so that the string collected below shows a
        // loss, a repeat or a change of order.
        p = FromPeer(link.ownAddress, 1, char('a' + i));
        peer_->Send(own_->Node(), p.data(), p.size());
    }
    std::string order;
    while (link.Receive(from, got)) order += char(got.data[0]);
    EXPECT_EQ(order, "abcdefghijklmnopqrst");
}

TEST_F(IpxLinkTest, AnOversizedPacketCountsAnErrorAndTheSlotListensAgain) {
    tIPXLink link(kRaceSocket);
    std::vector<uint8_t> big = FromPeer(link.ownAddress, 546, 'b');
    peer_->Send(own_->Node(), big.data(), big.size());
    tNetAddress from;
    tNetPacket got;
    EXPECT_FALSE(link.Receive(from, got));
    EXPECT_EQ(link.errors, 1u);
    std::vector<uint8_t> p = FromPeer(link.ownAddress, 3, 'k');
    peer_->Send(own_->Node(), p.data(), p.size());
    EXPECT_TRUE(link.Receive(from, got));
}

TEST_F(IpxLinkTest, AllSendSlotsBusyRefusesAndCounts) {
    tIPXLink link(kRaceSocket);
    // A fresh machine gives the link's block the first DOS segment; the send slots are 16..31.
    for (int slot = 16; slot < 32; slot++) pc::PokeB(pc::Linear(0x1000, uint16_t(slot * 584 + 8)), 0xFF);
    // Byte 8 of each send slot is its in-use flag, which the loop set for all sixteen. The refused
    // packet must not reach the network either.
    EXPECT_FALSE(link.Send(PeerAddress(), PacketOf("x")));
    EXPECT_EQ(link.busy, 1u);
    EXPECT_EQ(PeerGot(), "");
    // Frees just the last slot, at offset 31 * 584 + 8 = 18112, so Send has to search through to
    // the end. These offsets must follow any change to the slot layout.
    pc::PokeB(pc::Linear(0x1000, uint16_t(31 * 584 + 8)), 0);
    EXPECT_TRUE(link.Send(PeerAddress(), PacketOf("y")));
    EXPECT_EQ(PeerGot(), "y");
}

TEST_F(IpxLinkTest, FailuresSetTheErrorTextAndRefuseTraffic) {
    {
        tIPXLink first(kRaceSocket);
        // The first link still holds the socket, so the second fails to open; from then on it must
        // refuse traffic both ways.
        tIPXLink second(kRaceSocket);
        EXPECT_EQ(second.ErrorText(), "IPX: socket unavailable");
        EXPECT_FALSE(second.Send(PeerAddress(), PacketOf("no")));
        tNetAddress from;
        tNetPacket got;
        EXPECT_FALSE(second.Receive(from, got));
    }
    // Both gone: the socket was closed and the blocks given back.
    EXPECT_EQ(tm_.machine().ipx()->OpenSockets(), 0u);
    {
        std::vector<pc::dpmi::DosBlock> hog;
        pc::dpmi::DosBlock b;
        while (pc::dpmi::AllocDosMemory(16384, b)) hog.push_back(b);
        tIPXLink starved(kRaceSocket);
        EXPECT_EQ(starved.ErrorText(), "IPX: no conventional memory");
        // The memory goes back before the last link opens. That link's success also shows that the
        // starved one left no socket open.
        for (const auto& h : hog) pc::dpmi::FreeDosMemory(h.selector);
    }
    tIPXLink again(kRaceSocket);
    EXPECT_EQ(again.ErrorText(), "");
}

TEST(IpxLinkMissing, NoDriverNoNetwork) {
    {
        TestMachine tm(pc::Profile::WithoutIpx());
        EXPECT_FALSE(IPXInstalled());
        tIPXLink link(kRaceSocket);
        EXPECT_EQ(link.ErrorText(), "IPX not installed (load the NIC and IPX driver first)");
    }
    // This machine has the driver, but the test attaches no network to it: the installed check
    // passes and opening the socket is what fails.
    TestMachine tm;
    EXPECT_TRUE(IPXInstalled());
    tIPXLink link(kRaceSocket);
    EXPECT_EQ(link.ErrorText(), "IPX: socket unavailable");
}

// ---- the lag link ----

// A link of the test's own: what is sent is kept, what the test queues is received.
class TestLink : public tNetLink {
public:
    bool Send(const tNetAddress&, const tNetPacket& p) override {
        sentTimes.push_back({*now, std::string(reinterpret_cast<const char*>(p.data), p.length)});
        return true;
    }
    bool Receive(tNetAddress& from, tNetPacket& p) override {
        if (incoming.empty()) return false;
        from = tNetAddress();
        p = PacketOf(incoming.front());
        incoming.pop_front();
        return true;
    }
    // Borrowed clock, which must be set before the first Send reads it.
    double* now = nullptr;
    std::vector<std::pair<double, std::string>> sentTimes;
    std::deque<std::string> incoming;
};

struct LagRig {
    double now = 0;
    // Not owned: the link belongs to lag, so this pointer is good only as long as lag lives.
    TestLink* inner;
    std::unique_ptr<tLagLink> lag;
    explicit LagRig(int32_t rttMs) {
        auto link = std::make_unique<TestLink>();
        inner = link.get();
        inner->now = &now;
        link->ownAddress.bytes[0] = 7;
        // The callback captures this and the inner link points at now, so a rig must stay where it
        // was built.
        lag = std::make_unique<tLagLink>(std::move(link), rttMs, [this] { return now; });
    }
    // Receive also passes on outgoing packets that have come due, so the tests call Take after
    // moving the clock even when they expect nothing back.
    std::string Take() {
        tNetAddress a;
        tNetPacket p;
        return lag->Receive(a, p) ? std::string(reinterpret_cast<char*>(p.data), p.length) : "";
    }
};

// With a round trip of 100 ms each way takes 50: "out", sent at 0, leaves at 0.050 and not at
// 0.049; "in", picked up at 0.050, arrives at 0.1.
TEST(LagLink, HoldsEachWayForHalfTheRoundTrip) {
    LagRig rig(100);
    EXPECT_EQ(rig.lag->ownAddress.bytes[0], 7);
    EXPECT_TRUE(rig.lag->Send(tNetAddress(), PacketOf("out")));
    rig.now = 0.049;
    rig.Take();
    EXPECT_TRUE(rig.inner->sentTimes.empty());
    rig.now = 0.050;
    rig.Take();
    ASSERT_EQ(rig.inner->sentTimes.size(), 1u);
    EXPECT_EQ(rig.inner->sentTimes[0].second, "out");
    EXPECT_EQ(rig.lag->sent, 1u);
    rig.inner->incoming.push_back("in");
    EXPECT_EQ(rig.Take(), "");  // taken from the inner link now, due 50 ms later
    rig.now = 0.0999;
    EXPECT_EQ(rig.Take(), "");
    rig.now = 0.1;
    EXPECT_EQ(rig.Take(), "in");
    EXPECT_EQ(rig.lag->received, 1u);
}

TEST(LagLink, BadPacketsAreDroppedOrLate) {
    LagRig drop(100);
    drop.lag->badPercent = 100;
    // Send reports success for a dropped packet too; only the dropped count tells of it.
    EXPECT_TRUE(drop.lag->Send(tNetAddress(), PacketOf("gone")));
    drop.now = 5;
    EXPECT_EQ(drop.Take(), "");
    EXPECT_TRUE(drop.inner->sentTimes.empty());
    EXPECT_EQ(drop.lag->dropped, 1u);

    LagRig late(100);
    late.lag->badPercent = 100;
    late.lag->mode = lmLate;
    late.lag->Send(tNetAddress(), PacketOf("slow"));
    // A late packet waits half a second on top of its 50 ms, so it is due at 0.55.
    late.now = 0.549;
    late.Take();
    EXPECT_TRUE(late.inner->sentTimes.empty());
    late.now = 0.55;
    late.Take();
    EXPECT_EQ(late.inner->sentTimes.size(), 1u);
    EXPECT_EQ(late.lag->late, 1u);

    // Some in between: about the share asked for, the same every run (the generator's seed).
    LagRig some(0);
    some.lag->badPercent = 10;
    for (int i = 0; i < 1000; i++) some.lag->Send(tNetAddress(), PacketOf("p"));
    EXPECT_GT(some.lag->dropped, 70u);
    EXPECT_LT(some.lag->dropped, 130u);
    // A second link must drop exactly as many, so each link has to start its generator from the
    // same seed and not share its state.
    LagRig again(0);
    again.lag->badPercent = 10;
    for (int i = 0; i < 1000; i++) again.lag->Send(tNetAddress(), PacketOf("p"));
    EXPECT_EQ(again.lag->dropped, some.lag->dropped);
    EXPECT_STREQ(LagEventName(lmDrop), "dropped");
    EXPECT_STREQ(LagEventName(lmLate), "late");
}

TEST(LagLink, EqualDueTimesKeepTheirOrderAndAFullQueueRefuses) {
    LagRig rig(100);
    for (int i = 0; i < tLagLink::kQueueEntries; i++)
        ASSERT_TRUE(rig.lag->Send(tNetAddress(), PacketOf(std::to_string(i))));
    // The clock has not moved, so nothing has left the queue; the extra packet is refused and
    // counted as busy.
    EXPECT_FALSE(rig.lag->Send(tNetAddress(), PacketOf("over")));
    EXPECT_EQ(rig.lag->busy, 1u);
    rig.now = 1;
    // One call must send everything that is due. All entries share the due time 0.05, so sorting
    // by time alone would not ensure the order checked below.
    rig.Take();
    ASSERT_EQ(rig.inner->sentTimes.size(), size_t(tLagLink::kQueueEntries));
    for (int i = 0; i < tLagLink::kQueueEntries; i++)
        EXPECT_EQ(rig.inner->sentTimes[size_t(i)].second, std::to_string(i));
}

}  // namespace
