// The game's stage on the virtual PC: a page plays with its fades on the screen, a key pressed on
// the virtual keyboard ends it, and the play ends with the picture faded to black.
#include "game/ui/qvstage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/vga.h"
#include "support/pcscreen.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// The red part of the middle pixel of every picture scanned out, with its time.
class MiddleRed : public pc::HostDisplay {
public:
    void ShowPicture(const pc::Picture& p) override {
        if (p.IsText() || p.pixels.empty()) return;
        size_t at = (size_t(p.height / 2) * p.width + p.width / 2) * 4;
        std::lock_guard<std::mutex> g(lock);
        seen.push_back({p.timeNs, p.pixels[at + 2]});
    }
    struct Seen {
        uint64_t timeNs;
        uint8_t red;
    };
    std::mutex lock;
    std::vector<Seen> seen;
};

class GameStage : public ::testing::Test {
protected:
    GameStage() : tm_(pc::Profile::Default(), pc::ClockMode::stepped) {}
    void SetUp() override { ASSERT_TRUE(screen_.ok()); }
    uint64_t Ns(double s) const { return static_cast<uint64_t>(s * 1e9); }
    TestMachine tm_;
    MiddleRed display_;
    testing_support::tGameScreen screen_{tm_, &display_};
};

TEST_F(GameStage, APageFadesInEndsOnAKeyAndFadesToBlack) {
    auto picture = tPage::CreateSize(320, 240, false);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) picture->Row(y)[x] = 0xFFFF0000u;  // red
    tPageScene page(std::move(picture), "page");
    uint64_t start = tm_.machine().clock().PeekNs();
    tm_.machine().keyboard().Schedule({{start + Ns(1.0), 0x1C, true}, {start + Ns(1.05), 0x1C, false}});

    tQvxStage& stage = GetQvxStage();
    EXPECT_FLOAT_EQ(stage.defaultFadeTime, 0.3f);
    EXPECT_EQ(stage.Play(nullptr, &page, -1), 0);
    stage.HandOverBlack();
    double ended = (tm_.machine().clock().PeekNs() - start) / 1e9;
    // Enter at 1 s, then the default end fade of 0.25 s.
    EXPECT_GT(ended, 1.25);
    EXPECT_LT(ended, 1.32);

    std::lock_guard<std::mutex> g(display_.lock);
    ASSERT_GT(display_.seen.size(), 20u);
    // Near black first, brighter picture by picture over the fade-in, then fully red until the
    // key.
    EXPECT_LT(display_.seen.front().red, 16);
    uint8_t last = 0;
    bool full = false;
    for (const auto& s : display_.seen) {
        double t = (s.timeNs - start) / 1e9;
        if (t < 0.25) {
            EXPECT_GE(s.red, last) << t;
            last = s.red;
        } else if (t > 0.35 && t < 1.0) {
            EXPECT_EQ(s.red, 255) << t;
            full = true;
        }
    }
    EXPECT_TRUE(full);
    // The last picture of the play is black.
    pc::Picture now = tm_.machine().vga().Capture();
    size_t at = (size_t(120) * 320 + 160) * 4;
    EXPECT_EQ(now.pixels[at + 2], 0);
    EXPECT_EQ(KeyboardInstalled(), true);
}

// The frame pacing starts again with a stage made anew: a play after the program's clock began
// again (as in the next run on a fresh machine) is not held back to where the last play ended.
TEST_F(GameStage, AStageMadeAgainPacesFromTheClocksNewStart) {
    // A red page played until Enter, pressed that many seconds from now; the seconds it took.
    auto play = [&](double enterAt) {
        auto picture = tPage::CreateSize(320, 240, false);
        for (int32_t y = 0; y < 240; y++)
            for (int32_t x = 0; x < 320; x++) picture->Row(y)[x] = 0xFFFF0000u;
        tPageScene page(std::move(picture), "page");
        uint64_t start = tm_.machine().clock().PeekNs();
        tm_.machine().keyboard().Schedule(
            {{start + Ns(enterAt), 0x1C, true}, {start + Ns(enterAt + 0.05), 0x1C, false}});
        GetQvxStage().Play(nullptr, &page, -1);
        GetQvxStage().HandOverBlack();
        return (tm_.machine().clock().PeekNs() - start) / 1e9;
    };
    EXPECT_GT(play(3.0), 3.25);
    FreeQvxStage();
    InitUtils();
    SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
    double ended = play(1.0);
    EXPECT_GT(ended, 1.25);
    EXPECT_LT(ended, 1.32);
}

}  // namespace
