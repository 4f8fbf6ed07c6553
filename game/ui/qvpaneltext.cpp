/*
 * Builds the looks of four text panels and works out how much text fits in one. A style carries
 * font, padding, row height and colours; PanelTextLayout sets it against a panel's rectangle and
 * gets the text area, the row height and the whole rows and columns. DrawPanelScrollMarks takes
 * that layout to show whether rows lie above or below. Nothing is kept between calls, and a style
 * only points to its font.
 */
#include "game/ui/qvpaneltext.h"

#include <algorithm>
#include <string>

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvmenuboard.h"

namespace {

RGBA PanelText() { return MakeRGBA(235, 235, 245); }
RGBA PanelDim() { return MakeRGBA(184, 184, 204); }

// The widest upper-case letter or digit of the font, with the gap the font leaves after it.
int32_t WidestCell(const tFont& font) {
    // Starting at 1 keeps PanelTextLayout from dividing by zero. Two letters less one leaves the
    // step with its gap: 13 - 6 = 7.
    int32_t widest = 1;
    for (char ch = '0'; ch <= 'Z'; ch++) {
        if (ch > '9' && ch < 'A') continue;
        widest = std::max(widest, TextExtent(&font, std::string(2, ch)).w - TextExtent(&font, std::string(1, ch)).w);
    }
    return widest;
}

}  // namespace

tPanelTextStyle OptionsTextStyle() {
    tPanelTextStyle s;
    s.font = &SmallFaceFont();
    s.rowGap = 1;
    s.padLeft = 12, s.padTop = 18, s.padRight = 12, s.padBottom = 30;
    s.panel = WindowPanelColour(), s.text = PanelText(), s.dim = PanelDim(), s.heading = GoldColour();
    return s;
}

tPanelTextStyle ScoreTextStyle() {
    tPanelTextStyle s;
    s.font = &SmallFont();
    s.fixedRowHeight = 15;
    s.padLeft = 8, s.padTop = 54, s.padRight = 4, s.padBottom = 36;
    s.panel = MakeRGBA(60, 52, 28), s.text = RGBAWhite(), s.dim = MakeRGBA(160, 180, 220), s.heading = RGBAWhite();
    s.shadowed = false;
    return s;
}

tPanelTextStyle AboutTextStyle() {
    tPanelTextStyle s;
    s.font = &SmallFaceFont();
    s.rowGap = 3;
    s.padLeft = 6, s.padTop = 4, s.padRight = 4, s.padBottom = 2;
    s.boardLook = qbSteel;
    s.plank = 0, s.seam = 0, s.first = 0;
    s.panel = WindowPanelColour(), s.text = PanelText(), s.dim = PanelDim(), s.heading = GoldColour();
    return s;
}

tPanelTextStyle NetworkTextStyle() {
    tPanelTextStyle s;
    s.font = &SmallFaceFont();
    s.rowGap = 1;
    s.minRowHeight = 9;
    s.padLeft = 6, s.padTop = 4, s.padRight = 4, s.padBottom = 4;
    s.boardLook = qbBlue;
    s.plank = 12, s.seam = 0, s.first = 0;
    s.panel = MakeRGBA(24, 36, 72), s.text = MakeRGBA(245, 245, 250), s.dim = MakeRGBA(150, 150, 170);
    s.heading = GoldColour();
    return s;
}

int32_t PanelRowHeight(const tPanelTextStyle& style) {
    if (style.fixedRowHeight > 0) return style.fixedRowHeight;
    Assert(style.font != nullptr, "panel text: a style without a font");
    // "Ag" spans a capital and a descender; the 1 keeps the height fit to divide by.
    return std::max({1, style.minRowHeight, TextExtent(style.font, "Ag").h + style.rowGap});
}

tPanelTextLayout PanelTextLayout(const tPanelTextStyle& style, const tRect& panel) {
    tPanelTextLayout l;
    // Padding larger than the panel gives an empty area, not a negative one.
    l.area = tRect{panel.x + style.padLeft, panel.y + style.padTop,
                   std::max(0, panel.w - style.padLeft - style.padRight),
                   std::max(0, panel.h - style.padTop - style.padBottom)};
    l.rowHeight = PanelRowHeight(style);
    // Rounded down, so a row that fits only in part is not counted: 52 / 9 gives 5.
    l.rows = l.area.h / l.rowHeight;
    l.columns = style.font ? l.area.w / WidestCell(*style.font) : 0;
    return l;
}

void DrawPanelScrollMarks(const tDrawContext& c, const tPanelTextLayout& layout, int32_t firstRow, int32_t rowCount,
                          RGBA colour) {
    const tRect& a = layout.area;
    if (a.w < 8 || a.h < 12) return;
    // Small arrows, 7 wide and 4 high, in the area's top and bottom right corners, with the
    // one-pixel black shadow of the panel's text.
    const int32_t left = a.x + a.w - 8;
    // The tip is one pixel wide and each row adds one on both sides; step 1 points up, -1 down.
    // The shadow goes first so the colour covers it.
    auto arrow = [&](int32_t tipY, int32_t step) {
        for (int32_t i = 0; i < 4; i++) FillSpan(c, left + 4 - i, left + 4 + i, tipY + i * step + 1, RGBABlack());
        for (int32_t i = 0; i < 4; i++) FillSpan(c, left + 3 - i, left + 3 + i, tipY + i * step, colour);
    };
    if (firstRow > 0) arrow(a.y + 1, 1);
    // With 10 rows showing from row 5 of 15, nothing is left below and no arrow appears.
    if (firstRow + layout.rows < rowCount) arrow(a.y + a.h - 3, -1);
}
