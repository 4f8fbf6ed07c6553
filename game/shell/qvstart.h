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

class tArgParser;

// The start procedure's own additions to the "Display" and "Debug" sections.
void DeclareStartSwitches(tArgParser& parser);
void StartMain(const std::string& name, const std::string& description);
void ExitProgram();
// The start's video step: choose and install the video driver, refuse a card under 1 MB.
void StartVideo();
// The start's mode set: 320 x 240 (else 320 x 200) at 32 or 16 bits per pixel, with the UI's fonts.
void SetGameMode();
// The start's screen step, after the mode set: the screen object with its window margin and spare.
void StartScreen();
// The start's --debug step: the log echoes from the info level on, over a text screen cleared
// to white on blue.
inline constexpr uint8_t kDebugScreenAttr = 0x17;
void StartDebugConsole();
// The start's sound step: the card unless sound is off, the low-latency setting, the capture.
void StartSound();
// BIOS ticks when the start procedure began.
uint64_t ProgramStartTicks();
// The top-level handler of a resource set that does not fit in memory: logs, reports the
// store, prints the text and ends with exit code 1.
[[noreturn]] void ReportOutOfMemoryAtExit(const tNoMemory& e);

// Switches the start procedure takes for the traces and the keys bot.
struct tStartSwitches {
    std::string shownTraceFile;   // --showntrace
    std::string frameTimesFile;   // --frametimes
    std::string netGuessFolder;   // --netguess
    int32_t keysBot = 0;          // --keysbot
    int32_t resultsBenchFrames = 0;  // --results-bench: the race's frames; 0 off
    std::string soundDumpFile;    // what the card played, as a WAV file at exit
};
extern tStartSwitches StartSwitches;
