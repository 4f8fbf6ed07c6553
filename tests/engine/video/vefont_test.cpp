// Fonts: reading baked files (and refusing damaged ones), measuring and drawing tagged text with
// kerning, shadow and bold, fitting, truncating, scaling and the default font. The drawing is
// checked by pixel probes of a small probe font whose glyphs are solid blocks.
#include "engine/video/vefont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "tools/fntwriter.h"
#include "tools/p37encoder.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// The probe font holds the characters "<" to "V". Each glyph is a solid block three rows tall,
// one row below the pen (B sits on the pen's row), 1 + code mod 3 pixels wide (A and V 3, B 1,
// "<" 1, C 2), advancing its width + 3. Pairs: A then V -2, A then B +1, B then A +1.
tools::tFntSource ProbeSource() {
    tools::tFntSource f;
    f.first = '<';
    f.last = 'V';
    f.lineHeight = 5;
    int32_t x = 0;
    for (int32_t code = f.first; code <= f.last; code++) {
        tGlyph& g = f.glyphs[static_cast<size_t>(code)];
        int32_t w = 1 + code % 3;
        g.rect = tRect{x, 0, w, 3};
        g.yOffset = code == 'B' ? 0 : 1;
        g.advance = w + 3;
        x += w + 1;
    }
    f.pairs = {{'B', 'A', 1}, {'A', 'V', -2}, {'A', 'B', 1}};
    return f;
}

std::unique_ptr<tPage8> ProbePage(const tools::tFntSource& f) {
    auto page = tPage8::Create(128, 4);
    for (int32_t code = f.first; code <= f.last; code++) {
        const tRect& r = f.glyphs[static_cast<size_t>(code)].rect;
        for (int32_t y = r.y; y < r.y + r.h; y++)
            for (int32_t x = r.x; x < r.x + r.w; x++) page->Row(y)[x] = 255;
    }
    return page;
}

std::string Str(const tBytes& b) { return std::string(b.begin(), b.end()); }

// Writes name.fnt and name.p37 of the probe font into the machine's folder.
void WriteProbe(TestMachine& tm, const std::string& name, const tools::tFntSource& f = ProbeSource()) {
    tm.folder.Write(name + ".fnt", Str(tools::WriteFnt(f)));
    tm.folder.Write(name + ".p37", Str(EncodeP37(*ProbePage(f), tP37EncodeOptions{})));
}

struct Canvas {
    explicit Canvas(RGBA background = RGBABlack(), int w = 40, int h = 10) : page(tPage::CreateSize(w, h, false)) {
        page->Clear(background);
    }
    tDrawContext Context(uint8_t mode = dmBlend) { return InitDrawContext(*page, mode); }
    // Row y as text: "#" where red is above 128, "." elsewhere, trailing dots dropped.
    std::string Row(int y) const {
        std::string s;
        for (int x = 0; x < page->width; x++) s += page->GetPixel(x, y).r > 128 ? '#' : '.';
        return s.substr(0, s.find_last_not_of('.') + 1);
    }
    std::unique_ptr<tPage> page;
};

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteProbe(tm, "probe");
        font = LoadFont("probe");
    }
    TestMachine tm;
    std::unique_ptr<tFont> font;
};

}  // namespace

// What the writer stores the reader gives back: glyphs in their character's slot, the pairs
// grouped by first character with each glyph's kerning start, and the page as coverage.
TEST_F(FontTest, ReadsWhatTheWriterStored) {
    tools::tFntSource src = ProbeSource();
    EXPECT_EQ(font->lineHeight, 5);
    EXPECT_TRUE(font->pageIsCoverage);
    for (int32_t code = 0; code < 256; code++) {
        const tGlyph& g = font->glyphs[static_cast<size_t>(code)];
        const tGlyph& s = src.glyphs[static_cast<size_t>(code)];
        EXPECT_EQ(g.code, code);
        EXPECT_EQ(g.rect.x, s.rect.x) << code;
        EXPECT_EQ(g.rect.w, s.rect.w) << code;
        EXPECT_EQ(g.yOffset, s.yOffset) << code;
        EXPECT_EQ(g.advance, s.advance) << code;
    }
    ASSERT_EQ(font->pairs.size(), 3u);
    EXPECT_EQ(font->pairs[0].first, 'A');
    EXPECT_EQ(font->pairs[1].first, 'A');
    EXPECT_EQ(font->pairs[2].first, 'B');
    EXPECT_EQ(font->glyphs['A'].kerningStart, 1);
    EXPECT_EQ(font->glyphs['B'].kerningStart, 3);
    EXPECT_EQ(font->glyphs['V'].kerningStart, 0);
    EXPECT_EQ(font->Kerning('A', 'V'), -2);
    EXPECT_EQ(font->Kerning('A', 'B'), 1);
    EXPECT_EQ(font->Kerning('B', 'A'), 1);
    EXPECT_EQ(font->Kerning('V', 'A'), 0);
    // Coverage: white premultiplied by the page's value.
    EXPECT_EQ(font->page->Row(0)[0], 0xFFFFFFFFu);
    EXPECT_EQ(font->page->Row(3)[0], 0u);
}

TEST(FontFile, DamagedFilesAreRefusedWithTheirReason) {
    TestMachine tm;
    tools::tFntSource src = ProbeSource();
    std::string good = Str(tools::WriteFnt(src));
    tm.folder.Write("ok.p37", Str(EncodeP37(*ProbePage(src), tP37EncodeOptions{})));
    size_t pairsAt = kFontHeaderBytes + kFontGlyphBytes * 27;
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    auto with = [&](size_t at, std::initializer_list<uint8_t> values) {
        std::string s = good;
        for (uint8_t v : values) s[at++] = static_cast<char>(v);
        return s;
    };
    const Case cases[] = {
        {"another tag", with(0, {'L', 'P', '3', '7'}),
         "ok.fnt is not a baked font; such fonts are baked from a BMFont text description"},
        {"empty", "", "ok.fnt is not a baked font; such fonts are baked from a BMFont text description"},
        {"version 2", with(4, {2, 0}), "ok.fnt is font version 2, this reads 1"},
        {"last before first", with(6, {'V', '<'}), "ok.fnt has its last character 60 before its first 86"},
        {"glyphs cut short", good.substr(0, pairsAt - 1), "Short read on ok.fnt"},
        {"pairs cut short", good.substr(0, good.size() - 1), "Short read on ok.fnt"},
        {"more pairs than stored", with(14, {4, 0}), "Short read on ok.fnt"},
        {"kerning start past the pairs", with(kFontHeaderBytes + kFontGlyphBytes * ('A' - '<') + 10, {4, 0}),
         "ok.fnt: the kerning of character 65 starts at pair 4 of 3"},
    };
    for (const Case& c : cases) {
        tm.folder.Write("ok.fnt", c.bytes);
        EXPECT_EQ(ErrorOf([] { LoadFont("ok"); }), c.error) << c.what;
    }
    tm.folder.Write("ok.fnt", good);
    EXPECT_EQ(ErrorOf([] { LoadFont("ok"); }), "");
    EXPECT_NE(ErrorOf([] { LoadFont("missing"); }), "");
    tm.folder.Write("nopage.fnt", good);
    EXPECT_NE(ErrorOf([] { LoadFont("nopage"); }), "");
}

// Every cut of the file and seeded flipped bytes: a clean refusal or a font that draws safely
// (the sanitizer build watches the reads).
TEST(FontFile, EveryCutAndFlippedBytesFailCleanly) {
    TestMachine tm;
    tools::tFntSource src = ProbeSource();
    std::string good = Str(tools::WriteFnt(src));
    tm.folder.Write("cut.p37", Str(EncodeP37(*ProbePage(src), tP37EncodeOptions{})));
    for (size_t n = 0; n < good.size(); n++) {
        tm.folder.Write("cut.fnt", good.substr(0, n));
        EXPECT_NE(ErrorOf([] { LoadFont("cut"); }), "") << n << " bytes";
    }
    std::string all;
    for (int c = 1; c < 256; c++)
        if (c != '<' && c != '>' && c != '\\') all += static_cast<char>(c);
    all += "<bold><shadow>AVB</shadow></bold>";
    Canvas canvas;
    uint32_t seed = 12345;
    int loaded = 0;
    for (int round = 0; round < 400; round++) {
        std::string bad = good;
        for (int k = 0; k < 3; k++) {
            seed = seed * 1664525u + 1013904223u;
            size_t at = (seed >> 8) % bad.size();
            bad[at] = static_cast<char>(bad[at] ^ (1 + (seed >> 24) % 255));
        }
        tm.folder.Write("cut.fnt", bad);
        std::unique_ptr<tFont> f;
        try {
            f = LoadFont("cut");
        } catch (const Exception&) {
            continue;
        }
        loaded++;
        tDrawContext c = canvas.Context();
        DrawText(c, *f, RGBAWhite(), all, 0, 0);
        DrawText(c, *f, RGBAWhite(), all, -300, 5);
        tFont::CreateScaled(*f, 2);
    }
    EXPECT_GT(loaded, 0);
}

TEST_F(FontTest, KerningActsOnlyBetweenItsPairInOrder) {
    struct Case {
        const char* text;
        const char* row2;  // the row of the glyphs' middle
        int32_t width;
    };
    const Case cases[] = {
        {"A", "###", 6},
        {"AV", "###.###", 10},    // V pulled 2 pixels towards A
        {"VA", "###...###", 12},  // no pair for V then A
        {"AB", "###....#", 11},   // B pushed 1 pixel away
        {"BV", "#...###", 10},
    };
    for (const Case& c : cases) {
        Canvas canvas;
        tRect r = DrawText(canvas.Context(), *font, RGBAWhite(), c.text, 0, 1);
        EXPECT_EQ(canvas.Row(2), c.row2) << c.text;
        EXPECT_EQ(r.w, c.width) << c.text;
        EXPECT_EQ(r.h, 5) << c.text;
        tRect e = TextExtent(font.get(), c.text);
        EXPECT_EQ(e.w, c.width) << c.text;
    }
}

TEST_F(FontTest, InlineTagsAndEscapes) {
    struct Case {
        const char* text;
        const char* row2;
        int32_t width;
    };
    const Case cases[] = {
        {"\\<A", "#...###", 10},            // the escaped "<" is drawn, then A
        {"<bold>A</bold>", "####", 7},      // drawn twice one pixel apart, one pixel more advance
        {"<bold>AVB</bold>V", "####.####...##...###", 23},
        {"<shadow>A</shadow>", "###", 6},
        {"A<bold", "###...#", 10},          // never closed: the rest is plain; "bold" has no glyphs
        {"A\\", "###", 6},                  // a backslash at the end draws nothing
    };
    for (const Case& c : cases) {
        Canvas canvas;
        tLogMark mark;
        tRect r = DrawText(canvas.Context(), *font, RGBAWhite(), c.text, 0, 1);
        EXPECT_EQ(canvas.Row(2), c.row2) << c.text;
        EXPECT_EQ(r.w, c.width) << c.text;
    }
    // Bold text is one pixel wider per character.
    EXPECT_EQ(TextExtent(font.get(), "<bold>AVBC</bold>").w, TextExtent(font.get(), "AVBC").w + 4);
}

TEST_F(FontTest, AnOpenTagIsReportedOnce) {
    Canvas canvas;
    // Another text first, so that the one below is new to the report.
    TextExtent(font.get(), "A<");
    tLogMark mark;
    DrawText(canvas.Context(), *font, RGBAWhite(), "AB<rgb(1,2,3)", 0, 1);
    DrawText(canvas.Context(), *font, RGBAWhite(), "AB<rgb(1,2,3)", 0, 1);
    std::string log = mark.Text();
    std::string line = "Text \"AB<rgb(1,2,3)\" missing closing bracket at position 3 (Missing \"<\")";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

TEST_F(FontTest, ColourTagsSwitchAndReturnToTheCallersColour) {
    Canvas canvas;
    RGBA blue = MakeRGBA(0, 0, 255);
    DrawText(canvas.Context(), *font, blue, "<rgb(255,0,0)>A</rgb>V<rgb(0,255,0,128)>A", 0, 1);
    // A red, V (pulled to x 4) in the caller's blue, then A half green over black.
    RGBA red = canvas.page->GetPixel(1, 2), second = canvas.page->GetPixel(5, 2), green = canvas.page->GetPixel(11, 2);
    EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0) << int(red.r) << "," << int(red.g) << "," << int(red.b);
    EXPECT_TRUE(second.r == 0 && second.b == 255);
    EXPECT_EQ(green.r, 0);
    EXPECT_NEAR(green.g, 128, 1);
    EXPECT_EQ(canvas.page->GetPixel(3, 2).b, 0);
    struct Case {
        const char* text;
        const char* error;
    };
    const Case errors[] = {
        {"<rgb(255,0)>A", "Invalid format for RGB"},
        {"<rgb(1,2,3,4,5)>A", "Invalid format for RGB"},
        {"<rgb(1,x,3)>A", "Invalid format for RGB"},
        {"<rgb(256,0,0)>A", "Invalid format for RGB"},
        {"<rgb(1,2,3>A", "Invalid format for RGB"},
        {"A<b<c>", "Invalid character \"<\""},
        {"A>B", "Invalid character \">\""},
        {"<blink>A", "Unknown text tag \"<blink>\""},
    };
    for (const Case& c : errors) {
        bool valueError = false;
        try {
            TextExtent(font.get(), c.text);
        } catch (const tValueError& e) {
            valueError = true;
            EXPECT_EQ(e.Message(), c.error) << c.text;
        }
        EXPECT_TRUE(valueError) << c.text;
    }
}

// The shadow: black at three quarters of the text's alpha, one pixel right and down, under the
// text; the shadowed draw puts opaque black under the whole text.
TEST_F(FontTest, ShadowsFallRightAndDown) {
    RGBA grey = MakeRGBA(128, 128, 128);
    {
        Canvas canvas(grey);
        DrawText(canvas.Context(), *font, RGBAWhite(), "<shadow>A</shadow>", 0, 1);
        EXPECT_EQ(canvas.page->GetPixel(0, 2).r, 255);  // the text
        EXPECT_EQ(canvas.page->GetPixel(3, 3).r, 32);   // the shadow, 191 of black over 128
        EXPECT_EQ(canvas.page->GetPixel(1, 5).r, 32);
        EXPECT_EQ(canvas.page->GetPixel(0, 5).r, 128);  // left of the shadow
        EXPECT_EQ(canvas.page->GetPixel(4, 2).r, 128);
    }
    {
        Canvas canvas(grey);
        DrawText(canvas.Context(), *font, RGBAWhite(), "<shadow><bold>A</bold></shadow>", 0, 1);
        EXPECT_EQ(canvas.page->GetPixel(4, 4).r, 32);  // the bold shadow reaches one further
        EXPECT_EQ(canvas.page->GetPixel(5, 4).r, 128);
    }
    {
        Canvas canvas(grey);
        tRect r = DrawTextShadowed(canvas.Context(), *font, RGBAWhite(), "A", 0, 1);
        EXPECT_EQ(canvas.page->GetPixel(3, 3).r, 0);
        EXPECT_EQ(canvas.page->GetPixel(2, 4).r, 255);
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.w, 7);
    }
}

TEST_F(FontTest, DrawingReportsItsGlyphsAndNeedsAPageAndAFont) {
    struct Recorder {
        tRect all;
        static void Note(void* self, const tRect& r, uint8_t) { RectUnion(static_cast<Recorder*>(self)->all, r); }
    } rec;
    Canvas canvas;
    tDrawContext c = canvas.Context();
    c.originX = 10;
    c.dirtyBits = 1;
    c.dirty = tDirtyCallback{&Recorder::Note, &rec};
    tRect r = DrawText(c, *font, RGBAWhite(), "AV", 0, 1);
    EXPECT_EQ(canvas.Row(2), "..........###.###");
    EXPECT_EQ(r.x, 0);  // the caller's coordinates
    EXPECT_EQ(rec.all.x, 10);
    EXPECT_EQ(rec.all.y, 2);
    EXPECT_EQ(rec.all.w, 7);
    EXPECT_EQ(rec.all.h, 3);

    tDrawContext none;
    EXPECT_EQ(DrawText(none, *font, RGBAWhite(), "AV", 3, 4).w, 10);
    tFont empty;
    EXPECT_EQ(empty.lineHeight, -1);
    Canvas untouched;
    EXPECT_EQ(DrawText(untouched.Context(), empty, RGBAWhite(), "AV", 0, 0).w, 0);
    EXPECT_EQ(untouched.Row(1), "");
    tRect nothing = TextExtent(nullptr, "AV");
    EXPECT_TRUE(nothing.x == 0 && nothing.y == 0 && nothing.w == 0 && nothing.h == 0);
}

TEST_F(FontTest, CentringFittingAndTruncating) {
    {
        Canvas canvas;
        DrawTextCentred(canvas.Context(), *font, RGBAWhite(), "AV", 2, 1, 20);  // 10 wide: at 2 + 5
        EXPECT_EQ(canvas.Row(2), ".......###.###");
    }
    // "AVB" is 14 wide; the spacing grows in steps up to twice the step.
    EXPECT_EQ(FitTextWidth(*font, "AVB", 14, 1), 0);
    EXPECT_EQ(FitTextWidth(*font, "AVB", 12, 1), 1);
    EXPECT_EQ(FitTextWidth(*font, "AVB", 11, 1), 2);
    EXPECT_EQ(FitTextWidth(*font, "AVB", 1, 1), 2);
    EXPECT_EQ(FitTextWidth(*font, "AVB", 1, 3), 6);
    EXPECT_EQ(FitTextWidth(*font, "A", 1, 1), 0);
    {
        Canvas canvas;
        tRect r = DrawTextFitted(canvas.Context(), *font, RGBAWhite(), "AVB", 0, 1, 12, 1);
        EXPECT_EQ(canvas.Row(2), "######..#");
        EXPECT_EQ(r.w, 12);
    }
    EXPECT_EQ(TruncateToWidth(*font, "AVB", 14), "AVB");
    EXPECT_EQ(TruncateToWidth(*font, "AVB", 10), "AV");
    EXPECT_EQ(TruncateToWidth(*font, "AVB", 9), "A");
    EXPECT_EQ(TruncateToWidth(*font, "AVB", 0), "");
    EXPECT_EQ(TruncateToWidth(*font, "<bold>AV", 10), "<bold>A");
}

TEST_F(FontTest, ScaledCopiesAndTheCapitalsBaseline) {
    std::unique_ptr<tFont> big = tFont::CreateScaled(*font, 2);
    EXPECT_EQ(big->lineHeight, 10);
    EXPECT_EQ(big->Kerning('A', 'V'), -4);
    EXPECT_EQ(TextExtent(big.get(), "AV").w, 20);
    Canvas canvas(RGBABlack(), 40, 12);
    DrawText(canvas.Context(), *big, RGBAWhite(), "AV", 0, 0);
    EXPECT_EQ(canvas.Row(1), "");
    EXPECT_EQ(canvas.Row(2), "######..######");
    EXPECT_EQ(canvas.Row(7), "######..######");
    EXPECT_EQ(canvas.Row(8), "");
    EXPECT_NE(ErrorOf([&] { tFont::CreateScaled(*font, 0); }), "");

    // "I" starts one row below the pen: every glyph moves up by one, B (already at 0) stays.
    FontBaselineFromI(*font);
    EXPECT_EQ(font->glyphs['A'].yOffset, 0);
    EXPECT_EQ(font->glyphs['B'].yOffset, 0);
}

TEST(DefaultFont, LoadsOnceAndFallsBackToAnEmptyFont) {
    TestMachine tm;
    SetDefaultFont(nullptr);
    {
        tLogMark mark;
        tFont& f = DefaultFont();
        EXPECT_FALSE(f.page);
        EXPECT_EQ(f.lineHeight, -1);
        EXPECT_TRUE(mark.Has("Could not load default font."));
    }
    SetDefaultFont(nullptr);
    tm.folder.Write("res/.keep", "");
    WriteProbe(tm, "res/font");
    EXPECT_EQ(DefaultFont().lineHeight, 5);
    EXPECT_EQ(&DefaultFont(), &DefaultFont());
    auto other = tFont::Create();
    tFont* replaced = other.get();
    SetDefaultFont(std::move(other));
    EXPECT_EQ(&DefaultFont(), replaced);
    SetDefaultFont(nullptr);
}
