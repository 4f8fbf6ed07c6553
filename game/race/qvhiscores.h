// The player's high-score file: for each track, lap count and game version one table of the
// ten best race times and one of the ten best laps, kept in "scores\hiscores.dat" of the save
// folder behind a digest, through the save-file set. A time that enters a table keeps a copy of
// the race's recording beside the file; a recording that no table names any more is deleted.
// Main program only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/veutils.h"

class tSaveFile;

inline constexpr int32_t kHsCells = 10;
inline constexpr int32_t kHsCellBytes = 128;
inline constexpr int32_t kHsHeadBytes = 32;
inline constexpr int32_t kHsNameBytes = 12;
inline constexpr int32_t kHsTrackBytes = 16;
inline constexpr int32_t kHsReplayBytes = 36;
inline constexpr int32_t kHsLapTimes = 8;
inline constexpr int32_t kHsTimedLaps = 16;
// The integrity text's default (the setting "scoresalt"): the tables saved so far check out
// with it.
inline constexpr const char* kDefaultScoreSalt = "quorvex keeps its ten best times, untouched!";

// Names one table.
struct tHsKey {
    std::string track;
    int32_t trackMajor = 0, gameMajor = 0, gameMinor = 0, laps = 0;
};

// One cell of a table.
struct tHsRecord {
    uint32_t raceMs = 0, bestLapMs = 0, stamp = 0;
    uint8_t lapsTimed = 0, bestLap = 0, place = 0, rivals = 0, skillPercent = 0;
    uint16_t trackMinor = 0;
    uint32_t laps[kHsLapTimes] = {};
    std::string driver, car, version, fingerprint, replay;
};
using tHsRecords = std::vector<tHsRecord>;

struct tHsTable {
    std::string track, versionText;
    uint8_t gameMajor = 0, gameMinor = 0, laps = 0, trackMajor = 0;
    tHsRecords race, lap;
};

struct tHsResult {
    int32_t raceRank = 0, lapRank = 0;
    std::string replay;
    // The table with the new cell was written.
    bool saved = false;
};

struct tHsGroup {
    std::string track;
    int32_t laps = 0;
    std::vector<int32_t> tables;
};
struct tHsRow {
    tHsRecord cell;
    int32_t table = 0;
};

// Given the folder the recording's copy goes into; gives the copy's path or "".
using tHsKeep = std::function<std::string(const std::string& folder)>;

// "0.11.2" into its first two numbers; characters other than digits are skipped.
void GameVersionNumbers(const std::string& version, int32_t& major, int32_t& minor);

class tHiScores {
public:
    // The file of saveFolder ("" or a folder ending in "\"), read at once; a missing file takes
    // its tables from the seed file when one is named. salt: the integrity text.
    tHiScores(const std::string& saveFolder, const std::string& seedPath, const std::string& salt);

    // Reads a body; on failure no tables and the reason ("is too short", ...).
    bool Parse(const tBytes& bytes, std::string& reason);
    tBytes Body() const;
    bool Save();

    int32_t FindTable(const tHsKey& key) const;
    int32_t TableFor(const tHsKey& key);
    // 1..10, or 0 when the time would not be placed; 1 without a table.
    int32_t RaceRank(const tHsKey& key, const tHsRecord& cell) const;
    int32_t LapRank(const tHsKey& key, const tHsRecord& cell) const;
    tHsResult Submit(const tHsKey& key, const tHsRecord& cell, const tHsKeep& keep);
    bool IsReadOnly() const;

    std::vector<tHsGroup> Groups() const;
    std::vector<tHsRow> Rows(const tHsGroup& group) const;
    int32_t GroupRank(const std::string& track, int32_t laps, uint32_t stamp, uint32_t ms) const;
    bool HasReplay(const std::string& path) const;

    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return saveFolder_; }
    std::vector<tHsTable> tables;

private:
    void FixMajorOne();
    void Fold();
    // Deleted when no table names it, it has the form of a kept copy and it exists.
    void DeleteIfUnused(const std::string& replay);

    std::string saveFolder_, path_, salt_;
    tSaveFile* kind_ = nullptr;
};

// "scores\" + 6 digits + "\" + 8 digits + ".ply": the only form of a path a table may name for
// deletion.
bool IsKeptReplayName(const std::string& path);
// The save-file kind's version probe: 1 for "QHSC" and version 1, else -1.
int32_t HiScoresFormatGuess(const std::string& contents);
