// The 7 x 7 box blur against a direct reference (each output byte from its 7 x 7 clamped source
// bytes, rounded after each pass), on both paths: edges repeat, uniform regions stay, targets
// and clips limit what is read and written.
#include "engine/video/veblur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"

namespace {

std::unique_ptr<tPage> Noise(int32_t w, int32_t h, uint32_t seed) {
    auto p = tPage::CreateSize(w, h, false);
    for (size_t i = 0; i < p->PixelCount(); i++) {
        seed = seed * 1664525u + 1013904223u;
        p->pixels[i] = seed ^ (seed >> 16);
    }
    return p;
}

uint32_t Avg7(uint32_t sum) { return ((sum + 3) * 9363) >> 16; }

// Output (i, j) of a blur of region within clip, straight from the rule.
uint32_t Reference(const tPage& src, const tRect& clip, const tRect& region, int32_t i, int32_t j) {
    auto at = [&](int32_t x, int32_t y) {
        x = std::clamp(x, clip.x, clip.x + clip.w - 1);
        y = std::clamp(y, clip.y, clip.y + clip.h - 1);
        return src.Row(y - src.originY)[x - src.originX];
    };
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) {
        uint32_t column = 0;
        for (int32_t k = -3; k <= 3; k++) {
            uint32_t row = 0;
            for (int32_t m = -3; m <= 3; m++) row += (at(region.x + i + m, region.y + j + k) >> (8 * c)) & 0xFF;
            column += Avg7(row);
        }
        out |= Avg7(column) << (8 * c);
    }
    return out;
}

// Both paths, over a table of regions, clips and targets, against the reference; what lies
// outside the written rectangle stays as it was.
TEST(Blur, BothPathsFollowTheRule) {
    struct Case {
        const char* what;
        tRect clip, region;
        int32_t x, y;  // where the region lands on the 40 x 30 target
    } cases[] = {
        {"the whole page", {0, 0, 37, 23}, {0, 0, 37, 23}, 0, 0},
        {"an inner region of odd width", {0, 0, 37, 23}, {5, 4, 13, 9}, 2, 3},
        {"one pixel", {0, 0, 37, 23}, {36, 22, 1, 1}, 39, 29},
        {"a clip inside the page", {10, 6, 8, 5}, {8, 3, 14, 10}, 1, 1},
        {"a region reaching past the clip", {3, 3, 20, 10}, {-4, -2, 30, 18}, 4, 4},
        {"a region wholly left of and above the clip", {5, 6, 20, 10}, {-60, -40, 9, 7}, 0, 0},
        {"a region wholly right of and below the clip", {5, 6, 20, 10}, {30, 20, 12, 5}, 3, 2},
        {"a clip larger than the page", {-50, -50, 500, 500}, {30, 15, 12, 12}, 20, 10},
        {"a region landing partly off the target", {0, 0, 37, 23}, {0, 0, 20, 20}, 30, 25},
        {"one row, two columns", {0, 0, 37, 23}, {10, 10, 2, 1}, 0, 0},
    };
    auto source = Noise(37, 23, 7);
    const tRect page{0, 0, 37, 23};
    for (const Case& c : cases) {
        for (bool mmx : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (mmx ? ", MMX" : ", plain"));
            auto target = Noise(40, 30, 99);
            auto before = target->Clone();
            BlurPage(*target, c.x, c.y, mmx, c.clip, c.region, *source);
            const tRect clip = [&] {
                tRect r = c.clip;
                RectIntersect(r, page);
                return r;
            }();
            for (int32_t y = 0; y < 30; y++)
                for (int32_t x = 0; x < 40; x++) {
                    const int32_t i = x - c.x, j = y - c.y;
                    const bool written = i >= 0 && j >= 0 && i < c.region.w && j < c.region.h;
                    const uint32_t want = written ? Reference(*source, clip, c.region, i, j) : before->Row(y)[x];
                    ASSERT_EQ(target->Row(y)[x], want) << x << "," << y;
                }
        }
    }
}

// A single opaque pixel in the clip's corner spreads as if the edge were repeated: four of the
// seven columns and rows read it. Nothing of it wraps to the far side.
TEST(Blur, EdgesRepeatWithoutWrapping) {
    auto source = tPage::CreateSize(16, 16, false);
    source->Clear(RGBA{0, 0, 0, 0});
    source->Row(0)[0] = 0xFFFFFFFFu;
    for (bool mmx : {false, true}) {
        auto target = tPage::CreateSize(16, 16, false);
        BlurPage(*target, 0, 0, mmx, tRect{0, 0, 16, 16}, tRect{0, 0, 16, 16}, *source);
        const uint32_t rowPass = Avg7(4 * 255);            // 146
        const uint32_t corner = Avg7(4 * rowPass) * 0x01010101u;  // 83 in every byte
        EXPECT_EQ(target->Row(0)[0], corner) << mmx;
        EXPECT_EQ(target->Row(3)[3], Avg7(Avg7(255)) * 0x01010101u) << mmx;  // the window's far corner
        EXPECT_EQ(target->Row(0)[4], 0u) << mmx;
        EXPECT_EQ(target->Row(0)[15], 0u) << mmx;
        EXPECT_EQ(target->Row(15)[0], 0u) << mmx;
    }
}

// A uniform region blurs to itself for every byte value, whatever the clip.
TEST(Blur, UniformRegionsStay) {
    for (uint32_t v = 0; v < 256; v++) EXPECT_EQ(Avg7(7 * v), v) << v;
    for (bool mmx : {false, true}) {
        for (uint32_t v = 0; v < 256; v += 5) {
            const uint32_t pixel = v | (255 - v) << 8 | ((v * 7) & 255) << 16 | (v ^ 0x5A) << 24;
            auto page = tPage::CreateSize(24, 12, false);
            for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = pixel;
            auto target = tPage::CreateSize(24, 12, false);
            BlurPage(*target, 0, 0, mmx, tRect{0, 0, 24, 12}, tRect{0, 0, 24, 12}, *page);
            for (size_t i = 0; i < target->PixelCount(); i++) ASSERT_EQ(target->pixels[i], pixel) << v << " " << mmx;
        }
    }
}

// An empty region or clip, or one that misses the source, writes nothing; target coordinates
// follow the target's origin.
TEST(Blur, EmptyAndOffsetTargets) {
    auto source = Noise(20, 20, 3);
    auto target = Noise(20, 20, 4);
    auto before = target->Clone();
    BlurPage(*target, 0, 0, true, tRect{0, 0, 20, 20}, tRect{0, 0, 0, 5}, *source);
    BlurPage(*target, 0, 0, true, tRect{0, 0, 20, 0}, tRect{0, 0, 5, 5}, *source);
    BlurPage(*target, 0, 0, false, tRect{100, 100, 5, 5}, tRect{0, 0, 5, 5}, *source);
    EXPECT_TRUE(std::equal(target->pixels, target->pixels + target->PixelCount(), before->pixels));
    target->SetOrigin(100, 200);
    BlurPage(*target, 105, 207, true, tRect{0, 0, 20, 20}, tRect{2, 3, 4, 4}, *source);
    EXPECT_EQ(target->Row(7)[5], Reference(*source, tRect{0, 0, 20, 20}, tRect{2, 3, 4, 4}, 0, 0));
    EXPECT_EQ(target->Row(6)[5], before->Row(6)[5]);
}

}  // namespace
