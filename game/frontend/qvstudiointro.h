// The studio intro the splash plays while the game loads: two dice thrown onto a felt table,
// tumbling and settling, then read out as a two-digit number with a caption. A day's roll is
// fixed by the date and the program file's time stamp; a golden double six shows the studio's
// own number. The intro times its synthesised sound cues and tells the splash when it is done.
// Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/sound/veintrosound.h"

class tFont;
class tScreen;
class tSound;

struct tRoll {
    int32_t die1 = 1, die2 = 1;
    bool golden = false;
    int32_t tipDie = -1;   // the die that tips over at the end, -1 none
    int32_t tipFace = 0;   // the face it tips to
    bool snakeEyesJoke = false;
    bool specialCaption = false;
    std::string reading;   // two characters
    int32_t lineCount = 1;
    std::string line1, line2;
};

// An integer below n of a uniform draw.
int32_t IntroIntBelow(tIntroRandom& r, int32_t n);
// The day generator's seed of a date and the program file's time stamp.
uint32_t IntroDaySeed(int32_t year, int32_t month, int32_t day, uint32_t fileTime);
// The caption of a special reading, or nullptr.
const char* SpecialReadingCaption(const std::string& reading);

// The day generator throws the dice and picks the caption; the time generator the tip-over and
// the joke. A roll setting of 37 forces the golden roll, another positive value the two digits.
void RollDice(tIntroRandom& day, tIntroRandom& time, int32_t rollSetting, tRoll& roll);

// One die's throw: where it is and how it is turned at a moment.
struct tDieThrow {
    float startX = 0, startY = 0, restX = 0, restY = 0;
    float spinX = 0, spinY = 0, spinZ = 0;  // turns tumbled before it rests
    float restTurn = 0;                     // its turn about the view axis at rest
    float hop = 0;                          // the height of its first bounce
    float stopTime = 0;                     // when it lies still on its rolled face
    float tipStart = -1, tipEnd = -1;       // its tip-over, when it tips
};

class tStudioIntro {
public:
    tStudioIntro(const tRoll& roll, const tFont* font, tIntroRandom& time);
    ~tStudioIntro();
    tStudioIntro(const tStudioIntro&) = delete;
    tStudioIntro& operator=(const tStudioIntro&) = delete;
    // The background, the dice in depth order and the text at the intro time; the first moments
    // under a fading black veil.
    void Draw(tScreen& screen, double time) const;
    void PlayCues(double time, float gain = 1) { PlayIntroCues(cues_, time, gain); }
    void SetSting(tSound* sting, double time) { SetIntroSting(cues_, sting, time); }
    // The same with a sting the intro keeps.
    void TakeSting(std::unique_ptr<tSound> sting, double time);

    const tRoll& Roll() const { return roll_; }
    double SettleTime() const { return settleTime_; }
    double EndTime() const { return endTime_; }
    // From here the splash may load faster: the dice lie still.
    double LoadingMark() const { return settleTime_; }
    const tIntroCues& Cues() const { return cues_; }
    const std::array<tDieThrow, 2>& Throws() const { return throws_; }
    // The face a die shows the viewer at a moment (the one whose normal points most at it).
    int32_t FaceShown(int32_t die, double time) const;

private:
    void Orientation(int32_t die, double time, float m[9]) const;
    void Position(int32_t die, double time, float& x, float& y) const;

    tRoll roll_;
    const tFont* font_;
    std::array<tDieThrow, 2> throws_;
    double settleTime_ = 0, endTime_ = 0;
    tIntroCues cues_;
    std::unique_ptr<tSound> sting_;
};

// The whole reading and caption time of a roll: per line its characters / 70 + 0.12 s.
double IntroReadingSeconds(const tRoll& roll);

// The splash's intro: the day's roll (logged), the intro in the small face font and the sting
// of the two readings that have one.
std::unique_ptr<tStudioIntro> StartStudioIntro();
