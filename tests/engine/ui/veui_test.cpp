// The UI cache: drawing marks the 8 x 8 cells it touches, only those reach the screen, and a
// paint that changes retained state or scrolls its cache is caught; the selection's old and new
// rectangles.
#include "engine/ui/veui.h"

#include <gtest/gtest.h>

#include "engine/video/vescreen.h"
#include "support/screenrig.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;

namespace {

TEST(UICache, DrawingMarksCellsAndOnlyThoseGoUp) {
    testing_support::ScreenRig rig(32);
    tUICache cache;
    cache.Create(64, 40);
    EXPECT_EQ(cache.ChangedCells(), 8 * 5);
    cache.SetScroll(tPoint{16, 8});
    EXPECT_EQ(cache.BlitChanged(rig.S()), 40);
    EXPECT_EQ(cache.ChangedCells(), 0);

    cache.BeginPaint(7);
    FillRect(cache.PaintContext(dmCopy), tRect{6, 6, 4, 4}, MakeRGBA(200, 10, 10));  // four cells
    cache.EndPaint(7);
    EXPECT_EQ(cache.ChangedCells(), 4);
    EXPECT_TRUE(cache.CellChanged(0, 0));
    EXPECT_TRUE(cache.CellChanged(1, 1));
    EXPECT_FALSE(cache.CellChanged(2, 1));
    EXPECT_EQ(cache.BlitChanged(rig.S()), 4);
    EXPECT_EQ(rig.S().canvas->GetPixel(16 + 7, 8 + 7).r, 200);

    cache.BeginPaint(7);
    EXPECT_EQ(ErrorOf([&] { cache.EndPaint(8); }), "UI paint must not change retained state");
    cache.BeginPaint(7);
    cache.SetScroll(tPoint{0, 0});
    EXPECT_EQ(ErrorOf([&] { cache.EndPaint(7); }), "UI paint must not scroll its cache");
}

TEST(UISelection, KeepsTheOldAndTheNewRectangle) {
    tUISelection s;
    EXPECT_TRUE(s.Select(tRect{1, 2, 3, 4}));
    EXPECT_FALSE(s.Select(tRect{1, 2, 3, 4}));
    EXPECT_TRUE(s.Select(tRect{5, 6, 7, 8}));
    EXPECT_EQ(s.oldRect.x, 1);
    EXPECT_EQ(s.newRect.x, 5);
}

}  // namespace
