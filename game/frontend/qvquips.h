// The title banner's quips: short screens of text in the track signs' font, read once at start
// from "data\quips.dat", some tagged for a day of the year, Easter, Thanksgiving or a 240-line
// screen; each day gets its own shuffled choice, and the banner steps through a quip's screens
// between showings of the game's name. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"

class tRaceTrack;

using tSignInks = std::vector<RGBA>;

struct tQuipScreen {
    std::string text;  // sign-font character codes; the heart is code 3
    tSignInks inks;    // empty when no character has an ink of its own; (0, 0, 0, 0) none
};

enum tQuipKind : uint8_t { qkAny = 0, qkHighLines = 1, qkDate = 2, qkEaster = 3, qkThanksgiving = 4 };

struct tQuip {
    std::vector<tQuipScreen> screens;
    uint8_t kind = qkAny;
    int32_t month = 0, day = 0;
};

using tQuipList = std::vector<int32_t>;

// The quip table, in file order.
const std::vector<tQuip>& Quips();
void LoadQuips(const std::string& fileName);
// Empties the table (the exit, tests).
void FreeQuips();

// One quip line read: false with the reason when it is refused.
bool ParseQuipLine(const std::string& line, tQuip& quip, std::string& reason);

// Easter Sunday's month and day; the weekday of a date (0 Sunday); Thanksgiving's day of November.
void EasterSunday(int32_t year, int32_t& month, int32_t& day);
int32_t WeekdayOf(int32_t year, int32_t month, int32_t day);
int32_t ThanksgivingDay(int32_t year);

bool QuipDue(const tQuip& quip, int32_t year, int32_t month, int32_t day);
tQuipList ShuffleQuips(int32_t year, int32_t month, int32_t day, bool highLines);

struct tQuipBanner {
    int32_t current = -1;   // -1: the banner shows the game's name
    int32_t previous = -1;
    double time = 0;        // seconds since the last change
    int32_t shownScreen = -1;
};

// The banner back on the game's name, keeping the previous quip (a new title, a track reset).
void ResetQuipBanner(tQuipBanner& banner, tRaceTrack* track);

// What one frame of the banner asks to be painted.
struct tQuipPaint {
    bool paint = false;
    std::string text;
    const tSignInks* inks = nullptr;
};
// One frame of the banner's clock for a date, without a track (the title show's step and tests).
tQuipPaint AdvanceQuipBanner(tQuipBanner& banner, double seconds, int32_t year, int32_t month, int32_t day,
                             bool highLines);
// One frame of the title banner on today's date: painted onto the track's banner and marked dirty.
void StepQuipBanner(tQuipBanner& banner, tRaceTrack& track);
