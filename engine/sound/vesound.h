// The sample container of every sound and of the music ring: frames of one of four sample
// formats in a 16-byte aligned block that stays locked in memory while the sound exists (the
// sound interrupt reads it). Also the table of whole-file sound loaders by file extension.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/veresource.h"
#include "engine/core/veutils.h"

// Sample formats; bytes per frame in brackets. An 8-bit sample v counts as (v - 128) x 256.
enum : uint8_t {
    sfNone = 0,      // (0)
    sfStereo16 = 1,  // signed, left then right (4)
    sfStereo8 = 2,   // unsigned (2)
    sfMono16 = 3,    // signed (2)
    sfMono8 = 4,     // unsigned (1)
};

// The format for a number of channels and bits; sfNone for anything else.
uint8_t SoundFormatFor(int channels, int bits);
uint32_t BytesPerFrame(uint8_t format);

class tSound : public tResource {
public:
    tSound(uint8_t format, uint32_t frames, const std::string& soundName);
    ~tSound() override;
    tSound(const tSound&) = delete;
    tSound& operator=(const tSound&) = delete;

    uint8_t* data = nullptr;  // frames x bytes per frame, zeroed at creation: the block's bytes
    uint32_t frames = 0;
    uint8_t format = sfNone;
    float volume = 1.0f;  // the sound's own gain

    uint32_t SizeBytes() const { return frames * BytesPerFrame(format); }
    // Frame i as a stereo 16-bit pair; zeros outside 0..frames-1. Raises on format 0.
    void GetFrame(int64_t i, int16_t& left, int16_t& right) const;
    // Frame i from a stereo pair (mono formats take the mean); frames outside are ignored.
    void SetFrame(int64_t i, int16_t left, int16_t right);

private:
    tAlignedBlock block_;
};

// Whole-file loaders: "a37" (veA37) and "wav" (veWave) register theirs at unit start.
using tSoundLoader = std::unique_ptr<tSound> (*)(const std::string& fileName);
void RegisterSoundLoader(const std::string& extension, tSoundLoader loader);
// Loads a file by the loader of its lower-case extension.
std::unique_ptr<tSound> LoadSoundFile(const std::string& fileName);
