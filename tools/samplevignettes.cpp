/*
 * Encodes a baked track's picture and cuts a window around its start point into a set of title
 * files. One window, kept inside the picture and snapped to even coordinates, places every cut:
 * picture, heights and terrain share its corner, and the light map takes half of it. The ini text
 * carries the same offsets, so the files must be written from one pair of x and y.
 */
#include "tools/samplevignettes.h"

#include <algorithm>

#include "engine/core/vechunk.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"

namespace tools {

tBytes TrackPictureJ37(const tBakedTrack& track) {
    tJ37EncodeOptions o;
    o.tiled = true;
    o.alpha = 1;  // the alpha is the picture's mask
    return EncodeJ37(*track.picturePage, o);
}

std::vector<tVignetteFile> CutVignette(const tBakedTrack& t, const tTrackDesc& desc) {
    const tPage& picture = *t.picturePage;
    // A picture smaller than the window shrinks the window, which keeps the upper bounds of the
    // clamps below from going negative.
    const int32_t w = std::min(kVignetteWidth, int32_t(picture.width)), h = std::min(kVignetteHeight, int32_t(picture.height));
    // Even coordinates, so that the half-resolution light map starts on a whole cell.
    const int32_t x = std::clamp(t.startU - w / 2, 0, picture.width - w) & ~1;
    // With h at 240, a start at V 61 gives -59 and clamps to 0, while one at V 501 gives 381 and
    // is rounded down to 380.
    const int32_t y = std::clamp(t.startV - h / 2, 0, picture.height - h) & ~1;

    auto view = tPage::CreateSize(w, h, false);
    for (int32_t r = 0; r < h; r++) std::copy(picture.Row(y + r) + x, picture.Row(y + r) + x + w, view->Row(r));
    // Trims the cut to what the source page holds, down to an empty page, so a smaller map is not
    // read past its rows.
    auto cut8 = [](const tPage8& from, int32_t x0, int32_t y0, int32_t cw, int32_t ch) {
        cw = std::max(0, std::min(cw, from.width - x0));
        ch = std::max(0, std::min(ch, from.height - y0));
        auto out = tPage8::Create(cw, ch);
        for (int32_t r = 0; r < ch; r++) std::copy(from.Row(y0 + r) + x0, from.Row(y0 + r) + x0 + cw, out->Row(r));
        return out;
    };
    tMeta meta;
    meta.Set("quantity", "height");
    meta.Set("unit", "world");
    meta.Set("scale", "6");
    meta.Set("zero", std::to_string(desc.zero));
    tP37EncodeOptions withMeta;
    withMeta.meta = &meta;
    tJ37EncodeOptions tiled;
    tiled.tiled = true;
    tiled.alpha = 1;

    const std::string base = "title/" + t.name + "/v";
    std::string ini = "track=" + t.name + "\nview=" + std::to_string(x) + ", " + std::to_string(y) + "\nlayers=" +
                      std::to_string(x) + ", " + std::to_string(y) + "\nlight=" + std::to_string(x / 2) + ", " +
                      std::to_string(y / 2) + "\n";
    std::vector<tVignetteFile> files;
    files.push_back({base + ".ini", tBytes(ini.begin(), ini.end())});
    files.push_back({base + ".j37", EncodeJ37(*view, tiled)});
    files.push_back({base + "h.p37", EncodeP37(*cut8(*t.heightsPage, x, y, w, h), withMeta)});
    files.push_back({base + "t.p37", EncodeP37(*cut8(*t.terrainPage, x, y, w, h), tP37EncodeOptions{})});
    files.push_back({base + "l.p37", EncodeP37(*cut8(*t.lightPage, x / 2, y / 2, w / 2, h / 2), tP37EncodeOptions{})});
    return files;
}

}  // namespace tools
