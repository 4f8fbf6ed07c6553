/*
 * Builds BMP files in memory from a handful of settings, writes them to the test machine's folder
 * and checks what the loader makes of them, pixel by pixel or by the exact error text. The writer
 * and the expected pixels share one channel formula, so a loaded page can be compared without
 * stored pictures. Broken files come from the same writer with one or more settings bent. The
 * saver is checked on its raw bytes and then by reading its file back.
 */
#include "engine/video/vebmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/video/vedecoder.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// Writes the low n bytes of v, lowest first: 0x4D42 with n = 2 gives 42 4D. Higher bytes are
// dropped without notice.
void PutLe(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A small BMP writer for the reader's cases: rows bottom first unless topDown, padded to 4
// bytes; an 8-bit file gets a coloured table of `colours` entries (256 when 0).
struct tBmp {
    int32_t width = 3, height = 2, bits = 24;
    bool topDown = false;
    uint32_t colours = 0;
    int64_t dataAt = -1;       // -1: straight after the headers and the table
    int64_t cutBytes = 0;      // bytes dropped from the end
    std::string signature = "BM";
    // The size the header claims. Below 40 the fields are still written in full, so only the claim
    // is short.
    uint32_t headerBytes = 40;

    // The value of channel c (0 blue .. 3 alpha) of pixel (x, y), y counted from the top.
    static uint8_t Value(int32_t x, int32_t y, int32_t c) { return static_cast<uint8_t>(x * 40 + y * 90 + c * 17 + 5); }

    std::string Bytes() const {
        // Rounds a row up to a multiple of 4: 3 pixels of 24 bits are 9 bytes, stored as 12.
        const uint32_t rowBytes = (uint32_t(width) * uint32_t(bits) / 8 + 3) & ~3u;
        const uint32_t table = bits == 8 ? 4 * (colours ? colours : 256) : 0;
        // By default 14 + 40 = 54 without a table, and 54 + 1024 = 1078 with 256 entries of 4
        // bytes.
        const uint32_t at = dataAt >= 0 ? uint32_t(dataAt) : 14 + std::max<uint32_t>(40, headerBytes) + table;
        std::string b = signature;
        // Sizes here and below are those of the uncut file, so a file shortened by cutBytes still
        // declares its full length.
        PutLe(b, at + rowBytes * uint32_t(height), 4);
        PutLe(b, 0, 4);
        PutLe(b, at, 4);
        PutLe(b, headerBytes, 4);
        PutLe(b, uint32_t(width), 4);
        // A negative height marks rows stored top first; the cast keeps its two's complement bits.
        PutLe(b, uint32_t(topDown ? -height : height), 4);
        PutLe(b, 1, 2);
        PutLe(b, uint32_t(bits), 2);
        PutLe(b, 0, 4);
        PutLe(b, rowBytes * uint32_t(height), 4);
        PutLe(b, 2835, 4);
        PutLe(b, 2835, 4);
        PutLe(b, colours, 4);
        PutLe(b, 0, 4);
        b.resize(14 + std::max<uint32_t>(40, headerBytes), '\0');
        for (uint32_t i = 0; i < table / 4; i++) PutLe(b, 0x00FF0000u | i * 0x0101u, 4);  // never grey
        // Only ever grows the file. A dataAt inside the headers or table changes the stored
        // offset, while the pixels still follow the table.
        b.resize(std::max<size_t>(b.size(), at), '\0');
        for (int32_t r = 0; r < height; r++) {
            int32_t y = topDown ? r : height - 1 - r;
            std::string row;
            for (int32_t x = 0; x < width; x++)
                for (int32_t c = 0; c < bits / 8; c++) row.push_back(static_cast<char>(Value(x, y, c)));
            row.resize(rowBytes, '\0');
            b += row;
        }
        // cutBytes must not exceed the file's size, or the unsigned subtraction wraps.
        b.resize(b.size() - size_t(cutBytes));
        return b;
    }
};

// The page's pixel as alpha, red, green, blue from the top byte down. For 24 bits, (2, 1) has blue
// 175, green 192 and red 209, giving 0xFFD1C0AF.
uint32_t Expected(const tBmp& f, int32_t x, int32_t y) {
    if (f.bits == 8) return 0xFF000000u | uint32_t(tBmp::Value(x, y, 0)) * 0x010101u;
    uint32_t a = f.bits == 32 ? tBmp::Value(x, y, 3) : 255;
    return a << 24 | uint32_t(tBmp::Value(x, y, 2)) << 16 | uint32_t(tBmp::Value(x, y, 1)) << 8 | tBmp::Value(x, y, 0);
}

TEST(Bmp, ReadsWhatTheWriterMade) {
    TestMachine tm;
    struct tCase {
        const char* what;
        tBmp file;
    };
    auto with = [](std::function<void(tBmp&)> f) {
        tBmp b;
        f(b);
        return b;
    };
    // With 4 colours the pixels start at 70 and the first index is already 5, past the table's
    // end, so the expected grey can't come from a table entry.
    const tCase cases[] = {
        {"24-bit, rows of 12 bytes for 9", tBmp()},
        {"24-bit top-down", with([](tBmp& b) { b.topDown = true, b.height = 5; })},
        {"32-bit keeps alpha", with([](tBmp& b) { b.bits = 32, b.width = 5; })},
        {"8-bit: the grey of the indices, not the table", with([](tBmp& b) { b.bits = 8, b.width = 7, b.height = 3; })},
        {"8-bit with a short table", with([](tBmp& b) { b.bits = 8, b.colours = 4; })},
        {"pixels after a gap", with([](tBmp& b) { b.dataAt = 200; })},
        {"a larger info header", with([](tBmp& b) { b.headerBytes = 124, b.bits = 32; })},
    };
    for (const tCase& c : cases) {
        tm.folder.Write("pic.bmp", c.file.Bytes());
        std::unique_ptr<tPage> page = LoadBMP("pic.bmp");
        // The sizes are asserted, not just expected, because the loops below index the page by the
        // file's dimensions.
        ASSERT_EQ(page->width, c.file.width) << c.what;
        ASSERT_EQ(page->height, c.file.height) << c.what;
        for (int32_t y = 0; y < c.file.height; y++)
            for (int32_t x = 0; x < c.file.width; x++)
                ASSERT_EQ(page->Row(y)[x], Expected(c.file, x, y)) << c.what << " at " << x << "," << y;
    }
    // The "bmp" picture loader.
    InitBmp();
    tm.folder.Write("pic.bmp", tBmp().Bytes());
    // The name is in capitals though the file was written in lower case, so the lookup must ignore
    // case.
    EXPECT_EQ(LoadPictureFile("PIC.BMP")->Row(1)[2], Expected(tBmp(), 2, 1));
}

TEST(Bmp, RefusesWhatItCannotRead) {
    TestMachine tm;
    struct tCase {
        const char* what;
        std::string bytes;
        std::string error;
    };
    auto with = [](std::function<void(tBmp&)> f) {
        tBmp b;
        f(b);
        return b.Bytes();
    };
    // 54 header bytes and two rows of 12, 78 in all; cutting at 13 and 53 leaves each header one
    // byte short.
    const std::string whole = tBmp().Bytes();
    // The too wide file keeps 100 of its 210000 pixel bytes, so the side limit must be reported
    // ahead of the missing pixels. The 16000 rows are within the limit, but just 24 bytes of them
    // remain.
    const tCase cases[] = {
        {"a short file header", whole.substr(0, 13), "Error reading BMP Headed."},
        {"a short info header", whole.substr(0, 53), "Error reading BMP Info Header."},
        {"another signature", with([](tBmp& b) { b.signature = "II"; }), "Not a valid BMP file, found $00004949, expected $00004D42"},
        {"16 bits", with([](tBmp& b) { b.bits = 16; }),
         "Only 8, 24, and 32-bit BMP images are supported, but \"pic.bmp\" is 16-bit"},
        {"no width", with([](tBmp& b) { b.width = 0; }), "pic.bmp: a BMP of 0x2 pixels, the sides must be 1 to 16384"},
        {"too wide", with([](tBmp& b) { b.width = 70000, b.height = 1, b.cutBytes = 210000 - 100; }),
         "pic.bmp: a BMP of 70000x1 pixels, the sides must be 1 to 16384"},
        {"no height", with([](tBmp& b) { b.height = 0; }), "pic.bmp: a BMP of 3x0 pixels, the sides must be 1 to 16384"},
        {"a short info header size", with([](tBmp& b) { b.headerBytes = 12; }),
         "pic.bmp: its BMP info header is 12 bytes, under 40"},
        {"a table of 257 colours", with([](tBmp& b) { b.bits = 8, b.colours = 257; }),
         "pic.bmp: a BMP colour table of 257 colours, over 256"},
        {"pixels inside the table", with([](tBmp& b) { b.bits = 8, b.dataAt = 54 + 100; }),
         "pic.bmp: its BMP pixels start at 154, inside its headers and colour table"},
        {"pixels inside the headers", with([](tBmp& b) { b.dataAt = 20; }),
         "pic.bmp: its BMP pixels start at 20, inside its headers and colour table"},
        {"pixels cut short", with([](tBmp& b) { b.cutBytes = 1; }), "pic.bmp: its BMP pixels are cut short"},
        {"a height past the file", with([](tBmp& b) { b.height = 16000, b.cutBytes = 16000 * 12 - 24; }),
         "pic.bmp: its BMP pixels are cut short"},
    };
    for (const tCase& c : cases) {
        tm.folder.Write("pic.bmp", c.bytes);
        EXPECT_EQ(ErrorOf([] { LoadBMP("pic.bmp"); }), c.error) << c.what;
    }
    EXPECT_EQ(ErrorOf([] { LoadBMP("gone.bmp"); }), "Could not open file \"gone.bmp\" File not found");
}

TEST(Bmp, WritesA24BitFile) {
    TestMachine tm;
    auto page = tPage::CreateSize(3, 2, false);
    // Multiples up to 5 * 0x112233 = 0x55AAFF never carry into the alpha byte, which stays 0x80.
    for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = 0x80000000u | uint32_t(i * 0x112233u);
    SaveBMP("out.bmp", *page);
    std::string file = tm.folder.Read("out.bmp");
    ASSERT_EQ(file.size(), 54u + 24u);  // rows of 9 bytes padded to 12
    EXPECT_EQ(file.substr(0, 2), "BM");
    // The bit count sits 14 bytes into the info header, after the 14-byte file header.
    EXPECT_EQ(uint8_t(file[28]), 24);
    // Bottom row first: the file's first pixel is the page's (0, 1), blue first.
    EXPECT_EQ(uint8_t(file[54]), uint8_t(page->Row(1)[0]));
    // Red is the third byte of the pixel: (0, 1) holds 0x80336699, so bytes 54 and 56 are 0x99 and
    // 0x33.
    EXPECT_EQ(uint8_t(file[56]), uint8_t(page->Row(1)[0] >> 16));
    // Read back, the alpha is gone.
    std::unique_ptr<tPage> back = LoadBMP("out.bmp");
    for (size_t i = 0; i < page->PixelCount(); i++) EXPECT_EQ(back->pixels[i], page->pixels[i] | 0xFF000000u) << i;
    EXPECT_EQ(ErrorOf([&] { SaveBMP("nofolder\\out.bmp", *page); }),
              "Could not create file \"nofolder\\out.bmp\" Path not found");
}

}  // namespace
