/*
 * Reads BMP files of 8, 24 or 32 bits into 32-bit pages and writes pages out as 24-bit BMPs.
 * LoadBMP checks the headers against each other and against the file's length before it creates a
 * page, then converts row by row; SaveBMP builds the headers in memory and writes the rows from
 * the bottom up. Both go through DOS file calls and report failures with Error or ErrorF, and the
 * code after those calls relies on their not returning. InitBmp registers LoadBMP as the loader
 * for "bmp".
 */
#include "engine/video/vebmp.h"

#include <cstring>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/vedecoder.h"
#include "platform/pc/dos.h"

namespace dos = pc::dos;

namespace {

constexpr uint16_t kSignature = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

// Built byte by byte, so neither the machine's byte order nor the pointer's alignment matters.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Writes the low n bytes of v, lowest first, and drops the rest; n must not exceed 4.
void PutLe(uint8_t* p, uint32_t v, int32_t n) {
    for (int32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An open DOS file, closed when it goes out of scope.
struct tHandle {
    dos::Handle h = 0;
    bool open = false;
    ~tHandle() {
        if (open) dos::Close(h);
    }
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A read that ends early without a DOS error also counts as a failure.
bool ReadAll(dos::Handle h, void* out, uint32_t n) {
    uint32_t got = 0;
    return dos::Read(h, out, n, got) == dos::errNone && got == n;
}

}  // namespace

std::unique_ptr<tPage> LoadBMP(const std::string& fileName) {
    tHandle f;
    uint16_t e = dos::Open(fileName, dos::openRead, f.h);
    if (e != dos::errNone) Error("Could not open file " + Quoted(fileName) + " " + IOErrorText(e));
    f.open = true;
    uint8_t fh[kFileHeaderBytes], ih[kInfoHeaderBytes];
    if (!ReadAll(f.h, fh, kFileHeaderBytes)) Error("Error reading BMP Headed.");
    if (!ReadAll(f.h, ih, kInfoHeaderBytes)) Error("Error reading BMP Info Header.");
    uint16_t signature = Le16(fh);
    if (signature != kSignature)
        ErrorF("Not a valid BMP file, found $%h, expected $%h", {uint32_t(signature), uint32_t(kSignature)});
    uint32_t bits = Le16(ih + 14);
    if (bits != 8 && bits != 24 && bits != 32)
        Error("Only 8, 24, and 32-bit BMP images are supported, but " + Quoted(fileName) + " is " + IntToStr(bits) + "-bit");

    // Every size the file gives is checked before anything is made from it.
    uint32_t dataAt = Le32(fh + 10), headerBytes = Le32(ih);
    int32_t width = static_cast<int32_t>(Le32(ih + 4)), height = static_cast<int32_t>(Le32(ih + 8));
    uint32_t colours = Le32(ih + 32);
    bool topDown = height < 0;
    // Widened before the sign changes, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    int64_t rows = topDown ? -int64_t(height) : int64_t(height);
    if (width < 1 || width > kBmpMaxSide || rows < 1 || rows > kBmpMaxSide)
        ErrorF("%s: a BMP of %dx%d pixels, the sides must be 1 to %d", {fileName, width, int64_t(height), kBmpMaxSide});
    if (headerBytes < kInfoHeaderBytes) ErrorF("%s: its BMP info header is %d bytes, under %d", {fileName, headerBytes, kInfoHeaderBytes});
    uint64_t tableAt = uint64_t(kFileHeaderBytes) + headerBytes;
    uint64_t tableBytes = 0;
    if (bits == 8) {
        if (colours > 256) ErrorF("%s: a BMP colour table of %d colours, over 256", {fileName, colours});
        // A count of 0 stands for the full 256 entries. With a 40-byte info header the pixels then
        // start at 14 + 40 + 1024 = 1078 or later.
        tableBytes = 4 * uint64_t(colours == 0 ? 256 : colours);
    }
    if (dataAt < tableAt + tableBytes)
        ErrorF("%s: its BMP pixels start at %d, inside its headers and colour table", {fileName, dataAt});
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
    uint32_t rowBytes = (uint32_t(width) * bits / 8 + 3) & ~3u;
    uint32_t fileEnd = 0;
    // Seeking to the end yields the file's length. The comparison below is in 64 bits, so a huge
    // dataAt cannot wrap round and pass.
    if (dos::Seek(f.h, 0, 2, fileEnd) != dos::errNone) Error("Error reading BMP Info Header.");
    if (uint64_t(dataAt) + uint64_t(rowBytes) * uint64_t(rows) > fileEnd)
        ErrorF("%s: its BMP pixels are cut short", {fileName});

    uint32_t at = 0;
    // The length check left the position at the end of the file, and there may be a gap between
    // the headers and the pixels.
    dos::Seek(f.h, dataAt, 0, at);
    auto page = tPage::CreateSize(width, int32_t(rows), false);
    std::memset(page->pixels, 255, page->PixelCount() * 4);
    std::vector<uint8_t> row(rowBytes);
    for (int32_t i = 0; i < int32_t(rows); i++) {
        if (!ReadAll(f.h, row.data(), rowBytes)) ErrorF("%s: its BMP pixels are cut short", {fileName});
        // A positive height means the bottom row is stored first: of 3 rows, the first one read
        // goes to row 2.
        uint32_t* out = page->Row(topDown ? i : int32_t(rows) - 1 - i);
        const uint8_t* p = row.data();
        for (int32_t x = 0; x < width; x++) {
            if (bits == 8) {
                // The byte goes into all three colour channels without passing through the colour
                // table: 0x80 becomes 0xFF808080.
                out[x] = 0xFF000000u | uint32_t(p[x]) * 0x010101u;
            } else if (bits == 24) {
                out[x] = 0xFF000000u | uint32_t(p[3 * x + 2]) << 16 | uint32_t(p[3 * x + 1]) << 8 | p[3 * x];
            } else {
                // Here the top byte comes from the file, while the other two depths set it to 255.
                out[x] = Le32(p + 4 * x);
            }
        }
    }
    return page;
}

void SaveBMP(const std::string& fileName, const tPage& page) {
    const uint32_t w = page.width, h = page.height;
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    // Starts zeroed, so header fields not set below, such as the compression, are written as 0.
    uint8_t head[kFileHeaderBytes + kInfoHeaderBytes] = {};
    PutLe(head, kSignature, 2);
    // The pixels follow the 14 + 40 = 54 header bytes. A 2 x 2 page has rows of 8 bytes and makes
    // a file of 70.
    PutLe(head + 2, h * rowBytes + 54, 4);
    PutLe(head + 10, 54, 4);
    uint8_t* ih = head + kFileHeaderBytes;
    PutLe(ih, kInfoHeaderBytes, 4);
    PutLe(ih + 4, w, 4);
    PutLe(ih + 8, h, 4);
    PutLe(ih + 12, 1, 2);
    PutLe(ih + 14, 24, 2);
    PutLe(ih + 20, h * rowBytes, 4);
    tHandle f;
    uint16_t e = dos::Create(fileName, f.h);
    if (e != dos::errNone) Error("Could not create file " + Quoted(fileName) + " " + IOErrorText(e));
    f.open = true;
    uint32_t written = 0;
    auto put = [&](const void* data, uint32_t n) {
        // A short write without an error code, as on a full disk, is a failure too.
        if (dos::Write(f.h, data, n, written) != dos::errNone || written != n)
            ErrorF("%s: the BMP could not be written whole", {fileName});
    };
    put(head, sizeof(head));
    std::vector<uint8_t> row(rowBytes, 0);
    // The height was stored as positive, so the bottom row goes first. The signed counter lets the
    // loop end at -1.
    for (int32_t y = int32_t(h) - 1; y >= 0; y--) {
        const uint32_t* px = page.Row(y);
        for (uint32_t x = 0; x < w; x++) {
            // Blue, green and red are stored and the pixel's top byte is dropped. The padding
            // after them keeps the zeros the row was made with.
            row[3 * x] = static_cast<uint8_t>(px[x]);
            row[3 * x + 1] = static_cast<uint8_t>(px[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(px[x] >> 16);
        }
        put(row.data(), rowBytes);
    }
}

void InitBmp() { RegisterPictureLoader("bmp", LoadBMP); }
