// IMA/DVI ADPCM as the WAVE format 11h stores it: blocks that open with a 4-byte header per
// channel (the first sample and the step index), then 4-bit codes, low nibble first; stereo
// blocks interleave the channels in runs of four bytes.
#pragma once
#include <cstdint>
#include <span>

inline constexpr int kImaSteps = 89;

// Samples one block of this many bytes holds per channel.
uint32_t ImaSamplesPerBlock(uint32_t blockAlign, int channels);
// Checks the layout (channels, bits, block size, the samples-per-block field); raises the
// format's errors.
void CheckImaLayout(int channels, int bitsPerSample, uint32_t blockAlign, uint32_t samplesPerBlock);
// Decodes one block (its size is the block align) into samples frames of 16-bit samples
// (channels interleaved); raises on a step index out of range.
void DecodeImaBlock(std::span<const uint8_t> block, int channels, uint32_t samples, int16_t* out);

// The published tables.
extern const int16_t kImaStepTable[kImaSteps];
extern const int8_t kImaIndexTable[16];
