// RIFF WAVE files into sounds: PCM (8 or 16 bits, mono or stereo) and IMA ADPCM (format 11h,
// decoded to 16 bits), always at 44100 Hz.
#pragma once
#include <memory>
#include <string>

#include "engine/core/vestream.h"
#include "engine/sound/vesound.h"

inline constexpr uint32_t kWaveRate = 44100;

// Reads a WAVE file from the stream's position to its end.
std::unique_ptr<tSound> LoadWave(tStream& s, const std::string& soundName = "");
// The "wav" entry of the sound loaders.
std::unique_ptr<tSound> LoadWaveFile(const std::string& fileName);

// Unit start of veWave: registers the "wav" loader.
void InitWave();
