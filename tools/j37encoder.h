// The J37 picture writer of the asset builder: the forward transform that matches the game's
// integer inverse, quantisation by the three matrix kinds, DC prediction with a choice per 8 x 8
// area, tANS tables built from the symbol counts of each plane, both alpha systems (the untiled
// alpha values and the tiled alpha area), 128 x 128 tiles with their index, and the hash of the
// pixels that the game's decoder (engine/video/vej37.h) gets from the file.
#pragma once
#include <cstdint>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

// The default quality: the sample track pictures keep 38.5 dB or more at about a quarter of their
// size as lossless P37.
inline constexpr uint8_t kJ37DefaultLuma = 12;
inline constexpr uint8_t kJ37DefaultChroma = 16;

struct tJ37EncodeOptions {
    uint8_t lumaQuantiser = kJ37DefaultLuma;      // 1..255
    uint8_t chromaQuantiser = kJ37DefaultChroma;  // 1..255
    uint8_t matrixKind = 0;                       // 0 flat, 1 and 2 the two weighted matrices
    bool halveDc = true;
    bool tiled = false;
    // -1: alpha values when some pixel is not opaque; 0: none (decodes opaque); 1: always.
    int8_t alpha = -1;
};

// The picture as a J37 file.
tBytes EncodeJ37(const tPage& page, const tJ37EncodeOptions& options = tJ37EncodeOptions());

// The peak signal-to-noise ratio of b against a over red, green and blue, in dB (a large value
// for equal pictures).
double J37Psnr(const tPage& a, const tPage& b);
