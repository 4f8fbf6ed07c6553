// Network races inside one test process: links over an in-memory network whose time the test
// moves (each link can delay what comes to it), and peers that each hold a roster of the
// sample track and a network race, run frame by frame with their own global tick swapped in,
// a computer driving every peer's own car.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "game/net/qvnetrace.h"
#include "game/track/qvracetrack.h"
#include "support/testmachine.h"

namespace testing_support {

class MemoryNet;

// Node n of the memory network: network 0, node 10.0.0.n port 41271, the race's socket.
tNetAddress NodeAddress(int32_t node);

class MemoryLink : public tNetLink {
public:
    MemoryLink(MemoryNet& net, int32_t node);
    ~MemoryLink() override;
    bool Send(const tNetAddress& to, const tNetPacket& packet) override;
    bool Receive(tNetAddress& from, tNetPacket& packet) override;
    // Puts a packet in this link's way as if it came from an address.
    void Inject(const tNetAddress& from, const tNetPacket& packet);
    double delay = 0;  // seconds a packet takes to come to this link

private:
    friend class MemoryNet;
    struct tWaiting {
        double due;
        tNetAddress from;
        tNetPacket packet;
    };
    MemoryNet& net_;
    std::deque<tWaiting> inbox_;
};

class MemoryNet {
public:
    double now = 0;
    // Sees every packet sent (the tests' mutator and counters).
    std::function<void(const tNetAddress& from, const tNetAddress& to, const tNetPacket& packet)> tap;
    // Drops a packet when it answers true.
    std::function<bool(const tNetAddress& from, const tNetAddress& to, const tNetPacket& packet)> lose;

private:
    friend class MemoryLink;
    void Carry(const MemoryLink& from, const tNetAddress& to, const tNetPacket& packet);
    std::vector<MemoryLink*> links_;
};

struct NetPeer {
    std::unique_ptr<MemoryLink> link;
    std::unique_ptr<tRaceRoster> roster;
    std::unique_ptr<tNetRace> race;
    int32_t tick = 0;
    tCarControls planned{};
    int32_t autoStart = 0;   // the host starts the countdown once this many are in
    bool drives = true;      // a computer drives its own car
    bool silent = false;     // neither polls nor ticks (a peer gone quiet)
};

class NetRig {
public:
    // The sample track "track11" cut to that many laps, its cars and terrains.
    explicit NetRig(TestMachine& tm, int32_t laps = 1);
    ~NetRig();
    // A setup of the rig's track with its digest; a host with host set.
    tNetRaceSetup Setup(bool host) const;
    NetPeer& Add(const tNetRaceSetup& setup, int32_t autoStart = 0);
    // One frame of dt seconds for every peer: poll, its ticks up to the target (at most 16),
    // a state that is due.
    void Frame(double dt);
    // Frames until done answers true, at most mostSeconds of the rig's time; whether it did.
    bool RunUntil(const std::function<bool()>& done, double mostSeconds, double dt = 1.0 / 60);
    // f with the peer's tick as the global one.
    void With(NetPeer& p, const std::function<void()>& f);
    NetPeer& operator[](size_t i) { return *peers_[i]; }
    size_t size() const { return peers_.size(); }
    bool AllOver();

    MemoryNet net;

private:
    TestMachine& tm_;
    std::unique_ptr<tRaceTrack> track_;
    std::unique_ptr<tTrackGround> ground_;
    tMD5Digest digest_{};
    std::string assetPrefix_;
    std::vector<std::unique_ptr<NetPeer>> peers_;
};

}  // namespace testing_support
