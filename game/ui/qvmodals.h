// The error window: the one place where an error is put before the player, who chooses QUIT
// or IGNORE. Until the screen exists (and, for now, always) it is a prompt on the text console.
#pragma once
#include <functional>
#include <string>

#include "engine/core/veutils.h"

// Width of a text in the unit the limit is given in.
using tTextMeasure = std::function<int(const std::string&)>;

// Word wrap: line feeds end lines, runs of blanks collapse, a word wider than the limit stands
// alone on its line; an empty text gives no lines.
void WrapErrorText(const std::string& text, int limit, const tTextMeasure& measure, tStrings& lines);

// True after IGNORE; after QUIT the program ends with exit code 1. Without a terminal to answer,
// the window is passed as IGNORE. Until the start procedure installs the keyboard handler it
// is always answered from the console: no key could reach a window on the screen.
bool ShowErrorWindow(const std::string& title, const std::string& message);
