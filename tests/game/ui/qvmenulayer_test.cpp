// The menu layer: a menu frame goes up through the cache only where it changed and shows what
// drawing the menu straight onto the picture shows; a paint that moves the overlay's state is
// caught; with the marker file a stale cache is found and logged; the text page's scroll hook
// moves the cached text area once it was drawn, and moving areas refuses what it cannot do; the
// overlay's boards become the screen's panel backings as the panel look says.
#include "game/ui/qvmenulayer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "game/frontend/qvaboutscreen.h"
#include "game/frontend/qvtextscreen.h"
#include "game/ui/qvgameui.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvmodals.h"
#include "support/screenrig.h"
#include "support/uiscreen.h"

using testing_support::ErrorOf;
using testing_support::UIScreen;

namespace {

tMenuPicture ThreeItems(int32_t selected) {
    tMenuPicture m;
    m.labels = {"SINGLE PLAYER", "OPTIONS", "EXIT"};
    m.selected = selected;
    return m;
}

// A layer on the UI screen, taken off it at the end.
struct LayerRun {
    UIScreen ui;
    tMenuLayer layer;
    LayerRun() {
        layer.Reset();
        Screen->Flip();  // the first frame's full upload out of the way
    }
    ~LayerRun() {
        layer.Detach(*Screen);
        FreeTextPageBoard();
    }
    void Frame(const tMenuPicture& m) {
        layer.Frame(*Screen, m);
        Screen->Flip();
    }
};

// The largest difference of any colour channel between two pages of one size.
int32_t LargestDifference(const tPage& a, const tPage& b) {
    int32_t most = 0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++) {
            RGBA p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return most;
}

TEST(MenuLayer, AFrameGoesUpOnlyWhereItChangedAndLooksAsDrawnStraight) {
    LayerRun run;
    run.Frame(ThreeItems(0));
    EXPECT_TRUE(run.layer.PaintedWhole());
    EXPECT_GT(Screen->uploadedCells, 0u);
    EXPECT_EQ(Screen->layerPage, &run.layer.Cache().Picture());

    run.Frame(ThreeItems(0));
    EXPECT_EQ(run.layer.TakenCells(), 0);
    EXPECT_EQ(Screen->uploadedCells, 0u) << "an unchanged menu sends nothing";

    // The selection moves: the two items' cells change, nothing else.
    run.Frame(ThreeItems(1));
    const int32_t taken = run.layer.TakenCells();
    EXPECT_FALSE(run.layer.PaintedWhole());
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 40 * 30 / 10) << "two items' rows, not the screen";
    EXPECT_EQ(Screen->uploadedCells, uint32_t(taken));

    // The composed picture is the menu drawn over the canvas as it is.
    auto straight = Screen->canvas->Clone();
    tDrawContext c = InitDrawContext(*straight, dmBlend);
    DrawMenuPicture(c, ThreeItems(1), straight->width, straight->height);
    EXPECT_LE(LargestDifference(Screen->ComposedView(), *straight), 1);
}

TEST(MenuLayer, APaintThatChangesTheOverlaysStateIsCaught) {
    LayerRun run;
    uint32_t redraws = 0;
    run.layer.SetOverlay(
        {[&](const tDrawContext&, int32_t) { redraws++; }, nullptr, [&] { return redraws; }, nullptr});
    EXPECT_EQ(ErrorOf([&] { run.layer.Frame(*Screen, ThreeItems(0)); }), "UI paint must not change retained state");
    run.layer.ClearOverlay();
}

TEST(MenuLayer, TheMarkerFileFindsAStaleCacheAndLogsIt) {
    LayerRun run;
    EXPECT_FALSE(run.layer.Verifying());
    run.Frame(ThreeItems(0));
    // Without the marker a cell changed behind the layer's back stays as it is.
    run.layer.Cache().Picture().PutPixel(37, 21, MakeRGBA(255, 0, 0));
    {
        testing_support::tLogMark mark;
        run.Frame(ThreeItems(0));
        EXPECT_FALSE(mark.Has("UI mismatch")) << mark.Text();
    }

    run.ui.tm.folder.Write(kVerifyUIMarker, "");
    run.layer.Reset();
    EXPECT_TRUE(run.layer.Verifying());
    run.Frame(ThreeItems(0));
    run.layer.Cache().Picture().PutPixel(101, 33, MakeRGBA(0, 255, 0));
    testing_support::tLogMark mark;
    run.Frame(ThreeItems(0));
    EXPECT_TRUE(mark.Has("UI mismatch frame 2 at 101,33")) << mark.Text();
    EXPECT_EQ(Screen->uploadedCells, 1u) << "the mended cell goes up";
    run.Frame(ThreeItems(0));
    EXPECT_EQ(mark.Text().find("UI mismatch frame 3"), std::string::npos) << mark.Text();
}

TEST(MenuLayer, TheTextPageScrollsTheCachedTextAreaOnceDrawn) {
    LayerRun run;
    std::string text;
    for (int i = 0; i < 80; i++) text += "line " + std::to_string(i) + "\n";
    run.ui.tm.folder.Write("long.txt", text);
    tTextPage page({"long.txt"}, false);
    EXPECT_FALSE(page.ScrollCache(run.layer.Cache())) << "no cache yet";
    run.Frame(ThreeItems(0));
    EXPECT_FALSE(page.ScrollCache(run.layer.Cache())) << "before the page's first drawing";
    run.layer.SetOverlay({[&](const tDrawContext& c, int32_t w) { page.Draw(c, w); },
                          [&](tMenuCache& cache) { return page.ScrollCache(cache); },
                          [&] { return page.RedrawCount(); }, nullptr});
    run.Frame(ThreeItems(0));
    ASSERT_TRUE(page.ScrollCache(run.layer.Cache())) << "drawn, nothing to move";

    auto before = run.layer.Cache().Picture().Clone();
    run.ui.Tap("down");
    run.ui.tm.machine().clock().Advance(20'000'000);
    KeyTimeBeginFrame();
    ASSERT_TRUE(page.Input());
    ASSERT_EQ(page.FirstRow(), 1);
    const int32_t rh = page.RowHeight();
    const tRect area{kTextRectX + 1, kTextRectY + 4, kTextRectW - 2, page.VisibleRows() * rh};
    ASSERT_TRUE(page.ScrollCache(run.layer.Cache()));
    const tPage& moved = run.layer.Cache().Picture();
    for (int32_t y = area.y; y < area.y + area.h - rh; y += 3)
        for (int32_t x = area.x; x < area.x + area.w; x += 5)
            ASSERT_EQ(moved.Row(y)[x], before->Row(y + rh)[x]) << x << "," << y;

    // The layer's own frame asks the hook and so paints only what differs; a full paint agrees.
    run.ui.tm.folder.Write(kVerifyUIMarker, "");
    run.layer.Reset();
    run.Frame(ThreeItems(0));
    run.ui.Tap("down");
    run.ui.tm.machine().clock().Advance(20'000'000);
    KeyTimeBeginFrame();
    ASSERT_TRUE(page.Input());
    testing_support::tLogMark mark;
    run.Frame(ThreeItems(0));
    EXPECT_FALSE(run.layer.PaintedWhole());
    run.Frame(ThreeItems(0));
    EXPECT_FALSE(mark.Has("UI mismatch")) << mark.Text();
    run.layer.ClearOverlay();
}

TEST(MenuLayer, TheOverlaysBoardsAreThePanelBackingsOfTheLook) {
    struct Row {
        const char* menuBg;
        tBackingMode mode;
        bool opaqueLamps;
    } rows[] = {
        {"solid", bmOpaque, true},
        {"trans", bmNone, false},
        {"blur", bmBlurred, false},
    };
    const std::string saved = QuorvexConfig.menuBg;
    std::vector<std::unique_ptr<tPage>> shots;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.menuBg);
        LayerRun run;
        QuorvexConfig.menuBg = r.menuBg;
        // Stripes under the menu, to show what the panels let through.
        tDrawContext under = InitDrawContext(*Screen->canvas, dmCopy);
        for (int32_t x = 0; x < Screen->canvas->width; x += 16)
            FillRect(under, tRect{x, 0, 8, Screen->canvas->height}, MakeRGBA(40, 150, 90));
        Screen->MarkForUpload(Screen->GetClientRect());
        tYesNoWindow question;
        OpenYesNo(question, "ARE YOU SURE?", {}, false, 1);
        const tRect board = YesNoRect(question);
        run.layer.SetOverlay({[&](const tDrawContext& c, int32_t) { DrawYesNo(question, c, tPoint{0, 0}); }, nullptr,
                              [] { return 0u; }, [&](int32_t, int32_t) { return std::vector<tRect>{board}; }});
        run.Frame(ThreeItems(0));
        shots.push_back(Screen->ComposedView().Clone());
        ASSERT_EQ(Screen->backingMode, r.mode);
        ASSERT_EQ(Screen->backingCount, r.mode == bmNone ? 0 : 1);
        if (r.mode != bmNone) {
            EXPECT_TRUE(RectEqual(Screen->backings[0], board));
        }

        // The frame stays solid; the lamps are as solid as the look says, and the cells under an
        // opaque backing take no canvas change.
        const tPage& layer = run.layer.Cache().Picture();
        EXPECT_EQ(layer.GetPixel(board.x + 1, board.y + 1).a, 255);
        const tPoint lamp{board.x + board.w / 2, board.y + board.h - kBoardFrame - 2};
        EXPECT_EQ(layer.GetPixel(lamp.x, lamp.y).a == 255, r.opaqueLamps);
        if (r.mode == bmOpaque) {
            for (int32_t y = board.y; y < board.y + board.h; y++)
                for (int32_t x = board.x; x < board.x + board.w; x++)
                    ASSERT_EQ(layer.GetPixel(x, y).a, 255) << x << "," << y;
        }
        const tRect cell{(lamp.x / 8) * 8 + Screen->view.x, (lamp.y / 8) * 8 + Screen->view.y, 8, 8};
        tDrawContext c = InitDrawContext(*Screen->canvas, dmCopy);
        FillRect(c, tRect{cell.x - c.originX, cell.y - c.originY, 8, 8}, MakeRGBA(250, 10, 10));
        Screen->MarkForUpload(cell);
        Screen->Flip();
        EXPECT_EQ(Screen->uploadedCells == 0, r.mode == bmOpaque) << Screen->uploadedCells;

        run.layer.Detach(*Screen);
        EXPECT_EQ(Screen->backingMode, bmNone);
        EXPECT_EQ(Screen->backingCount, 0);
        run.layer.ClearOverlay();
        CloseYesNo(question);
    }
    QuorvexConfig.menuBg = saved;
    testing_support::WriteScreenShot("panel-looks", {shots[0].get(), shots[1].get(), shots[2].get()}, 3);
}

// Under an opaque backing the screen sends the layer's pixels as they are: every board the menu's
// overlays hand over covers its rectangle whole.
TEST(MenuLayer, TheAboutAndTextPagesBoardsCoverTheirRectangles) {
    LayerRun run;
    run.ui.tm.folder.Write("page.txt", "A HEADING\n\nsome text\n");
    tTextPage page({"page.txt"}, false);
    tAboutRows about;
    BuildAboutRows(about, "0123abcd");
    struct Overlay {
        const char* what;
        std::function<void(const tDrawContext&, int32_t)> draw;
        tRect board;
    } overlays[] = {
        {"text page", [&](const tDrawContext& c, int32_t w) { page.Draw(c, w); }, page.BoardRect()},
        {"about page", [&](const tDrawContext& c, int32_t w) { DrawAboutPage(c, SmallFaceFont(), about, w); },
         AboutBoardRect(SmallFaceFont(), Screen->view.h)},
    };
    for (const Overlay& o : overlays) {
        SCOPED_TRACE(o.what);
        run.layer.SetOverlay(
            {o.draw, nullptr, [] { return 0u; }, [&](int32_t, int32_t) { return std::vector<tRect>{o.board}; }});
        run.Frame(ThreeItems(0));
        ASSERT_EQ(Screen->backingMode, bmOpaque);
        const tPage& layer = run.layer.Cache().Picture();
        for (int32_t y = o.board.y; y < o.board.y + o.board.h; y++)
            for (int32_t x = o.board.x; x < o.board.x + o.board.w; x++)
                ASSERT_EQ(layer.GetPixel(x, y).a, 255) << x << "," << y;
        run.layer.ClearOverlay();
    }
    FreeAboutBoard();
}

TEST(MenuCache, MovingAnAreaRefusesWhatItCannotDo) {
    tMenuCache cache;
    EXPECT_FALSE(cache.MoveArea(tRect{0, 0, 8, 8}, 1)) << "no picture";
    cache.Create(64, 48);
    struct Row {
        const char* what;
        tRect area;
        int32_t dy;
        bool moved;
    } rows[] = {
        {"inside, down", {8, 8, 16, 16}, 4, true},
        {"inside, up", {8, 8, 16, 16}, -15, true},
        {"no move", {8, 8, 16, 16}, 0, true},
        {"all of it moved out", {8, 8, 16, 16}, 16, false},
        {"off the picture", {56, 40, 16, 16}, 1, false},
        {"empty", {8, 8, 0, 16}, 1, false},
    };
    for (const Row& r : rows) EXPECT_EQ(cache.MoveArea(r.area, r.dy), r.moved) << r.what;
}

}  // namespace
