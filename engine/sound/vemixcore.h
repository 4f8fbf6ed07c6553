// The mixer's four cores: one voice into the accumulator for a piece of frames, stereo or mono
// output, plain or MMX tier. A voice reads its source without interpolation at position shr 8
// (1/256 frames) and ramps its 32-bit gains (g x 2^30) by a fixed step a frame; the multiplier
// is the gain's upper half, so sums stay sample x 256 at unity. The MMX-tier cores do packed
// 16 x 16-bit multiplies (SSE2) several frames a step and give exactly the plain cores' sums;
// they take 16-bit sources and hand other formats to the plain core. Their stereo forms widen to
// AVX2 and AVX-512 where the processor has them.
#pragma once
#include <cstdint>

struct tMixVoice {
    const uint8_t* data = nullptr;
    uint8_t format = 0;         // sample format of vesound.h
    uint32_t frames = 0;        // the source's frames, which a core may read ahead in (0: only the piece's)
    uint32_t position = 0;      // 1/256 frames
    uint32_t step = 0;
    int32_t gainLeft = 0, gainRight = 0;  // at the piece's first frame
    int32_t incLeft = 0, incRight = 0;    // a frame
};

inline constexpr int32_t kUnityGain = 0x40000000;

// Mixes n frames; returns the position after them. Mono output uses gainLeft alone.
using tMixCore = uint32_t (*)(const tMixVoice& v, int32_t* acc, uint32_t n);
uint32_t MixPlainStereo(const tMixVoice& v, int32_t* acc, uint32_t n);
uint32_t MixPlainMono(const tMixVoice& v, int32_t* acc, uint32_t n);
uint32_t MixMmxStereo(const tMixVoice& v, int32_t* acc, uint32_t n);
uint32_t MixMmxMono(const tMixVoice& v, int32_t* acc, uint32_t n);

// The half's start: the music (stereo pairs, or none for silence) as sums, sample x 256 a side,
// or (left + right) x 128 for mono output.
void MusicToSums(const int16_t* music, int32_t* acc, uint32_t frames, bool mono, bool mmx);
// The end: sums shifted right 8 and saturated to 16 bits.
void SumsToSamples(const int32_t* acc, int16_t* out, uint32_t count, bool mmx);
