/*
 * Runs one text entry at a time, typed into an edit box or, when a joystick is active, picked from
 * name boxes. Open decides which of the two serves until Close, HandleKeys takes the queued input
 * until the player accepts or cancels, and the drawing follows the same choice. The standard
 * controls are forced on while the entry is open.
 */
#include "game/frontend/qvcarpanel.h"

#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/ui/veeditbox.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

tTextEntry::tTextEntry() = default;
tTextEntry::~tTextEntry() = default;

void tTextEntry::Open(const std::string& entryTitle, const std::string& startText, int32_t maxLength, uint8_t kind) {
    // Closing first restores the caller's control setting; otherwise the forced one would be saved
    // below as if it were the caller's.
    if (open_) Close();
    title = entryTitle;
    text = startText;
    before_ = startText;
    boxes_ = JoystickActive();
    if (boxes_) {
        OpenNameBoxes(names_, title, text, kind == teDigits ? nkDigits : nkLetters, nullptr);
    } else {
        edit_ = std::make_unique<tEditBox>(maxLength, kind == teDigits);
        edit_->text = text.substr(0, static_cast<size_t>(maxLength));
        edit_->lastKeyTime = GetSec();
    }
    savedStandard_ = StandardControls();
    SetStandardControls(true);
    ClearKeyEvents();
    open_ = true;
}

uint8_t tTextEntry::HandleKeys() {
    if (!open_) return teCancelled;
    uint8_t answer = teOpen;
    if (boxes_) {
        answer = NameBoxesInput(names_);
        if (answer == teAccepted) text = names_.text;
    } else {
        // Reading stops at the first answer, and Close then drops the keys still queued.
        while (answer == teOpen && PollInput()) {
            const tKeyEvent& e = FrameKeyEvent();
            if (ActionPressed(gaSelect)) {
                // Blank text cannot be accepted: select does nothing and the entry stays open.
                // Only the test is trimmed, so accepted text keeps its outer spaces.
                if (!Trim(edit_->text).empty()) {
                    PlayClick();
                    text = edit_->text;
                    answer = teAccepted;
                }
            } else if (ActionPressed(gaBack)) {
                answer = teCancelled;
            } else if (EditBoxKey(*edit_, e, GetSec()) && upperCase) {
                edit_->text = UpperCase(edit_->text);
            }
        }
    }
    if (answer == teOpen) return teOpen;
    if (answer != teAccepted) text = before_;
    Close();
    return answer;
}

void tTextEntry::Close() {
    if (!open_) return;
    open_ = false;
    if (boxes_) CloseNameBoxes(names_);
    edit_.reset();
    SetStandardControls(savedStandard_);
    ClearKeyEvents();
}

bool tTextEntry::CaretOn() const {
    if (!open_) return false;
    return boxes_ ? NameBoxesCaret(names_) : edit_->CaretVisible(GetSec());
}

void tTextEntry::DrawKeyGrid(const tDrawContext& c, const tRect& r) const {
    // Close destroys the edit box, so a closed entry must return before edit_ is read below.
    if (!open_) return;
    if (boxes_) {
        DrawNameBoxesCentred(names_, c, r, CaretOn(), names_.text);
        return;
    }
    DrawEditBox(c, r, MenuFont(), CaretOn(), GoldColour(), RGBAWhite(), UntaggedText(edit_->text));
}
