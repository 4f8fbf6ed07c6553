/*
 * Draws an 80x25 text image directly into text memory, with a stamp written into its top row.
 * ShowOutro loads the file through ReadWhole, prints a plain line instead when the file is absent,
 * and reports other read errors or a wrong size through ErrorF. It then builds each screen row in
 * a buffer, centring the image and filling the margins from the image's edge cells.
 */
#include "game/shell/qvoutro.h"

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/memory.h"

namespace {

constexpr uint32_t kOutroBytes = 4000;
constexpr int kOutroColumns = 80, kOutroRows = 25;
constexpr uint16_t kBlankCell = 0x0720;

// Seeking to the end yields the size. The buffer is cut to the bytes really read, so a short read
// reaches the caller's size check.
uint16_t ReadWhole(const std::string& path, std::vector<uint8_t>& data) {
    pc::dos::Handle h;
    uint16_t e = pc::dos::Open(path, pc::dos::openRead, h);
    if (e) return e;
    uint32_t size = 0, pos = 0;
    pc::dos::Seek(h, 0, 2, size);
    pc::dos::Seek(h, 0, 0, pos);
    data.resize(size);
    uint32_t got = 0;
    e = pc::dos::Read(h, data.data(), size, got);
    pc::dos::Close(h);
    data.resize(got);
    return e;
}

}  // namespace

// The low byte is the character, the high byte its attribute. Only 0x20 and 0xC4 may repeat across
// a margin; another edge character would be smeared over it, so it becomes a blank.
uint16_t OutroMarginCell(uint16_t cell) {
    uint8_t ch = cell & 0xFF;
    return (ch == 0x20 || ch == 0xC4) ? cell : kBlankCell;
}

void ShowOutro(const std::string& path, const std::string& stamp) {
    std::vector<uint8_t> data;
    uint16_t e = ReadWhole(path, data);
    if (e == pc::dos::errFileNotFound || e == pc::dos::errPathNotFound) {
        pc::crt::SetTextAttr(7);
        pc::crt::ClrScr();
        pc::crt::WriteLn("Thanks for playing.");
        return;
    }
    if (e) ErrorF("outro.bin could not be read: %s", {IOErrorText(e)});
    if (data.size() != kOutroBytes)
        ErrorF("outro.bin is %d bytes, not %d", {static_cast<int64_t>(data.size()), static_cast<int32_t>(kOutroBytes)});
    // A cell takes two bytes, so col 1 writes byte 2, the row's second cell. At most 20 characters
    // go in, and the attribute bytes keep the image's colours.
    for (int col = 1; col <= 20 && col - 1 < static_cast<int>(stamp.size()); col++)
        data[static_cast<size_t>(col * 2)] = static_cast<uint8_t>(stamp[static_cast<size_t>(col - 1)]);

    int columns = std::clamp<int>(pc::PeekW(pc::kBdaColumns), 80, 256);
    int rows = std::max(25, pc::PeekB(pc::kBdaLastRow) + 1);
    // 132 columns give a margin of 26. An odd width leaves its spare column on the right, which
    // the second fill loop covers.
    int margin = (columns - kOutroColumns) / 2;
    std::vector<uint16_t> line(static_cast<size_t>(columns));
    for (int row = 0; row < rows; row++) {
        // Rows below the image stay blank and so overwrite whatever the screen held there.
        std::fill(line.begin(), line.end(), kBlankCell);
        if (row < kOutroRows) {
            const uint8_t* src = &data[static_cast<size_t>(row * kOutroColumns * 2)];
            for (int c = 0; c < kOutroColumns; c++)
                line[static_cast<size_t>(margin + c)] = LoadLE16(src + c * 2);
            uint16_t leftFill = OutroMarginCell(line[static_cast<size_t>(margin)]);
            uint16_t rightFill = OutroMarginCell(line[static_cast<size_t>(margin + kOutroColumns - 1)]);
            for (int c = 0; c < margin; c++) line[static_cast<size_t>(c)] = leftFill;
            for (int c = margin + kOutroColumns; c < columns; c++) line[static_cast<size_t>(c)] = rightFill;
        }
        std::vector<uint8_t> bytes(line.size() * 2);
        for (size_t i = 0; i < line.size(); i++) StoreLE16(&bytes[i * 2], line[i]);
        pc::WriteLow(pc::kTextMemory + static_cast<uint32_t>(row * columns * 2), bytes.data(), bytes.size());
    }
    pc::crt::GotoXY(1, 24);
}
