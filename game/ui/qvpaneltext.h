// The text styles of the panels that hold rows of text (the options screen, the score board, the
// about page and the network screens, whose style the text pages share): the font, how far the
// rows stand apart, where the text area sits inside the panel, the board's look and the colours.
// PanelTextLayout turns a style and a panel's rectangle into the rows and columns of its text
// area; DrawPanelScrollMarks shows that a scrolled area holds more above or below. Main thread.
#pragma once
#include <cstdint>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tFont;

struct tPanelTextStyle {
    const tFont* font = nullptr;
    // A row is the height of "Ag" in the font and this gap, at least minRowHeight; a fixed row
    // height above 0 takes the place of both.
    int32_t rowGap = 0;
    int32_t minRowHeight = 1;
    int32_t fixedRowHeight = 0;
    // The text area inside the panel's rectangle.
    int32_t padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    // The menu board's look and inner layout (plank, seam, first) for panels drawn on one.
    uint8_t boardLook = 0;
    int32_t plank = 12, seam = 0, first = 0;
    RGBA panel, text, dim, heading;
    // Whether the rows' text has a one-pixel black shadow.
    bool shadowed = true;
};

// The presets take the game's fonts, so they are asked for once the fonts are loaded.
tPanelTextStyle OptionsTextStyle();
tPanelTextStyle ScoreTextStyle();
tPanelTextStyle AboutTextStyle();
tPanelTextStyle NetworkTextStyle();

struct tPanelTextLayout {
    tRect area;             // the text area, in the panel's coordinates
    int32_t rowHeight = 1;  // from one row's top to the next
    int32_t rows = 0;       // whole rows that fit in the area
    int32_t columns = 0;    // upper-case letters or digits that surely fit across it
    int32_t RowY(int32_t row) const { return area.y + row * rowHeight; }
};

int32_t PanelRowHeight(const tPanelTextStyle& style);
tPanelTextLayout PanelTextLayout(const tPanelTextStyle& style, const tRect& panel);

// The marks at the right of the text area: an arrow up when rows lie above the first shown one,
// an arrow down when rows remain after the visible ones.
void DrawPanelScrollMarks(const tDrawContext& c, const tPanelTextLayout& layout, int32_t firstRow, int32_t rowCount,
                          RGBA colour);
