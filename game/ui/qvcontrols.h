// The small drawing pieces the game's screens share: centred shadowed text, menu buttons and
// panels, pips, the pointer triangle, the edit box's field, the row of buttons, and the
// patterned title pages; the colours of the windows that use them. Every position is in the
// draw context's coordinates. Main thread.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "game/ui/qvinputs.h"

class tFont;

// The windows' colours.
RGBA WindowPanelColour();
RGBA GoldColour();
RGBA GreyTextColour();
RGBA PromptColour();
RGBA ErrorTitleColour();
RGBA EmptyBoxColour();

// The top of the glyph "H" and its height.
int32_t CapitalTop(const tFont& font);
int32_t CapitalHeight(const tFont& font);
// The pen's y that centres the capitals in a box of top y and height h.
int32_t TextTopOffset(const tFont& font, int32_t y, int32_t height);

void DrawTextCentredShadowed(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, int32_t y);
void DrawMenuButton(const tDrawContext& c, const tRect& r, const tFont& font, bool selected, const std::string& text);
void DrawMenuPanel(const tDrawContext& c, const tRect& r, RGBA colour);
void DrawPip(const tDrawContext& c, int32_t x, int32_t y, bool lit);
void DrawPipRow(const tDrawContext& c, int32_t count, int32_t litIndex, int32_t spacing, int32_t y);
void DrawPipGroups(const tDrawContext& c, const int32_t* counts, int32_t lastGroup, int32_t groupGap, int32_t spacing,
                   int32_t y, int32_t litIndex);
// A horizontal triangle with its tip at (x, y), pointing right (+1) or left (-1).
void DrawPointer(const tDrawContext& c, int32_t x, int32_t y, int32_t size, int32_t direction);
tRect ButtonRowRect(int32_t width, int32_t y, int32_t count, int32_t index);
// A bar lit at its top and shaded toward its bottom (a quarter darker), outlined in black.
void DrawShadedBar(const tDrawContext& c, const tRect& r, RGBA colour);
// The glyph of a binding in the loaded command sprites (a joystick control's by its pseudo key);
// empty when it has none.
tRect GlyphForKey(tBinding binding);
// A hint under a page: the prompt expanded for the bindings, centred, capitals' top at y; a
// binding with a glyph in the command sprites is drawn as its glyph, centred on the capitals.
void DrawHintLine(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t y);
// The same prompt anywhere, its pen at (x, penY) as DrawTextShadowed takes it, in a colour of the
// caller's. The width counts glyphs as they are drawn.
int32_t HintTextWidth(const tFont& font, const std::string& prompt);
void DrawHintText(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t x, int32_t penY,
                  RGBA colour);
// The prompt centred in the span from x, width wide, as DrawTextCentred centres a text, the text
// with or without its shadow (glyphs keep theirs); the rectangle it covers.
tRect DrawHintTextAcross(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t x,
                         int32_t width, int32_t penY, RGBA colour, bool shadowed);
// A colour's sample: black outline, the colour, and a gold frame around it when chosen.
void DrawColourSwatch(const tDrawContext& c, const tRect& r, RGBA colour, bool chosen);
void DrawEditBox(const tDrawContext& c, const tRect& r, const tFont& font, bool caretShown, RGBA frameColour,
                 RGBA textColour, const std::string& text);

// ---- title pages ----

enum tPatternKind : uint8_t { pkGradient = 0, pkStripes = 1, pkChecks = 2 };

struct tPatternStyle {
    uint8_t kind = pkGradient;
    RGBA top, bottom;
    int32_t period = 1;
    int32_t stripeWidth = 0;
    int32_t tint = 0;   // 0..255 toward opaque white
    int32_t slope = 0;  // sixteenths of a pixel per row
};
tPatternStyle MenuPatternStyle();
tPatternStyle RedPatternStyle();
tPatternStyle ChecksPatternStyle();

void PaintPatternPage(tPage& page, const tPatternStyle& style);
void PaintTitlePage(tPage& page, const tPatternStyle& style, const tFont& titleFont, const std::string& title,
                    const std::string& subtitle, const tFont& subtitleFont);
