/*
 * Builds a font file in memory: a 16-byte header, a 12-byte record for each character and a 4-byte
 * record for each kerning pair. The pairs are sorted first, because the glyph records, written
 * before them, already hold their positions. A value out of range throws, and the partly filled
 * stream is dropped with nothing returned.
 */
#include "tools/fntwriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/core/vestream.h"

namespace tools {

namespace {

void Check(bool fits, const char* what, int32_t code) {
    if (!fits) throw std::runtime_error(std::string("font: the ") + what + " of character " + std::to_string(code) +
                                        " does not fit its field");
}

// Takes 64-bit values so the test runs before any narrowing cast could hide an overflow.
bool Fits(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

tBytes WriteFnt(const tFntSource& font) {
    if (font.last < font.first) throw std::runtime_error("font: the last character lies before the first");
    std::vector<tKerningPair> pairs = font.pairs;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const tKerningPair& a, const tKerningPair& b) { return a.first < b.first; });
    // Both the pair count and the 1-based start index are stored in 16 bits.
    if (pairs.size() > 65535) throw std::runtime_error("font: more than 65535 kerning pairs");
    std::array<uint16_t, 256> start{};
    // Walks backwards so the last write for a character is its first pair. Sorted pairs of A, A, B
    // give A start 1 and B start 3; 0 is left for characters without pairs.
    for (size_t i = pairs.size(); i-- > 0;) {
        const tKerningPair& p = pairs[i];
        if (p.first < font.first || p.first > font.last)
            throw std::runtime_error("font: a kerning pair of character " + std::to_string(p.first) +
                                     ", which the font does not hold");
        Check(Fits(p.amount, INT16_MIN, INT16_MAX), "kerning amount", p.first);
        start[p.first] = static_cast<uint16_t>(i + 1);
    }

    tMemoryStream s;
    s.Write(kFontTag, 4);
    s.WriteWord(kFontVersion);
    s.WriteByte(font.first);
    s.WriteByte(font.last);
    s.WriteWord(static_cast<uint16_t>(font.lineHeight));
    s.WriteDWord(0);  // reserved
    s.WriteWord(static_cast<uint16_t>(pairs.size()));
    // The counter is wider than a byte, so the loop also ends when last is 255.
    for (int32_t code = font.first; code <= font.last; code++) {
        const tGlyph& g = font.glyphs[static_cast<size_t>(code)];
        Check(Fits(g.rect.x, 0, 65535) && Fits(g.rect.y, 0, 65535), "place", code);
        Check(Fits(g.rect.w, 0, 255) && Fits(g.rect.h, 0, 255), "size", code);
        Check(Fits(g.xOffset, INT8_MIN, INT8_MAX) && Fits(g.yOffset, INT8_MIN, INT8_MAX), "offset", code);
        Check(Fits(g.advance, INT8_MIN, INT8_MAX), "advance", code);
        s.WriteWord(static_cast<uint16_t>(g.rect.x));
        s.WriteWord(static_cast<uint16_t>(g.rect.y));
        s.WriteByte(static_cast<uint8_t>(g.rect.w));
        s.WriteByte(static_cast<uint8_t>(g.rect.h));
        s.WriteByte(static_cast<uint8_t>(g.xOffset));
        s.WriteByte(static_cast<uint8_t>(g.yOffset));
        s.WriteByte(static_cast<uint8_t>(g.advance));
        // Fills the tenth byte, which puts the kerning start at offset 10 of the record.
        s.WriteByte(0);
        s.WriteWord(start[static_cast<size_t>(code)]);
    }
    // Must follow the sorted order, as the start indices count positions in it.
    for (const tKerningPair& p : pairs) {
        s.WriteByte(p.first);
        s.WriteByte(p.second);
        s.WriteWord(static_cast<uint16_t>(p.amount));
    }
    tBytes out;
    s.ToBytes(out);
    return out;
}

}  // namespace tools
