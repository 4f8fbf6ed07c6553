// Layout windows: the focus in reading order, navigation between buttons and through the list,
// answers and the back button, pointer presses, the edit field and the press wobble, on a window
// that records what its skin is told.
#include "engine/ui/velayoutwindow.h"

#include <gtest/gtest.h>

#include "engine/ui/vekeyboard.h"
#include "engine/video/vefont.h"
#include "support/testmachine.h"

namespace {

const tLayoutVocabulary kWords{{"open"}, {"pixel"}, {"ink"}, 320, 240};

// A window that notes its calls instead of drawing.
class NotingWindow : public tLayoutWindow {
public:
    NotingWindow() : tLayoutWindow(320, 240) {}
    std::string calls;
    std::vector<tRect> buttons;

protected:
    void Opened() override { calls += "opened "; }
    void Closed() override { calls += "closed "; }
    void Answered() override { calls += "answered "; }
    void FocusMoved(bool changed) override { calls += changed ? "moved " : "stayed "; }
    void Pressed() override { calls += "pressed "; }
    void FirstShown() override { calls += "shown "; }
    void Hidden() override { calls += "hidden "; }
    void DrawBoard(const tRect&) override {}
    const tFont& PartFont(const tLayoutPart&) override { return font_; }
    void DrawText(const tLayoutPart&, const tStrings&, const tRect&) override {}
    void DrawButton(const tLayoutPart&, const tRect& r, bool) override { buttons.push_back(r); }
    void DrawField(const tLayoutPart&, const tRect&, bool) override {}
    void DrawList(const tLayoutPart&, const tRect&, int32_t, int32_t) override {}

private:
    tFont font_;
};

std::unique_ptr<tLayout> Parse(const std::string& text) {
    std::string error;
    auto l = ParseLayout("w.ui", text, kWords, error);
    EXPECT_TRUE(l) << error;
    return l;
}

// Buttons in file order c, a, b; reading order a (y 10), b (y 10, later in the file), c (y 50).
const char* const kDialog =
    "[window]\nsize = 200 100\n"
    "[button c]\nbox = 10 50 40 15\ndoes = answer cancel\n"
    "[button a]\nbox = 10 10 40 15\ndoes = answer\n"
    "[list l]\nbox = 60 30 80 28\nrow = 14\nitems = one|two|three|four\n"
    "[button b]\nbox = 100 10 40 15\n"
    "[edit e]\nbox = 10 80 100 14\nletters = 3\ntext = ab\n";

TEST(LayoutWindow, ButtonsInReadingOrderAndTheListApart) {
    auto l = Parse(kDialog);
    NotingWindow w;
    w.Open(l.get(), "", true);
    EXPECT_EQ(l->parts[static_cast<size_t>(w.Focus())].name, "a");
    w.Command(lcNextButton);
    EXPECT_EQ(l->parts[static_cast<size_t>(w.Focus())].name, "b");
    w.Command(lcNextButton);
    EXPECT_EQ(l->parts[static_cast<size_t>(w.Focus())].name, "c");
    w.Command(lcNextButton);  // the last stays
    w.Command(lcPreviousButton);
    EXPECT_EQ(l->parts[static_cast<size_t>(w.Focus())].name, "b");
    // Up and down move the list's choice, not the focus, and scroll to keep it in view.
    int32_t focus = w.Focus();
    w.calls.clear();
    w.Command(lcListUp);
    for (int i = 0; i < 5; i++) w.Command(lcListDown);
    EXPECT_EQ(w.Focus(), focus);
    EXPECT_EQ(w.ListChoice(), 3);
    EXPECT_EQ(w.ListText(), "four");
    EXPECT_EQ(w.calls, "stayed moved moved moved stayed stayed ");
    w.SetListItems("l", {"only"});
    EXPECT_EQ(w.ListChoice(), 0);
}

TEST(LayoutWindow, SelectAndBackPressAndAnswerOnlyAnswerButtons) {
    auto l = Parse(kDialog);
    NotingWindow w;
    w.Open(l.get(), "b", true);
    w.calls.clear();
    EXPECT_EQ(w.Command(lcSelect), "b");  // b does not answer
    EXPECT_TRUE(w.IsOpen());
    w.disabled = {"a"};
    w.Open(l.get(), "a", true);
    w.calls.clear();
    EXPECT_EQ(w.Command(lcSelect), "a");  // disabled: pressed but no answer
    EXPECT_TRUE(w.IsOpen());
    w.disabled.clear();
    w.Draw(0);
    w.calls.clear();
    EXPECT_EQ(w.Command(lcBack), "c");
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.calls, "pressed closed hidden answered ");
    // A layout whose cancel button does not answer stays open on back.
    auto stay = Parse("[window]\nsize = 100 50\n[button x]\nbox = 1 1 20 10\ndoes = cancel\n");
    w.Open(stay.get(), "", false);
    EXPECT_EQ(w.Command(lcBack), "x");
    EXPECT_TRUE(w.IsOpen());
}

TEST(LayoutWindow, NoButtonsSelectPressesTheListThenTheEdit) {
    testing_support::TestMachine tm;
    auto l = Parse("[window]\nsize = 100 50\n[edit e]\nbox = 1 1 50 10\n[list l]\nbox = 1 20 50 20\nitems = x\n");
    NotingWindow w;
    w.Open(l.get(), "", false);
    EXPECT_EQ(w.Command(lcSelect), "l");
    w.SetListItems("l", {});
    EXPECT_EQ(w.Command(lcSelect), "e");
    EXPECT_ANY_THROW(w.Open(nullptr, "", false));
}

TEST(LayoutWindow, PointerFocusesAndClicksPress) {
    testing_support::TestMachine tm;
    auto l = Parse(kDialog);
    NotingWindow w;
    testing_support::tLogMark mark;
    w.Open(l.get(), "nothing", false);
    EXPECT_TRUE(mark.Has("a layout window has no button nothing"));
    // The window is centred: its corner at (60, 70).
    EXPECT_EQ(w.PointerInput(60 + 100 + 5, 70 + 10 + 5, false), "");
    EXPECT_EQ(l->parts[static_cast<size_t>(w.Focus())].name, "b");
    EXPECT_EQ(w.PointerInput(60 + 62, 70 + 30 + 14 + 3, true), "l");
    EXPECT_EQ(w.ListChoice(), 1);
    EXPECT_EQ(w.PointerInput(60 + 12, 70 + 52, true), "c");
    EXPECT_FALSE(w.IsOpen());
}

TEST(LayoutWindow, TheEditTakesTypingAndAPressWobbles) {
    testing_support::TestMachine tm;
    auto l = Parse(kDialog);
    NotingWindow w;
    w.Open(l.get(), "", false);
    tKeyEvent e;
    e.key = static_cast<uint8_t>(ScanFromKeyName("z"));
    EXPECT_TRUE(w.EditKey(e, 1.0));
    EXPECT_EQ(w.PartText("e"), "abz");
    EXPECT_TRUE(w.EditKey(e, 1.1));  // full: the box's key, nothing typed
    EXPECT_EQ(w.PartText("e"), "abz");
    EXPECT_EQ(l->PartText("e"), "ab");
    // The pressed button shifts right and comes back within 0.3 s.
    w.Flash("a", 10.0);
    std::vector<int32_t> xs;
    for (double t : {10.0, 10.05, 10.1, 10.35}) {
        w.buttons.clear();
        w.Draw(t);
        xs.push_back(w.buttons[1].x);  // a is the second button in file order
    }
    EXPECT_EQ(xs[0], 70);
    EXPECT_NE(xs[1], 70);
    EXPECT_EQ(xs[3], 70);
}

}  // namespace
