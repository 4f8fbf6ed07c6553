// Sprites: trimming to the visible pixels, the INI form with its Border rule, and a sheet of
// sprites drawn plain, on quads and greyed.
#include "engine/video/vesprite.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/vedebug.h"
#include "engine/video/vegrey.h"
#include "engine/video/vepoly.h"
#include "platform/host/pngfile.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// Builds pages in memory, lays sprites over them and checks the rectangles, INI text and pixels
// that result. A sprite points at a page it shares with others and adds a rectangle in page
// coordinates, which Trim shrinks to the pixels with alpha. The tests therefore set the rectangle
// first, trim second and draw last, while a unique_ptr in the test keeps the page alive. This
// helper supplies the empty page, so whatever a test finds visible it has drawn itself.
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
    // A sprite without a page is legal and has an empty rectangle; the INI tests below rely on
    // that.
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
        // Black with alpha 1 on a white background of alpha 0: a Trim that looked at colour, or
        // wanted more than the faintest alpha, would get these cases wrong.
        for (const tPoint& p : c.visible) page->PutPixel(p.x, p.y, MakeRGBA(0, 0, 0, 1));
        tSprite s(page.get());
        s.rect = c.start;
        s.Trim();
        EXPECT_TRUE(s.rect.w == c.trimmed.w && s.rect.h == c.trimmed.h) << c.what << ": " << s.rect.w << "x" << s.rect.h;
        // An empty result has no meaningful position, so x and y are compared just for rectangles
        // that kept some width.
        if (c.trimmed.w > 0) {
            EXPECT_TRUE(s.rect.x == c.trimmed.x && s.rect.y == c.trimmed.y) << c.what;
        }
    }
    // With a page origin the rectangle stays in page coordinates.
    auto page = Transparent(10, 8);
    page->SetOrigin(100, 50);
    // With the origin at (100, 50) this is column 3, row 2 of the page's pixels; Trim has to add
    // the origin back to report 103 and 52.
    page->PutPixel(103, 52, RGBAWhite());
    tSprite s(page.get());
    s.Trim();
    EXPECT_TRUE(s.rect.x == 103 && s.rect.y == 52 && s.rect.w == 1 && s.rect.h == 1);
}

TEST(Sprite, IniFormRoundTripsAndReadsBorderOnlyRightAfterRect) {
    // The bare file names below end up in this machine's folder, so it has to exist before the
    // first writer and outlive the last reader.
    TestMachine tm;
    {
        tINIWriter w("sprites.ini");
        tSprite a(nullptr);
        a.tag = "needle";
        a.rect = tRect{4, 5, 6, 7};
        a.border = {1, 2, 3, 4};
        w.WriteSection("gauge");
        a.WriteIni(w);
        // The text is read back right after this block, so the file has to be finished here.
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
    // Filled with nines so that the zeros expected below can come from nowhere but ReadIni.
    first.border = {9, 9, 9, 9};
    first.ReadIni(two);
    EXPECT_EQ(first.border, (std::array<int32_t, 4>{0, 0, 0, 0}));
    // Colour stands where a Border could have been. That it can still be read shows that looking
    // for the optional Border did not carry the reader past a line belonging to something else.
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
        // These texts have no section line, so the reader already stands at Tag and no NextLine is
        // needed before ReadIni.
        tINIReader in("bad.ini");
        tSprite s(nullptr);
        EXPECT_EQ(ErrorOf([&] { s.ReadIni(in); }), c.error) << c.text;
    }
}

// Sprites cut from a sheet and trimmed, drawn plain, mapped onto tilted quads and greyed
// (QUORVEX_SPRITE_SHOTS=DIR writes the README's picture as DIR/sprites.png).
TEST(Sprite, SheetCutTrimmedAndDrawn) {
    // The sheet: three cells of 40 x 40 with a shape somewhere inside each.
    auto sheet = Transparent(120, 40);
    tDrawContext s = InitDrawContext(*sheet, dmCopy);
    FillDisc(s, tPoint{14, 22}, 9, MakeRGBA(250, 190, 40));
    FillDisc(s, tPoint{14, 22}, 4, MakeRGBA(200, 60, 20));
    FillTriangle(s, V2D{52, 8}, V2D{75, 30}, V2D{46, 34}, MakeRGBA(90, 200, 120));
    FillRect(s, tRect{88, 12, 26, 6}, MakeRGBA(80, 160, 255));
    FillRect(s, tRect{88, 22, 26, 6}, MakeRGBA(255, 255, 255));
    FillRect(s, tRect{88, 32, 26, 4}, MakeRGBA(230, 40, 60));
    std::vector<tSprite> sprites;
    for (int32_t i = 0; i < 3; i++) {
        sprites.emplace_back(sheet.get());
        // A new sprite covers the whole sheet and Trim looks inside the current rectangle, so the
        // cell must be set first. Without it all three sprites would trim to the same rectangle
        // around the three shapes together.
        sprites.back().rect = tRect{i * 40, 0, 40, 40};
        sprites.back().Trim();
    }
    // The disc of radius 9 around (14, 22) starts at 14 - 9 = 5 and 22 - 9 = 13 and is 2 x 9 + 1 =
    // 19 across. The triangle's fill ends at column 73 and row 33, short of its corners at 75 and
    // 34. The bars run from row 12 to 32 + 4 = 36, so 24 rows, with the transparent gaps between
    // them kept.
    const tRect want[3] = {{5, 13, 19, 19}, {46, 8, 28, 26}, {88, 12, 26, 24}};
    for (int32_t i = 0; i < 3; i++) {
        const tRect& r = sprites[size_t(i)].rect;
        EXPECT_TRUE(r.x == want[i].x && r.y == want[i].y && r.w == want[i].w && r.h == want[i].h)
            << i << ": " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    }

    auto picture = tPage::CreateSize(320, 100, false);
    picture->Clear(MakeRGBA(60, 84, 130));
    tDrawContext c = InitDrawContext(*picture, dmBlend);
    // Left: the sheet with each cell (dark) and its trimmed rectangle (light).
    DrawPage(c, *sheet, sheet->Rect(), tPoint{8, 8});
    for (int32_t i = 0; i < 3; i++) {
        DrawRectOutline(c, tRect{8 + i * 40, 8, 40, 40}, MakeRGBA(20, 30, 50));
        const tRect& r = sprites[size_t(i)].rect;
        // The sheet was drawn at (8, 8), hence the offset; one pixel more on each side keeps the
        // outline off the sprite's own pixels.
        DrawRectOutline(c, tRect{8 + r.x - 1, 8 + r.y - 1, r.w + 2, r.h + 2}, MakeRGBA(255, 255, 160));
    }
    // Below: the trimmed sprites side by side, the last one greyed.
    int32_t x = 8;
    for (const tSprite& sp : sprites) {
        DrawPage(c, *sp.page, sp.rect, tPoint{x, 56});
        x += sp.rect.w + 6;
    }
    const tRect& last = sprites[2].rect;
    // The loop left x behind the last sprite and its gap of 6. The widths 19, 28 and 26 give x =
    // 99, so the sprite starts at 99 - 26 - 6 = 67. Its first pixel was the blue bar (80, 160,
    // 255), whose red and blue become equal by greying.
    GreyRect(*picture, tRect{x - last.w - 6, 56, last.w, last.h}, kGreyLevelMax);
    EXPECT_EQ(picture->GetPixel(x - last.w - 6, 56).r, picture->GetPixel(x - last.w - 6, 56).b);
    // Right: each sprite on a tilted quad, and the disc squeezed flat.
    const std::array<tPoint, 4> quads[4] = {
        {tPoint{150, 14}, {186, 6}, {194, 40}, {158, 48}},
        {tPoint{214, 8}, {250, 20}, {240, 52}, {204, 40}},
        {tPoint{262, 30}, {300, 10}, {312, 44}, {274, 62}},
        {tPoint{160, 66}, {300, 66}, {300, 90}, {160, 90}},
    };
    for (int32_t i = 0; i < 4; i++) {
        // The fourth quad wraps round to sprite 0, the disc.
        const tSprite& sp = sprites[size_t(i % 3)];
        DrawPageQuad(c, *sp.page, sp.rect, quads[i]);
    }
    // The fourth quad spans 160 to 300 and 66 to 90, so its middle is (230, 78). That maps to the
    // disc's centre, which has the colour of the smaller inner disc.
    RGBA middle = picture->GetPixel(230, 78);  // the flattened disc's centre
    EXPECT_TRUE(middle.r == 200 && middle.g == 60 && middle.b == 20);
    if (const char* shots = std::getenv("QUORVEX_SPRITE_SHOTS")) {
        int32_t w = picture->width * 2, h = picture->height * 2;
        std::vector<uint32_t> rgb(size_t(w) * size_t(h));
        // Doubles the picture by reading at half the coordinates: output pixel (5, 3) comes from
        // (2, 1). The OR makes the pixels opaque whatever alpha the drawing left.
        for (int32_t yy = 0; yy < h; yy++)
            for (int32_t xx = 0; xx < w; xx++) rgb[size_t(yy) * w + size_t(xx)] = picture->Row(yy / 2)[xx / 2] | 0xFF000000u;
        std::string error;
        EXPECT_TRUE(host::WritePng(std::string(shots) + "/sprites.png", rgb.data(), w, h, error)) << error;
    }
}
