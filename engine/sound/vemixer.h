// The software mixer: up to 16 playing sounds and one stream of music into the 16-bit samples
// that the Sound Blaster driver plays. The sound interrupt calls MixHalfBuffer once a
// half-buffer; the main code starts, stops and steers channels, and renders music ahead into a
// ring (PumpMusic, every frame), guarding what the interrupt shares by disabling interrupts.
// Mixing is fixed point (8 fractional bits, saturated at the end); volume and pan changes ramp
// over one half. A plain core and an MMX-tier core compute the same samples. A sound started
// while two halves wait in the DMA buffer can be mixed straight into them (low latency).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/sound/vesound.h"

class tX37Player;
class tLA37Reader;

inline constexpr int kMixerChannels = 16;
inline constexpr uint32_t kMixerRate = 44100;
inline constexpr uint32_t kMusicRingFrames = 262144;
inline constexpr uint32_t kMusicBlockFrames = 1024;
inline constexpr uint32_t kMaxHalfFrames = 8192;

// How a start picks its channel. skReuse takes the channel already playing the same sound, else
// as skNormal: an idle channel, else the least important one (an equally important one last);
// skNoEqual never takes an equally important one; skSlot1..skSlot5 take channels 1..5 outright.
enum class tSoundKind : uint8_t {
    skReuse = 0, skNoEqual = 1, skNormal = 2, skSlot1 = 3, skSlot2 = 4, skSlot3 = 5, skSlot4 = 6, skSlot5 = 7,
};
using enum tSoundKind;
// The kind that takes channel slot (1..5).
constexpr tSoundKind SlotSoundKind(int slot) { return static_cast<tSoundKind>(int(skSlot1) + slot - 1); }

class tSoundChannel {
public:
    uint16_t slot = 0;             // 1..16
    tSound* sound = nullptr;       // what plays (the caller keeps it alive); none: idle
    float previousVolume = 0, previousPan = 0;
    float volume = 1, pitch = 1, pan = 0;  // pan -1 full left .. +1 full right
    int64_t delay = 0;             // mixer frames before the first frame
    uint32_t position = 0;         // in 1/256 frames
    bool loop = false;
    bool reserved = false;         // taken by AllocChannel
    uint8_t priority = 2;          // 0 the most important
    bool followsEffectsVolume = true;

    void Reset();  // idle, default volume, pitch and pan; reserved kept
    float EffectiveVolume() const;
    bool Idle() const { return sound == nullptr; }
};

// Where a start's frame counts from: the frame being heard now, mixer frame 0 (an absolute
// frame), or the next mix.
enum class tStartFrom : uint8_t { heard, absolute, nextMix };

// What StartChannel is asked to play, and from when.
struct tChannelStart {
    tSound* sound = nullptr;
    bool loop = false;
    std::optional<float> pan;        // none: the channel keeps its own
    bool lowLatencyAllowed = false;  // may be mixed straight into the halves already queued
    tStartFrom from = tStartFrom::nextMix;
    int64_t frame = 0;               // mixer frames after the count's start
    float pitch = 1, volume = 1;
};

class tSoundMixer {
public:
    tSoundMixer();
    ~tSoundMixer();
    tSoundMixer(const tSoundMixer&) = delete;
    tSoundMixer& operator=(const tSoundMixer&) = delete;

    tSoundChannel& Channel(int slot) { return channels_[slot - 1]; }
    bool muted = false;  // silence, and no channel moves
    bool noise = false;  // a noise test signal instead of the mix

    tSoundChannel* PlaySound(tSound* s, tSoundKind kind, uint8_t priority, float delaySeconds, float pitch, float volume);
    tSoundChannel* PlayLooped(tSound* s, tSoundKind kind, float delaySeconds, float pitch, float volume);
    tSoundChannel* StartSound(tSound* s, tSoundKind kind, uint8_t priority, bool loop, float delaySeconds, float pitch,
                              float volume);
    tSoundChannel* PlaySoundOnChannel(tSound* s, tSoundKind kind, float pan, uint8_t priority, float pitch, float volume,
                                      int64_t startFrame);
    tSoundChannel* AllocChannel();
    void PlaySoundDefault(tSoundChannel* c, tSound* s, float pitch, float volume, bool loop);
    void ReleaseChannel(tSoundChannel* c);
    void DetachFromEffectsVolume(tSoundChannel* c);
    // The channel for a start: kinds skSlot1..skSlot5 take slots 1..5; skReuse reuses the channel of
    // the same sound; then an idle one; then the least important (skNoEqual never an equal one).
    tSoundChannel* PickChannel(tSound* s, tSoundKind kind, uint8_t priority);
    void StartChannel(tSoundChannel& c, const tChannelStart& start);

private:
    tSoundChannel channels_[kMixerChannels];
};

// The one mixer, made at unit start; null before and after.
tSoundMixer* GlobalMixer();

// Called by the sound interrupt: mixes one half of bytes (8192) and returns its samples, or
// null when there is nothing (the half then plays silence).
const int16_t* MixHalfBuffer(uint32_t bytes, bool mono, bool halvedRate);
int64_t MixedFrames();

// Volumes and the music.
void SetEffectsVolume(float v);
void SetMusicVolume(float v);
int32_t MusicVolumePercent();
void FadeMusic(bool fadeOut, float seconds);
bool MusicFadeTarget();
// The X37 player's master gain for new music (256 = unity; 128 at start).
void SetMusicGain(int32_t gain);
void PlayMusic(const std::string& name, int32_t blocks, bool startFadedOut);
void FadeOutForSwitch(float seconds);
void QueueX37(std::unique_ptr<tX37Player> player);
void QueueLA37(std::unique_ptr<tLA37Reader> reader);
void SetMusicSection(int32_t n);
void PumpMusic(int32_t blocks);
bool MusicFinished();
bool MusicSwitchPending();
// The mixer frame being heard now.
int64_t MusicPosition();
uint32_t MixerRingUnderflows();

// Low latency: "auto" 0 (on), "on" 1, "off" 2.
void SetLowLatencyMode(uint8_t mode);
bool ParseLowLatency(const std::string& text, uint8_t& mode);
bool LowLatencyOn();

void SetMixerMmx(bool on);
bool MixerUsesMmx();
// Both cores over four test voices with interrupts off; false without the MMX tier.
bool TimeMixerCores(uint64_t& mmxTicks, uint64_t& plainTicks);

// An observer of every start: the sound, its start frame, the frame being heard, the volume.
using tSoundStartHook = void (*)(tSound* sound, int64_t startFrame, int64_t heardFrame, float volume);
void SetSoundStartHook(tSoundStartHook hook);

// Unit start of veMixer; CloseMixer is its exit procedure.
void InitMixerUnit();
void CloseMixer();
