#include "engine/video/vegrey.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"

namespace {

uint32_t Grey(uint32_t p, int32_t level) {
    uint32_t luma = 77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF);
    uint32_t g = (luma * static_cast<uint32_t>(level)) >> 16;
    return (p & 0xFF000000u) | g << 16 | g << 8 | g;
}

}  // namespace

// The rectangle is clipped to the page (with its origin); inside, each pixel turns grey with its
// alpha kept; outside, nothing changes.
TEST(Grey, GreysTheRectangleOnThePageOnly) {
    for (int32_t level : {0, 1, 100, 218}) {
        auto page = tPage::CreateSize(6, 5, false);
        page->SetOrigin(-2, 3);
        uint32_t seed = 7;
        for (size_t i = 0; i < page->PixelCount(); i++) page->pixels[i] = seed = seed * 1664525u + 1013904223u;
        auto before = page->Clone();  // a clone starts at origin 0
        before->SetOrigin(-2, 3);
        GreyRect(*page, tRect{-5, 4, 6, 10}, level);  // covers x -2..0, y 4..7 of the page
        for (int32_t y = 3; y < 8; y++)
            for (int32_t x = -2; x < 4; x++) {
                uint32_t was = RGBAToLongWord(before->GetPixel(x, y)), now = RGBAToLongWord(page->GetPixel(x, y));
                bool inside = x <= 0 && y >= 4;
                EXPECT_EQ(now, inside ? Grey(was, level) : was) << level << " at " << x << "," << y;
            }
    }
    // Level 0 is black with the alpha kept; white at the top level is light grey.
    auto page = tPage::CreateSize(2, 1, false);
    page->pixels[0] = 0x80FFFFFFu;
    page->pixels[1] = 0xFFFFFFFFu;
    GreyRect(*page, tRect{0, 0, 1, 1}, 0);
    GreyRect(*page, tRect{1, 0, 1, 1}, kGreyLevelMax);
    EXPECT_EQ(page->pixels[0], 0x80000000u);
    EXPECT_EQ(page->pixels[1], 0xFFD9D9D9u);
}

TEST(Grey, LevelsOutsideTheRangeAreRefused) {
    auto page = tPage::CreateCleared(2, 2);
    for (int32_t level : {-1, 219, 256}) {
        try {
            GreyRect(*page, page->Rect(), level);
            ADD_FAILURE() << level;
        } catch (const tValueError& e) {
            EXPECT_EQ(e.Message(), "Grey level " + std::to_string(level) + " is outside 0..218");
        }
    }
    tPage empty;
    GreyRect(empty, tRect{0, 0, 5, 5}, 10);
}
