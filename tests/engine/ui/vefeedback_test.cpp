// The feedback dialog driven through the menu key queue: Alt+I opens it over a frozen picture,
// the form's editing keys and limits, marking a region, the report's files read back, the full
// outbox, and the game's keys kept away until every key is released.
#include "engine/ui/vefeedback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vebmp.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

constexpr uint8_t kI = 0x17, kH = 0x23, kA = 0x1E, kB = 0x30, kTab = 0x0F, kBack = 0x0E;
constexpr uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;

std::unique_ptr<tPage> Picture() {
    auto page = tPage::CreateSize(64, 48, false);
    for (int32_t y = 0; y < 48; y++)
        for (int32_t x = 0; x < 64; x++) page->Row(y)[x] = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 5);
    return page;
}

struct Feedback : ::testing::Test {
    Feedback() : fb("quorvex", "0.11.2") {
        fb.pictureHook = [] { return Picture(); };
        fb.contextHook = [](std::vector<std::string>& l) { l = {"track=canyon", "no equals here", "mode=practice"}; };
        fb.noticeHook = [this](const std::string& tag, const std::string& name) { notices.push_back(tag + " " + name); };
    }
    void SetUp() override {
        // Whatever an earlier test left held, the queue starts with every key up.
        for (uint8_t k = 1; k < 128; k++) SetKeyState(k, false);
        DiscardKeyEvents();
    }
    void TearDown() override {
        for (uint8_t k : {kKeyLShift, kKeyCtrl, kKeyAlt}) PostKeyEdge(k, false, now);
        DiscardKeyEvents();
        SetKeyboardTaken(false);
    }
    // A press and release of a key with modifiers held around it, then a frame.
    void Key(uint8_t key, uint8_t modifiers = 0) {
        if (modifiers & kmShift) PostKeyEdge(kKeyLShift, true, now);
        if (modifiers & kmCtrl) PostKeyEdge(kKeyCtrl, true, now);
        if (modifiers & kmAlt) PostKeyEdge(kKeyAlt, true, now);
        PostKeyEdge(key, true, now);
        PostKeyEdge(key, false, now);
        for (uint8_t k : {kKeyLShift, kKeyCtrl, kKeyAlt}) PostKeyEdge(k, false, now);
        Frame();
    }
    void Frame() {
        now += 0.02;
        fb.HandleKeys(now);
        EndKeyFrame(now);
    }
    void Type(const std::vector<uint8_t>& keys) {
        for (uint8_t k : keys) Key(k);
    }

    TestMachine tm;
    tFeedback fb;
    double now = 1;
    std::vector<std::string> notices;
};

TEST(FeedbackText, WrapsAsTheReportAndTheScreenDo) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a  b\r\nc", {"a b", "c"}},
        {"", {""}},
        {"one\n", {"one", ""}},
        {"\n\nx", {"", "", "x"}},
        {"  lead and  trail  ", {"lead and trail"}},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapTextLines(c.text, nullptr, 0), c.lines) << c.text;
}

TEST_F(Feedback, AltIOpensTheFormAndSendWritesTheReport) {
    Key(kI);  // without Alt: nothing
    EXPECT_FALSE(fb.IsOpen());
    Key(kI, kmAlt);
    ASSERT_TRUE(fb.IsOpen());
    EXPECT_TRUE(KeyboardTaken());
    Key(kH, kmShift);
    Type({kI, kA, kBack, kA});
    EXPECT_EQ(fb.Title(), "Hia");
    Key(kKeyEnter);
    EXPECT_EQ(fb.Focus(), ffDescription);
    Type({kA, kKeySpace, kKeySpace, kB, kKeyEnter, kA});
    EXPECT_EQ(fb.Description(), "a  b\na");
    Key(kTab, kmShift);
    EXPECT_EQ(fb.Focus(), ffTitle);
    Info("feedback test: a line for the report's log");
    Key(kKeyEnter, kmCtrl);
    ASSERT_EQ(fb.State(), fbResult);
    ASSERT_EQ(fb.SavedFolder(), "FEEDBACK\\0001");
    ASSERT_EQ(notices, std::vector<std::string>{"VRELFB1 FEEDBACK\\0001"});

    const std::string ini = ReadWholeFile("FEEDBACK\\0001\\REPORT.INI");
    for (const char* line : {"[report]", "format=\"vrel-feedback/1\"", "game=\"quorvex\"", "title=\"Hia\"", "[frame]",
                             "width=64", "height=48", "[context]", "track=\"canyon\"", "mode=\"practice\""})
        EXPECT_NE(ini.find(std::string(line) + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(ini.find("[region]"), std::string::npos);
    EXPECT_EQ(ini.find("no equals"), std::string::npos);
    EXPECT_EQ(ReadWholeFile("FEEDBACK\\0001\\DESC.TXT"), "a b\r\na\r\n");
    auto frame = LoadBMP("FEEDBACK\\0001\\FRAME.BMP");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->Row(10)[20] & 0xFFFFFFu, Picture()->Row(10)[20] & 0xFFFFFFu);
    EXPECT_TRUE(FileExists("FEEDBACK\\0001\\LOG.TXT"));

    // Esc closes the result page; the game's keys stay away until the keys are up.
    PostKeyEdge(kKeyEsc, true, now);
    Frame();
    EXPECT_FALSE(fb.IsOpen());
    EXPECT_TRUE(fb.WaitingForRelease());
    PostKeyEdge(kKeyEsc, false, now);
    Frame();
    EXPECT_FALSE(fb.WaitingForRelease());
    EXPECT_FALSE(KeyboardTaken());

    // A second report goes into the next folder.
    Key(kI, kmAlt);
    Key(kKeyEnter, kmCtrl);
    EXPECT_EQ(fb.SavedFolder(), "FEEDBACK\\0002");
}

TEST_F(Feedback, TheTitleStopsAtItsLimit) {
    Key(kI, kmAlt);
    for (int i = 0; i < 65; i++) Key(kA);
    EXPECT_EQ(fb.Title().size(), 60u);
    Key(kBack);
    EXPECT_EQ(fb.Title().size(), 59u);
    Key(kKeyEsc);
    EXPECT_FALSE(fb.IsOpen());
}

TEST_F(Feedback, MarkingARegionWithTheArrows) {
    Key(kI, kmAlt);
    Type({kTab, kTab});
    ASSERT_EQ(fb.Focus(), ffRegion);
    Key(kKeyEnter);
    ASSERT_EQ(fb.State(), fbPicker);
    Key(kKeyEnter);  // first corner at the centre (32, 24)
    Key(kRight, kmShift);
    Key(kDown);
    Key(kDown);
    Key(kKeyEnter);
    EXPECT_EQ(fb.State(), fbForm);
    EXPECT_EQ(fb.Focus(), ffSend);
    EXPECT_EQ(fb.Region().x, 32);
    EXPECT_EQ(fb.Region().y, 24);
    EXPECT_EQ(fb.Region().w, 9);
    EXPECT_EQ(fb.Region().h, 3);
    // A box one pixel wide is not applied: the region stays.
    Type({kTab, kTab, kTab, kTab});
    ASSERT_EQ(fb.Focus(), ffRegion);
    Key(kKeyEnter);
    Type({kKeyEnter, kDown, kDown, kKeyEnter});
    EXPECT_EQ(fb.Region().w, 9);
    // Esc leaves the picker without applying; the left and up keys clamp at the picture's edge.
    Type({kTab, kTab, kTab, kTab});
    Key(kKeyEnter);
    for (int i = 0; i < 10; i++) Key(kLeft, kmShift);
    Type({kKeyEnter, kUp, kKeyEsc});
    EXPECT_EQ(fb.Region().x, 32);
    Key(kKeyEnter);  // on SEND
    ASSERT_EQ(fb.State(), fbResult);
    const std::string ini = ReadWholeFile(fb.SavedFolder() + "\\REPORT.INI");
    EXPECT_NE(ini.find("[region]\r\nx=32\r\ny=24\r\nw=9\r\nh=3\r\n"), std::string::npos) << ini;
}

TEST_F(Feedback, AFullOutboxSavesNothing) {
    // Made beside the virtual machine's file layer, which would take long over 9999 folders.
    for (int n = 1; n <= 9999; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "FEEDBACK/%04d", n);
        std::filesystem::create_directories(tm.folder.File(name));
    }
    testing_support::tLogMark mark;
    Key(kI, kmAlt);
    Key(kKeyEnter, kmCtrl);
    EXPECT_EQ(fb.State(), fbResult);
    EXPECT_EQ(fb.SavedFolder(), "");
    EXPECT_TRUE(mark.Has("feedback: the outbox is full"));
    EXPECT_TRUE(notices.empty());
}

}  // namespace
