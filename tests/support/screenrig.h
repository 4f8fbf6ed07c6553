// A screen on the virtual card for the screen's tests: a machine with a card profile, the VESA
// driver in a 320 x 240 (or other) mode, a tScreen on it, and the headless display that the
// card scans out to; with readers of what the monitor shows and pictures for PNG files.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/vescreen.h"
#include "platform/host/headless.h"
#include "platform/pc/profile.h"
#include "support/testmachine.h"

namespace testing_support {

// A picture with no two neighbours alike (opaque).
uint32_t PatternPixel(int32_t x, int32_t y);
std::unique_ptr<tPage> PatternPage(int32_t w, int32_t h, int32_t salt = 0);
// A picture of shapes over a gradient (opaque), for the README's pictures: a blur or a dim of
// noise shows nothing.
std::unique_ptr<tPage> ScenePage(int32_t salt = 0);
// RGB565 by the rule: the ordered-dither value of position (x, y) added first.
uint32_t Expected565(uint32_t p, int32_t x, int32_t y);

class ScreenRig {
public:
    ScreenRig(int bpp, const pc::VideoProfile& card = pc::VideoProfile{}, pc::ClockMode clock = pc::ClockMode::manual,
              int width = 320, int height = 240);
    ~ScreenRig();
    ScreenRig(const ScreenRig&) = delete;
    ScreenRig& operator=(const ScreenRig&) = delete;

    tScreen& S() { return *screen; }
    pc::Machine& M() { return tm.machine(); }
    // The picture of the next retrace.
    pc::Picture Shown();
    // The last picture the card scanned out.
    pc::Picture Last();
    // A pixel of a picture as stored (little-endian, the mode's bytes).
    static uint32_t Raw(const pc::Picture& p, int32_t x, int32_t y);
    // A 32-bit picture's pixels as a page.
    static std::unique_ptr<tPage> AsPage(const pc::Picture& p);
    // Draws a page onto the canvas through a surface context (cells marked).
    void Draw(const tPage& page, tPoint at);

    TestMachine tm;
    host::HeadlessDisplay display;
    std::unique_ptr<tScreen> screen;
};

// QUORVEX_SCREEN_SHOTS=DIR: writes the pages side by side in rows of `across` as DIR/name.png
// (the README's pictures). Nothing without the variable.
void WriteScreenShot(const std::string& name, const std::vector<const tPage*>& pages, int across);

}  // namespace testing_support
