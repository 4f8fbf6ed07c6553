// Panels and backdrops: what the material covers in each mode, windows as holes with their
// edges, touched pixels made opaque, labels drawn as plain text, nested panels, the backdrop's
// pieces in order, and the assertions that guard composed pages.
#include "engine/ui/vepanel.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/ui/vebackdrop.h"
#include "engine/ui/velampboard.h"
#include "engine/ui/vewood.h"
#include "engine/video/vefont.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;

namespace {

// Fills what it is given in one colour, half transparent, and its window edges in another.
class Flat : public tMaterial {
public:
    // Paints in dmCopy, so the colour goes in as given instead of being mixed with what lies
    // below; the tests can then expect a red of exactly 200 although the fill's alpha is 100.
    void Paint(const tDrawContext& c, int32_t count, const tRect* rects) override {
        for (int32_t i = 0; i < count; i++) FillRect(CopyDrawContext(c, dmCopy), rects[i], MakeRGBA(200, 0, 0, 100));
    }
    // The outline lies one pixel outside the window, so the hole itself stays untouched: a window
    // at (10, 10) of 8 by 6 gets an outline that starts at (9, 9).
    void PaintWindowEdge(const tDrawContext& c, const tRect& w) override {
        DrawRectOutline(c, RectInflated(w, 1), MakeRGBA(0, 200, 0));
    }
    // Has to agree with the inflation by 1 in PaintWindowEdge.
    int32_t WindowRoom() const override { return 1; }
};

uint8_t Alpha(const tPage& p, int32_t x, int32_t y) { return p.GetPixel(x, y).a; }

TEST(Panel, TheMaterialCoversTheWholeOrOnlyTheWindows) {
    auto flat = std::make_shared<Flat>();
    tPanel whole(tRect{0, 0, 40, 30}, flat, pmWhole);
    whole.AddNew(std::make_unique<tWindow>(tRect{10, 10, 8, 6}));
    whole.Reserve();
    whole.Redraw();
    const tPage& p = *whole.Page();
    EXPECT_EQ(p.GetPixel(2, 2).r, 200);
    EXPECT_EQ(Alpha(p, 2, 2), 255);  // touched: opaque
    EXPECT_EQ(Alpha(p, 12, 12), 0);  // the hole
    EXPECT_EQ(p.GetPixel(9, 9).g, 200);  // its edge

    tPanel windows(tRect{0, 0, 40, 30}, flat, pmWindows);
    windows.Reserve();
    windows.Redraw();
    // With the material limited to windows and none added yet, a redraw must leave the whole page
    // at alpha 0.
    for (int32_t y = 0; y < 30; y++)
        for (int32_t x = 0; x < 40; x++) ASSERT_EQ(Alpha(*windows.Page(), x, y), 0) << "no windows, no material";
    windows.AddNew(std::make_unique<tWindow>(tRect{5, 5, 4, 4}));
    windows.AddNew(std::make_unique<tWindow>(tRect{20, 5, 0, 4}));  // empty: left out
    // No second Reserve is needed after adding windows; the panel's rectangle has not changed.
    windows.Redraw();
    EXPECT_EQ(Alpha(*windows.Page(), 6, 6), 255);
    EXPECT_EQ(Alpha(*windows.Page(), 2, 2), 0);
}

TEST(Panel, InlaysNestAndTheAssertionsGuardThem) {
    auto flat = std::make_shared<Flat>();
    tPanel outer(tRect{0, 0, 50, 50}, nullptr, pmWhole);
    // Inlay rectangles count from the corner of the panel that holds them. The inner panel stands
    // at (10, 10), so its window at (2, 2) opens at (12, 12) of the outer page with its edge at
    // (11, 11), and its picture at (10, 10) lands at (20, 20).
    auto inner = std::make_unique<tPanel>(tRect{10, 10, 20, 20}, flat, pmWhole);
    inner->AddNew(std::make_unique<tWindow>(tRect{2, 2, 4, 4}));  // the inner panel's own hole
    // The tPicture gets only a plain pointer, so this page must outlive the last redraw that shows
    // it.
    auto picture = tPage::CreateSize(3, 3, false);
    picture->Clear(MakeRGBA(0, 0, 255));
    inner->AddNew(std::make_unique<tPicture>(tRect{10, 10, 3, 3}, picture.get()));
    outer.Add(std::move(inner));
    EXPECT_EQ(ErrorOf([&] { outer.Redraw(); }), "panel: Reserve comes before Render");
    outer.Reserve();
    outer.Redraw();
    const tPage& p = *outer.Page();
    EXPECT_EQ(Alpha(p, 5, 5), 0);          // outside the inner panel, no material
    EXPECT_EQ(p.GetPixel(18, 12).r, 200);  // the inner material
    EXPECT_EQ(p.GetPixel(11, 11).g, 200);  // the edge of its hole
    EXPECT_EQ(Alpha(p, 13, 13), 0);        // its hole shows through
    EXPECT_EQ(p.GetPixel(21, 21).b, 255);  // the picture, in the inner panel's place

    tPanel many(tRect{0, 0, 10, 10}, flat, pmWhole);
    // One window over the limit. They all share one rectangle, so it is their number that counts
    // and not the area they cover; each is 1 by 1 because empty windows are left out.
    for (int i = 0; i < kMaxMaterialWindows + 1; i++) many.AddNew(std::make_unique<tWindow>(tRect{0, 0, 1, 1}));
    many.Reserve();
    EXPECT_EQ(ErrorOf([&] { many.Redraw(); }), "panel: more windows than a material is told of");

    tPanel labels(tRect{0, 0, 10, 10}, nullptr, pmWhole);
    // A label without a font can be built and reserved; the error comes only when it is drawn.
    labels.AddNew(std::make_unique<tLabel>(tRect{0, 0, 5, 5}, nullptr, "x", RGBAWhite()));
    labels.Reserve();
    EXPECT_EQ(ErrorOf([&] { labels.Redraw(); }), "label: it has no font");
}

TEST(Panel, ALabelFromOutsideIsPlainText) {
    testing_support::TestMachine tm;
    tFont font;
    tPanel panel(tRect{0, 0, 60, 12}, nullptr, pmWhole);
    // The panel owns the label; the returned pointer lets the loop change its text between
    // redraws.
    tLabel* label = panel.AddNew(std::make_unique<tLabel>(tRect{0, 0, 60, 12}, &font, "<", RGBAWhite()));
    panel.Reserve();
    // Each of these holds a character that has a meaning in tagged text, including unclosed and
    // unmatched tags and a trailing backslash; none may raise an error when drawn.
    for (const char* name : {"<", ">", "<rgb(1,2,3)>x", "a\\", "</rgb>"}) {
        label->text = name;
        EXPECT_EQ(ErrorOf([&] { panel.Redraw(); }), "") << name;
    }
    EXPECT_EQ(UntaggedText("<b>\\"), "\\<b\\>\\\\");
}

TEST(Materials, WoodLampsAndLatticeFillWhatTheyAreGiven) {
    auto page = tPage::CreateSize(64, 48, true);
    tDrawContext c = InitDrawContext(*page, dmCopy);
    tWood wood;
    wood.nails = true;
    tRect all{0, 0, 64, 48};
    wood.Paint(c, 1, &all);
    // The seam closes every plank; the grain varies along a board.
    for (int32_t x = 0; x < 64; x += 9) EXPECT_TRUE(RGBAEqual(page->GetPixel(x, 11), wood.palette[wcSeam])) << x;
    // Distinct raw pixel values along one row; a board of a single flat colour would give a set of
    // one.
    std::set<uint32_t> shades;
    for (int32_t x = 0; x < 64; x++) shades.insert(page->Row(5)[x]);
    EXPECT_GT(shades.size(), 6u);
    // The same arguments must give the same colour each time, so a repaint cannot change the
    // grain.
    EXPECT_TRUE(RGBAEqual(wood.PixelAt(3, 20, 64, 48), wood.PixelAt(3, 20, 64, 48)));

    tLampBoard lamps(MakeRGBA(10, 10, 20), MakeRGBA(255, 200, 100), 4);
    // Paints over the wood on the same page, so the counts below compare exact colours of the lamp
    // board alone.
    lamps.Paint(c, 1, &all);
    int lit = 0, unlit = 0;
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 64; x++) {
            RGBA p = page->GetPixel(x, y);
            lit += RGBAEqual(p, LampColour(lamps.lamp, lamps.backing, true));
            unlit += RGBAEqual(p, LampColour(lamps.lamp, lamps.backing, false));
        }
    EXPECT_GT(lit, 20);
    EXPECT_GT(unlit, lit);

    tLattice lattice(MakeRGBA(0, 0, 0), MakeRGBA(200, 180, 120), 8);
    lattice.Paint(c, 1, &all);
    // With a spacing argument of 8, x = 8 on the top row falls on a lath and x = 4 between two.
    EXPECT_TRUE(RGBAEqual(page->GetPixel(8, 0), lattice.lath));
    EXPECT_TRUE(RGBAEqual(page->GetPixel(4, 0), lattice.backing));
}

TEST(Backdrop, PiecesInOrderOverTheSceneryAndItsAssertions) {
    auto scenery = tPage::CreateSize(32, 24, false);
    scenery->Clear(MakeRGBA(0, 0, 100));
    auto picture = tPage::CreateSize(4, 4, false);
    picture->Clear(MakeRGBA(0, 100, 0, 255));
    tBackdrop b(scenery.get());
    EXPECT_EQ(ErrorOf([&] { b.Reserve(tRect{0, 0, 4, 4}); }), "backdrop: Reserve comes before it is composed");
    // The returned index is what MovePiece later takes to find this piece.
    int32_t solid = b.AddSolidPicture(picture.get(), tRect{2, 2, 4, 4});
    // Overlaps the picture in the square from (4, 4) to (5, 5), so (3, 3) shows the picture alone
    // and (5, 5) tells which piece is on top.
    b.AddRect(tRect{4, 4, 4, 4}, MakeRGBA(100, 0, 0));
    b.Compose();
    EXPECT_EQ(b.Composed().GetPixel(0, 0).b, 100);
    EXPECT_EQ(b.Composed().GetPixel(3, 3).g, 100);
    EXPECT_EQ(b.Composed().GetPixel(5, 5).r, 100);  // laid later, on top
    b.MovePiece(solid, tRect{20, 10, 4, 4});
    // Composing again starts from the scenery, which is why the picture's old place at (3, 3)
    // turns blue again.
    b.Compose();
    EXPECT_EQ(b.Composed().GetPixel(3, 3).b, 100);
    EXPECT_EQ(b.Composed().GetPixel(21, 11).g, 100);
    // The area is clipped to the 32 pixel wide backdrop: from x = 28 only 4 of the 10 columns
    // remain.
    EXPECT_EQ(b.Reserve(tRect{28, 20, 10, 10}).w, 4);
    EXPECT_EQ(ErrorOf([&] { b.MovePiece(7, tRect{}); }), "backdrop: no such piece laid");
    // Its right side would be at 30 + 4 = 34, beyond the width of 32; the next check shows that a
    // panel of exactly the backdrop's size is accepted.
    EXPECT_EQ(ErrorOf([&] { b.CheckPanel(tRect{30, 0, 4, 4}); }), "backdrop: that panel does not stand in it");
    EXPECT_EQ(ErrorOf([&] { b.CheckPanel(tRect{0, 0, 32, 24}); }), "");
    // Starts at 2 because the picture and the rectangle are already laid; the loop fills the
    // remaining places, so the next piece is one too many.
    for (int i = 2; i < kMaxBackdropPieces; i++) b.AddRect(tRect{0, 0, 1, 1}, RGBABlack());
    EXPECT_EQ(ErrorOf([&] { b.AddRect(tRect{}, RGBABlack()); }), "backdrop: no room for another piece");
}

}  // namespace
