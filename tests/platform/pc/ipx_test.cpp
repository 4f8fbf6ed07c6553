// The IPX driver: detection, sockets, sends and listens through event control blocks in the
// first megabyte, with the packets on an in-process loopback network whose other node the test
// holds as another station.
#include "platform/pc/ipx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/host/loopnet.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Drives the IPX driver as a real-mode program would. Tests lay event control blocks and packet
// pieces in low memory, call the entry point with a function number in BX, then read back AL and
// the block's in-use and completion bytes. The packets travel over a loopback hub, where one node
// is attached to the machine and the peer is played by the test itself. Sends finish within their
// own call, while listens stay posted until a later driver call takes what has arrived. A socket
// must be open before a block can use it.
constexpr uint16_t kSeg = 0x2000;  // where the tests lay their blocks: 2000:0000
// Kept in host order. Blocks and packet headers carry it high byte first, as A1 37, so DX has to
// hold it swapped.
constexpr uint16_t kSocket = 0xA137;

// Real-mode addressing: the segment times 16 plus the offset, so At(0x100) is 0x20100.
uint32_t At(uint16_t offset) { return pc::Linear(kSeg, offset); }

// Calls the driver's entry point with function bx, ES = kSeg, SI and DI, DX.
pc::Regs Call(uint16_t bx, uint16_t si = 0, uint16_t di = 0, uint16_t dx = 0) {
    // The registers go in by reference, and the driver's answers come back in the same structure,
    // which is returned for the caller to look at.
    pc::Regs r;
    r.ebx = bx;
    r.es = kSeg;
    r.esi = si;
    r.edi = di;
    r.setDx(dx);
    // This is EXPECT and not ASSERT because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(pc::RealModeCall(pc::kIpxEntrySegment, pc::kIpxEntryOffset, r));
    return r;
}

// The shift to the left runs in int and spills past 16 bits, and the cast cuts that off: 0xA137
// becomes 0x37A1. Applied twice it gives the value back, so it serves both for what goes into DX
// and for what comes out.
uint16_t Swap(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

// An event control block at offset ecb with fragments of the given offsets and sizes.
void WriteEcb(uint16_t ecb, uint16_t socket, std::vector<std::pair<uint16_t, uint16_t>> fragments,
              pc::NetNode immediate = {}) {
    // The buffer grows with the fragment list and starts as zeros, so writing a block again also
    // clears the in-use and completion bytes left by an earlier call.
    std::vector<uint8_t> b(pc::kEcbFragments + fragments.size() * pc::kEcbFragmentBytes, 0);
    // The socket goes high byte first, unlike the fragment fields below, which are low byte first.
    b[pc::kEcbSocket] = uint8_t(socket >> 8);
    b[pc::kEcbSocket + 1] = uint8_t(socket);
    std::memcpy(&b[pc::kEcbImmediate], immediate.data(), 6);
    b[pc::kEcbFragmentCount] = uint8_t(fragments.size());
    for (size_t i = 0; i < fragments.size(); i++) {
        uint8_t* f = &b[pc::kEcbFragments + i * pc::kEcbFragmentBytes];
        // Six bytes for each fragment: offset, segment, size. A fragment at 0x200 of 6 bytes
        // becomes 00 02 00 20 06 00.
        f[0] = uint8_t(fragments[i].first);
        f[1] = uint8_t(fragments[i].first >> 8);
        f[2] = uint8_t(kSeg);
        f[3] = uint8_t(kSeg >> 8);
        f[4] = uint8_t(fragments[i].second);
        f[5] = uint8_t(fragments[i].second >> 8);
    }
    pc::WriteLow(At(ecb), b.data(), b.size());
}

// An IPX packet as a station sends it: header to (node, socket), then the data.
std::vector<uint8_t> Packet(pc::NetNode to, uint16_t socket, const std::string& data, pc::NetNode claimed = {}) {
    std::vector<uint8_t> p(30 + data.size(), 0);
    p[0] = p[1] = 0xFF;
    // The length counts the 30 header bytes too and goes high byte first: 3 bytes of data give 33,
    // stored as 00 21.
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[5] = 4;
    std::memcpy(&p[pc::kIpxDestNode], to.data(), 6);
    p[pc::kIpxDestSocket] = uint8_t(socket >> 8);
    p[pc::kIpxDestSocket + 1] = uint8_t(socket);
    // Whatever node the caller claims goes in as it is, zeros by default, so a test can tell
    // whether the driver replaced it.
    std::memcpy(&p[pc::kIpxSourceNode], claimed.data(), 6);
    p[pc::kIpxSourceSocket] = 0x12;
    p[pc::kIpxSourceSocket + 1] = 0x34;
    std::memcpy(&p[30], data.data(), data.size());
    return p;
}

class IpxDriver : public ::testing::Test {
protected:
    // Joining needs the hub already built, which holds because hub_ is declared before both nodes.
    IpxDriver() : own_(hub_.Join(40001)), peer_(hub_.Join(40002)) {
        tm_.machine().AttachNetwork(own_.get());
        std::string why;
        // No machine stands behind the peer, so the test has to open it by hand before it can
        // exchange packets.
        peer_->Open(why);
    }
    // The machine is given a plain pointer to the node. It is taken back here, while both still
    // exist, because the members are destroyed after this body.
    ~IpxDriver() override { tm_.machine().AttachNetwork(nullptr); }
    // Takes the socket in host order and gives AL alone. Passing 0 asks the driver to choose a
    // socket.
    uint8_t OpenSocket(uint16_t socket) { return Call(pc::kIpxOpenSocket, 0, 0, Swap(socket)).al(); }
    std::string Received(pc::NetNode* from = nullptr) {
        pc::NetNode f;
        std::vector<uint8_t> d;
        // Takes one packet from the peer's queue, and an empty string means that none was there.
        // The text includes the 30 header bytes, so callers look for the data from position 30.
        if (!peer_->Receive(f, d, 600)) return "";
        if (from) *from = f;
        return std::string(d.begin(), d.end());
    }
    host::LoopbackHub hub_;
    std::unique_ptr<host::LoopbackNode> own_, peer_;
    TestMachine tm_;
};

// Detection goes through the multiplex interrupt: AL = FFh says the driver is loaded, and ES:DI
// then holds its entry point. The first machine lives in its own block so that it is gone before
// the one without IPX is built.
TEST(IpxDetect, MultiplexAnswersWithTheEntryPointOnlyWhereLoaded) {
    {
        TestMachine tm;
        pc::Regs r;
        r.setAx(pc::kIpxDetect);
        pc::RealModeInt(0x2F, r);
        EXPECT_EQ(r.al(), 0xFF);
        EXPECT_EQ(r.es, pc::kIpxEntrySegment);
        EXPECT_EQ(r.edi, pc::kIpxEntryOffset);
    }
    TestMachine tm(pc::Profile::WithoutIpx());
    pc::Regs r;
    r.setAx(pc::kIpxDetect);
    pc::RealModeInt(0x2F, r);
    EXPECT_EQ(r.al(), 0x00);
    // With no driver loaded nothing answers at the entry address, and the call itself reports
    // failure.
    EXPECT_FALSE(pc::RealModeCall(pc::kIpxEntrySegment, pc::kIpxEntryOffset, r));
}

TEST_F(IpxDriver, SocketsOpenOnceAndDynamicOnesAreHandedOut) {
    pc::Regs r = Call(pc::kIpxOpenSocket, 0, 0, Swap(kSocket));
    EXPECT_EQ(r.al(), pc::kIpxOk);
    EXPECT_EQ(r.dx(), Swap(kSocket));
    // A second open of the same socket gets its own code, so a program can tell a clash from a
    // full table.
    EXPECT_EQ(OpenSocket(kSocket), pc::kIpxSocketOpen);
    r = Call(pc::kIpxOpenSocket, 0, 0, 0);
    EXPECT_EQ(r.al(), pc::kIpxOk);
    // The chosen socket comes back in DX in swapped order, so it must be swapped before it is
    // compared with the lower bound.
    EXPECT_GE(Swap(r.dx()), 0x4000);
    Call(pc::kIpxCloseSocket, 0, 0, Swap(kSocket));
    // Opening succeeds again because the close released the number.
    EXPECT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    while (tm_.machine().ipx()->OpenSockets() < pc::kIpxMostSockets) ASSERT_EQ(OpenSocket(0), pc::kIpxOk);
    // The loop above fills whatever places are left by asking for chosen sockets. Its ASSERT ends
    // the test at the first failed open, where the loop would otherwise spin without the count
    // rising.
    EXPECT_EQ(OpenSocket(0), pc::kIpxSocketTableFull);
}

// Two ways to have no network: nothing attached at all, and a node attached that refuses to open.
// Programs see the table-full code in both, and the console text tells them apart.
TEST(IpxNoNetwork, SocketsFailAndTheReasonIsSaidOnce) {
    for (bool refusing : {false, true}) {
        TestMachine tm;
        host::LoopbackHub hub;
        auto node = hub.Join(40003);
        node->RefuseOpen("UDP 127.0.0.1:40003: Address already in use");
        if (refusing) tm.machine().AttachNetwork(node.get());
        EXPECT_EQ(Call(pc::kIpxOpenSocket, 0, 0, Swap(kSocket)).al(), pc::kIpxSocketTableFull);
        // The second try fails like the first but must add no second line to the console.
        EXPECT_EQ(Call(pc::kIpxOpenSocket, 0, 0, Swap(kSocket)).al(), pc::kIpxSocketTableFull);
        EXPECT_EQ(tm.console.text, refusing ? "IPX: UDP 127.0.0.1:40003: Address already in use\n"
                                            : "IPX: no network is attached to this machine\n");
        // The node is declared after the machine and so destroyed before it. Detaching here keeps
        // the machine from holding a pointer to a node that is gone.
        tm.machine().AttachNetwork(nullptr);
    }
}

TEST_F(IpxDriver, SendGathersFragmentsAndStampsTheSource) {
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    // Header in one fragment, data in two more; the immediate address is the peer's node.
    std::vector<uint8_t> header = Packet(peer_->Node(), kSocket, "");
    pc::WriteLow(At(0x100), header.data(), 30);
    pc::WriteLow(At(0x200), "hello ", 6);
    pc::WriteLow(At(0x300), "world", 5);
    // The pieces make one packet in list order: 30 + 6 + 5 = 41 bytes.
    WriteEcb(0, kSocket, {{0x100, 30}, {0x200, 6}, {0x300, 5}}, peer_->Node());
    Call(pc::kIpxSendPacket, 0);
    // The send is complete when the call returns, with no relinquish needed.
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), 0);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbCompletion)), pc::kEcbDone);
    pc::NetNode from;
    std::string got = Received(&from);
    ASSERT_EQ(got.size(), 41u);
    EXPECT_EQ(got.substr(30), "hello world");
    // The header was built with no data and said 30, so the 41 found here was written by the
    // driver from the fragment sizes.
    EXPECT_EQ(uint8_t(got[2]) << 8 | uint8_t(got[3]), 41);
    EXPECT_EQ(from, own_->Node());
    EXPECT_EQ(std::memcmp(&got[pc::kIpxSourceNode], own_->Node().data(), 6), 0);
    // The header carried 0x1234 as its source socket, and the driver put the block's socket over
    // it.
    EXPECT_EQ(uint8_t(got[pc::kIpxSourceSocket]) << 8 | uint8_t(got[pc::kIpxSourceSocket + 1]), kSocket);

    // Malformed blocks: no fragment, a packet shorter than its header, a closed socket.
    struct Bad {
        const char* name;
        uint16_t socket;
        std::vector<std::pair<uint16_t, uint16_t>> fragments;
        uint8_t completion;
    };
    // Each row breaks one rule: 29 bytes is one short of a header, 300 + 277 = 577 is one byte too
    // long, and nine fragments of 30 make only 270 bytes, so it is their number that is refused.
    // The last row is well formed and fails for its socket alone, with a different code.
    const Bad bad[] = {{"no fragment", kSocket, {}, pc::kEcbMalformed},
                       {"shorter than the header", kSocket, {{0x100, 29}}, pc::kEcbMalformed},
                       {"longer than a packet", kSocket, {{0x100, 300}, {0x400, 277}}, pc::kEcbMalformed},
                       {"nine fragments", kSocket, std::vector<std::pair<uint16_t, uint16_t>>(9, {0x100, 30}),
                        pc::kEcbMalformed},
                       {"socket not open", 0x5555, {{0x100, 30}}, pc::kEcbFailed}};
    for (const Bad& b : bad) {
        WriteEcb(0x800, b.socket, b.fragments, peer_->Node());
        Call(pc::kIpxSendPacket, 0x800);
        EXPECT_EQ(pc::PeekB(At(0x800 + pc::kEcbCompletion)), b.completion) << b.name;
        EXPECT_EQ(pc::PeekB(At(0x800 + pc::kEcbInUse)), 0) << b.name;
        // A refused block must put nothing on the network, not even a part of the packet.
        EXPECT_EQ(Received(), "") << b.name;
    }
}

TEST_F(IpxDriver, ABroadcastReachesEveryStationTheSenderToo) {
    auto third = hub_.Join(40004);
    std::string why;
    third->Open(why);
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    std::vector<uint8_t> p = Packet(pc::kBroadcastNode, kSocket, "all");
    pc::WriteLow(At(0x100), p.data(), p.size());
    WriteEcb(0, kSocket, {{0x100, uint16_t(p.size())}}, pc::kBroadcastNode);
    Call(pc::kIpxSendPacket, 0);
    EXPECT_EQ(Received().substr(30), "all");
    EXPECT_EQ(third->Waiting(), 1u);
    // The sender's own copy is still in its node's queue, as the send call did not take it in.
    EXPECT_EQ(own_->Waiting(), 1u);
}

TEST_F(IpxDriver, ListensTakeArrivedPacketsInTheOrderPosted) {
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    // The header and the data land apart: 35 bytes arrive, 30 go to 0x100 and the 5 left over go
    // to 0x200.
    WriteEcb(0x000, kSocket, {{0x100, 30}, {0x200, 8}});
    WriteEcb(0x040, kSocket, {{0x300, 542}});
    EXPECT_EQ(Call(pc::kIpxListen, 0x000).al(), pc::kIpxOk);
    EXPECT_EQ(Call(pc::kIpxListen, 0x040).al(), pc::kIpxOk);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), pc::kEcbListening);
    // The first claims to come from another node: the driver names the real sender.
    std::vector<uint8_t> a = Packet(own_->Node(), kSocket, "first", pc::NetNode{10, 0, 0, 9, 1, 2});
    std::vector<uint8_t> b = Packet(own_->Node(), kSocket, "second");
    peer_->Send(own_->Node(), a.data(), a.size());
    peer_->Send(own_->Node(), b.data(), b.size());
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), pc::kEcbListening);  // nothing moves until the driver is called
    // One call takes in both waiting packets and completes both listens.
    Call(pc::kIpxRelinquish);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), 0);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbCompletion)), pc::kEcbDone);
    char data[6] = {};
    pc::ReadLow(At(0x200), data, 5);
    EXPECT_STREQ(data, "first");
    uint8_t source[6], immediate[6];
    pc::ReadLow(At(0x100 + pc::kIpxSourceNode), source, 6);
    pc::ReadLow(At(pc::kEcbImmediate), immediate, 6);
    EXPECT_EQ(std::memcmp(source, peer_->Node().data(), 6), 0);
    // The block's immediate address was zero when posted. The driver fills in the real sender, so
    // a program can reply straight to it.
    EXPECT_EQ(std::memcmp(immediate, peer_->Node().data(), 6), 0);
    EXPECT_EQ(pc::PeekB(At(0x040 + pc::kEcbInUse)), 0);
    char second[7] = {};
    pc::ReadLow(At(0x300 + 30), second, 6);
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(tm_.machine().ipx()->Dropped(), 0u);
}

TEST_F(IpxDriver, PacketsNoListenCanTakeAreDroppedOrRefused) {
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    // Room for 30 bytes of header and 10 of data, which decides the last case of this test.
    WriteEcb(0x000, kSocket, {{0x100, 40}});
    ASSERT_EQ(Call(pc::kIpxListen, 0x000).al(), pc::kIpxOk);
    // Another socket, a header whose length lies, and a datagram shorter than a header.
    std::vector<uint8_t> other = Packet(own_->Node(), 0x4444, "x");
    std::vector<uint8_t> lying = Packet(own_->Node(), kSocket, "abc");
    // The length goes from 33 to 34, one more than the datagram holds.
    lying[3] += 1;
    std::vector<uint8_t> stub(12, 0);
    for (auto* p : {&other, &lying, &stub}) peer_->Send(own_->Node(), p->data(), p->size());
    Call(pc::kIpxRelinquish);
    EXPECT_EQ(tm_.machine().ipx()->Dropped(), 3u);
    // The three dropped packets must not use up the listen, which still waits for a good one.
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), pc::kEcbListening);
    // A packet larger than the listen's fragments ends it with the malformed code.
    std::vector<uint8_t> big = Packet(own_->Node(), kSocket, std::string(11, 'z'));
    // 30 + 11 = 41 bytes against room for 40. This packet is meant for the listen, so it ends the
    // listen instead of being passed over.
    peer_->Send(own_->Node(), big.data(), big.size());
    Call(pc::kIpxRelinquish);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), 0);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbCompletion)), pc::kEcbMalformed);
}

TEST_F(IpxDriver, CancelAndCloseEndListens) {
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    WriteEcb(0x000, kSocket, {{0x100, 542}});
    WriteEcb(0x040, kSocket, {{0x300, 542}});
    Call(pc::kIpxListen, 0x000);
    Call(pc::kIpxListen, 0x040);
    EXPECT_EQ(Call(pc::kIpxCancelEvent, 0x000).al(), pc::kIpxOk);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbCompletion)), pc::kEcbCancelled);
    EXPECT_EQ(pc::PeekB(At(pc::kEcbInUse)), 0);
    // The block is no longer in use after the first cancel, so the second has nothing to end and
    // says so.
    EXPECT_EQ(Call(pc::kIpxCancelEvent, 0x000).al(), pc::kIpxNotInUse);
    Call(pc::kIpxCloseSocket, 0, 0, Swap(kSocket));
    // The second listen was never cancelled by itself. Closing its socket ends it with the same
    // code, so no block stays posted on a closed socket.
    EXPECT_EQ(pc::PeekB(At(0x040 + pc::kEcbInUse)), 0);
    EXPECT_EQ(pc::PeekB(At(0x040 + pc::kEcbCompletion)), pc::kEcbCancelled);
    // A listen on a socket that is not open fails at once.
    EXPECT_EQ(Call(pc::kIpxListen, 0x040).al(), pc::kIpxSocketNotOpen);
    EXPECT_EQ(pc::PeekB(At(0x040 + pc::kEcbInUse)), 0);
}

TEST_F(IpxDriver, AddressAndLocalTarget) {
    ASSERT_EQ(OpenSocket(kSocket), pc::kIpxOk);
    Call(pc::kIpxGetAddress, 0x500);
    uint8_t answer[10];
    pc::ReadLow(At(0x500), answer, 10);
    // The answer is 4 bytes of network number, zero here, then the 6-byte node. That node is the
    // IPv4 address followed by the port, high byte first: 40001 is 9C 41.
    const uint8_t want[10] = {0, 0, 0, 0, 127, 0, 0, 1, 40001 >> 8, 40001 & 255};
    EXPECT_EQ(std::memcmp(answer, want, 10), 0);
    // Network, node and socket in 4 + 6 + 2 bytes. The node is the peer's, as 9C 42 is port 40002.
    uint8_t address[12] = {0, 0, 0, 0, 127, 0, 0, 1, 0x9C, 0x42, 0xA1, 0x37};
    pc::WriteLow(At(0x600), address, 12);
    pc::Regs r = Call(pc::kIpxGetLocalTarget, 0x600, 0x700);
    EXPECT_EQ(r.al(), pc::kIpxOk);
    uint8_t immediate[6];
    pc::ReadLow(At(0x700), immediate, 6);
    // On the same network the target is reached directly, so the immediate address is the
    // destination node itself, the 6 bytes after the network number.
    EXPECT_EQ(std::memcmp(immediate, address + 4, 6), 0);
    address[0] = 1;  // another network: no router
    pc::WriteLow(At(0x600), address, 12);
    EXPECT_EQ(Call(pc::kIpxGetLocalTarget, 0x600, 0x700).al(), pc::kIpxNoPath);
}

}  // namespace
