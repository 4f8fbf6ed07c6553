// The textured-quad rasteriser (scan lines and the span fill of known quads), the paletted span
// and the alpha rows.
#include "engine/video/vepoly.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/video/vegraph32.h"

namespace {

// A 4 x 4 source whose pixel (x, y) is the number 0xFF000000 + 16 y + x + 1.
std::unique_ptr<tPage> Numbered(int32_t originX = 0, int32_t originY = 0) {
    auto p = tPage::CreateSize(4, 4, false);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) p->Row(y)[x] = 0xFF000000u + 16u * y + x + 1;
    p->SetOrigin(originX, originY);
    return p;
}

uint32_t Texel(int32_t x, int32_t y) { return 0xFF000000u + 16u * y + x + 1; }

// The target's pixels (x0..x0+w-1, y0..y0+h-1) as the numbers of their texels, 0 for black.
std::vector<std::vector<int>> Cells(const tPage& page, int x0, int y0, int w, int h) {
    std::vector<std::vector<int>> out(h, std::vector<int>(w));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out[y][x] = static_cast<int>(RGBAToLongWord(page.GetPixel(x0 + x, y0 + y)) & 0xFF);
    return out;
}

struct Recorder {
    std::vector<tRect> rects;
    static void Note(void* self, const tRect& r, uint8_t) { static_cast<Recorder*>(self)->rects.push_back(r); }
};

}  // namespace

TEST(ScanLines, RowsOfADiamondAndTheClockwiseTest) {
    tScanLines lines;
    std::array<tPoint, 4> diamond{tPoint{10, 5}, {15, 10}, {10, 15}, {5, 10}};
    std::array<int32_t, 4> u{0, 4 << 16, 4 << 16, 0}, v{0, 0, 4 << 16, 4 << 16};
    ASSERT_TRUE(lines.Setup(diamond, u, v, tRect{0, 0, 40, 40}));
    EXPECT_TRUE(lines.bounds.x == 5 && lines.bounds.y == 5 && lines.bounds.w == 11 && lines.bounds.h == 11);
    for (int32_t y = 5; y <= 15; y++) {
        int32_t half = 5 - (y < 10 ? 10 - y : y - 10);
        ASSERT_TRUE(lines.RowInUse(y));
        EXPECT_EQ(lines.Row(y).left, 10 - half) << y;
        EXPECT_EQ(lines.Row(y).right, 10 + half) << y;
    }
    EXPECT_FALSE(lines.RowInUse(4));
    EXPECT_FALSE(lines.RowInUse(16));
    // The ends carry the corners' coordinates: the top corner (0, 0), the right one (4, 0),
    // reached in whole 16.16 steps from the top (a few 1/65536 short).
    EXPECT_EQ(lines.Row(5).leftU, 0);
    EXPECT_NEAR(lines.Row(10).rightU, 4 << 16, 5);
    EXPECT_EQ(lines.Row(10).rightV, 0);

    // Rows limited to the clip; a quad wholly outside it has none.
    ASSERT_TRUE(lines.Setup(diamond, u, v, tRect{0, 8, 12, 4}));
    EXPECT_TRUE(lines.bounds.x == 5 && lines.bounds.y == 8 && lines.bounds.w == 7 && lines.bounds.h == 4);
    EXPECT_FALSE(lines.Setup(diamond, u, v, tRect{20, 20, 5, 5}));

    // Top-left, top-right, bottom-right turns clockwise on the screen.
    std::array<tPoint, 4> square{tPoint{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    std::array<tPoint, 4> mirrored{tPoint{0, 0}, {0, 4}, {4, 4}, {4, 0}};
    EXPECT_TRUE(lines.Setup(square, u, v, tRect{0, 0, 8, 8}));
    EXPECT_FALSE(lines.Setup(square, u, v, tRect{0, 0, 8, 8}, true));
    EXPECT_TRUE(lines.Setup(mirrored, u, v, tRect{0, 0, 8, 8}, true));
}

// Quads whose corners sit on pixel centres map the source texel for texel, mirrored, doubled.
TEST(PageQuad, KnownQuadsFillTheirSpansWithTheNearestTexels) {
    using Grid = std::vector<std::vector<int>>;
    struct Case {
        const char* what;
        std::array<tPoint, 4> points;
        Grid cells;  // at (10, 10)
    };
    const Case cases[] = {
        {"the same size",
         {tPoint{10, 10}, {13, 10}, {13, 13}, {10, 13}},
         {{1, 2, 3, 4}, {17, 18, 19, 20}, {33, 34, 35, 36}, {49, 50, 51, 52}}},
        {"mirrored left to right",
         {tPoint{13, 10}, {10, 10}, {10, 13}, {13, 13}},
         {{4, 3, 2, 1}, {20, 19, 18, 17}, {36, 35, 34, 33}, {52, 51, 50, 49}}},
        {"upside down",
         {tPoint{10, 13}, {13, 13}, {13, 10}, {10, 10}},
         {{49, 50, 51, 52}, {33, 34, 35, 36}, {17, 18, 19, 20}, {1, 2, 3, 4}}},
        {"twice the size",
         {tPoint{10, 10}, {17, 10}, {17, 17}, {10, 17}},
         {{1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4}, {17, 17, 18, 18, 19, 19, 20, 20},
          {17, 17, 18, 18, 19, 19, 20, 20}, {33, 33, 34, 34, 35, 35, 36, 36}, {33, 33, 34, 34, 35, 35, 36, 36},
          {49, 49, 50, 50, 51, 51, 52, 52}, {49, 49, 50, 50, 51, 51, 52, 52}}},
    };
    auto source = Numbered(-3, 5);
    for (const Case& c : cases) {
        auto target = tPage::CreateCleared(30, 30);
        Recorder rec;
        tDrawContext ctx = InitDrawContext(*target, dmCopy);
        ctx.dirtyBits = 2;
        ctx.dirty = tDirtyCallback{&Recorder::Note, &rec};
        DrawPageQuad(ctx, *source, tRect{-3, 5, 4, 4}, c.points);
        int n = static_cast<int>(c.cells.size());
        EXPECT_EQ(Cells(*target, 10, 10, n, n), c.cells) << c.what;
        // Nothing around it, and the callback hears the quad's rectangle once.
        EXPECT_EQ(Cells(*target, 9, 9, n + 2, 1), Grid(1, std::vector<int>(n + 2))) << c.what;
        EXPECT_EQ(Cells(*target, 10 + n, 10, 1, n), Grid(n, std::vector<int>(1))) << c.what;
        ASSERT_EQ(rec.rects.size(), 1u) << c.what;
        EXPECT_TRUE(rec.rects[0].x == 10 && rec.rects[0].y == 10 && rec.rects[0].w == n && rec.rects[0].h == n) << c.what;
    }
}

TEST(PageQuad, ClipOriginTintAndTexelsOffThePage) {
    auto source = Numbered();
    std::array<tPoint, 4> square{tPoint{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    // The context's origin moves the quad, its clip cuts it.
    {
        auto target = tPage::CreateCleared(20, 20);
        Recorder rec;
        tDrawContext ctx = InitDrawContext(*target, dmCopy);
        ctx.originX = 5;
        ctx.originY = 6;
        ctx.clip = tRect{6, 0, 20, 8};
        ctx.dirtyBits = 1;
        ctx.dirty = tDirtyCallback{&Recorder::Note, &rec};
        DrawPageQuad(ctx, *source, source->Rect(), square);
        EXPECT_EQ(Cells(*target, 5, 6, 5, 3),
                  (std::vector<std::vector<int>>{{0, 2, 3, 4, 0}, {0, 18, 19, 20, 0}, {0, 0, 0, 0, 0}}));
        ASSERT_EQ(rec.rects.size(), 1u);
        EXPECT_TRUE(rec.rects[0].x == 6 && rec.rects[0].y == 6 && rec.rects[0].w == 3 && rec.rects[0].h == 2);
    }
    // Tinted or blended rows go through the context and give what a blit gives.
    for (uint8_t mode : {dmCopy, dmBlend}) {
        auto viaQuad = tPage::CreateSize(8, 8, false), viaBlit = tPage::CreateSize(8, 8, false);
        viaQuad->Clear(MakeRGBA(10, 200, 30));
        viaBlit->Clear(MakeRGBA(10, 200, 30));
        auto half = Numbered();
        for (size_t i = 0; i < half->PixelCount(); i++) half->pixels[i] = (half->pixels[i] & 0xFFFFFFu) | 0x80000000u;
        tDrawContext q = CopyDrawContextTinted(InitDrawContext(*viaQuad, mode), MakeRGBA(128, 255, 64, 200));
        tDrawContext b = CopyDrawContextTinted(InitDrawContext(*viaBlit, mode), MakeRGBA(128, 255, 64, 200));
        DrawPageQuad(q, *half, half->Rect(), {tPoint{2, 2}, {5, 2}, {5, 5}, {2, 5}});
        DrawPage(b, *half, half->Rect(), tPoint{2, 2});
        for (size_t i = 0; i < 64; i++) ASSERT_EQ(viaQuad->pixels[i], viaBlit->pixels[i]) << int(mode) << " at " << i;
    }
    // A source rectangle reaching off the page takes the page's outside colour there.
    {
        auto target = tPage::CreateCleared(8, 8);
        DrawPageQuad(InitDrawContext(*target, dmCopy), *source, tRect{2, 2, 4, 4}, square);
        EXPECT_EQ(target->Row(0)[0], Texel(2, 2));
        EXPECT_EQ(target->Row(1)[1], Texel(3, 3));
        EXPECT_EQ(target->Row(0)[2], 0xFFFF00FFu);
        EXPECT_EQ(target->Row(3)[3], 0xFFFF00FFu);
    }
    // Nothing to draw: no page, an empty source, mode none, a source beyond 16 bits.
    auto target = tPage::CreateCleared(8, 8);
    tDrawContext none = InitDrawContext(*target, dmNone);
    DrawPageQuad(none, *source, source->Rect(), square);
    DrawPageQuad(InitDrawContext(*target, dmCopy), *source, tRect{0, 0, 0, 4}, square);
    DrawPageQuad(InitDrawContext(*target, dmCopy), *source, tRect{32767, 0, 4, 4}, square);
    DrawPageQuad(tDrawContext{}, *source, source->Rect(), square);
    for (size_t i = 0; i < 64; i++) ASSERT_EQ(target->pixels[i], 0xFF000000u);
}

TEST(Spans, PalettedSpanSteppsThroughTheTexture) {
    std::vector<uint8_t> texture(128 * 4);
    for (size_t i = 0; i < texture.size(); i++) texture[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint32_t> palette(256);
    for (size_t i = 0; i < 256; i++) palette[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203u);
    std::vector<uint32_t> out(6, 0);
    // From texel (1.5, 0.25), u by 1.5 and v by 0.5 per pixel.
    DrawPalettedSpan(out.data(), texture.data(), palette.data(), 5, 0x8000, 0x18000, 0x4000, 0x18000);
    const int texels[5][2] = {{1, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 2}};
    for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], palette[texture[texels[i][1] * 128 + texels[i][0]]]) << i;
    EXPECT_EQ(out[5], 0u);
}

TEST(Spans, AlphaRowsMatchByteByByteAtEveryLengthAndOffset) {
    std::vector<uint32_t> pixels(40);
    uint32_t seed = 99;
    for (uint32_t& p : pixels) p = seed = seed * 1664525u + 1013904223u;
    for (int32_t offset = 0; offset < 3; offset++)
        for (int32_t count = 0; count <= 33; count++) {
            std::vector<uint8_t> bytes(40, 0xAB);
            ExtractAlpha(pixels.data() + offset, bytes.data() + offset, count);
            for (int32_t i = 0; i < 40; i++) {
                uint8_t want = i >= offset && i < offset + count ? static_cast<uint8_t>(pixels[i] >> 24) : 0xAB;
                ASSERT_EQ(bytes[i], want) << "offset " << offset << " count " << count << " at " << i;
            }
        }
}
