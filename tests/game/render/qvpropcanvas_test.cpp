// Prop canvases: drawing order after a move, stamps under a prop's shadow and body, hiding that
// gives back exactly the ground (with what was stamped meanwhile), casts clipped to the page.
#include "game/render/qvpropcanvas.h"

#include <gtest/gtest.h>

#include "engine/video/vegraph32.h"
#include "game/track/qvpicturestamp.h"
#include "support/testmachine.h"

namespace {

constexpr uint32_t kGround = 0x40306090u;  // depth 64

// Square props of 8 x 8 with a shadow of 8 x 4 below them on a 64 x 64 ground.
struct Props {
    testing_support::TestMachine tm;
    std::unique_ptr<tPage> page = tPage::CreateCleared(64, 64);
    std::vector<tPoint> at;
    std::vector<uint32_t> colour;
    std::unique_ptr<tPropCanvas> canvas;
    explicit Props(std::vector<tPoint> places) : at(std::move(places)) {
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++) page->Row(y)[x] = kGround;
        for (size_t i = 0; i < at.size(); i++) colour.push_back(0x64000000u | (0x20u << (8 * i)));
        canvas = std::make_unique<tPropCanvas>(
            *page, [this](int32_t s, int32_t layer, const tPropDraw& d) { return Draw(s, layer, d); },
            [this](int32_t s) { return Cast(s); }, int32_t(at.size()));
        for (size_t i = 0; i < at.size(); i++) {
            canvas->SizeLayer(int32_t(i), 8, 12);
            canvas->Redraw(Cast(int32_t(i)), {int32_t(i)});
        }
        canvas->ClearDirty();
    }
    ~Props() { ClearStampedPixels(); }
    tRect Body(int32_t s) const { return tRect{at[size_t(s)].x, at[size_t(s)].y, 8, 8}; }
    tRect Shadow(int32_t s) const { return tRect{at[size_t(s)].x, at[size_t(s)].y + 8, 8, 4}; }
    tRect Cast(int32_t s) const { return tRect{at[size_t(s)].x, at[size_t(s)].y, 8, 12}; }
    tRect Draw(int32_t s, int32_t layer, const tPropDraw& d) {
        tRect r = RectIntersection(layer == plBody ? Body(s) : Shadow(s), d.clip);
        for (int32_t y = r.y; y < r.y + r.h; y++)
            for (int32_t x = r.x; x < r.x + r.w; x++) {
                uint32_t& p = d.page->Row(y)[x];
                if (layer == plShadow) p = (p & 0xFF000000u) | ((p >> 1) & 0x7F7F7Fu);
                else if ((p >> 24) <= 0x64) p = colour[size_t(s)];
            }
        return r;
    }
    void Move(int32_t s, int32_t dx, int32_t dy) {
        at[size_t(s)].x += dx;
        at[size_t(s)].y += dy;
        canvas->Redraw(Cast(s), {s});
    }
    uint32_t Pixel(int32_t x, int32_t y) const { return page->Row(y)[x]; }
    // A stamp of one pixel through the picture's hooks, as ground stamps and particles make it.
    void Stamp(int32_t x, int32_t y, uint32_t rgb) {
        uint32_t* p = StampPixelTarget(*page, x, y);
        *p = (*p & 0xFF000000u) | rgb;
        StampPixelDone(x, y);
    }
};

}  // namespace

TEST(PropCanvas, AMovedPropIsDrawnOverTheOthers) {
    Props p({{10, 10}, {14, 10}});
    // The newer prop covers the overlap; moving the older one brings it on top.
    EXPECT_EQ(p.Pixel(15, 12), p.colour[1]);
    p.Move(0, 0, 1);
    EXPECT_EQ(p.Pixel(15, 12), p.colour[0]);
    EXPECT_EQ(p.Pixel(20, 12), p.colour[1]);
    // Where the old prop stood and the new one does not, the ground is back.
    EXPECT_EQ(p.Pixel(11, 10), kGround);
    ASSERT_FALSE(p.canvas->Dirty().empty());
    tRect d = p.canvas->Dirty().back();
    EXPECT_TRUE(RectContains(d, 10, 10));
    EXPECT_TRUE(RectContains(d, 17, 22));
}

TEST(PropCanvas, StampsUnderShadowsShowAtOnceAndUnderBodiesWhenThePropMoves) {
    Props p({{20, 20}});
    // Under the shadow: at once, darkened to 148/256.
    p.Stamp(22, 29, 0xC8C8C8);
    EXPECT_EQ(p.Pixel(22, 29), 0x40000000u | (0xC8u * 148 / 256) * 0x010101u);
    // Under the body: hidden, then there when the prop moves on.
    p.Stamp(22, 22, 0xFF0000);
    EXPECT_EQ(p.Pixel(22, 22), p.colour[0]);
    p.Move(0, 20, 0);
    EXPECT_EQ(p.Pixel(22, 22), 0x40FF0000u);
    EXPECT_EQ(p.Pixel(22, 29), 0x40C8C8C8u);
}

TEST(PropCanvas, HidingGivesBackTheGroundWithItsStamps) {
    Props p({{8, 8}, {12, 12}});
    std::vector<uint32_t> ground(size_t(64 * 64), kGround);
    p.Stamp(13, 13, 0x123456);
    ground[13 * 64 + 13] = 0x40123456u;
    p.canvas->HideSlots({0, 1});
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++) ASSERT_EQ(p.Pixel(x, y), ground[size_t(y * 64 + x)]) << x << "," << y;
    EXPECT_FALSE(p.canvas->Slot(0).drawn);
    EXPECT_FALSE(p.canvas->CellCovered(13, 13));
    p.canvas->Redraw(p.Cast(0), {0});
    p.canvas->HideAll();
    EXPECT_EQ(p.Pixel(9, 9), kGround);
}

TEST(PropCanvas, ACastOffThePageIsClippedToIt) {
    Props p({{60, -4}});
    const tPropSlot& s = p.canvas->Slot(0);
    EXPECT_EQ(s.x, 60);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 8);
    EXPECT_EQ(p.Pixel(61, 1), p.colour[0]);
    p.canvas->HideSlot(0);
    EXPECT_EQ(p.Pixel(61, 1), kGround);
}
