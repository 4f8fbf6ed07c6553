// Sprites: trimming to the visible pixels, and the INI form with its Border rule.
#include "engine/video/vesprite.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

std::unique_ptr<tPage> Transparent(int w, int h) {
    auto p = tPage::CreateSize(w, h, false);
    p->Clear(RGBAClear());
    return p;
}

}  // namespace

TEST(Sprite, CreatedOverTheWholePage) {
    auto page = Transparent(7, 5);
    page->SetOrigin(3, -2);
    tSprite s(page.get());
    EXPECT_EQ(s.tag, "sprite");
    EXPECT_EQ(s.page, page.get());
    EXPECT_TRUE(s.rect.x == 3 && s.rect.y == -2 && s.rect.w == 7 && s.rect.h == 5);
    EXPECT_EQ(s.border, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(tSprite::Create(nullptr)->rect.w, 0);
}

TEST(Sprite, TrimKeepsTheSmallestRectangleOfVisiblePixels) {
    struct Case {
        const char* what;
        std::vector<tPoint> visible;  // pixels of alpha above 0 (page coordinates)
        tRect start;
        tRect trimmed;
    };
    const Case cases[] = {
        {"nothing visible", {}, {0, 0, 10, 8}, {0, 0, 0, 0}},
        {"one pixel", {{4, 3}}, {0, 0, 10, 8}, {4, 3, 1, 1}},
        {"a spread of pixels", {{2, 6}, {8, 1}, {5, 4}}, {0, 0, 10, 8}, {2, 1, 7, 6}},
        {"only those inside the rectangle count", {{1, 1}, {6, 5}, {9, 7}}, {2, 2, 6, 5}, {6, 5, 1, 1}},
        {"beyond the page is transparent", {{0, 0}, {9, 7}}, {-20, -20, 100, 100}, {0, 0, 10, 8}},
        {"off the page altogether", {{3, 3}}, {30, 30, 4, 4}, {30, 30, 0, 0}},
    };
    for (const Case& c : cases) {
        auto page = Transparent(10, 8);
        page->Clear(MakeRGBA(255, 255, 255, 0));  // colour without alpha is not visible
        for (const tPoint& p : c.visible) page->PutPixel(p.x, p.y, MakeRGBA(0, 0, 0, 1));
        tSprite s(page.get());
        s.rect = c.start;
        s.Trim();
        EXPECT_TRUE(s.rect.w == c.trimmed.w && s.rect.h == c.trimmed.h) << c.what << ": " << s.rect.w << "x" << s.rect.h;
        if (c.trimmed.w > 0) {
            EXPECT_TRUE(s.rect.x == c.trimmed.x && s.rect.y == c.trimmed.y) << c.what;
        }
    }
    // With a page origin the rectangle stays in page coordinates.
    auto page = Transparent(10, 8);
    page->SetOrigin(100, 50);
    page->PutPixel(103, 52, RGBAWhite());
    tSprite s(page.get());
    s.Trim();
    EXPECT_TRUE(s.rect.x == 103 && s.rect.y == 52 && s.rect.w == 1 && s.rect.h == 1);
}

TEST(Sprite, IniFormRoundTripsAndReadsBorderOnlyRightAfterRect) {
    TestMachine tm;
    {
        tINIWriter w("sprites.ini");
        tSprite a(nullptr);
        a.tag = "needle";
        a.rect = tRect{4, 5, 6, 7};
        a.border = {1, 2, 3, 4};
        w.WriteSection("gauge");
        a.WriteIni(w);
        w.Close();
    }
    std::string text = tm.folder.Read("sprites.ini");
    for (const char* line : {"Tag=\"needle\"", "Rect=[4,5,6,7]", "Border=[1,2,3,4]"})
        EXPECT_NE(text.find(line), std::string::npos) << text;
    tINIReader r("sprites.ini");
    r.NextLine();  // the section line
    tSprite b(nullptr);
    b.ReadIni(r);
    EXPECT_EQ(b.tag, "needle");
    EXPECT_TRUE(b.rect.x == 4 && b.rect.y == 5 && b.rect.w == 6 && b.rect.h == 7);
    EXPECT_EQ(b.border, (std::array<int32_t, 4>{1, 2, 3, 4}));

    // A sprite without Border gets a zero border and leaves the next sprite's Border alone.
    tm.folder.Write("two.ini",
                    "[hud]\nTag=\"first\"\nRect=[0,0,8,8]\nColour=red\n"
                    "Tag=\"second\"\nRect=[8,0,8,8]\nBorder=[2,2,3,3]\n");
    tINIReader two("two.ini");
    two.NextLine();
    tSprite first(nullptr), second(nullptr);
    first.border = {9, 9, 9, 9};
    first.ReadIni(two);
    EXPECT_EQ(first.border, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(two.ValueOf("Colour"), "red");
    second.ReadIni(two);
    EXPECT_EQ(second.tag, "second");
    EXPECT_EQ(second.border, (std::array<int32_t, 4>{2, 2, 3, 3}));

    struct Case {
        const char* text;
        const char* error;
    };
    const Case bad[] = {
        {"Tag=\"x\"\nRect=[1,2,3]\n", "Sprite Rect needs 4 integers, not 3"},
        {"Tag=\"x\"\nRect=[1,2,3,4]\nBorder=[1,2,3,4,5]\n", "Sprite Border needs 4 integers, not 5"},
        {"Tag=x\nRect=[1,2,3,4]\n", "Invalid string format"},
        {"Tag=\"x\"\n", "INI file missing key \"Rect\"."},
    };
    for (const Case& c : bad) {
        tm.folder.Write("bad.ini", c.text);
        tINIReader in("bad.ini");
        tSprite s(nullptr);
        EXPECT_EQ(ErrorOf([&] { s.ReadIni(in); }), c.error) << c.text;
    }
}
