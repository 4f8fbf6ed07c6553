// The studio intro's sounds, made at start from one random source instead of read from files:
// five clacks of dice on a table, a thump, a sting, a whistle, a boom and a crackle, each
// normalised to its peak and kept as 16-bit mono at its own level; and the intro's cue list,
// played as the intro's time passes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class tSound;

// The intro's random numbers: the seed mixed by two multiply-and-shift rounds (0 becomes
// 9E3779B9h), then a 13-17-5 xorshift; Unit gives (x >> 8) / 2^24.
// The seed mix alone (0 stays 0).
uint32_t IntroSeedHash(uint32_t x);

class tIntroRandom {
public:
    explicit tIntroRandom(uint32_t seed);
    uint32_t Next();
    float Unit();
    float Signed() { return Unit() * 2 - 1; }

private:
    uint32_t x_;
};
inline constexpr uint32_t kIntroSeed = 0x25;

enum tIntroSoundKind : int32_t { isClack0 = 0, isClack4 = 4, isThump = 5, isSting = 6, isWhistle = 7, isBoom = 8, isCrackle = 9 };
inline constexpr int32_t kIntroSounds = 10;

// Makes the sounds (again after FreeIntroSounds); their names are the kind's word, the clacks
// numbered ("clack1".."clack5").
void SynthIntroSounds();
tSound* IntroSound(int32_t index);
void FreeIntroSounds();

struct tIntroCue {
    float time = 0, volume = 1, pan = 0;
    uint8_t kind = 0;  // 0 the next of four clacks, 1..5 thump, sting, whistle, boom, crackle, else the fifth clack
};

// A cue list with its sting: each played once, in order, when its time has come.
struct tIntroCues {
    std::vector<tIntroCue> cues;
    size_t next = 0;
    int32_t clacks = 0;
    tSound* sting = nullptr;
    double stingTime = -1;
    bool stingPlayed = false;
};
void SetIntroSting(tIntroCues& cues, tSound* sting, double time);
// Plays the sting and every cue up to the intro time on the mixer's UI channels at gain.
void PlayIntroCues(tIntroCues& cues, double introTime, float gain);
