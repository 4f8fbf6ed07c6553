/*
 * Builds a text-mode exit screen as a flat byte image, two bytes to a cell. BuildOutro blanks the
 * screen, draws a line across row 0 and a filled frame, then writes the source lines over the
 * fill. Later steps overwrite earlier ones, so their order decides what shows.
 */
#include "tools/outro.h"

#include <algorithm>

namespace tools {

namespace {
constexpr int kCols = 80, kRows = 25;
constexpr uint8_t kFrameAttr = 0x1B, kFillAttr = 0x17;
// CP437 box-drawing characters.
constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC;
constexpr uint8_t kHorizontal = 0xCD, kVertical = 0xBA, kThin = 0xC4;

// Cells lie row by row: column 4 of row 2 starts at byte (2 * 80 + 4) * 2 = 328. There is no range
// check, so x must be 0..79 and y 0..24.
void Put(std::vector<uint8_t>& img, int x, int y, uint8_t ch, uint8_t attr) {
    size_t o = static_cast<size_t>((y * kCols + x) * 2);
    img[o] = ch;
    img[o + 1] = attr;
}
}  // namespace

std::vector<uint8_t> BuildOutro(const std::vector<std::string>& source) {
    std::vector<uint8_t> img(kCols * kRows * 2);
    for (int y = 0; y < kRows; y++)
        for (int x = 0; x < kCols; x++) Put(img, x, y, ' ', 0x07);
    // Row 0: a thin line across (the stamp goes over columns 1..20); it extends to the edges of
    // wider screens.
    for (int x = 0; x < kCols; x++) Put(img, x, 0, kThin, 0x08);
    int top = 2, bottom = 22, left = 4, right = 75;
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++) {
            uint8_t ch = ' ';
            if (y == top || y == bottom) ch = kHorizontal;
            if (x == left || x == right) ch = kVertical;
            // The corners come after the edges because a corner cell passes both edge tests and
            // would otherwise keep kVertical.
            if (y == top && x == left) ch = kTopLeft;
            if (y == top && x == right) ch = kTopRight;
            if (y == bottom && x == left) ch = kBottomLeft;
            if (y == bottom && x == right) ch = kBottomRight;
            Put(img, x, y, ch, ch == ' ' ? kFillAttr : kFrameAttr);
        }
    int y = top + 2;
    for (const std::string& raw : source) {
        if (!raw.empty() && raw[0] == '#') continue;
        // Text may use rows 4..20, so at most 17 lines show. Skipped comments take no row, but an
        // empty line does.
        if (y >= bottom - 1) break;
        std::string text = raw;
        uint8_t attr = kFillAttr;
        // "!1E Hello" gives attribute 0x1E and the text "Hello"; the character at index 3 is
        // dropped whatever it is. std::stoi throws if no hex digit follows the mark.
        if (text.size() >= 3 && text[0] == '!') {
            attr = static_cast<uint8_t>(std::stoi(text.substr(1, 2), nullptr, 16));
            text = text.size() > 4 ? text.substr(4) : std::string();
        }
        int width = right - left - 3;
        if (static_cast<int>(text.size()) > width) text.resize(static_cast<size_t>(width));
        // The usable width is 68, from column 6 on; a 10-character line starts at 6 + 58 / 2 = 35.
        int x = left + 2 + (width - static_cast<int>(text.size())) / 2;
        for (char c : text) Put(img, x++, y, static_cast<uint8_t>(c), attr);
        y++;
    }
    // Row 24 holds the DOS prompt after the program ends.
    for (int x = 0; x < kCols; x++) Put(img, x, kRows - 1, ' ', 0x07);
    return img;
}

}  // namespace tools
