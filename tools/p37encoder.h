// The P37 picture writer of the asset builder: flat 0.7 and 0.8 files and chunked 0.9 files at
// 8, 16, 24 and 32 bits per pixel, with an optional M meta chunk. It writes exactly what the
// game's decoder (engine/video/vep37.h) reads back, pixel for pixel.
#pragma once
#include <cstdint>

#include "engine/core/vechunk.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph16.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"

struct tP37EncodeOptions {
    uint8_t minorVersion = 9;     // 7, 8 (8 bpp only) or 9
    uint8_t colourSpace = 0;      // 24 and 32 bpp: the colour space the pixels are stored in
    const tMeta* meta = nullptr;  // 0.9: written as the M chunk
};

// 24 or 32 bpp from a 32-bit page (24 bpp drops alpha: it decodes opaque).
tBytes EncodeP37(const tPage& page, uint16_t bitsPerPixel, const tP37EncodeOptions& options);
// 8 bpp at 0.7, 0.8 or 0.9.
tBytes EncodeP37(const tPage8& page, const tP37EncodeOptions& options);
// 16 bpp, 0.9 only.
tBytes EncodeP37(const tPage16& page, const tP37EncodeOptions& options);
