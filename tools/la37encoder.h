// The LA37 encoder: 16-bit audio at 44100 Hz into the engine's compressed format, in either
// coding. Companded delta (mode 2) keeps a mid and a side channel as 8-bit running values on a
// square-law scale; predictive (mode 3) keeps them as 8-bit values scaled per chunk and codes
// each chunk as differences of order 0 to 3, or through a 4-tap linear predictor fitted to the
// frame, whichever takes the fewest bits.
#pragma once
#include <cstdint>

#include "engine/core/veutils.h"

struct tLA37EncodeOptions {
    uint16_t minorVersion = 8;
    uint8_t mode = 3;          // 2 companded delta, 3 predictive
    bool predictor = true;     // mode 3: allow the fitted filter
};

// samples: frames x channels interleaved (channels 1 or 2). Mono input in mode 3 makes a
// one-slot mono stream; in mode 2 a stereo one with an empty side channel.
tBytes EncodeLA37(const int16_t* samples, uint32_t frames, int channels, const tLA37EncodeOptions& options = {});
