// Network races between game processes on 127.0.0.1, each on its own UDP port, on the headless
// host under the real clock, with a computer driving every peer: two and four peers to the end,
// and four through a network that loses and delays packets, of which one leaves mid-race.
// They share a race of one lap. Each takes under a minute of wall time, most of it the race
// itself; they carry the ctest label "netprocess".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "game/net/qvnetloop.h"
#include "game/race/qvreplaylib.h"
#include "support/netprocess.h"
#include "support/testmachine.h"

using testing_support::FreePorts;
using testing_support::OneLapAssets;
using testing_support::ScratchFolder;

namespace fs = std::filesystem;

namespace {

struct Peer {
    std::string folder, log;
    int pid = -1, exitCode = -1;
};

// A room of peers: seat 0 hosts; each peer in its own folder beside the shared assets.
class NetRoom {
public:
    explicit NetRoom(int peers) : peers_(size_t(peers)) {
        base_ = FreePorts(4);
        OneLapAssets(dir_.File("res"));
        for (int i = 0; i < peers; i++) {
            peers_[size_t(i)].folder = dir_.File("p" + std::to_string(i));
            fs::create_directories(peers_[size_t(i)].folder);
            fs::create_symlink(dir_.File("res"), peers_[size_t(i)].folder + "/res");
        }
    }
    uint16_t Base() const { return base_; }
    void Start(int i, std::vector<std::string> args) {
        std::map<std::string, std::string> env = {
            {"QUORVEX_IPX", "127.0.0.1:" + std::to_string(base_ + i)},
            {"QUORVEX_IPX_BROADCAST", "127.0.0.1:" + std::to_string(base_) + "-" + std::to_string(base_ + 3)}};
        args.insert(args.begin(), {i == 0 ? "--net=host" : "--net=join", "--net-ai", "--nosound",
                                   "--name=P" + std::to_string(i)});
        peers_[size_t(i)].pid = testing_support::StartProgram(QUORVEX_EXE, args, peers_[size_t(i)].folder, env);
    }
    void Wait() {
        for (Peer& p : peers_) {
            p.exitCode = testing_support::WaitProgram(p.pid, 150);
            std::ifstream in(p.folder + "/quorvex.log");
            std::stringstream s;
            s << in.rdbuf();
            p.log = s.str();
        }
    }
    const Peer& operator[](size_t i) const { return peers_[i]; }
    size_t size() const { return peers_.size(); }

private:
    ScratchFolder dir_;
    uint16_t base_ = 0;
    std::vector<Peer> peers_;
};

// The result lines of a race: "race: over, ..." and one line per car, without the time stamps.
std::string ResultLines(const std::string& log) {
    std::string lines;
    std::istringstream in(log);
    std::string line;
    std::regex result("race: (over|car \\d).*");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, result)) lines += m.str() + "\n";
    }
    return lines;
}

std::string Find(const std::string& log, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(log, m, std::regex(pattern)) ? m[1].str() : "";
}

// Whether the race stopped under the peer before its result: a host that leaves once the race
// is over may still reach a joiner whose car is home.
bool StoppedBeforeTheEnd(const std::string& log) {
    size_t stopped = log.find("network: race stopped under us"), over = log.find("race: over");
    return stopped != std::string::npos && (over == std::string::npos || stopped < over);
}

// The recording a peer kept in netrec, read whole; it holds its own car's race to the finish its
// log gives.
std::unique_ptr<tRaceReplay> Recording(const Peer& peer, int car, testing_support::TestMachine& tm) {
    std::string path = Find(peer.log, "recording: [0-9]+ samples to netrec\\\\([0-9]{6}\\\\[0-9]{8}\\.ply)");
    EXPECT_FALSE(path.empty()) << peer.log;
    if (path.empty()) return nullptr;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string name = "race" + std::to_string(car) + ".ply";
    fs::copy_file(peer.folder + "/netrec/" + path, tm.folder.File(name));
    auto replay = std::make_unique<tRaceReplay>(name);
    for (int steps = 0; !replay->Load(); steps++)
        if (steps >= 100000) {
            ADD_FAILURE() << "the recording does not load";
            return nullptr;
        }
    EXPECT_EQ(replay->CarCount(), 4);
    double finish = std::stod(Find(peer.log, "race: car " + std::to_string(car) + " place [1-4] finish ([0-9.]+)"));
    EXPECT_NEAR(replay->Header().finishMs, finish * 1000, 1.0) << car;
    EXPECT_GE(replay->RaceTimeOf(replay->SampleCount() - 1), finish) << car;
    return replay;
}

TEST(NetProcess, TwoPeersRaceToTheSameEndAndRecordIt) {
    NetRoom room(2);
    ASSERT_NE(room.Base(), 0);
    room.Start(0, {"--net-auto=2", "--net-seconds=120"});
    room.Start(1, {"--net-seconds=120"});
    room.Wait();
    for (size_t i = 0; i < room.size(); i++) {
        EXPECT_EQ(room[i].exitCode, 0) << room[i].log;
        EXPECT_NE(room[i].log.find("network: AI racer done"), std::string::npos) << room[i].log;
        EXPECT_FALSE(StoppedBeforeTheEnd(room[i].log)) << room[i].log;
    }
    EXPECT_NE(room[1].log.find("network: joined room " + Find(room[0].log, "network: host room ([0-9]+)") + " slot 1"),
              std::string::npos)
        << room[1].log;
    std::string result = ResultLines(room[0].log);
    EXPECT_NE(result.find("race: over, 2 cars home"), std::string::npos) << result;
    EXPECT_TRUE(std::regex_search(result, std::regex("race: car 0 place [12] finish [0-9]+\\.[0-9]{3} laps [0-9]:")))
        << result;
    EXPECT_EQ(ResultLines(room[1].log), result);

    // Each peer kept its recording with the network races; it holds the race to the finish its
    // log gives, and the two recordings show both cars at the same place at the end, as near as
    // drawing goes: a peer records the other's car as it drew it, and the drawing lets a copy lag
    // its race by up to the smoothing's snap (48 units) before it jumps.
    std::unique_ptr<tRaceReplay> replays[2];
    testing_support::TestMachine tm;
    for (int i = 0; i < 2; i++) {
        replays[i] = Recording(room[size_t(i)], i, tm);
        ASSERT_TRUE(replays[i]);
    }
    uint32_t last = std::min(replays[0]->LastTick(), replays[1]->LastTick());
    int32_t a = replays[0]->SampleAtTick(last), b = replays[1]->SampleAtTick(last);
    ASSERT_EQ(replays[0]->TickOf(a), replays[1]->TickOf(b));
    for (int car = 0; car < 2; car++) {
        V3D pa = replays[0]->SampleState(a, car).position, pb = replays[1]->SampleState(b, car).position;
        EXPECT_NEAR(pa.x, pb.x, 48.0f) << car;
        EXPECT_NEAR(pa.y, pb.y, 48.0f) << car;
    }
}

// The finished cars' result lines (a car that left the race is not home on any peer).
std::string FinishedLines(const std::string& log) {
    std::string kept;
    std::istringstream in(ResultLines(log));
    std::string line;
    while (std::getline(in, line))
        if (line.find("finish -1.000") == std::string::npos) kept += line + "\n";
    return kept;
}

// The seat each peer took, from the host's log ("0" for the host).
std::string SeatOf(const NetRoom& room, size_t peer) {
    return peer == 0 ? "0" : Find(room[0].log, "network: P" + std::to_string(peer) + " in slot ([1-3])");
}

TEST(NetProcess, FourPeersRaceToTheSameEnd) {
    NetRoom room(4);
    ASSERT_NE(room.Base(), 0);
    room.Start(0, {"--net-auto=4", "--net-seconds=120"});
    for (int i = 1; i < 4; i++) room.Start(i, {"--net-seconds=120"});
    room.Wait();
    std::string result = ResultLines(room[0].log);
    EXPECT_NE(result.find("race: over, 4 cars home"), std::string::npos) << result;
    testing_support::TestMachine tm;
    for (size_t i = 0; i < room.size(); i++) {
        EXPECT_EQ(room[i].exitCode, 0) << room[i].log;
        EXPECT_EQ(ResultLines(room[i].log), result) << i;
        EXPECT_FALSE(StoppedBeforeTheEnd(room[i].log)) << room[i].log;
        std::string seat = SeatOf(room, i);
        ASSERT_FALSE(seat.empty()) << room[0].log;
        EXPECT_TRUE(Recording(room[i], std::stoi(seat), tm)) << i;
    }
}

// Every joiner's link holds each packet 200 ms each way and loses a tenth of them; the fourth
// peer goes some 15 s into the race.
TEST(NetProcess, FourPeersThroughALossyDelayingNetworkAndOneLeaves) {
    NetRoom room(4);
    ASSERT_NE(room.Base(), 0);
    room.Start(0, {"--net-auto=4", "--net-seconds=120"});
    for (int i = 1; i < 4; i++) room.Start(i, {i == 3 ? "--net-seconds=20" : "--net-seconds=120", "--lag=400", "--lag-bad=10"});
    room.Wait();
    for (size_t i = 0; i < room.size(); i++) EXPECT_EQ(room[i].exitCode, 0) << room[i].log;
    // The leaver's last word may be lost: the host then hears it no more.
    EXPECT_NE(room[3].log.find("network: left room"), std::string::npos) << room[3].log;
    EXPECT_EQ(ResultLines(room[3].log), "");
    EXPECT_TRUE(std::regex_search(room[0].log, std::regex("network: P3 (left the room|disconnected)"))) << room[0].log;
    std::string gone = SeatOf(room, 3);
    std::string result = ResultLines(room[0].log);
    EXPECT_NE(result.find("race: over, 3 cars home"), std::string::npos) << result;
    EXPECT_NE(result.find("race: car " + gone + " place 4 finish -1.000"), std::string::npos) << result;
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(FinishedLines(room[i].log), FinishedLines(room[0].log)) << i;
        EXPECT_FALSE(StoppedBeforeTheEnd(room[i].log)) << room[i].log;
        EXPECT_NE(room[i].log.find("network: fake lag 400 ms round trip, 10.0% of packets each way drop"),
                  std::string::npos);
        EXPECT_GT(std::stoi(Find(room[i].log, "network: tx=[0-9]+ rx=[0-9]+ errors=[0-9]+ drops=([0-9]+)")), 0);
        EXPECT_NE(room[i].log.find("network: input delay 7 ticks, the host's, was 3"), std::string::npos);
    }
}

// A port that another program holds: the race stops at its start with the link's error, one
// line, the user's to mend.
// Seats that pick the same car wear its variants in turn, the lower seats first; a car with
// fewer variants shares them.
TEST(NetLoopCars, SeatsOfOneCarWearItsPaintsInTurn) {
    struct Case {
        std::vector<int32_t> cars, choices, paints;
    };
    const Case cases[] = {
        {{3, 3, 3, 3}, {0, 1, 2}, {0, 1, 2, 0}},
        {{3, 5, 3, 5}, {0, 1, 2}, {0, 0, 1, 1}},
        {{3, 3, 3, 3}, {0, 2}, {0, 2, 0, 2}},
        {{3, 3, 3, 3}, {0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        int32_t cars[4], paints[4] = {};
        for (size_t i = 0; i < 4; i++) cars[i] = c.cars[i];
        for (int32_t seat = 0; seat < 4; seat++) {
            paints[seat] = PickPaint(cars, paints, seat, c.choices);
            EXPECT_EQ(paints[seat], c.paints[size_t(seat)]) << "seat " << seat;
        }
    }
}

TEST(NetLoopProgram, ALinkThatCannotOpenStopsWithItsError) {
    uint16_t port = FreePorts(1);
    ASSERT_NE(port, 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ScratchFolder dir;
    fs::create_symlink(QUORVEX_RES, dir.File("res"));
    auto r = testing_support::RunProgram(QUORVEX_EXE, {"--net=host", "--nosound"}, dir.path(),
                                         {{"QUORVEX_IPX", "127.0.0.1:" + std::to_string(port)}});
    close(fd);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("IPX: UDP 127.0.0.1:" + std::to_string(port) + ": Address already in use\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error: IPX: socket unavailable\n"), std::string::npos) << r.out;
}

}  // namespace
