#include "game/shell/qvoutro.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "platform/pc/memory.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

std::string Image(uint8_t firstChar, uint8_t lastChar) {
    std::string img;
    for (int row = 0; row < 25; row++)
        for (int col = 0; col < 80; col++) {
            uint8_t ch = col == 0 ? firstChar : col == 79 ? lastChar : 'x';
            img += static_cast<char>(ch);
            img += static_cast<char>(0x1E);
        }
    return img;
}

uint16_t Cell(int row, int col, int columns) {
    return pc::PeekW(pc::kTextMemory + static_cast<uint32_t>((row * columns + col) * 2));
}

TEST(Outro, WideTextModeCentresAndExtendsLines) {
    pc::Profile wide;
    wide.textMode = 0x10B;  // 132 x 50
    wide.textColumns = 132;
    wide.textRows = 50;
    TestMachine tm(wide);
    tm.folder.Write("outro.bin", Image(0xC4, 'y'));
    ShowOutro("outro.bin", "ABC");
    const int margin = 26;
    EXPECT_EQ(Cell(1, margin + 1, 132) & 0xFF, 'x');
    EXPECT_EQ(Cell(1, margin, 132), 0x1EC4);
    // A row that starts with a horizontal line extends it to the left edge...
    EXPECT_EQ(Cell(1, 0, 132), 0x1EC4);
    // ...and one that ends in another character gets grey blanks on the right.
    EXPECT_EQ(Cell(1, 131, 132), 0x0720);
    // The stamp covers columns 1..3 of row 0; column 0 keeps its character.
    EXPECT_EQ(Cell(0, margin + 1, 132), 0x1E00 | 'A');
    EXPECT_EQ(Cell(0, margin + 3, 132), 0x1E00 | 'C');
    EXPECT_EQ(Cell(0, margin + 4, 132) & 0xFF, 'x');
    // Rows below the image are blank.
    EXPECT_EQ(Cell(30, 60, 132), 0x0720);
}

TEST(Outro, MissingFileThanksAndWrongSizeRaises) {
    TestMachine tm;
    ShowOutro("outro.bin", "S");
    EXPECT_EQ(tm.console.text, "Thanks for playing.\n");
    tm.folder.Write("outro.bin", std::string(3999, 'a'));
    try {
        ShowOutro("outro.bin", "S");
        ADD_FAILURE();
    } catch (const tGeneralError& e) {
        EXPECT_EQ(e.Message(), "outro.bin is 3999 bytes, not 4000");
    }
}

}  // namespace
