/*
 * Edits a short text by appending and removing at its end. The constructor looks up the scan codes
 * of the typing keys once, and EditBoxKey turns a key event into a character through its position
 * in that table. Accepted changes stamp lastKeyTime, from which CaretVisible derives the blink.
 */
#include "engine/ui/veeditbox.h"

#include <cmath>

#include "engine/ui/vekeyboard.h"

namespace {

constexpr uint8_t kKeyBackspace = 0x0E, kKeyDelete = 0x53;
constexpr int kLetters = 26;
constexpr int kDigits = 10;

}  // namespace

tEditBox::tEditBox(int32_t maxLength_, bool digitsOnly_) : maxLength(maxLength_), digitsOnly(digitsOnly_) {
    for (int i = 0; i < kLetters; i++)
        codes[i] = static_cast<uint8_t>(ScanFromKeyName(std::string(1, static_cast<char>('a' + i))));
    for (int i = 0; i < kDigits; i++)
        codes[kLetters + i] = static_cast<uint8_t>(ScanFromKeyName(std::string(1, static_cast<char>('0' + i))));
    codes[kLetters + kDigits] = kKeySpace;
}

bool tEditBox::CaretVisible(double now) const {
    double t = now - lastKeyTime;
    // A caret is shown for the first half of each second: 2.3 seconds after the key gives 0.3,
    // shown; 2.7 gives 0.7, hidden.
    return t - std::floor(t) < 0.5;
}

bool EditBoxKey(tEditBox& box, const tKeyEvent& event, double now) {
    // Backspace is handled before the repeat test below, so holding it keeps rubbing out.
    if (event.key == kKeyBackspace) {
        if (!box.text.empty()) {
            box.text.pop_back();
            box.lastKeyTime = now;
        }
        return true;
    }
    // The box has no cursor inside its text: Delete clears it all.
    if (event.key == kKeyDelete) {
        if (!box.text.empty()) {
            box.text.clear();
            box.lastKeyTime = now;
        }
        return true;
    }
    int found = -1;
    for (int i = 0; i < static_cast<int>(box.codes.size()); i++)
        if (event.key != 0 && box.codes[i] == event.key) {
            found = i;
            break;
        }
    if (found < 0) return false;
    // A digits-only box leaves letters and the space bar to the caller instead of swallowing them.
    if (box.digitsOnly && (found < kLetters || found == kLetters + kDigits)) return false;
    if (event.repeat || static_cast<int32_t>(box.text.size()) >= box.maxLength) return true;
    char c = 0;
    if (found < kLetters) {
        // The index doubles as the letter's offset: 2 gives 'c', or 'C' with Shift.
        c = static_cast<char>(((event.modifiers & kmShift) ? 'A' : 'a') + found);
    } else if (found < kLetters + kDigits) {
        c = static_cast<char>('0' + found - kLetters);
    } else {
        // A space is dropped at the start or after another space, yet the key still counts as the
        // box's.
        if (box.text.empty() || box.text.back() == ' ') return true;
        c = ' ';
    }
    std::string candidate = box.text + c;
    // The filter judges the whole would-be text before it is stored, so a refusal leaves text and
    // caret time alone.
    if (box.filter && !box.filter(candidate)) return true;
    box.text = candidate;
    box.lastKeyTime = now;
    return true;
}
