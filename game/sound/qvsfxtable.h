// The game's sound effects by name: the 28 fixed effects in their id order, the engine loops
// given ids 28..43 as their names are first asked for, and the level in decibels that every
// sound the game plays has in one sorted table. The samples themselves are entries of the
// resource store's "sfx" kind (qvResources).
#pragma once
#include <cstdint>
#include <string>

class tSound;

// The fixed effects, in the order of their ids.
enum tSfx : int32_t {
    sfxSkid = 0, sfxLaunch, sfxLand, sfxKerb, sfxSplash, sfxGrass, sfxWade, sfxBeep, sfxStartGo, sfxWin,
    sfxRecord, sfxFwUp, sfxFwPop, sfxNitro, sfxSweet, sfxCarHit, sfxMudSplat, sfxMudLoop, sfxLobThrow,
    sfxSandHit, sfxReady, sfxTurnDing, sfxNos, sfxSiren, sfxLastLap, sfxFinish, sfxCheer, sfxGravel,
};

inline constexpr int32_t kFixedEffects = 28;
inline constexpr int32_t kEngineLoops = 16;
inline constexpr int32_t kSfxCount = kFixedEffects + kEngineLoops;  // the "sfx" kind's indexes
// The resource store's kind of the effect samples.
inline constexpr int32_t rkSfx = 0;

// The id of a sound name; a name that is no fixed effect becomes the next engine loop (a 17th
// raises "More than %d engine loops: no room for %s").
int32_t SfxId(const std::string& name);
// The name of an id ("" for an engine loop id not given out, or one out of range).
std::string SfxName(int32_t id);
// The gain of a sound, 10^(dB / 20) of its level; a name without a level raises
// 'No level for the sound "%s": every effect needs one in SFX_LEVELS'.
float SfxLevel(const std::string& name);
// Whether the level table has the name.
bool SfxHasLevel(const std::string& name);
// The names of the level table, in its sorted order.
int32_t SfxLevelCount();
std::string SfxLevelName(int32_t i);

// The sample of an effect from the store's "sfx" kind: loaded at once when a set holds it and it
// is not in memory; none when the kind is not defined or no set holds it.
tSound* SfxSample(int32_t id);
// The same without loading: none unless it is in memory.
tSound* SfxSampleIfLoaded(int32_t id);

// Forgets the engine loops given out (a new garage, tests).
void ResetEngineLoops();
