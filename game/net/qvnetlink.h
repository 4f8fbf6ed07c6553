// Network links: an object that sends one datagram of at most 512 bytes to a 12-byte address and
// hands back received ones with their sender's address, never waiting. tIPXLink is the real
// one, over the DOS IPX driver (sixteen posted listens and sixteen send blocks in one DOS memory
// block, completion seen by polling); tLagLink wraps another link and delays, drops or retards
// packets to rehearse a bad network. Main loop only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr int32_t kNetPacketBytes = 512;
inline constexpr uint16_t kRaceSocket = 0xA137, kNoticeSocket = 0xA138;

// The IPX internetwork address: network (4 bytes), node (6), socket (2, high byte first).
struct tNetAddress {
    std::array<uint8_t, 12> bytes{};
    bool operator==(const tNetAddress& o) const { return bytes == o.bytes; }
    bool operator!=(const tNetAddress& o) const { return bytes != o.bytes; }
};

struct tNetPacket {
    uint16_t length = 0;
    uint8_t data[kNetPacketBytes] = {};
};

class tNetLink {
public:
    virtual ~tNetLink() = default;
    // Whether the packet was handed on.
    virtual bool Send(const tNetAddress& to, const tNetPacket& packet) = 0;
    // Whether a packet was delivered.
    virtual bool Receive(tNetAddress& from, tNetPacket& packet) = 0;

    tNetAddress ownAddress, broadcastAddress;
    uint32_t sent = 0, received = 0, busy = 0, errors = 0;
};

// The multiplex interrupt finds an IPX driver.
bool IPXInstalled();

class tIPXLink : public tNetLink {
public:
    // Never raises: a failure sets the error text and the link refuses all traffic.
    explicit tIPXLink(uint16_t socket);
    ~tIPXLink() override;
    tIPXLink(const tIPXLink&) = delete;
    tIPXLink& operator=(const tIPXLink&) = delete;
    bool Send(const tNetAddress& to, const tNetPacket& packet) override;
    bool Receive(tNetAddress& from, tNetPacket& packet) override;
    const std::string& ErrorText() const { return error_; }
    uint16_t Socket() const { return socket_; }
    // The DOS block was left to the driver, which still held a slot (tests).
    bool BlockKept() const { return blockKept_; }

private:
    bool Driver(uint16_t function, uint16_t segment, uint16_t offset, uint32_t& al, uint16_t di = 0);
    bool PostListen(int32_t slot);
    uint8_t InUse(int32_t slot) const;

    uint16_t selector_ = 0, segment_ = 0;
    uint16_t entrySegment_ = 0, entryOffset_ = 0;
    uint16_t socket_ = 0;
    int32_t next_ = 0;
    bool open_ = false, blockKept_ = false;
    bool targetErrorLogged_ = false;
    std::string error_;
};

enum tLagMode : uint8_t { lmDrop = 0, lmLate = 1 };

class tLagLink : public tNetLink {
public:
    static constexpr int32_t kQueueEntries = 256;
    using tClock = std::function<double()>;
    // Takes the inner link's addresses; the caller then sets the bad percentage and the mode.
    tLagLink(std::unique_ptr<tNetLink> inner, int32_t roundTripMs, tClock clock = {});
    bool Send(const tNetAddress& to, const tNetPacket& packet) override;
    bool Receive(tNetAddress& from, tNetPacket& packet) override;
    tNetLink& Inner() { return *inner_; }
    double Delay() const { return delay_; }

    float badPercent = 0;
    tLagMode mode = lmDrop;
    uint32_t dropped = 0, late = 0;

private:
    struct tEntry {
        double due;
        uint32_t arrival;
        tNetAddress address;
        tNetPacket packet;
    };
    struct tQueue {
        std::unique_ptr<tEntry[]> entries{new tEntry[kQueueEntries]};
        int32_t count = 0;
        // The earliest entry due by now (ties by arrival), -1 when none.
        int32_t DueIndex(double now) const;
        void Remove(int32_t i);
    };
    // The packet's due time; false when it is dropped.
    bool Decide(double now, double& due);
    void Pump(double now);
    bool Queue(tQueue& q, double due, const tNetAddress& a, const tNetPacket& p);

    std::unique_ptr<tNetLink> inner_;
    tClock clock_;
    double delay_;
    tQueue out_, in_;
    uint32_t arrivals_ = 0;
    uint32_t random_ = 1996;
};

// The word for a bad packet in the network loop's log line: "late" or "dropped".
const char* LagEventName(tLagMode mode);
