/*
 * Prints CP437 text and character-cell screens on stdout as UTF-8 with ANSI colours, and reads
 * single keys from stdin. Write and ShowScreen both colour through SetColour, which keeps the
 * attribute last sent in shownAttr_, so a run of one colour costs one escape sequence. The key
 * reads take the terminal out of line mode for a single read and then put its former settings
 * back.
 */
#include "platform/host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// Indexed by the CP437 byte. Entries are 16 bits wide, so none needs more than three UTF-8 bytes,
// which the buffer sizes below count on.
const uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// DOS colour index to the terminal's colour number.
const int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void Put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

}  // namespace

Terminal::Terminal() {
    // Key reads need both ends to be terminals; colour depends on stdout alone, so it stays on
    // when only stdin is redirected.
    interactive_ = isatty(0) && isatty(1);
    colour_ = isatty(1);
}

int Terminal::Utf8Into(uint8_t c, char* out) {
    uint32_t u = kCp437[c];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    // Example: 0x2588 becomes E2 96 88, from its top 4, middle 6 and low 6 bits.
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

std::string Terminal::Utf8Of(uint8_t c) {
    char b[3];
    // Utf8Into writes no terminating zero, so the length has to be passed along.
    return std::string(b, static_cast<size_t>(Utf8Into(c, b)));
}

// Colours and text go out without heap memory (the crash report writes here).
void Terminal::SetColour(uint8_t attr) {
    if (!colour_ || attr == shownAttr_) return;
    // Bit 7 of the attribute is dropped. Example: 0x1F gives foreground 15 and background 1, sent
    // as 97 (90 + 7) and 44 (40 + 4).
    int fg = attr & 15, bg = (attr >> 4) & 7;
    char sgr[24];
    int n = std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%dm", fg >= 8 ? 90 + kAnsiOf[fg - 8] : 30 + kAnsiOf[fg],
                          40 + kAnsiOf[bg]);
    std::fwrite(sgr, 1, static_cast<size_t>(n), stdout);
    shownAttr_ = attr;
}

void Terminal::ResetColour() {
    if (!colour_ || shownAttr_ < 0) return;
    std::fputs("\x1b[0m", stdout);
    // No attribute byte equals -1, so the next SetColour is bound to send its sequence.
    shownAttr_ = -1;
}

// Gathers converted bytes in a stack buffer and sends the colour only when there is text to go
// with it, so an empty line carries no colour codes.
void Terminal::Write(std::string_view text, uint8_t attr) {
    char out[512];
    size_t n = 0;
    auto flush = [&] {
        if (n == 0) return;
        SetColour(attr);
        std::fwrite(out, 1, n, stdout);
        n = 0;
    };
    for (unsigned char c : text) {
        if (c == '\n') {
            // The waiting text has to leave before the reset, or it would lose its colour and land
            // after the line end.
            flush();
            ResetColour();  // the line end never carries a background colour
            std::fputc('\n', stdout);
        } else if (c == '\r' || c == '\a' || c == '\b') {
            // These would move the cursor or ring the bell; the remaining control bytes are shown
            // as their characters in the table.
            continue;
        } else {
            // Room for the longest character is made beforehand, because Utf8Into does not check
            // the space it writes to.
            if (n + 3 > sizeof out) flush();
            n += static_cast<size_t>(Utf8Into(c, out + n));
        }
    }
    flush();
    std::fflush(stdout);
}

// A cell holds the character in its low byte and the attribute in its high byte. Blank rows at the
// bottom and blank cells at each row's end are left out; a wholly blank screen prints nothing.
void Terminal::ShowScreen(const uint16_t* cells, int columns, int rows) {
    auto blank = [](uint16_t cell) {
        uint8_t ch = cell & 0xFF;
        // The foreground does not matter where no character shows: 0x0720 is blank, but 0x1720 has
        // background 1 and must be printed.
        return (ch == ' ' || ch == 0) && ((cell >> 12) & 7) == 0;
    };
    int last = rows - 1;
    while (last >= 0) {
        bool empty = true;
        for (int x = 0; x < columns && empty; x++) empty = blank(cells[last * columns + x]);
        if (!empty) break;
        last--;
    }
    for (int y = 0; y <= last; y++) {
        int end = columns;
        while (end > 0 && blank(cells[y * columns + end - 1])) end--;
        for (int x = 0; x < end; x++) {
            uint16_t cell = cells[y * columns + x];
            SetColour(static_cast<uint8_t>(cell >> 8));
            uint8_t ch = cell & 0xFF;
            Put(Utf8Of(ch == 0 ? ' ' : ch));
        }
        ResetColour();
        Put("\n");
    }
    std::fflush(stdout);
}

// Waits for one byte and gives -1 when there is no terminal, the input has ended or the read
// fails. A key that sends several bytes leaves the rest for later reads.
int Terminal::ReadKey() {
    if (!interactive_) return -1;
    // The read goes past stdio, so a prompt still in stdout's buffer has to be pushed out first.
    std::fflush(stdout);
    termios old{};
    if (tcgetattr(0, &old) != 0) return -1;
    termios raw = old;
    // Without ICANON a key arrives before Enter is pressed. ISIG is left as it was, so an
    // interrupt key that raises a signal still does.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n = read(0, &c, 1);
    tcsetattr(0, TCSANOW, &old);
    return n == 1 ? c : -1;
}

int Terminal::ReadKeyWithin(int milliseconds) {
    if (!interactive_) return -1;
    std::fflush(stdout);
    termios old{};
    if (tcgetattr(0, &old) != 0) return -1;
    termios raw = old;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // No byte needed; the wait in tenths of a second (0: what is there now).
    raw.c_cc[VMIN] = 0;
    // Rounded up, so a short wait does not become none: 1 ms gives 1 tenth and 250 ms gives 3. The
    // field holds one byte, which limits the wait to 25.5 seconds.
    raw.c_cc[VTIME] = static_cast<cc_t>(std::clamp((std::max(milliseconds, 0) + 99) / 100, 0, 255));
    tcsetattr(0, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n = read(0, &c, 1);
    tcsetattr(0, TCSANOW, &old);
    if (n == 1) return c;
    // With VMIN at 0 an expired wait reads as 0 bytes, which is told apart from a failed read.
    return n == 0 ? pc::crt::kNoKeyYet : -1;
}

void Terminal::Flush() {
    ResetColour();
    std::fflush(stdout);
}

}  // namespace host
