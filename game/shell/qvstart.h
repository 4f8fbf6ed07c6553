// The spine of the program: the start procedure, the ordinary exit procedure and the
// out-of-memory exit.
#pragma once
#include <cstdint>
#include <string>

class tNoMemory;

inline constexpr const char* kGameName = "quorvex";
inline constexpr const char* kGameDescription = "the voxel racer";
inline constexpr const char* kStartBanner = "Starting QUORVEX v0.11.2";
inline constexpr const char* kRequireName = "QUORVEX 0.11.2";
inline constexpr const char* kOutroStamp = "QUORVEX  v0.11.2";

void StartMain(const std::string& name, const std::string& description);
void ExitProgram();
// BIOS ticks when the start procedure began.
uint64_t ProgramStartTicks();
// The asset folder ("res" unless --res names another).
const std::string& AssetFolder();
void SetAssetFolder(const std::string& folder);
// The player-facing text of a set that does not fit: megabytes rounded down, and whether the
// free memory is short or only in pieces.
std::string NotEnoughMemoryText(const std::string& subject, int64_t neededBytes, int64_t freeBytes);
// The top-level handler of a resource set that does not fit in memory: logs, reports the
// store, prints the text and ends with exit code 1.
[[noreturn]] void ReportOutOfMemoryAtExit(const tNoMemory& e);
