// The championship played whole on the headless host: a small program starts the game and
// plays PlayChampionship, the races under --autopilot, the pages moved on by a key script.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

// Enter pressed every 1.5 s from 3 s on: every page and every race's end moves on.
std::string EnterKeys(double until) {
    std::ostringstream s;
    for (double t = 3; t < until; t += 1.5) s << t << " enter down\n" << t + 0.1 << " enter up\n";
    return s.str();
}

// A folder with the sample assets and a package of the tracks given as its only round.
void MakeFolder(const ScratchFolder& dir, const std::string& tracks, const std::string& keys) {
    testing_support::LinkGameResources(dir);
    std::filesystem::create_directories(dir.File("res/packages"));
    dir.Write("res/packages/test.dat", "[package]\nname = testcup\nbanner = THE TEST CUP\n\n[round1]\ntheme = meadow\n"
                                       "scenery = meadow\ntracks = " + tracks + "\n");
    dir.Write("keys.txt", keys);
}

std::map<std::string, std::string> Env(const ScratchFolder& dir) {
    return {{"QUORVEX_HOST", "headless"}, {"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")}};
}

const std::vector<std::string> kArgs = {"--autopilot", "--package=testcup", "--nosound"};

// The value of a key in a section of an INI text, or "".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream in(text);
    std::string line, at;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') at = line;
        else if (at == "[" + section + "]" && line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    }
    return "";
}

// The round's sections (from [profile] on: the comment before them is the profile's to keep).
std::string RoundSections(const std::string& profile) {
    size_t at = profile.find("[profile]");
    return at == std::string::npos ? "" : profile.substr(at);
}

TEST(ChampionshipProgram, PlaysARoundToItsVerdictAndARestartFindsTheResult) {
    ScratchFolder dir;
    MakeFolder(dir, "ridge", EnterKeys(500));
    auto r = RunProgram(QUORVEX_CHAMPPROBE, kArgs, dir.path(), Env(dir));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string log = dir.Read("champprobe.log");
    // A new driver and car, the race page, the race, its result and the round's end.
    for (const char* step : {"play tNewDriverScene", "play tPlayerScene", "play tRoundScene", "play tOwnRace",
                             "round: round 1 race 1 try 1, place 1", "play tRaceResultsScene",
                             "round: won, perfect 1, champion mode 0, 2 code(s) handed out", "play tRoundOverScene",
                             "play tThanksScene"})
        EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
    std::string profile = dir.Read("profile.ini");
    EXPECT_EQ(IniValue(profile, "player", "portrait"), "ada");
    EXPECT_EQ(IniValue(profile, "player", "rounds"), "1");
    EXPECT_EQ(IniValue(profile, "player", "roundwins"), "1");
    EXPECT_EQ(IniValue(profile, "player", "perfects"), "1");
    EXPECT_EQ(IniValue(profile, "player", "furthest"), "1");
    EXPECT_NE(IniValue(profile, "player", "given"), "00000000");
    EXPECT_NE(profile.find("lastwin = round:1 race:1 track:ridge car:hatch"), std::string::npos) << profile;
    // The round is over: nothing is left to carry on.
    EXPECT_EQ(RoundSections(profile), "");

    // Started again, the profile is there: its driver goes straight to the car (backed out of).
    dir.Write("keys.txt", "3 esc down\n3.1 esc up\n");
    auto again = RunProgram(QUORVEX_CHAMPPROBE, kArgs, dir.path(), Env(dir));
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    log = dir.Read("champprobe.log");
    EXPECT_NE(log.find("profile: Ada Ferro (ada)"), std::string::npos) << log;
    EXPECT_NE(log.find("define player: ada, the profile's driver, straight to the car"), std::string::npos) << log;
    EXPECT_EQ(log.find("play tNewDriverScene"), std::string::npos) << log;
    EXPECT_EQ(IniValue(dir.Read("profile.ini"), "player", "roundwins"), "1");
}

TEST(ChampionshipProgram, KilledDuringARoundItCarriesOnWithNothingLostOrCountedTwice) {
    ScratchFolder dir;
    MakeFolder(dir, "ridge brook", EnterKeys(900));
    int pid = testing_support::StartProgram(QUORVEX_CHAMPPROBE, kArgs, dir.path(), Env(dir));
    // Once the first race is scored and saved, the program is killed in the middle of the next.
    std::string saved;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < end) {
        if (dir.Exists("profile.ini")) {
            std::string profile = dir.Read("profile.ini");
            if (IniValue(profile, "round", "race") == "2" || IniValue(profile, "round", "tries") == "1") {
                saved = RoundSections(profile);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(saved, "") << (dir.Exists("champprobe.log") ? dir.Read("champprobe.log") : "");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(pid, SIGKILL);
    testing_support::WaitProgram(pid, 30);
    EXPECT_EQ(RoundSections(dir.Read("profile.ini")), saved);

    // Started again, the saved round is carried on at its race, and backing out leaves it as it was.
    dir.Write("keys.txt", "4 esc down\n4.1 esc up\n");
    auto again = RunProgram(QUORVEX_CHAMPPROBE, kArgs, dir.path(), Env(dir));
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    std::string log = dir.Read("champprobe.log");
    std::string race = IniValue(saved, "round", "race");
    EXPECT_NE(log.find("round: carried on from profile.ini, round 1 race " + race), std::string::npos) << log;
    EXPECT_EQ(log.find("play tNewDriverScene"), std::string::npos) << log;
    EXPECT_EQ(log.find("play tOwnRace"), std::string::npos) << log;
    EXPECT_EQ(RoundSections(dir.Read("profile.ini")), saved);
}

}  // namespace
