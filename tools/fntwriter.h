// The writer of the game's baked fonts (engine/video/vefont.h reads them): the .fnt header, one
// glyph record per character from first to last and the kerning pairs grouped by their first
// character, each glyph's kerning start pointing at its first pair.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/veutils.h"
#include "engine/video/vefont.h"

namespace tools {

struct tFntSource {
    uint8_t first = 32;
    uint8_t last = 126;
    int16_t lineHeight = 0;
    // By character code; the rectangle (on the glyph page), offsets and advance are written.
    std::array<tGlyph, 256> glyphs{};
    // Any order; pairs of the same first character keep their order.
    std::vector<tKerningPair> pairs;
};

// The .fnt bytes; a value that does not fit its field, or a pair whose first character lies
// outside first..last, throws std::runtime_error naming the character.
tBytes WriteFnt(const tFntSource& font);

}  // namespace tools
