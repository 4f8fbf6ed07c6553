#include "game/track/qvlevelparts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "game/track/qvtracksigns.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

tFixedPlace Circle(int32_t kind, int32_t x, int32_t y, int32_t r, int32_t h) {
    tFixedPlace p;
    p.kind = kind;
    p.x = x;
    p.y = y;
    p.r = r;
    p.height = h;
    return p;
}

TEST(Fences, BuiltFromTheLevelWithTheirGrid) {
    tLevel level;
    level.fences = {{0, 0, 100, 0, 5}, {7, 7, 7, 7, 5}, {200, 50, 200, 150, 3}};
    std::unique_ptr<tFences> f = FencesFromLevel(level);
    ASSERT_EQ(f->Count(), 2);  // the fence of no length is not built
    EXPECT_EQ(f->fences[0].length, 100);
    EXPECT_FLOAT_EQ(f->fences[1].dy, 1);
    EXPECT_FLOAT_EQ(f->fences[1].nx, -1);  // the direction turned a quarter to the left
    EXPECT_EQ(f->grid.originX, -96);
    // A cell centre within 87.6304 of a fence lists it; a cell far from both lists neither.
    int32_t near = f->grid.CellAt(50, 60);
    ASSERT_GE(near, 0);
    EXPECT_EQ(f->grid.CountAt(near), 1);
    EXPECT_EQ(*f->grid.Begin(near), 0);
    EXPECT_EQ(f->grid.CountAt(f->grid.CellAt(100, 240)), 0);
    EXPECT_EQ(f->grid.CellAt(-500, 0), -1);
}

TEST(FixedProps, FindAtHitsRoundAndPolygonalProps) {
    tLevel level;
    level.fixedKinds = {"tyres", "rock"};
    level.fixedPlaces.push_back(Circle(0, 1000, 1000, 30, 40));  // at (100, 100), radius 3
    tFixedPlace poly;
    poly.kind = 1;
    poly.height = 50;
    poly.cornersX = {2000, 2000, 2400, 2400};  // clockwise as written: stored counter-clockwise
    poly.cornersY = {2000, 2400, 2400, 2000};
    level.fixedPlaces.push_back(poly);
    std::unique_ptr<tFixedProps> f = FixedPropsFromLevel(level);
    ASSERT_EQ(f->Count(), 2);
    EXPECT_FLOAT_EQ(f->props[0].radius, 3);
    EXPECT_FLOAT_EQ(f->props[0].height, 4);
    EXPECT_FLOAT_EQ(f->props[1].cx, 220);
    EXPECT_NEAR(f->props[1].radius, 20 * std::sqrt(2.0f), 1e-4);
    float area = 0;
    for (int i = 0; i < 4; i++) {
        int j = (i + 1) % 4;
        area += f->x[size_t(i)] * f->y[size_t(j)] - f->x[size_t(j)] * f->y[size_t(i)];
    }
    EXPECT_GT(area, 0);
    EXPECT_EQ(f->FindAt(0, 100, 102), 0);     // (radius, y, x): inside the circle
    EXPECT_EQ(f->FindAt(1.5f, 100, 104), 0);  // touching it
    EXPECT_EQ(f->FindAt(0.5f, 100, 104), -1);
    EXPECT_EQ(f->FindAt(0, 210, 210), 1);     // inside the polygon
    EXPECT_EQ(f->FindAt(2, 210, 198.5f), 1);  // within 2 of its edge
    EXPECT_EQ(f->FindAt(0, 210, 198.5f), -1);
    EXPECT_EQ(f->FindAt(0, 500, 500), -1);
}

TEST(Hazards, CirclesAndTheFirstHitAlongAPath) {
    tLevel level;
    tHazardShape circle;
    circle.x = {100};
    circle.y = {0};
    circle.r = 10;
    circle.circle = true;
    level.hazards.push_back(circle);
    tHazardShape square;
    square.x = {200, 220, 220, 200};
    square.y = {-10, -10, 10, 10};
    square.pass = -1;
    level.hazards.push_back(square);
    std::unique_ptr<tHazards> h = HazardsFromLevel(level);
    ASSERT_EQ(h->areas[0].cornerCount, 16);
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(std::hypot(h->x[size_t(k)] - 100, h->y[size_t(k)]), 10 / std::cos(kPi / 16), 1e-3);
    EXPECT_EQ(h->areas[1].pass, -1);
    EXPECT_NEAR(h->FirstHit(MakeV3D(0, 0, 0), MakeV3D(300, 0, 0), 0), 100 - 10 / std::cos(kPi / 16), 0.01);
    EXPECT_NEAR(h->FirstHit(MakeV3D(150, 0, 0), MakeV3D(300, 0, 0), 0), 50, 1e-3);
    // A band beside the path that reaches the square only with its width.
    EXPECT_FLOAT_EQ(h->FirstHit(MakeV3D(150, 14, 0), MakeV3D(300, 14, 0), 2), 1e9f);
    EXPECT_NEAR(h->FirstHit(MakeV3D(150, 14, 0), MakeV3D(300, 14, 0), 5), 50, 1e-3);
    EXPECT_FLOAT_EQ(h->FirstHit(MakeV3D(0, 0, 0), MakeV3D(0.5f, 0, 0), 5), 1e9f);
    // Steering: the square wants passing on its negative side.
    tHazardMemory memory;
    float offset = h->Steer(MakeV3D(150, 0, 0), MakeV3D(300, 0, 0), 1, V2D{0, 1}, 0, 30, memory);
    EXPECT_NEAR(offset, -10.5f, 1e-3);
    EXPECT_EQ(memory.area, 1);
    EXPECT_EQ(memory.side, -1);
}

TEST(Solids, BoxesStripsAndPolygonalProps) {
    TestMachine tm;
    tLevel level;
    tSolidPlace box;
    box.kind = skBox;
    box.height = 5;
    box.cx = 100;
    box.cy = 100;
    box.hx = 10;
    box.hy = 5;
    box.deg = 90;
    level.solids.push_back(box);
    tSolidPlace strip;
    strip.kind = skStrip;
    strip.height = 3;
    strip.x = {0, 50, 50};
    strip.y = {0, 0, 50};
    strip.width = 4;
    level.solids.push_back(strip);
    level.fences = {{0, 2, -30, 2, 4}};  // meets the strip's start corner
    level.fixedKinds = {"rock"};
    tFixedPlace poly;
    poly.height = 20;
    poly.cornersX = {3000, 3100, 3100, 3000};
    poly.cornersY = {3000, 3000, 3100, 3100};
    level.fixedPlaces.push_back(poly);
    std::unique_ptr<tFixedProps> props = FixedPropsFromLevel(level);
    std::unique_ptr<tFences> fences = FencesFromLevel(level);
    std::unique_ptr<tSolids> s = SolidsFromLevel(level, props.get(), fences.get());
    ASSERT_EQ(s->Count(), 1 + 2 + 1);
    // The box turned by 90 degrees: 10 across y, 5 across x.
    EXPECT_TRUE(s->Inside(0, 104, 109));
    EXPECT_FALSE(s->Inside(0, 109, 104));
    EXPECT_FALSE(s->Inside(0, 105, 100));  // on its edge
    EXPECT_EQ(s->solids[0].faceCount, 4);
    // The strip's segments: a face along each border, the open ends closed, a corner on the
    // outer border of its turn.
    EXPECT_EQ(s->solids[1].faceCount, 3);
    EXPECT_EQ(s->solids[2].faceCount, 3);
    EXPECT_TRUE(s->Inside(1, 25, 1));
    EXPECT_FALSE(s->Inside(1, 25, 2));  // on the left border
    int32_t outer = 0, meets = 0;
    for (const tSolidCorner& c : s->corners) {
        // The turn's corner: offset along the normal of the chord from the previous to the next point.
        if (std::fabs(c.x - (50 + std::sqrt(2.0f))) < 1e-4 && std::fabs(c.y + std::sqrt(2.0f)) < 1e-4) outer++;
        meets += c.meetsFence;
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(meets, 1);
    EXPECT_EQ(s->pieces[size_t(s->solids[3].piece)].fixedProp, 0);
    EXPECT_FLOAT_EQ(s->pieces[size_t(s->solids[3].piece)].height, 2);
    EXPECT_TRUE(s->Inside(3, 305, 305));
    int32_t cell = s->grid.CellAt(100, 100);
    bool listed = false;
    for (const int32_t* it = s->grid.Begin(cell); it != s->grid.End(cell); ++it) listed = listed || *it == 0;
    EXPECT_TRUE(listed);
    level.solids[0].material = 1;
    try {
        SolidsFromLevel(level, nullptr, nullptr);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "solid 0 is of material 1: there are 1");
    }
}

TEST(Signs, FontPatternsAndCoverage) {
    // 45 glyphs whose columns make exactly 53 distinct patterns.
    int32_t highest = 0;
    for (int32_t g = 0; g < kSignGlyphs; g++)
        for (int32_t x = 0; x < kSignGlyphColumns; x++) {
            EXPECT_EQ(SignPattern(SignGlyphPattern(g, x)), SignGlyphColumn(g, x));
            highest = std::max(highest, SignGlyphPattern(g, x));
        }
    EXPECT_EQ(highest, kSignPatterns - 1);
    EXPECT_EQ(SignGlyphOf('\x03'), 0);
    EXPECT_EQ(SignGlyphOf('q'), SignGlyphOf('Q'));
    EXPECT_EQ(SignGlyphOf('#'), -1);
    // A sheared banner: full pixels reach 64, the rectangle holds every run.
    tBannerFace b;
    b.x = 10;
    b.y = 20;
    b.scale = 2;
    b.slope = 37;
    b.cells = 2;
    tSignField f = SignFieldOf(b);
    EXPECT_EQ(f.rect.w, 24);
    EXPECT_EQ(f.rect.y, 20);
    int32_t full = SignPattern(SignGlyphPattern(SignGlyphOf('I'), 2));  // all seven rows
    ASSERT_EQ(full, 0x7F);
    for (size_t c = 0; c < f.columns.size(); c++) {
        const tSignField::tPatternRun& run = f.runs[c * kSignPatterns + size_t(SignGlyphPattern(SignGlyphOf('I'), 2))];
        int32_t fullRows = 0;
        for (uint32_t i = 0; i < run.length; i++) fullRows += f.runBytes[run.offset + i] == 64;
        EXPECT_GE(fullRows, 12) << c;  // 14 rows, the sheared top and bottom ones partial
        EXPECT_GE(run.firstRow, f.rect.y);
        EXPECT_LE(run.firstRow + int32_t(run.length), f.rect.y + f.rect.h);
    }
}

TEST(Signs, PaintingKeepsTheMaskAndRepaints) {
    tLevel level;
    tBannerFace b;
    b.x = 2;
    b.y = 3;
    b.scale = 1;
    b.cells = 4;
    b.colour = MakeRGBA(255, 255, 0);
    level.banners.push_back(b);
    tSignTables signs;
    signs.Build(level);
    auto picture = tPage::CreateSize(40, 20, false);
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 40; x++) picture->Row(y)[x] = 0x5A102030u;
    signs.SaveUnder(*picture);
    signs.Paint(*picture, 0, "hi", nullptr);
    int32_t inked = 0;
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 40; x++) {
            uint32_t v = picture->Row(y)[x];
            EXPECT_EQ(v >> 24, 0x5Au);
            inked += v == 0x5AFFFF00u;
        }
    EXPECT_GT(inked, 10);
    signs.Paint(*picture, 0, "", nullptr);  // an empty text: the banner as it was
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 40; x++) EXPECT_EQ(picture->Row(y)[x], 0x5A102030u);
}

}  // namespace

namespace {

TEST(LevelParts, OutlandishValuesStayWithinBounds) {
    // A banner wider than any picture gets no columns; a fence far out keeps a small grid.
    tBannerFace huge;
    huge.cells = 100000;
    huge.scale = 50;
    EXPECT_TRUE(SignFieldOf(huge).columns.empty());
    tBannerFace steep;
    steep.cells = 10;
    steep.scale = 1;
    steep.slope = 2000000000;
    EXPECT_TRUE(SignFieldOf(steep).columns.empty());
    tLevel level;
    level.fences = {{-2000000000, 0, 2000000000, 5, 4}};
    std::unique_ptr<tFences> f = FencesFromLevel(level);
    EXPECT_LE(int64_t(f->grid.across) * f->grid.down, int64_t(2049) * 2049);
}

}  // namespace
