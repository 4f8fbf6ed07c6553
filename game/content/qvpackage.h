// The package table: which rounds the championship has, each with its theme, scenery and
// tracks. Chosen at start (the --package setting, else "data\package.dat"), read and checked
// line by line, and every file a round needs looked for under the asset folder; every problem
// stops the start with its message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kRoundTracksMax = 4;

struct tRound {
    std::string theme, scenery;
    std::vector<std::string> tracks;  // one to four
};
using tRounds = std::vector<tRound>;

struct tPackage {
    std::string name, banner;
    std::string thanks[3];
    tRounds rounds;
};

// Reads and checks a table; raises the table's error (logged) on the first problem, and a
// user's error when the file is not there.
tPackage ReadPackageTable(const std::string& file);
// The files a round needs under the asset folder; raises "the package %s names %s, and %s is
// missing" for the first one that is not there.
void CheckRoundFiles(const tPackage& package);
// At start: picks the table, reads and checks it and the files of its rounds, and keeps its
// rounds for the championship.
void SelectPackage();

// The table chosen at start (empty before).
const tPackage& CurrentPackage();
const tRounds& PackageRounds();
// The tracks of round n (1-based); empty for a round the package does not have.
const std::vector<std::string>& RoundTracks(int32_t round);
// Puts a table in place of the chosen one (tests, and a package picked some other way).
void UsePackage(const tPackage& package);
void ClearPackage();

// The championship's series: the number of rounds, round n (1-based; a number outside the
// series is fatal) and its race count (0 outside).
int32_t RoundCount();
tRound GetRound(int32_t n);
int32_t RoundTrack(int32_t n);
