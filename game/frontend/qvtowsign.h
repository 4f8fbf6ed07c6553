// The sign a car tows past the championship's results when a race opened a track: a board on
// two posts and two small wheels, with two lines of white text (what happened, in the small
// face font, and the opened track's title, in the menu font). Drawn into a page whose alpha
// holds depth. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tTowSign {
public:
    // Builds the picture (the fonts must be there).
    tTowSign(const std::string& text, const std::string& title);

    // Draws the picture with its hanging point at (x, y) in context coordinates: each of its
    // pixels at the depth given, where the page's depth is not above it. A depth outside 1..255
    // is the assertion "a tow sign is drawn into a context with depth".
    tRect Draw(const tDrawContext& c, int32_t x, int32_t y, int32_t depth) const;

    const tPage& Picture() const { return *picture_; }
    // The picture's rectangle from the hanging point (the tow bar's end, on the road).
    const tRect& Rect() const { return rect_; }
    // The two text lines' rectangles in the picture.
    const tRect& Line(int32_t i) const { return lines_[i & 1]; }
    // The wheels' centres from the hanging point.
    const tPoint& Wheel(int32_t i) const { return wheels_[i & 1]; }
    int32_t WheelRadius() const { return 3; }

private:
    std::unique_ptr<tPage> picture_;
    tRect rect_;
    tRect lines_[2];
    tPoint wheels_[2];
};
