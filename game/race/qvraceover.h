// The race-over overlay drawn over the still-running race view once the race is decided: the
// result panel (the player's time, the medal and rank in the player's table, the place on the
// world-times curve), a blinking prompt, and for a new record or a good world placing fireworks
// and confetti; before that, the line that says how many cars are still racing. One overlay
// state per process.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vecolour.h"
#include "game/race/qvracescore.h"

class tScreen;
class tPage;

inline constexpr int32_t kMaxRockets = 12;
inline constexpr int32_t kMaxSparks = 640;
inline constexpr int32_t kConfetti = 90;
inline constexpr int32_t kWorldBarEntries = 128;

// "M:SS.hh" from ms, hundredths cut.
std::string RaceTimeText(uint32_t ms);
// The world bar's rising curve (0..1000) and the bell of heights under it (1..11 px).
int32_t WorldBarEntry(int32_t i);
int32_t WorldBellEntry(int32_t i);
// The bar's marker: the first entry at least permille, 127 when none.
int32_t WorldBarMarker(int32_t permille);
// "WAITING FOR 1 MORE CAR TO FINISH", "WAITING FOR n MORE CARS TO FINISH" (n clamped to 1..4).
std::string WaitingText(int32_t cars);
// The celebration a record gives: tier 3 for a ranked first, else the world tier; 0 none.
int32_t CelebrationTier(const tRaceScore& record);
// The panel's rank line ("" when none) and medal number (0 none).
std::string RankLineText(const tRaceScore& record);

void ResetRaceOver();
void PrepareRaceOver(bool withResultPanel);
// now: the race's total frame seconds.
void DrawRaceOverOverlay(const tRaceScore& record, double now);
void DrawWaitingLine(int32_t carsRacing, double now);
void DrawRoomPrompt(double now);
// The celebration alone, over a page drawn on the screen's canvas (the championship's result
// page): the back layer with the state stepped to now (seconds) at a tier of 1..3, then the
// front layer once the page's own things are drawn. ResetRaceOver stops it.
void DrawCelebrationBack(int32_t tier, double now);
void DrawCelebrationFront();

// What the celebration holds (tests).
struct tCelebrationCounts {
    bool started = false;
    int32_t tier = 0, rockets = 0, sparks = 0, confettiShown = 0;
    double elapsed = 0;
};
tCelebrationCounts CelebrationCounts();
// A burst at (x, y) as a rocket's end makes it (tests: the spark limit).
void BurstForTest(float x, float y);
// One celebration step without drawing (tests: the physics' step limit); now in seconds.
void StepCelebrationForTest(int32_t tier, double now);
// A spark's state (tests).
struct tSparkState {
    float x = 0, y = 0, vx = 0, vy = 0, age = 0, life = 0;
};
tSparkState SparkForTest(int32_t i);
