#include "tools/trackpreviews.h"

#include <algorithm>

#include "tools/p37encoder.h"

namespace tools {

namespace {

constexpr int32_t kWidth = 236, kHeight = 138;
// What shows where the picture has nothing: the dusk of the menus.
constexpr uint32_t kEmpty = 0x00141A2Cu;

}  // namespace

std::unique_ptr<tPage> TrackPreviewPage(const tPage& picture) {
    auto page = tPage::CreateSize(kWidth, kHeight, true);
    // Cover: the larger of the two scales, so that no side is left bare; the rest is cut evenly.
    double scale = std::max(double(kWidth) / picture.width, double(kHeight) / picture.height);
    double srcW = kWidth / scale, srcH = kHeight / scale;
    double left = (picture.width - srcW) / 2, top = (picture.height - srcH) / 2;
    for (int32_t y = 0; y < kHeight; y++) {
        int32_t y0 = std::clamp(int32_t(top + y / scale), 0, picture.height - 1);
        int32_t y1 = std::clamp(int32_t(top + (y + 1) / scale), y0 + 1, int32_t(picture.height));
        for (int32_t x = 0; x < kWidth; x++) {
            int32_t x0 = std::clamp(int32_t(left + x / scale), 0, picture.width - 1);
            int32_t x1 = std::clamp(int32_t(left + (x + 1) / scale), x0 + 1, int32_t(picture.width));
            // A box average; empty pixels count as the dusk colour.
            uint32_t r = 0, g = 0, b = 0, n = 0;
            for (int32_t sy = y0; sy < y1; sy++)
                for (int32_t sx = x0; sx < x1; sx++) {
                    uint32_t v = picture.Row(sy)[sx];
                    if ((v >> 24) == 0) v = kEmpty;
                    r += (v >> 16) & 0xFF;
                    g += (v >> 8) & 0xFF;
                    b += v & 0xFF;
                    n++;
                }
            // The lowest rows fade toward black (at most a third).
            uint32_t keep = 256;
            if (y >= kHeight - 24) keep = 256 - uint32_t(y - (kHeight - 24)) * 85 / 24;
            r = r / n * keep / 256;
            g = g / n * keep / 256;
            b = b / n * keep / 256;
            page->Row(y)[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return page;
}

tBytes TrackPreviewP37(const tPage& picture) {
    std::unique_ptr<tPage> page = TrackPreviewPage(picture);
    tP37EncodeOptions options;
    options.colourSpace = kP37SmallestColourSpace;
    return EncodeP37(*page, 24, options);
}

}  // namespace tools
