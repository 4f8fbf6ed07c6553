#include "game/frontend/qvtowsign.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/vefont.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"

namespace {

// The sign's colours.
RGBA TextWhite() { return MakeRGBA(235, 235, 245); }
RGBA BoardFace() { return MakeRGBA(44, 49, 61); }
RGBA PlankSeam() { return MakeRGBA(31, 35, 44); }
RGBA FrameLight() { return MakeRGBA(184, 184, 204); }
RGBA FrameMid() { return MakeRGBA(138, 143, 160); }
RGBA FrameDark() { return MakeRGBA(74, 74, 102); }
RGBA BoltHead() { return MakeRGBA(255, 241, 168); }
RGBA PostDark() { return MakeRGBA(42, 42, 42); }
RGBA PostLight() { return MakeRGBA(70, 70, 70); }

constexpr int32_t kPostHeight = 9;  // from the board's bottom to the axle
constexpr int32_t kTowBar = 6;      // from the hanging point to the board's left edge

}  // namespace

tTowSign::tTowSign(const std::string& text, const std::string& title) {
    const tFont& small = SmallFaceFont();
    const tFont& menu = MenuFont();
    std::string top = UntaggedText(UpperCase(text)), bottom = UntaggedText(UpperCase(title));
    int32_t topW = TextExtent(&small, top).w, bottomW = TextExtent(&menu, bottom).w;
    int32_t topH = std::max(CapitalHeight(small), 5), bottomH = std::max(CapitalHeight(menu), 7);
    int32_t boardW = std::max(topW, bottomW) + 12;
    int32_t boardH = 4 + topH + 3 + bottomH + 5;
    const int32_t axle = boardH + kPostHeight, radius = WheelRadius();
    int32_t w = boardW, h = axle + 2 * radius + 1;
    picture_ = tPage::CreateSize(w, h, false);
    picture_->Clear(MakeRGBA(0, 0, 0, 0));
    tDrawContext c = InitDrawContext(*picture_, dmBlend);

    // Two posts down to the axle, each with a cross-brace.
    for (int32_t px : {6, boardW - 9}) {
        FillRect(c, tRect{px, boardH - 1, 3, kPostHeight + 1}, PostDark());
        FillRect(c, tRect{px, boardH - 1, 1, kPostHeight + 1}, PostLight());
    }
    FillRect(c, tRect{4, boardH + kPostHeight - 1, boardW - 8, 2}, PostDark());
    // The board: a light frame with a dark inner edge around planks of the face colour.
    FillRect(c, tRect{0, 0, boardW, boardH}, FrameDark());
    FillRect(c, tRect{0, 0, boardW - 1, boardH - 1}, FrameLight());
    FillRect(c, tRect{1, 1, boardW - 2, boardH - 2}, FrameMid());
    FillRect(c, tRect{2, 2, boardW - 4, boardH - 4}, BoardFace());
    for (int32_t y = 2 + 5; y < boardH - 3; y += 6) FillRect(c, tRect{2, y, boardW - 4, 1}, PlankSeam());
    // A bolt in each corner.
    for (tPoint b : {tPoint{3, 3}, tPoint{boardW - 5, 3}, tPoint{3, boardH - 5}, tPoint{boardW - 5, boardH - 5}}) {
        FillRect(c, tRect{b.x, b.y, 2, 2}, FrameDark());
        PlotPixel(c, b, BoltHead());
    }
    // The two lines, centred.
    lines_[0] = tRect{(boardW - topW) / 2, 4, topW, topH};
    lines_[1] = tRect{(boardW - bottomW) / 2, 4 + topH + 3, bottomW, bottomH};
    DrawText(c, small, TextWhite(), top, lines_[0].x, lines_[0].y - CapitalTop(small));
    DrawText(c, menu, TextWhite(), bottom, lines_[1].x, lines_[1].y - CapitalTop(menu));
    // The wheels: dark discs with a light hub.
    for (int32_t wx : {7, boardW - 8}) {
        FillDisc(c, tPoint{wx, axle}, radius, MakeRGBA(20, 20, 24));
        PlotPixel(c, tPoint{wx, axle}, FrameMid());
    }
    // Every pixel drawn is solid; the rest stays clear.
    for (size_t i = 0; i < picture_->PixelCount(); i++)
        if (picture_->pixels[i] >> 24) picture_->pixels[i] |= 0xFF000000u;

    // Hung from its left: the tow bar ends kTowBar pixels before the board, on the road.
    rect_ = tRect{kTowBar, -axle - radius, w, h};
    wheels_[0] = tPoint{kTowBar + 7, -radius};
    wheels_[1] = tPoint{kTowBar + boardW - 8, -radius};
}

tRect tTowSign::Draw(const tDrawContext& c, int32_t x, int32_t y, int32_t depth) const {
    Assert(depth >= 1 && depth <= 255, "a tow sign is drawn into a context with depth");
    tPage& page = *c.page;
    const uint32_t d = static_cast<uint32_t>(depth) << 24;
    int32_t left = x + rect_.x + c.originX, top = y + rect_.y + c.originY;
    tRect drawn = RectIntersection(tRect{left, top, rect_.w, rect_.h}, c.clip);
    drawn = RectIntersection(drawn, page.Rect());
    if (RectEmpty(drawn)) return drawn;
    for (int32_t py = drawn.y; py < drawn.y + drawn.h; py++) {
        const uint32_t* from = picture_->Row(py - top);
        uint32_t* to = page.Row(py - page.originY) - page.originX;
        for (int32_t px = drawn.x; px < drawn.x + drawn.w; px++) {
            uint32_t s = from[px - left];
            if ((s >> 24) == 0) continue;
            if ((to[px] >> 24) > static_cast<uint32_t>(depth)) continue;
            to[px] = (s & 0xFFFFFFu) | d;
        }
    }
    if (c.dirty.code) c.dirty.code(c.dirty.object, drawn, c.dirtyBits);
    return drawn;
}
