// The shared controls by their rules: the pattern fill's rows, stripes and checks, the row of
// buttons, the menu panel's and button's edges, the pip's shape and the pointer's rows; the
// glyph of a binding and hint lines drawn with the key glyphs (QUORVEX_SCREEN_SHOTS=DIR writes
// the README's picture of them); the screens' prompt lines with and without the glyphs.
#include "game/ui/qvcontrols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vecommandsprite.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/diag/qvconsentscreen.h"
#include "game/frontend/qvraceview.h"
#include "game/race/qvhud.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmodals.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::UIScreen;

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

// How many pixels of the page are the colour.
int32_t Count(const tPage& p, RGBA c) {
    int32_t n = 0;
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++) n += Is(p, x, y, c);
    return n;
}

TEST(Controls, GlyphForAKeyAndAJoystickBinding) {
    testing_support::TestMachine tm;
    auto s = std::make_unique<tCommandSprite>();
    ReadCommandSlots({{"keys:x", "8"}, {"keys:y", "8"}, {"keys:slot0", "[0,0,28]"}, {"keys:slot1", "[1,0,97]"},
                      {"keys:slot2", "[2,0,101,100]"}},
                     psKeys, *s);
    s->sheet = tPage::CreateSize(24, 8, true);  // opaque: every glyph is its whole cell
    s->lit = tPage::CreateSize(24, 8, true);
    s->shadowMask = tPage8::Create(24, 8);
    MeasureCommandGlyphs(*s);
    SetCommandSprites(std::move(s));
    struct Case {
        tBinding binding;
        int32_t x;  // the glyph's cell, -1 for none
    };
    const Case cases[] = {
        {KeyBinding(0x1C), 0},            // Enter by its code
        {tBinding{bkButton, 1}, 8},       // button 2 by its pseudo key 61h
        {tBinding{bkAxisPlus, 0}, 16},    // x+ (65h) and x- (64h) share a glyph
        {tBinding{bkAxisMinus, 0}, 16},
        {tBinding{bkAxisMinus, 1}, -1},   // y- has none
        {KeyBinding(0x1E), -1},           // nor has the key A
        {KeyBinding(0x61), 8},            // a code is a code: the pseudo key's own glyph
        {tBinding{}, -1},
    };
    for (const Case& c : cases) {
        tRect g = GlyphForKey(c.binding);
        EXPECT_EQ(g.w > 0 ? g.x : -1, c.x) << int(c.binding.kind) << " " << int(c.binding.index);
    }
    ClearCommandSprites();
    EXPECT_EQ(GlyphForKey(KeyBinding(0x1C)).w, 0);
}

TEST(Controls, HintLinesDrawTheGlyphsOfTheKeysThatHaveThem) {
    UIScreen ui;
    for (const char* sheet : {"ctlkey", "ctlpad", "ctlstk"})
        for (const char* part : {"", "l", "p"}) ui.CopyAsset(std::string("gfx/") + sheet + part + ".p37");
    ui.CopyAsset("gfx/controls.ini");
    const RGBA face = MakeRGBA(214, 216, 226);  // a key cap's face
    auto page = tPage::CreateSize(320, 240, false);
    page->Clear(MakeRGBA(30, 42, 60));
    tDrawContext c = InitDrawContext(*page, dmBlend);
    const std::string okCancel = "[select]: OK   [back]: CANCEL";
    DrawHintLine(c, Silk8Font(), okCancel, 10);
    ASSERT_NE(CommandSprites(), nullptr);
    EXPECT_EQ(CommandSprites()->style, psKeys);
    EXPECT_GT(Count(*page, face), 40);
    // The caps stand where the names would: ENTER's cap before ": OK", ESC's before ": CANCEL",
    // the line centred as a whole.
    tRect enter = GlyphForKey(KeyBinding(0x1C)), esc = GlyphForKey(KeyBinding(0x01));
    int32_t width = enter.w + 1 + TextExtent(&Silk8Font(), ": OK   ").w + esc.w + 1 + TextExtent(&Silk8Font(), ": CANCEL").w;
    int32_t left = (320 - width) / 2;
    int32_t top = 10 + CapitalHeight(Silk8Font()) / 2 - enter.h / 2;
    EXPECT_TRUE(Is(*page, left + 1, top + 5, face));
    EXPECT_FALSE(Is(*page, left - 1, top + 5, face));

    // A name with modifiers stays text, and the glyph after it comes after the text.
    DrawHintLine(c, Silk8Font(), "[all-ready]: ALL READY   [select]: OK", 40);
    const int32_t before = TextExtent(&Silk8Font(), "CTRL+R: ALL READY   ").w;
    const int32_t second = (320 - before - enter.w - 1 - TextExtent(&Silk8Font(), ": OK").w) / 2 + before;
    EXPECT_TRUE(Is(*page, second + 1, 40 + CapitalHeight(Silk8Font()) / 2 - enter.h / 2 + 5, face));
    ClearCommandSprites();
    auto plain = tPage::CreateSize(320, 40, false);
    plain->Clear(MakeRGBA(30, 42, 60));
    tDrawContext p = InitDrawContext(*plain, dmBlend);
    DrawHintLine(p, Silk8Font(), okCancel, 10);
    EXPECT_EQ(Count(*plain, face), 0);
    auto expected = tPage::CreateSize(320, 40, false);
    expected->Clear(MakeRGBA(30, 42, 60));
    tDrawContext e = InitDrawContext(*expected, dmBlend);
    DrawTextCentredShadowed(e, Silk8Font(), "ENTER: OK   ESC: CANCEL", PromptColour(), 10);
    EXPECT_EQ(std::memcmp(plain->pixels, expected->pixels, plain->PixelCount() * 4), 0);

    // The pictures: hint lines of the keys with the pad's and the stick's sheets, and the keys' sheet.
    ASSERT_TRUE(LoadCommandSprites(psKeys, ""));
    DrawHintLine(c, Silk8Font(), "[menu-up]/[menu-down]: MOVE   [menu-left]/[menu-right]: CHANGE", 24);
    DrawHintLine(c, Silk8Font(), "[special]: CAR   [hand-brake]: HAND BRAKE   [page-up]: PAGE", 56);
    auto keys = tPage::CreateSize(320, 240, false);
    keys->Clear(MakeRGBA(30, 42, 60));
    tDrawContext k = InitDrawContext(*keys, dmBlend);
    tRect drawn = DrawControlsSheet(k, tPoint{16, 8}, 8);
    EXPECT_LE(drawn.y + drawn.h, 240);
    EXPECT_LE(drawn.x + drawn.w, 320);
    int32_t y = 80;
    for (tPromptStyle style : {psPad, psStick}) {
        ASSERT_TRUE(LoadCommandSprites(style, ""));
        drawn = DrawControlsSheet(c, tPoint{16, y}, 12);
        EXPECT_GT(drawn.h, 0);
        y += drawn.h + 8;
    }
    std::vector<std::unique_ptr<tPage>> shown;
    for (const tPage* picture : {page.get(), keys.get()}) {
        tDrawContext screen;
        Screen->GetSurface(screen, dmCopy);
        DrawPageAt(screen, *picture, tPoint{0, 0});
        Screen->Flip();
        shown.push_back(ui.Shown());
    }
    EXPECT_TRUE(Is(*shown[0], left + 1, top + 5, face));
    testing_support::WriteScreenShot("command-sprites", {shown[0].get(), shown[1].get()}, 2);
}

TEST(Controls, APromptWithoutGlyphsDrawsAsItsPlainText) {
    UIScreen ui;
    ASSERT_EQ(CommandSprites(), nullptr);
    const tFont& silk = Silk8Font();
    struct Case {
        const char* prompt;
        int32_t x, width, penY;
        bool shadowed;
    } cases[] = {
        {"[select]: QUIT   [back]: IGNORE", 0, 320, 4, true},
        {"TYPE OR [menu-up]/[menu-down]: LETTER   [menu-left]/[menu-right]: MOVE", 36, 248, 20, false},
        {"[menu-left] [menu-right] TRACK   [back] BACK", 0, 319, 36, false},
        {"NO KEYS AT ALL", 7, 101, 52, true},
    };
    for (const Case& k : cases) {
        auto drawn = tPage::CreateSize(320, 64, false), expected = tPage::CreateSize(320, 64, false);
        drawn->Clear(MakeRGBA(30, 42, 60));
        expected->Clear(MakeRGBA(30, 42, 60));
        tDrawContext d = InitDrawContext(*drawn, dmBlend), e = InitDrawContext(*expected, dmBlend);
        const std::string text = ExpandPrompt(k.prompt);
        const int32_t x = k.x + (k.width - TextExtent(&silk, text).w) / 2;
        tRect r = DrawHintTextAcross(d, silk, k.prompt, k.x, k.width, k.penY, PromptColour(), k.shadowed);
        tRect want = k.shadowed ? DrawTextShadowed(e, silk, PromptColour(), text, x, k.penY)
                                : DrawText(e, silk, PromptColour(), text, x, k.penY);
        EXPECT_EQ(std::memcmp(drawn->pixels, expected->pixels, drawn->PixelCount() * 4), 0) << k.prompt;
        EXPECT_TRUE(r.x == want.x && r.y == want.y && r.w == want.w && r.h == want.h) << k.prompt;
        EXPECT_EQ(HintTextWidth(silk, k.prompt), TextExtent(&silk, text).w) << k.prompt;
    }
}

TEST(Controls, TheScreensPromptLinesShowTheKeysGlyphsAndNothingElseChanges) {
    UIScreen ui;
    // The fonts load and look for the keys' set once: from here on it is loaded or cleared by hand.
    (void)Silk8Font();
    ui.ShowKeyGlyphs();
    const RGBA face = MakeRGBA(214, 216, 226);  // a key cap's face
    const RGBA ground = MakeRGBA(30, 42, 60);
    struct Case {
        const char* name;
        std::function<void(const tDrawContext&)> draw;
        int32_t top, bottom;  // the rows of the prompt lines
    };
    tNameBoxes boxes;
    boxes.title = "NAME";
    tHelpState help;
    help.song = "Tune <1> [select]";  // outside text: drawn as it is, never expanded
    const Case cases[] = {
        {"error window", [](const tDrawContext& c) { DrawErrorWindow(c, 320, 240, "FAULT", {"A LINE"}); },
         138, 156},
        {"name boxes", [&boxes](const tDrawContext& c) { DrawNameBoxes(boxes, c, 0, false, "", 0); }, 138,
         166},
        {"consent", [](const tDrawContext& c) { ConsentScreenDraw(c); }, 198, 218},
        {"board page",
         [](const tDrawContext& c) {
             PaintPromptCentred(*c.page, 224, "[select]: CONTINUE", MakeRGBA(220, 220, 220));
         },
         220, 240},
        {"help card", [&help](const tDrawContext&) { DrawHelpCard(*Screen, help); }, 0, 240},
    };
    auto picture = [&](const Case& k) {
        tDrawContext s;
        Screen->GetSurface(s, dmCopy);
        FillRect(s, tRect{0, 0, s.page->width, s.page->height}, ground);
        k.draw(CopyDrawContext(s, dmBlend));
        auto copy = tPage::CreateSize(320, 240, false);
        tDrawContext c = InitDrawContext(*copy, dmCopy);
        DrawPageAt(c, *s.page, tPoint{-Screen->view.x, -Screen->view.y});
        return copy;
    };
    auto faces = [&](const tPage& p, int32_t top, int32_t bottom) {
        int32_t n = 0;
        for (int32_t y = top; y < bottom; y++)
            for (int32_t x = 0; x < p.width; x++) n += Is(p, x, y, face);
        return n;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClearCommandSprites();
        std::unique_ptr<tPage> plain = picture(k);
        EXPECT_EQ(faces(*plain, k.top, k.bottom), 0);
        ASSERT_TRUE(LoadCommandSprites(psKeys, ""));
        std::unique_ptr<tPage> glyphs = picture(k);
        EXPECT_GT(faces(*glyphs, k.top, k.bottom), 20);
        // Outside the prompt lines the picture is the one drawn without the glyphs.
        for (int32_t y = 0; y < 240; y++) {
            if (y >= k.top && y < k.bottom) continue;
            ASSERT_EQ(std::memcmp(plain->Row(y), glyphs->Row(y), 320 * 4), 0) << "row " << y;
        }
    }
    ClearCommandSprites();
}

}  // namespace
