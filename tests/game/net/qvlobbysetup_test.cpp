// The network menu's keys and results, and game processes on 127.0.0.1 that go through the
// lobby's screens by key scripts: one makes a room, the others find it and join, they race and
// come back to the room; a joiner and a host that vanish, and a full room.
#include "game/net/qvlobbysetup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "game/shell/qvconfigfile.h"
#include "support/netprocess.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::ScratchFolder;
using testing_support::UIScreen;

namespace fs = std::filesystem;

namespace {

// ---- the network menu ----

struct MenuCase {
    std::vector<std::string> keys;
    int32_t result, item, room;
    std::string message;
};

TEST(LobbySetup, KeysGiveTheMenusResults) {
    const std::vector<MenuCase> cases = {
        {{"enter"}, lrMake, liMake, 0, ""},
        {{"pagedown", "enter"}, lrFind, liFind, 0, ""},
        {{"up"}, lrNone, liFind, 0, ""},
        {{"down", "down", "down", "pageup"}, lrNone, liMake, 0, ""},
        {{"down", "1", "2", "3", "4", "5", "enter"}, lrNone, liJoin, 0, "Type the 6-digit room code"},
        {{"down", "1", "2", "3", "4", "5", "6", "7", "enter"}, lrJoin, liJoin, 123456, ""},
        {{"down", "enter"}, lrNone, liJoin, 0, "Type the 6-digit room code"},
        {{"esc"}, lrBack, liMake, 0, ""},
    };
    for (const MenuCase& c : cases) {
        UIScreen ui;
        tLobbySetup setup;
        for (const std::string& key : c.keys) {
            ui.Tap(key);
            ASSERT_TRUE(ui.Frame()) << key;
            setup.Input(0);
        }
        std::string keys;
        for (const std::string& k : c.keys) keys += k + " ";
        EXPECT_EQ(setup.Result(), c.result) << keys;
        EXPECT_EQ(setup.Item(), c.item) << keys;
        EXPECT_EQ(setup.RoomCode(), c.room) << keys;
        EXPECT_EQ(setup.Message(), c.message) << keys;
        tLobbyRequest q = setup.Request();
        EXPECT_EQ(q.go, c.result >= lrMake) << keys;
        EXPECT_EQ(q.host, c.result == lrMake) << keys;
        EXPECT_EQ(q.listRooms, c.result == lrFind) << keys;
    }
}

TEST(LobbySetup, TheNameEntryKeepsATypedNameAndGivesUpABlankOne) {
    UIScreen ui;
    std::string before = QuorvexConfig.name;
    QuorvexConfig.name = "Racer";
    {
        tLobbySetup setup;
        EXPECT_EQ(setup.CodeText(), "");
        for (const char* key : {"n", "space", "enter"}) {
            ui.Tap(key);
            ASSERT_TRUE(ui.Frame());
            setup.Input(0);
        }
        EXPECT_FALSE(setup.Naming());
        EXPECT_EQ(setup.Name(), "Racer");
        for (const char* key : {"n", "k", "i", "m", "enter"}) {
            ui.Tap(key);
            ASSERT_TRUE(ui.Frame());
            setup.Input(0);
        }
        EXPECT_EQ(setup.Name(), "kim");
        EXPECT_EQ(QuorvexConfig.name, "kim");
        // Back while naming leaves the old name and the menu open.
        for (const char* key : {"n", "x", "esc"}) {
            ui.Tap(key);
            ASSERT_TRUE(ui.Frame());
            setup.Input(0);
        }
        EXPECT_EQ(setup.Name(), "kim");
        EXPECT_EQ(setup.Result(), lrNone);
    }
    QuorvexConfig.name = before;
}

// ---- game processes through the lobby ----

struct LobbyPeer {
    std::string folder, log;
    int pid = -1, exitCode = -1;
};

// Peers in folders of their own beside shared one-lap assets, each playing a key script from
// its switch-on, started into the network menu with --net=menu.
class LobbyRoom {
public:
    explicit LobbyRoom(int peers) : peers_(size_t(peers)) {
        base_ = testing_support::FreePorts(4);
        testing_support::OneLapAssets(dir_.File("res"));
        for (int i = 0; i < peers; i++) {
            peers_[size_t(i)].folder = dir_.File("p" + std::to_string(i));
            fs::create_directories(peers_[size_t(i)].folder);
            fs::create_symlink(dir_.File("res"), peers_[size_t(i)].folder + "/res");
        }
    }
    uint16_t Base() const { return base_; }
    // Keys as (seconds, key) pairs, each tapped for a tenth of a second.
    void Start(int i, const std::vector<std::pair<double, std::string>>& keys, std::vector<std::string> args,
               const std::string& shots = "") {
        LobbyPeer& p = peers_[size_t(i)];
        std::ostringstream script;
        for (const auto& [at, key] : keys) script << at << " " << key << " down\n" << at + 0.1 << " " << key << " up\n";
        std::ofstream(p.folder + "/keys.txt") << script.str();
        std::map<std::string, std::string> env = {
            {"QUORVEX_IPX", "127.0.0.1:" + std::to_string(base_ + i)},
            {"QUORVEX_IPX_BROADCAST", "127.0.0.1:" + std::to_string(base_) + "-" + std::to_string(base_ + 3)},
            {"QUORVEX_KEYS", p.folder + "/keys.txt"}};
        if (!shots.empty()) env["QUORVEX_SHOTS"] = shots;
        args.insert(args.begin(), {"--net=menu", "--nosound", "--name=P" + std::to_string(i)});
        p.pid = testing_support::StartProgram(QUORVEX_EXE, args, p.folder, env);
    }
    std::string LogNow(int i) const {
        std::ifstream in(peers_[size_t(i)].folder + "/quorvex.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until the peer's log holds the text, at most the seconds given.
    bool WaitFor(int i, const std::string& text, double seconds) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (LogNow(i).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void Kill(int i) { kill(peers_[size_t(i)].pid, SIGKILL); }
    void Wait() {
        for (size_t i = 0; i < peers_.size(); i++) {
            peers_[i].exitCode = testing_support::WaitProgram(peers_[i].pid, 150);
            peers_[i].log = LogNow(int(i));
        }
    }
    const LobbyPeer& operator[](size_t i) const { return peers_[i]; }

private:
    ScratchFolder dir_;
    uint16_t base_ = 0;
    std::vector<LobbyPeer> peers_;
};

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

// The result of the first race: its "race: over" line and the car lines after it.
std::string FirstResult(const std::string& log) {
    std::istringstream in(ResultLines(log));
    std::string line, out;
    for (int n = 0; std::getline(in, line) && n < 5; n++) {
        if (n > 0 && line.rfind("race: over", 0) == 0) break;
        out += line + "\n";
    }
    return out;
}

std::string Find(const std::string& log, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(log, m, std::regex(pattern)) ? m[1].str() : "";
}

// The keys are played at fixed times from switch-on, and a key before the menu is up is lost:
// the choice is pressed again until some seconds in, then taken. A joiner finds a room (the last
// item), then joins the first heard; a host makes one (the first item).
const std::vector<std::pair<double, std::string>> kFindAndJoin = {
    {2.0, "pagedown"}, {3.0, "pagedown"}, {4.0, "pagedown"}, {5.0, "pagedown"}, {6.0, "pagedown"},
    {6.5, "enter"}, {10.0, "enter"}};
const std::vector<std::pair<double, std::string>> kMakeRoom = {
    {2.0, "pageup"}, {3.0, "pageup"}, {4.0, "pageup"}, {5.0, "pageup"}, {5.5, "enter"}};

// The host makes its room; the joiners start once it is open, find it and join; they race one
// lap and come back to the room, all with the same result. They stay in the room after the
// race (the next race may begin) until the host's time is up.
void RaceThroughTheLobby(int peers) {
    LobbyRoom room(peers);
    ASSERT_NE(room.Base(), 0);
    const std::vector<std::string> stay = {"--net-ai", "--net-stay", "--net-seconds=90"};
    std::vector<std::string> host = stay;
    host.push_back("--net-auto=" + std::to_string(peers));
    room.Start(0, kMakeRoom, host);
    ASSERT_TRUE(room.WaitFor(0, "network: host room", 60)) << room.LogNow(0);
    for (int i = 1; i < peers; i++) room.Start(i, kFindAndJoin, stay);
    room.Wait();
    std::string code = Find(room[0].log, "network: host room ([0-9]+)");
    std::string result = FirstResult(room[0].log);
    EXPECT_NE(result.find("race: over, " + std::to_string(peers) + " cars home"), std::string::npos) << room[0].log;
    for (int i = 0; i < peers; i++) {
        const LobbyPeer& p = room[size_t(i)];
        EXPECT_EQ(p.exitCode, 0) << p.log;
        EXPECT_NE(p.log.find("network: back in room " + code + " after race 1"), std::string::npos) << p.log;
        EXPECT_EQ(FirstResult(p.log), result) << i;
        if (i == 0) continue;
        EXPECT_NE(p.log.find("network: finding rooms"), std::string::npos) << p.log;
        EXPECT_NE(p.log.find("network: joining room " + code + " found on the network"), std::string::npos) << p.log;
        EXPECT_TRUE(std::regex_search(p.log, std::regex("network: joined room " + code + " slot [1-3]"))) << p.log;
        EXPECT_NE(room[0].log.find("network: P" + std::to_string(i) + " in slot"), std::string::npos) << room[0].log;
    }
}

TEST(NetProcess, TwoPeersMeetInTheLobbyRaceAndComeBack) { RaceThroughTheLobby(2); }

TEST(NetProcess, ThreePeersMeetInTheLobbyRaceAndComeBack) { RaceThroughTheLobby(3); }

// A joiner that vanishes from the room is dropped by the host; a host that vanishes ends the
// room for its joiner, which says so.
TEST(NetProcess, AJoinerAndAHostThatVanish) {
    LobbyRoom room(3);
    ASSERT_NE(room.Base(), 0);
    room.Start(0, kMakeRoom, {"--net-ai", "--net-auto=4", "--net-seconds=60"});
    ASSERT_TRUE(room.WaitFor(0, "network: host room", 60)) << room.LogNow(0);
    room.Start(1, kFindAndJoin, {"--net-ai", "--net-seconds=60"});
    ASSERT_TRUE(room.WaitFor(1, "network: joined room", 60)) << room.LogNow(1);
    room.Kill(1);
    EXPECT_TRUE(room.WaitFor(0, "network: P1 disconnected", 20)) << room.LogNow(0);
    room.Start(2, kFindAndJoin, {"--net-ai", "--net-seconds=60"});
    ASSERT_TRUE(room.WaitFor(2, "network: joined room", 60)) << room.LogNow(2);
    room.Kill(0);
    room.Wait();
    EXPECT_NE(room[2].log.find("network: Host connection lost"), std::string::npos) << room[2].log;
    EXPECT_EQ(room[2].exitCode, 0) << room[2].log;
    EXPECT_EQ(ResultLines(room[2].log), "");
}

// A joiner picks a car in the room's car window and readies; both peers build that car for its
// seat before the race. In the race the joiner opens the race menu and exits: it is back in the
// room while the host races on, and the host's room comes back once its own car is home. The
// host's page has lost the keyboard all along, which holds no network race.
TEST(NetProcess, ACarPickedInTheRoomAndTheRaceMenuOnBothPeers) {
    LobbyRoom room(2);
    ASSERT_NE(room.Base(), 0);
    std::ofstream(room[0].folder + "/focus.txt") << "focus=0\n";
    room.Start(0, kMakeRoom, {"--net-ai", "--net-seconds=90"});
    ASSERT_TRUE(room.WaitFor(0, "network: host room", 60)) << room.LogNow(0);
    std::vector<std::pair<double, std::string>> keys = kFindAndJoin;
    keys.insert(keys.end(), {{14.0, "c"}, {15.0, "right"}, {17.0, "enter"}, {19.0, "enter"},
                             {28.0, "esc"}, {29.0, "up"}, {30.0, "enter"}});
    room.Start(1, keys, {"--net-seconds=90"});
    room.Wait();
    const std::string &host = room[0].log, &joiner = room[1].log;
    EXPECT_EQ(room[0].exitCode, 0) << host;
    EXPECT_EQ(room[1].exitCode, 0) << joiner;
    std::string car = Find(joiner, "network: picked ([a-z0-9]+)");
    ASSERT_NE(car, "") << joiner;
    EXPECT_NE(joiner.find("network: YOUR CAR up"), std::string::npos) << joiner;
    // The car in the seat on both peers, before the countdown.
    std::string line = "network: slot 1 drives " + car + ", paint ";
    for (const std::string* log : {&host, &joiner}) {
        size_t at = log->find(line), countdown = log->find("network: countdown tick");
        EXPECT_NE(at, std::string::npos) << *log;
        if (countdown != std::string::npos) {
            EXPECT_LT(at, countdown) << *log;
        }
    }
    // The race menu: exit race takes the joiner back to the room, and the host hears it.
    size_t menu = joiner.find("network: race menu up");
    ASSERT_NE(menu, std::string::npos) << joiner;
    EXPECT_LT(joiner.find("network: joined room"), menu);
    size_t exit = joiner.find("network: race menu: exit race", menu);
    ASSERT_NE(exit, std::string::npos) << joiner;
    EXPECT_NE(joiner.find("network: local player back in the room, the race goes on", exit), std::string::npos)
        << joiner;
    EXPECT_NE(host.find("network: P1 not ready", host.find("network: countdown tick")), std::string::npos) << host;
    std::string code = Find(host, "network: host room ([0-9]+)");
    EXPECT_NE(host.find("network: back in room " + code + " after race 1"), std::string::npos) << host;
    EXPECT_NE(joiner.find("network: back in room " + code + " after race 1"), std::string::npos) << joiner;
    EXPECT_EQ(host.find("race: held"), std::string::npos) << host;
}

// The host cuts its room to two seats; the second joiner is refused with the room's reason.
TEST(NetProcess, AFullRoomRefusesTheNextJoiner) {
    LobbyRoom room(3);
    ASSERT_NE(room.Base(), 0);
    std::vector<std::pair<double, std::string>> keys = kMakeRoom;
    keys.insert(keys.end(), {{12.0, "-"}, {12.5, "-"}});
    room.Start(0, keys, {"--net-ai", "--net-auto=3", "--net-seconds=60"});
    ASSERT_TRUE(room.WaitFor(0, "network: host room", 60)) << room.LogNow(0);
    room.Start(1, kFindAndJoin, {"--net-ai", "--net-seconds=50"});
    ASSERT_TRUE(room.WaitFor(1, "network: joined room", 60)) << room.LogNow(1);
    room.Start(2, kFindAndJoin, {"--net-ai", "--net-seconds=40"});
    room.Wait();
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(room[i].exitCode, 0) << room[i].log;
    EXPECT_NE(room[2].log.find("network: Room full or race started"), std::string::npos) << room[2].log;
    EXPECT_EQ(room[2].log.find("network: joined room"), std::string::npos) << room[2].log;
    EXPECT_EQ(ResultLines(room[0].log), "");
    EXPECT_EQ(room[0].log.find("network: P2 in slot"), std::string::npos) << room[0].log;
}

}  // namespace
