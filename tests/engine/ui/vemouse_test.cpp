// The mouse and the pointer on the virtual PC: a screen that reads the pointer sees the mouse's
// moves and clicks at their machine times, its arrow on the monitor; a button held as the
// pointer is made gives no click; without a driver there is no pointer.
#include "engine/ui/vemouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "engine/ui/vestage.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vevgadriver.h"
#include "platform/pc/machine.h"
#include "platform/pc/mousedrv.h"
#include "support/screenrig.h"
#include "support/testmachine.h"

using testing_support::ScreenRig;
using testing_support::TestMachine;

namespace {

// Frames of the engine clock, each flipped and shown at the next retrace.
class RetraceStage : public tScreenStage {
public:
    explicit RetraceStage(tScreen* s) : tScreenStage(s) {}
    double FrameSeconds(bool invalidatedBefore) override {
        double now = GetSec();
        double d = invalidatedBefore ? 0 : now - last_;
        last_ = now;
        return d;
    }
    void Present() override {
        screen->Flip();
        VideoDriver()->WaitRetrace();
    }

private:
    double last_ = 0;
};

// A screen with one button: its clicks are noted, one on the button ends the play.
class PointerScene : public tScene {
public:
    PointerScene(ScreenRig& rig) : rig_(rig) {}
    void Enter() override {
        InitPointer(pointer);
        start = GetSec();
    }
    void HandleInput() override {
        PollPointer(pointer);
        if (!pointer.clicked) return;
        clicks.push_back({pointer.x, pointer.y});
        if (RectContains(kButton, pointer.x, pointer.y)) EndPlay(1, 0);
    }
    void Draw() override {
        tScreen& s = rig_.S();
        s.Clear();
        tDrawContext c;
        s.GetSurface(c, dmCopy);
        FillRect(c, kButton, MakeRGBA(40, 40, 200));
        DrawMousePointer(pointer, s);
    }
    void Shown() override {
        double t = GetSec() - start;
        if (t > 0.05 && early.pixels.empty()) early = rig_.Last();
        if (t > 0.3 && moved.pixels.empty()) moved = rig_.Last();
    }
    static constexpr tRect kButton{200, 100, 60, 30};
    ScreenRig& rig_;
    tPointer pointer;
    double start = 0;
    std::vector<std::pair<int32_t, int32_t>> clicks;
    pc::Picture early, moved;
};

TEST(Pointer, AScreenSeesTheMousesMovesAndClicks) {
    ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::stepped);
    InitUtils();
    SetClockRate(double(rig.M().profile().cpu.clockHz));
    InitSaveFile();  // the stage flushes held-back saves at the end of a play
    RetraceStage stage(&rig.S());
    PointerScene scene(rig);
    uint64_t now = rig.M().clock().PeekNs();
    auto at = [&](double s) { return now + uint64_t(s * 1e9); };
    rig.M().mouse()->Schedule({{at(0.1), false, 100, 50, 0, false},
                               {at(0.5), true, 0, 0, 0, true},
                               {at(0.55), true, 0, 0, 0, false},
                               {at(0.6), false, 230, 115, 0, false},
                               {at(0.7), true, 0, 0, 0, true}});
    EXPECT_EQ(stage.Play(nullptr, &scene, 0), 1);
    DoneSaveFile();
    CloseMouse();
    EXPECT_TRUE(scene.pointer.present);
    ASSERT_EQ(scene.clicks.size(), 2u);
    EXPECT_EQ(scene.clicks[0], std::make_pair(100, 50));
    EXPECT_EQ(scene.clicks[1], std::make_pair(230, 115));
    // Hidden until the mouse does something, then the arrow at the pointer: its tip black, its
    // inside near white.
    ASSERT_FALSE(scene.early.pixels.empty());
    ASSERT_FALSE(scene.moved.pixels.empty());
    auto rgb = [](const pc::Picture& p, int x, int y) { return ScreenRig::Raw(p, x, y) & 0xFFFFFF; };
    EXPECT_NE(rgb(scene.early, 161, 122), 0xFAFAFAu);
    EXPECT_EQ(rgb(scene.moved, 100, 50), 0x000000u);
    EXPECT_EQ(rgb(scene.moved, 101, 52), 0xFAFAFAu);
    EXPECT_EQ(rgb(scene.moved, 103, 56), 0xFAFAFAu);
    EXPECT_EQ(rgb(scene.moved, 103, 57), 0x000000u);
    EXPECT_NE(rgb(scene.moved, 104, 50), 0xFAFAFAu);
}

TEST(Pointer, AButtonHeldAsThePointerIsMadeDoesNotClick) {
    TestMachine tm;
    pc::MouseDriver& mouse = *tm.machine().mouse();
    mouse.Button(0, true);
    tPointer p;
    InitPointer(p);
    ASSERT_TRUE(p.present);
    EXPECT_TRUE(PollPointer(p));
    EXPECT_TRUE(p.left);
    EXPECT_FALSE(p.clicked);
    EXPECT_TRUE(PointerVisible(p));  // a held button shows it
    mouse.Button(0, false);
    PollPointer(p);
    mouse.Button(0, true);
    PollPointer(p);
    EXPECT_TRUE(p.clicked);
    PollPointer(p);
    EXPECT_FALSE(p.clicked);
    CloseMouse();
}

TEST(Pointer, WithoutADriverThereIsNoPointer) {
    pc::Profile profile;
    profile.mouseDriver = false;
    TestMachine tm(profile);
    tPointer p;
    InitPointer(p);
    EXPECT_FALSE(p.present);
    EXPECT_FALSE(PollPointer(p));
    EXPECT_FALSE(PointerVisible(p));
    int32_t x = 0, y = 0;
    uint8_t b = 0;
    EXPECT_FALSE(MouseRead(x, y, b));
}

}  // namespace
