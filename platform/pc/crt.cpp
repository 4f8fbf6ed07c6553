// The run-time library's text console over text memory and the BIOS cursor.
#include "platform/pc/crt.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace pc::crt {

namespace {

// Window corners are 1-based and inclusive, while the cursor and the cell functions count from 0;
// hence the many "- 1" below.
struct State {
    uint8_t attr = 7;
    int x1 = 1, y1 = 1, x2 = 0, y2 = 0;  // window; 0 = full screen
};
State gCrt;

int Columns() {
    // A width outside 40..255 is taken as unusable and replaced by 80, so the cell offsets keep a
    // sensible row length.
    int c = PeekW(kBdaColumns);
    return (c < 40 || c > 255) ? 80 : c;
}
int Rows() {
    // The BIOS area holds the index of the last row: 24 there means 25 rows.
    int r = PeekB(kBdaLastRow) + 1;
    return (r < 2 || r > 100) ? 25 : r;
}
// The window is cut to the present screen on use, so one set in a wider mode does not run past the
// right edge.
int WinRight() { return gCrt.x2 ? std::min(gCrt.x2, Columns()) : Columns(); }
int WinBottom() { return gCrt.y2 ? std::min(gCrt.y2, Rows()) : Rows(); }

void CursorGet(int& col, int& row) {  // 0-based screen position
    col = PeekB(kBdaCursorPos);
    row = PeekB(kBdaCursorPos + 1);
}
void CursorSet(int col, int row) {
    M().low()[kBdaCursorPos] = static_cast<uint8_t>(col);
    M().low()[kBdaCursorPos + 1] = static_cast<uint8_t>(row);
}

void PutCell(int col, int row, uint8_t ch, uint8_t attr) {
    // Two bytes a cell, character then attribute: column 2 of row 1 on 80 columns is offset 164. A
    // cell beyond text memory is dropped.
    uint32_t off = static_cast<uint32_t>((row * Columns() + col) * 2);
    if (off + 1 >= kTextMemoryBytes) return;
    M().low()[kTextMemory + off] = ch;
    M().low()[kTextMemory + off + 1] = attr;
}

void ScrollUp() {
    int cols = Columns();
    int left = gCrt.x1 - 1, right = WinRight() - 1, top = gCrt.y1 - 1, bottom = WinBottom() - 1;
    uint8_t* t = M().low() + kTextMemory;
    // Top to bottom, so a row is copied up before it is itself overwritten. Columns outside the
    // window stay as they are.
    for (int row = top; row < bottom; row++)
        for (int col = left; col <= right; col++) {
            uint32_t dst = static_cast<uint32_t>((row * cols + col) * 2);
            uint32_t src = dst + static_cast<uint32_t>(cols * 2);
            if (src + 1 >= kTextMemoryBytes) continue;
            t[dst] = t[src];
            t[dst + 1] = t[src + 1];
        }
    for (int col = left; col <= right; col++) PutCell(col, bottom, ' ', gCrt.attr);
}

void NewLine(int& col, int& row) {
    col = gCrt.x1 - 1;
    // On the window's last row the text moves up and the cursor row stays.
    if (row + 1 >= WinBottom()) ScrollUp();
    else row++;
}

}  // namespace

uint8_t TextAttr() { return gCrt.attr; }
void SetTextAttr(uint8_t attr) { gCrt.attr = attr; }
// Bit 7 comes from colour along with the low four: 0x8E over attribute 0x17 gives 0x9E.
void TextColor(uint8_t colour) { gCrt.attr = static_cast<uint8_t>((gCrt.attr & 0x70) | (colour & 0x8F)); }
void TextBackground(uint8_t colour) {
    gCrt.attr = static_cast<uint8_t>((gCrt.attr & 0x8F) | ((colour & 7) << 4));
}

void Window(int x1, int y1, int x2, int y2) {
    // A window with bad corners is ignored, leaving the old window and cursor.
    if (x1 < 1 || y1 < 1 || x2 < x1 || y2 < y1) return;
    gCrt.x1 = x1;
    gCrt.y1 = y1;
    gCrt.x2 = x2;
    gCrt.y2 = y2;
    CursorSet(x1 - 1, y1 - 1);
}

void ClrScr() {
    for (int row = gCrt.y1 - 1; row < WinBottom(); row++)
        for (int col = gCrt.x1 - 1; col < WinRight(); col++) PutCell(col, row, ' ', gCrt.attr);
    CursorSet(gCrt.x1 - 1, gCrt.y1 - 1);
    M().textScreenDirty = false;
}

void GotoXY(int x, int y) {
    int col = gCrt.x1 - 1 + x - 1, row = gCrt.y1 - 1 + y - 1;
    // A position outside the window leaves the cursor where it was.
    if (col < gCrt.x1 - 1 || col >= WinRight() || row < gCrt.y1 - 1 || row >= WinBottom()) return;
    CursorSet(col, row);
}

int WhereX() {
    int col, row;
    CursorGet(col, row);
    return col - (gCrt.x1 - 1) + 1;
}

int WhereY() {
    int col, row;
    CursorGet(col, row);
    return row - (gCrt.y1 - 1) + 1;
}

void Write(std::string_view text) {
    int col, row;
    // The cursor is read once and stored once at the end; in between it lives in col and row.
    CursorGet(col, row);
    for (unsigned char c : text) {
        switch (c) {
            case '\n': NewLine(col, row); break;
            case '\r': col = gCrt.x1 - 1; break;
            case '\a': break;
            case '\b':
                if (col > gCrt.x1 - 1) col--;
                break;
            default:
                PutCell(col, row, c, gCrt.attr);
                // Wraps as soon as the last column is filled, so a character in the bottom right
                // cell scrolls at once.
                if (++col >= WinRight()) NewLine(col, row);
                break;
        }
    }
    CursorSet(col, row);
    if (HostConsole* hc = M().console()) hc->Write(text, gCrt.attr);
}

void WriteLn(std::string_view text) {
    // One write of the line and its end when it fits the buffer, as the console sees lines.
    char line[512];
    // 511 characters and the line end just fill the buffer; longer text goes out as two writes.
    if (text.size() >= sizeof line) {
        Write(text);
        Write("\n");
        return;
    }
    if (!text.empty()) std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    Write(std::string_view(line, text.size() + 1));
}

int ReadKey() {
    HostConsole* hc = M().console();
    return hc ? hc->ReadKey() : -1;
}

int ReadKeyWithin(int milliseconds) {
    HostConsole* hc = M().console();
    return hc ? hc->ReadKeyWithin(milliseconds) : -1;
}

bool Interactive() {
    HostConsole* hc = M().console();
    return hc && hc->Interactive();
}

}  // namespace pc::crt
