// The text page: version numbers, the changes file's filters and sections, plain files, the
// escaping and wrapping of its rows, its scrolling by presses, holds and pages, and Esc.
#include "game/frontend/qvtextscreen.h"

#include <gtest/gtest.h>

#include "engine/ui/vekeytime.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "platform/pc/keyboard.h"
#include "support/screenrig.h"
#include "support/uiscreen.h"

using testing_support::UIScreen;

namespace {

// Each part serves a case: text before any version, an old version, a seen one with characters
// that need escaping, the current one with a picture in both an ordinary and a minor section, and
// one newer than the game.
const char* const kChanges =
    "Before any version\n"
    "v0.10.0\n- ten\n"
    "v0.11.0\nRacing:\n- eleven <fast> & \\ here\n"
    "v0.11.2\nRacing:\n- new cars\n@nowhere\nMinor fixes\n- a minor one\n@nowhere\n"
    "v0.12.0\n- not yet\n";

// A text page test on a UI screen; the page's board let go at the end.
struct PageRun {
    UIScreen ui;
    PageRun() { ui.tm.folder.Write("changes.txt", kChanges); }
    // The body of a destructor runs before the members go, so the board is freed while the UI
    // screen still stands.
    ~PageRun() { FreeTextPageBoard(); }
    void Frame() {
        // One frame is 20 ms. The clock moves before the key times begin their frame, so that held
        // keys are measured at the new time.
        ui.tm.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
    }
    static std::vector<std::string> Texts(const tTextPage& p) {
        std::vector<std::string> out;
        // A picture fills several rows, and each of them comes out as "@" and its name, so
        // pictures and texts can be compared in one list.
        for (const tTextLine& l : p.Lines()) out.push_back(l.pictureName.empty() ? l.text : "@" + l.pictureName);
        return out;
    }
};

using Texts = std::vector<std::string>;

}  // namespace

TEST(TextPage, VersionNumbers) {
    // The three parts are packed as first * 100000000 + second * 10000 + third, so 0.11.2 gives 11
    // * 10000 + 2 = 110002. Plain integer comparison then orders versions, which holds only while
    // the later parts stay below 10000; that is why 0.10000.1 is refused. Blanks separate the
    // parts as well as dots do.
    EXPECT_EQ(VersionNumber("0.11.2"), 110002);
    EXPECT_EQ(VersionNumber("1.0.0"), 100000000);
    EXPECT_EQ(VersionNumber(" 2 3 4 "), 200030004);
    for (const char* bad : {"0.11", "0.11.2.1", "a.b.c", "0.10000.1", "", "0.-1.2"}) EXPECT_EQ(VersionNumber(bad), -1) << bad;
}

TEST(TextPage, TheChangesShowOnlyTheVersionsNotSeen) {
    PageRun run;
    // The first version is the game's and the second the last one seen. What shows lies above the
    // seen one and not above the game's: 0.11.2 passes, 0.11.0 was seen and 0.12.0 is still to
    // come.
    auto page = tTextPage::CreateChanges("changes.txt", "0.11.2", "0.11.0");
    Texts shown = PageRun::Texts(*page);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], "VERSION 0.11.2");
    EXPECT_EQ(shown[1], "RACING");
    EXPECT_TRUE(page->Lines()[1].section);
    EXPECT_EQ(shown[2], "NEW CARS");
    for (size_t i = 3; i < shown.size(); i++) EXPECT_EQ(shown[i], "@nowhere") << "the minor section is left out";
    // The three rows taken off are the version, the section and its item. The minor section holds
    // the same picture, so if it slipped through, its rows would double this count. The division
    // drops the remainder: a row height of 10 would give 1 + 6 = 7 rows.
    EXPECT_EQ(int32_t(shown.size()) - 3, 1 + 68 / page->RowHeight()) << "one picture's rows";
    EXPECT_TRUE(page->ContinueFlag());
    // Nothing seen yet: only the current version's section.
    auto fresh = tTextPage::CreateChanges("changes.txt", "0.11.2", "");
    EXPECT_EQ(PageRun::Texts(*fresh)[0], "VERSION 0.11.2");
    EXPECT_EQ(PageRun::Texts(*fresh).size(), shown.size());
    // Everything seen: an empty page.
    EXPECT_TRUE(tTextPage::CreateChanges("changes.txt", "0.11.2", "0.11.2")->IsEmpty());
}

TEST(TextPage, TheWholeChangesFileKeepsItsMinorSectionsAndEscapes) {
    PageRun run;
    tTextPage page({"changes.txt"}, true);
    Texts t = PageRun::Texts(page);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "BEFORE ANY VERSION") << "text before the first version shows without a filter";
    EXPECT_NE(std::find(t.begin(), t.end(), "ELEVEN \\<FAST\\> & \\\\ HERE"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "A MINOR ONE"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "VERSION 0.12.0"), t.end());
    EXPECT_FALSE(page.ContinueFlag());
    // The escaped text draws as the characters themselves.
    EXPECT_NO_THROW(page.Draw());
}

TEST(TextPage, PlainFilesWithHeadingsAndAMissingOne) {
    PageRun run;
    run.ui.tm.folder.Write("a.txt", "# Title\nfirst line\n\nlast\n");
    tTextPage page({"a.txt", "gone.txt"}, false);
    // Blank lines keep their rows, and one more empty row parts the two files. A file that can't
    // be found becomes a row naming it, and the rest of the page still shows.
    EXPECT_EQ(PageRun::Texts(page), (Texts{"TITLE", "FIRST LINE", "", "LAST", "", "MISSING GONE.TXT"}));
    EXPECT_TRUE(page.Lines()[0].heading);
}

TEST(TextPage, LongTextsWrapAtBlanks) {
    UIScreen ui;
    const tFont& font = SmallFaceFont();
    std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND RUNS AWAY INTO THE WOODS FAR AWAY";
    tStrings rows = WrapPageText(font, text, 100);
    ASSERT_GT(rows.size(), 1u);
    std::string joined;
    for (const std::string& r : rows) {
        EXPECT_LE(TextExtent(&font, r).w, 100) << r;
        EXPECT_EQ(r, Trim(r));
        joined += (joined.empty() ? "" : " ") + r;
    }
    // Joining the rows with single blanks gives the text back, so wrapping drops nothing but the
    // blank at each break.
    EXPECT_EQ(joined, text);
    // An empty text makes one empty row, not none; a blank line in a file would otherwise vanish
    // from the page.
    EXPECT_EQ(WrapPageText(font, "", 100), tStrings{""});
    // A word wider than the width breaks where it must.
    tStrings word = WrapPageText(font, std::string(60, 'W'), 50);
    EXPECT_GT(word.size(), 1u);
    // An escape pair is never cut.
    for (const std::string& r : WrapPageText(font, PageText(std::string(40, '<')), 30)) EXPECT_NE(r.back(), '\\');
}

TEST(TextPage, HeldScrollingSpeedsUp) {
    // The result is the total of rows since the key went down, not the rows due in this frame: 1
    // for the press, 2 from 0.35 s, 24 at 1.55 s and 54 at 2.55 s. A caller has to take off what
    // it has scrolled already.
    EXPECT_EQ(HeldScrollRows(0), 1);
    EXPECT_EQ(HeldScrollRows(0.34), 1);
    EXPECT_EQ(HeldScrollRows(0.35), 2);
    EXPECT_EQ(HeldScrollRows(1.55), 24) << "22 more by 1.55 s";
    EXPECT_EQ(HeldScrollRows(2.55), 2 + 22 + 30);
}

TEST(TextPage, KeysScrollAndEscCloses) {
    PageRun run;
    std::string text;
    for (int i = 0; i < 80; i++) text += "line " + std::to_string(i) + "\n";
    run.ui.tm.folder.Write("long.txt", text);
    tTextPage page({"long.txt"}, false);
    // The paging below needs a text longer than two pages, or the first page down could already
    // reach the end.
    ASSERT_GT(page.LargestFirstRow(), page.VisibleRows());
    EXPECT_EQ(page.Prompt(), "[menu-up] [menu-down] SCROLL    [back] BACK");
    run.ui.Tap("down");
    run.Frame();
    EXPECT_TRUE(page.Input());
    EXPECT_EQ(page.FirstRow(), 1) << "a press and the hold's start in one frame scroll one row";
    // Held: one more at 0.35 s.
    run.ui.tm.machine().keyboard().KeyEdge(pc::KeyId(0x50), true);
    // Five frames make 0.1 s, short of the 0.35 s where repeating starts, so the new press moves
    // from row 1 to row 2 and no further.
    for (int i = 0; i < 5; i++) {
        run.Frame();
        page.Input();
    }
    int32_t afterHold = page.FirstRow();
    EXPECT_EQ(afterHold, 2);
    // Fifteen more frames bring the hold to 0.4 s, past 0.35 s, so at least one repeated row
    // follows.
    for (int i = 0; i < 15; i++) {
        run.Frame();
        page.Input();
    }
    EXPECT_GE(page.FirstRow(), afterHold + 1);
    // The key has to be let go and a frame run, or the hold would go on scrolling during the page
    // keys.
    run.ui.tm.machine().keyboard().KeyEdge(pc::KeyId(0x50), false);
    run.Frame();
    page.Input();
    // Page down to the end stays there.
    for (int i = 0; i < 12; i++) {
        run.ui.Tap("pagedown");
        run.Frame();
        page.Input();
    }
    EXPECT_EQ(page.FirstRow(), page.LargestFirstRow());
    run.ui.Tap("home");
    run.Frame();
    page.Input();
    EXPECT_EQ(page.FirstRow(), 0);
    run.ui.ShowKeyGlyphs();
    page.Draw();
    auto shot = tPage::CreateSize(Screen->canvas->width, Screen->canvas->height, false);
    DrawPageAt(InitDrawContext(*shot, dmCopy), *Screen->canvas, {0, 0});
    testing_support::WriteScreenShot("text-page", {shot.get()}, 1);
    // A prompt drawn in another prompt style is drawn again: the page asks the layer for it.
    const uint32_t drawn = page.RedrawCount();
    // Input with no key and the same prompt style must not ask for a redraw; this is the baseline
    // for the change of style below.
    EXPECT_TRUE(page.Input());
    EXPECT_EQ(page.RedrawCount(), drawn);
    SetStandardControls(!StandardControls());
    EXPECT_TRUE(page.Input());
    EXPECT_EQ(page.RedrawCount(), drawn + 1);
    // The control style is global, so it is switched back for the tests that follow.
    SetStandardControls(!StandardControls());
    run.ui.Tap("esc");
    run.Frame();
    EXPECT_FALSE(page.Input());
    // The changes page also closes on select; nothing waits for ever.
    auto changes = tTextPage::CreateChanges("changes.txt", "0.11.2", "");
    // Idle frames must leave the page open, so that the closing below is due to the key alone.
    for (int i = 0; i < 3; i++) {
        run.Frame();
        EXPECT_TRUE(changes->Input());
    }
    run.ui.Tap("enter");
    run.Frame();
    EXPECT_FALSE(changes->Input());
}
