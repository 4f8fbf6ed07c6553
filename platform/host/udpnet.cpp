/*
 * Carries packets between network nodes as IPv4 UDP datagrams. ParseUdpPlan turns two settings
 * into the own address and the broadcast targets, Open binds the socket and works out node_, and
 * Send and Receive translate between nodes and socket addresses. A node is six bytes, the IPv4
 * address and then the port, high byte first, so a received sender can be answered without any
 * table. Addresses and ports stay in host byte order except inside the socket structures.
 */
#include "platform/host/udpnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

bool ParsePort(const std::string& text, uint16_t& port) {
    // At most five digits keeps stoul from overflowing, and digits alone rule out signs, blanks
    // and the exception stoul throws when it finds no number.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long v = std::stoul(text);
    if (v < 1 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

bool ParseAddress(const std::string& text, uint32_t& address) {
    in_addr a{};
    // Takes numeric addresses only; host names are not looked up.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

// ADDRESS:PORT, or with a range ADDRESS:FIRST-LAST when ranges are allowed.
bool ParseTarget(const std::string& text, bool range, std::vector<UdpTarget>& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    uint32_t address = 0;
    if (!ParseAddress(text.substr(0, colon), address)) return false;
    std::string ports = text.substr(colon + 1);
    size_t dash = ports.find('-');
    uint16_t first = 0, last = 0;
    if (dash == std::string::npos) {
        if (!ParsePort(ports, first)) return false;
        last = first;
    } else if (!range || !ParsePort(ports.substr(0, dash), first) || !ParsePort(ports.substr(dash + 1), last) ||
               last < first) {
        return false;
    }
    // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0 and
    // never pass a last port of 65535. Example: 5000-5002 adds three targets.
    for (uint32_t p = first; p <= last; p++) {
        // Counts what earlier entries of the same list added too, so the limit holds for the whole
        // setting.
        if (out.size() >= kUdpMostTargets) return false;
        out.push_back({address, static_cast<uint16_t>(p)});
    }
    return true;
}

sockaddr_in SockAddr(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// The address this host sends from toward a target (the route's source), 0 when none is known.
uint32_t SourceAddressToward(const UdpTarget& t) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int on = 1;
    // Connecting to a broadcast address is refused without this option.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to = SockAddr(t.address, t.port);
    uint32_t found = 0;
    // Connecting a UDP socket sends nothing; it makes the system choose a route, and getsockname
    // then tells the source address that goes with it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in me{};
        socklen_t n = sizeof me;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n) == 0) found = ntohl(me.sin_addr.s_addr);
    }
    close(fd);
    return found;
}

}  // namespace

std::vector<UdpTarget> DefaultBroadcast() {
    UdpTarget lan;
    lan.address = 0xFFFFFFFFu;
    lan.port = 41271;
    return {lan};
}

// A null setting leaves what UdpPlan starts with. After a failure plan may be partly filled, so it
// is to be used only when this returns true.
bool ParseUdpPlan(const char* own, const char* broadcast, UdpPlan& plan, std::string& error) {
    plan = UdpPlan();
    if (own) {
        std::vector<UdpTarget> one;
        if (!ParseTarget(own, false, one)) {
            error = std::string("QUORVEX_IPX=") + own + ": want ADDRESS:PORT, an IPv4 address and a port 1 to 65535";
            return false;
        }
        plan.own = one[0];
    }
    if (broadcast) {
        // Targets that are given replace the ones already in the plan instead of adding to them.
        plan.broadcast.clear();
        std::string rest = broadcast;
        bool good = true, more = true;
        while (good && more) {
            size_t comma = rest.find(',');
            // Without a comma substr takes all that is left. A comma at the end leaves an empty
            // entry, which ParseTarget refuses.
            good = ParseTarget(rest.substr(0, comma), true, plan.broadcast);
            more = comma != std::string::npos;
            if (more) rest = rest.substr(comma + 1);
        }
        if (!good) {
            error = std::string("QUORVEX_IPX_BROADCAST=") + broadcast +
                    ": want ADDRESS:PORT or ADDRESS:FIRST-LAST, separated by commas, at most 64 ports";
            return false;
        }
    }
    return true;
}

UdpNetwork::~UdpNetwork() {
    if (fd_ >= 0) close(fd_);
}

bool UdpNetwork::Open(std::string& why) {
    // Opening again keeps the bound socket and its node.
    if (fd_ >= 0) return true;
    std::string where = std::to_string(plan_.own.address >> 24) + "." + std::to_string((plan_.own.address >> 16) & 255) +
                        "." + std::to_string((plan_.own.address >> 8) & 255) + "." +
                        std::to_string(plan_.own.address & 255) + ":" + std::to_string(plan_.own.port);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no UDP socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in me = SockAddr(plan_.own.address, plan_.own.port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        // The message is made before close, which may change errno.
        why = "UDP " + where + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // Stored only once bound, so after a failure fd_ stays negative, Send and Receive refuse, and
    // Open can be tried again.
    fd_ = fd;
    uint32_t address = plan_.own.address;
    // Address 0 binds to every interface but tells others nothing about where to answer, so the
    // source address toward the first broadcast target stands in, or loopback when none is found.
    if (address == 0 && !plan_.broadcast.empty()) address = SourceAddressToward(plan_.broadcast[0]);
    if (address == 0) address = INADDR_LOOPBACK;
    // Example: port 41271 is 0xA137, so the last two bytes are A1 and 37.
    node_ = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(address), static_cast<uint8_t>(plan_.own.port >> 8),
             static_cast<uint8_t>(plan_.own.port)};
    return true;
}

bool UdpNetwork::SendTo(uint32_t address, uint16_t port, const uint8_t* data, size_t bytes) {
    sockaddr_in to = SockAddr(address, port);
    return sendto(fd_, data, bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(bytes);
}

bool UdpNetwork::Send(const pc::NetNode& to, const uint8_t* data, size_t bytes) {
    if (fd_ < 0) return false;
    if (to == pc::kBroadcastNode) {
        bool any = false;
        // SendTo stands left of the || so that each target is tried even after one has succeeded;
        // one success is enough for true, and an empty list gives false.
        for (const UdpTarget& t : plan_.broadcast) any = SendTo(t.address, t.port, data, bytes) || any;
        return any;
    }
    uint32_t address = uint32_t(to[0]) << 24 | uint32_t(to[1]) << 16 | uint32_t(to[2]) << 8 | to[3];
    return SendTo(address, static_cast<uint16_t>(to[4] << 8 | to[5]), data, bytes);
}

// Does not wait, since the socket is non-blocking. When it returns false, from is untouched and
// data is empty.
bool UdpNetwork::Receive(pc::NetNode& from, std::vector<uint8_t>& data, size_t maxBytes) {
    if (fd_ < 0) return false;
    for (;;) {
        data.resize(maxBytes);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        // With MSG_TRUNC the result is the datagram's real length even when the buffer is smaller.
        // With maxBytes 576, a datagram of 600 gives 600 and is skipped below, where it would
        // otherwise pass as a whole one of 576.
        ssize_t got = recvfrom(fd_, data.data(), maxBytes, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &n);
        if (got < 0) {
            data.clear();
            return false;  // nothing waiting (or an error the next datagram may not have)
        }
        if (static_cast<size_t>(got) > maxBytes || a.sin_family != AF_INET) continue;  // too long: left out
        // An empty datagram counts as received: the result is true with no data.
        data.resize(static_cast<size_t>(got));
        uint32_t address = ntohl(a.sin_addr.s_addr);
        uint16_t port = ntohs(a.sin_port);
        from = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                static_cast<uint8_t>(address), static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        return true;
    }
}

}  // namespace host
