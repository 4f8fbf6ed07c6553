// The player profile: the one player's lasting record (name and portrait, race and round
// counts, the championship round reached, tracks opened, codes entered, hints and news seen,
// rewards given, the last car, best records, last wins and paints), kept in the [player]
// section of profile.ini. The file's other sections (the championship's) are kept and written
// back as they were. Without a profile every query answers a default and nothing is saved.
// Main program only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"

inline constexpr int32_t kProfileFormat = 11;
inline constexpr int32_t kProfileNameMax = 12;

struct tProfileRecord {
    std::string key;
    int32_t kind = 0;
    uint32_t time = 0;  // lower is better
    uint32_t code = 0;  // the entry's check value
};

struct tLastWin {
    int32_t round = 0, race = 0;
    std::string track, car;
    uint32_t ms = 0;
    int32_t specials = 0, tries = 0, licence = 0;
    uint32_t when = 0;
};

struct tPlayerPaint {
    std::string car;
    bool custom = false;
    int32_t scheme = 0;  // the car's stock colour scheme, 0..2
    RGBA main, second, trim;
};

struct tProfile {
    std::string name, portrait;
    int32_t races = 0, wins = 0, rounds = 0, roundwins = 0, best = 0, perfects = 0;
    int32_t round = 0, furthest = 0;
    std::string open, secrets;
    uint32_t given = 0;
    std::string hintsseen, seen, car;
    std::vector<tProfileRecord> records;
    bool recordsPending = false;
    std::vector<tLastWin> lastwin;
    std::vector<tPlayerPaint> paint;
};

// What the profile reads of the player's high-score table: its groups and their rows.
struct tProfileScoreRow {
    std::string text;    // empty: the row holds no entry
    std::string driver;  // as the table keeps it, at most 11 characters
    uint32_t time = 0, code = 0;
};
struct tProfileScoreGroup {
    std::string key;
    int32_t kind = 0;
    std::vector<tProfileScoreRow> rows;
};
using tProfileScoreTable = std::vector<tProfileScoreGroup>;

// The record as read (for the screens that show it and for tests).
const tProfile& Profile();

// profile.ini in the save-file set: its upgrade steps and format guess.
void RegisterProfileFile();
int32_t ProfileFormatGuess(const std::string& contents);
// The upgrade from format 2 to 3: a player named like the fourth secret code gets it.
tSaveLines ProfileStep2To3(const tSaveLines& lines);

void ReadProfile();
void TakeRecordsFromScoreBoard(const tProfileScoreTable& table);
// True when the file was written (or is kept for writing); a failed save keeps the changes
// and says so.
bool SaveProfile();
// The exit procedure: saves a changed profile.
void SaveProfileIfOpen();
const tStrings& ProfileOtherLines();
bool ProfileLines(const tStrings& lines);
void StartOverProfile();
// The section as written, and a paint's and a last win's written texts.
tStrings ProfileSectionLines();
std::string PaintText(const tPlayerPaint& paint);
std::string LastWinText(const tLastWin& win);
bool ProfileChanged();

// Queries, safe without a profile.
bool HasProfile();
std::string PlayerName();
int32_t ProfileCurrentRound();
std::string ProfileRoundFirstTrack();
int32_t ProfileSkillTier();
const char* LicenceName(int32_t tier);
bool ProfileRoundIsOpen(const std::string& track);
tPlayerPaint ProfilePaintFor(const std::string& car);
const std::string& ProfileSecrets();

// Changes saved at once (nothing without a profile, unless said).
void SetPlayerName(const std::string& name);  // makes a profile; no save
int32_t ProfileAddSecret(const std::string& typed);  // also without a profile; no save
void ProfileRoundPlayed();
void ProfileRoundResult(int32_t place, bool perfect);
void ProfileRoundPassed(int32_t round);
void ProfileResetRound();
bool ProfileOpenRound(const std::string& track);
tInt32s ProfileGive(const tInt32s& rewards);
void ProfileHintSeen(const std::string& hint);
// Whether w is one of the blank-separated words (hintsseen, secrets), exactly.
bool HasWord(const std::string& words, const std::string& w);
void SetProfileSeen(const std::string& text);
// The driver the player races as (a drivers.ini name).
void SetProfilePortrait(const std::string& driver);
void SetProfileCar(const std::string& car);
void SetPaint(const tPlayerPaint& paint);
// The secret codes' side: the codes text replaced (saved), and round 1 opened by a code.
void SetProfileSecrets(const std::string& text);
void ProfileOpenRoundOneByCode();

// Changes that mark the profile changed.
void CountProfileRace(int32_t place, int32_t cars);
void ProfileSetRecord(const tProfileScoreTable& table, const std::string& key, int32_t kind, uint32_t time,
                      uint32_t code);
void SetLastWin(const tLastWin& win);

// Forgets the record and the other lines (tests, and the unit's clean-up).
void ClearProfile();
void InitProfile();
