// The one-line edit box of names and codes typed on the keyboard: letters (lower case, upper
// case with Shift), digits and single inner spaces up to a maximum length, Backspace to rub out,
// Delete to clear, and a caret that blinks from the last accepted key. Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ui/vekeyqueue.h"

// May refuse a candidate text.
using tEditFilter = std::function<bool(const std::string& candidate)>;

class tEditBox {
public:
    tEditBox(int32_t maxLength, bool digitsOnly);

    // While the fractional part of the time since the last accepted key is below one half.
    bool CaretVisible(double now) const;

    // Key codes of "a" to "z", "0" to "9" and the space bar, letters first.
    std::array<uint8_t, 37> codes{};
    double lastKeyTime = 0;
    std::string text;
    int32_t maxLength = 0;
    bool digitsOnly = false;
    tEditFilter filter;
};

// Whether the event was the box's (it may still type nothing: a repeat, a full box, a refusal).
bool EditBoxKey(tEditBox& box, const tKeyEvent& event, double now);
