/*
 * Runs a dialog over a layout it borrows. Open picks the starting focus, the live edit field and
 * the live list; Command and PointerInput then move the focus or the list's choice, or press a
 * part and return its name. Presses go through Press, which records the part and time that DrawAt
 * turns into a short shake. Drawing also keeps the time that later commands use, as they bring
 * none of their own. Hooks tell the derived class of each change.
 */
#include "engine/ui/velayoutwindow.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"

namespace {


// Reading order: by the box's top, then by file order.
bool Before(const tLayoutPart& a, int32_t ia, const tLayoutPart& b, int32_t ib) {
    // The horizontal place plays no part: two buttons at the same height follow the order of the
    // file. Different indexes never tie, so of two parts one always comes first.
    return a.box.y != b.box.y ? a.box.y < b.box.y : ia < ib;
}

}  // namespace

tLayoutWindow::tLayoutWindow(int32_t areaWidth, int32_t areaHeight) : areaWidth_(areaWidth), areaHeight_(areaHeight) {}

void tLayoutWindow::Open(tLayout* layout, const std::string& focusName, bool modal) {
    // Closing comes before layout_ changes, so the Closed and Hidden hooks still see the old
    // layout.
    if (open_) Close();
    if (!layout) Error("a layout window opened with no layout");
    layout_ = layout;
    focus_ = -1;
    const int32_t n = static_cast<int32_t>(layout->parts.size());
    for (int32_t i = 0; i < n; i++) {
        const tLayoutPart& p = layout->parts[static_cast<size_t>(i)];
        // Without a name from the caller, the focus starts on the first button in reading order,
        // or stays -1 if there is none.
        if (p.kind == lkButton &&
            (focus_ < 0 || Before(p, i, layout->parts[static_cast<size_t>(focus_)], focus_)))
            focus_ = i;
    }
    if (!focusName.empty()) {
        int32_t f = layout->FindPart(focusName);
        // A name that is not a button only warns, and the default found above stays.
        if (f >= 0 && layout->parts[static_cast<size_t>(f)].kind == lkButton)
            focus_ = f;
        else
            Warn("a layout window has no button " + focusName);
    }
    editPart_ = listPart_ = -1;
    edit_.reset();
    for (int32_t i = 0; i < n; i++) {
        const tLayoutPart& p = layout->parts[static_cast<size_t>(i)];
        // Only the first edit and the first list are live; further ones are drawn but take no
        // input. The edit works on a copy of the text, so typing leaves the layout unchanged.
        if (p.kind == lkEdit && editPart_ < 0) {
            editPart_ = i;
            edit_ = std::make_unique<tEditBox>(p.letters, false);
            edit_->text = p.text;
        }
        if (p.kind == lkList && listPart_ < 0) listPart_ = i;
    }
    // -1 stands for no choice, when there is no list or it is empty.
    listChoice_ = listPart_ >= 0 && !layout->parts[static_cast<size_t>(listPart_)].items.empty() ? 0 : -1;
    firstRow_ = 0;
    pressedPart_ = -1;
    open_ = true;
    modal_ = modal;
    shown_ = false;
    Opened();
}

void tLayoutWindow::Close() {
    if (!open_) return;
    // Cleared before the hooks run, so a hook that calls Close again returns at once. The layout
    // and the edit are kept, so their texts can still be read afterwards.
    open_ = false;
    Closed();
    // Hidden is called only if the window was drawn since it opened.
    if (shown_) {
        shown_ = false;
        Hidden();
    }
}

bool tLayoutWindow::Disabled(const std::string& name) const {
    return std::find(disabled.begin(), disabled.end(), name) != disabled.end();
}

// Finds the nearest button after or before the focus in reading order, or -1 at the end; it does
// not wrap round. With A at 10 and B and C at 30, next goes from A to B to C and then finds
// nothing.
int32_t tLayoutWindow::NextButton(int32_t dir) const {
    const auto& parts = layout_->parts;
    int32_t best = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); i++) {
        const tLayoutPart& p = parts[static_cast<size_t>(i)];
        if (p.kind != lkButton || i == focus_) continue;
        if (focus_ >= 0) {
            const tLayoutPart& f = parts[static_cast<size_t>(focus_)];
            bool after = Before(f, focus_, p, i);
            if ((dir > 0) != after) continue;
        }
        if (best < 0) {
            best = i;
            continue;
        }
        const tLayoutPart& b = parts[static_cast<size_t>(best)];
        bool closer = dir > 0 ? Before(p, i, b, best) : Before(b, best, p, i);
        if (closer) best = i;
    }
    return best;
}

// Moves the choice and stops at either end, then scrolls by as little as shows it. A box 56 high
// with rows of 14 shows 4, so choosing row 5 from above sets firstRow_ to 5 - 4 + 1 = 2.
// FocusMoved is told false when nothing moved.
void tLayoutWindow::MoveList(int32_t delta) {
    if (listPart_ < 0) {
        FocusMoved(false);
        return;
    }
    const tLayoutPart& p = layout_->parts[static_cast<size_t>(listPart_)];
    const int32_t n = static_cast<int32_t>(p.items.size());
    int32_t before = listChoice_;
    if (n > 0) listChoice_ = std::clamp(listChoice_ + delta, 0, n - 1);
    const int32_t visible = std::max(1, p.box.h / std::max(p.row, 1));
    if (listChoice_ >= 0) {
        if (listChoice_ < firstRow_) firstRow_ = listChoice_;
        if (listChoice_ >= firstRow_ + visible) firstRow_ = listChoice_ - visible + 1;
    }
    FocusMoved(listChoice_ != before);
}

std::string tLayoutWindow::Press(int32_t part, double now) {
    pressedPart_ = part;
    pressedAt_ = now;
    return layout_->parts[static_cast<size_t>(part)].name;
}

// With no button focused, the press goes to the list's choice, or else to the edit. A disabled
// button still shakes and its name is still returned, but it doesn't close the window, so the
// caller must check for it.
std::string tLayoutWindow::Activate(double now) {
    if (focus_ < 0) {
        if (listPart_ >= 0 && listChoice_ >= 0) return Press(listPart_, now);
        if (editPart_ >= 0) return Press(editPart_, now);
        return "";
    }
    Pressed();
    const tLayoutPart& p = layout_->parts[static_cast<size_t>(focus_)];
    std::string name = Press(focus_, now);
    if (!Disabled(name) && p.answer) {
        // Answered runs after Close, so the hook finds the window no longer open.
        Close();
        Answered();
    }
    return name;
}

std::string tLayoutWindow::Command(uint8_t command) {
    if (!open_) return "";
    switch (command) {
        case lcPreviousButton:
        case lcNextButton: {
            int32_t next = NextButton(command == lcNextButton ? 1 : -1);
            bool changed = next >= 0 && next != focus_;
            if (changed) focus_ = next;
            FocusMoved(changed);
            return "";
        }
        case lcListUp: MoveList(-1); return "";
        case lcListDown: MoveList(1); return "";
        case lcSelect: return Activate(now_);
        // Back lends the focus to the cancel button, so that Activate treats it like a normal
        // press. If the window stays open, the focus returns to where it was.
        case lcBack: {
            for (int32_t i = 0; i < static_cast<int32_t>(layout_->parts.size()); i++) {
                if (!layout_->parts[static_cast<size_t>(i)].cancel) continue;
                int32_t saved = focus_;
                focus_ = i;
                std::string name = Activate(now_);
                if (open_) focus_ = saved;
                return name;
            }
            return "";
        }
        default: return "";
    }
}

bool tLayoutWindow::EditKey(const tKeyEvent& event, double now) {
    // Kept even when the key is not taken, as the time for the next command or click.
    now_ = now;
    if (!open_ || !edit_) return false;
    return EditBoxKey(*edit_, event, now);
}

tRect tLayoutWindow::WindowRect(tPoint origin) const {
    if (!layout_) return tRect{};
    // Centres the layout in the area: 200x100 in 320x240 starts 60 across and 70 down from the
    // origin.
    return tRect{origin.x + (areaWidth_ - layout_->width) / 2, origin.y + (areaHeight_ - layout_->height) / 2,
                 layout_->width, layout_->height};
}

std::string tLayoutWindow::PointerInput(int32_t x, int32_t y, bool clicked) {
    if (!open_) return "";
    // A pointer at rest is ignored unless clicked; otherwise it would pull the focus back to the
    // button under it after each command. The first report counts as a move.
    const bool moved = !pointerKnown_ || x != pointerX_ || y != pointerY_;
    pointerKnown_ = true;
    pointerX_ = x;
    pointerY_ = y;
    if (!moved && !clicked) return "";
    tPoint origin;
    ScreenOrigin(origin);
    const tRect w = WindowRect(origin);
    const auto& parts = layout_->parts;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); i++) {
        const tLayoutPart& p = parts[static_cast<size_t>(i)];
        const tRect box{w.x + p.box.x, w.y + p.box.y, p.box.w, p.box.h};
        // Where boxes overlap, a move goes on to the later parts, so the last button under the
        // pointer keeps the focus, while a click ends at the first part that takes it.
        if (!RectContains(box, x, y)) continue;
        if (i == listPart_) {
            // Counts from the first row shown: 30 pixels down with rows of 14 and firstRow_ 2
            // gives row 4. Space below the last item is ignored.
            int32_t row = firstRow_ + (y - box.y) / std::max(p.row, 1);
            if (row < static_cast<int32_t>(p.items.size())) {
                bool changed = row != listChoice_;
                listChoice_ = row;
                FocusMoved(changed);
                if (clicked) return Press(i, now_);
            }
        } else if (p.kind == lkButton) {
            bool changed = focus_ != i;
            focus_ = i;
            FocusMoved(changed);
            if (clicked) return Activate(now_);
        }
    }
    return "";
}

tStrings tLayoutWindow::WrapToWidth(const tFont& font, const std::string& text, int32_t width) const {
    // Text that fits is returned as it is, with its own spacing; wrapped text is rejoined with
    // single spaces. A word wider than the width gets a line to itself and runs over.
    if (TextExtent(&font, text).w <= width) return {text};
    tStrings lines;
    std::string line;
    for (const std::string& word : SplitWords(text)) {
        if (line.empty()) {
            line = word;
        } else if (TextExtent(&font, line + " " + word).w <= width) {
            line += " " + word;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

const std::string& tLayoutWindow::EditText() const {
    // Static, so the reference returned stays valid when there is no edit.
    static const std::string kNone;
    return edit_ ? edit_->text : kNone;
}

void tLayoutWindow::Draw(double now) {
    tPoint origin;
    ScreenOrigin(origin);
    DrawAt(origin, now);
}

void tLayoutWindow::DrawAt(tPoint origin, double now) {
    if (!open_) return;
    now_ = now;
    if (!shown_) {
        shown_ = true;
        if (modal_) FirstShown();
    }
    // Comes before the rectangle is worked out, so a size changed by the hook counts in this
    // frame.
    Arrange();
    const tRect w = WindowRect(origin);
    DrawBoard(w);
    MarkDrawn(w);
    const auto& parts = layout_->parts;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); i++) {
        const tLayoutPart& p = parts[static_cast<size_t>(i)];
        tRect box{w.x + p.box.x, w.y + p.box.y, p.box.w, p.box.h};
        if (i == pressedPart_) {
            // The shake lasts 18 sixtieths of a second, 0.3 s, with u going from 0 to 1. The sine
            // makes two full swings while 1 - u fades them from 3 pixels: after 2 sixtieths the
            // shift is 3 right, after 7 it is 2 left.
            double u = std::round((now - pressedAt_) * 60.0) / 18.0;
            if (u >= 0 && u < 1) box.x += static_cast<int32_t>(std::lround((1 - u) * 3 * std::sin(4 * kPi * u)));
        }
        switch (p.kind) {
            case lkText: DrawText(p, WrapToWidth(PartFont(p), p.text, p.box.w), box); break;
            case lkEdit: DrawField(p, box, edit_ && i == editPart_ && edit_->CaretVisible(now)); break;
            case lkList:
                // A list that isn't the live one is drawn from its top with no choice.
                DrawList(p, box, i == listPart_ ? listChoice_ : -1, i == listPart_ ? firstRow_ : 0);
                break;
            default: DrawButton(p, box, i == focus_); break;
        }
    }
}

std::string tLayoutWindow::PartText(const std::string& name) const {
    if (!layout_) return "";
    int32_t i = layout_->FindPart(name);
    if (i >= 0 && i == editPart_ && edit_) return edit_->text;
    return layout_->PartText(name);
}

void tLayoutWindow::SetListItems(const std::string& name, const tStrings& items) {
    if (!layout_) return;
    layout_->SetListItems(name, items);
    int32_t i = layout_->FindPart(name);
    if (i >= 0 && i == listPart_) {
        const int32_t n = static_cast<int32_t>(items.size());
        // The choice keeps its index, not its item, and is pulled in if the list got shorter. A
        // list that was empty goes from -1 to 0.
        listChoice_ = n == 0 ? -1 : std::clamp(listChoice_, 0, n - 1);
        firstRow_ = std::min(firstRow_, std::max(0, n - 1));
    }
}

std::string tLayoutWindow::ListText() const {
    if (listPart_ < 0 || listChoice_ < 0) return "";
    // The index needs no check against the size, because Open, MoveList and SetListItems keep it
    // inside the items; items changed on the layout directly would break that.
    return layout_->parts[static_cast<size_t>(listPart_)].items[static_cast<size_t>(listChoice_)];
}

// Shakes a part of whatever kind without pressing it: no hook runs and the focus stays.
void tLayoutWindow::Flash(const std::string& name, double now) {
    if (!layout_) return;
    int32_t i = layout_->FindPart(name);
    if (i >= 0) Press(i, now);
}
