// The menu board (rebuilt only when one of its settings changes, its inner panels on the lamps)
// and the gallery of the panels, boards, backdrops and windows as the headless host shows them
// (QUORVEX_SCREEN_SHOTS=DIR writes the README's pictures of them).
#include "game/ui/qvmenuboard.h"

#include <gtest/gtest.h>

#include "engine/ui/vebackdrop.h"
#include "engine/ui/veeditbox.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvlayoutwindow.h"
#include "game/ui/qvmodals.h"
#include "support/screenrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::ErrorOf;
using testing_support::UIScreen;
using testing_support::WriteScreenShot;

namespace {

// Builds() counts how often the board's picture is made, which is how the test tells a cached draw
// from a fresh one. Two draws give 1, setting the same values again and drawing still gives 1, and
// changing the first SetInner value from 12 to 14 gives 2. The setters therefore have to compare
// values, not merely note that they were called.
TEST(MenuBoard, RebuiltOnlyWhenASettingChanges) {
    tMenuBoard board;
    board.SetRect(tRect{10, 10, 120, 80});
    board.SetInner(12, 0, 20);
    auto page = tPage::CreateSize(160, 120, true);
    tDrawContext c = InitDrawContext(*page, dmBlend);
    board.Draw(c);
    board.Draw(c);
    EXPECT_EQ(board.Builds(), 1u);
    board.SetRect(tRect{10, 10, 120, 80});
    board.SetInner(12, 0, 20);
    board.Draw(c);
    EXPECT_EQ(board.Builds(), 1u);
    board.SetInner(14, 0, 20);
    board.Draw(c);
    EXPECT_EQ(board.Builds(), 2u);
    // The first board's wood above the lamps, the lamps inside the frame.
    EXPECT_EQ(board.Inside().y, 20);
    EXPECT_EQ(board.Inside().x, kBoardFrame);
    // Both points are page coordinates, with the board's corner at 10,10. 12,30 is 2 pixels in
    // from the left edge and so on the frame, while 60,70 is board point 50,60, on the lamps. Wood
    // is told by red standing more than 30 above blue, the lamps by a channel sum under 250.
    RGBA frame = page->GetPixel(12, 30), lamps = page->GetPixel(60, 70);
    EXPECT_GT(frame.r, frame.b + 30);
    EXPECT_LT(lamps.r + lamps.g + lamps.b, 250);
    // An inner panel stands on the lamps.
    auto inner = std::make_unique<tPanel>(tRect{4, 4, 10, 10}, nullptr, pmWhole);
    inner->AddNew(std::make_unique<tPicture>(tRect{0, 0, 10, 10}, page.get()));
    board.AddInner(std::move(inner));
    EXPECT_TRUE(board.Dirty());
    // The count starts at 1 because the panel with the picture already holds a place. The loop
    // fills the board to exactly kMaxBoardPanels, so the next AddInner is the first one refused.
    for (int i = 1; i < kMaxBoardPanels; i++) board.AddInner(std::make_unique<tPanel>(tRect{}, nullptr, pmWhole));
    EXPECT_EQ(ErrorOf([&] { board.AddInner(std::make_unique<tPanel>(tRect{}, nullptr, pmWhole)); }),
              "menu board: too many inner panels");
}

// The lamps' bands step with time: the board is painted again, not rebuilt, and its lamps change.
TEST(MenuBoard, TheLampsStepWithTimeAndOnlyRepaint) {
    tMenuBoard board;
    // With the board at 0,0 its rectangle and the page share an origin, so Inside() can index the
    // page directly further down.
    board.SetRect(tRect{0, 0, 120, 80});
    board.SetInner(12, 0, 0);
    auto page = tPage::CreateSize(120, 80, true);
    tDrawContext c = InitDrawContext(*page, dmCopy);
    board.Draw(c);
    // The second draw paints over the same page, so the first picture must be copied now to have
    // something to compare with.
    std::unique_ptr<tPage> before = page->Clone();
    // Time adds up across calls: the first half step returns false and moves nothing, the second
    // completes the step, returns true and takes LampStep() to 1.
    EXPECT_FALSE(board.AnimateLamps(kLampStepSeconds / 2));
    EXPECT_TRUE(board.AnimateLamps(kLampStepSeconds / 2));
    EXPECT_EQ(board.LampStep(), 1);
    board.Draw(c);
    EXPECT_EQ(board.Builds(), 1u);
    // One render belongs to the first draw and one to the step. Builds() staying at 1 shows that
    // the step did not go through the costlier rebuild.
    EXPECT_EQ(board.Renders(), 2u);
    int32_t changed = 0;
    const tRect inside = board.Inside();
    for (int32_t y = inside.y; y < inside.y + inside.h; y++)
        for (int32_t x = inside.x; x < inside.x + inside.w; x++)
            changed += !RGBAEqual(page->GetPixel(x, y), before->GetPixel(x, y));
    EXPECT_GT(changed, 0);
    // A frame of no time, and a frame that does not reach the next step, draw nothing new.
    EXPECT_FALSE(board.AnimateLamps(0));
    board.Draw(c);
    EXPECT_EQ(board.Renders(), 2u);
}

// Puts a page up through the screen and gives back what the card shows.
std::unique_ptr<tPage> Show(UIScreen& ui, const tPage& page) {
    tDrawContext c;
    // GetSurface fills in the context, so it comes before the drawing, and the Flip has to come
    // before Shown() or the new page would not be in the picture returned.
    Screen->GetSurface(c, dmCopy);
    DrawPageAt(c, page, tPoint{0, 0});
    Screen->Flip();
    return ui.Shown();
}

// How many pixels of a rectangle differ from a colour.
int Differing(const tPage& p, const tRect& r, RGBA colour) {
    int n = 0;
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++) n += !RGBAEqual(p.GetPixel(x, y), colour);
    return n;
}

TEST(Gallery, MaterialsBoardsAndABackdropOnTheScreen) {
    UIScreen ui;
    const RGBA black = RGBABlack();
    // The materials in four quarters.
    auto materials = tPage::CreateSize(320, 240, true);
    {
        tDrawContext c = InitDrawContext(*materials, dmBlend);
        tWood wood;
        tWood nailed;
        nailed.nails = true;
        nailed.firstBoard = 24;
        tLampBoard lamps(MakeRGBA(20, 18, 30), MakeRGBA(255, 214, 110), 5);
        tLattice lattice(MakeRGBA(24, 30, 26), MakeRGBA(190, 170, 120), 10);
        // Each quarter is 152 by 112 with a margin of 4 and a gap of 8 between neighbours: 4 + 152
        // + 8 = 164, and 164 + 152 leaves 4 of the 320.
        tRect q[4] = {{4, 4, 152, 112}, {164, 4, 152, 112}, {4, 124, 152, 112}, {164, 124, 152, 112}};
        wood.Paint(c, 1, &q[0]);
        nailed.Paint(c, 1, &q[1]);
        lamps.Paint(c, 1, &q[2]);
        lattice.Paint(c, 1, &q[3]);
        // The edge goes on first and the black fill second, so the opening ends up black whatever
        // the edge painted inside it. The opening lies wholly within the nailed quarter.
        nailed.PaintWindowEdge(c, tRect{200, 50, 80, 40});
        FillRect(c, tRect{200, 50, 80, 40}, black);
    }
    auto shownMaterials = Show(ui, *materials);
    // The four quarters hold 4 * 152 * 112 = 68096 pixels, and the black opening takes 80 * 40 =
    // 3200 of them. The limit of 50000 leaves room for other black pixels in the materials but
    // fails if one whole quarter stays unpainted.
    EXPECT_GT(Differing(*shownMaterials, tRect{4, 4, 312, 232}, black), 50000);

    // The four board looks over a title page, the yes/no window's board among them.
    auto boards = tPage::CreateSize(320, 240, false);
    PaintTitlePage(*boards, MenuPatternStyle(), MenuFont(), "MENU BOARDS", "OPEN, RESULTS, STEEL AND BLUE", Silk8Font());
    {
        tDrawContext c = InitDrawContext(*boards, dmBlend);
        const char* names[4] = {"OPEN", "RESULTS", "STEEL", "BLUE"};
        for (uint8_t look = 0; look < 4; look++) {
            tMenuBoard board(look);
            // Looks run left to right, then down: look 3 gets column 1 and row 1, so its corner is
            // 164,138 and its bottom edge is at 230, still on the page.
            tRect r{8 + (look % 2) * 156, 40 + (look / 2) * 98, 148, 92};
            board.SetRect(r);
            // The boards in the left column keep 20 pixels of wood above the lamps, those on the
            // right none. The first value differs for each look.
            board.SetInner(12 + look, 0, look % 2 ? 0 : 20);
            board.SetNails(look != 3);
            board.Draw(c);
            // Taking off CapitalTop lets the capitals start 8 pixels (5 + 3) below the board's
            // top, whatever space the font has above them.
            DrawTextShadowed(c, MenuFont(), GoldColour(), names[look], r.x + 10, r.y + 5 - CapitalTop(MenuFont()) + 3);
            DrawMenuButton(c, tRect{r.x + 20, r.y + 60, 50, 15}, Silk8Font(), true, "YES");
            DrawMenuButton(c, tRect{r.x + 78, r.y + 60, 50, 15}, Silk8Font(), false, "NO");
        }
    }
    auto shownBoards = Show(ui, *boards);

    // A backdrop: the scenery of a title page, a laid picture and a band, and a panel of wood
    // standing in it with windows that show the backdrop, labels and a name from outside.
    auto scenery = tPage::CreateSize(320, 240, false);
    PaintPatternPage(*scenery, RedPatternStyle());
    auto checks = tPage::CreateSize(64, 64, false);
    PaintPatternPage(*checks, ChecksPatternStyle());
    tBackdrop backdrop(scenery.get());
    backdrop.AddSolidPicture(checks.get(), tRect{240, 16, 64, 64});
    backdrop.AddRect(tRect{0, 200, 320, 24}, MakeRGBA(0, 0, 0, 140));
    // The picture and the band are added before Compose, and Composed() is read only after it.
    backdrop.Compose();
    tRect panelRect{24, 40, 200, 150};
    backdrop.CheckPanel(panelRect);
    backdrop.Reserve(panelRect);
    auto wood = std::make_shared<tWood>();
    wood->nails = true;
    wood->firstBoard = 22;
    tPanel panel(panelRect, wood, pmWhole);
    panel.AddNew(std::make_unique<tWindow>(tRect{12, 30, 176, 50}));
    // AddNew hands back a plain pointer while the panel keeps the window, so the lamp panel can
    // still be put into this hole later. The first window stays empty to let the backdrop through.
    tWindow* lampsHole = panel.AddNew(std::make_unique<tWindow>(tRect{12, 90, 176, 48}));
    auto lampPanel = std::make_unique<tPanel>(tRect{0, 0, 176, 48},
                                              std::make_shared<tLampBoard>(MakeRGBA(12, 18, 42), MakeRGBA(110, 170, 255), 4),
                                              pmWhole);
    AddLabelCentred(*lampPanel, 88, 18, &MenuFont(), "<PLAYER> \\ ONE", GoldColour());
    lampsHole->Add(std::move(lampPanel));
    AddLabelAt(panel, 10, 6, &MenuFont(), "BACKDROP AND PANEL", GoldColour());
    AddLabelRight(panel, 190, 40, &Silk8Font(), "WINDOWS SHOW WHAT LIES UNDER", RGBAWhite());
    panel.Reserve();
    panel.Redraw();
    // The panel is drawn onto a copy, which leaves backdrop.Composed() without it as the reference
    // for the pixel checks below.
    auto composed = backdrop.Composed().Clone();
    {
        tDrawContext c = InitDrawContext(*composed, dmBlend);
        DrawPageAt(c, *panel.Page(), tPoint{panelRect.x, panelRect.y});
    }
    auto shownBackdrop = Show(ui, *composed);
    // A window shows the backdrop; the wood around it is the panel's.
    EXPECT_TRUE(RGBAEqual(shownBackdrop->GetPixel(60, 100), backdrop.Composed().GetPixel(60, 100)));
    // The panel stands at 24,40, so 30,45 is panel point 6,5, above and left of both holes. The
    // point 60,100 checked before it is panel point 36,60, inside the empty window at 12,30.
    EXPECT_FALSE(RGBAEqual(shownBackdrop->GetPixel(30, 45), backdrop.Composed().GetPixel(30, 45)));
    WriteScreenShot("panels", {shownMaterials.get(), shownBoards.get(), shownBackdrop.get()}, 3);
}

TEST(Gallery, EveryWindowKindOnTheScreen) {
    UIScreen ui;
    ui.ShowKeyGlyphs();
    ui.CopyAsset("ui/retire.ui");
    ui.CopyAsset("ui/code.ui");
    ui.CopyAsset("ui/codes.ui");
    auto scene = tPage::CreateSize(320, 240, false);
    PaintTitlePage(*scene, MenuPatternStyle(), MenuFont(), "OPTIONS", "A SCREEN BEHIND THE WINDOW", Silk8Font());
    std::vector<std::unique_ptr<tPage>> shots;
    // Each shot starts from the same plain scene with a full redraw asked for, so that nothing of
    // the window before it is left in the picture.
    auto reset = [&] {
        SetScreenCanvas(scene.get());
        Screen->fullRedraw = true;
    };

    reset();
    tYesNoWindow yesNo;
    OpenYesNo(yesNo, "RETIRE?", {"THE CAR LEAVES THE RACE.", "NO POINTS THIS ROUND."}, true, 2);
    DrawYesNo(yesNo);
    Screen->Flip();
    shots.push_back(ui.Shown());
    CloseYesNo(yesNo);

    reset();
    tNameBoxes names;
    OpenNameBoxes(names, "YOUR NAME", "RACER", nkLetters, nullptr);
    ShowNameBoxes(names);
    Screen->Flip();
    shots.push_back(ui.Shown());
    CloseNameBoxes(names);

    reset();
    tNameBoxes digits;
    OpenNameBoxes(digits, "<CODE>", "12", nkDigits, nullptr);
    // The cursor is put past the two digits the boxes were opened with.
    digits.cursor = 3;
    ShowNameBoxes(digits);
    Screen->Flip();
    shots.push_back(ui.Shown());
    CloseNameBoxes(digits);

    reset();
    {
        tDrawContext c;
        Screen->GetSurface(c, dmBlend);
        DrawErrorWindow(c, 320, 240, "SAVE FILE PUT ASIDE",
                        ErrorWindowLines("profile.ini is not a save Quorvex can read. It has been put aside as "
                                         "profile.bad, and nothing is saved to it this time. <rgb(1,2,3)>"));
        Screen->MarkForUpload(Screen->view);
        Screen->Flip();
    }
    shots.push_back(ui.Shown());

    // The files were copied in with forward slashes and are loaded here with backslashes, so the
    // loader has to take both for the same file.
    for (const char* file : {"ui\\retire.ui", "ui\\code.ui", "ui\\codes.ui"}) {
        reset();
        std::unique_ptr<tLayout> layout = LoadGameLayout(file);
        ASSERT_TRUE(layout) << file;
        tQvxLayoutWindow window;
        // The window works from a layout it does not own, so it is closed before the layout goes
        // at the end of each pass.
        window.Open(layout.get(), "", true);
        // One loop serves layouts with different parts: FindPart gives a negative index where
        // there is no list, and Edit() gives null where there is no edit box.
        if (layout->FindPart("codes") >= 0) window.SetListItems("codes", {"GOLDEN WHEELS", "MOON GRAVITY", "TINY CARS"});
        if (window.Edit()) window.Edit()->text = "open<sesame";
        window.Draw(GetSec());
        Screen->Flip();
        shots.push_back(ui.Shown());
        window.Close();
        // Checked on every pass, so a layout window that stays on the modal stack is caught before
        // the next one opens.
        EXPECT_EQ(ModalDepth(), 0);
    }

    reset();
    {
        tDrawContext c;
        Screen->GetSurface(c, dmBlend);
        DrawMenuPanel(c, tRect{40, 70, 240, 100}, WindowPanelColour());
        DrawTextCentredShadowed(c, MenuFont(), "EDIT BOX AND CONTROLS", GoldColour(), 80);
        DrawEditBox(c, tRect{70, 98, 180, 16}, MenuFont(), true, EmptyBoxColour(), RGBAWhite(), "Name <b>");
        DrawPipRow(c, 5, 2, 10, 124);
        // The pointers face each other, 6 pixels clear of the edit box's sides: the box runs from
        // 70 to 250, and they stand at 64 and 256.
        DrawPointer(c, 64, 126, 5, 1);
        DrawPointer(c, 256, 126, 5, -1);
        for (int i = 0; i < 3; i++) DrawMenuButton(c, ButtonRowRect(320, 144, 3, i), Silk8Font(), i == 0, "BUTTON");
        Screen->MarkForUpload(Screen->view);
        Screen->Flip();
    }
    shots.push_back(ui.Shown());
    // The scene is destroyed before the UI screen, which was declared first, so the canvas must
    // let go of it here.
    SetScreenCanvas(nullptr);
    EXPECT_EQ(ModalDepth(), 0);

    // Each window changed the picture from the plain screen behind it.
    for (const auto& s : shots) {
        int changed = 0;
        for (int32_t y = 100; y < 140; y++)
            for (int32_t x = 120; x < 200; x++) changed += !RGBAEqual(s->GetPixel(x, y), scene->GetPixel(x, y));
        // The sample is 80 by 40, 3200 pixels around the screen's centre, where every shot has its
        // window. Nearly a third must differ, so a few stray pixels do not pass for a window.
        EXPECT_GT(changed, 1000);
    }
    std::vector<const tPage*> pages;
    for (const auto& s : shots) pages.push_back(s.get());
    WriteScreenShot("windows", pages, 4);
}

}  // namespace
