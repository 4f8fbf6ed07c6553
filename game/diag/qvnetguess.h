// The network guess trace and the keys bot. The trace keeps, per race, a network joiner's
// guesses at the other cars (samples) and how they were drawn (draws) in fixed buffers and
// writes them as two CSV files; the keys bot quantises a computer racer's controls to all or
// nothing, as keys give them, each level held a number of ticks at least.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/sim/qvcar.h"

inline constexpr int32_t kGuessSampleRows = 24576;
inline constexpr int32_t kGuessDrawRows = 98304;
inline constexpr int32_t kKeysBotMaxTicks = 120;

// Controls as the packet packs them: a changed mark and steer, throttle and brake bytes.
struct tGuessControls {
    uint8_t changed = 0;
    uint8_t steer = 0, thr = 0, brk = 0;
};

// One guess at a remote car.
struct tGuessSample {
    int32_t tick = 0, state = 0, car = 0, own = 0, reach = 0, kind = 0, trans = 0, replay = 0, lead = 0;
    float rtt = 0;
    float popPos = 0, popZ = 0, popHead = 0;
    int32_t guessOld = 0, guessNew = 0;
    tGuessControls pc;
    int32_t latestGuess = 0;
    float latestPos = 0, latestHead = 0, latestSpeed = 0;
    tGuessControls al;
    int32_t firstGuess = 0;
    float firstPos = 0, firstHead = 0, firstSpeed = 0;
    tGuessControls af;
};

// How a remote car was drawn in one frame.
struct tGuessDraw {
    int32_t tick = 0, car = 0, kind = 0;
    float nearBy = 0;
    int32_t sync = 0;
    float gap = 0, turn = 0, ahead = 0;
};

extern const char* const kGuessSampleHeader;
extern const char* const kGuessDrawHeader;

// Starts the trace into a folder (a backslash added when missing); an empty folder: no trace.
void StartNetGuess(const std::string& folder);
void StopNetGuess();
bool NetGuessActive();
const std::string& NetGuessFolder();
void NetGuessSample(const tGuessSample& row);
void NetGuessDraw(const tGuessDraw& row);
bool NetGuessHasRows();
int32_t NetGuessLostSamples();
int32_t NetGuessLostDraws();
// "07", "07P": the race number's last two digits, P for a partial race.
std::string NetGuessLabel(int32_t raceNumber, bool partial);
std::string GuessSampleRow(const tGuessSample& row);
std::string GuessDrawRow(const tGuessDraw& row);
// Writes the race's two files and empties the buffers.
void WriteNetGuessRace(int32_t raceNumber, bool partial);

// One control channel of the keys bot.
struct tKeysBotChannel {
    float level = 0;
    float error = 0;
    int32_t ticks = 0;
};

// The level of a channel for this tick: value quantised over lo, the middle (left out when lo
// is 0) and hi, a level held at least n ticks, the error carried so the levels average out.
float KeysBotLevel(tKeysBotChannel& channel, float value, float lo, float hi, int32_t n);
// The hold count (--keysbot); 0 off.
void SetKeysBotTicks(int32_t n);
int32_t KeysBotTicks();
void ResetKeysBot();
// Quantises steer, accelerate and brake (and brakeHeld with the brake) in place.
void KeysBotControls(tCarControls& controls);

// Unit start of qvNetGuess: no trace, the keys bot off and reset.
void InitNetGuess();
