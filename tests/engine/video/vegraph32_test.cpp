/*
 * Checks 32-bit page drawing and the page types by painting small pages and comparing stored
 * pixels with values worked out by hand. Most drawing tests follow one path: build a page, make a
 * context with InitDrawContext, change its clip, origin, tint or backend, draw, then read the page
 * back. Filled and Noise supply the pages, ExpectValueError checks refusals, and Recorder collects
 * what the dirty callback reports. BackendsAgree has no expected pixels of its own: it compares
 * dbREF with dbMMX, so the exact arithmetic rests on the tests with literal values. Further tests
 * cover resizing, sampling, colour spaces and the memory layout of 8-bit pages.
 */
#include "engine/video/vegraph32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/video/vegraph16.h"
#include "engine/video/vegraph8.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

uint32_t Word(int r, int g, int b, int a) { return RGBAToLongWord(MakeRGBA(r, g, b, a)); }

std::unique_ptr<tPage> Filled(int w, int h, RGBA c) {
    auto p = tPage::CreateSize(w, h, false);
    p->Clear(c);
    return p;
}

// Fills the page with raw words from a seeded sequence, so alpha varies as much as the colours do.
// The unsigned arithmetic wraps by definition, which makes the same size and seed give the same
// page on each run; BackendsAgree relies on that for its two starting pages.
std::unique_ptr<tPage> Noise(int w, int h, uint32_t seed) {
    auto p = tPage::CreateSize(w, h, false);
    for (size_t i = 0; i < p->PixelCount(); i++) {
        seed = seed * 1664525u + 1013904223u;
        p->pixels[i] = seed;
    }
    return p;
}

// Passes only if f throws tValueError with exactly this message. Returning normally reaches
// ADD_FAILURE, and an exception of an unrelated type is not caught here, so it leaves the helper
// and fails the test.
template <class F>
void ExpectValueError(F f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, wanted: " << message;
    } catch (const tValueError& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// Note is static because the callback is a plain function paired with a void pointer, and that
// pointer must be the Recorder itself. Each call appends to both vectors, so rects[i] and bits[i]
// belong to the same report. The Recorder has to outlive the drawing done through the context.
struct Recorder {
    std::vector<tRect> rects;
    std::vector<uint8_t> bits;
    static void Note(void* self, const tRect& r, uint8_t b) {
        static_cast<Recorder*>(self)->rects.push_back(r);
        static_cast<Recorder*>(self)->bits.push_back(b);
    }
};

// The mode table with solid colours: each row one fill of one pixel over a known destination.
TEST(DrawContext, SolidModesAndTint) {
    TestMachine tm;
    // One fill: colour is first multiplied by tint, then combined with dest according to mode, and
    // want is the exact stored word. A white tint leaves the colour as it is.
    struct Case {
        const char* what;
        uint8_t mode;
        uint32_t dest, colour, tint, want;
    };
    const uint32_t dest = Word(100, 200, 0, 255);
    const uint32_t white = 0xFFFFFFFFu;
    // Products are divided by 255 and rounded. Blend red is (200*128 + 100*127)/255 = 150, and
    // alpha blends the same way: (128*128 + 255*127)/255 = 191. Premultiplied adds the colour
    // unscaled: 50 + 100*127/255 = 100, while 250 + 50 stops at 255. Premultiplying scales the
    // colour first: 200*128/255 = 100, plus 50 is 150. With a tint of alpha 128 in premultiplied
    // mode, the tint itself becomes 128 in each channel, turning 200 into 100 before the same sum.
    const std::vector<Case> cases = {
        {"blend", dmBlend, dest, Word(200, 0, 100, 128), white, Word(150, 100, 50, 191)},
        {"blend, alpha 0 draws nothing", dmBlend, dest, Word(200, 0, 100, 0), white, dest},
        {"blend, alpha 255 copies", dmBlend, dest, Word(1, 2, 3, 255), white, Word(1, 2, 3, 255)},
        {"premultiplied", dmPremultiplied, dest, Word(50, 20, 10, 128), white, Word(100, 120, 10, 255)},
        {"premultiplied saturates", dmPremultiplied, dest, Word(250, 200, 10, 128), white, Word(255, 255, 10, 255)},
        {"premultiplied, alpha 0 draws nothing", dmPremultiplied, dest, Word(50, 20, 10, 0), white, dest},
        {"premultiplying", dmPremultiply, dest, Word(200, 100, 50, 128), white, Word(150, 150, 25, 255)},
        {"copy", dmCopy, dest, Word(7, 8, 9, 10), white, Word(7, 8, 9, 10)},
        {"copy, tinted", dmCopy, dest, Word(200, 100, 50, 255), Word(128, 255, 0, 255), Word(100, 100, 0, 255)},
        {"premultiplied, tint premultiplied first", dmPremultiplied, dest, Word(200, 100, 50, 255),
         Word(255, 255, 255, 128), Word(150, 150, 25, 255)},
        {"tint turns alpha to 0", dmBlend, dest, Word(200, 100, 50, 255), Word(255, 255, 255, 0), dest},
        {"mode 0", dmNone, dest, Word(1, 2, 3, 255), white, dest},
    };
    for (tDrawBackend be : {dbREF, dbMMX}) {
        for (const Case& c : cases) {
            // A fresh page for each case and backend, since the fill overwrites the destination
            // the next case starts from.
            auto page = Filled(1, 1, RGBAFromLongWord(c.dest));
            tDrawContext ctx = InitDrawContext(*page, c.mode);
            ctx.backend = be;
            ctx.tint = RGBAFromLongWord(c.tint);
            FillRect(ctx, MakeRect(0, 0, 1, 1), RGBAFromLongWord(c.colour));
            EXPECT_EQ(page->pixels[0], c.want) << c.what << " backend " << int(be);
        }
    }
}

// PlotPixel rounds differently from the fills, so the two must not be merged without changing
// pixels. Red is 200*128/256 = 100 plus 100*127/256 = 49, giving 149 where FillRect gives 150.
TEST(DrawContext, SinglePixelBlendRule) {
    TestMachine tm;
    auto page = Filled(2, 1, MakeRGBA(100, 200, 0, 64));
    tDrawContext ctx = InitDrawContext(*page, dmBlend);
    PlotPixel(ctx, tPoint{0, 0}, MakeRGBA(200, 0, 100, 128));
    // Each product divided by 256 on its own; alpha 128 OR 64.
    EXPECT_EQ(page->pixels[0], Word(149, 99, 50, 192));
    EXPECT_EQ(page->pixels[1], Word(100, 200, 0, 64));
}

// The alpha decision is made for each source pixel and not once for the whole blit: one row holds
// a pixel to mix, one to skip and one to copy. The mixed pixel gives the same 150, 100, 50, 191 as
// the solid fill.
TEST(DrawContext, BlitModesPerSourcePixel) {
    TestMachine tm;
    auto src = tPage::CreateSize(3, 1, false);
    src->pixels[0] = Word(200, 0, 100, 128);
    src->pixels[1] = Word(9, 9, 9, 0);
    src->pixels[2] = Word(1, 2, 3, 255);
    for (tDrawBackend be : {dbREF, dbMMX}) {
        auto page = Filled(3, 1, MakeRGBA(100, 200, 0, 255));
        tDrawContext ctx = InitDrawContext(*page, dmBlend);
        ctx.backend = be;
        DrawPage(ctx, *src, src->Rect(), tPoint{0, 0});
        EXPECT_EQ(page->pixels[0], Word(150, 100, 50, 191));
        EXPECT_EQ(page->pixels[1], Word(100, 200, 0, 255));
        EXPECT_EQ(page->pixels[2], Word(1, 2, 3, 255));
    }
}

// Every drawing operation clips to the clip rectangle, applies the context origin and reports
// the clipped rectangle to the callback with the dirty bits; nothing drawn, no call.
TEST(DrawContext, ClipOriginAndDirtyCallback) {
    TestMachine tm;
    auto page = Filled(16, 16, RGBABlack());
    page->SetOrigin(-4, 0);  // stored pixels cover x -4..11
    Recorder rec;
    tDrawContext ctx = InitDrawContext(*page, dmCopy);
    ctx.clip = MakeRect(0, 2, 8, 8);
    ctx.originX = 2;
    ctx.originY = 1;
    ctx.dirtyBits = 3;
    ctx.dirty = tDirtyCallback{Recorder::Note, &rec};
    const RGBA red = MakeRGBA(255, 0, 0, 255);

    FillRect(ctx, MakeRect(-5, -5, 10, 10), red);  // page -3..6 x -4..5, clipped to 0..6 x 2..5
    ASSERT_EQ(rec.rects.size(), 1u);
    EXPECT_EQ(rec.rects[0].x, 0);
    EXPECT_EQ(rec.rects[0].y, 2);
    EXPECT_EQ(rec.rects[0].w, 7);
    EXPECT_EQ(rec.rects[0].h, 4);
    EXPECT_EQ(rec.bits[0], 3);
    // Counting the painted pixels complements the position check: the loop proves that nothing
    // lies outside the reported rectangle, and 7 * 4 = 28 proves that it is completely filled.
    int painted = 0;
    for (int y = 0; y < 16; y++)
        for (int x = -4; x < 12; x++)
            if (RGBAEqual(page->GetPixel(x, y), red)) {
                painted++;
                EXPECT_TRUE(x >= 0 && x <= 6 && y >= 2 && y <= 5) << x << "," << y;
            }
    EXPECT_EQ(painted, 28);

    // These four draws miss the clip and must not add a report. The pixel is the closest case: -3
    // plus the origin 2 is page x -1, which the page stores but the clip, starting at x 0,
    // excludes.
    FillRect(ctx, MakeRect(20, 20, 5, 5), red);
    PlotPixel(ctx, tPoint{-3, 4}, red);
    DrawLine(ctx, tPoint{-20, 0}, tPoint{-10, 5}, red);
    FillDisc(ctx, tPoint{40, 40}, 3, red);
    FillRect(ctx, MakeRect(1, 3, 2, 2), MakeRGBA(255, 0, 0, 0));  // blend-free copy of alpha 0 still draws
    EXPECT_EQ(rec.rects.size(), 2u);
    ctx.mode = dmBlend;
    FillRect(ctx, MakeRect(1, 3, 2, 2), MakeRGBA(255, 0, 0, 0));  // alpha 0 in blend: nothing
    EXPECT_EQ(rec.rects.size(), 2u);

    // Without dirty bits the callback stays silent even though this opaque fill does paint, so the
    // count remains 2.
    ctx.dirtyBits = 0;
    FillRect(ctx, MakeRect(1, 3, 2, 2), red);
    EXPECT_EQ(rec.rects.size(), 2u);
}

TEST(Page, PixelsOutsideAndOrigin) {
    TestMachine tm;
    auto page = Filled(4, 3, MakeRGBA(1, 2, 3, 4));
    // The origin names the coordinates of the first stored pixel, so this 4x3 page covers x 10..13
    // and y 20..22. The reads at x 14 and y 23 are each one step past the edge and return
    // outsideColour, which is magenta until it is set.
    page->SetOrigin(10, 20);
    EXPECT_TRUE(RGBAEqual(page->GetPixel(10, 20), MakeRGBA(1, 2, 3, 4)));
    EXPECT_TRUE(RGBAEqual(page->GetPixel(0, 0), MakeRGBA(255, 0, 255, 255)));
    EXPECT_TRUE(RGBAEqual(page->GetPixel(14, 20), MakeRGBA(255, 0, 255, 255)));
    page->outsideColour = MakeRGBA(0, 9, 0, 9);
    EXPECT_TRUE(RGBAEqual(page->GetPixel(10, 23), MakeRGBA(0, 9, 0, 9)));
    page->PutPixel(13, 22, MakeRGBA(5, 5, 5, 5));
    page->PutPixel(14, 22, MakeRGBA(6, 6, 6, 6));  // outside: nothing
    // (13, 22) is the last pixel: row 2 of 4 pixels plus column 3 is index 11.
    EXPECT_EQ(page->pixels[11], Word(5, 5, 5, 5));
    // A default page has no pixels at all, so even (0, 0) counts as outside and gives the magenta
    // default.
    EXPECT_EQ(tPage().GetPixel(0, 0).r, 255);
}

TEST(Page, ResizeCloneHalveScaleFit) {
    TestMachine tm;
    auto page = Noise(8, 6, 1);
    auto clone = page->Clone();
    EXPECT_EQ(std::memcmp(clone->pixels, page->pixels, 8 * 6 * 4), 0);
    EXPECT_NE(clone->pixels, page->pixels);

    // Resizing keeps the overlapping top-left part and fills new columns with opaque black. Rows
    // are compared one by one because the clone is now 10 wide and the source 8, so their rows no
    // longer start at the same offsets.
    clone->Resize(10, 3);
    EXPECT_EQ(clone->width, 10);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(std::memcmp(clone->Row(y), page->Row(y), 8 * 4), 0);
        EXPECT_EQ(clone->Row(y)[9], 0xFF000000u);
    }

    // Only the left 2x2 block is set, at indexes 0, 1, 4 and 5 of a 4-wide page, and only its
    // result is checked. Each channel is the sum plus 2, divided by 4 and cut: red 260/4 = 65,
    // green 9/4 = 2, blue 13/4 = 3.
    auto flat = tPage::CreateSize(4, 2, false);
    uint32_t quad[4] = {Word(0, 0, 0, 0), Word(1, 1, 1, 1), Word(2, 2, 2, 2), Word(255, 4, 8, 255)};
    flat->pixels[0] = quad[0];
    flat->pixels[1] = quad[1];
    flat->pixels[4] = quad[2];
    flat->pixels[5] = quad[3];
    auto half = flat->HalfSize();
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(half->height, 1);
    EXPECT_EQ(half->pixels[0], Word((0 + 1 + 2 + 255 + 2) / 4, (0 + 1 + 2 + 4 + 2) / 4, 3, 65));
    ExpectValueError([&] { Noise(6, 2, 1)->HalfSize(); }, "Width must divide 4");

    // Scaling repeats pixels, so a target pixel maps back by whole division: row 5/3 = 1 and
    // column 23/3 = 7.
    auto big = page->ScaleUp(3);
    EXPECT_EQ(big->width, 24);
    EXPECT_EQ(big->Row(5)[23], page->Row(1)[7]);

    auto fitted = page->Fitted(3, 2);
    EXPECT_EQ(fitted->width, 3);
    EXPECT_EQ(fitted->height, 2);
    // The 2x2 minimum holds for the source, here 1 wide, as well as for the requested size, here 0
    // wide.
    ExpectValueError([&] { Noise(1, 5, 1)->Fitted(2, 2); }, "fitted: a page under 2x2");
    ExpectValueError([&] { page->Fitted(0, 2); }, "fitted: a page under 2x2");
}

TEST(Page, SampleBilinearWeights) {
    TestMachine tm;
    auto page = tPage::CreateSize(2, 2, false);
    page->pixels[0] = Word(0, 0, 0, 255);
    page->pixels[1] = Word(255, 0, 0, 255);
    page->pixels[2] = Word(0, 255, 0, 255);
    page->pixels[3] = Word(255, 255, 0, 255);
    // Sample coordinates are in 1/256 of a pixel, so 128 lies halfway between the two columns.
    // Results are rounded: 255*128/256 = 127.5 gives 128, and 255*64/256 = 63.75 gives 64.
    EXPECT_EQ(page->SampleBilinear(128, 0).r, 128);
    EXPECT_EQ(page->SampleBilinear(64, 0).r, 64);
    RGBA mid = page->SampleBilinear(128, 128);
    EXPECT_EQ(mid.r, 128);
    EXPECT_EQ(mid.g, 128);
    EXPECT_TRUE(RGBAEqual(page->SampleBilinear(-1000, 5000), page->GetPixel(0, 1)));  // clamped
}

TEST(Page, ColourSpacesRoundTrip) {
    TestMachine tm;
    auto page = Noise(64, 64, 7);
    auto original = page->Clone();
    // Conversions go only between space 0 and one other space: from 1 straight to 2 is refused, so
    // a caller has to return to 0 first.
    page->ConvertColourSpace(1);
    EXPECT_EQ(page->colourSpace, 1);
    // Green and blue minus red.
    RGBA o = RGBAFromLongWord(original->pixels[5]), c = RGBAFromLongWord(page->pixels[5]);
    EXPECT_EQ(c.r, o.r);
    // The difference wraps within a byte, which is what makes it reversible: green 10 with red 200
    // is stored as 66, and 66 + 200 wraps back to 10.
    EXPECT_EQ(c.g, static_cast<uint8_t>(o.g - o.r));
    EXPECT_EQ(c.b, static_cast<uint8_t>(o.b - o.r));
    ExpectValueError([&] { page->ConvertColourSpace(2); }, "Invalid color space conversion");
    page->ConvertColourSpace(0);
    EXPECT_EQ(std::memcmp(page->pixels, original->pixels, 64 * 64 * 4), 0);

    page->ConvertColourSpace(2);
    // Grey stays grey: neutral chroma at 128, luma = the grey level.
    auto grey = Filled(1, 1, MakeRGBA(90, 90, 90, 7));
    grey->ConvertColourSpace(2);
    // In space 2 the green byte holds the luma, red and blue hold the chroma, and alpha passes
    // through unchanged. The noise page around this check must still come back bit for bit, so the
    // conversion may not lose anything to rounding.
    EXPECT_EQ(grey->pixels[0], Word(128, 90, 128, 7));
    page->ConvertColourSpace(0);
    EXPECT_EQ(std::memcmp(page->pixels, original->pixels, 64 * 64 * 4), 0);
    ExpectValueError([&] { page->ConvertColourSpace(3); }, "Invalid color space conversion");
}

// Where lines, triangles and discs put their pixels.
TEST(DrawContext, PixelRulesOfShapes) {
    TestMachine tm;
    // Counts pixels whose red is not 0, so shapes must be drawn with some red on a clear page.
    // Cells are given in page coordinates, origin included, to match the coordinates passed to the
    // draw calls; cells may be null when only the number matters.
    auto count = [](const tPage& p, std::vector<std::pair<int, int>>* cells) {
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++)
                if (p.GetPixel(x + p.originX, y + p.originY).r != 0) {
                    n++;
                    if (cells) cells->push_back({x + p.originX, y + p.originY});
                }
        return n;
    };
    struct LineCase {
        tPoint a, b;
        std::vector<std::pair<int, int>> want;
    };
    // The longer axis steps one pixel at a time and the other is rounded, with halves going away
    // from the start: towards (4, 2), y is 0.5 at x 1 and becomes 1; towards (-4, -2), y is -0.5
    // at x -1 and becomes -1. A single-point line still draws its pixel, and the long one is cut
    // to the page's x -8..7.
    const std::vector<LineCase> lines = {
        {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {{0, 0}, {-4, -2}, {{-4, -2}, {-3, -2}, {-2, -1}, {-1, -1}, {0, 0}}},
        {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {{2, 2}, {2, 2}, {{2, 2}}},
        {{-100, 1}, {100, 1}, {{-8, 1}, {-7, 1}, {-6, 1}, {-5, 1}, {-4, 1}, {-3, 1}, {-2, 1}, {-1, 1},
                               {0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1}}},
    };
    for (const LineCase& c : lines) {
        auto page = Filled(16, 16, RGBAClear());
        page->SetOrigin(-8, -8);
        DrawLine(InitDrawContext(*page, dmCopy), c.a, c.b, MakeRGBA(255, 0, 0, 255));
        std::vector<std::pair<int, int>> cells;
        count(*page, &cells);
        std::sort(cells.begin(), cells.end(), [](auto l, auto r) { return l.second != r.second ? l.second < r.second : l.first < r.first; });
        auto want = c.want;
        std::sort(want.begin(), want.end(), [](auto l, auto r) { return l.second != r.second ? l.second < r.second : l.first < r.first; });
        EXPECT_EQ(cells, want) << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
    }

    // Pixel centres inside: 3 + 2 + 1 pixels.
    auto tri = Filled(8, 8, RGBAClear());
    // A centre exactly on the slanted edge is left out: in row 0 the centres 0.5, 1.5 and 2.5 are
    // inside, while (3.5, 0.5) lies on the line x + y = 4.
    FillTriangle(InitDrawContext(*tri, dmCopy), V2D{0, 0}, V2D{4, 0}, V2D{0, 4}, MakeRGBA(255, 0, 0, 255));
    EXPECT_EQ(count(*tri, nullptr), 6);

    // Two triangles sharing a diagonal cover the square once: an added colour never doubles.
    auto square = Filled(8, 8, RGBAClear());
    // Premultiplied mode with alpha 1 adds up almost fully, so a pixel covered by both triangles
    // would show about 20 instead of 10, and one missed along the diagonal would stay 0 and lower
    // the count.
    tDrawContext add = InitDrawContext(*square, dmPremultiplied);
    FillTriangle(add, V2D{1, 1}, V2D{5.5f, 1}, V2D{5.5f, 5}, MakeRGBA(10, 0, 0, 1));
    FillTriangle(add, V2D{1, 1}, V2D{5.5f, 5}, V2D{1, 5}, MakeRGBA(10, 0, 0, 1));
    int tens = 0;
    for (size_t i = 0; i < square->PixelCount(); i++) {
        RGBA p = RGBAFromLongWord(square->pixels[i]);
        EXPECT_TRUE(p.r == 0 || p.r == 10) << i;
        tens += p.r == 10;
    }
    EXPECT_EQ(tens, 4 * 4);  // centres 1.5..4.5 across (5.5 is the edge), 1.5..4.5 down

    auto disc = Filled(12, 12, RGBAClear());
    FillDisc(InitDrawContext(*disc, dmCopy), tPoint{5, 5}, 2, MakeRGBA(255, 0, 0, 255));
    // Row widths from top to bottom. One row off the centre the half-width is the square root of
    // 3, about 1.73, and counts as 2, so those rows are as wide as the middle one.
    EXPECT_EQ(count(*disc, nullptr), 1 + 5 + 5 + 5 + 1);

    auto outline = Filled(8, 8, RGBAClear());
    FillRect(InitDrawContext(*outline, dmCopy), MakeRect(0, 0, 8, 8), RGBAClear());
    DrawRectOutline(InitDrawContext(*outline, dmPremultiplied), MakeRect(1, 1, 5, 4), MakeRGBA(10, 0, 0, 1));
    int edge = 0;
    for (size_t i = 0; i < outline->PixelCount(); i++) {
        uint8_t r = RGBAFromLongWord(outline->pixels[i]).r;
        EXPECT_TRUE(r == 0 || r == 10);  // corners drawn once
        edge += r == 10;
    }
    EXPECT_EQ(edge, 5 + 5 + 2 + 2);
}

TEST(DrawContext, StretchRules) {
    TestMachine tm;
    auto src = tPage::CreateSize(3, 1, false);
    src->pixels[0] = Word(10, 0, 0, 255);
    src->pixels[1] = Word(20, 0, 0, 255);
    src->pixels[2] = Word(30, 0, 0, 255);
    src->SetOrigin(5, 5);
    auto page = Filled(5, 2, RGBABlack());
    tDrawContext ctx = InitDrawContext(*page, dmCopy);
    DrawPageToRect(ctx, *src, src->Rect(), MakeRect(0, 0, 5, 2));
    // The nearest filter samples at target pixel centres: (x + 0.5) * 3/5 gives 0.3, 0.9, 1.5, 2.1
    // and 2.7, hence source columns 0, 0, 1, 2, 2. Sampling at left edges would give 20 at x 3.
    const int want[5] = {10, 10, 20, 30, 30};
    for (int x = 0; x < 5; x++) {
        EXPECT_EQ(page->GetPixel(x, 0).r, want[x]) << x;
        EXPECT_EQ(page->GetPixel(x, 1).r, want[x]) << x;
    }
    // Grey: 256 gives the luma, alpha kept; 0 changes nothing.
    auto colour = Filled(1, 1, MakeRGBA(200, 100, 0, 77));
    auto out = Filled(1, 1, RGBABlack());
    DrawPageToRectGrey(InitDrawContext(*out, dmCopy), *colour, 256, colour->Rect(), MakeRect(0, 0, 1, 1));
    // The 77 here is the weight of red and has nothing to do with the pixel's alpha of 77. The sum
    // is 15400 + 15000 + 128 = 30528, and shifting by 8 gives 119.
    int luma = (77 * 200 + 150 * 100 + 128) >> 8;
    EXPECT_EQ(out->pixels[0], Word(luma, luma, luma, 77));

    tDrawContext bilinear = ctx;
    bilinear.filter = 1;
    ExpectValueError([&] { DrawPageToRectGrey(ctx, *src, 257, src->Rect(), MakeRect(0, 0, 2, 2)); },
                     "Grey 257 is outside 0..256");
    ExpectValueError([&] { DrawPageToRectGrey(ctx, *src, -1, src->Rect(), MakeRect(0, 0, 2, 2)); },
                     "Grey -1 is outside 0..256");
    ExpectValueError([&] { DrawPageToRectGrey(bilinear, *src, 1, src->Rect(), MakeRect(0, 0, 2, 2)); },
                     "a grey stretch needs the nearest filter");
    // The refusal concerns bilinear stretching in the two premultiplying modes on these backends;
    // BackendsAgree runs the same modes through dbMMX with the nearest filter. The dbREF call
    // after the loop must simply not throw.
    for (uint8_t mode : {dmPremultiply, dmPremultiplied})
        for (tDrawBackend be : {dbASM, dbMMX}) {
            tDrawContext layered = CopyDrawContext(bilinear, mode);
            layered.backend = be;
            ExpectValueError([&] { DrawPageToRect(layered, *src, src->Rect(), MakeRect(0, 0, 2, 2)); },
                             "alpha layers require pixel-sized images; scale assets before drawing");
        }
    tDrawContext reference = CopyDrawContext(bilinear, dmPremultiplied);
    reference.backend = dbREF;
    DrawPageToRect(reference, *src, src->Rect(), MakeRect(0, 0, 2, 2));
}

TEST(DrawContext, PageOntoItself) {
    TestMachine tm;
    auto page = Noise(20, 20, 3);
    auto copy = page->Clone();
    tDrawContext ctx = InitDrawContext(*page, dmCopy);
    // Source and target overlap, so a plain forward copy would overwrite (3, 2) with the pixel
    // from (0, 0) before reading it. The expected page is drawn from a separate clone, where no
    // such overlap exists.
    DrawPage(ctx, *page, MakeRect(0, 0, 12, 12), tPoint{3, 2});
    tDrawContext expect = InitDrawContext(*copy, dmCopy);
    auto source = copy->Clone();
    DrawPage(expect, *source, MakeRect(0, 0, 12, 12), tPoint{3, 2});
    EXPECT_EQ(std::memcmp(page->pixels, copy->pixels, 20 * 20 * 4), 0);
}

// Every drawing routine through dbREF and dbMMX on the same page gives the same pixels, in
// every mode, tinted and not, with odd widths, clipping and origins.
TEST(DrawContext, BackendsAgree) {
    TestMachine tm;
    auto source = Noise(13, 11, 99);
    source->SetOrigin(-2, 3);
    // The alphas take in the special cases 0 and 255, the smallest visible value 1 and an ordinary
    // one, since a backend may handle each on its own path.
    const RGBA colours[] = {MakeRGBA(200, 100, 50, 180), MakeRGBA(9, 250, 33, 255), MakeRGBA(1, 2, 3, 0),
                            MakeRGBA(255, 255, 255, 1)};
    using tRoutine = std::function<void(const tDrawContext&)>;
    // Each entry draws through whatever context it is given, so one loop can run them all. The
    // page routines capture source by reference, which therefore has to live as long as this list.
    std::vector<std::pair<const char*, tRoutine>> routines;
    for (const RGBA& col : colours) {
        routines.push_back({"FillRect", [col](const tDrawContext& c) { FillRect(c, MakeRect(-3, 1, 30, 9), col); }});
        routines.push_back({"HLine", [col](const tDrawContext& c) { HLine(c, tPoint{1, 4}, 29, col); }});
        routines.push_back({"VLine", [col](const tDrawContext& c) { VLine(c, tPoint{5, -4}, 40, col); }});
        // Both end orders are tried, so the backends must also agree on a span whose first end
        // lies right of its second.
        routines.push_back({"FillSpan", [col](const tDrawContext& c) { FillSpan(c, 30, 2, 6, col); FillSpan(c, 2, 30, 7, col); }});
        routines.push_back({"DrawRectOutline", [col](const tDrawContext& c) { DrawRectOutline(c, MakeRect(2, 3, 19, 13), col); }});
        routines.push_back({"FillDisc", [col](const tDrawContext& c) { FillDisc(c, tPoint{12, 10}, 9, col); }});
        routines.push_back({"PlotPixel", [col](const tDrawContext& c) { PlotPixel(c, tPoint{7, 7}, col); }});
        routines.push_back({"DrawLine", [col](const tDrawContext& c) { DrawLine(c, tPoint{-5, 2}, tPoint{33, 19}, col); }});
        routines.push_back({"FillTriangle", [col](const tDrawContext& c) {
                                FillTriangle(c, V2D{0.3f, 1.7f}, V2D{27.5f, 8.2f}, V2D{9.9f, 22.1f}, col);
                            }});
    }
    routines.push_back({"DrawPage", [&](const tDrawContext& c) { DrawPage(c, *source, MakeRect(-1, 4, 11, 9), tPoint{3, 2}); }});
    routines.push_back({"DrawPageAt", [&](const tDrawContext& c) { DrawPageAt(c, *source, tPoint{20, -1}); }});
    routines.push_back({"DrawPageToRect", [&](const tDrawContext& c) {
                            DrawPageToRect(c, *source, MakeRect(-2, 3, 13, 11), MakeRect(-3, 2, 31, 17));
                        }});
    routines.push_back({"DrawPageToRectGrey", [&](const tDrawContext& c) {
                            if (c.filter == 0) DrawPageToRectGrey(c, *source, 100, MakeRect(0, 4, 7, 5), MakeRect(1, 1, 9, 22));
                        }});
    const RGBA tints[] = {RGBAWhite(), MakeRGBA(200, 90, 255, 170)};
    int compared = 0;
    for (const auto& [name, routine] : routines)
        for (uint8_t mode : {dmNone, dmCopy, dmBlend, dmPremultiply, dmPremultiplied})
            for (const RGBA& tint : tints)
                for (uint8_t filter : {0, 1}) {
                    // dbMMX throws for a bilinear DrawPageToRect in these modes, as StretchRules
                    // checks, so there would be nothing to compare.
                    if (filter && (mode == dmPremultiply || mode == dmPremultiplied)) continue;
                    std::unique_ptr<tPage> pages[2] = {Noise(29, 23, 5), Noise(29, 23, 5)};
                    for (int i = 0; i < 2; i++) {
                        pages[i]->SetOrigin(1, -1);
                        tDrawContext c = InitDrawContext(*pages[i], mode);
                        c.backend = i == 0 ? dbREF : dbMMX;
                        c.tint = tint;
                        c.filter = filter;
                        c.originX = 2;
                        c.originY = -1;
                        // The clip is smaller than the page, which covers x 1..29 and y -1..21,
                        // and leaves a margin on each side. As the whole page is compared, a write
                        // outside the clip by just one backend shows up as well.
                        c.clip = MakeRect(2, 0, 25, 20);
                        routine(c);
                    }
                    ASSERT_EQ(std::memcmp(pages[0]->pixels, pages[1]->pixels, 29 * 23 * 4), 0)
                        << name << " mode " << int(mode) << " tint " << RGBAToLongWord(tint) << " filter " << int(filter);
                    compared++;
                }
    EXPECT_GT(compared, 0);
}

TEST(DrawContext, InitAndCopies) {
    TestMachine tm;
    auto page = Filled(7, 5, RGBABlack());
    page->SetOrigin(3, 4);
    tDrawContext c = InitDrawContext(*page, dmBlend);
    EXPECT_EQ(c.page, page.get());
    // The initial clip is the whole page in its own coordinates, so it starts at the page's origin
    // and not at 0, 0.
    EXPECT_EQ(c.clip.x, 3);
    EXPECT_EQ(c.clip.y, 4);
    EXPECT_EQ(c.clip.w, 7);
    EXPECT_EQ(c.clip.h, 5);
    EXPECT_EQ(c.backend, dbMMX);  // the build's tier is MMX
    EXPECT_TRUE(RGBAEqual(c.tint, RGBAWhite()));
    EXPECT_EQ(CopyDrawContext(c, dmCopy).mode, dmCopy);
    EXPECT_EQ(CopyDrawContextTinted(c, MakeRGBA(1, 2, 3, 4)).tint.g, 2);
    EXPECT_EQ(CopyDrawContextTinted(c, MakeRGBA(1, 2, 3, 4)).mode, dmBlend);
}

TEST(Page8, BorderLayoutAndStagger) {
    TestMachine tm;
    auto a = tPage8::Create(10, 4, 3, 0x5A);
    // A row is 8 bytes of left border, 10 pixels and 3 of right border, 21 in all, rounded up to a
    // multiple of 8: 24. The first pixel follows 3 border rows and the left border, at 3*24 + 8 =
    // 80.
    EXPECT_EQ(a->pitch, (10 + 8 + 3 + 7) & ~7);
    EXPECT_EQ(a->pixels - a->block.get(), 3 * a->pitch + 8);
    auto base = reinterpret_cast<uintptr_t>(a->block.get());
    auto next = tPage8::Create(4, 4);
    auto nb = reinterpret_cast<uintptr_t>(next->block.get());
    EXPECT_EQ(base % 1024, 0u);
    // Blocks start on 1024-byte boundaries, and each new one takes the next of the four such slots
    // within 4096 bytes. Adding 4 keeps the unsigned difference from going below zero: slot 3
    // followed by slot 0 gives (0 + 4 - 3) % 4 = 1. The check needs the two pages to be created
    // directly one after the other.
    EXPECT_EQ((((nb % 4096) / 1024) + 4 - ((base % 4096) / 1024)) % 4, 1u);
    // The whole block, border included, holds the fill byte.
    const uint8_t* blk = a->block.get();
    for (int i = 0; i < a->pitch * (4 + 6); i++) ASSERT_EQ(blk[i], 0x5A);

    uint8_t foreign[24] = {};
    auto borrowed = tPage8::CreateBorrow(4, 6, foreign, sizeof foreign);
    // Borrowed memory has no border or row padding: 6x4 uses exactly the 24 bytes at pitch 6,
    // whereas 5x5 needs 25 and is refused because the page cannot enlarge memory it does not own.
    borrowed->Resize(6, 4);
    EXPECT_EQ(borrowed->pitch, 6);
    ExpectValueError([&] { borrowed->Resize(5, 5); }, "A 5x5 page does not fit the 24 bytes it borrows");

    auto rgba = tPage::CreateSize(3, 2, false);
    for (int i = 0; i < 6; i++) rgba->pixels[i] = Word(i, 10 + i, 20 + i, 30 + i);
    auto layer = tPage8::Create(1, 1);
    // The 1x1 layer takes the size of the source page before the channel is copied. Row 1, column
    // 2 is source pixel 5, whose red is 5.
    layer->CopyChannel(*rgba, 2);  // red
    EXPECT_EQ(layer->width, 3);
    EXPECT_EQ(layer->Row(1)[2], 5);
    layer->CopyChannel(*rgba, 3);
    EXPECT_EQ(layer->Row(0)[1], 31);

    auto target = Filled(4, 4, RGBAClear());
    tDrawContext ctx = InitDrawContext(*target, dmBlend);
    DrawPage8(ctx, *layer, tPoint{1, 1});
    // The layer starts at (1, 1), so target (2, 1) shows its pixel (1, 0), which holds 31. The
    // result is opaque although the target was clear.
    EXPECT_EQ(target->GetPixel(2, 1).r, 31);
    EXPECT_EQ(target->GetPixel(2, 1).a, 255);
    ExpectValueError([&] { DrawPage8(CopyDrawContextTinted(ctx, MakeRGBA(1, 1, 1, 1)), *layer, tPoint{0, 0}); },
                     "Only simple draw contexts supports by page8");

    auto p16 = tPage16::Create(5, 3);
    EXPECT_EQ(p16->pitch, 5);
    EXPECT_EQ(p16->Row(2)[4], 0);
}

}  // namespace
