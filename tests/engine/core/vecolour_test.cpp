/*
 * Checks colour conversion, blending and list parsing, then rectangle arithmetic, against values
 * worked out by hand. Everything runs on local values, with no machine or files. Rectangles are
 * half-open: x + w and y + h lie just outside.
 */
#include "engine/core/vecolour.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/verect.h"

namespace {

TEST(Colour, HexTextAndWords) {
    RGBA c;
    EXPECT_TRUE(HexToRGBA("FF8000", c));
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 128);
    EXPECT_EQ(c.b, 0);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(RGBAToHex(c), "ff8000");
    for (const char* bad : {"FF800", "FF80G0", "FF80000", ""}) {
        // Starting from white shows that a failed parse overwrites the colour with clear instead
        // of leaving it alone.
        RGBA d = RGBAWhite();
        EXPECT_FALSE(HexToRGBA(bad, d)) << bad;
        EXPECT_TRUE(RGBAEqual(d, RGBAClear())) << bad;
    }
    // Memory order blue, green, red, alpha: the word is AARRGGBB.
    uint32_t word;
    std::memcpy(&word, &c, 4);
    EXPECT_EQ(word, 0xFFFF8000u);
    EXPECT_EQ(RGBAToLongWord(c), 0xFFFF8000u);
    EXPECT_TRUE(RGBAEqual(RGBAFromLongWord(0x80112233u), MakeRGBA(0x11, 0x22, 0x33, 0x80)));
    RGBA clamped = MakeRGBA(300, -5, 128, 1000);
    // Channels are clamped, not wrapped: 300 and 1000 become FF, -5 becomes 00 and 128 is 80.
    EXPECT_EQ(RGBAToLongWord(clamped), 0xFFFF0080u);
    RGBA mid = RGBALerp(RGBABlack(), RGBAWhite(), 0.5f);
    EXPECT_EQ(mid.r, 128);  // 0 + round(127.5)
    EXPECT_EQ(mid.a, 255);  // round(127.5) + round(127.5)

    // The size of the list sets how many colours the text must hold, so one word for two places
    // fails below.
    std::vector<RGBA> list(2);
    EXPECT_TRUE(ParseColourList("ff0000  00ff00", list));
    EXPECT_EQ(list[1].g, 255);
    EXPECT_FALSE(ParseColourList("ff0000", list));
    std::vector<RGBA> two(2);
    EXPECT_FALSE(ParseColourList("0000ff zz", two));
    EXPECT_EQ(two[0].b, 255);  // colours before the bad word are kept
}

TEST(Rect, OverlapUnionAndPoints) {
    tRect r = MakeRect(0, 0, 10, 10);
    RectIntersect(r, MakeRect(10, 0, 5, 5));  // touching at an edge only
    EXPECT_EQ(RectArea(r), 0);
    // An empty overlap is reset to zero, not left at x = 10 with no width.
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.w, 0);
    tRect a = MakeRect(0, 0, 10, 10);
    RectIntersect(a, MakeRect(5, -5, 10, 10));
    EXPECT_EQ(RectArea(a), 25);
    EXPECT_EQ(a.x, 5);
    EXPECT_EQ(a.y, 0);

    tRect e;
    // An empty rectangle adds nothing to a union; otherwise its corner at 0,0 would stretch the
    // result.
    RectUnion(e, MakeRect(2, 3, 4, 5));
    EXPECT_EQ(e.x, 2);
    EXPECT_EQ(e.h, 5);
    RectUnion(e, MakeRect(0, 0, 0, 9));  // empty: unchanged
    EXPECT_EQ(e.x, 2);
    RectUnion(e, MakeRect(-1, 10, 2, 2));
    EXPECT_EQ(e.x, -1);
    // x runs from -1 to 2 + 4 = 6, so w is 7; y runs from 3 to 12, so h is 9.
    EXPECT_EQ(e.w, 7);
    EXPECT_EQ(e.h, 9);

    tRect p = MakeRect(5, 5, 1, 1);
    RectIncludePoint(p, tPoint{2, 9});
    EXPECT_EQ(p.x, 2);
    // The old right edge 6 stays, so w is 6 - 2 = 4. Point row 9 must lie inside, so the bottom
    // edge is 10 and h is 5.
    EXPECT_EQ(p.w, 4);
    EXPECT_EQ(p.h, 5);
    EXPECT_TRUE(RectContains(p, 5, 9));
    EXPECT_FALSE(RectContains(p, 6, 9));  // x + w is outside
    RectInflate(p, 1);
    EXPECT_EQ(p.w, 6);
    EXPECT_EQ(RectBottomRight(p).x, 7);
    RectSetBottomRight(p, tPoint{10, 20});
    // The top left corner stays at x = 1 after the inflate, so w is 10 - 1.
    EXPECT_EQ(p.w, 9);
    EXPECT_EQ(PointSub(tPoint{3, 4}, tPoint{1, 1}).y, 3);
}

}  // namespace
