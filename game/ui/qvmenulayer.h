// The menu layer: the main menu and the overlay over it (score board, about and text pages, the
// quit question) painted into a cache that the screen draws over the title as its layer page.
// A frame repaints the layer only when what it shows changed, and the cache's cells that came
// out different are all that goes up. While an overlay is up the layer holds its hooks: draw
// it, scroll the cache under it (the text page moves its text area instead of being painted
// anew) and a redraw counter that moves whenever the overlay's state changes. The menu scene
// asks the layer's input hook (the menu frame) for its input. With the marker file
// "verifyui.on" in the current folder the layer is also painted in full every frame and
// compared with the cache; a difference is logged. Main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/veui.h"

class tScreen;

inline constexpr const char* kVerifyUIMarker = "verifyui.on";

// The cached menu layer: a picture of the view's size in premultiplied pixels.
class tMenuCache : public tUICache {
public:
    // Moves the pixels of an area of the picture dy rows down (up when negative) and marks the
    // area changed; the rows moved out of the area are lost, the rows moved in keep what they
    // held. False, and nothing moved, when the area does not lie wholly on the picture or
    // nothing of it would stay.
    bool MoveArea(const tRect& area, int32_t dy);
    // A page of the picture's size painted in full taken over: every cell when whole, else
    // only the cells whose pixels differ, which are marked changed. The cells taken.
    int32_t Take(const tPage& painted, bool whole);
    // The first pixel (row by row) where the page differs from the picture; false when none.
    bool FirstDifference(const tPage& painted, tPoint& at) const;
    // Makes the picture the screen's layer page; its changed cells are marked there to go up
    // and to be examined again, and forgotten. The cells marked.
    int32_t PutOnLayer(tScreen& screen);
};

// What the menu shows: the current screen's item labels, the selected one, the banner (empty
// when none) and how far the slide-in has moved the column right (pixels).
struct tMenuPicture {
    std::vector<std::string> labels;
    int32_t selected = 0;
    std::string banner;
    int32_t shift = 0;
};

// The menu drawn into a context over a picture of the size given: the items as a centred
// column, the selected one in gold, the banner, and the notice at the foot.
void DrawMenuPicture(const tDrawContext& c, const tMenuPicture& menu, int32_t width, int32_t height);

// The hooks of the overlay over the menu. scroll and panels may be empty; panels gives the
// rectangles of the overlay's boards on a layer of the size given (at most kMaxBackings), which
// the screen takes as its panel backings.
struct tOverlayHooks {
    std::function<void(const tDrawContext& c, int32_t width)> draw;
    std::function<bool(tMenuCache& cache)> scroll;
    std::function<uint32_t()> redraws;
    std::function<std::vector<tRect>(int32_t width, int32_t height)> panels;
};

class tMenuLayer {
public:
    // The cache forgotten: the next frame paints in full. The marker file is looked for again.
    void Reset();
    // Takes the layer and its panel backings off the screen (a screen that is no menu, the
    // menu's end).
    void Detach(tScreen& screen);
    void SetOverlay(tOverlayHooks hooks);
    void ClearOverlay();
    bool HasOverlay() const { return static_cast<bool>(overlay_.draw); }
    void SetInputHook(std::function<uint8_t()> hook) { input_ = std::move(hook); }
    const std::function<uint8_t()>& InputHook() const { return input_; }

    // One frame: paints into the cache what changed since the last one, puts the cache on the
    // screen as its layer page and hands the screen the overlay's panels as its backings: opaque
    // under solid panels, blurred under blurred ones, none when the panels show the picture.
    void Frame(tScreen& screen, const tMenuPicture& menu);

    tMenuCache& Cache() { return cache_; }
    bool Verifying() const { return verify_; }
    void SetVerifying(bool on) { verify_ = on; }
    // Frames since the reset, and the last frame's counts: cells taken into the cache, and
    // whether it painted in full.
    int32_t FrameNumber() const { return frame_; }
    int32_t TakenCells() const { return taken_; }
    bool PaintedWhole() const { return whole_; }

private:
    uint64_t Stamp(const tMenuPicture& menu) const;
    void HandBackings(tScreen& screen) const;
    void Paint(const tMenuPicture& menu, uint64_t stamp);

    tMenuCache cache_;
    std::unique_ptr<tPage> work_;
    tOverlayHooks overlay_;
    std::function<uint8_t()> input_;
    bool fresh_ = true, verify_ = false;
    uint64_t lastStamp_ = 0;
    uint32_t lastRedraws_ = 0;
    int32_t frame_ = 0, taken_ = 0;
    bool whole_ = false;
};

// The game's one menu layer.
tMenuLayer& MenuLayer();
