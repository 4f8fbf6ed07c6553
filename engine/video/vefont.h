// Baked bitmap fonts: a glyph page (a P37 picture turned into a white coverage mask) and 256
// glyph records with kerning pairs, read from a ".fnt" file tagged "LF37". Text is drawn
// through a draw context and may carry inline tags:
//   <rgb(r,g,b)> or <rgb(r,g,b,a)> ... </rgb>   colour, back to the caller's at </rgb>
//   <shadow> ... </shadow>                      a drop shadow one pixel right and down
//   <bold> ... </bold>                          each character twice, one pixel apart
// A backslash draws the next character as it is ("\<" draws "<").
//
// .fnt layout (little-endian): "LF37", version u16 (1), first and last character code u8,
// line height i16, 4 reserved bytes, kerning pair count u16, then one 12-byte glyph record per
// character from first to last (x u16, y u16, width u8, height u8, x offset i8, y offset i8,
// advance i8, one unused byte, kerning start u16: the 1-based index of the character's first
// pair, 0 for none), then the pairs (first u8, second u8, amount i16), grouped by first
// character. The glyph page is the ".p37" file of the same name. The writer lives with the
// asset builder (tools/fntwriter.h).
//
// Main program only: the default font is one global of this unit.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/veresource.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

inline constexpr char kFontTag[] = "LF37";
inline constexpr uint16_t kFontVersion = 1;
inline constexpr uint32_t kFontHeaderBytes = 16;
inline constexpr uint32_t kFontGlyphBytes = 12;
inline constexpr uint32_t kFontPairBytes = 4;

struct tGlyph {
    int32_t code = 0;
    tRect rect;  // on the glyph page
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t advance = 0;
    int32_t kerningStart = 0;  // 1-based index into the pairs; 0 = none
};

struct tKerningPair {
    uint8_t first = 0;
    uint8_t second = 0;
    int32_t amount = 0;
};

class tFont : public tResource {
public:
    // An empty font: no page, every glyph zero, line height -1. It measures but draws nothing.
    tFont();
    tFont(const tFont&) = delete;
    tFont& operator=(const tFont&) = delete;

    static std::unique_ptr<tFont> Create();
    // A copy whose page is enlarged by the integer factor (pixel repeat) and whose rectangles,
    // offsets, advances, kerning amounts and line height are multiplied by it.
    static std::unique_ptr<tFont> CreateScaled(const tFont& font, int32_t factor);

    // The pairs' amount for previous character p followed by c (0 when none).
    int32_t Kerning(uint8_t p, uint8_t c) const;

    std::unique_ptr<tPage> page;  // nullptr for an empty font
    bool pageIsCoverage = false;
    std::array<tGlyph, 256> glyphs;
    std::vector<tKerningPair> pairs;
    int32_t lineHeight = -1;
};

// Reads name + ".fnt" and its page name + ".p37" (DOS paths). A file that is not a font, of
// another version, cut short, or whose kerning starts point past its pairs raises a
// tGeneralError that names the file.
std::unique_ptr<tFont> LoadFont(const std::string& name);

// The default font: "res\font.fnt" loaded on first use; when it cannot be loaded, the error
// "Could not load default font." is logged and an empty font serves.
tFont& DefaultFont();
// Replaces the default font; nullptr makes the next DefaultFont load "res\font" again.
void SetDefaultFont(std::unique_ptr<tFont> font);

// Draws tagged text with its pen starting at (x, y), the top of the line; the rectangle from the
// start to the final pen position, one line height tall (context coordinates). Tag mistakes
// raise tValueError; a tag left open is logged and the rest is drawn as plain text.
tRect DrawText(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x, int32_t y);
// A text from outside (a typed or received name, a file name) made safe to draw: each "<", ">" and
// backslash gets a backslash before it, so that it comes out as the character it is.
std::string UntaggedText(const std::string& text);
// The same walk without drawing; an empty rectangle when there is no font.
tRect TextExtent(const tFont* font, const std::string& text);
// The text in opaque black one pixel right and down, then in its colour; the union of both.
tRect DrawTextShadowed(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                       int32_t y);
// The text at x + (width - its width) / 2.
tRect DrawTextCentred(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                      int32_t y, int32_t width);
// The letter spacing to take out between characters so that the text fits the width: grows by
// step while the text is too wide, has two characters or more and the spacing is below 2 steps.
int32_t FitTextWidth(const tFont& font, const std::string& text, int32_t width, int32_t step);
// Draws with the spacing FitTextWidth gives for the width.
tRect DrawTextFitted(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                     int32_t y, int32_t width, int32_t step);
// The text with trailing characters removed until it fits the width.
std::string TruncateToWidth(const tFont& font, const std::string& text, int32_t width);
// Moves every glyph up by the y offset of "I", never above 0, so that capitals start at the
// pen's y.
void FontBaselineFromI(tFont& font);
