// The font baker: DejaVu rendered through FreeType comes back through the game's font reader as
// it was baked; the sample fonts that the asset builder writes all load and draw, with their
// kerning and tags (QUORVEX_FONT_SHOTS=DIR writes the README's picture of them as DIR/fonts.png).
#include "tools/fontbaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/video/vefont.h"
#include "platform/host/pngfile.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace fs = std::filesystem;

namespace {

std::string Str(const tBytes& b) { return std::string(b.begin(), b.end()); }

const tools::tFontStyle* SampleStyle(const std::string& name) {
    static const std::vector<tools::tFontStyle> styles = tools::SampleFontStyles();
    for (const tools::tFontStyle& s : styles)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

TEST(FontBaker, WhatItBakesReadsBackGlyphForGlyph) {
    TestMachine tm;
    tools::tFontStyle style{"probe", "DejaVuSans.ttf", 12};
    style.last = 126;
    tools::tBakedFont baked = tools::BakeFont(style);
    tm.folder.Write("probe.fnt", Str(baked.fnt));
    tm.folder.Write("probe.p37", Str(baked.page));
    std::unique_ptr<tFont> font = LoadFont("probe");

    EXPECT_EQ(font->lineHeight, baked.source.lineHeight);
    EXPECT_GT(font->lineHeight, 10);
    for (int32_t code = 0; code < 256; code++) {
        const tGlyph& g = font->glyphs[static_cast<size_t>(code)];
        const tGlyph& s = baked.source.glyphs[static_cast<size_t>(code)];
        EXPECT_TRUE(g.rect.x == s.rect.x && g.rect.y == s.rect.y && g.rect.w == s.rect.w && g.rect.h == s.rect.h) << code;
        EXPECT_EQ(g.xOffset, s.xOffset) << code;
        EXPECT_EQ(g.yOffset, s.yOffset) << code;
        EXPECT_EQ(g.advance, s.advance) << code;
        if (code >= 33 && code <= 126) {
            EXPECT_FALSE(RectEmpty(g.rect)) << code;
        }
    }
    EXPECT_GT(font->glyphs[' '].advance, 0);
    EXPECT_TRUE(RectEmpty(font->glyphs['~' + 1].rect));
    // The page is the baked coverage, white premultiplied.
    ASSERT_EQ(font->page->width, baked.coverage->width);
    ASSERT_EQ(font->page->height, baked.coverage->height);
    for (int32_t y = 0; y < font->page->height; y++)
        for (int32_t x = 0; x < font->page->width; x++)
            ASSERT_EQ(font->page->Row(y)[x], baked.coverage->Row(y)[x] * 0x01010101u) << x << "," << y;
    // Every pair the baker found is the reader's kerning of that pair.
    ASSERT_EQ(font->pairs.size(), baked.source.pairs.size());
    EXPECT_GT(font->pairs.size(), 50u);
    for (const tKerningPair& p : baked.source.pairs) ASSERT_EQ(font->Kerning(p.first, p.second), p.amount);
    EXPECT_LT(font->Kerning('T', 'o'), 0);
    EXPECT_EQ(font->Kerning('o', 'T'), 0);
}

TEST(FontBaker, TheOutlineFontGrowsEachGlyphAndKeepsItsPen) {
    tools::tBakedFont menu = tools::BakeFont(*SampleStyle("menu"));
    tools::tBakedFont outline = tools::BakeFont(*SampleStyle("menu_o"));
    EXPECT_EQ(outline.source.lineHeight, menu.source.lineHeight);
    for (int32_t code : {'A', 'g', 'W', '0'}) {
        const tGlyph& m = menu.source.glyphs[static_cast<size_t>(code)];
        const tGlyph& o = outline.source.glyphs[static_cast<size_t>(code)];
        EXPECT_EQ(o.rect.w, m.rect.w + 2) << char(code);
        EXPECT_EQ(o.rect.h, m.rect.h + 2) << char(code);
        EXPECT_EQ(o.xOffset, m.xOffset - 1) << char(code);
        EXPECT_EQ(o.yOffset, m.yOffset - 1) << char(code);
        EXPECT_EQ(o.advance, m.advance) << char(code);
        // Every covered pixel of the glyph is covered in the outline, one pixel in.
        for (int32_t y = 0; y < m.rect.h; y++)
            for (int32_t x = 0; x < m.rect.w; x++)
                ASSERT_GE(outline.coverage->Row(o.rect.y + 1 + y)[o.rect.x + 1 + x], menu.coverage->Row(m.rect.y + y)[m.rect.x + x]);
    }
    EXPECT_EQ(outline.source.pairs.size(), menu.source.pairs.size());
    EXPECT_THROW(tools::BakeFont({"none", "NoSuchFace.ttf", 12}), std::runtime_error);
}

// The fonts of the sample asset folder: the default font at the top and under fonts\, and the
// UI fonts, each drawing its line with kerning and the tags.
TEST(FontBaker, TheSampleFontsLoadAndDrawWithKerningAndTags) {
    TestMachine tm;
    fs::path res(QUORVEX_RES), to(tm.folder.path());
    fs::create_directories(to / "res");
    fs::copy(res / "fonts", to / "res" / "fonts", fs::copy_options::recursive);
    fs::copy_file(res / "font.fnt", to / "res" / "font.fnt");
    fs::copy_file(res / "font.p37", to / "res" / "font.p37");
    EXPECT_EQ(tm.folder.Read("res/font.fnt"), tm.folder.Read("res/fonts/font.fnt"));

    const char* names[] = {"font", "small", "silk8", "silk8b", "menu", "menu_o"};
    const RGBA back = MakeRGBA(60, 84, 130), gold = MakeRGBA(255, 220, 90);
    auto canvas = tPage::CreateSize(320, 12 + 34 * 6, false);
    canvas->Clear(back);
    tDrawContext c = InitDrawContext(*canvas, dmBlend);
    std::unique_ptr<tFont> menu = LoadFont("res\\fonts\\menu");
    int32_t y = 6;
    for (const char* name : names) {
        std::unique_ptr<tFont> font = LoadFont(std::string("res\\fonts\\") + name);
        ASSERT_TRUE(SampleStyle(name)) << name;
        EXPECT_GT(font->lineHeight, 6) << name;
        // Kerning pulls "AV" and "To" together in every font that has it.
        int32_t apart = font->glyphs['T'].advance + font->glyphs['o'].advance;
        if (!font->pairs.empty()) {
            EXPECT_LT(TextExtent(font.get(), "To").w, apart) << name;
        }
        EXPECT_EQ(TextExtent(font.get(), "<bold>To</bold>").w, TextExtent(font.get(), "To").w + 2) << name;

        std::string plain = std::string(name) + ": AVATAR Tokyo WAVE 0123";
        std::string tagged = "<rgb(255,220,90)>GOLD</rgb> <shadow>SHADOW</shadow> <bold>BOLD</bold> "
                             "<rgb(120,200,255)><shadow><bold>ALL 3</bold></shadow></rgb> \\<escaped\\>";
        if (std::string(name) == "menu_o") {
            // The outline font is drawn under the menu font, as a label with an outline is.
            DrawText(c, *font, MakeRGBA(200, 40, 40), plain, 6, y);
            DrawText(c, *menu, RGBAWhite(), plain, 6, y);
            DrawText(c, *font, MakeRGBA(90, 40, 10), "OUTLINED GOLD", 6, y + font->lineHeight);
            DrawText(c, *menu, gold, "OUTLINED GOLD", 6, y + font->lineHeight);
        } else {
            DrawText(c, *font, RGBAWhite(), plain, 6, y);
            DrawText(c, *font, RGBAWhite(), tagged, 6, y + font->lineHeight + 1);
        }
        // The line drew, and the gold tag is gold where the glyphs cover their pixels fully.
        bool drew = false, golden = false;
        for (int32_t yy = y; yy < y + 2 * font->lineHeight && yy < canvas->height; yy++)
            for (int32_t x = 0; x < canvas->width; x++) {
                RGBA p = canvas->GetPixel(x, yy);
                drew |= !RGBAEqual(p, back);
                golden |= p.r > 230 && p.g > 190 && p.g < 230 && p.b < 110;
            }
        EXPECT_TRUE(drew) << name;
        EXPECT_TRUE(golden) << name;
        y += 34;
    }
    if (const char* shots = std::getenv("QUORVEX_FONT_SHOTS")) {
        int32_t w = canvas->width * 2, h = canvas->height * 2;
        std::vector<uint32_t> rgb(size_t(w) * size_t(h));
        for (int32_t yy = 0; yy < h; yy++)
            for (int32_t x = 0; x < w; x++) rgb[size_t(yy) * w + size_t(x)] = canvas->Row(yy / 2)[x / 2] | 0xFF000000u;
        std::string error;
        EXPECT_TRUE(host::WritePng(std::string(shots) + "/fonts.png", rgb.data(), w, h, error)) << error;
    }
}
