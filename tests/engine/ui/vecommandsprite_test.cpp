// Command sprites: the slots of controls.ini with the lines that are left out and why, the
// glyph of a key measured from its cell, a cell outside a sheet, and the sets the asset builder
// made for the three prompt styles.
#include "engine/ui/vecommandsprite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::tLogMark;

namespace {

// A set of one style with the given slots, over sheets of w x h with every pixel of the plain
// sheet at alpha 0 except columns 2..5 of each cell.
std::unique_ptr<tCommandSprite> SheetsOf(const tIniKeyMap& keys, int32_t w, int32_t h) {
    auto s = std::make_unique<tCommandSprite>();
    ReadCommandSlots(keys, psKeys, *s);
    s->sheet = tPage::CreateSize(w, h, false);
    s->lit = tPage::CreateSize(w, h, false);
    s->shadowMask = tPage8::Create(w, h);
    s->sheet->Clear(RGBAClear());
    s->lit->Clear(RGBAClear());
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (s->cellWidth > 0 && x % s->cellWidth >= 2 && x % s->cellWidth <= 5) s->sheet->PutPixel(x, y, RGBAWhite());
    return s;
}

TEST(CommandSprite, SlotsAndTheLinesLeftOut) {
    testing_support::TestMachine tm;
    struct Case {
        const char* value;
        bool kept;
        const char* warning;  // part of the warning when left out
    };
    const Case cases[] = {
        {"[1,0,2]", true, ""},
        {"2, 0, 2, 3", true, ""},  // brackets are optional
        {"[0,1]", true, ""},      // a glyph no key has yet
        {"[0,0,4,5,6,7,8,9]", true, ""},
        {"[3]", false, "it needs a column and a row"},
        {"[0,0,1,2,3,4,5,6,7]", false, "it names more than six keys"},
        {"[0,0,128]", false, "key code 128 is not 0 to 127"},
        {"[0,0,-1]", false, "key code -1 is not 0 to 127"},
        {"[-1,0,10]", false, "its cell is off the sheet"},
        {"[0,0,x]", false, "it is not a list of numbers"},
        {"[0,0,11", false, "it is not a list of numbers"},
        {"[4,0,1]", false, "key 1 already has slot 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        tIniKeyMap keys{{"keys:x", "10"}, {"keys:y", "8"}, {"keys:slot0", "[0,0,1]"}, {"keys:slot7", c.value},
                        {"pad:slot9", "[0,0,12]"}};
        tCommandSprite s;
        tLogMark mark;
        EXPECT_EQ(ReadCommandSlots(keys, psKeys, s), c.kept ? 2 : 1);
        EXPECT_EQ(s.slotUsed[7], c.kept);
        EXPECT_EQ(s.slotOfKey[1], 0);
        EXPECT_EQ(s.slotOfKey[12], -1);  // another style's section is not read
        if (c.kept) {
            EXPECT_FALSE(mark.Has("controls.ini"));
        } else {
            EXPECT_TRUE(mark.Has(std::string("[keys] slot7=") + c.value + ": " + c.warning + ", so it is left out"))
                << mark.Text();
        }
    }
    // Without a cell size a section gives nothing.
    tCommandSprite s;
    tLogMark mark;
    EXPECT_EQ(ReadCommandSlots({{"stick:x", "0"}, {"stick:y", "8"}, {"stick:slot0", "[0,0,1]"}}, psStick, s), 0);
    EXPECT_EQ(s.slotOfKey[1], -1);
    EXPECT_TRUE(mark.Has("[stick] has no glyph cell size"));
}

TEST(CommandSprite, GlyphsAreTheirCellsNarrowedAndACellOffTheSheetIsAnError) {
    testing_support::TestMachine tm;
    tIniKeyMap keys{{"keys:x", "10"}, {"keys:y", "8"}, {"keys:slot0", "[0,0,28]"}, {"keys:slot3", "[2,1,1,57]"},
                    {"keys:slot4", "[1,0]"}};
    auto s = SheetsOf(keys, 30, 16);
    MeasureCommandGlyphs(*s);
    EXPECT_TRUE(RectEqual(s->Glyph(28), tRect{2, 0, 4, 8}));
    EXPECT_TRUE(RectEqual(s->Glyph(57), tRect{22, 8, 4, 8}));
    EXPECT_TRUE(RectEqual(s->Glyph(1), s->Glyph(57)));
    EXPECT_EQ(s->Glyph(30).w, 0);   // a key with no slot has no glyph
    EXPECT_EQ(s->Glyph(200).w, 0);  // nor has a code beyond the table
    EXPECT_EQ(s->shadow->width, 30);

    // The same slots over sheets one pixel short of slot 3's cell, then the shadow page alone short.
    auto narrow = SheetsOf(keys, 29, 16);
    EXPECT_EQ(ErrorOf([&] { MeasureCommandGlyphs(*narrow); }), "command sprite rect outside its page");
    auto shortShadow = SheetsOf(keys, 30, 16);
    shortShadow->shadowMask = tPage8::Create(30, 15);
    EXPECT_EQ(ErrorOf([&] { MeasureCommandGlyphs(*shortShadow); }), "command sprite rect outside its page");
}

TEST(CommandSprite, TheBuiltSetsOfEveryStyle) {
    testing_support::TestMachine tm;
    const std::filesystem::path from = std::filesystem::path(QUORVEX_RES) / "gfx", to = tm.folder.File("res/gfx");
    std::filesystem::create_directories(to);
    for (const char* sheet : {"ctlkey", "ctlpad", "ctlstk"})
        for (const char* part : {".p37", "l.p37", "p.p37"})
            std::filesystem::copy_file(from / (std::string(sheet) + part), to / (std::string(sheet) + part));
    std::filesystem::copy_file(from / "controls.ini", to / "controls.ini");
    const std::string root = "res\\";
    struct Case {
        tPromptStyle style;
        uint8_t key, sameAs;  // two keys of one glyph
        uint8_t none;         // a key without one
    };
    const Case cases[] = {{psKeys, 0x2A, 0x36, 0x29}, {psPad, 0x60, 0x60, 0x1C}, {psStick, 0x6B, 0x6B, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(PromptStyleName(c.style));
        ASSERT_TRUE(LoadCommandSprites(c.style, root));
        ASSERT_NE(CommandSprites(), nullptr);
        EXPECT_EQ(CommandSprites()->style, c.style);
        tRect g = GlyphForKey(c.key);
        EXPECT_GT(g.w, 0);
        EXPECT_EQ(g.h, CommandSprites()->cellHeight);
        EXPECT_TRUE(RectEqual(g, GlyphForKey(c.sameAs)));
        EXPECT_EQ(GlyphForKey(c.none).w, 0);
        ClearCommandSprites();
        EXPECT_EQ(GlyphForKey(c.key).w, 0);
    }
    // A folder without controls.ini loads nothing.
    EXPECT_FALSE(LoadCommandSprites(psKeys, ""));
    EXPECT_EQ(CommandSprites(), nullptr);
}

}  // namespace
