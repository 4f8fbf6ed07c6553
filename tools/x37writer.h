// The X37 writer: a song in memory (as the loader makes it, before it is prepared) into the
// file the game's loader reads, with the patterns stored or LZ4-packed and the samples stored,
// as LZ4-packed differences or as embedded LA37 streams.
#pragma once
#include <cstdint>

#include "engine/core/veutils.h"
#include "engine/sound/vex37.h"

struct tX37WriteOptions {
    uint16_t version = 2;
    uint8_t patternCoding = xcLZ4;
    uint8_t sampleCoding = xcLZ4;
    bool panTable = true;  // write the channel pan table (version 2)
};

tBytes WriteX37(const tX37Song& song, const tX37WriteOptions& options = {});
