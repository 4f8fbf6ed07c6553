// The championship's rules and its saved round: points for places, the verdict of a try, the
// rivals' skills, the standings, the state of a round as the round scene plays it, and the
// round sections of profile.ini that let a round be carried on after the program ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/veutils.h"
#include "game/content/qvpackage.h"

struct tRaceOutcome;

enum tRaceVerdict : uint8_t { rvWon, rvAgain, rvOut };

inline constexpr int32_t kRoundDrivers = 4;
inline constexpr int32_t kRaceTries = 3;
inline constexpr int32_t kPlaceOut = 99;

// ---- the rules ----

// 99 for a car that is out of the race, else the place.
int32_t FinishPlace(int32_t place, bool out);
tRaceVerdict RaceVerdict(int32_t place, int32_t tries);
// 0 for a car that is out; else by the place clamped to 1..5: 3, 2, 1, 0, 0.
int32_t PointsForPlace(int32_t place, bool out);
int32_t PointsForPlace(const tRaceOutcome& outcome, int32_t car);
// The skill every rival gives up at the try (the --try2ease and --try3ease settings), negative.
float TryEasePercent(int32_t try_);
float RivalSkillAtTry(int32_t try_, float basePercent, float trackPercent);
// 72..78 percent.
float RandomBaseSkill();
// The percent the track's level gives the car (its own aipar, else the level's), 0 when the
// level cannot be read.
float TrackSkill(const std::string& track, const std::string& car);

// ---- the round ----

struct tRoundDriver {
    int32_t roster = -1;  // into the drivers table
    std::string name;     // the drivers.ini name
    int32_t total = 0, last = 0;
    int32_t points[kRoundTracksMax] = {-1, -1, -1, -1};
    float skill = 75;  // base, percent
    int32_t keptPoints = 0, keptPlace = 0;
    RGBA colours[3];
};

struct tRoundState {
    int32_t round = 1, race = 1, tries = 0, best = 0;
    bool hard = false, perfect = true, finished = false;
    tRound def;
    int32_t player = 0;  // which of the drivers is the player
    std::vector<tRoundDriver> drivers;
    int32_t standings[kRoundDrivers] = {0, 1, 2, 3};
    tInt32s codes;

    int32_t RaceCount() const { return int32_t(def.tracks.size()); }
    bool LastRace() const { return race >= RaceCount(); }
    const std::string& Track() const;
    // The player's place in the standings, 1..4.
    int32_t PlayerStanding() const;
};

// A new round n: the drivers keep their names, colours and roster places; the rest starts over
// (rival skills drawn afresh).
void NewRound(tRoundState& s, int32_t round, const tRound& def, bool hard);
// Standing order: more points first, then the better place in the last race that counted;
// equal on both keeps the order.
void SortStandings(tRoundState& s);
// At the round's end: the player goes behind every rival directly after it with the same total.
void PlayerBehindEqualRivals(tRoundState& s);

struct tTryScore {
    tRaceVerdict verdict = rvAgain;
    int32_t place = 0;  // the player's, 99 when out
    bool kept = false;  // this try is the one kept
};
// Scores a try at the current race. places and out are per driver (0..3). The try counts,
// the better try is kept, and a win puts the kept points into the race's slot, moves the race on
// and sorts the standings (not after the last race: the caller ends the round).
tTryScore ScoreTry(tRoundState& s, const int32_t* places, const bool* out);

// ---- the saved round ----

struct tSavedDriver {
    std::string name;
    int32_t grid = 0, last = 0;
    int32_t points[kRoundTracksMax] = {-1, -1, -1, -1};
    int32_t keptPoints = 0, keptPlace = 0;
    RGBA colours[3];
    float skill = 75;
    int32_t Total() const;
};

struct tSavedRound {
    std::string name, driver, car;
    RGBA colours[3];
    bool painted = false;
    int32_t scheme = 0, kit = 0;
    int32_t round = 1, race = 1, tries = 0, best = 0;
    bool hard = false, perfect = true;
    bool perfectSaved = false;
    std::vector<tSavedDriver> drivers;
};

// The round sections as profile.ini holds them, and their reading (unknown keys are passed
// over, a number that does not read keeps its default). False when no section was found.
tStrings SavedRoundLines(const tSavedRound& saved);
bool ParseSavedRound(const tStrings& lines, tSavedRound& saved);
// The reasons a saved round cannot be carried on; empty when it can. raceCount: the races of
// the saved round's round (0 when the series does not have it).
std::string SavedRoundProblem(const tSavedRound& saved, int32_t raceCount);
// No perfect saved: no tries used and in every race so far the player above every rival.
bool WorkOutPerfect(const tSavedRound& saved);

// The state's save form, the drivers in standing order; and back.
tSavedRound SavedFromState(const tRoundState& s, const std::string& car);
void StateFromSaved(const tSavedRound& saved, tRoundState& s);

// Writes the round into profile.ini (true when written); clearing writes the profile without it.
bool SaveRound(const tSavedRound& saved);
bool ClearSavedRound();
// The round profile.ini holds, checked; false (with the warning) when there is none to carry on.
bool LoadSavedRound(tSavedRound& saved);
// Sorted by grid; the weakest rivals (fewest points, the later on ties) leave until wanted are left.
void StandDown(tSavedRound& saved, int32_t wanted);
