/*
 * Keeps one animated face for each roster entry and lets one card at most be selected. Key actions
 * go through MoveSelection to Move and then Select, which sets the index and the faces' styles
 * together, so the highlight Draw paints and the pace Step gives follow the same selection. A
 * card's index is its roster position, not its driver number.
 */
#include "game/frontend/qvdrivergrid.h"

#include <algorithm>

#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

tDriverGrid::tDriverGrid(const std::vector<int32_t>& roster, int32_t tier) {
    for (int32_t d : roster) {
        faces_.push_back(tDriverFace::Create(ResPath("drivers\\drivers.ini"), d));
        faces_.back()->SetSkillOutfit(tier);
        faces_.back()->SetStyle(0);
        faces_.back()->SetMood("idle");
    }
}

// An index outside the grid clears the selection to -1, which puts every face back to style 0.
void tDriverGrid::Select(int32_t i) {
    selection_ = (i >= 0 && i < Count()) ? i : -1;
    for (int32_t k = 0; k < Count(); k++) faces_[size_t(k)]->SetStyle(k == selection_ ? 1 : 0);
}

void tDriverGrid::Step(double seconds) {
    // Idle faces at a tenth of the selected face's pace.
    for (int32_t k = 0; k < Count(); k++) faces_[size_t(k)]->Advance(k == selection_ ? seconds : seconds / 10);
}

void tDriverGrid::Move(int32_t dx, int32_t dy) {
    if (Count() == 0) return;
    // With nothing selected the move starts from card 0, so a first step right lands on card 1 if
    // there is one.
    int32_t at = selection_ < 0 ? 0 : selection_;
    int32_t col = at % kGridColumns, row = at / kGridColumns;
    int32_t rowStart = row * kGridColumns;
    // The last row may be short: with 6 cards it holds 2, and right from card 5 wraps to card 4.
    int32_t rowCount = std::min(kGridColumns, Count() - rowStart);
    // Adding rowCount keeps a step left from column 0 from going negative: (0 - 1 + 4) % 4 = 3.
    if (dx != 0) col = (col + dx + rowCount) % rowCount;
    int32_t next = (row + dy) * kGridColumns + col;
    // A vertical step onto no card stays put: with 6 cards, down from card 3 gives 7, so 3 is
    // kept.
    if (dy != 0 && (next < 0 || next >= Count())) next = rowStart + col;
    Select(next);
}

bool tDriverGrid::MoveSelection() {
    int32_t before = selection_;
    if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaSteerLeft)) Move(-1, 0);
    else if (ActionRepeated(gaMenuRight) || ActionRepeated(gaSteerRight)) Move(1, 0);
    else if (ActionRepeated(gaMenuUp)) Move(0, -1);
    else if (ActionRepeated(gaMenuDown)) Move(0, 1);
    else return false;
    PlayTick(selection_ != before);
    return selection_ != before;
}

tRect tDriverGrid::CardRect(int32_t x, int32_t y, int32_t i) {
    // The inset lies on both sides, making cells 64 by 73; card 5 starts at x + 68, y + 77.
    int32_t cellW = kCardWidth + 2 * kCardInset, cellH = kCardHeight + 2 * kCardInset;
    return tRect{x + (i % kGridColumns) * cellW + kCardInset, y + (i / kGridColumns) * cellH + kCardInset, kCardWidth,
                 kCardHeight};
}

void tDriverGrid::Draw(tPage& page, int32_t x, int32_t y, const std::vector<std::string>& places,
                       const std::vector<std::string>& names) {
    tDrawContext c = InitDrawContext(page, dmCopy);
    tDrawContext t = CopyDrawContext(c, dmBlend);
    for (int32_t i = 0; i < Count(); i++) {
        tRect r = CardRect(x, y, i);
        FillRect(c, r, i == selection_ ? MakeRGBA(70, 60, 30) : MakeRGBA(24, 28, 40));
        DrawRectOutline(c, r, i == selection_ ? MakeRGBA(255, 220, 90) : MakeRGBA(90, 100, 130));
        int32_t n = 4;
        faces_[size_t(i)]->DrawFaceScaled(page, r.x + (r.w - FaceWidth(n)) / 2, r.y + 12, n);
        // Either list may be shorter than the grid; cards past its end go without that text.
        if (i < int32_t(places.size()) && !places[size_t(i)].empty())
            DrawTextCentred(t, MenuFont(), RGBAWhite(), places[size_t(i)], r.x, r.y + 1, r.w);
        if (i < int32_t(names.size()))
            DrawTextCentred(t, SmallFont(), MakeRGBA(230, 230, 230), UntaggedText(names[size_t(i)]), r.x,
                            r.y + r.h - 12, r.w);
    }
}
