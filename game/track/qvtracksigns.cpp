/*
 * Works out how much of each pixel a sloping line of text covers on a banner, and paints texts
 * from those results. SignFieldOf turns a banner into columns with a top and a bottom edge, and
 * MakePatternRuns combines the edges into one coverage run for each column and font pattern. Build
 * or SetFields must fill the fields first, then SaveUnder must copy the bare picture before the
 * first Paint. Paint puts those saved pixels back and blends the new text over them, so a sign can
 * change its text repeatedly.
 */
#include "game/track/qvtracksigns.h"

#include <algorithm>
#include <array>

namespace {

constexpr int64_t kSignLargest = 16384;  // the largest side of a picture

// The position of a character here is its glyph number, so the order must match the rows of
// kGlyphColumns.
const char kSignCharacters[] = "\x03 !&'-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Columns left to right, bit 0 the top row.
const uint8_t kGlyphColumns[kSignGlyphs][kSignGlyphColumns] = {
    {0x0E, 0x1F, 0x3E, 0x1F, 0x0E},  // heart
    {0x00, 0x00, 0x00, 0x00, 0x00},  // blank
    {0x00, 0x00, 0x5F, 0x00, 0x00},  // !
    {0x36, 0x49, 0x55, 0x22, 0x50},  // &
    {0x00, 0x04, 0x03, 0x00, 0x00},  // '
    {0x08, 0x08, 0x08, 0x08, 0x08},  // -
    {0x00, 0x60, 0x60, 0x00, 0x00},  // .
    {0x40, 0x30, 0x08, 0x06, 0x01},  // /
    {0x3E, 0x51, 0x49, 0x45, 0x3E},  // 0
    {0x00, 0x42, 0x7F, 0x40, 0x00},  // 1
    {0x42, 0x61, 0x51, 0x49, 0x46},  // 2
    {0x21, 0x41, 0x45, 0x4B, 0x31},  // 3
    {0x18, 0x14, 0x12, 0x7F, 0x10},  // 4
    {0x27, 0x45, 0x45, 0x45, 0x39},  // 5
    {0x3C, 0x4A, 0x49, 0x49, 0x30},  // 6
    {0x01, 0x71, 0x09, 0x05, 0x03},  // 7
    {0x36, 0x49, 0x49, 0x49, 0x36},  // 8
    {0x06, 0x49, 0x49, 0x29, 0x1E},  // 9
    {0x00, 0x36, 0x36, 0x00, 0x00},  // :
    {0x7E, 0x09, 0x09, 0x09, 0x7E},  // A
    {0x7F, 0x49, 0x49, 0x49, 0x36},  // B
    {0x3E, 0x41, 0x41, 0x41, 0x22},  // C
    {0x7F, 0x41, 0x41, 0x41, 0x3E},  // D
    {0x7F, 0x49, 0x49, 0x49, 0x41},  // E
    {0x7F, 0x09, 0x09, 0x09, 0x01},  // F
    {0x3E, 0x41, 0x49, 0x49, 0x7A},  // G
    {0x7F, 0x08, 0x08, 0x08, 0x7F},  // H
    {0x00, 0x41, 0x7F, 0x41, 0x00},  // I
    {0x20, 0x40, 0x41, 0x3F, 0x01},  // J
    {0x7F, 0x08, 0x14, 0x22, 0x41},  // K
    {0x7F, 0x40, 0x40, 0x40, 0x40},  // L
    {0x7F, 0x02, 0x0C, 0x02, 0x7F},  // M
    {0x7F, 0x04, 0x08, 0x10, 0x7F},  // N
    {0x3E, 0x41, 0x41, 0x41, 0x3E},  // O
    {0x7F, 0x09, 0x09, 0x09, 0x06},  // P
    {0x3E, 0x41, 0x51, 0x21, 0x5E},  // Q
    {0x7F, 0x09, 0x19, 0x29, 0x46},  // R
    {0x46, 0x49, 0x49, 0x49, 0x31},  // S
    {0x01, 0x01, 0x7F, 0x01, 0x01},  // T
    {0x3F, 0x40, 0x40, 0x40, 0x3F},  // U
    {0x1F, 0x20, 0x40, 0x20, 0x1F},  // V
    {0x3F, 0x40, 0x38, 0x40, 0x3F},  // W
    {0x63, 0x14, 0x08, 0x14, 0x63},  // X
    {0x03, 0x04, 0x78, 0x04, 0x03},  // Y
    {0x61, 0x51, 0x49, 0x45, 0x43},  // Z
};

// The distinct column patterns in order of first use, and each glyph column's index among them.
struct tPatternTable {
    std::array<uint8_t, kSignPatterns> patterns{};
    int32_t count = 0;
    int32_t index[kSignGlyphs][kSignGlyphColumns] = {};
    int32_t ofPattern[128] = {};

    tPatternTable() {
        // 0 is a valid index, so -1 marks a pattern not met yet. Columns P, Q, P then get the
        // indices 0, 1, 0.
        std::fill(std::begin(ofPattern), std::end(ofPattern), -1);
        for (int32_t g = 0; g < kSignGlyphs; g++)
            for (int32_t x = 0; x < kSignGlyphColumns; x++) {
                uint8_t p = kGlyphColumns[g][x];
                if (ofPattern[p] < 0 && count < kSignPatterns) {
                    ofPattern[p] = count;
                    patterns[size_t(count++)] = p;
                }
                index[g][x] = ofPattern[p];
            }
    }
};

const tPatternTable& Patterns() {
    // Built on the first call, so it does not depend on the order in which other statics are set
    // up.
    static const tPatternTable table;
    return table;
}

int32_t CeilDiv(int64_t a, int64_t b) {
    // Division truncates towards zero, which already rounds a negative quotient up: with b = 2, -7
    // gives -3, while 7 gives 3 and needs the extra one to reach 4. b must be positive.
    int64_t q = a / b;
    if (q * b < a) q++;
    return static_cast<int32_t>(q);
}

// The coverage under a sheared edge of column c whose top lies at row y0 + slope / 100 x (c + s)
// for the sub-column s: 8 x 8 subsamples a pixel, subsample (sx, sy) of pixel row py counted when
// py + (sy + 0.5) / 8 >= y0 + slope (c + (sx + 0.5) / 8) / 100 (worked in 1/1600 of a row).
tSignRun EdgeRun(int32_t y0, int32_t slope, int32_t c) {
    int32_t firstSub[8];
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t sx = 0; sx < 8; sx++) {
        int64_t threshold = int64_t(1600) * y0 + int64_t(slope) * (16 * c + 2 * sx + 1);
        // firstSub is the first covered subsample row, counted 8 to a pixel row from picture row
        // 0. A subsample row is 200 units high with its centre 100 in. With y0 = 10, slope 50 and
        // c = 0, the eight values are 80, 81, 81, 82, 82, 83, 83, 84.
        firstSub[sx] = CeilDiv(threshold - 100, 200);
        lo = std::min(lo, firstSub[sx]);
        hi = std::max(hi, firstSub[sx]);
    }
    tSignRun run;
    // This rounds down for negative values too, as an edge may start above the picture: lo = -3
    // gives row -1, where plain division would give 0.
    run.firstRow = lo >= 0 ? lo / 8 : -CeilDiv(-int64_t(lo), 8);
    int32_t full = CeilDiv(hi, 8);
    for (int32_t py = run.firstRow; py < full; py++) {
        int32_t e = 0;
        // Each sub-column adds its covered subsamples in this pixel row. The values 80 to 84 above
        // give 8 + 7 + 7 + 6 + 6 + 5 + 5 + 4 = 48 of 64 in row 10. A level edge on a row boundary
        // leaves the run empty, and EdgeAt then steps straight from 0 to 64.
        for (int32_t sx = 0; sx < 8; sx++) e += std::clamp(8 * py + 8 - firstSub[sx], 0, 8);
        run.cover.push_back(static_cast<uint8_t>(e));
    }
    return run;
}

// The run holds just the rows the edge passes through; above it nothing is covered and below it
// everything is.
int32_t EdgeAt(const tSignRun& run, int32_t row) {
    if (row < run.firstRow) return 0;
    int32_t i = row - run.firstRow;
    return i < static_cast<int32_t>(run.cover.size()) ? run.cover[size_t(i)] : 64;
}

uint32_t Blend(uint32_t pixel, RGBA ink, int32_t cover) {
    uint32_t r = (pixel >> 16) & 255, g = (pixel >> 8) & 255, b = pixel & 255;
    if (cover >= 64) {
        r = ink.r;
        g = ink.g;
        b = ink.b;
    } else {
        // A weighted mean in 64ths: a channel of 100 under ink of 200 at cover 48 becomes (16 x
        // 100 + 48 x 200) / 64 = 175.
        r = ((64 - cover) * r + cover * ink.r) / 64;
        g = ((64 - cover) * g + cover * ink.g) / 64;
        b = ((64 - cover) * b + cover * ink.b) / 64;
    }
    return (pixel & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

}  // namespace

int32_t SignGlyphOf(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (int32_t i = 0; i < kSignGlyphs; i++)
        if (kSignCharacters[i] == c) return i;
    return -1;
}

// The indices are not checked, so a -1 from SignGlyphOf must be replaced before it gets here.
uint8_t SignGlyphColumn(int32_t glyph, int32_t x) { return kGlyphColumns[glyph][x]; }
int32_t SignGlyphPattern(int32_t glyph, int32_t x) { return Patterns().index[glyph][x]; }
uint8_t SignPattern(int32_t index) { return Patterns().patterns[size_t(index)]; }

tSignField SignFieldOf(const tBannerFace& banner) {
    tSignField f;
    f.scale = std::max(1, banner.scale);
    f.colour = banner.colour;
    // A banner larger than any picture could hold is left without columns.
    int64_t wide = int64_t(std::max(0, banner.cells)) * 6 * f.scale;
    // Worked in 64 bits, before any column is made, so that large cells, scale or slope values are
    // turned away without overflow. 10 cells at scale 2 and slope 10 give 120 columns and a height
    // of 14 + 12 = 26.
    int64_t tall = 7 * int64_t(f.scale) + std::abs(int64_t(banner.slope)) * wide / 100;
    int32_t count = wide <= kSignLargest && tall <= kSignLargest ? int32_t(wide) : 0;
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (int32_t c = 0; c < count; c++) {
        tSignColumn column;
        column.edge[0] = EdgeRun(banner.y, banner.slope, c);
        column.edge[1] = EdgeRun(banner.y + kSignRows * f.scale, banner.slope, c);
        top = std::min(top, column.edge[0].firstRow);
        // The row after the bottom edge's run is wholly past the banner, so it serves as the
        // exclusive end of the rect.
        bottom = std::max(bottom, column.edge[1].firstRow + static_cast<int32_t>(column.edge[1].cover.size()));
        f.columns.push_back(column);
    }
    f.rect = count > 0 ? MakeRect(banner.x, top, count, bottom - top) : MakeRect(banner.x, banner.y, 0, 0);
    // Needs the scale and the columns, so it comes after both are set.
    MakePatternRuns(f);
    return f;
}

void MakePatternRuns(tSignField& f) {
    f.runs.assign(f.columns.size() * kSignPatterns, tSignField::tPatternRun());
    f.runBytes.clear();
    int32_t s = f.scale;
    // Font row boundary k lies k x scale rows below the top edge; the last is the bottom edge.
    auto boundary = [&](const tSignColumn& col, int32_t k, int32_t row) {
        // The last boundary uses the column's own bottom edge, so columns given from outside need
        // not have edges exactly 7 x scale apart.
        return k >= kSignRows ? EdgeAt(col.edge[1], row) : EdgeAt(col.edge[0], row - k * s);
    };
    for (size_t c = 0; c < f.columns.size(); c++) {
        const tSignColumn& col = f.columns[c];
        for (int32_t k = 0; k < kSignPatterns; k++) {
            uint8_t p = SignPattern(k);
            tSignField::tPatternRun& run = f.runs[c * kSignPatterns + size_t(k)];
            run.offset = static_cast<uint32_t>(f.runBytes.size());
            // A blank pattern keeps a run of length 0. It must leave here, as the search for its
            // lowest set bit would never end.
            if (p == 0) continue;
            int32_t rowLo = 0, rowHi = 0;
            while (!((p >> rowLo) & 1)) rowLo++;
            for (int32_t r = 0; r < kSignRows; r++)
                if ((p >> r) & 1) rowHi = r;
            // The rows run from where the upper boundary of the highest set font row begins to
            // where the lower boundary of the lowest one has wholly passed.
            int32_t from = col.edge[0].firstRow + rowLo * s;
            int32_t to = rowHi + 1 >= kSignRows
                             ? col.edge[1].firstRow + static_cast<int32_t>(col.edge[1].cover.size())
                             : col.edge[0].firstRow + (rowHi + 1) * s + static_cast<int32_t>(col.edge[0].cover.size());
            std::vector<uint8_t> bytes;
            for (int32_t row = from; row < to; row++) {
                int32_t cover = 0;
                // A font row covers what lies under its upper boundary but not under its lower
                // one. At scale 1, with an edge cover of 48 in row 10, font row 0 gets 48 in row
                // 10 and 64 - 48 = 16 in row 11. Between two set rows the shared boundary cancels
                // out, so no seam shows.
                for (int32_t r = 0; r < kSignRows; r++)
                    if ((p >> r) & 1) cover += boundary(col, r, row) - boundary(col, r + 1, row);
                bytes.push_back(static_cast<uint8_t>(std::clamp(cover, 0, 64)));
            }
            // Zero rows are trimmed at both ends only; those between separate strokes stay, as a
            // run is contiguous, and Paint skips them.
            size_t b = 0, e = bytes.size();
            while (b < e && bytes[b] == 0) b++;
            while (e > b && bytes[e - 1] == 0) e--;
            run.firstRow = from + static_cast<int32_t>(b);
            run.length = static_cast<uint32_t>(e - b);
            f.runBytes.insert(f.runBytes.end(), bytes.begin() + static_cast<ptrdiff_t>(b),
                              bytes.begin() + static_cast<ptrdiff_t>(e));
        }
    }
}

void tSignTables::Build(const tLevel& level) {
    fields.clear();
    // The new fields have no saved pixels, so the next SaveUnder must run again.
    savedUnder = false;
    for (const tBannerFace& b : level.banners) fields.push_back(SignFieldOf(b));
}

void tSignTables::SetFields(const tLevel& level, std::vector<tSignField> given) {
    fields = std::move(given);
    savedUnder = false;
    for (size_t i = 0; i < fields.size() && i < level.banners.size(); i++) {
        // The scale must be in place before the runs are made, since it sets the height of a font
        // row.
        fields[i].scale = std::max(1, level.banners[i].scale);
        fields[i].colour = level.banners[i].colour;
        MakePatternRuns(fields[i]);
    }
}

void tSignTables::SaveUnder(const tPage& picture) {
    // A second save would take painted text for the background.
    if (savedUnder) return;
    savedUnder = true;
    for (tSignField& f : fields) {
        // Pixels outside the picture stay 0 here, and Paint never writes them back.
        f.saved.assign(size_t(std::max(0, f.rect.w)) * size_t(std::max(0, f.rect.h)), 0);
        for (int32_t y = 0; y < f.rect.h; y++)
            for (int32_t x = 0; x < f.rect.w; x++) {
                int32_t px = f.rect.x + x, py = f.rect.y + y;
                if (px >= 0 && py >= 0 && px < picture.width && py < picture.height)
                    f.saved[size_t(y) * size_t(f.rect.w) + size_t(x)] = picture.Row(py)[px];
            }
    }
}

void tSignTables::Paint(tPage& picture, int32_t banner, const std::string& text,
                        const std::vector<RGBA>* colours) const {
    if (banner < 0 || banner >= Count() || picture.Empty()) return;
    const tSignField& f = fields[size_t(banner)];
    auto inPicture = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < picture.width && y < picture.height; };
    // Restoring comes before the check for an empty text, so painting an empty text clears the
    // sign.
    if (!f.saved.empty())
        for (int32_t y = 0; y < f.rect.h; y++)
            for (int32_t x = 0; x < f.rect.w; x++)
                if (inPicture(f.rect.x + x, f.rect.y + y))
                    picture.Row(f.rect.y + y)[f.rect.x + x] = f.saved[size_t(y) * size_t(f.rect.w) + size_t(x)];
    int32_t columns = static_cast<int32_t>(f.columns.size());
    int32_t n = static_cast<int32_t>(text.size());
    if (n == 0 || columns == 0) return;
    // The largest scale at which the text fits, then up to 3 columns of spacing taken away.
    int32_t s = f.scale;
    while (s > 1 && (6 * n - 1) * s > columns) s--;
    // Spacing is taken away only once s is down to 1, where each removed column makes two letters
    // touch. 11 characters on 60 columns are 65 wide and come down to 62. There are n - 1 gaps to
    // take from.
    int32_t width = (6 * n - 1) * s, removed = 0;
    while (width > columns && removed < 3 && removed < n - 1) {
        removed++;
        width--;
    }
    struct tInk {
        int32_t column;
        int32_t pattern;
        RGBA colour;
    };
    std::vector<tInk> inks;
    int32_t x = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t glyph = SignGlyphOf(text[size_t(i)]);
        // An unknown character still takes up the width of a space.
        if (glyph < 0) glyph = SignGlyphOf(' ');
        RGBA ink = colours && i < static_cast<int32_t>(colours->size()) ? (*colours)[size_t(i)] : f.colour;
        // s narrows the letters across only: the runs were made at the field's own scale, so
        // squeezed text keeps its full height.
        for (int32_t gx = 0; gx < kSignGlyphColumns; gx++)
            if (SignGlyphColumn(glyph, gx) != 0)
                for (int32_t k = 0; k < s; k++) inks.push_back({x + gx * s + k, SignGlyphPattern(glyph, gx), ink});
        x += kSignGlyphColumns * s + s - (i < removed ? 1 : 0);
    }
    if (inks.empty()) return;
    int32_t first = inks.front().column, last = inks.back().column;
    // Centring goes by inked columns, so spaces at the ends do not push the text aside. With 60
    // columns and ink from 3 to 40, the shift is (60 - 38) / 2 - 3 = 8, which leaves 11 columns
    // free on each side.
    int32_t shift = (columns - (last - first + 1)) / 2 - first;
    for (const tInk& ink : inks) {
        int32_t c = ink.column + shift;
        // Text still too wide loses columns at both ends: 62 inked columns on 60 shift by -1 and
        // lose one on each side.
        if (c < 0 || c >= columns) continue;
        const tSignField::tPatternRun& run = f.runs[size_t(c) * kSignPatterns + size_t(ink.pattern)];
        int32_t px = f.rect.x + c;
        for (uint32_t i = 0; i < run.length; i++) {
            int32_t py = run.firstRow + static_cast<int32_t>(i);
            int32_t cover = f.runBytes[run.offset + i];
            if (cover == 0 || !inPicture(px, py)) continue;
            uint32_t& pixel = picture.Row(py)[px];
            pixel = Blend(pixel, ink.colour, cover);
        }
    }
}
