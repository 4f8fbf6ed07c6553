// The screen's compositing on the virtual card: the menu layer over the canvas at its level and
// the cells it covers, opaque and blurred panel backings (the incremental re-blur against a full
// one), the dim look with its undimmed rectangles, the layer's still dither in 16-bit modes, and
// the fast 32-bit paths against the composed picture.
#include "engine/video/vecompositing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/video/veblur.h"
#include "engine/video/vetransition.h"
#include "support/screenrig.h"

using testing_support::ErrorOf;
using testing_support::Expected565;
using testing_support::PatternPage;
using testing_support::ScenePage;
using testing_support::ScreenRig;
using testing_support::WriteScreenShot;

namespace {

uint32_t Premultiplied(int r, int g, int b, int a) {
    auto m = [&](int c) { return uint32_t((c * a + 255) / 256); };
    return uint32_t(a) << 24 | m(r) << 16 | m(g) << 8 | m(b);
}

// d = min(255, (d (255 - a) + 255) / 256 + s) for each byte, the layer weighed by its level.
uint32_t OverLayer(uint32_t d, uint32_t s, uint32_t level) {
    if (level != 255) {
        uint32_t t = 0;
        for (int sh = 0; sh < 32; sh += 8) t |= ((((s >> sh) & 0xFF) * level + 255) >> 8) << sh;
        s = t;
    }
    const uint32_t a = s >> 24;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8)
        out |= std::min(255u, (((d >> sh) & 0xFF) * (255 - a) + 255) / 256 + ((s >> sh) & 0xFF)) << sh;
    return out;
}

uint32_t Scaled(uint32_t p, uint32_t level) {
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) out |= ((((p >> sh) & 0xFF) * level) >> 8) << sh;
    return out;
}

// A transparent layer with an opaque panel and a half-transparent one.
std::unique_ptr<tPage> MenuLayer() {
    auto layer = tPage::CreateSize(320, 240, false);
    layer->Clear(RGBA{0, 0, 0, 0});
    for (int32_t y = 40; y < 80; y++)
        for (int32_t x = 40; x < 120; x++) layer->Row(y)[x] = Premultiplied(200, 180 + (x & 7), 40, 255);
    for (int32_t y = 100; y < 148; y++)
        for (int32_t x = 203; x < 267; x++) layer->Row(y)[x] = Premultiplied(30, 60, 220, 128);
    return layer;
}

// The screen's picture (32 bits) against an expected page, the first difference.
std::string Differs(const pc::Picture& shown, const tPage& want) {
    for (int32_t y = 0; y < shown.height; y++)
        for (int32_t x = 0; x < shown.width; x++)
            if (ScreenRig::Raw(shown, x, y) != want.Row(y)[x])
                return Format("at %d,%d: %s, not %s",
                              {x, y, HexStr(ScreenRig::Raw(shown, x, y), 8), HexStr(want.Row(y)[x], 8)});
    return "";
}

int CountCells(tScreen& s, uint8_t bits) {
    int32_t pitch = 0;
    const uint8_t* cells = s.CellMap(pitch);
    int n = 0;
    for (int32_t cy = 0; cy < 30; cy++)
        for (int32_t cx = 0; cx < 40; cx++) n += (cells[cy * pitch + cx] & bits) != 0;
    return n;
}

int CoveredLayerCells(const tScreen& s) {
    return int(std::count_if(s.layerCells.begin(), s.layerCells.end(), [](uint8_t c) { return c & lcCovered; }));
}

// The layer at its level over the canvas, cell for cell: what it covers, what a new level
// uploads, a transition under it, and the layer taken away.
TEST(Compositing, TheLayerOverTheCanvas) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    auto canvas = PatternPage(320, 240);
    rig.Draw(*canvas, {0, 0});
    s.Flip();
    auto layer = MenuLayer();
    s.layerPage = layer.get();
    s.Flip();
    pc::Picture shown = rig.Shown();
    EXPECT_EQ(Differs(shown, s.ComposedView()), "");
    EXPECT_EQ(ScreenRig::Raw(shown, 10, 10), canvas->Row(10)[10]);
    EXPECT_EQ(ScreenRig::Raw(shown, 50, 50), layer->Row(50)[50]);
    EXPECT_EQ(ScreenRig::Raw(shown, 210, 110), OverLayer(canvas->Row(110)[210], layer->Row(110)[210], 255));
    // Panels over cells 5..14 x 5..9, and 25..33 x 12..18.
    EXPECT_EQ(CoveredLayerCells(s), 10 * 5 + 9 * 7);

    // A new level goes up in the covered cells alone.
    s.layerLevel = 128;
    s.Flip();
    EXPECT_EQ(s.uploadedCells, uint32_t(10 * 5 + 9 * 7));
    shown = rig.Shown();
    EXPECT_EQ(Differs(shown, s.ComposedView()), "");
    EXPECT_EQ(ScreenRig::Raw(shown, 50, 50), OverLayer(canvas->Row(50)[50], layer->Row(50)[50], 128));

    // Under a transition the layer stays on top.
    tScreenTransition t;
    InitTransition(t, tkDissolve, RGBABlack(), 1.0f);
    ApplyTransition(t, s, 0.0f);
    s.Flip();
    shown = rig.Shown();
    EXPECT_EQ(ScreenRig::Raw(shown, 10, 10), 0xFF000000u);
    EXPECT_EQ(ScreenRig::Raw(shown, 50, 50), OverLayer(0xFF000000u, layer->Row(50)[50], 128));
    s.EndFade();

    // Without the layer the whole view goes up again.
    s.layerPage = nullptr;
    s.Flip();
    EXPECT_EQ(Differs(rig.Shown(), *canvas), "");
    EXPECT_TRUE(s.layerCells.empty());
}

// A transparent layer covers nothing; a backing rectangle makes the cells under it covered.
TEST(Compositing, BackingsCoverLayerCells) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    auto clear = tPage::CreateSize(320, 240, false);
    clear->Clear(RGBA{0, 0, 0, 0});
    s.layerPage = clear.get();
    s.Flip();
    EXPECT_EQ(CoveredLayerCells(s), 0);
    const tRect panel[] = {{20, 20, 16, 9}};
    s.SetPanelBacking(bmOpaque, panel);
    s.Flip();
    EXPECT_EQ(CoveredLayerCells(s), 3 * 2);  // cell columns 2 to 4, cell rows 2 and 3
    EXPECT_TRUE(s.UnderOpaqueBacking(tRect{21, 21, 4, 4}));
    EXPECT_FALSE(s.UnderOpaqueBacking(tRect{30, 21, 8, 4}));
}

// Opaque backings: at most four; the same ones again mark nothing; a canvas change wholly under
// one stays down and the layer's pixels stay on the monitor.
TEST(Compositing, OpaqueBackings) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    auto canvas = PatternPage(320, 240);
    rig.Draw(*canvas, {0, 0});
    auto layer = MenuLayer();
    s.layerPage = layer.get();
    const tRect five[5] = {};
    EXPECT_EQ(ErrorOf([&] { s.SetPanelBacking(bmOpaque, five); }), "setPanelBacking: 5 rects, at most 4");
    const tRect panel[] = {{40, 40, 80, 40}};
    s.SetPanelBacking(bmOpaque, panel);
    s.Flip();
    EXPECT_EQ(Differs(rig.Shown(), s.ComposedView()), "");
    EXPECT_EQ(CountCells(s, csUpload | csForced), 0);
    s.SetPanelBacking(bmOpaque, panel);
    EXPECT_EQ(CountCells(s, csUpload | csForced), 0);

    rig.Draw(*PatternPage(16, 16, 4), {48, 48});
    s.Flip();
    EXPECT_EQ(s.uploadedCells, 0u);
    rig.Draw(*PatternPage(16, 8, 4), {112, 48});  // one cell under the panel, one beside it
    s.Flip();
    EXPECT_EQ(s.uploadedCells, 1u);
    pc::Picture shown = rig.Shown();
    EXPECT_EQ(Differs(shown, s.ComposedView()), "");
    EXPECT_EQ(ScreenRig::Raw(shown, 50, 50), layer->Row(50)[50]);

    // Taken away: the old rectangle goes up with what the canvas holds there.
    s.SetPanelBacking(bmNone, {});
    s.layerPage = nullptr;
    s.Flip();
    EXPECT_EQ(ScreenRig::Raw(rig.Shown(), 50, 50), RGBAToLongWord(s.canvas->GetPixel(50, 50)));
}

// Blurred backings: the canvas under the rectangle blurred, the layer over it; changes near the
// rectangle are blurred again around their cells, which gives the same blur as a full one.
TEST(Compositing, BlurredBackingsAndTheIncrementalReblur) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    auto scene = ScenePage();
    rig.Draw(*scene, {0, 0});
    auto layer = tPage::CreateSize(320, 240, false);
    layer->Clear(RGBA{0, 0, 0, 0});
    const tRect box{36, 30, 150, 100};
    for (int32_t y = box.y; y < box.y + box.h; y++)
        for (int32_t x = box.x; x < box.x + box.w; x++) {
            const bool edge = x < box.x + 2 || y < box.y + 2 || x >= box.x + box.w - 2 || y >= box.y + box.h - 2;
            layer->Row(y)[x] = edge ? Premultiplied(240, 240, 240, 255) : Premultiplied(10, 20, 40, 96);
        }
    s.layerPage = layer.get();
    const tRect panel[] = {box};
    s.SetPanelBacking(bmBlurred, panel);
    s.Flip();
    ASSERT_TRUE(s.blurValid);
    auto full = tPage::CreateSize(320, 240, true);
    auto blurAll = [&] {
        full->Clear(RGBA{0, 0, 0, 255});
        BlurPage(*full, box.x, box.y, false, tRect{0, 0, 320, 240}, box, *s.canvas);
    };
    auto sameBlur = [&] {
        for (int32_t y = box.y; y < box.y + box.h; y++)
            for (int32_t x = box.x; x < box.x + box.w; x++)
                if (s.blurPage->Row(y)[x] != full->Row(y)[x]) return Format("at %d,%d", {x, y});
        return std::string();
    };
    blurAll();
    EXPECT_EQ(sameBlur(), "");
    pc::Picture shown = rig.Shown();
    EXPECT_EQ(Differs(shown, s.ComposedView()), "");
    EXPECT_EQ(ScreenRig::Raw(shown, 100, 80), OverLayer(full->Row(80)[100], layer->Row(80)[100], 255));
    auto blurred = ScreenRig::AsPage(shown);

    // Inside, just outside (within the blur's reach) and far away.
    const struct {
        tPoint at;
        int32_t w, h;
    } patches[] = {{{90, 60}, 12, 7}, {{186, 100}, 3, 3}, {{20, 131}, 30, 2}, {{260, 200}, 20, 20}};
    for (const auto& p : patches) rig.Draw(*PatternPage(p.w, p.h, p.at.x), p.at);
    s.Flip();
    blurAll();
    EXPECT_EQ(sameBlur(), "");
    EXPECT_EQ(Differs(rig.Shown(), s.ComposedView()), "");

    WriteScreenShot("blurred-backing", {scene.get(), blurred.get()}, 2);
}

// The dim look: even and odd rows at their levels, with the fade; the undimmed rectangles are
// written at once and cut the rows of the flip; under a layer the dimmed canvas lies beneath it.
TEST(Compositing, TheDimLook) {
    for (int bpp : {32, 16}) {
        SCOPED_TRACE(bpp);
        ScreenRig rig(bpp);
        tScreen& s = rig.S();
        tDrawContext c;
        s.GetSurface(c, dmCopy);
        FillRect(c, tRect{0, 0, 320, 240}, MakeRGBA(200, 100, 51));
        s.Flip();
        auto want = [&](uint32_t p, int32_t x, int32_t y) { return bpp == 32 ? p : Expected565(p, x, y); };
        s.dimOn = true;
        s.dimEven = 192;
        s.dimOdd = 136;
        s.Flip();
        pc::Picture shown = rig.Shown();
        EXPECT_EQ(ScreenRig::Raw(shown, 7, 10), want(Scaled(0xFFC86433u, 192), 7, 10));
        EXPECT_EQ(ScreenRig::Raw(shown, 7, 11), want(Scaled(0xFFC86433u, 136), 7, 11));
        s.fadeKind = fkDarken;
        s.fadeLevel = 128;
        s.Flip();
        EXPECT_EQ(ScreenRig::Raw(rig.Shown(), 7, 10), want(Scaled(0xFFC86433u, 96), 7, 10));
        s.EndFade();
        s.Flip();

        // Written at once, dimmed, its sides widened to even columns.
        FillRect(c, tRect{0, 20, 320, 8}, MakeRGBA(10, 250, 90));
        s.AddUploadRect(tRect{11, 20, 20, 4});
        EXPECT_EQ(s.undimmedCount, 1);
        EXPECT_EQ(s.undimmed[0].x, 10);
        EXPECT_EQ(s.undimmed[0].w, 22);
        shown = rig.Shown();
        EXPECT_EQ(ScreenRig::Raw(shown, 10, 20), want(Scaled(0xFF0AFA5Au, 192), 10, 20));
        EXPECT_EQ(ScreenRig::Raw(shown, 31, 21), want(Scaled(0xFF0AFA5Au, 136), 31, 21));
        EXPECT_EQ(ScreenRig::Raw(shown, 32, 21), want(Scaled(0xFFC86433u, 136), 32, 21));
        // The flip leaves the listed rectangle undimmed and empties the list.
        s.Flip();
        shown = rig.Shown();
        EXPECT_EQ(ScreenRig::Raw(shown, 10, 21), want(0xFF0AFA5Au, 10, 21));
        EXPECT_EQ(ScreenRig::Raw(shown, 32, 21), want(Scaled(0xFF0AFA5Au, 136), 32, 21));
        EXPECT_EQ(ScreenRig::Raw(shown, 10, 24), want(Scaled(0xFF0AFA5Au, 192), 10, 24));
        EXPECT_EQ(s.undimmedCount, 0);
        tPage panel;
        s.panelPage = &panel;
        s.AddUploadRect(tRect{0, 0, 8, 8});
        EXPECT_EQ(s.undimmedCount, 0);
        s.panelPage = nullptr;

        // Under a layer: the canvas dimmed, the layer as drawn (the whole view, so that no
        // undimmed rectangle of before stays).
        auto layer = MenuLayer();
        s.layerPage = layer.get();
        s.fullRedraw = true;
        s.Flip();
        shown = rig.Shown();
        EXPECT_EQ(ScreenRig::Raw(shown, 50, 51), want(layer->Row(51)[50], 50, 51));
        EXPECT_EQ(ScreenRig::Raw(shown, 5, 51), want(Scaled(0xFFC86433u, 136), 5, 51));
        if (bpp == 32) {
            EXPECT_EQ(Differs(shown, s.ComposedView()), "");
        }
    }

    ScreenRig rig(32);
    auto scene = ScenePage();
    rig.Draw(*scene, {0, 0});
    rig.S().dimOn = true;
    rig.S().dimEven = 192;
    rig.S().dimOdd = 136;
    rig.S().Flip();
    auto dimmed = ScreenRig::AsPage(rig.Shown());
    WriteScreenShot("dim-look", {scene.get(), dimmed.get()}, 2);
}

// In 16 bits an opaque layer pixel keeps the screen's dither position: the layer's pattern
// stays while the picture under it scrolls.
TEST(Compositing, TheLayersDitherStaysStill) {
    ScreenRig rig(16);
    tScreen& s = rig.S();
    s.SetCanvas(400, 300, false);
    tDrawContext c;
    s.GetSurface(c, dmCopy);
    FillRect(c, tRect{0, 0, 400, 300}, MakeRGBA(101, 99, 250));
    auto layer = tPage::CreateSize(320, 240, false);
    layer->Clear(RGBA{0, 0, 0, 0});
    for (int32_t y = 80; y < 160; y++)
        for (int32_t x = 80; x < 160; x++) layer->Row(y)[x] = Premultiplied(99, 101, 45, 255);
    s.layerPage = layer.get();
    s.Flip();
    pc::Picture before = rig.Shown();
    s.SetViewOrigin(1, 2);
    s.Flip();
    pc::Picture after = rig.Shown();
    for (int32_t y = 80; y < 160; y++)
        for (int32_t x = 80; x < 160; x++) ASSERT_EQ(ScreenRig::Raw(after, x, y), ScreenRig::Raw(before, x, y)) << x << "," << y;
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 300; x++)
            ASSERT_EQ(ScreenRig::Raw(after, x, y), ScreenRig::Raw(before, x + 1, y + 2)) << x << "," << y;
    EXPECT_EQ(ScreenRig::Raw(after, 81, 80), Expected565(layer->Row(80)[81], 81, 80));
}

// In 32 bits with the layer at its full level, the band path (straight canvas rows where the
// layer covers nothing, blended ones where it does) and the copy from the layer under opaque
// panels give the composed picture, in full and cell by cell, with and without the fade.
TEST(Compositing, TheFastPathsGiveTheComposedPicture) {
    struct Case {
        const char* what;
        tBackingMode backing;
        uint8_t fade;
        int32_t level;
    } cases[] = {
        {"no backing", bmNone, fkNone, 256},
        {"an opaque panel", bmOpaque, fkNone, 256},
        {"an opaque panel under a darken fade", bmOpaque, fkDarken, 160},
        {"no backing under a darken fade", bmNone, fkDarken, 90},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScreenRig rig(32);
        tScreen& s = rig.S();
        auto canvas = PatternPage(320, 240, 3);
        rig.Draw(*canvas, {0, 0});
        auto layer = MenuLayer();
        s.layerPage = layer.get();
        const tRect panel[] = {{40, 40, 80, 40}};
        s.SetPanelBacking(k.backing, std::span<const tRect>(panel, k.backing != bmNone ? 1 : 0));
        s.fadeKind = k.fade;
        s.fadeLevel = k.level;
        s.unfadedTop = k.fade ? 16 : 0;
        auto expected = [&] {
            tPage& view = s.ComposedView();
            auto out = view.Clone();
            for (int32_t y = s.unfadedTop; y < 240; y++) ScaleRow(out->Row(y), out->Row(y), 320, k.level);
            return out;
        };
        s.Flip();
        EXPECT_EQ(Differs(rig.Shown(), *expected()), "");
        for (int i = 0; i < 3; i++) rig.Draw(*PatternPage(37, 19, i), {30 + 70 * i, 35 + 30 * i});
        s.Flip();
        EXPECT_GT(s.uploadedCells, 0u);
        EXPECT_EQ(Differs(rig.Shown(), *expected()), "");
    }
}

}  // namespace
