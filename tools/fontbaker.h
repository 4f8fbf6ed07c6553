// The font baker of the asset builder: renders a TrueType font (the DejaVu family of the Debian
// package fonts-dejavu-core) through FreeType at one pixel size into the game's baked form: a
// glyph page of 8-bit coverage (P37) and the .fnt table of glyph records with the font's
// kerning pairs rounded to whole pixels.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"
#include "engine/video/vegraph8.h"
#include "tools/fntwriter.h"

namespace tools {

inline constexpr char kDejaVuFolder[] = "/usr/share/fonts/truetype/dejavu";

struct tFontStyle {
    std::string name;      // the game's name of the font ("menu" -> fonts\menu.fnt)
    std::string faceFile;  // a file of the font folder
    int32_t pixelSize = 12;
    bool mono = false;      // hinted one-bit rendering: crisp pixel fonts
    bool doubled = false;   // every glyph once more one pixel to the right, one pixel more advance
    bool outline = false;   // every glyph grown by one pixel all round, advances kept
    uint8_t first = 32;
    uint8_t last = 255;            // codes 127..159 stay empty; 160..255 are Latin-1
};

struct tBakedFont {
    std::string name;
    tFntSource source;
    std::unique_ptr<tPage8> coverage;  // the glyph page
    tBytes fnt;                        // the .fnt file
    tBytes page;                       // the .p37 file
};

// Throws std::runtime_error when the font file cannot be read or rendered.
tBakedFont BakeFont(const tFontStyle& style, const std::string& fontFolder = kDejaVuFolder);

// The game's fonts: the default font "font" and the UI fonts "small", "silk8", "silk8b",
// "menu" and its outline "menu_o".
std::vector<tFontStyle> SampleFontStyles();

}  // namespace tools
