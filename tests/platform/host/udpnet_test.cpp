// The UDP network under the IPX driver: its two variables, and datagrams and broadcasts between
// two networks on 127.0.0.1.
#include "platform/host/udpnet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/testmachine.h"

namespace {

TEST(UdpPlan, VariablesAreReadOrRefused) {
    host::UdpPlan plan;
    std::string error;
    // Null stands for a variable that is not set, and gives the defaults: any local address, and
    // one broadcast target, 255.255.255.255.
    ASSERT_TRUE(host::ParseUdpPlan(nullptr, nullptr, plan, error));
    EXPECT_EQ(plan.own.address, 0u);
    EXPECT_EQ(plan.own.port, 41271);
    ASSERT_EQ(plan.broadcast.size(), 1u);
    EXPECT_EQ(plan.broadcast[0].address, 0xFFFFFFFFu);

    // The same plan is filled again. The range gives four targets, 5000 to 5003, and the single
    // address a fifth; a size of 5 also shows that the default target was replaced, not added to.
    ASSERT_TRUE(host::ParseUdpPlan("127.0.0.1:5000", "127.0.0.1:5000-5003,10.0.0.255:7", plan, error)) << error;
    EXPECT_EQ(plan.own.address, 0x7F000001u);
    EXPECT_EQ(plan.own.port, 5000);
    ASSERT_EQ(plan.broadcast.size(), 5u);
    EXPECT_EQ(plan.broadcast[3].port, 5003);
    EXPECT_EQ(plan.broadcast[4].address, 0x0A0000FFu);
    EXPECT_EQ(plan.broadcast[4].port, 7);

    struct Bad {
        const char* own;
        const char* broadcast;
        // How the message must begin; the rest of its wording is left open here.
        const char* start;
    };
    // The own address takes one port from 1 to 65535 and no range. An empty broadcast list is
    // refused, unlike a null one, and so are a range running backwards, one of 65 ports (1000 to
    // 1064) and the empty entry after a trailing comma.
    const Bad bad[] = {{"127.0.0.1", nullptr, "QUORVEX_IPX=127.0.0.1: want ADDRESS:PORT"},
                       {"localhost:5000", nullptr, "QUORVEX_IPX=localhost:5000: want"},
                       {"127.0.0.1:0", nullptr, "QUORVEX_IPX=127.0.0.1:0: want"},
                       {"127.0.0.1:65536", nullptr, "QUORVEX_IPX=127.0.0.1:65536: want"},
                       {"127.0.0.1:5000-5001", nullptr, "QUORVEX_IPX=127.0.0.1:5000-5001: want"},
                       {nullptr, "", "QUORVEX_IPX_BROADCAST=: want"},
                       {nullptr, "127.0.0.1:9-8", "QUORVEX_IPX_BROADCAST=127.0.0.1:9-8: want"},
                       {nullptr, "127.0.0.1:1000-1064", "QUORVEX_IPX_BROADCAST=127.0.0.1:1000-1064: want"},
                       {nullptr, "127.0.0.1:5,", "QUORVEX_IPX_BROADCAST=127.0.0.1:5,: want"}};
    for (const Bad& b : bad) {
        // Cleared so that a refusal without a message shows as empty, not as the last case's text.
        error.clear();
        EXPECT_FALSE(host::ParseUdpPlan(b.own, b.broadcast, plan, error)) << b.start;
        EXPECT_EQ(error.rfind(b.start, 0), 0u) << error;
    }
}

TEST(UdpPlan, ABadVariableStopsBeforeTheProgram) {
    testing_support::ScratchFolder dir;
    auto r = testing_support::RunProgram(QUORVEX_KEYPROBE, {}, dir.path(),
                                         {{"QUORVEX_HOST", "headless"}, {"QUORVEX_IPX", "127.0.0.1"}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "QUORVEX_IPX=127.0.0.1: want ADDRESS:PORT, an IPv4 address and a port 1 to 65535\n");
    EXPECT_EQ(r.out, "");
}

// Two neighbouring ports of 127.0.0.1 that nothing holds now.
uint16_t FreePortPair() {
    // Seeded from the process id, so that test processes running side by side try different ports.
    std::mt19937 random(static_cast<unsigned>(getpid()) * 2654435761u);
    for (int tries = 0; tries < 200; tries++) {
        // From 20000 to 49999, so the second port is at most 50000 and cannot wrap.
        uint16_t base = static_cast<uint16_t>(20000 + random() % 30000);
        bool free = true;
        for (int i = 0; i < 2 && free; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + i));
            // A bind that succeeds proves the port free, and closing the socket gives it back at
            // once for the test to open. A failed socket call fails here too and counts as not
            // free.
            free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
        }
        if (free) return base;
    }
    // Zero tells the caller that 200 tries found no pair.
    return 0;
}

// Asks up to 200 times with 5 ms between, about a second in all, and returns as soon as a datagram
// comes.
bool ReceiveWithin(host::UdpNetwork& net, pc::NetNode& from, std::vector<uint8_t>& data, size_t most = 600) {
    for (int i = 0; i < 200; i++) {
        if (net.Receive(from, data, most)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(UdpNetwork, DatagramsAndBroadcastsOnLoopback) {
    uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    // Both plans broadcast to the same two ports, so a broadcast from either network reaches both.
    std::string range = "127.0.0.1:" + std::to_string(base) + "-" + std::to_string(base + 1);
    host::UdpPlan planA, planB;
    std::string error;
    ASSERT_TRUE(host::ParseUdpPlan(("127.0.0.1:" + std::to_string(base)).c_str(), range.c_str(), planA, error));
    ASSERT_TRUE(host::ParseUdpPlan(("127.0.0.1:" + std::to_string(base + 1)).c_str(), range.c_str(), planB, error));
    host::UdpNetwork a(planA), b(planB);
    std::string why;
    ASSERT_TRUE(a.Open(why)) << why;
    // Both are open before anything is sent, because UDP drops a datagram for a port that nobody
    // holds.
    ASSERT_TRUE(b.Open(why)) << why;
    // A node is the four address bytes and then the port, high byte first: port 20001 ends in
    // 0x4E, 0x21.
    const pc::NetNode nodeA{127, 0, 0, 1, uint8_t(base >> 8), uint8_t(base)};
    EXPECT_EQ(a.Node(), nodeA);

    const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(a.Send(b.Node(), hello, 5));
    pc::NetNode from;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReceiveWithin(b, from, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
    EXPECT_EQ(from, nodeA);

    // A broadcast goes to every port of the range, the sender's own too.
    ASSERT_TRUE(b.Send(pc::kBroadcastNode, hello, 3));
    ASSERT_TRUE(ReceiveWithin(a, from, got));
    EXPECT_EQ(from, b.Node());
    ASSERT_TRUE(ReceiveWithin(b, from, got));
    // Three bytes, to tell the broadcast from the five of the earlier "hello".
    EXPECT_EQ(std::string(got.begin(), got.end()), "hel");

    // A datagram longer than the most asked for is left out; the next one comes.
    std::vector<uint8_t> big(700, 1);
    a.Send(b.Node(), big.data(), big.size());
    a.Send(b.Node(), hello, 2);
    ASSERT_TRUE(ReceiveWithin(b, from, got, 576));
    // Two bytes show that the 700 were passed over, not cut to 576 and handed on.
    EXPECT_EQ(got.size(), 2u);

    // A port already held refuses to open, naming it.
    host::UdpNetwork clash(planA);
    // The first network must still be open here, as it is what holds the port.
    EXPECT_FALSE(clash.Open(why));
    EXPECT_NE(why.find("UDP 127.0.0.1:" + std::to_string(base) + ": "), std::string::npos) << why;
}

}  // namespace
