/*
 * Collects what is known of one race for the high-score tables and writes its results there. A
 * single process-wide state holds the unranked reasons, the race's description, its stamp and
 * starting skill. BeginRaceScore must run first, because MakeScoreCell reads those values when it
 * turns the roster's times into a key and a record. ScoreForPlayer ranks such a record without
 * storing it, while SubmitRaceScore puts it into the file and leaves the outcome in the state for
 * CurrentScore and RecordRanks. Both need a finished player car and a race with laps.
 */
#include "game/race/qvracescore.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/vedebug.h"
#include "game/race/qvracerecord.h"
#include "game/race/qvworldtimes.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "game/sim/qvraceroster.h"

namespace {

// Indexed by the tUnranked value, so the texts must stay in the order of that enum, one for each
// of the eight bits in the set.
const char* const kReasonTexts[] = {"debug mode", "started off the grid", "frames too slow", "autopilot",
                                    "a headless run", "slow motion", "a console cheat", "a test special"};

// slowFrames adds up seconds over the race. The table index belongs to the open file and is -1
// without one. ranks is indexed by car, with 0 for no rank.
struct tScoreState {
    bool scored = false;
    uint8_t unranked = 0;
    uint32_t stamp = 0;
    float startSkill = 0;
    double slowFrames = 0;
    tScoreRace race;
    std::unique_ptr<tHiScores> open;
    int32_t table = -1;
    tRaceScore current;
    int32_t ranks[kScoreCars] = {};
};
tScoreState gState;

// Rounds to the nearest millisecond, so 83.4567 s gives 83457. The limits come before the cast
// because converting a double outside the uint32_t range is undefined.
uint32_t Ms(double seconds) {
    double ms = std::round(seconds * 1000.0);
    return ms <= 0 ? 0 : ms >= 4294967295.0 ? 4294967295u : uint32_t(ms);
}

bool HasLaps() { return gState.race.laps > 0; }

std::string Summary(const tHsRecord& cell) {
    return Format("%s %s in %.2f, best lap %.2f (lap %d)", {gState.race.track, cell.car, double(cell.raceMs) / 1000.0,
                                                            double(cell.bestLapMs) / 1000.0, int32_t(cell.bestLap)});
}

}  // namespace

const char* UnrankedText(tUnranked reason) { return kReasonTexts[reason & 7]; }

// The set 0x05 has bits 0 and 2 and gives "debug mode, frames too slow".
std::string UnrankedReasonsText(uint8_t set) {
    std::string out;
    for (int32_t i = 0; i < 8; i++)
        if (set & (1u << i)) out += (out.empty() ? "" : ", ") + std::string(kReasonTexts[i]);
    return out;
}

// Bit numbers are the tUnranked values. Slow frames, a headless run and slow motion are not looked
// at here and have to be marked separately; handling that is not stock counts as a console cheat.
uint8_t StartReasonsFromConfig() {
    const tQuorvexConfig& c = QuorvexConfig;
    uint8_t set = 0;
    if (c.debug) set |= 1u << urDebug;
    if (!c.at.empty() || c.hold > 0) set |= 1u << urStartMoved;
    if (c.autopilot) set |= 1u << urAutopilot;
    if (!c.special.empty() || c.specialFull || c.specialRefill > 0 || !c.sirenLab.empty()) set |= 1u << urSpecial;
    if (!IsStockHandling()) set |= 1u << urConsole;
    return set;
}

// The set is emptied before the start reasons are marked, since MarkUnranked passes over a bit
// that is already there and would neither store nor log it again.
void BeginRaceScore(const tScoreRace& race, float baseSkill, uint8_t reasonsAtStart) {
    CloseScoreTable();
    gState.unranked = 0;
    gState.scored = true;
    gState.race = race;
    gState.current = tRaceScore();
    for (int32_t& r : gState.ranks) r = 0;
    // Taken once at the start, so the cells of all cars in this race carry the same stamp.
    gState.stamp = PackedNow();
    gState.startSkill = baseSkill;
    gState.slowFrames = 0;
    for (int32_t i = 0; i < 8; i++)
        if (reasonsAtStart & (1u << i)) MarkUnranked(tUnranked(i));
}

// Reasons only add up until the next BeginRaceScore. The early return keeps the log to one line
// per reason, even when a caller reports the same one each frame.
void MarkUnranked(tUnranked reason) {
    uint8_t bit = uint8_t(1u << (reason & 7));
    if (gState.unranked & bit) return;
    gState.unranked |= bit;
    InfoF("hiscores: this race is unranked, %s", {std::string(UnrankedText(reason))});
}

// The limit is on the total, not on one frame: four slow frames of 0.25 s make exactly 1.0 and
// leave the race ranked, a fifth marks it.
void AddSlowFrame(double seconds) {
    gState.slowFrames += seconds;
    if (gState.slowFrames > 1.0) MarkUnranked(urSlowFrames);
}

bool RaceScored() { return gState.scored; }
uint8_t UnrankedSet() { return gState.unranked; }
uint32_t ScoreStamp() { return gState.stamp; }
const tRaceScore& CurrentScore() { return gState.current; }
const int32_t* RecordRanks() { return gState.ranks; }

tHiScores PlayerScores(const tScoreRace& race, bool withSeed) {
    return tHiScores(race.saveFolder, withSeed ? race.starterPath : "", race.salt);
}

// The cell is thrown away; MakeScoreCell is called for its key, which finds the table and the
// world times.
void OpenScoreTable(const tRaceRoster& roster) {
    CloseScoreTable();
    if (!HasLaps()) return;
    gState.open = std::make_unique<tHiScores>(PlayerScores(gState.race, true));
    tHsKey key;
    tHsRecord cell;
    MakeScoreCell(roster, 0, QuorvexConfig.name, false, key, cell);
    gState.table = gState.open->FindTable(key);
    LoadWorldTimes(key, gState.race.saveFolder, gState.race.telemetryOn);
}

void CloseScoreTable() {
    gState.open.reset();
    gState.table = -1;
}

// The last score, its ranks and the unranked set stay readable after this, until the next
// BeginRaceScore.
void EndRaceScore() {
    gState.scored = false;
    CloseScoreTable();
}

void MakeScoreCell(const tRaceRoster& roster, int32_t car, const std::string& driver, bool withFingerprint,
                   tHsKey& key, tHsRecord& cell) {
    cell = tHsRecord();
    int32_t timed = std::min(roster.LapsDone(car), kHsTimedLaps);
    // A car that has not finished gets 0 as its race time, though its timed laps are still filled
    // in.
    cell.raceMs = roster.Finished(car) ? Ms(roster.FinishTime(car)) : 0;
    uint32_t best = 0;
    for (int32_t n = 0; n < timed; n++) {
        uint32_t t = Ms(roster.LapTime(car, n));
        // Laps past kHsLapTimes have no slot of their own but still compete for the best lap.
        if (n < kHsLapTimes) cell.laps[n] = t;
        // bestLap 0 means none yet, so the first lap is taken as it is. With 41.20, 39.95 and
        // 39.95 s the strict comparison keeps lap 2.
        if (cell.bestLap == 0 || t < best) {
            best = t;
            cell.bestLap = uint8_t(n + 1);
        }
    }
    cell.bestLapMs = best;
    cell.lapsTimed = uint8_t(timed);
    cell.stamp = gState.stamp;
    cell.place = uint8_t(std::clamp(roster.Position(car), 0, 255));
    cell.rivals = uint8_t(std::max(0, roster.CarCount() - 1));
    // A skill of 0.85 is stored as 85; the clamp keeps the value within one byte.
    cell.skillPercent = uint8_t(std::clamp<long>(std::lround(gState.startSkill * 100.0f), 0, 255));
    cell.driver = driver.substr(0, kHsNameBytes);
    if (size_t(car) < gState.race.carNames.size()) cell.car = gState.race.carNames[size_t(car)].substr(0, 12);
    cell.version = kSaveGameVersion;
    if (withFingerprint) cell.fingerprint = ProgramFingerprint();
    cell.trackMinor = uint16_t(std::clamp(gState.race.trackMinor, 0, 65535));
    key = tHsKey();
    key.track = gState.race.track;
    key.trackMajor = gState.race.trackMajor;
    GameVersionNumbers(kSaveGameVersion, key.gameMajor, key.gameMinor);
    key.laps = gState.race.laps;
}

// Stores nothing, so it can be asked repeatedly. Without a finish or laps, has stays false.
tRaceScore ScoreForPlayer(const tRaceRoster& roster) {
    tRaceScore r;
    if (!roster.Finished(0) || !HasLaps()) return r;
    tHsRecord cell;
    MakeScoreCell(roster, 0, PlayerName(), false, r.key, cell);
    r.bestLapNumber = cell.bestLap;
    r.place = cell.place;
    r.carCount = roster.CarCount();
    r.raceMs = cell.raceMs;
    r.bestLapMs = cell.bestLapMs;
    r.has = true;
    std::unique_ptr<tHiScores> own;
    tHiScores* file = gState.open.get();
    int32_t table = gState.table;
    // With no table open, a file of its own is opened and lives until the return.
    if (!file) {
        own = std::make_unique<tHiScores>(PlayerScores(gState.race, true));
        file = own.get();
    }
    // The table may have been made since the file was opened.
    table = file->FindTable(r.key);
    r.raceRank = file->RaceRank(r.key, cell);
    if (table >= 0 && !file->tables[size_t(table)].race.empty()) r.recordMs = file->tables[size_t(table)].race[0].raceMs;
    r.ranked = gState.unranked == 0 && !file->IsReadOnly();
    return r;
}

void SubmitRaceScore(const tRaceRoster& roster, tRaceRecorder* recorder, const tStrings* names, int32_t last) {
    // Cleared before the early return, so that ranks of an earlier race do not show for one that
    // gives no score.
    for (int32_t& r : gState.ranks) r = 0;
    if (!roster.Finished(0) || !HasLaps()) return;
    tHsKey key;
    tHsRecord cell;
    MakeScoreCell(roster, 0, PlayerName(), true, key, cell);
    // Slow frames alone keep a race out of the tables but not out of the profile's count.
    if (gState.unranked == 0 || gState.unranked == (1u << urSlowFrames))
        CountProfileRace(cell.place, roster.CarCount());
    std::string summary = Summary(cell);
    tHiScores file = PlayerScores(gState.race, true);
    tRaceScore& s = gState.current;
    s.place = cell.place;
    s.carCount = roster.CarCount();
    s.key = key;
    s.raceMs = cell.raceMs;
    s.bestLapMs = cell.bestLapMs;
    s.bestLapNumber = cell.bestLap;
    s.raceRank = file.RaceRank(key, cell);
    int32_t table = file.FindTable(key);
    s.recordMs = table >= 0 && !file.tables[size_t(table)].race.empty() ? file.tables[size_t(table)].race[0].raceMs : 0;
    // Nothing is submitted here; raceRank tells where the time would have come.
    if (gState.unranked != 0) {
        s.has = true;
        s.note = "unranked: " + UnrankedReasonsText(gState.unranked);
        InfoF("hiscores: %s, unranked (%s): it would have been race #%d, lap #%d (0 = neither)",
              {summary, UnrankedReasonsText(gState.unranked), s.raceRank, file.LapRank(key, cell)});
        return;
    }
    if (file.IsReadOnly()) {
        s.raceRank = 0;
        s.has = true;
        s.note = "the score file is a newer game's";
        InfoF("hiscores: %s, not kept: the score file is a newer game's", {summary});
        return;
    }
    tHsKeep keep;
    if (recorder) keep = [recorder](const std::string& folder) { return recorder->KeepForScores(folder); };
    tHsResult mine;
    if (last < 0) {
        mine = file.Submit(key, cell, keep);
    } else {
        // last is a car index, so 3 with five cars submits cars 0 to 3.
        int32_t upTo = std::min(roster.CarCount(), last + 1);
        // Going through the places in the outer loop submits the cars in finishing order, whatever
        // their car numbers.
        for (int32_t p = 1; p <= roster.CarCount(); p++)
            for (int32_t i = 0; i < upTo; i++) {
                if (roster.Position(i) != p || !roster.Finished(i)) continue;
                // The player's cell is already made, and it alone is submitted with the callback
                // that keeps a copy of the recording.
                if (i == 0) {
                    mine = file.Submit(key, cell, keep);
                    if (i < kScoreCars) gState.ranks[i] = mine.raceRank;
                    continue;
                }
                tHsKey k;
                tHsRecord other;
                std::string name = names && size_t(i) < names->size() ? (*names)[size_t(i)] : "";
                MakeScoreCell(roster, i, name, false, k, other);
                // Copied from the player's cell, which spares working out the program's
                // fingerprint again for each rival.
                other.fingerprint = cell.fingerprint;
                tHsResult r = file.Submit(k, other, nullptr);
                if (i < kScoreCars) gState.ranks[i] = r.raceRank;
                InfoF("hiscores: %s in %.2f, race #%d, lap #%d (0 = neither)",
                      {name, double(other.raceMs) / 1000.0, r.raceRank, r.lapRank});
            }
    }
    // A time the file could not keep is not reported as ranked.
    bool kept = mine.saved || (mine.raceRank == 0 && mine.lapRank == 0);
    if (kept && mine.raceRank > 0)
        ProfileSetRecord(ProfileScoreTable(file), ScoreGroupKey(key.track, key.laps), 1, cell.raceMs, cell.stamp);
    s.raceRank = mine.raceRank;
    // A time too slow for both tables still counts as ranked; this is false when a rank was won
    // but not saved.
    s.ranked = kept;
    s.has = true;
    s.replay = mine.replay;
    if (!kept) s.note = "the score file could not be written";
    InfoF("hiscores: %s, race #%d, lap #%d (0 = neither), replay %s", {summary, mine.raceRank, mine.lapRank, mine.replay});
}

std::string ScoreGroupKey(const std::string& track, int32_t laps) { return track + "/" + std::to_string(laps); }

tProfileScoreTable ProfileScoreTable(const tHiScores& scores) {
    tProfileScoreTable out;
    for (const tHsGroup& g : scores.Groups()) {
        tProfileScoreGroup group;
        group.key = ScoreGroupKey(g.track, g.laps);
        // The same kind, 1, that SubmitRaceScore gives to ProfileSetRecord.
        group.kind = 1;
        for (const tHsRow& r : scores.Rows(g))
            group.rows.push_back(tProfileScoreRow{Format("%s %d", {r.cell.driver, int32_t(r.cell.raceMs)}),
                                                  r.cell.driver.substr(0, 11), r.cell.raceMs, r.cell.stamp});
        out.push_back(std::move(group));
    }
    return out;
}
