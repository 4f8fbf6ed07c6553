/*
 * Draws the shared pieces of the menus: buttons, panels, pips, pointers, bars, edit boxes, prompts
 * with key glyphs, and patterned title pages. Shapes are built by painting over, from the dark
 * border inwards, so the order of the fills matters. Text is placed by the capital H of its font,
 * which gives the same optical height whatever the font. Prompts are first cut into measured
 * pieces by HintPieces and then drawn by DrawPieces, so that the width used for centring matches
 * what is drawn.
 */
#include "game/ui/qvcontrols.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ui/vecommandsprite.h"
#include "engine/video/vefont.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

RGBA Mix(RGBA a, RGBA b, int32_t t) {
    // t runs from 0 (a) to 255 (b). Adding 255 before dividing by 256 makes both ends exact: at t
    // = 255 a channel of 100 gives (25500 + 255) / 256 = 100.
    auto ch = [t](int32_t x, int32_t y) { return (y * t + x * (255 - t) + 255) / 256; };
    return MakeRGBA(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

// Drawing takes coordinates relative to the context's origin, so the clip's left edge is converted
// to them before anything is centred in it.
int32_t ContextLeft(const tDrawContext& c) { return c.clip.x - c.originX; }

}  // namespace

RGBA WindowPanelColour() { return MakeRGBA(22, 28, 50); }
RGBA GoldColour() { return MakeRGBA(255, 220, 90); }
RGBA GreyTextColour() { return MakeRGBA(184, 184, 204); }
RGBA PromptColour() { return MakeRGBA(235, 235, 245); }
RGBA ErrorTitleColour() { return MakeRGBA(255, 160, 120); }
RGBA EmptyBoxColour() { return MakeRGBA(74, 79, 96); }


// The distance from the pen's y down to the top of a capital; subtracting it turns a wanted
// capital top into a pen position.
int32_t CapitalTop(const tFont& font) { return font.glyphs['H'].yOffset; }
int32_t CapitalHeight(const tFont& font) { return font.glyphs['H'].rect.h; }

int32_t TextTopOffset(const tFont& font, int32_t y, int32_t height) {
    // With y 10, height 15, capitals 7 high and 2 below the pen, the pen goes to 10 + 4 - 2 = 12.
    return y + (height - CapitalHeight(font)) / 2 - CapitalTop(font);
}

// Here y is where the capitals' top should lie, not the pen position.
void DrawTextCentredShadowed(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, int32_t y) {
    int32_t w = TextExtent(&font, text).w;
    DrawTextShadowed(c, font, colour, text, ContextLeft(c) + (c.clip.w - w) / 2, y - CapitalTop(font));
}

void DrawMenuButton(const tDrawContext& c, const tRect& r, const tFont& font, bool selected, const std::string& text) {
    RGBA light = selected ? MakeRGBA(255, 241, 168) : MakeRGBA(90, 96, 112);
    RGBA dark = selected ? MakeRGBA(168, 132, 28) : MakeRGBA(20, 22, 28);
    RGBA face = selected ? GoldColour() : MakeRGBA(44, 49, 61);
    RGBA ink = selected ? MakeRGBA(26, 21, 0) : PromptColour();
    FillRect(c, r, RGBABlack());
    // Each fill leaves a strip of the one before. The light one survives as a line at the top and
    // left, and the dark one, starting a pixel further in, as a line at the bottom and right,
    // which makes the button look raised.
    FillRect(c, tRect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, light);
    FillRect(c, tRect{r.x + 2, r.y + 2, r.w - 3, r.h - 3}, dark);
    FillRect(c, tRect{r.x + 2, r.y + 2, r.w - 4, r.h - 4}, face);
    int32_t w = TextExtent(&font, text).w;
    // The added 1 puts an odd spare pixel above the text: 15 high with capitals of 8 gives 4, not
    // 3.
    int32_t penY = r.y + (r.h - CapitalHeight(font) + 1) / 2 - CapitalTop(font);
    DrawText(c, font, ink, text, r.x + (r.w - w) / 2, penY);
}

void DrawMenuPanel(const tDrawContext& c, const tRect& r, RGBA colour) {
    FillRect(c, r, RGBABlack());
    FillRect(c, tRect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, Mix(colour, RGBAWhite(), 48));
    FillRect(c, tRect{r.x + 2, r.y + 2, r.w - 4, r.h - 4}, colour);
}

void DrawPip(const tDrawContext& c, int32_t x, int32_t y, bool lit) {
    static const int32_t kOutline[7][2] = {{2, 4}, {1, 5}, {0, 6}, {0, 6}, {0, 6}, {1, 5}, {2, 4}};
    // Each pair is the first and last column of a row; 0 to -1 marks a row with no inside, which
    // the loop skips.
    static const int32_t kInside[7][2] = {{0, -1}, {2, 4}, {1, 5}, {1, 5}, {1, 5}, {2, 4}, {0, -1}};
    RGBA fill = lit ? GoldColour() : EmptyBoxColour();
    for (int32_t row = 0; row < 7; row++) {
        FillSpan(c, x + kOutline[row][0], x + kOutline[row][1], y + row, RGBABlack());
        if (kInside[row][1] >= kInside[row][0]) FillSpan(c, x + kInside[row][0], x + kInside[row][1], y + row, fill);
    }
    if (!lit) return;
    RGBA high = MakeRGBA(255, 241, 168), shade = MakeRGBA(168, 132, 28);
    PlotPixel(c, tPoint{x + 2, y + 2}, high);
    PlotPixel(c, tPoint{x + 3, y + 2}, high);
    PlotPixel(c, tPoint{x + 2, y + 3}, high);
    PlotPixel(c, tPoint{x + 4, y + 5}, shade);
    PlotPixel(c, tPoint{x + 5, y + 4}, shade);
}

void DrawPipRow(const tDrawContext& c, int32_t count, int32_t litIndex, int32_t spacing, int32_t y) {
    // The last pip has no gap after it, so 5 pips at a spacing of 10 take 50 - 3 = 47 pixels. A
    // litIndex outside the row lights none.
    int32_t total = count * spacing - (spacing - 7);
    int32_t first = ContextLeft(c) + c.clip.w / 2 - total / 2;
    for (int32_t i = 0; i < count; i++) DrawPip(c, first + i * spacing, y, i == litIndex);
}

// lastGroup is the index of the last group, not a count, and litIndex runs on across the groups.
// Counts of 3 and 2 with spacing 10 and gap 6 put the pips at 0, 10, 20, 36 and 46, a total width
// of 53.
void DrawPipGroups(const tDrawContext& c, const int32_t* counts, int32_t lastGroup, int32_t groupGap, int32_t spacing,
                   int32_t y, int32_t litIndex) {
    int32_t sum = 0;
    for (int32_t g = 0; g <= lastGroup; g++) sum += counts[g];
    int32_t total = sum * spacing - (spacing - 7) + lastGroup * groupGap;
    int32_t x = ContextLeft(c) + c.clip.w / 2 - total / 2;
    int32_t n = 0;
    for (int32_t g = 0; g <= lastGroup; g++) {
        for (int32_t i = 0; i < counts[g]; i++, n++) DrawPip(c, x + i * spacing, y, n == litIndex);
        x += counts[g] * spacing + groupGap;
    }
}

// x is the tip and y the middle row. direction should be 1 (right) or -1 (left), as it also
// multiplies the outline's shift.
void DrawPointer(const tDrawContext& c, int32_t x, int32_t y, int32_t size, int32_t direction) {
    auto shape = [&](int32_t tipX, int32_t s, int32_t rows, bool outline) {
        for (int32_t i = -rows; i <= rows; i++) {
            // Rows further from the middle end further from the tip, while the back edge stays
            // straight. With size 4 and the tip at 20 pointing right, the middle row covers 16 to
            // 20 and the outermost just 16.
            int32_t a = std::abs(i);
            if (s + 1 - a <= 0) continue;
            RGBA colour = outline ? RGBABlack()
                          : i < 0 ? MakeRGBA(255, 230, 128)
                          : i == 0 ? GoldColour()
                                   : MakeRGBA(201, 161, 42);
            if (direction > 0)
                FillSpan(c, tipX - s, tipX - a, y + i, colour);
            else
                FillSpan(c, tipX + a, tipX + s, y + i, colour);
        }
    };
    // The outline is the same shape made larger with its tip 2 pixels further out, so it must be
    // drawn before the fill that covers its inside.
    shape(x + 2 * direction, size + 3, size + 2, true);
    shape(x, size, size, false);
}

tRect ButtonRowRect(int32_t width, int32_t y, int32_t count, int32_t index) {
    // Buttons share the width left after gaps of 8 and are at most 84 wide; count must not be 0.
    // At width 320, 3 buttons could be 96 and are held to 84, while 4 get (320 - 40) / 4 = 70 and
    // start at x 8.
    int32_t w = std::min(84, (width - (8 * count + 8)) / count);
    int32_t x = (width - (count * w + 8 * count - 8)) / 2 + (w + 8) * index;
    return tRect{x, y, w, 15};
}

void DrawShadedBar(const tDrawContext& c, const tRect& r, RGBA colour) {
    DrawRectOutline(c, r, RGBABlack());
    const int32_t h = r.h - 2;
    for (int32_t i = 0; i < h; i++) {
        // The shade grows from 0 on the first inner line to 64 on the last. A single inner line
        // would divide by zero, hence the test.
        int32_t t = h > 1 ? i * 64 / (h - 1) : 0;
        HLine(c, tPoint{r.x + 1, r.y + 1 + i}, r.w - 2, Mix(colour, RGBABlack(), t));
    }
    // Drawn last, as it replaces the first line of the shading with a highlight.
    if (h > 0) HLine(c, tPoint{r.x + 1, r.y + 1}, r.w - 2, Mix(colour, RGBAWhite(), 64));
}

tRect GlyphForKey(tBinding b) {
    // Bindings other than keys are looked up through a pseudo key; 0 means there is none, and the
    // empty rect tells callers to keep the name as text.
    uint8_t key = b.kind == bkKey ? b.index : PseudoKeyOf(b);
    return key ? GlyphForKey(key) : tRect{};
}

namespace {

// A prompt as pieces: text, or a key whose glyph stands in for its name.
struct tHintPiece {
    std::string text;
    // 0 marks a text piece.
    uint8_t key = 0;
    int32_t width = 0;
};

std::vector<tHintPiece> HintPieces(const tFont& font, const std::string& prompt) {
    std::vector<tPromptMark> marks;
    const std::string text = ExpandPromptMarked(prompt, marks);
    RefreshCommandSprites();
    std::vector<tHintPiece> pieces;
    size_t at = 0;
    // For a prompt \"Press Enter to go\" with a mark at 6 of length 5, the pieces are \"Press \",
    // the key and \" to go\". The marks must come in rising order, since each text piece starts
    // where the last replaced mark ended.
    for (const tPromptMark& m : marks) {
        tRect g = GlyphForKey(m.binding);
        // A mark without a glyph does not move the start of the next piece, so its name stays in
        // the text.
        if (g.w <= 0) continue;
        // Tags are removed only after cutting, because the offsets count characters of the text as
        // it was expanded.
        pieces.push_back({UntaggedText(text.substr(at, m.offset - at))});
        pieces.push_back({"", m.binding.kind == bkKey ? m.binding.index : PseudoKeyOf(m.binding), g.w + 1});
        at = m.offset + m.length;
    }
    pieces.push_back({UntaggedText(text.substr(at))});
    for (tHintPiece& p : pieces)
        if (p.key == 0) p.width = TextExtent(&font, p.text).w;
    return pieces;
}

int32_t PiecesWidth(const std::vector<tHintPiece>& pieces) {
    int32_t total = 0;
    for (const tHintPiece& p : pieces) total += p.width;
    return total;
}

tRect DrawPieces(const tDrawContext& c, const tFont& font, const std::vector<tHintPiece>& pieces, int32_t x,
                 int32_t penY, RGBA colour, bool shadowed = true) {
    // Glyphs are centred on the middle of the capitals, so keys of any height line up with the
    // words beside them.
    const int32_t middle = penY + CapitalTop(font) + CapitalHeight(font) / 2;
    tRect covered{x, penY, 0, 0};
    for (const tHintPiece& p : pieces) {
        if (p.key != 0) {
            const tRect g = GlyphForKey(p.key);
            const tPoint at{x, middle - g.h / 2};
            DrawCommandGlyph(c, p.key, at);
            RectUnion(covered, tRect{at.x, at.y, g.w + 1, g.h + 1});  // with its shadow
        } else if (!p.text.empty()) {
            RectUnion(covered, shadowed ? DrawTextShadowed(c, font, colour, p.text, x, penY)
                                        : DrawText(c, font, colour, p.text, x, penY));
        }
        x += p.width;
    }
    return covered;
}

}  // namespace

int32_t HintTextWidth(const tFont& font, const std::string& prompt) { return PiecesWidth(HintPieces(font, prompt)); }

void DrawHintText(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t x, int32_t penY,
                  RGBA colour) {
    DrawPieces(c, font, HintPieces(font, prompt), x, penY, colour);
}

// Gives the rectangle the prompt covered, including the glyphs' shadows.
tRect DrawHintTextAcross(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t x,
                         int32_t width, int32_t penY, RGBA colour, bool shadowed) {
    const std::vector<tHintPiece> pieces = HintPieces(font, prompt);
    return DrawPieces(c, font, pieces, x + (width - PiecesWidth(pieces)) / 2, penY, colour, shadowed);
}

// Unlike DrawHintText, y here is the top of the capitals.
void DrawHintLine(const tDrawContext& c, const tFont& font, const std::string& prompt, int32_t y) {
    const std::vector<tHintPiece> pieces = HintPieces(font, prompt);
    DrawPieces(c, font, pieces, ContextLeft(c) + (c.clip.w - PiecesWidth(pieces)) / 2, y - CapitalTop(font),
               PromptColour());
}

void DrawColourSwatch(const tDrawContext& c, const tRect& r, RGBA colour, bool chosen) {
    // The frame lies 2 pixels out, so one pixel of what is behind shows between it and the black
    // border.
    if (chosen) DrawRectOutline(c, RectInflated(r, 2), GoldColour());
    FillRect(c, r, RGBABlack());
    RGBA opaque = colour;
    // The swatch shows the plain colour whatever alpha it came with.
    opaque.a = 255;
    FillRect(c, RectInflated(r, -1), opaque);
}

void DrawEditBox(const tDrawContext& c, const tRect& r, const tFont& font, bool caretShown, RGBA frameColour,
                 RGBA textColour, const std::string& text) {
    FillRect(c, r, RGBABlack());
    DrawRectOutline(c, r, frameColour);
    int32_t penY = TextTopOffset(font, r.y, r.h);
    // The same untagged string is drawn and measured, so the caret stays at the end of what is
    // seen.
    std::string shown = UntaggedText(text);
    DrawTextShadowed(c, font, textColour, shown, r.x + 5, penY);
    if (caretShown) {
        int32_t end = r.x + 5 + TextExtent(&font, shown).w;
        HLine(c, tPoint{end + 1, penY + CapitalTop(font) + CapitalHeight(font)}, 4, textColour);
    }
}

tPatternStyle MenuPatternStyle() { return {pkStripes, MakeRGBA(30, 42, 60), MakeRGBA(12, 14, 20), 24, 12, 8, 16}; }
tPatternStyle RedPatternStyle() { return {pkStripes, MakeRGBA(70, 24, 22), MakeRGBA(16, 8, 10), 32, 6, 15, 24}; }
tPatternStyle ChecksPatternStyle() { return {pkChecks, MakeRGBA(40, 40, 46), MakeRGBA(14, 14, 16), 16, 16, 13, 0}; }

void PaintPatternPage(tPage& page, const tPatternStyle& style) {
    const int32_t h = page.height, w = page.width;
    // The period divides below, so it is held to at least 1.
    const int32_t period = std::max(1, style.period);
    const int32_t a = std::min(255, std::max(0, style.tint));
    for (int32_t r = 0; r < h; r++) {
        RGBA row = style.top;
        if (h > 1) {
            // t reaches 255 on the last row, so the page ends exactly in the bottom colour; a page
            // one row high keeps the top colour.
            int32_t t = r * 255 / (h - 1);
            row = t == 0 ? style.top : t == 255 ? style.bottom : Mix(style.top, style.bottom, t);
        }
        row.a = 255;
        RGBA tinted = a == 0 ? row : a == 255 ? RGBAWhite() : Mix(row, RGBAWhite(), a);
        uint32_t plain, lit;
        static_assert(sizeof(RGBA) == sizeof(uint32_t));
        // The colour's bytes are copied as they lie in memory, so each row works out its two pixel
        // values once and then just picks between them.
        std::memcpy(&plain, &row, 4);
        std::memcpy(&lit, &tinted, 4);
        uint32_t* out = page.Row(r);
        if (style.kind == pkStripes) {
            // slope is in sixteenths of a column per row, counted up from the bottom row. At slope
            // 16, 4 rows up, the phase is 4, so with period 24 and width 12 the columns 0 to 7 and
            // 20 to 31 are lit. The second remainder keeps the phase positive for a negative
            // slope.
            int32_t phase = (((h - 1 - r) * style.slope / 16) % period + period) % period;
            for (int32_t x = 0; x < w; x++) out[x] = (x + phase) % period < style.stripeWidth ? lit : plain;
        } else if (style.kind == pkChecks) {
            // Every other band of rows moves by one cell. With period 16, rows 0 to 15 are lit
            // from column 0 to 15 and rows 16 to 31 from column 16 to 31.
            int32_t shift = ((r / period) & 1) ? period : 0;
            for (int32_t x = 0; x < w; x++) out[x] = (x + shift) % (2 * period) < period ? lit : plain;
        } else {
            for (int32_t x = 0; x < w; x++) out[x] = plain;
        }
    }
}

void PaintTitlePage(tPage& page, const tPatternStyle& style, const tFont& titleFont, const std::string& title,
                    const std::string& subtitle, const tFont& subtitleFont) {
    // The pattern overwrites the whole page, so it has to come before the texts.
    PaintPatternPage(page, style);
    tDrawContext c = InitDrawContext(page, dmBlend);
    if (!title.empty()) DrawTextCentredShadowed(c, titleFont, title, GoldColour(), 8);
    if (!subtitle.empty()) DrawTextCentredShadowed(c, subtitleFont, subtitle, GreyTextColour(), 26);
}
