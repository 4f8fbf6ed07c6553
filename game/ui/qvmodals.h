// The modal layer and the small shared windows of the game's screens: the modal stack that dims
// the picture behind a window holding the player's attention; the error window, the one place
// where an error is put before the player (in graphics once the screen and the keyboard are
// there, on the text console before), who chooses QUIT or IGNORE; the yes/no window and the
// name boxes (a row of character boxes filled by typing or by cycling characters with the menu
// keys). None is a scene: the screen that owns one opens, steps and draws it; only the error
// window runs frames of its own. Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

struct tPointer;

// ---- the modal stack ----

// The canvas dimmed into a page of its size that becomes the screen's background; the one it
// replaced is kept until the pop.
void PushModal();
// "popModal with no window up" when nothing was pushed.
void PopModal();
int32_t ModalDepth();
// The target filled with the source's pixels from the origin on, dimmed: every channel times
// 192/256 on even rows and 136/256 on odd rows.
void DrawModalBackdrop(const tPage& source, tPoint origin, tPage& target);

// ---- the error window ----

// Width of a text in the unit the limit is given in.
using tTextMeasure = std::function<int(const std::string&)>;

// Word wrap: line feeds end lines, runs of blanks collapse, a word wider than the limit stands
// alone on its line; an empty text gives no lines.
void WrapErrorText(const std::string& text, int limit, const tTextMeasure& measure, tStrings& lines);

// True after IGNORE; after QUIT the program ends with exit code 1. Without a terminal to answer,
// the text window is passed as IGNORE.
bool ShowErrorWindow(const std::string& title, const std::string& message);
// The lines the graphic window shows of a message (upper case, wrapped, at most 13).
tStrings ErrorWindowLines(const std::string& message);
// Draws the graphic window into a context over a client area of the size given.
void DrawErrorWindow(const tDrawContext& c, int32_t clientWidth, int32_t clientHeight, const std::string& title,
                     const tStrings& lines);

// ---- the yes/no window ----

struct tYesNoWindow {
    std::string question;
    tStrings lines;
    uint8_t choice = 1;  // 1 yes, 2 no
    bool open = false;
    bool modal = false;
    bool modalPushed = false;
    bool savedStandardControls = false;
    bool pointerSeen = false;
    int32_t pointerX = 0, pointerY = 0;
};

void OpenYesNo(tYesNoWindow& w, const std::string& question, const tStrings& lines, bool modal, uint8_t defaultAnswer);
// 0 while open, 1 yes, 2 no.
uint8_t UpdateYesNo(tYesNoWindow& w);
uint8_t YesNoPointer(tYesNoWindow& w, const tPointer& pointer);
void DrawYesNo(tYesNoWindow& w);
// Into a context whose client area starts at origin (the menu layer's picture).
void DrawYesNo(tYesNoWindow& w, const tDrawContext& c, tPoint origin);
void CloseYesNo(tYesNoWindow& w);
bool YesNoIsOpen(const tYesNoWindow& w);
// The window's rectangle, before the client origin.
tRect YesNoRect(const tYesNoWindow& w);
// Lets go of the board the windows share (the exit, tests).
void FreeYesNoBoard();

// ---- the name boxes ----

using tNameFilter = std::function<bool(const std::string& candidate)>;

enum : uint8_t { nkDigits = 1, nkLetters = 2 };

struct tNameBoxes {
    std::string title;
    std::string text;  // upper case, trailing spaces removed; a space is an empty box
    int32_t cursor = 0;
    std::string initialText;
    tNameFilter filter;
    uint8_t kind = nkLetters;
    bool open = false;
    bool modalPushed = false;
    bool savedStandardControls = false;
    bool fresh = false;
    double lastInputTime = 0;
};

// 6 boxes for digits, 12 for letters.
int32_t NameBoxCount(const tNameBoxes& b);
void OpenNameBoxes(tNameBoxes& b, const std::string& title, const std::string& initialText, uint8_t kind,
                   tNameFilter filter);
// 0 while open, 1 accepted, 2 cancelled.
uint8_t NameBoxesInput(tNameBoxes& b);
void ShowNameBoxes(tNameBoxes& b);
void DrawNameBoxes(const tNameBoxes& b, const tDrawContext& c, int32_t originX, bool caret, const std::string& text,
                   int32_t originY);
void DrawNameBoxesCentred(const tNameBoxes& b, const tDrawContext& c, const tRect& r, bool caret,
                          const std::string& text);
bool NameBoxesCaret(const tNameBoxes& b);
void CloseNameBoxes(tNameBoxes& b);
bool NameBoxesOpen(const tNameBoxes& b);
