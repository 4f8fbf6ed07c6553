/*
 * Connects the general layout window to the game's input, sounds, modal stack and drawing. In each
 * frame the key event is offered to the text field first, and only if it is not used there do the
 * menu actions turn it into a layout command. Opening saves the control mode and closing restores
 * it, so the two must come in pairs, as must the modal push and pop. Drawing goes to the current
 * screen surface, and the board is kept between frames and updated only when the layout's look or
 * place changes.
 */
#include "game/ui/qvlayoutwindow.h"

#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvmodals.h"

namespace {

// An ink other than gold or white, including an unexpected value, comes out grey.
RGBA InkColour(int32_t ink) {
    switch (ink) {
        case qiGold: return GoldColour();
        case qiWhite: return RGBAWhite();
        default: return GreyTextColour();
    }
}

tDrawContext Surface() {
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    return c;
}

}  // namespace

const tLayoutVocabulary& GameLayoutVocabulary() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The 320 by 240 matches the size given to the window's constructor.
    static const tLayoutVocabulary kVocabulary{
        {"open", "results", "steel", "blue"}, {"pixel", "menu"}, {"ink", "gold", "white"}, 320, 240};
    return kVocabulary;
}

std::unique_ptr<tLayout> LoadGameLayout(const std::string& fileName) {
    return LoadLayout(ResPath(fileName), GameLayoutVocabulary());
}

tQvxLayoutWindow::tQvxLayoutWindow() : tLayoutWindow(320, 240) {}

tQvxLayoutWindow::~tQvxLayoutWindow() = default;

// Returns after the first match, so one frame gives at most one command. Directions also accept
// key repeats, while select and back go through the pressed test.
std::string tQvxLayoutWindow::HandleInput() {
    if (!IsOpen()) return "";
    const double now = GetSec();
    // Must come before the actions, or a key typed into the field could also move the focus or
    // close the window.
    if (EditKey(FrameKeyEvent(), now)) return "";
    if (ActionRepeated(gaMenuLeft)) return Command(lcPreviousButton);
    if (ActionRepeated(gaMenuRight)) return Command(lcNextButton);
    if (ActionRepeated(gaMenuUp)) return Command(lcListUp);
    if (ActionRepeated(gaMenuDown)) return Command(lcListDown);
    if (ActionPressed(gaSelect)) return Command(lcSelect);
    if (ActionPressed(gaBack)) return Command(lcBack);
    return "";
}

void tQvxLayoutWindow::Opened() {
    // Read before the switch below, since Closed puts this value back. A window opened while
    // standard controls were already on therefore leaves them on.
    savedStandardControls_ = StandardControls();
    // With a text field, Backspace has to edit the text instead of meaning back.
    if (Edit()) SetStandardControls(true);
    // Drops presses queued before the window opened, so they cannot answer it.
    ClearKeyEvents();
}

void tQvxLayoutWindow::Closed() { SetStandardControls(savedStandardControls_); }

void tQvxLayoutWindow::Answered() { ClearKeyEvents(); }

void tQvxLayoutWindow::FocusMoved(bool changed) { PlayTick(changed); }

void tQvxLayoutWindow::Pressed() { PlayClick(); }

void tQvxLayoutWindow::FirstShown() {
    PushModal();
    modalPushed_ = true;
}

void tQvxLayoutWindow::Hidden() {
    // Pops only what FirstShown pushed; hiding a window that was never shown, or hiding it twice,
    // leaves the other modals alone.
    if (!modalPushed_) return;
    modalPushed_ = false;
    PopModal();
}

void tQvxLayoutWindow::ScreenOrigin(tPoint& origin) {
    tRect client = Screen ? Screen->GetClientRect() : tRect{};
    origin = tPoint{client.x, client.y};
}

void tQvxLayoutWindow::MarkDrawn(const tRect& r) {
    if (Screen) Screen->MarkDirty(r, csUpload | csDrawn);
}

void tQvxLayoutWindow::DrawBoard(const tRect& r) {
    if (!Screen) return;
    const tLayout& l = *Layout();
    tDrawContext c = Surface();
    // An open board without planks is a plain panel and needs no board object.
    if (l.board == qbOpen && l.plank == 0) {
        DrawMenuPanel(c, r, WindowPanelColour());
        return;
    }
    if (!board_ || boardLook_ != l.board || boardNails_ != l.nails || boardPlank_ != l.plank ||
        boardSeam_ != l.seam || boardFirst_ != l.first || !RectEqual(boardRect_, r)) {
        // The look is fixed at construction, so only a new look needs a new board; the other
        // values go through setters. This test must run before boardLook_ is updated below.
        if (!board_ || boardLook_ != l.board) board_ = std::make_unique<tMenuBoard>(static_cast<uint8_t>(l.board));
        board_->SetRect(r);
        board_->SetInner(l.plank, l.seam, l.first);
        board_->SetNails(l.nails);
        boardLook_ = l.board;
        boardNails_ = l.nails;
        boardPlank_ = l.plank;
        boardSeam_ = l.seam;
        boardFirst_ = l.first;
        boardRect_ = r;
    }
    board_->Draw(c);
}

const tFont& tQvxLayoutWindow::PartFont(const tLayoutPart& part) {
    return part.font == qfMenu ? MenuFont() : Silk8Font();
}

void tQvxLayoutWindow::DrawText(const tLayoutPart& part, const tStrings& lines, const tRect& r) {
    if (!Screen) return;
    tDrawContext c = Surface();
    const tFont& font = PartFont(part);
    // Leaves at least three pixels between rows of capitals: with a line height of 8 and capitals
    // 7 high, the step is 10. Subtracting CapitalTop puts the capitals' top edge, not the line
    // box, at r.y.
    const int32_t step = std::max(font.lineHeight, CapitalHeight(font) + 3);
    for (size_t i = 0; i < lines.size(); i++)
        DrawTextShadowed(c, font, InkColour(part.ink), UntaggedText(lines[i]), r.x,
                         r.y + static_cast<int32_t>(i) * step - CapitalTop(font));
}

void tQvxLayoutWindow::DrawButton(const tLayoutPart& part, const tRect& r, bool focused) {
    if (!Screen) return;
    DrawMenuButton(Surface(), r, Silk8Font(), focused, UntaggedText(part.text));
}

void tQvxLayoutWindow::DrawField(const tLayoutPart& part, const tRect& r, bool caretShown) {
    if (!Screen) return;
    tDrawContext c = Surface();
    // Painted first and one pixel larger on each side, so a dark frame remains around the edit
    // box.
    FillRect(c, RectInflated(r, 1), MakeRGBA(8, 8, 12));
    DrawEditBox(c, r, PartFont(part), caretShown, EmptyBoxColour(), InkColour(part.ink), UpperCase(PartText(part.name)));
}

void tQvxLayoutWindow::DrawList(const tLayoutPart& part, const tRect& r, int32_t choice, int32_t firstRow) {
    if (!Screen) return;
    tDrawContext c = Surface();
    const tFont& font = PartFont(part);
    // Counts whole rows only: a height of 50 with rows of 12 gives 4. The inner limit prevents
    // division by zero, and the outer one keeps one row in a very low box.
    const int32_t visible = std::max(1, r.h / std::max(part.row, 1));
    FillRect(c, r, MakeRGBA(0, 0, 0, 96));
    for (int32_t i = 0; i < visible; i++) {
        int32_t item = firstRow + i;
        // Stops at the end of the items: with 5 items and firstRow 3, items 3 and 4 are drawn. An
        // empty list shows just its background.
        if (item >= static_cast<int32_t>(part.items.size())) break;
        tRect row{r.x, r.y + i * part.row, r.w, part.row};
        // Drawn before the text so the bar lies beneath it; a choice scrolled out of view marks no
        // row.
        if (item == choice) FillRect(c, row, MakeRGBA(255, 220, 90, 72));
        DrawTextShadowed(c, font, item == choice ? GoldColour() : InkColour(part.ink),
                         UntaggedText(part.items[static_cast<size_t>(item)]), row.x + 3,
                         TextTopOffset(font, row.y, row.h));
    }
}
