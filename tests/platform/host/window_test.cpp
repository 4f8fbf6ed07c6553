// The window host: where pictures go in the window, that the window shows the scanned-out
// picture (when a display can be opened), and whole runs of the game in a window on an X server
// of the test's own: losing the display, closing the window, and a run with no display at all.
#include "platform/host/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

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
#include "support/xserver.h"

using testing_support::BackgroundProgram;
using testing_support::OnPath;
using testing_support::RunCommand;
using testing_support::RunResult;
using testing_support::ScratchFolder;
using testing_support::TestMachine;
using testing_support::XServer;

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

// The host's settings the test's own environment may hold; each run chooses its own.
const std::vector<std::string> kHostSettings = {"QUORVEX_HOST", "QUORVEX_CLOCK", "QUORVEX_KEYS", "QUORVEX_SHOTS",
                                                 "QUORVEX_MACHINE", "WAYLAND_DISPLAY", "DISPLAY"};

// The game's end as a user sees it: its exit code, nothing from the sanitizers or the heap's
// checks, none of the sound library's chatter, and a log closed by the exit procedures.
void ExpectCleanEnd(const RunResult& r, int exitCode, const std::string& log) {
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "double free", "corrupt",
                            "ALSA lib", "X Error"})
        EXPECT_EQ(r.err.find(bad), std::string::npos) << bad << " in:\n" << r.err;
    size_t last = log.rfind("[close] Logging");
    EXPECT_NE(last, std::string::npos) << "the exit procedures did not close the log:\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

class WindowRun : public testing::Test {
public:
    void SetUp() override {
        std::string why;
        if (!x_.Up(why)) GTEST_SKIP() << "no X server for the window runs: " << why;
        if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool)";
        std::filesystem::create_symlink(QUORVEX_RES, dir_.File("res"));
    }
    // A race in the window, the display named and no host asked for.
    std::unique_ptr<BackgroundProgram> StartRace(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--race=track11", "--autopilot"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto game = std::make_unique<BackgroundProgram>(QUORVEX_EXE, args, dir_.path(),
                                                        std::map<std::string, std::string>{{"DISPLAY", x_.Display()}}, kHostSettings);
        window_ = x_.FindWindow("^Quorvex$", 90);
        return game;
    }
    std::string Log() const { return dir_.Exists("quorvex.log") ? dir_.Read("quorvex.log") : ""; }
    RunResult X(std::vector<std::string> argv) { return RunCommand(argv, {{"DISPLAY", x_.Display()}}); }

    XServer x_;
    ScratchFolder dir_;
    std::string window_;
};

TEST_F(WindowRun, LosingTheDisplayEndsTheGameThroughItsExitProcedures) {
    // Sound on: the look for an audio device says at most one line.
    auto game = StartRace();
    ASSERT_FALSE(window_.empty()) << "no window came";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    x_.Kill();
    RunResult r;
    ASSERT_TRUE(game->Wait(60, r)) << "still running after its display went away:\n" << r.err;
    ExpectCleanEnd(r, host::kDisplayLostExitCode, Log());
    EXPECT_NE(r.err.find("window: the display went away; the game ends"), std::string::npos) << r.err;
}

TEST_F(WindowRun, ClosingTheWindowEndsTheGame) {
    struct Case {
        const char* name;
        const char* needs;  // a program the case cannot do without, or null
        std::function<void(WindowRun&)> close;
    } cases[] = {
        {"the window destroyed under the game", nullptr, [](WindowRun& t) { t.X({"xdotool", "windowclose", t.window_}); }},
        {"the window manager's close request", "evilwm",
         [](WindowRun& t) {
             // The pointer over the window gives it the focus; Ctrl+Alt+Escape asks it to close.
             t.X({"xdotool", "mousemove", "320", "240", "sleep", "0.3", "key", "ctrl+alt+Escape"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs && !OnPath(c.needs)) {
            std::cout << "[ note ] " << c.needs << " is not installed: not tried: " << c.name << "\n";
            continue;
        }
        std::unique_ptr<BackgroundProgram> wm;
        if (c.needs) {
            // The server's own font, the only one Xvfb is sure to have.
            wm = std::make_unique<BackgroundProgram>(c.needs, std::vector<std::string>{"-fn", "fixed"}, "",
                                                     std::map<std::string, std::string>{{"DISPLAY", x_.Display()}});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::filesystem::remove(dir_.File("quorvex.log"));
        auto game = StartRace({"--nosound"});
        ASSERT_FALSE(window_.empty()) << "no window came";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c.close(*this);
        RunResult r;
        ASSERT_TRUE(game->Wait(60, r)) << "still running after its window was closed:\n" << r.err;
        ExpectCleanEnd(r, 0, Log());
        // Under --nosound the sound device is never opened, so nothing is said about it.
        EXPECT_EQ(r.err.find("audio"), std::string::npos) << r.err;
    }
}

TEST(WindowHost, WithoutADisplayAGraphicsRunSaysSoAndEnds) {
    ScratchFolder dir;
    std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on the standard error, or null for nothing said
    } cases[] = {
        {"no display named", {}, {"--race=track11"}, 2,
         "Error: no display (DISPLAY and WAYLAND_DISPLAY are not set): the game's graphics need a window; "
         "QUORVEX_HOST=headless runs it without one"},
        {"a named display that does not answer", {{"DISPLAY", ":64999"}}, {"--race=track11"}, 2,
         "Error: no display (the display :64999 does not open: "},
        {"a text-mode run needs none", {}, {"--help"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.File("quorvex.log"));
        BackgroundProgram game(QUORVEX_EXE, c.args, dir.path(), c.env, kHostSettings);
        RunResult r;
        ASSERT_TRUE(game.Wait(60, r)) << "an invisible run went on:\n" << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            std::string log = dir.Exists("quorvex.log") ? dir.Read("quorvex.log") : "";
            EXPECT_NE(log.rfind("[close] Logging"), std::string::npos) << "not ended through the exit procedures";
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("usage: quorvex"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
