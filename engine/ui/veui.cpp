/*
 * Tracks which cells of a painted picture have changed and copies just those to the screen.
 * Drawing through the context from PaintContext calls back into MarkChanged, which sets cell
 * flags; BlitChanged draws the flagged cells and clears them. Create has to come before
 * PaintContext, which uses the picture without a check.
 */
#include "engine/ui/veui.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/video/vescreen.h"

namespace {

void MarkCacheCells(void* cache, const tRect& drawn, uint8_t bits) {
    (void)bits;
    static_cast<tUICache*>(cache)->MarkChanged(drawn);
}

}  // namespace

void tUICache::Create(int32_t width, int32_t height) {
    picture_ = tPage::CreateSize(std::max(width, 1), std::max(height, 1), true);
    // Rounded up so that a partial cell at the edge still gets a flag: a width of 20 gives (20 +
    // 7) / 8 = 3 cells.
    cellsWide_ = (picture_->width + kUICell - 1) / kUICell;
    cellsHigh_ = (picture_->height + kUICell - 1) / kUICell;
    cells_.assign(static_cast<size_t>(cellsWide_) * static_cast<size_t>(cellsHigh_), 1);
}

void tUICache::BeginPaint(uint64_t stamp) {
    painting_ = true;
    stamp_ = stamp;
    scrollAtBegin_ = scroll_;
}

void tUICache::EndPaint(uint64_t stamp) {
    painting_ = false;
    Assert(stamp == stamp_, "UI paint must not change retained state");
    Assert(scroll_.x == scrollAtBegin_.x && scroll_.y == scrollAtBegin_.y, "UI paint must not scroll its cache");
}

tDrawContext tUICache::PaintContext(uint8_t mode) {
    tDrawContext c = InitDrawContext(*picture_, mode);
    c.dirty.code = MarkCacheCells;
    // The context keeps a plain pointer to this cache, so the cache must stay in place for as long
    // as the context is drawn with.
    c.dirty.object = this;
    c.dirtyBits = 1;
    return c;
}

void tUICache::MarkChanged(const tRect& r) {
    if (!picture_) return;
    tRect in = RectIntersection(r, picture_->Rect());
    if (RectEmpty(in)) return;
    // The last cell comes from the last pixel inside, hence the - 1: x = 6, w = 2 stays in cell 0,
    // while w = 3 also marks cell 1.
    for (int32_t cy = in.y / kUICell; cy <= (in.y + in.h - 1) / kUICell; cy++)
        for (int32_t cx = in.x / kUICell; cx <= (in.x + in.w - 1) / kUICell; cx++)
            cells_[static_cast<size_t>(cy) * static_cast<size_t>(cellsWide_) + static_cast<size_t>(cx)] = 1;
}

bool tUICache::CellChanged(int32_t cx, int32_t cy) const {
    if (cx < 0 || cy < 0 || cx >= cellsWide_ || cy >= cellsHigh_) return false;
    return cells_[static_cast<size_t>(cy) * static_cast<size_t>(cellsWide_) + static_cast<size_t>(cx)] != 0;
}

int32_t tUICache::ChangedCells() const {
    return static_cast<int32_t>(std::count(cells_.begin(), cells_.end(), uint8_t{1}));
}

int32_t tUICache::BlitChanged(tScreen& screen) {
    if (!picture_) return 0;
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    int32_t n = 0;
    for (int32_t cy = 0; cy < cellsHigh_; cy++)
        for (int32_t cx = 0; cx < cellsWide_; cx++) {
            uint8_t& cell = cells_[static_cast<size_t>(cy) * static_cast<size_t>(cellsWide_) + static_cast<size_t>(cx)];
            if (!cell) continue;
            cell = 0;
            tRect r = RectIntersection(tRect{cx * kUICell, cy * kUICell, kUICell, kUICell}, picture_->Rect());
            // The scroll moves the destination only. SetScroll marks no cells, so a caller that
            // scrolls has to mark whatever must appear at the new place.
            DrawPage(c, *picture_, r, tPoint{scroll_.x + r.x, scroll_.y + r.y});
            n++;
        }
    return n;
}

// One step of history is kept: after A, B and C, oldRect is B, so a repaint is needed between two
// changes.
bool tUISelection::Select(const tRect& r) {
    if (RectEqual(r, newRect)) return false;
    oldRect = newRect;
    newRect = r;
    return true;
}
