// The race's score state: opened when an own race starts, it collects what keeps the race out
// of the tables, and at the race's end puts the finishing cars' times into the player's
// high-score file. One state per process, changed only by the race loop.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/veutils.h"
#include "game/race/qvhiscores.h"
#include "game/shell/qvprofile.h"

class tRaceRoster;
class tRaceRecorder;

// What keeps a race out of the tables; one bit each.
enum tUnranked : uint8_t {
    urDebug,
    urStartMoved,
    urSlowFrames,
    urAutopilot,
    urHarness,
    urSlowMotion,
    urConsole,
    urSpecial,
};
const char* UnrankedText(tUnranked reason);
// The set reasons' texts in order, joined by ", ".
std::string UnrankedReasonsText(uint8_t set);

// The score of one race as the overlay and the championship see it.
struct tRaceScore {
    bool has = false, ranked = false;
    tHsKey key;
    uint32_t raceMs = 0, bestLapMs = 0;
    int32_t bestLapNumber = 0, place = 0, carCount = 0, raceRank = 0;
    uint32_t recordMs = 0;
    int32_t worldPlace = 0, worldDrivers = 0;
    std::string note, replay;
};

// The race a score belongs to: the score track name, the level's versions and laps, each car's
// own car name, and where the files are.
struct tScoreRace {
    std::string track;
    int32_t trackMajor = 0, trackMinor = 0, laps = 0;
    std::vector<std::string> carNames;
    std::string saveFolder, starterPath, salt;
    bool telemetryOn = false;
};

inline constexpr int32_t kScoreCars = 5;

// Empties the unranked set, sets scored, stamps the race and marks the reasons known at its
// start (the program's settings give them).
void BeginRaceScore(const tScoreRace& race, float baseSkill, uint8_t reasonsAtStart);
// The reasons the program's settings give at a race's start.
uint8_t StartReasonsFromConfig();
void MarkUnranked(tUnranked reason);
void AddSlowFrame(double seconds);
bool RaceScored();
uint8_t UnrankedSet();
uint32_t ScoreStamp();
void OpenScoreTable(const tRaceRoster& roster);
void CloseScoreTable();
void MakeScoreCell(const tRaceRoster& roster, int32_t car, const std::string& driver, bool withFingerprint,
                   tHsKey& key, tHsRecord& cell);
tRaceScore ScoreForPlayer(const tRaceRoster& roster);
// The race's end: the times into the tables (names and last for a championship, last -1 for
// the player alone).
void SubmitRaceScore(const tRaceRoster& roster, tRaceRecorder* recorder, const tStrings* names, int32_t last);
const tRaceScore& CurrentScore();
const int32_t* RecordRanks();
// Ends the state: not scored, no open file.
void EndRaceScore();

// The player's file with the race's seed and salt.
tHiScores PlayerScores(const tScoreRace& race, bool withSeed);
// The groups and rows of the player's file as the profile reads them.
tProfileScoreTable ProfileScoreTable(const tHiScores& scores);
// The key of a group and of a profile record: "track/laps".
std::string ScoreGroupKey(const std::string& track, int32_t laps);
