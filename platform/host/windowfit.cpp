/*
 * Computes a centred 4:3 rectangle from the picture's width; its height is only checked to be
 * positive. Non-positive sizes give an empty rectangle.
 */
#include "platform/host/windowfit.h"

#include <algorithm>

namespace host {

FitRect FitPicture(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) {
    FitRect r;
    if (pictureWidth <= 0 || pictureHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return r;
    int shownW = pictureWidth, shownH = pictureWidth * 3 / 4;
    // Width 320 in a 1000 x 700 window: min(3, 2) = 2, so 640 x 480 at (180, 110).
    int k = std::min(windowWidth / shownW, windowHeight / shownH);
    if (k >= 1) {
        r.w = shownW * k;
        r.h = shownH * k;
    } else if (static_cast<long>(windowWidth) * 3 <= static_cast<long>(windowHeight) * 4) {
        r.w = windowWidth;
        r.h = windowWidth * 3 / 4;
    } else {
        r.h = windowHeight;
        r.w = windowHeight * 4 / 3;
    }
    r.x = (windowWidth - r.w) / 2;
    r.y = (windowHeight - r.h) / 2;
    return r;
}

}  // namespace host
