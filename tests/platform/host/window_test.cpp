// The window host: where pictures go in the window, and (when a display can be opened) that the
// window shows the scanned-out picture.
#include "platform/host/window.h"

#include <gtest/gtest.h>

#include "platform/host/windowfit.h"
#ifdef QUORVEX_HAVE_SDL2
#include "platform/host/sdlkeys.h"
#endif
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "platform/pc/scanout.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

TEST(WindowFit, AspectAndWholeMultiples) {
    struct Case {
        int pw, ph, ww, wh;
        host::FitRect want;
    } cases[] = {
        {320, 240, 640, 480, {0, 0, 640, 480}},     {320, 200, 640, 480, {0, 0, 640, 480}},
        {320, 240, 1000, 700, {180, 110, 640, 480}}, {320, 240, 1920, 1080, {320, 60, 1280, 960}},
        {320, 200, 1920, 1200, {160, 0, 1600, 1200}}, {320, 240, 300, 300, {0, 37, 300, 225}},
        {320, 240, 400, 200, {67, 0, 266, 200}},    {640, 480, 640, 480, {0, 0, 640, 480}},
        {320, 240, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        host::FitRect r = host::FitPicture(c.pw, c.ph, c.ww, c.wh);
        EXPECT_EQ(r.x, c.want.x) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.y, c.want.y) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.w, c.want.w) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
        EXPECT_EQ(r.h, c.want.h) << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh;
    }
}

#ifdef QUORVEX_HAVE_SDL2
TEST(WindowKeys, EveryKindOfKeyHasItsSetOneCode) {
    // SDL scan codes are the USB usage numbers of the keys.
    struct Case {
        int sdl;
        pc::KeyId pc;
    } cases[] = {
        {4, 0x1E},                    // A
        {41, 0x01},                   // Escape
        {40, 0x1C},                   // Return
        {88, 0xE01C},                 // keypad Enter
        {224, 0x1D},                  // left Ctrl
        {228, 0xE01D},                // right Ctrl
        {230, 0xE038},                // right Alt
        {80, 0xE04B},                 // left arrow
        {92, 0x4B},                   // keypad 4
        {84, 0xE035},                 // keypad divide
        {85, 0x37},                   // keypad multiply
        {70, pc::kKeyPrintScreen},
        {72, pc::kKeyPause},
        {68, 0x57},                   // F11
        {100, 0x56},                  // the 102nd key
        {227, 0xE05B},                // left GUI
        {0, 0},
        {130, 0},                     // a key the PC keyboard does not have
    };
    for (const Case& c : cases) EXPECT_EQ(host::PcKeyOfSdlScancode(c.sdl), c.pc) << c.sdl;
}
#endif

TEST(Window, ShowsTheScannedOutPicture) {
    std::unique_ptr<host::WindowHost> window = host::WindowHost::Create();
    std::string why;
    if (!window || !window->Open(why)) GTEST_SKIP() << "no window: " << (window ? why : "no window support");

    TestMachine tm;
    pc::Machine& m = tm.machine();
    m.vga().AttachDisplay(window.get());
    pc::Regs r;
    r.setAx(0x4F02);
    r.setBx(0x4141);  // 320x240x16, linear
    pc::RealModeInt(0x10, r);
    ASSERT_EQ(r.ax(), 0x004F);
    {
        std::lock_guard<std::mutex> g(m.vga().lock());
        for (uint32_t y = 0; y < 240; y++)
            for (uint32_t x = 0; x < 320; x++) {
                uint16_t v = static_cast<uint16_t>((x * 31 / 319) << 11 | (y * 63 / 239) << 5 | ((x + y) & 31));
                m.vga().memory()[(y * 320 + x) * 2] = static_cast<uint8_t>(v);
                m.vga().memory()[(y * 320 + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
            }
    }
    m.clock().Advance(m.vga().PeriodNs());
    pc::Picture shown = m.vga().Capture();
    std::vector<uint32_t> want(320 * 240);
    pc::PictureToXrgb(shown, want.data(), 320);

    ASSERT_TRUE(window->Pump());
    std::vector<uint32_t> got;
    int w = 0, h = 0;
    ASSERT_TRUE(window->ReadBack(got, w, h));
    host::FitRect fit = host::FitPicture(320, 240, w, h);
    ASSERT_GT(fit.w, 0);
    ASSERT_EQ(fit.w % 320, 0) << "the window should hold a whole multiple";
    int k = fit.w / 320, wrong = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            uint32_t px = got[size_t(fit.y + y * k + k / 2) * w + fit.x + x * k + k / 2] | 0xFF000000u;
            if (px != want[size_t(y) * 320 + x]) wrong++;
        }
    EXPECT_EQ(wrong, 0);

    // Blanked by the sequencer, the window goes black.
    pc::OutW(pc::kSeqIndex, 0x2101);
    m.clock().Advance(m.vga().PeriodNs());
    ASSERT_TRUE(window->ReadBack(got, w, h));
    EXPECT_EQ(got[size_t(h / 2) * w + w / 2] & 0xFFFFFF, 0u);
    m.vga().AttachDisplay(nullptr);
}

}  // namespace
