// The command sprites drawn by the asset builder from content/ui/controls.txt: key caps with
// labels in the builder's silk8 font, a pad's buttons, cross and second stick, a stick's
// buttons and directions; each style's sheet, its lit sheet and its 8-bit shadow page, and
// gfx/controls.ini with the cell size and the slots of every style.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/vegraph32.h"
#include "tools/fontbaker.h"
#include "tools/sampleroster.h"

namespace tools {

struct tControlGlyph {
    std::string kind;   // cap, arrow, button, dpad, thumb, stick, lever
    std::vector<int32_t> keys;
    std::string label;  // the cap's or button's text, or a direction
};

struct tControlStyle {
    std::string name;   // keys, pad, stick
    std::string sheet;  // ctlkey, ctlpad, ctlstk
    int32_t cellWidth = 0, cellHeight = 0, across = 8;
    std::vector<tControlGlyph> glyphs;
};

// The source's styles; a line it cannot read throws std::runtime_error with its number.
std::vector<tControlStyle> ReadControlStyles(const std::vector<std::string>& lines);
// A style's sheet, plain or lit (alpha is opacity; each glyph at the left of its cell).
std::unique_ptr<tPage> ControlSheet(const tControlStyle& style, const tBakedFont& font, bool lit);
// gfx/controls.ini and gfx/<sheet>.p37, <sheet>l.p37 and <sheet>p.p37 for every style.
std::vector<tContentFile> BuildCommandSprites(const std::vector<std::string>& lines,
                                              const std::string& fontFolder = kDejaVuFolder);

}  // namespace tools
