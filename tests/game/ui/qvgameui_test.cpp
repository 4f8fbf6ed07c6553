// The shared game UI: the frame cap's pace and its rest, the song keys' taps and holds, the
// frame meter, the refusal sound made from the click, the renderer's choice, the hot key that
// turns the sound off and on, and the present step drawing its overlays over the shown picture
// without leaving them in the scenes' canvas.
#include "game/ui/qvgameui.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <filesystem>

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vesound.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevesadriver.h"
#include "game/shell/qvconfigfile.h"
#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

TEST(FrameCap, SixtyFramesASecondWithFiveMillisecondFrames) {
    double now = 0, end = 0;
    std::vector<double> ends;
    for (int i = 0; i < 20; i++) {
        now += 0.005;  // the frame's work
        now += FrameCapWait(end, now, 60, end);
        ends.push_back(end);
    }
    for (size_t i = 2; i < ends.size(); i++) EXPECT_NEAR(ends[i] - ends[i - 1], 1.0 / 60, 1e-9) << i;
    // A late frame ends when it is done; no cap never waits.
    EXPECT_EQ(FrameCapWait(1.0, 1.5, 60, end), 0);
    EXPECT_EQ(end, 1.5);
    // A mark from before the clock started again holds nothing up.
    EXPECT_EQ(FrameCapWait(9.0, 0.5, 60, end), 0);
    EXPECT_EQ(end, 0.5);
    EXPECT_EQ(FrameCapWait(1.0, 1.001, 0, end), 0);
    EXPECT_EQ(end, 1.001);
}

// The processor time the calling thread has taken, in nanoseconds.
uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Under the real clock the cap's wait is a spin on the time-stamp counter, which the machine
// lets the program's thread rest through: the frames still come at the cap's pace.
TEST(FrameCap, TheWaitRestsTheProcessorUnderTheRealClock) {
    TestMachine tm(pc::Profile::Default(), pc::ClockMode::real);
    pc::MarkProgramThread(true);
    InitUtils();
    SetClockRate(static_cast<double>(tm.machine().profile().cpu.clockHz));
    QuorvexConfig = tQuorvexConfig();
    QuorvexConfig.fpsCap = 20;
    InitGameUI();
    PresentFrame();
    double start = GetSec();
    uint64_t cpu = ThreadCpuNs();
    for (int i = 0; i < 4; i++) PresentFrame();
    double seconds = GetSec() - start;
    uint64_t used = ThreadCpuNs() - cpu;
    CloseGameUI();
    QuorvexConfig = tQuorvexConfig();
    pc::MarkProgramThread(false);
    EXPECT_GE(seconds, 4 / 20.0 - 0.01);
    EXPECT_LT(double(used), seconds * 1e9 / 4) << used << " ns of " << seconds << " s";
}

TEST(SongKeys, TapsSkipAndHoldsScanWithoutSkipping) {
    struct Step {
        double time;
        int32_t nextPresses;
        bool nextHeld;
        int32_t previousPresses;
        bool previousHeld;
        int32_t skips;
        int32_t scan;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a tap within a frame", {{0.0, 1, false, 0, false, 1, 0}}},
        {"two quick taps skip two", {{0.0, 1, false, 0, false, 1, 0}, {0.1, 1, false, 0, false, 1, 0}}},
        {"two presses in one frame", {{0.0, 2, false, 0, false, 2, 0}}},
        {"a short hold is a tap when let go", {{0.0, 1, true, 0, false, 0, 0}, {0.3, 0, true, 0, false, 0, 0}, {0.4, 0, false, 0, false, 1, 0}}},
        {"a hold of 0.6 s scans, and its release does not skip",
         {{0.0, 1, true, 0, false, 0, 0}, {0.49, 0, true, 0, false, 0, 0}, {0.6, 0, true, 0, false, 0, 1}, {0.9, 0, true, 0, false, 0, 1},
          {1.0, 0, false, 0, false, 0, 0}}},
        {"back: a tap and a hold", {{0.0, 0, false, 1, false, -1, 0}, {0.1, 0, false, 1, true, 0, 0}, {0.7, 0, false, 0, true, 0, -1},
                                    {0.8, 0, false, 0, false, 0, 0}}},
    };
    for (const Case& c : cases) {
        tSongKeys keys;
        for (const Step& s : c.steps) {
            tSongKeys::tResult r = keys.Frame(s.time, s.nextPresses, s.nextHeld, s.previousPresses, s.previousHeld);
            EXPECT_EQ(r.skips, s.skips) << c.what << " at " << s.time;
            EXPECT_EQ(r.scan, s.scan) << c.what << " at " << s.time;
        }
    }
}

TEST(FrameMeter, TheRateEachHalfSecondAndTheLongestFrames) {
    tFrameMeter m;
    double t = 0;
    for (int i = 0; i < 60; i++) m.Frame(t += 1.0 / 60, 1.0 / 60);
    EXPECT_EQ(m.RateText(), "FPS 60.0");
    m.Frame(t += 0.040, 0.040);
    EXPECT_EQ(m.MaxText(), "MAX 40.0 MS");
    // A meter of very short frames says at most 999.9.
    tFrameMeter fast;
    for (int i = 0; i < 4000; i++) fast.Frame(i * 0.0002, 0.0002);
    EXPECT_EQ(fast.RateText(), "FPS 999.9");
}

TEST(UISounds, TheRefusalIsTwoSlowedClicksFittedTo16Bits) {
    TestMachine tm;
    tSound click(sfMono16, 1000, "click");
    for (uint32_t i = 0; i < 1000; i++) click.SetFrame(i, int16_t(i % 2 ? 30000 : -30000), int16_t(i % 2 ? 30000 : -30000));
    click.volume = 0.9f;
    std::unique_ptr<tSound> cantDo = MakeCantDo(click);
    EXPECT_EQ(cantDo->format, sfStereo16);
    EXPECT_EQ(cantDo->frames, 4410u + 1000u * 256 / 91);
    int peak = 0;
    int16_t l, r;
    for (uint32_t i = 0; i < cantDo->frames; i++) {
        cantDo->GetFrame(i, l, r);
        peak = std::max({peak, std::abs(int(l)), std::abs(int(r))});
    }
    // Louder than 16 bits hold: scaled to fit, and its gain raised by as much.
    EXPECT_EQ(peak, 32767);
    EXPECT_GT(cantDo->volume, 0.9f);
    // The first copy alone before the second starts: 1.11 of the click, as heard.
    cantDo->GetFrame(2, l, r);
    EXPECT_NEAR(l * cantDo->volume, -30000 * 1.11 * 0.9, 30);
    cantDo->GetFrame(4410 + 2, l, r);
    EXPECT_NE(l, 0);
}

TEST(Renderer, FastWhereThePagesFitCopyOnEmulatorsAndWithout) {
    struct Case {
        const char* asked;
        int32_t pages;
        bool emulator, driverPages, three, two;
        const char* renderer;
        int32_t gotPages;
        bool warns;
    };
    const Case cases[] = {
        {"auto", 0, false, true, true, true, "fast", 3, false},
        {"auto", 0, false, true, false, true, "fast", 2, false},
        {"auto", 0, true, true, true, true, "copy", 3, false},
        {"auto", 0, false, false, true, true, "copy", 3, false},
        {"fast", 3, false, true, false, true, "copy", 3, true},
        {"fast", 0, false, false, true, true, "copy", 3, true},
        {"copy", 2, false, true, true, true, "copy", 2, false},
    };
    for (const Case& c : cases) {
        tRendererChoice r = ChooseRendererFor(c.asked, c.pages, c.emulator, c.driverPages, c.three, c.two);
        EXPECT_EQ(r.renderer, c.renderer) << c.asked << " " << c.pages;
        EXPECT_EQ(r.pages, c.gotPages) << c.asked << " " << c.pages;
        EXPECT_EQ(!r.warning.empty(), c.warns) << c.asked << " " << c.pages << " " << r.warning;
    }
    EXPECT_EQ(ChooseRendererFor("fast", 3, false, true, false, true).warning,
              "--renderer=fast: 3 pages do not fit video memory; copying");
}

class PresentStep : public ::testing::Test {
protected:
    PresentStep() : tm_(pc::Profile::Default(), pc::ClockMode::stepped) {}
    void SetUp() override {
        InitUtils();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        InitResources();
        InitVgaDriver();
        SetVideoDriver(CreateVideoDriver());
        ASSERT_TRUE(VideoDriver()->SetMode(320, 240, 32));
        Screen = tScreen::Create(*VideoDriver());
        InitSBDriver();
        InitMixerUnit();
        InitKeyboard(true);
        QuorvexConfig = tQuorvexConfig();
        QuorvexConfig.assetPrefix = "";
        QuorvexConfig.fpsCap = 0;
        std::filesystem::copy(std::filesystem::path(QUORVEX_RES) / "fonts", std::filesystem::path(tm_.folder.path()) / "fonts");
        InitGameUI();
    }
    void TearDown() override {
        CloseGameUI();
        CloseKeyboard();
        CloseMixer();
        Screen.reset();
        ReleaseLfb();
        SetVideoDriver(nullptr);
        QuorvexConfig = tQuorvexConfig();
    }
    TestMachine tm_;
};

TEST_F(PresentStep, TheMeterIsShownButNeverLeftInTheCanvas) {
    Screen->canvas->Clear(MakeRGBA(0, 0, 80));
    Screen->MarkForUpload(Screen->view);
    std::vector<uint32_t> before(Screen->canvas->pixels, Screen->canvas->pixels + Screen->canvas->PixelCount());
    for (int i = 0; i < 40; i++) {
        tm_.machine().clock().Advance(16000000);
        PresentFrame();
    }
    std::vector<uint32_t> after(Screen->canvas->pixels, Screen->canvas->pixels + Screen->canvas->PixelCount());
    EXPECT_TRUE(before == after);
    // The meter's text in the shown picture's top right corner, the rest the canvas's blue.
    pc::Picture shown = tm_.machine().vga().Capture();
    ASSERT_EQ(shown.width, 320);
    auto pixel = [&](int x, int y) {
        return LoadLE(&shown.pixels[(size_t(y) * 320 + size_t(x)) * 4], 3);
    };
    int bright = 0;
    for (int y = 2; y < 14; y++)
        for (int x = 240; x < 318; x++) bright += (pixel(x, y) & 0xFF00) > 0x8000;
    EXPECT_GT(bright, 20);
    EXPECT_EQ(pixel(100, 100), 0x000050u);
}

TEST_F(PresentStep, ShiftF9TurnsTheSoundOffAndOn) {
    tLogMark mark;
    auto press = [&](double t) {
        PostKeyEdge(kKeyLShift, true, t);
        PostKeyEdge(kKeyF10 - 1, true, t);  // F9
        FrameStartKeys();
        PostKeyEdge(kKeyF10 - 1, false, t + 0.05);
        PostKeyEdge(kKeyLShift, false, t + 0.05);
    };
    press(GetSec());
    EXPECT_TRUE(SoundIsOff());
    EXPECT_TRUE(GlobalMixer()->muted);
    EXPECT_EQ(MusicBannerText(GetSec()), "Sound off");
    EXPECT_TRUE(mark.Has("Sound: off"));
    press(GetSec());
    EXPECT_FALSE(GlobalMixer()->muted);
    EXPECT_TRUE(mark.Has("Sound: on"));
    // The message goes after two seconds.
    EXPECT_EQ(MusicBannerText(GetSec() + 2.1), "");
}

}  // namespace
