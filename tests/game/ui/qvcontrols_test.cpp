// The shared controls by their rules: the pattern fill's rows, stripes and checks, the row of
// buttons, the menu panel's and button's edges, the pip's shape and the pointer's rows.
#include "game/ui/qvcontrols.h"

#include <gtest/gtest.h>

#include "engine/video/vefont.h"

namespace {

bool Is(const tPage& p, int32_t x, int32_t y, RGBA c) { return RGBAEqual(p.GetPixel(x, y), c); }

TEST(Controls, PatternRowsStripesAndChecks) {
    auto page = tPage::CreateSize(48, 32, false);
    tPatternStyle flat{pkGradient, MakeRGBA(0, 0, 0), MakeRGBA(255, 255, 255), 1, 0, 0, 0};
    PaintPatternPage(*page, flat);
    EXPECT_TRUE(Is(*page, 5, 0, MakeRGBA(0, 0, 0)));
    EXPECT_TRUE(Is(*page, 5, 31, MakeRGBA(255, 255, 255)));
    int32_t t = 10 * 255 / 31, mid = (255 * t + 255) / 256;
    EXPECT_TRUE(Is(*page, 5, 10, MakeRGBA(mid, mid, mid)));

    tPatternStyle stripes{pkStripes, MakeRGBA(40, 40, 40), MakeRGBA(40, 40, 40), 8, 3, 255, 16};
    PaintPatternPage(*page, stripes);
    // The bottom row starts at phase 0: three white pixels in each eight.
    for (int32_t x = 0; x < 16; x++) EXPECT_EQ(Is(*page, x, 31, RGBAWhite()), x % 8 < 3) << x;
    // One row up the stripes move one pixel (a slope of 16 sixteenths).
    EXPECT_TRUE(Is(*page, 7, 30, RGBAWhite()));
    EXPECT_FALSE(Is(*page, 2, 30, RGBAWhite()));

    tPatternStyle checks{pkChecks, MakeRGBA(10, 10, 10), MakeRGBA(10, 10, 10), 4, 0, 128, 0};
    PaintPatternPage(*page, checks);
    RGBA lit = MakeRGBA((255 * 128 + 10 * 127 + 255) / 256, (255 * 128 + 10 * 127 + 255) / 256,
                        (255 * 128 + 10 * 127 + 255) / 256);
    EXPECT_TRUE(Is(*page, 0, 0, lit));
    EXPECT_TRUE(Is(*page, 4, 0, MakeRGBA(10, 10, 10)));
    EXPECT_TRUE(Is(*page, 0, 4, MakeRGBA(10, 10, 10)));  // the next band is shifted by a square
    EXPECT_TRUE(Is(*page, 4, 4, lit));
}

TEST(Controls, ButtonsPanelsPipsAndPointers) {
    tRect r = ButtonRowRect(320, 100, 3, 1);
    EXPECT_EQ(r.w, 84);
    EXPECT_EQ(r.x, (320 - (3 * 84 + 16)) / 2 + 92);
    EXPECT_EQ(r.h, 15);
    EXPECT_EQ(ButtonRowRect(100, 0, 4, 0).w, (100 - 40) / 4);

    auto page = tPage::CreateSize(40, 40, true);
    tDrawContext c = InitDrawContext(*page, dmCopy);
    DrawMenuPanel(c, tRect{0, 0, 20, 20}, MakeRGBA(22, 28, 50));
    EXPECT_TRUE(Is(*page, 0, 0, RGBABlack()));
    EXPECT_TRUE(Is(*page, 1, 1, MakeRGBA((255 * 48 + 22 * 207 + 255) / 256, (255 * 48 + 28 * 207 + 255) / 256,
                                         (255 * 48 + 50 * 207 + 255) / 256)));
    EXPECT_TRUE(Is(*page, 2, 2, MakeRGBA(22, 28, 50)));

    page->Clear(RGBABlack());
    tFont none;
    DrawMenuButton(c, tRect{0, 0, 20, 10}, none, true, "");
    EXPECT_TRUE(Is(*page, 1, 1, MakeRGBA(255, 241, 168)));    // the light edge, top left
    EXPECT_TRUE(Is(*page, 18, 8, MakeRGBA(168, 132, 28)));    // the dark edge, bottom right
    EXPECT_TRUE(Is(*page, 5, 5, GoldColour()));

    page->Clear(MakeRGBA(1, 2, 3));
    DrawPip(c, 10, 10, true);
    EXPECT_TRUE(Is(*page, 12, 10, RGBABlack()));
    EXPECT_TRUE(Is(*page, 11, 10, MakeRGBA(1, 2, 3)));  // the round corner
    EXPECT_TRUE(Is(*page, 12, 12, MakeRGBA(255, 241, 168)));
    EXPECT_TRUE(Is(*page, 14, 15, MakeRGBA(168, 132, 28)));
    EXPECT_TRUE(Is(*page, 11, 13, GoldColour()));
    DrawPip(c, 20, 10, false);
    EXPECT_TRUE(Is(*page, 23, 13, EmptyBoxColour()));

    page->Clear(MakeRGBA(1, 2, 3));
    DrawPointer(c, 20, 20, 3, 1);
    EXPECT_TRUE(Is(*page, 20, 20, GoldColour()));          // the tip
    EXPECT_TRUE(Is(*page, 17, 17, MakeRGBA(255, 230, 128)));  // the base's top
    EXPECT_TRUE(Is(*page, 17, 23, MakeRGBA(201, 161, 42)));
    EXPECT_TRUE(Is(*page, 22, 20, RGBABlack()));            // the outline, two pixels on
    EXPECT_TRUE(Is(*page, 23, 20, MakeRGBA(1, 2, 3)));
}

}  // namespace
