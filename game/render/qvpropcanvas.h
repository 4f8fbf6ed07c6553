// Prop canvases: props that move or change are drawn straight into the race's track picture,
// which otherwise holds only the pre-rendered ground. For every prop slot the canvas keeps the
// pixels the prop covered (its saved ground) and a map of what the prop changed, so a prop is
// taken off and drawn again without redrawing the ground. Updating a rectangle erases the props
// in it (newest first), measures the changed ones again, saves their ground and redraws them
// (oldest first). Stamps made later under a prop go into the saved ground through the picture's
// stamp hooks, so they survive the prop's next erase.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/verect.h"
#include "game/track/qvpicturestamp.h"

class tPage;

// What a draw callback draws into: the canvas's page (its stored pixel (0, 0) is picture point
// (0, 0)) clipped to a rectangle.
struct tPropDraw {
    tPage* page = nullptr;
    tRect clip;
};

enum : uint8_t { plNone = 0, plBody = 1, plShadow = 2 };

struct tPropSlot {
    uint8_t drawn = 0;
    int32_t serial = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t bufferWidth = 0, bufferHeight = 0;
    std::vector<uint32_t> saved;  // bufferWidth x bufferHeight
    std::vector<uint8_t> layers;  // plNone, plBody or plShadow per pixel
    tRect Bounds() const { return tRect{x, y, width, height}; }
};

struct tPropCanvasCounters {
    uint64_t eraseCycles = 0, saveCycles = 0, drawCycles = 0, markCycles = 0, dirtyCycles = 0;
    int32_t pastBounds = 0;
};

class tPropCanvas : public tStampHooks {
public:
    // Draws one layer (plShadow or plBody) of a slot's prop; gives the rectangle it touched.
    using tDrawLayer = std::function<tRect(int32_t slot, int32_t layer, const tPropDraw& draw)>;
    // The rectangle the slot's prop will cover.
    using tMeasure = std::function<tRect(int32_t slot)>;
    // Applies the slot's own shadow to a ground pixel; false when it has none there.
    using tShadePixel = std::function<bool(int32_t slot, int32_t x, int32_t y, uint32_t& pixel)>;

    // At most 256 slots; the canvas installs itself as the picture's stamp hooks.
    tPropCanvas(tPage& target, tDrawLayer draw, tMeasure measure, int32_t slots, int32_t dirtyCapacity = 64);
    ~tPropCanvas() override;
    tPropCanvas(const tPropCanvas&) = delete;
    tPropCanvas& operator=(const tPropCanvas&) = delete;

    void SetShadow(tShadePixel shadow) { shadow_ = std::move(shadow); }
    void SizeLayer(int32_t slot, int32_t width, int32_t height);
    // Updates the rectangle, the listed slots measured again.
    void Redraw(const tRect& rect, const std::vector<int32_t>& changed);
    void Update(const tRect& rect, const std::vector<int32_t>& changed, const std::vector<int32_t>& removed);
    void HideSlot(int32_t slot);
    void HideSlots(const std::vector<int32_t>& slots);
    void HideAll();
    void ClearDirty() { dirty_.clear(); }
    const std::vector<tRect>& Dirty() const { return dirty_; }

    // The stamp hooks.
    bool CellCovered(int32_t x, int32_t y) const override;
    uint32_t* StampTarget(int32_t x, int32_t y) override;
    void StampWrite(int32_t x, int32_t y) override;

    int32_t SlotCount() const { return int32_t(slots_.size()); }
    const tPropSlot& Slot(int32_t i) const { return slots_[size_t(i)]; }
    const tPropCanvasCounters& Counters() const { return counters_; }

private:
    void CountCells(const tRect& r, int32_t delta);
    void AddDirty(const tRect& r);
    // The drawn slots whose bounds touch the cell of (x, y), oldest first.
    const std::vector<int32_t>& CellSlots(int32_t x, int32_t y);

    tPage& target_;
    tDrawLayer draw_;
    tMeasure measure_;
    tShadePixel shadow_;
    std::vector<tPropSlot> slots_;
    int32_t serial_ = 0;
    std::vector<uint8_t> cells_;
    int32_t cellStride_ = 0, cellRows_ = 0;
    std::vector<tRect> dirty_;
    size_t dirtyCapacity_ = 64;
    tPropCanvasCounters counters_;
    int32_t cacheCell_ = -1;
    std::vector<int32_t> cacheSlots_;
    std::vector<uint8_t> suppress_;
};
