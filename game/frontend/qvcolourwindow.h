// The colour window, opened from the car window: the car's three custom colours chosen row by
// row from the colours of the paint list, the car's stock scheme stepped, the result kept in the
// profile, and a paint saved under a typed name. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "game/frontend/qvcarpanel.h"
#include "game/frontend/qvcarwindow.h"

class tPage;
class tResourceSet;
struct tCarLook;

inline constexpr int32_t kPaintRows = 3;

struct tPaintRow {
    std::string part;
    std::vector<RGBA> choices;
};

struct tColourWindow {
    bool open = false;
    int32_t car = -1;
    std::vector<tPaintRow> rows;
    int32_t row = 0;
    int32_t colour[kPaintRows] = {};
    int32_t slot = 0;  // the car's stock scheme, 0..2
    tTurntable turntable;
    tTextEntry naming;
    bool saved = false;
    bool kept = false;  // select kept the colours
    bool dirty = true;
    std::unique_ptr<tCarLook> look;
    std::unique_ptr<tResourceSet> set;
    tColourWindow();
    ~tColourWindow();
};

// The rows of the paint list: for each of the three parts, the distinct colours the paints give
// it, in list order. "COLOUR: paints.ini has no paints for <part>" when a part has none.
std::vector<tPaintRow> PaintRows();
// Opens it for a car ("SELECT YOUR CAR needs a car" without one).
void OpenColourWindow(tColourWindow& w, int32_t car);
// One frame's events; true when it closed.
bool ColourWindowInput(tColourWindow& w);
void CloseColourWindow(tColourWindow& w);
// The window drawn onto the screen (its page and the car on its turntable).
void DrawColourWindow(tColourWindow& w, double seconds);
// The prompt lines it shows.
std::vector<std::string> ColourWindowPrompts(const tColourWindow& w);
