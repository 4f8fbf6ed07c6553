// Where a picture goes in a window: shown at 4:3 like a monitor (320 x 240 with square pixels,
// 320 x 200 stretched), by the largest whole multiple that fits, else scaled down to fit,
// centred.
#pragma once

namespace host {

struct FitRect {
    int x = 0, y = 0, w = 0, h = 0;
};

FitRect FitPicture(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight);

}  // namespace host
