/*
 * Runs several network races in one process on a clock that Frame moves. A packet goes from a
 * link's Send to Carry, which queues it in the receiving links' inboxes, and Receive hands it out
 * there once it is due. The simulation counts in the global SimTick, so calls into a peer's race
 * go through With, which swaps that peer's count in. The track and cars are loaded once and shared
 * by the peers.
 */
#include "support/netrig.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/video/vevgadriver.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvracetrack.h"
#include "support/trackfiles.h"

namespace fs = std::filesystem;

namespace testing_support {

tNetAddress NodeAddress(int32_t node) {
    tNetAddress a;
    // Four bytes of network, six of node (IP, then port with the high byte first) and two of
    // socket; 41271 splits into 161 and 55.
    a.bytes = {0, 0, 0, 0, 10, 0, 0, uint8_t(node), 41271 >> 8, 41271 & 255, 0xA1, 0x37};
    return a;
}

MemoryLink::MemoryLink(MemoryNet& net, int32_t node) : net_(net) {
    ownAddress = NodeAddress(node);
    broadcastAddress = ownAddress;
    std::fill(broadcastAddress.bytes.begin() + 4, broadcastAddress.bytes.begin() + 10, 0xFF);
    // The net keeps a bare pointer, so it must outlive the link, whose destructor takes the
    // pointer out again.
    net_.links_.push_back(this);
}

MemoryLink::~MemoryLink() { net_.links_.erase(std::remove(net_.links_.begin(), net_.links_.end(), this), net_.links_.end()); }

bool MemoryLink::Send(const tNetAddress& to, const tNetPacket& packet) {
    if (packet.length > kNetPacketBytes) return false;
    sent++;
    net_.Carry(*this, to, packet);
    return true;
}

bool MemoryLink::Receive(tNetAddress& from, tNetPacket& packet) {
    if (inbox_.empty() || inbox_.front().due > net_.now) return false;
    from = inbox_.front().from;
    packet = inbox_.front().packet;
    inbox_.pop_front();
    received++;
    return true;
}

// Goes round Carry, so tap, lose and the delay don't apply, yet the packet still waits behind
// those already queued.
void MemoryLink::Inject(const tNetAddress& from, const tNetPacket& packet) { inbox_.push_back({net_.now, from, packet}); }

void MemoryNet::Carry(const MemoryLink& from, const tNetAddress& to, const tNetPacket& packet) {
    if (tap) tap(from.ownAddress, to, packet);
    if (lose && lose(from.ownAddress, to, packet)) return;
    bool broadcast = std::all_of(to.bytes.begin() + 4, to.bytes.begin() + 10, [](uint8_t b) { return b == 0xFF; });
    for (MemoryLink* l : links_)
        if (l != &from && (broadcast || l->ownAddress == to)) {
            // With now at 1.0 and a delay of 0.5 a packet is due at 1.5; if the delay then drops
            // to 0.1, one sent at 1.1 is lifted from 1.2 to 1.5.
            double due = now + l->delay;
            // Packets keep their order on a link: none is due before the one ahead of it.
            if (!l->inbox_.empty()) due = std::max(due, l->inbox_.back().due);
            l->inbox_.push_back({due, from.ownAddress, packet});
        }
}

NetRig::NetRig(TestMachine& tm, int32_t laps) : tm_(tm) {
    InstallSampleTrack(tm, "track11");
    std::string level = tm.folder.Read("tracks/track11.lvl");
    tm.folder.Write("tracks/track11.lvl",
                    std::regex_replace(level, std::regex("\nlaps=[0-9]+\r"), "\nlaps=" + std::to_string(laps) + "\r"));
    LoadSampleCars(tm);
    SetVideoDriver(nullptr);
    track_ = std::make_unique<tRaceTrack>("tracks\\track11", nullptr, 0, false, true);
    track_->Load(kUnlimitedBudget);
    ground_ = std::make_unique<tTrackGround>(*track_);
    assetPrefix_ = QuorvexConfig.assetPrefix;
    QuorvexConfig.assetPrefix = "";
    digest_ = ComputeCompatDigest("track11");
}

NetRig::~NetRig() {
    // The races say goodbye as they go: the test's hooks, which may look at them, go first.
    net.tap = nullptr;
    net.lose = nullptr;
    for (auto& p : peers_) With(*p, [&] { p->race.reset(); });
    peers_.clear();
    ClearGarage();
    QuorvexConfig.assetPrefix = assetPrefix_;
}

tNetRaceSetup NetRig::Setup(bool host) const {
    tNetRaceSetup s;
    s.host = host;
    s.localAi = true;
    s.digest = digest_;
    s.carCount = int32_t(GarageCars().size());
    s.name = host ? "Host" : "Joiner";
    return s;
}

NetPeer& NetRig::Add(const tNetRaceSetup& setup, int32_t autoStart) {
    auto p = std::make_unique<NetPeer>();
    // Each race draws its id from the time-stamp counter: a moment of its own.
    tm_.machine().clock().Advance(1000003);
    p->link = std::make_unique<MemoryLink>(net, int32_t(peers_.size()) + 1);
    p->roster = std::make_unique<tRaceRoster>();
    p->roster->Create(*ground_, 3, true, {}, false);
    p->tick = SimTick;
    p->autoStart = autoStart;
    With(*p, [&] { p->race = std::make_unique<tNetRace>(*p->link, *p->roster, setup, net.now); });
    peers_.push_back(std::move(p));
    return *peers_.back();
}

// SimTick is not put back afterwards: outside With it holds the count of the peer run last.
void NetRig::With(NetPeer& p, const std::function<void()>& f) {
    SimTick = p.tick;
    f();
    p.tick = SimTick;
}

void NetRig::Frame(double dt) {
    net.now += dt;
    for (auto& ptr : peers_) {
        NetPeer& p = *ptr;
        if (p.silent || !p.race) continue;
        With(p, [&] {
            tNetRace& r = *p.race;
            r.Poll(net.now);
            if (p.autoStart > 0) r.StartCountdown(p.autoStart);
            int32_t target = r.TargetTick(net.now);
            int32_t own = r.OwnSeat();
            // The target is read once a frame, and a peer more than 16 Tick calls behind catches
            // up over later frames.
            for (int32_t n = 0; SimTick < target && n < 16 && r.Reason().empty(); n++) {
                tCarControls local{};
                // A negative start tick counts as not started; until the start, and once the race
                // is over, Tick gets zeroed controls.
                bool started = r.StartTick() >= 0 && SimTick >= r.StartTick();
                if (p.drives && started && r.SeatRacing(own) && !r.RaceOver()) {
                    PlanComputerInput(*p.roster, own, p.planned);
                    local = p.planned;
                }
                r.Tick(PackInput(local));
            }
            r.ApplyDueState(net.now);
        });
    }
}

// done is asked before each frame and once after the last: 1 second at a dt of 0.25 gives at most
// four frames and five checks. dt must be above zero for the time to run out.
bool NetRig::RunUntil(const std::function<bool()>& done, double mostSeconds, double dt) {
    for (double t = 0; t < mostSeconds; t += dt) {
        if (done()) return true;
        Frame(dt);
    }
    return done();
}

// Needs a live race in every peer, silent ones included; an empty rig answers true.
bool NetRig::AllOver() {
    for (auto& p : peers_) {
        bool over = false;
        With(*p, [&] { over = p->race->RaceOver(); });
        if (!over) return false;
    }
    return true;
}

}  // namespace testing_support
