/*
 * Turns the text description of control prompts into sprite sheets and an index of their cells.
 * ReadControlStyles parses the lines into styles, ControlSheet draws a style's glyphs cell by cell
 * with DrawGlyph, and BuildCommandSprites encodes the pages and writes the index. Glyphs are
 * painted from basic shapes through tCellPen, which confines them to their cell. Malformed lines
 * and unknown glyph kinds end the build with an exception.
 */
#include "tools/samplecontrols.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "engine/core/vecolour.h"
#include "engine/video/vegraph8.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

struct tInk {
    uint8_t r, g, b;
};

// The pen: pixels of a cell, blended by coverage over what is there.
class tCellPen {
public:
    // Keeps a reference to the page, which must outlive the pen. Coordinates given to the other
    // methods count from the cell's top left corner.
    tCellPen(tPage& page, int32_t x0, int32_t y0, int32_t w, int32_t h) : p_(page), x0_(x0), y0_(y0), w_(w), h_(h) {}

    void Put(int32_t x, int32_t y, tInk c, uint32_t cover = 255) {
        // Clipping to the cell rather than the page keeps an oversized glyph out of its
        // neighbours.
        if (x < 0 || y < 0 || x >= w_ || y >= h_ || cover == 0) return;
        uint32_t& d = p_.Row(y0_ + y)[x0_ + x];
        uint32_t da = d >> 24, dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
        // Adding 127 rounds the division: ink 200 at cover 128 over 100 gives (25600 + 12700 +
        // 127) / 255 = 150. Full cover gives exactly the ink.
        auto mix = [&](uint32_t s, uint32_t t) { return (s * cover + t * (255 - cover) + 127) / 255; };
        // Alpha takes the larger value instead of adding up, so painting a soft edge twice does
        // not harden its outline.
        uint32_t a = std::max(da, cover);
        d = a << 24 | mix(c.r, dr) << 16 | mix(c.g, dg) << 8 | mix(c.b, db);
    }
    void Fill(int32_t x, int32_t y, int32_t w, int32_t h, tInk c) {
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++) Put(x + i, y + j, c);
    }
    // A disc of radius r about (cx, cy) in half pixels, its edge smoothed.
    void Disc(float cx, float cy, float r, tInk c) {
        for (int32_t y = 0; y < h_; y++)
            for (int32_t x = 0; x < w_; x++) {
                float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                // Cover falls from full to none over one pixel across the rim. With r = 2.5 a
                // pixel centre at distance 2.8 gets 0.2, that is 51 of 255.
                float cover = std::clamp(r + 0.5f - d, 0.0f, 1.0f);
                Put(x, y, c, uint32_t(std::lround(cover * 255)));
            }
    }
    // A triangle pointing dir (0 up, 1 down, 2 left, 3 right) with its middle at (cx, cy).
    void Arrow(int32_t cx, int32_t cy, int32_t size, int dir, tInk c) {
        // Row i lies i steps from the tip and is 2i + 1 wide, so size 4 gives widths 1, 3, 5 and
        // 7. A dir of -1 matches none of the cases and draws nothing.
        for (int32_t i = 0; i < size; i++)
            for (int32_t j = -i; j <= i; j++) {
                int32_t along = i - size / 2;
                if (dir == 0) Put(cx + j, cy + along, c);
                if (dir == 1) Put(cx + j, cy - along, c);
                if (dir == 2) Put(cx + along, cy + j, c);
                if (dir == 3) Put(cx - along, cy + j, c);
            }
    }
    int32_t W() const { return w_; }
    int32_t H() const { return h_; }

private:
    tPage& p_;
    int32_t x0_, y0_, w_, h_;
};

int32_t TextWidth(const tBakedFont& f, const std::string& text) {
    int32_t w = 0;
    // Going through unsigned char keeps bytes above 127 from becoming negative indices into the
    // glyph table.
    for (unsigned char ch : text) w += f.source.glyphs[ch].advance;
    return w;
}

// The label with the capitals' middle at cy, starting at x.
void Label(tCellPen& pen, const tBakedFont& f, const std::string& text, int32_t x, int32_t cy, tInk c) {
    const tGlyph& h = f.source.glyphs['H'];
    // Lines up by the letter H, so labels share one baseline whatever letters they hold. With an H
    // 5 high at yOffset 2 and cy = 6, top is 6 - 2 - 2 = 2 and the H covers rows 4 to 8.
    const int32_t top = cy - h.rect.h / 2 - h.yOffset;
    for (unsigned char ch : text) {
        const tGlyph& g = f.source.glyphs[ch];
        for (int32_t j = 0; j < g.rect.h; j++)
            for (int32_t i = 0; i < g.rect.w; i++)
                pen.Put(x + g.xOffset + i, top + g.yOffset + j, c, f.coverage->Row(g.rect.y + j)[g.rect.x + i]);
        x += g.advance;
    }
}

// These numbers index kStepX and kStepY and select the case in tCellPen::Arrow, so the three must
// keep the same order. Any other text gives -1.
int Direction(const std::string& d) {
    if (d == "up") return 0;
    if (d == "down") return 1;
    if (d == "left") return 2;
    if (d == "right") return 3;
    return -1;
}

constexpr int32_t kStepX[4] = {0, 0, -1, 1}, kStepY[4] = {-1, 1, 0, 0};

// A key cap of width w: a dark outline with its corners cut, the face, a darker lip below.
void Cap(tCellPen& pen, int32_t w, bool lit) {
    // Leaves the bottom row of the cell free. In a cell 12 high the cap is 11: outline in rows 0
    // and 10, face in 1 to 7 and lip in 8 and 9. The layers go from back to front, so the fills
    // below cannot be swapped.
    const int32_t h = pen.H() - 1;
    const tInk edge{28, 28, 36}, face = lit ? tInk{255, 220, 90} : tInk{214, 216, 226},
               lip = lit ? tInk{184, 140, 36} : tInk{140, 144, 160};
    pen.Fill(1, 0, w - 2, h, edge);
    pen.Fill(0, 1, w, h - 2, edge);
    pen.Fill(1, 1, w - 2, h - 2, lip);
    pen.Fill(1, 1, w - 2, h - 4, face);
    pen.Fill(2, 1, w - 4, 1, lit ? tInk{255, 244, 190} : tInk{244, 246, 252});
}

void DrawGlyph(tCellPen& pen, const tControlGlyph& g, const tBakedFont& font, bool lit, bool pad) {
    const tInk dark{24, 24, 32}, white{250, 250, 255}, grey{92, 96, 112}, shine = lit ? tInk{255, 220, 90} : white;
    const float mx = float(pen.W()) / 2, my = float(pen.H() - 1) / 2;
    const int dir = Direction(g.label);
    if (g.kind == "cap") {
        // A short label gets a square key; a longer one widens it by its text plus 6. Whatever
        // exceeds the cell's width is clipped.
        int32_t w = std::max(pen.H() - 1, TextWidth(font, g.label) + 6);
        Cap(pen, w, lit);
        Label(pen, font, g.label, (w - TextWidth(font, g.label)) / 2 + 1, (pen.H() - 3) / 2, dark);
    } else if (g.kind == "arrow") {
        Cap(pen, pen.H() + 1, lit);
        pen.Arrow((pen.H() + 1) / 2, (pen.H() - 3) / 2, 4, dir, dark);
    } else if (g.kind == "button") {
        static const tInk kPad[4] = {{40, 170, 70}, {210, 50, 50}, {50, 100, 220}, {230, 190, 40}};
        // The number picks just the colour, while the label is drawn as written. An empty label
        // counts as 1, and anything past 4, letters included, as 4.
        int32_t n = std::clamp(g.label.empty() ? 1 : g.label[0] - '0', 1, 4);
        tInk body = pad ? kPad[n - 1] : tInk{200, 40, 40};
        pen.Disc(mx, my, mx - 0.5f, dark);
        pen.Disc(mx, my, mx - 1.5f, lit ? tInk{255, 220, 90} : body);
        Label(pen, font, g.label, int32_t(mx) - TextWidth(font, g.label) / 2, int32_t(my), lit ? dark : white);
    } else if (g.kind == "dpad") {
        // The column of the middle serves for both axes, so the cross sits centred in a cell that
        // is about as high as it is wide.
        const int32_t c = int32_t(mx), arm = 2;
        pen.Fill(c - arm - 1, 0, 2 * arm + 3, pen.H() - 1, dark);
        pen.Fill(0, c - arm - 1, pen.W(), 2 * arm + 3, dark);
        pen.Fill(c - arm, 1, 2 * arm + 1, pen.H() - 3, grey);
        pen.Fill(1, c - arm, pen.W() - 2, 2 * arm + 1, grey);
        if (dir >= 0) {
            int32_t ax = c + kStepX[dir] * 4, ay = c + kStepY[dir] * 4;
            pen.Arrow(ax, ay, 3, dir, shine);
        }
    } else if (g.kind == "thumb" || g.kind == "stick") {
        pen.Disc(mx, my, mx - 0.5f, dark);
        pen.Disc(mx, my, mx - 1.5f, g.kind == "thumb" ? tInk{60, 64, 78} : tInk{44, 44, 52});
        // The max keeps a label without a direction from indexing at -1; such a glyph is drawn as
        // if pushed up.
        float bx = mx + float(kStepX[std::max(dir, 0)]) * 3.0f, by = my + float(kStepY[std::max(dir, 0)]) * 3.0f;
        // Seven small discs from the centre to the knob, half a pixel apart, merge into a shaft.
        if (g.kind == "stick")
            for (int32_t s = 0; s <= 6; s++)
                pen.Disc(mx + (bx - mx) * float(s) / 6, my + (by - my) * float(s) / 6, 1.0f, grey);
        pen.Disc(bx, by, g.kind == "thumb" ? 3.0f : 2.5f, lit ? tInk{255, 220, 90} : tInk{200, 60, 60});
        if (g.kind == "thumb") pen.Disc(bx, by, 1.5f, shine);
    } else if (g.kind == "lever") {
        bool across = dir >= 2;
        int32_t c = int32_t(mx);
        if (across) {
            pen.Fill(0, c - 2, pen.W(), 5, dark);
            pen.Fill(1, c - 1, pen.W() - 2, 3, grey);
        } else {
            pen.Fill(c - 2, 0, 5, pen.H() - 1, dark);
            pen.Fill(c - 1, 1, 3, pen.H() - 3, grey);
        }
        float kx = mx + float(kStepX[std::max(dir, 0)]) * 4.0f, ky = my + float(kStepY[std::max(dir, 0)]) * 4.0f;
        pen.Disc(kx, ky, 2.5f, dark);
        pen.Disc(kx, ky, 1.8f, shine);
    } else {
        // Reached when the sheet is drawn: ReadControlStyles accepts any word as a kind.
        throw std::runtime_error("controls.txt: no glyph kind " + g.kind);
    }
}

tBakedFont LabelFont(const std::string& folder) {
    for (const tFontStyle& s : SampleFontStyles())
        if (s.name == "silk8") return BakeFont(s, folder);
    throw std::runtime_error("controls.txt: the builder has no silk8 font");
}

}  // namespace

// A line in brackets opens a style, and the lines after it set its sheet, cell and across or add
// glyphs. Blank lines and those starting with # are skipped. Errors carry the line number counted
// from 1.
std::vector<tControlStyle> ReadControlStyles(const std::vector<std::string>& lines) {
    std::vector<tControlStyle> styles;
    for (size_t i = 0; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            throw std::runtime_error("controls.txt line " + std::to_string(i + 1) + ": " + why);
        };
        if (word.front() == '[') {
            // The line is split at spaces, so a section name with a space in it fails here too.
            if (word.back() != ']') fail("a section line ends in ]");
            styles.emplace_back();
            styles.back().name = word.substr(1, word.size() - 2);
            continue;
        }
        if (styles.empty()) fail("a line before the first section");
        tControlStyle& s = styles.back();
        if (word == "sheet") {
            if (!(in >> s.sheet)) fail("sheet names no sheet");
        } else if (word == "cell") {
            if (!(in >> s.cellWidth >> s.cellHeight) || s.cellWidth <= 0 || s.cellHeight <= 0) fail("a bad cell size");
        } else if (word == "across") {
            // Zero is refused because the sheet's layout divides by this value.
            if (!(in >> s.across) || s.across <= 0) fail("a bad across");
        } else {
            tControlGlyph g;
            g.kind = word;
            std::string codes;
            if (!(in >> codes)) fail("a glyph without key codes");
            std::istringstream list(codes);
            std::string code;
            while (std::getline(list, code, ',')) {
                size_t used = 0;
                // Starting at -1 catches an empty code, as in "1c,,1d": stoi throws, used and the
                // size are both 0, and the negative value is what fails the check. Trailing
                // characters show up as used being shorter than the code.
                int32_t v = -1;
                try {
                    v = std::stoi(code, &used, 16);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != code.size() || v < 0 || v > 127) fail("key code \"" + code + "\" is not hex 0..7F");
                g.keys.push_back(v);
            }
            if (g.keys.size() > 6) fail("a glyph of more than six keys");
            in >> g.label;
            // The label is the third word and may be absent; words after it are ignored.
            s.glyphs.push_back(g);
        }
    }
    return styles;
}

std::unique_ptr<tPage> ControlSheet(const tControlStyle& s, const tBakedFont& font, bool lit) {
    // Rounded up, so 10 glyphs at 8 across take (10 + 7) / 8 = 2 rows. A style without glyphs
    // still gets one row, which keeps the page from having no height.
    int32_t rows = std::max<int32_t>(1, (int32_t(s.glyphs.size()) + s.across - 1) / s.across);
    auto page = tPage::CreateSize(s.across * s.cellWidth, rows * s.cellHeight, false);
    page->Clear(RGBAClear());
    for (size_t i = 0; i < s.glyphs.size(); i++) {
        // Glyphs fill the sheet row by row. BuildCommandSprites writes its slots with the same
        // division, and the two must agree or the prompts would show the wrong cells.
        int32_t col = int32_t(i) % s.across, row = int32_t(i) / s.across;
        tCellPen pen(*page, col * s.cellWidth, row * s.cellHeight, s.cellWidth, s.cellHeight);
        DrawGlyph(pen, s.glyphs[i], font, lit, s.name == "pad");
    }
    return page;
}

// Gives three images per style, named after its sheet: plain, lit with "l" and shadow with "p".
// Plain and lit share one layout, so one set of slots serves both. Styles need different sheet
// names to keep their files apart.
std::vector<tContentFile> BuildCommandSprites(const std::vector<std::string>& lines, const std::string& fontFolder) {
    const std::vector<tControlStyle> styles = ReadControlStyles(lines);
    const tBakedFont font = LabelFont(fontFolder);
    std::vector<tContentFile> out;
    std::string ini = "; The command sprites of the prompts: per style the glyph cell and its slots\n"
                      "; ([column, row, key codes...]), made by the asset builder.\n";
    for (const tControlStyle& s : styles) {
        ini += "\n[" + s.name + "]\nx=" + std::to_string(s.cellWidth) + "\ny=" + std::to_string(s.cellHeight) + "\n";
        for (size_t i = 0; i < s.glyphs.size(); i++) {
            ini += "slot" + std::to_string(i) + "=[" + std::to_string(int32_t(i) % s.across) + "," +
                   std::to_string(int32_t(i) / s.across);
            // Codes read as hex are written in decimal, so 1c becomes 28.
            for (int32_t k : s.glyphs[i].keys) ini += "," + std::to_string(k);
            ini += "]\n";
        }
        std::unique_ptr<tPage> plain = ControlSheet(s, font, false), lit = ControlSheet(s, font, true);
        auto shadow = tPage8::Create(plain->width, plain->height);
        // The shadow is the plain sheet's alpha, the top byte of each pixel, so soft edges stay
        // soft.
        for (int32_t y = 0; y < plain->height; y++)
            for (int32_t x = 0; x < plain->width; x++) shadow->Row(y)[x] = uint8_t(plain->Row(y)[x] >> 24);
        out.push_back({"gfx/" + s.sheet + ".p37", EncodeP37(*plain, 32, tP37EncodeOptions())});
        out.push_back({"gfx/" + s.sheet + "l.p37", EncodeP37(*lit, 32, tP37EncodeOptions())});
        out.push_back({"gfx/" + s.sheet + "p.p37", EncodeP37(*shadow, tP37EncodeOptions())});
    }
    out.push_back({"gfx/controls.ini", tBytes(ini.begin(), ini.end())});
    return out;
}

}  // namespace tools
