/*
 * Makes test pictures and runs a tScreen on the virtual card, so that tests can compare what was
 * drawn with what was scanned out. The rig's constructor puts the clock rate, driver and mode in
 * place before it creates the screen, and the destructor starts by dropping the screen. Draw
 * paints on the canvas; Shown lets one refresh period pass and returns the display's latest
 * picture, whose pixels Raw and AsPage read.
 */
#include "support/screenrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/veutils.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vetransition.h"
#include "engine/video/vevesadriver.h"
#include "platform/host/pngfile.h"
#include "platform/pc/vga.h"

namespace testing_support {

uint32_t PatternPixel(int32_t x, int32_t y) {
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    return 0xFF000000u | (h & 0xFFFFFF);
}

// The salt slides the pattern instead of changing it: pixel (0, 0) with salt 1 is pixel (1, 3)
// with salt 0.
std::unique_ptr<tPage> PatternPage(int32_t w, int32_t h, int32_t salt) {
    auto page = tPage::CreateSize(w, h, false);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) page->Row(y)[x] = PatternPixel(x + salt, y + 3 * salt);
    return page;
}

std::unique_ptr<tPage> ScenePage(int32_t salt) {
    // Another salt turns the colours round: red to green to blue.
    const int shift = 8 * (salt % 3);
    // Rotates the 24 colour bits left by whole channels, so with salt 1 0x00FF00 becomes 0xFF0000;
    // the alpha is then set opaque.
    auto turn = [&](uint32_t rgb) { return 0xFF000000u | (((rgb << shift) | (rgb >> (24 - shift))) & 0xFFFFFFu); };
    auto page = tPage::CreateSize(320, 240, false);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++)
            page->Row(y)[x] = turn(uint32_t(40 + y / 2) << 16 | uint32_t(60 + x / 4) << 8 | uint32_t(140 - y / 3));
    tDrawContext c = InitDrawContext(*page, dmCopy);
    for (int32_t i = 0; i < 9; i++)
        FillDisc(c, {20 + i * 36 + salt * 7, 60 + ((i + salt) % 3) * 55}, 14 + (i % 4) * 4,
                 RGBAFromLongWord(turn(uint32_t(255 - i * 25) << 16 | uint32_t(80 + i * 20) << 8 | uint32_t(i * 70 % 256))));
    for (int32_t i = 0; i < 12; i++) FillRect(c, tRect{10 + i * 26, 200, 14, 30}, MakeRGBA(250, 250, 250 - i * 20));
    return page;
}

// The dither adds at most 7 to red and blue and 3 to green, just under one step of the bits kept.
// Red 4 at (1, 0) has d = 8 and becomes 8, while at (0, 0) it falls to 0. Without the cap at 255 a
// bright channel would wrap to dark.
uint32_t Expected565(uint32_t p, int32_t x, int32_t y) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    int d = kBayer[y & 3][x & 3];
    int r = std::min(255, int((p >> 16) & 0xFF) + d / 2);
    int g = std::min(255, int((p >> 8) & 0xFF) + d / 4);
    int b = std::min(255, int(p & 0xFF) + d / 2);
    return uint32_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

ScreenRig::ScreenRig(int bpp, const pc::VideoProfile& card, pc::ClockMode clock, int width, int height)
    : tm(pc::Profile::WithVideo(card), clock) {
    // The engine's seconds follow the machine's time-stamp counter.
    SetClockRate(double(tm.machine().profile().cpu.clockHz));
    InitVgaDriver();
    InitTransitions();
    SetVideoDriver(CreateVideoDriver());
    EXPECT_TRUE(VideoDriver()->SetMode(width, height, bpp));
    tm.machine().vga().AttachDisplay(&display);
    screen = tScreen::Create(*VideoDriver());
}

ScreenRig::~ScreenRig() {
    // The screen was created on the driver, so it goes before the driver is released.
    screen.reset();
    FlipHook = nullptr;
    InitTransitions();
    tm.machine().vga().AttachDisplay(nullptr);
    ReleaseLfb();
    SetVideoDriver(nullptr);
}

pc::Picture ScreenRig::Shown() {
    M().clock().Advance(M().vga().PeriodNs());
    return Last();
}

pc::Picture ScreenRig::Last() {
    pc::Picture p;
    EXPECT_TRUE(display.LastPicture(p));
    return p;
}

uint32_t ScreenRig::Raw(const pc::Picture& p, int32_t x, int32_t y) {
    // Rounds the depth up to whole bytes, so 15 bits take 2. In a 320-wide 16-bit picture, pixel
    // (2, 1) starts at byte 322 * 2 = 644.
    const size_t bytes = (p.bpp + 7u) / 8u, at = (size_t(y) * p.width + size_t(x)) * bytes;
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; i++) v |= uint32_t(p.pixels[at + i]) << (8 * i);
    return v;
}

std::unique_ptr<tPage> ScreenRig::AsPage(const pc::Picture& p) {
    auto page = tPage::CreateSize(p.width, p.height, false);
    // Pictures of another depth, or with too few bytes, are not copied; the size test keeps memcpy
    // inside the picture's pixels.
    if (p.bpp == 32 && p.pixels.size() >= page->PixelCount() * 4)
        std::memcpy(page->pixels, p.pixels.data(), page->PixelCount() * 4);
    return page;
}

void ScreenRig::Draw(const tPage& page, tPoint at) {
    tDrawContext c;
    S().GetSurface(c, dmCopy);
    DrawPageAt(c, page, at);
}

void WriteScreenShot(const std::string& name, const std::vector<const tPage*>& pages, int across) {
    const char* dir = std::getenv("QUORVEX_SCREEN_SHOTS");
    if (!dir || pages.empty()) return;
    const int32_t w = pages[0]->width, h = pages[0]->height;
    // Rounds up so that a part-filled last row gets its space: 5 pages at 2 across make 3 rows.
    // Cells without a page stay opaque black. Each page must be at least as large as the first,
    // whose size is used for all.
    const int32_t down = int32_t((pages.size() + size_t(across) - 1) / size_t(across));
    const int32_t outW = w * across, outH = h * down;
    std::vector<uint32_t> rgb(size_t(outW) * size_t(outH), 0xFF000000u);
    for (size_t i = 0; i < pages.size(); i++) {
        const int32_t ox = int32_t(i % size_t(across)) * w, oy = int32_t(i / size_t(across)) * h;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                rgb[size_t(oy + y) * size_t(outW) + size_t(ox + x)] = pages[i]->Row(y)[x] | 0xFF000000u;
    }
    std::string error;
    EXPECT_TRUE(host::WritePng(std::string(dir) + "/" + name + ".png", rgb.data(), outW, outH, error)) << error;
}

}  // namespace testing_support
