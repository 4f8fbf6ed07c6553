// The driver grid: the drivers' animated faces on cards four to a row, each with a place above
// and a name below, one of them selected. The race page, the result page and the new-driver
// screen draw their fields with it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "game/content/qvdrivers.h"

class tPage;

inline constexpr int32_t kCardWidth = 56, kCardHeight = 65, kCardInset = 4, kGridColumns = 4;

class tDriverGrid {
public:
    // roster: indexes into the drivers table.
    explicit tDriverGrid(const std::vector<int32_t>& roster, int32_t tier = 0);
    int32_t Count() const { return int32_t(faces_.size()); }
    int32_t Selection() const { return selection_; }
    void Select(int32_t i);
    // The faces play their gestures (the selected one faster).
    void Step(double seconds);
    // The arrow actions of the frame's event move the selection; true when it moved.
    bool MoveSelection();
    // Moves by columns and rows within the grid (wrapping along a row, stopping at the ends).
    void Move(int32_t dx, int32_t dy);
    // The cards from (x, y) in cells of card size plus the inset; places[i] above card i
    // ("" for none).
    void Draw(tPage& page, int32_t x, int32_t y, const std::vector<std::string>& places,
              const std::vector<std::string>& names);
    tDriverFace& Face(int32_t i) { return *faces_[size_t(i)]; }
    static tRect CardRect(int32_t x, int32_t y, int32_t i);

private:
    std::vector<std::unique_ptr<tDriverFace>> faces_;
    int32_t selection_ = -1;
};
