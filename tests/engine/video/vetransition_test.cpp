// Screen transitions on the virtual card: each kind run to its end and back, the monitor showing
// at every step exactly what the renderer draws for the whole screen (so the cells the wipe
// skips and the strips it sweeps are the right ones), the wipe's band where it belongs, the
// level's limits, and the traces' view of the fade.
#include "engine/video/vetransition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/screenrig.h"

using testing_support::PatternPage;
using testing_support::ScenePage;
using testing_support::ScreenRig;
using testing_support::tLogMark;
using testing_support::WriteScreenShot;

namespace {

// The first pixel where the monitor differs from the renderer's whole-screen picture.
std::string DiffersFromRenderer(ScreenRig& rig, const pc::Picture& shown) {
    tScreen& s = rig.S();
    std::vector<uint32_t> row(size_t(s.view.w));
    for (int32_t y = 0; y < s.view.h; y++) {
        RenderTransitionSpan(TransitionRenderer(), *s.canvas, s.view.x, s.view.y, y, 0, s.view.w, row.data());
        for (int32_t x = 0; x < s.view.w; x++)
            if (ScreenRig::Raw(shown, x, y) != row[size_t(x)])
                return Format("at %d,%d: %s, not %s", {x, y, HexStr(ScreenRig::Raw(shown, x, y), 8), HexStr(row[size_t(x)], 8)});
    }
    return "";
}

std::string Differs(const pc::Picture& shown, const std::function<uint32_t(int32_t, int32_t)>& want) {
    for (int32_t y = 0; y < shown.height; y++)
        for (int32_t x = 0; x < shown.width; x++)
            if ((ScreenRig::Raw(shown, x, y) & 0xFFFFFF) != (want(x, y) & 0xFFFFFF))
                return Format("at %d,%d: %s, not %s", {x, y, HexStr(ScreenRig::Raw(shown, x, y), 8), HexStr(want(x, y), 8)});
    return "";
}

// Down to full cover in eight steps and back: every step shows what the renderer draws (the
// canvas changes under it half-way), the end shows the colour or the backdrop, and the way back
// ends the fade on the canvas. QUORVEX_SCREEN_SHOTS writes four steps of each as a picture.
TEST(Transitions, EveryKindRunsToItsEnd) {
    auto backdrop = ScenePage(1);
    auto small = PatternPage(300, 240, 5);
    struct Case {
        const char* name;
        uint8_t kind;
        tPage* backdrop;
        bool showsBackdrop;
        bool picture;  // for the README
    } cases[] = {
        {"transition-dissolve", tkDissolve, nullptr, false, true},
        {"transition-wipe", tkWipe, nullptr, false, true},
        {"transition-wipe-backdrop", tkWipe, backdrop.get(), true, true},
        {"a wipe whose backdrop is too small", tkWipe, small.get(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig(32);
        tScreen& s = rig.S();
        rig.Draw(*ScenePage(), {0, 0});
        s.Flip();
        tScreenTransition t;
        InitTransition(t, c.kind, RGBABlack(), 0.5f);
        t.backdrop = c.backdrop;
        std::vector<std::unique_ptr<tPage>> frames;
        uint32_t fewest = 1u << 30;
        for (int step = 1; step <= 8; step++) {
            ApplyTransition(t, s, 1.0f - float(step) / 8.0f);
            if (step == 4) {
                // The scene goes on under the cover.
                tDrawContext ctx;
                s.GetSurface(ctx, dmCopy);
                FillDisc(ctx, {170, 110}, 30, MakeRGBA(250, 240, 60));
            }
            s.Flip();
            if (step > 1) fewest = std::min(fewest, s.uploadedCells);
            pc::Picture shown = rig.Shown();
            ASSERT_EQ(DiffersFromRenderer(rig, shown), "") << "step " << step;
            if (step % 2 == 0) frames.push_back(ScreenRig::AsPage(shown));
        }
        pc::Picture covered = rig.Last();
        EXPECT_EQ(Differs(covered, [&](int32_t x, int32_t y) { return c.showsBackdrop ? backdrop->Row(y)[x] : 0xFF000000u; }), "");
        // The wipe sends cells: it skips what stays covered and sweeps the band's strip (the
        // dissolve redraws the whole view at each new amount, which counts no cells).
        if (c.kind == tkWipe) {
            EXPECT_GT(fewest, 0u);
            EXPECT_LT(fewest, 1200u);
        }
        if (c.picture) WriteScreenShot(c.name, {frames[0].get(), frames[1].get(), frames[2].get(), frames[3].get()}, 2);

        for (int step = 7; step >= 0; step--) {
            ApplyTransition(t, s, 1.0f - float(step) / 8.0f);
            s.Flip();
            if (step > 0) {
                ASSERT_EQ(DiffersFromRenderer(rig, rig.Shown()), "") << "back, step " << step;
            }
        }
        EXPECT_EQ(s.fadeKind, fkNone);
        EXPECT_EQ(s.fadeLevel, 256);
        EXPECT_EQ(Differs(rig.Shown(), [&](int32_t x, int32_t y) { return RGBAToLongWord(s.canvas->GetPixel(x, y)); }), "");
    }
}

// On a 320 x 200 screen at half cover the band's right edge on row 0 is at column
// (320 + 100 + 44) x 0.5 = 232 and its left edge 44 further left; the squares alternate from the
// screen's origin; the edge leans half a pixel a row. Levels outside 0..1 are clamped.
TEST(Transitions, TheWipesBandAndTheLevelsLimits) {
    ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::manual, 320, 200);
    tScreen& s = rig.S();
    auto page = PatternPage(320, 200);
    rig.Draw(*page, {0, 0});
    tScreenTransition t;
    InitTransition(t, tkWipe, MakeRGBA(1, 2, 3), 1.0f);
    EXPECT_EQ(t.startTime, -1);
    EXPECT_EQ(t.eased, 0);
    ApplyTransition(t, s, 0.5f);
    EXPECT_EQ(s.fadeKind, fkTransition);
    EXPECT_TRUE(s.transitionBand);
    std::vector<uint32_t> row(320);
    RenderTransitionSpan(TransitionRenderer(), *s.canvas, 0, 0, 0, 0, 320, row.data());
    EXPECT_EQ(row[188], 0xFF010203u);
    EXPECT_EQ(row[189], kWipeLight);  // square 23 of row 0: odd
    EXPECT_EQ(row[192], kWipeDark);   // square 24
    EXPECT_EQ(row[231], kWipeDark);   // square 28
    EXPECT_EQ(row[232], page->Row(0)[232]);
    RenderTransitionSpan(TransitionRenderer(), *s.canvas, 0, 0, 9, 0, 320, row.data());
    EXPECT_EQ(row[227], kWipeLight);  // row 9: the edge at 232 - 4.5, square 28 of square row 1
    EXPECT_EQ(row[183], 0xFF010203u);
    EXPECT_EQ(row[184], kWipeDark);   // square 23 of square row 1
    EXPECT_EQ(row[228], page->Row(9)[228]);

    ApplyTransition(t, s, -3.0f);
    EXPECT_FLOAT_EQ(TransitionRenderer().amount, 1.0f);
    ApplyTransition(t, s, 7.0f);
    EXPECT_EQ(s.fadeKind, fkNone);
    EXPECT_EQ(s.cellTest.code, nullptr);
    EXPECT_EQ(s.spanRenderer.code, nullptr);
}

// The same level twice marks nothing the second time and uploads nothing; a new level marks
// only the swept strip.
TEST(Transitions, TheSameLevelAgainMarksNothing) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    rig.Draw(*PatternPage(320, 240), {0, 0});
    s.Flip();
    tScreenTransition t;
    InitTransition(t, tkWipe, RGBABlack(), 1.0f);
    ApplyTransition(t, s, 0.6f);
    s.Flip();
    const uint32_t changes = s.transitionChanges;
    ApplyTransition(t, s, 0.6f);
    EXPECT_EQ(s.transitionChanges, changes);
    int32_t pitch = 0;
    const uint8_t* cells = s.CellMap(pitch);
    int marked = 0;
    for (int32_t cy = 0; cy < 30; cy++)
        for (int32_t cx = 0; cx < 40; cx++) marked += cells[cy * pitch + cx] & csUpload;
    EXPECT_EQ(marked, 0);
    s.Flip();
    EXPECT_EQ(s.uploadedCells, 0u);
    ApplyTransition(t, s, 0.55f);
    EXPECT_EQ(s.transitionChanges, changes + 1);
    s.Flip();
    EXPECT_GT(s.uploadedCells, 0u);
    EXPECT_LT(s.uploadedCells, 600u);  // the band's strip, not the screen
    EXPECT_EQ(DiffersFromRenderer(rig, rig.Shown()), "");
}

// At half a dissolve exactly the thresholds below 64 are covered: half of every 8 x 8 block.
TEST(Transitions, HalfADissolveCoversHalfOfEachBlock) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    tScreenTransition t;
    InitTransition(t, tkDissolve, MakeRGBA(255, 255, 255), 1.0f);
    ApplyTransition(t, s, 0.5f);
    EXPECT_EQ(s.cellTest.code, nullptr);
    EXPECT_FALSE(s.transitionBand);
    std::vector<uint32_t> row(320);
    int covered = 0;
    for (int32_t y = 0; y < 8; y++) {
        RenderTransitionSpan(TransitionRenderer(), *s.canvas, 0, 0, y, 0, 8, row.data());
        for (int32_t x = 0; x < 8; x++) covered += row[size_t(x)] == 0xFFFFFFFFu;
    }
    EXPECT_EQ(covered, 32);
}

// What the traces read of the fade, and a backdrop let go by its scene.
TEST(Transitions, FadeStateAndBackdropRelease) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    uint8_t kind = 99;
    float amount = -1;
    EXPECT_FALSE(TransitionFadeState(s, kind, amount));
    s.fadeKind = fkDarken;
    s.fadeLevel = 64;
    ASSERT_TRUE(TransitionFadeState(s, kind, amount));
    EXPECT_EQ(kind, 0);
    EXPECT_FLOAT_EQ(amount, 0.25f);
    s.EndFade();

    auto backdrop = PatternPage(320, 240);
    tScreenTransition t;
    InitTransition(t, tkWipe, RGBABlack(), 1.0f);
    t.backdrop = backdrop.get();
    ApplyTransition(t, s, 0.25f);
    ASSERT_TRUE(TransitionFadeState(s, kind, amount));
    EXPECT_EQ(kind, tkWipe);
    EXPECT_FLOAT_EQ(amount, 0.25f);
    EXPECT_EQ(TransitionRenderer().backdrop, backdrop.get());
    auto other = PatternPage(320, 240);
    tLogMark mark;
    ReleaseTransitionBackdrop(other.get());
    EXPECT_EQ(TransitionRenderer().backdrop, backdrop.get());
    ReleaseTransitionBackdrop(backdrop.get());
    EXPECT_EQ(TransitionRenderer().backdrop, nullptr);
    EXPECT_TRUE(mark.Has("transition: its 320x240 backdrop let go")) << mark.Text();
}

}  // namespace
