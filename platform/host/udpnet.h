// The host's network under the IPX driver: one UDP socket, opened at the driver's first IPX
// socket. QUORVEX_IPX=ADDRESS:PORT is this machine's node (the IPv4 address and UDP port it
// binds; default 0.0.0.0:41271, the address then being the one the host sends from);
// QUORVEX_IPX_BROADCAST names where a broadcast goes, targets ADDRESS:PORT or
// ADDRESS:FIRST-LAST separated by commas (default 255.255.255.255:41271, the LAN). Several
// machines on one host form a network on 127.0.0.1, each on its own port, with a broadcast to
// the range of their ports. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/hostif.h"

namespace host {

struct UdpTarget {
    uint32_t address = 0;  // host order
    uint16_t port = 0;
};

// Where broadcasts go by default: the LAN's broadcast address at the default port.
std::vector<UdpTarget> DefaultBroadcast();

struct UdpPlan {
    UdpTarget own{0, 41271};
    std::vector<UdpTarget> broadcast = DefaultBroadcast();
};

inline constexpr size_t kUdpMostTargets = 64;

// The two variables' values (null: the default); false with a message naming what is wrong.
bool ParseUdpPlan(const char* own, const char* broadcast, UdpPlan& plan, std::string& error);

class UdpNetwork : public pc::HostNetwork {
public:
    explicit UdpNetwork(UdpPlan plan) : plan_(std::move(plan)) {}
    ~UdpNetwork() override;
    UdpNetwork(const UdpNetwork&) = delete;
    UdpNetwork& operator=(const UdpNetwork&) = delete;
    bool Open(std::string& why) override;
    pc::NetNode Node() const override { return node_; }
    bool Send(const pc::NetNode& to, const uint8_t* data, size_t bytes) override;
    bool Receive(pc::NetNode& from, std::vector<uint8_t>& data, size_t maxBytes) override;

private:
    bool SendTo(uint32_t address, uint16_t port, const uint8_t* data, size_t bytes);
    UdpPlan plan_;
    int fd_ = -1;
    pc::NetNode node_{};
};

}  // namespace host
