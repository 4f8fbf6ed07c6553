// The colour record RGBA: four bytes in memory order blue, green, red, alpha, so that read as a
// little-endian 32-bit word it is the pixel AARRGGBB; written and read as RRGGBB hex text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};
static_assert(sizeof(RGBA) == 4);

RGBA MakeRGBA(int32_t r, int32_t g, int32_t b, int32_t a = 255);
void RGBASet(RGBA& colour, int32_t r, int32_t g, int32_t b, int32_t a = 255);
RGBA RGBAWhite();
RGBA RGBABlack();
RGBA RGBAClear();
RGBA RGBALerp(const RGBA& from, const RGBA& to, float t);
uint32_t RGBAToLongWord(const RGBA& c);
RGBA RGBAFromLongWord(uint32_t v);
bool RGBAEqual(const RGBA& a, const RGBA& b);
// Exactly six hexadecimal digits RRGGBB (either case), alpha 255; else transparent black, false.
bool HexToRGBA(const std::string& text, RGBA& out);
std::string RGBAToHex(const RGBA& c);  // lower case, no alpha
// One colour per word; false when the count of words differs from out's length or a word is
// no colour (the colours before it are stored).
bool ParseColourList(const std::string& text, std::vector<RGBA>& out);
