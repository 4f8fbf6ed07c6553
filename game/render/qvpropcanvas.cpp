/*
 * Keeps props (a shadow and a body per slot) drawn over a target page so that they can be moved or
 * taken off without repainting the page. Each drawn slot stores the pixels that lay under it,
 * older props included, so slots form a stack ordered by serial: restoring runs newest first,
 * saving and drawing oldest first. Changes to single slots go through one update that works inside
 * a single rectangle. A grid of 8 x 8 cells counts the slots over each part of the page, and the
 * stamp methods use the stored pixels to put marks on the ground beneath the props.
 */
#include "game/render/qvpropcanvas.h"

#include <algorithm>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vecore.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

namespace {

// The constructor clamps the slot count to this, so the list of distinct slots in an update cannot
// outgrow it.
constexpr int32_t kMaxUpdateSlots = 256;

// Adds the processor cycles of a scope to a counter.
class tPhase {
public:
    explicit tPhase(uint64_t& counter) : counter_(counter), start_(ReadTSC()) {}
    // Adding in the destructor counts scopes left by an early return too. The counter is held by
    // reference and must outlive the scope.
    ~tPhase() { counter_ += ReadTSC() - start_; }
    tPhase(const tPhase&) = delete;
    tPhase& operator=(const tPhase&) = delete;

private:
    uint64_t& counter_;
    uint64_t start_;
};

bool Overlaps(const tRect& a, const tRect& b) { return !RectEmpty(RectIntersection(a, b)); }

}  // namespace

// The suppress flags are sized from the slot vector, so the class has to declare slots_ before
// suppress_. The dirty capacity is at least 1, which AddDirty needs in order to have a last
// rectangle to merge into.
tPropCanvas::tPropCanvas(tPage& target, tDrawLayer draw, tMeasure measure, int32_t slots, int32_t dirtyCapacity)
    : target_(target),
      draw_(std::move(draw)),
      measure_(std::move(measure)),
      slots_(size_t(std::clamp(slots, 0, kMaxUpdateSlots))),
      dirtyCapacity_(size_t(std::max(1, dirtyCapacity))),
      suppress_(slots_.size(), 0) {
    // Rounded up so that a partial cell at the edge is counted: a width of 801 gives 101 cells.
    cellStride_ = (target.width + 7) / 8;
    cellRows_ = (target.height + 7) / 8;
    cells_.assign(size_t(cellStride_) * size_t(cellRows_), 0);
    SetStampHooks(this);
}

tPropCanvas::~tPropCanvas() {
    // Unhooks only itself; hooks that another object has set since stay in place.
    if (StampHooks() == this) SetStampHooks(nullptr);
}

// Sets the largest cast the slot can hold and wipes its saved pixels and layer map. Size a slot
// while it is not drawn, since a drawn one would lose the pixels needed to erase it. The slot
// index is not checked.
void tPropCanvas::SizeLayer(int32_t slot, int32_t width, int32_t height) {
    tPropSlot& s = slots_[size_t(slot)];
    s.bufferWidth = std::max(0, width);
    s.bufferHeight = std::max(0, height);
    s.saved.assign(size_t(s.bufferWidth) * size_t(s.bufferHeight), 0);
    s.layers.assign(s.saved.size(), plNone);
}

// Adds delta to each cell the rectangle touches: x = 6 with w = 4 covers pixels 6 to 9 and so
// cells 0 and 1. Only the far edges are checked here, so x and y must not be negative; Update
// ensures that by clipping casts to the page.
void tPropCanvas::CountCells(const tRect& r, int32_t delta) {
    if (RectEmpty(r)) return;
    tPhase phase(counters_.markCycles);
    for (int32_t cy = r.y / 8; cy <= (r.y + r.h - 1) / 8 && cy < cellRows_; cy++)
        for (int32_t cx = r.x / 8; cx <= (r.x + r.w - 1) / 8 && cx < cellStride_; cx++) {
            uint8_t& c = cells_[size_t(cy) * size_t(cellStride_) + size_t(cx)];
            c = uint8_t(std::clamp(int32_t(c) + delta, 0, 255));
        }
    // Coverage or stacking may have changed, so the slot list cached by CellSlots is dropped.
    cacheCell_ = -1;
}

void tPropCanvas::AddDirty(const tRect& r) {
    tPhase phase(counters_.dirtyCycles);
    if (RectEmpty(r)) return;
    if (dirty_.size() < dirtyCapacity_) {
        dirty_.push_back(r);
        return;
    }
    // With the list full, the last rectangle grows to take in the new one, so no area is lost,
    // though more than needed may be repainted.
    tRect& last = dirty_.back();
    if (RectEmpty(last)) last = r;
    else RectUnion(last, r);
}

void tPropCanvas::Redraw(const tRect& rect, const std::vector<int32_t>& changed) { Update(rect, changed, {}); }

// Works in one rectangle r, grown to hold the old and new bounds of changed slots and the old
// bounds of removed ones. Inside r it erases the props concerned, assigns the new casts, then
// saves and redraws. A slot in both lists ends up off the canvas.
void tPropCanvas::Update(const tRect& rect, const std::vector<int32_t>& changed, const std::vector<int32_t>& removed) {
    const tRect page{0, 0, target_.width, target_.height};
    auto inList = [](const std::vector<int32_t>& list, int32_t s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    auto valid = [&](int32_t s) { return s >= 0 && s < int32_t(slots_.size()); };
    // The new casts first: the update covers each changed prop's old and new bounds.
    std::vector<std::pair<int32_t, tRect>> casts;
    tRect r = rect;
    RectIntersect(r, page);
    auto grow = [&](const tRect& add) {
        if (RectEmpty(add)) return;
        if (RectEmpty(r)) r = add;
        else RectUnion(r, add);
    };
    for (int32_t s : changed) {
        if (!valid(s)) continue;
        tPropSlot& slot = slots_[size_t(s)];
        tRect cast = measure_(s);
        RectIntersect(cast, page);
        // A cast larger than the buffers would run past a row of saved pixels, so its right and
        // bottom are cut off.
        if (cast.w > slot.bufferWidth || cast.h > slot.bufferHeight) {
            InfoF("props: slot %d casts %dx%d, over its %dx%d: clipped", {s, cast.w, cast.h, slot.bufferWidth, slot.bufferHeight});
            cast.w = std::min(cast.w, slot.bufferWidth);
            cast.h = std::min(cast.h, slot.bufferHeight);
            RectIntersect(cast, page);
        }
        casts.emplace_back(s, cast);
        if (slot.drawn) grow(slot.Bounds());
        grow(cast);
    }
    for (int32_t s : removed)
        if (valid(s) && slots_[size_t(s)].drawn) grow(slots_[size_t(s)].Bounds());
    RectIntersect(r, page);
    // The slots concerned, once each.
    std::vector<int32_t> concerned;
    auto take = [&](int32_t s) {
        if (!valid(s) || int32_t(concerned.size()) >= kMaxUpdateSlots || inList(concerned, s)) return;
        concerned.push_back(s);
    };
    // Overlap with r itself is enough. A prop that only touches one of these outside r is left
    // alone, because nothing outside r is erased or redrawn.
    if (!RectEmpty(r))
        for (int32_t s = 0; s < int32_t(slots_.size()); s++)
            if (slots_[size_t(s)].drawn && Overlaps(slots_[size_t(s)].Bounds(), r)) take(s);
    for (int32_t s : changed) take(s);
    for (int32_t s : removed)
        if (valid(s) && slots_[size_t(s)].drawn) take(s);
    // Erase, newest first.
    std::sort(concerned.begin(), concerned.end(),
              [&](int32_t a, int32_t b) { return slots_[size_t(a)].serial > slots_[size_t(b)].serial; });
    {
        tPhase phase(counters_.eraseCycles);
        // If B was drawn over A, B's saved pixels contain A. Putting B back first uncovers A, and
        // A's saved pixels then uncover the ground; the other order would leave a piece of A
        // behind.
        for (int32_t s : concerned) {
            tPropSlot& slot = slots_[size_t(s)];
            if (!slot.drawn) continue;
            tRect part = RectIntersection(slot.Bounds(), r);
            for (int32_t y = part.y; y < part.y + part.h; y++) {
                const size_t at = size_t(y - slot.y) * size_t(slot.bufferWidth) + size_t(part.x - slot.x);
                std::memcpy(target_.Row(y) + part.x, slot.saved.data() + at, size_t(part.w) * 4);
                std::memset(slot.layers.data() + at, plNone, size_t(part.w));
            }
        }
    }
    // The changed and the removed leave the canvas; the changed take their new casts.
    for (int32_t s : concerned) {
        tPropSlot& slot = slots_[size_t(s)];
        const bool isChanged = inList(changed, s), isRemoved = inList(removed, s);
        if (!isChanged && !isRemoved) continue;
        if (slot.drawn) {
            // Must run before the new position is stored below, so that the cells counted up for
            // the old bounds are the ones counted down.
            CountCells(slot.Bounds(), -1);
            slot.drawn = 0;
        }
        if (!isChanged) continue;
        // The next serial puts a changed prop above all those that stay unchanged.
        slot.serial = ++serial_;
        for (const auto& c : casts)
            if (c.first == s) {
                slot.x = c.second.x;
                slot.y = c.second.y;
                slot.width = std::max(0, c.second.w);
                slot.height = std::max(0, c.second.h);
            }
        std::fill(slot.layers.begin(), slot.layers.end(), plNone);
    }
    // Save and draw, oldest first.
    std::sort(concerned.begin(), concerned.end(),
              [&](int32_t a, int32_t b) { return slots_[size_t(a)].serial < slots_[size_t(b)].serial; });
    const tPropDraw draw{&target_, r};
    // Each slot saves after the older ones are drawn, so its saved pixels hold them and the next
    // erase can unwind the stack.
    for (int32_t s : concerned) {
        if (inList(removed, s)) continue;
        tPropSlot& slot = slots_[size_t(s)];
        const tRect bounds = slot.Bounds();
        if (RectEmpty(bounds)) continue;
        const tRect part = RectIntersection(bounds, r);
        {
            tPhase phase(counters_.saveCycles);
            for (int32_t y = part.y; y < part.y + part.h; y++)
                std::memcpy(slot.saved.data() + size_t(y - slot.y) * size_t(slot.bufferWidth) + size_t(part.x - slot.x),
                            target_.Row(y) + part.x, size_t(part.w) * 4);
        }
        // A suppressed slot saves its background but paints nothing, and its layer map stays empty
        // inside r. HideSlots uses this for props about to go.
        if (!suppress_[size_t(s)]) {
            tPhase phase(counters_.drawCycles);
            for (int32_t layer : {int32_t(plShadow), int32_t(plBody)}) {
                const tRect drew = draw_(s, layer, draw);
                // One pixel of overrun on each side is tolerated: bounds from x = 10 with width 20
                // accept drawing from 9 up to 31.
                if (!RectEmpty(drew) && (drew.x < bounds.x - 1 || drew.y < bounds.y - 1 ||
                                         drew.x + drew.w > bounds.x + bounds.w + 1 || drew.y + drew.h > bounds.y + bounds.h + 1)) {
                    counters_.pastBounds++;
                    InfoF("props: slot %d layer %d drew %d,%d %dx%d past its bounds %d,%d %dx%d",
                          {s, layer, drew.x, drew.y, drew.w, drew.h, bounds.x, bounds.y, bounds.w, bounds.h});
                }
                // What the layer changed.
                const uint32_t mask = layer == plShadow ? 0xFFFFFFFFu : 0xFF000000u;
                // Compares with the saved pixels. Any changed bit marks shadow, but body needs a
                // change in the top byte, so a pixel that differs only in colour keeps its shadow
                // mark. StampWrite relies on this map.
                for (int32_t y = part.y; y < part.y + part.h; y++) {
                    const size_t at = size_t(y - slot.y) * size_t(slot.bufferWidth) + size_t(part.x - slot.x);
                    const uint32_t* now = target_.Row(y) + part.x;
                    const uint32_t* was = slot.saved.data() + at;
                    uint8_t* map = slot.layers.data() + at;
                    for (int32_t x = 0; x < part.w; x++)
                        if ((now[x] ^ was[x]) & mask) map[x] = uint8_t(layer);
                }
            }
        }
        // Counted only on going from not drawn to drawn; an unchanged prop that was just redrawn
        // already has its cells counted.
        if (!slot.drawn) {
            slot.drawn = 1;
            CountCells(bounds, +1);
        }
    }
    AddDirty(r);
}

void tPropCanvas::HideSlot(int32_t slot) {
    if (slot < 0 || slot >= int32_t(slots_.size()) || !slots_[size_t(slot)].drawn) return;
    Update(slots_[size_t(slot)].Bounds(), {}, {slot});
}

// Flags all the listed slots first, so that hiding one does not repaint an overlapping one that
// goes next. Each flag is cleared just before its own slot is hidden, and repeated or invalid
// numbers do no harm.
void tPropCanvas::HideSlots(const std::vector<int32_t>& slots) {
    for (int32_t s : slots)
        if (s >= 0 && s < int32_t(slots_.size())) suppress_[size_t(s)] = slots_[size_t(s)].drawn;
    for (int32_t s : slots) {
        if (s < 0 || s >= int32_t(slots_.size())) continue;
        suppress_[size_t(s)] = 0;
        HideSlot(s);
    }
}

// Nothing is to remain, so no redraw is needed: each slot's whole saved area goes back, newest
// first for the same reason as in Update.
void tPropCanvas::HideAll() {
    std::vector<int32_t> order;
    for (int32_t s = 0; s < int32_t(slots_.size()); s++)
        if (slots_[size_t(s)].drawn) order.push_back(s);
    std::sort(order.begin(), order.end(),
              [&](int32_t a, int32_t b) { return slots_[size_t(a)].serial > slots_[size_t(b)].serial; });
    for (int32_t s : order) {
        tPropSlot& slot = slots_[size_t(s)];
        for (int32_t y = slot.y; y < slot.y + slot.height; y++) {
            const size_t at = size_t(y - slot.y) * size_t(slot.bufferWidth);
            std::memcpy(target_.Row(y) + slot.x, slot.saved.data() + at, size_t(slot.width) * 4);
            std::memset(slot.layers.data() + at, plNone, size_t(slot.width));
        }
        slot.drawn = 0;
        CountCells(slot.Bounds(), -1);
        AddDirty(slot.Bounds());
    }
}

// A quick test by cell. False means no prop is there, while true may be a near miss: a prop over
// pixels 6 to 9 also reports pixel 15.
bool tPropCanvas::CellCovered(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= target_.width || y >= target_.height) return false;
    return cells_[size_t(y / 8) * size_t(cellStride_) + size_t(x / 8)] != 0;
}

// Lists the drawn slots touching the point's cell, oldest first. The list is reused until another
// cell is asked for or the coverage changes, so the returned reference holds only until then. The
// point must lie on the page.
const std::vector<int32_t>& tPropCanvas::CellSlots(int32_t x, int32_t y) {
    const int32_t cell = (y / 8) * cellStride_ + x / 8;
    if (cell == cacheCell_) return cacheSlots_;
    cacheCell_ = cell;
    cacheSlots_.clear();
    const tRect box{(x / 8) * 8, (y / 8) * 8, 8, 8};
    for (int32_t s = 0; s < int32_t(slots_.size()); s++)
        if (slots_[size_t(s)].drawn && Overlaps(slots_[size_t(s)].Bounds(), box) && cacheSlots_.size() < 256)
            cacheSlots_.push_back(s);
    std::sort(cacheSlots_.begin(), cacheSlots_.end(),
              [&](int32_t a, int32_t b) { return slots_[size_t(a)].serial < slots_[size_t(b)].serial; });
    return cacheSlots_;
}

// The oldest slot covering the point holds the ground without props, so that saved pixel is the
// one to write; with no slot there it is the page itself. Call StampWrite afterwards to carry the
// new value up to what is visible.
uint32_t* tPropCanvas::StampTarget(int32_t x, int32_t y) {
    for (int32_t s : CellSlots(x, y)) {
        tPropSlot& slot = slots_[size_t(s)];
        if (RectContains(slot.Bounds(), x, y))
            return &slot.saved[size_t(y - slot.y) * size_t(slot.bufferWidth) + size_t(x - slot.x)];
    }
    return target_.Row(y) + x;
}

// Starts from the oldest slot's saved pixel, which StampTarget handed out, and passes the value up
// the stack. Each later slot saves the value as shaded by the shadows below it, and the result
// goes to the page.
void tPropCanvas::StampWrite(int32_t x, int32_t y) {
    bool first = true;
    uint32_t v = 0;
    for (int32_t s : CellSlots(x, y)) {
        tPropSlot& slot = slots_[size_t(s)];
        if (!RectContains(slot.Bounds(), x, y)) continue;
        const size_t at = size_t(y - slot.y) * size_t(slot.bufferWidth) + size_t(x - slot.x);
        if (first) v = slot.saved[at];
        else slot.saved[at] = v;
        first = false;
        const uint8_t layer = slot.layers[at];
        // Slots above this one have the body in their saved pixels, not the ground, so they and
        // the page stay as they are.
        if (layer == plBody) return;  // under the prop's body: shown when it moves away
        // A true result from the shadow hook skips the built-in darkening, which scales each
        // colour by 148/256 and keeps the top byte: 200 becomes 115.
        if (layer == plShadow && !(shadow_ && shadow_(s, x, y, v))) {
            const uint32_t r = ((v >> 16) & 255) * 148 / 256, g = ((v >> 8) & 255) * 148 / 256, b = (v & 255) * 148 / 256;
            v = (v & 0xFF000000u) | (r << 16) | (g << 8) | b;
        }
    }
    // With no slot over the point, the page pixel was already written through StampTarget.
    if (!first) target_.Row(y)[x] = v;
}
