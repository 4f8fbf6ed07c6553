// The about page: ten rows that describe the build and the machine (version, program digest and
// date, compiler, platform, processor, memory, video mode and card, renderer, sound), over the
// main menu; and the program-file digest, the first eight hexadecimal digits of the MD5 of the
// program's own file, worked out in time-budgeted steps while the intro plays. Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/video/vegraph32.h"

class tFont;

inline constexpr int32_t kAboutRows = 10;

struct tAboutRows {
    std::array<std::string, kAboutRows> labels, values;
};

inline constexpr const char* kAboutVersion = "0.11.2 (alpha)";

void BuildAboutRows(tAboutRows& rows, const std::string& digest);
// Where the about page's board stands over a screen of the height given.
tRect AboutBoardRect(const tFont& font, int32_t screenHeight);
void DrawAboutPage(const tDrawContext& target, const tFont& font, const tAboutRows& rows, int32_t screenWidth);
// The frame's queued input while the page is up: false once back closes it.
bool AboutPageInput();
// The processor row: its name (or "no CPUID"), the clock rounded to a multiple of step MHz, MMX.
std::string AboutCpuText(int32_t step);
// The compiler's name and version.
std::string CompilerText();

// Reads more of the program's file for at most the seconds given; true once the digest is known.
bool ExeDigestStep(double budgetSeconds);
bool ExeDigestReady();
// The digest, reading the rest of the file at once.
std::string ExeDigest();
// Forgets the digest and lets go of the page's board (the exit, tests).
void ResetExeDigest();
void FreeAboutBoard();
