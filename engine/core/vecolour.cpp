/*
 * Makes, blends, compares and converts colours. Integer channels pass through one clamp on their
 * way into the bytes, so values out of range saturate instead of wrapping. The list parser applies
 * the hex parser word by word, and both report bad input by returning false rather than raising.
 */
#include "engine/core/vecolour.h"

#include <cmath>

#include "engine/core/veutils.h"

namespace {

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each product rounds to nearest on its own (ties to even), as the run-time library's Round.
int64_t LerpPart(uint8_t from, uint8_t to, float t) {
    // Blending 1 and 2 at t = 0.5 gives 0 + 1 = 1, where rounding the sum 1.5 would give 2. A t
    // outside 0..1 can push the result out of byte range, so the caller clamps it.
    return static_cast<int64_t>(std::nearbyint((1 - t) * from)) + static_cast<int64_t>(std::nearbyint(t * to));
}

}  // namespace

RGBA MakeRGBA(int32_t r, int32_t g, int32_t b, int32_t a) {
    RGBA c;
    RGBASet(c, r, g, b, a);
    return c;
}

void RGBASet(RGBA& colour, int32_t r, int32_t g, int32_t b, int32_t a) {
    colour.r = Clamp255(r);
    colour.g = Clamp255(g);
    colour.b = Clamp255(b);
    colour.a = Clamp255(a);
}

RGBA RGBAWhite() { return MakeRGBA(255, 255, 255, 255); }
RGBA RGBABlack() { return MakeRGBA(0, 0, 0, 255); }
RGBA RGBAClear() { return MakeRGBA(0, 0, 0, 0); }

RGBA RGBALerp(const RGBA& from, const RGBA& to, float t) {
    RGBA c;
    c.r = Clamp255(LerpPart(from.r, to.r, t));
    c.g = Clamp255(LerpPart(from.g, to.g, t));
    c.b = Clamp255(LerpPart(from.b, to.b, t));
    c.a = Clamp255(LerpPart(from.a, to.a, t));
    return c;
}

uint32_t RGBAToLongWord(const RGBA& c) {
    return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

RGBA RGBAFromLongWord(uint32_t v) {
    RGBA c;
    c.a = static_cast<uint8_t>(v >> 24);
    c.r = static_cast<uint8_t>(v >> 16);
    c.g = static_cast<uint8_t>(v >> 8);
    c.b = static_cast<uint8_t>(v);
    return c;
}

bool RGBAEqual(const RGBA& a, const RGBA& b) { return RGBAToLongWord(a) == RGBAToLongWord(b); }

bool HexToRGBA(const std::string& text, RGBA& out) {
    out = RGBAClear();
    if (text.size() != 6) return false;
    int d[6];
    for (int i = 0; i < 6; i++)
        if ((d[i] = HexDigit(text[static_cast<size_t>(i)])) < 0) return false;
    // The first digit of each pair is the high one: "ff8000" gives 15 * 16 + 15 = 255, 8 * 16 + 0
    // = 128 and 0.
    out = MakeRGBA(d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5], 255);
    return true;
}

std::string RGBAToHex(const RGBA& c) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(6, '0');
    const uint8_t parts[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++) {
        s[static_cast<size_t>(2 * i)] = kDigits[parts[i] >> 4];
        s[static_cast<size_t>(2 * i + 1)] = kDigits[parts[i] & 15];
    }
    return s;
}

bool ParseColourList(const std::string& text, std::vector<RGBA>& out) {
    tStrings words = SplitWords(text);
    // The caller sizes out beforehand; its length is the number of colours expected.
    if (words.size() != out.size()) return false;
    for (size_t i = 0; i < words.size(); i++) {
        // Parsed into a local because HexToRGBA clears its target first: a bad word thus leaves
        // its own slot in out untouched.
        RGBA c;
        if (!HexToRGBA(words[i], c)) return false;
        out[i] = c;
    }
    return true;
}
