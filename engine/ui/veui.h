// UI caches: a painted picture with a map of its 8 x 8 cells that changed since they were last
// put on the screen, so that a page uploads only what changed; and the selection's rectangles,
// the old and the new, that a page repaints when the choice moves. Painting into a cache is
// bracketed so that it can be checked to leave the page's retained state and the cache's scroll
// as they were. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tScreen;

inline constexpr int32_t kUICell = 8;

class tUICache {
public:
    // A cleared picture of the size; every cell counts as changed.
    void Create(int32_t width, int32_t height);
    tPage& Picture() { return *picture_; }
    bool Created() const { return picture_ != nullptr; }

    // A paint of the cache between the two; stamp: a digest of the page's retained state.
    void BeginPaint(uint64_t stamp);
    void EndPaint(uint64_t stamp);
    // A context on the picture whose drawing marks the cells it touches.
    tDrawContext PaintContext(uint8_t mode);
    void MarkChanged(const tRect& r);
    bool CellChanged(int32_t cx, int32_t cy) const;
    int32_t ChangedCells() const;
    // The picture's offset on the screen; not to be changed while painting.
    void SetScroll(tPoint p) { scroll_ = p; }
    tPoint Scroll() const { return scroll_; }
    // The changed cells drawn onto the screen at the scroll, marked dirty there and forgotten;
    // the number of cells.
    int32_t BlitChanged(tScreen& screen);

protected:
    std::unique_ptr<tPage> picture_;
    std::vector<uint8_t> cells_;  // 1: changed
    int32_t cellsWide_ = 0, cellsHigh_ = 0;

private:
    tPoint scroll_;
    bool painting_ = false;
    uint64_t stamp_ = 0;
    tPoint scrollAtBegin_;
};

// The selected item's rectangle and the one before it.
struct tUISelection {
    tRect oldRect, newRect;
    // False when the rectangle is the one already selected.
    bool Select(const tRect& r);
};
