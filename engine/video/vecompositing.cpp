/*
 * Makes the rows that go to the screen from the canvas, the blurred copy, the dim look and the
 * layer, and records which cells have to go up again. UpdateLayerCells keeps a map of the 8 x 8
 * cells the layer covers, BlurPass refreshes the blurred copy, and UploadPiece then picks the
 * cheapest way to compose and write a rectangle. The band path is taken only while the cell map is
 * current, so the map has to be updated before the upload. Three coordinate systems meet here: map
 * positions, screen positions (map less view.x, view.y) and canvas positions (map less winX_,
 * winY_).
 */
#include "engine/video/vecompositing.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/video/veblur.h"
#include "engine/video/vescreen.h"
#include "engine/video/vespans.h"

namespace {

constexpr int32_t kCell = 8;
constexpr uint8_t kForcedUpload = csUpload | csForced;
constexpr int32_t kBlurReach = 3;  // the 7 x 7 blur reads this far around a pixel

// A row under the layer, for the fast paths.
uint32_t gBandRow[kScreenRowPixels];

bool MMXTier() { return CoreTier() == ctMMX; }

tRect Moved(const tRect& r, int32_t dx, int32_t dy) { return tRect{r.x + dx, r.y + dy, r.w, r.h}; }

}  // namespace

// Four pixels go at a time through 16-bit lanes and the last 0 to 3 singly with the same
// arithmetic, so a pixel's result does not depend on its place in the row. A byte of 200 at level
// 128 becomes 200 * 128 >> 8 = 100. Negative levels count as 0 and give zero bytes, alpha
// included.
void ScaleRow(const uint32_t* src, uint32_t* dst, int32_t n, int32_t level) {
    if (n <= 0) return;
    if (level >= 256) {
        if (src != dst) std::memmove(dst, src, size_t(n) * 4);
        return;
    }
    const uint32_t k = uint32_t(std::max(0, level));
    const __m128i lanes = _mm_set1_epi16(static_cast<short>(k));
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Bytes are widened to 16 bits first. The largest product, 255 * 255 = 65025, still fits
        // an unsigned lane, so the low half is the whole product; the shift has to be the logical
        // one, or products from 32768 up would turn negative.
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), lanes), 8);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), lanes), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < n; i++) {
        const uint32_t p = src[i];
        dst[i] = ((p & 0xFF) * k >> 8) | (((p >> 8) & 0xFF) * k >> 8) << 8 | (((p >> 16) & 0xFF) * k >> 8) << 16 |
                 ((p >> 24) * k >> 8) << 24;
    }
}

void BlendLayerRow(uint32_t* dst, const uint32_t* layer, int32_t n, uint8_t level) {
    if (n <= 0) return;
    // The tint white at the level's alpha, premultiplied as the premultiplied blend takes it.
    const uint32_t tint = PixPremultiply(0x00FFFFFFu | uint32_t(level) << 24);
    // A tint of all ones would change nothing, so the blit is told to leave it out.
    SpanBlit(MMXTier() ? dbMMX : dbASM, dst, layer, n, dmPremultiplied, tint != 0xFFFFFFFFu, tint);
}

// ---- panel backings ----

void tScreen::SetPanelBacking(tBackingMode mode, std::span<const tRect> rects) {
    if (rects.size() > size_t(kMaxBackings))
        ErrorF("setPanelBacking: %d rects, at most %d", {int32_t(rects.size()), kMaxBackings});
    const int32_t count = int32_t(rects.size());
    bool same = mode == backingMode && count == backingCount;
    for (int32_t i = 0; same && i < count; i++) same = RectEqual(rects[size_t(i)], backings[size_t(i)]);
    // An unchanged set must leave here: going on would upload every backing again and throw away a
    // valid blur.
    if (same) return;
    // Both the old and the new places are marked, since the old ones lose their panel look and the
    // new ones gain it. Backings are stored relative to the view, while AddPanelBacking takes map
    // positions.
    for (int32_t i = 0; i < backingCount; i++) AddPanelBacking(Moved(backings[size_t(i)], view.x, view.y));
    for (const tRect& r : rects) AddPanelBacking(Moved(r, view.x, view.y));
    backingMode = mode;
    backingCount = count;
    std::copy(rects.begin(), rects.end(), backings.begin());
    // The blurred page holds pixels only where the old backings were, so the next BlurPass has to
    // fill the new ones in full.
    blurValid = false;
}

// Takes a map rectangle, marks it for upload and flags the layer cells it touches, so that
// UpdateLayerCells examines just those. The row flag and layerRecheck are set along with the
// cells, because the update looks at them first and would otherwise pass the row by.
void tScreen::AddPanelBacking(const tRect& r) {
    MarkCellBits(r, kForcedUpload);
    if (layerCells.empty()) return;
    // Clipping to the cell map keeps the indices below in range. A piece at x = 5, 10 pixels wide,
    // ends at pixel 14 and so touches cells 0 and 1.
    const tRect s = RectIntersection(Moved(r, -view.x, -view.y), tRect{0, 0, layerCellsWide * kCell, layerCellsHigh * kCell});
    if (RectEmpty(s)) return;
    for (int32_t cy = s.y / kCell; cy <= (s.y + s.h - 1) / kCell; cy++) {
        for (int32_t cx = s.x / kCell; cx <= (s.x + s.w - 1) / kCell; cx++)
            layerCells[size_t(cy) * size_t(layerCellsWide) + size_t(cx)] |= lcRecheck;
        layerRowRecheck[size_t(cy)] = 1;
    }
    layerRecheck = true;
}

// The rectangle is relative to the view and has to lie within one single backing; two adjoining
// backings that cover it together do not count.
bool tScreen::UnderOpaqueBacking(const tRect& r) const {
    if (backingMode != bmOpaque || !layerPage) return false;
    for (int32_t i = 0; i < std::min(backingCount, kMaxBackings); i++)
        if (RectWithin(r, backings[size_t(i)])) return true;
    return false;
}

// ---- the layer's cell map ----

bool tScreen::LayerCellsCurrent() const {
    // The map is of use only for the very page it was built from, at that page's present size,
    // with no cell waiting to be examined again.
    return layerPage && layerCellsFor_ == layerPage && !layerRecheck &&
           layerCellsWide == (layerPage->width + kCell - 1) / kCell &&
           layerCellsHigh == (layerPage->height + kCell - 1) / kCell;
}

bool tScreen::LayerCellCovers(int32_t cx, int32_t cy) const {
    if (cx < 0 || cy < 0 || cx >= layerCellsWide || cy >= layerCellsHigh) return false;
    return layerCells[size_t(cy) * size_t(layerCellsWide) + size_t(cx)] & lcCovered;
}

// Brings the cell map in line with the layer, the backings and the view, and marks for upload what
// a change of these alters on screen. A cell counts as covered when a backing touches it or when a
// layer pixel in it has alpha above 0. Rows and cells that cannot have changed are skipped.
void tScreen::UpdateLayerCells() {
    const bool moved = ViewMoved();
    if (!layerPage) {
        // The layer is gone, so everything it may have covered in the previous view has to be sent
        // again from the canvas.
        if (prevLayerPage_) MarkCellBits(prevView, kForcedUpload);
        layerCells.clear();
        layerRowCovered.clear();
        layerRowRecheck.clear();
        layerCellsWide = layerCellsHigh = 0;
        layerCellsFor_ = nullptr;
        layerRecheck = false;
        return;
    }
    const int32_t wide = (layerPage->width + kCell - 1) / kCell, high = (layerPage->height + kCell - 1) / kCell;
    // A new layer is examined in full, whatever its size: what the old one covered says nothing
    // about it.
    const bool fresh = layerPage != prevLayerPage_ || layerCellsFor_ != layerPage;
    bool everything = fresh;
    // Cell indices depend on the map's width, so a change of size drops the old flags. With them
    // goes the knowledge of where the old layer showed, hence the upload of the whole previous
    // view.
    if (wide != layerCellsWide || high != layerCellsHigh || !layerCellsFor_) {
        if (prevLayerPage_) MarkCellBits(prevView, kForcedUpload);
        layerCellsWide = wide;
        layerCellsHigh = high;
        layerCells.assign(size_t(wide) * size_t(high), 0);
        layerRowCovered.assign(size_t(high), 0);
        layerRowRecheck.assign(size_t(high), 0);
        everything = true;
    }
    layerCellsFor_ = layerPage;
    const bool levelChanged = layerLevel != prevLayerLevel_;
    if (!(everything || moved || layerRecheck || levelChanged)) return;

    // A view moved under a fade, or by an odd count of rows under two dim levels, changes every
    // pixel: the whole view goes up.
    const bool oddRows = ((view.y - prevView.y) & 1) != 0;
    const bool wholeView = moved && (fadeKind != fkNone || (dimOn && dimEven != dimOdd && oddRows));
    if (wholeView) MarkCellBits(view, kForcedUpload);
    // Single places need marking only when the layer is new or has moved, and not when the whole
    // view is already going up.
    const bool markPlaces = (fresh || moved) && !wholeView;

    for (int32_t cy = 0; cy < high; cy++) {
        // The sums kept per row let a moved view skip the rows without a covered cell: a move
        // alone cannot make an empty layer cell covered.
        const bool visit = everything || layerRowRecheck[size_t(cy)] || (moved && layerRowCovered[size_t(cy)] > 0);
        layerRowRecheck[size_t(cy)] = 0;
        if (!visit) continue;
        uint8_t* row = layerCells.data() + size_t(cy) * size_t(wide);
        int32_t covered = 0;
        for (int32_t cx = 0; cx < wide; cx++) {
            const uint8_t cell = row[cx];
            const bool was = cell & lcCovered;
            if (everything || (cell & lcRecheck) || (was && moved)) {
                const tRect place{cx * kCell, cy * kCell, kCell, kCell};
                bool now = false;
                // A backing covers its cells even where the layer is transparent, since the
                // picture there may differ from the plain canvas, as it does with the blur.
                for (int32_t i = 0; !now && i < std::min(backingCount, kMaxBackings); i++)
                    now = !RectEmpty(RectIntersection(place, backings[size_t(i)]));
                // The last cells may reach past the page. A layer 100 pixels wide has 13 cells,
                // and of the last only columns 96 to 99 may be read.
                const tRect px = RectIntersection(place, tRect{0, 0, layerPage->width, layerPage->height});
                for (int32_t y = px.y; !now && y < px.y + px.h; y++) {
                    const uint32_t* p = layerPage->Row(y) + px.x;
                    for (int32_t x = 0; x < px.w; x++)
                        if (p[x] >> 24) {
                            now = true;
                            break;
                        }
                }
                // Where it showed before, and where it shows now, goes up again.
                if (markPlaces && was) MarkCellBits(Moved(place, prevView.x, prevView.y), kForcedUpload);
                if (markPlaces && now) MarkCellBits(Moved(place, view.x, view.y), kForcedUpload);
                // Storing the flag afresh also clears lcRecheck, which ends the request for this
                // cell.
                row[cx] = now ? lcCovered : 0;
            } else {
                row[cx] = cell & lcCovered;
            }
            covered += row[cx] & lcCovered;
        }
        layerRowCovered[size_t(cy)] = covered;
    }
    layerRecheck = false;

    // The level weighs on every covered cell.
    if (levelChanged)
        for (int32_t cy = 0; cy < high; cy++) {
            if (layerRowCovered[size_t(cy)] == 0) continue;
            for (int32_t cx = 0; cx < wide; cx++)
                if (LayerCellCovers(cx, cy)) MarkCellBits(tRect{view.x + cx * kCell, view.y + cy * kCell, kCell, kCell}, kForcedUpload);
        }
}

// ---- the blur behind the backings ----

void tScreen::BlurInto(const tRect& mapRect, bool useMMX) {
    if (RectEmpty(mapRect)) return;
    BlurPage(*blurPage, mapRect.x - view.x, mapRect.y - view.y, useMMX, RectIntersection(view, WindowRect()), mapRect,
             *canvas);
    MarkForUpload(mapRect);
}

// Refreshes blurPage behind the backings, in full when the old content cannot be relied on and
// otherwise only around changed cells. The second way works in two passes: the first gathers the
// cells to blur in blurMask, the second blurs them in horizontal runs.
void tScreen::BlurPass() {
    if (!blurPage || blurPage->width != view.w || blurPage->height != view.h) {
        blurPage = tPage::CreateSize(view.w, view.h, true);
        blurValid = false;
    }
    const bool useMMX = MMXTier();
    const int32_t count = std::min(backingCount, kMaxBackings);
    // A moved view needs the full blur too, since the pixels in blurPage are placed relative to
    // the view.
    if (!blurValid || fullRedraw || !incrementalUpload || !RectEqual(blurView, view)) {
        for (int32_t i = 0; i < count; i++) BlurInto(RectIntersection(Moved(backings[size_t(i)], view.x, view.y), view), useMMX);
        blurValid = true;
        blurView = view;
        return;
    }
    // Only around the cells that changed: a changed cell and its eight neighbours are blurred
    // again, which covers the blur's reach of 3 pixels.
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(view, drawRect, cx0, cy0, cx1, cy1)) return;
    const int32_t wide = cx1 - cx0;
    blurMask.assign(size_t(wide) * size_t(cy1 - cy0), 0);
    auto mask = [&](int32_t cx, int32_t cy) -> uint8_t& { return blurMask[size_t(cy - cy0) * size_t(wide) + size_t(cx - cx0)]; };
    for (int32_t i = 0; i < count; i++) {
        // A change just outside a backing alters the blur inside it: pixel 80 at its left edge
        // reads from pixel 77 on. The search for changed cells is therefore 3 pixels wider than
        // the backing.
        const tRect reach =
            RectIntersection(RectInflated(Moved(backings[size_t(i)], view.x, view.y), kBlurReach), view);
        int32_t bx0, by0, bx1, by1;
        if (!CellSpan(reach, drawRect, bx0, by0, bx1, by1)) continue;
        for (int32_t cy = by0; cy < by1; cy++) {
            const uint8_t* row = CellRow(cy);
            for (int32_t cx = bx0; cx < bx1; cx++) {
                // The upload marks are read for all backings before anything is blurred. BlurInto
                // makes marks of its own, and in a single pass those could be taken for canvas
                // changes and spread the work from cell to cell.
                if (!(row[cx] & csUpload)) continue;
                for (int32_t ny = std::max(cy0, cy - 1); ny <= std::min(cy1 - 1, cy + 1); ny++)
                    for (int32_t nx = std::max(cx0, cx - 1); nx <= std::min(cx1 - 1, cx + 1); nx++) mask(nx, ny) = 1;
            }
        }
    }
    for (int32_t i = 0; i < count; i++) {
        const tRect backing = RectIntersection(Moved(backings[size_t(i)], view.x, view.y), view);
        int32_t bx0, by0, bx1, by1;
        if (!CellSpan(backing, drawRect, bx0, by0, bx1, by1)) continue;
        for (int32_t cy = by0; cy < by1; cy++)
            for (int32_t cx = bx0; cx < bx1;) {
                if (!mask(cx, cy)) {
                    cx++;
                    continue;
                }
                // Neighbouring masked cells are joined into one run, which saves a call of the
                // blur for each cell.
                const int32_t start = cx;
                while (cx < bx1 && mask(cx, cy)) cx++;
                const tRect run{winX_ + start * kCell, winY_ + cy * kCell, (cx - start) * kCell, kCell};
                // Cells may stick out over the backing's edge, so the run is cut to it.
                BlurInto(RectIntersection(run, backing), useMMX);
            }
    }
}

// ---- rows ----

int32_t tScreen::FadeLevelAt(int32_t sy) const {
    return fadeKind == fkDarken && sy >= unfadedTop ? std::clamp(fadeLevel, 0, 256) : 256;
}

// Builds n pixels of screen row sy from column sx on into out. The order matters: the blur
// replaces canvas pixels first, the dim look then scales both, and the layer comes last so that it
// is not dimmed. The caller keeps the range inside the view and the canvas.
void tScreen::ComposeLayered(int32_t sy, int32_t sx, int32_t n, uint32_t* out, bool withLayer) {
    std::memcpy(out, canvas->Row(view.y + sy - winY_) + (view.x + sx - winX_), size_t(n) * 4);
    if (backingMode == bmBlurred && blurValid && blurPage && sy < blurPage->height) {
        const uint32_t* blurred = blurPage->Row(sy);
        for (int32_t i = 0; i < std::min(backingCount, kMaxBackings); i++) {
            const tRect& b = backings[size_t(i)];
            if (sy < b.y || sy >= b.y + b.h) continue;
            // The overlap of the asked columns with the backing. For sx = 16, n = 32 and a backing
            // from 20 to 30, ten pixels are copied to out + 4.
            const int32_t x0 = std::max(sx, b.x), x1 = std::min({sx + n, b.x + b.w, int32_t(blurPage->width)});
            if (x1 > x0) std::memcpy(out + (x0 - sx), blurred + x0, size_t(x1 - x0) * 4);
        }
    }
    if (dimOn) ScaleRow(out, out, n, DimLevel(sy));
    if (withLayer && layerPage && sy < layerPage->height) {
        // May be zero or negative when the run starts right of the layer; nothing is blended then.
        const int32_t m = std::min(n, layerPage->width - sx);
        if (m > 0) BlendLayerRow(out, layerPage->Row(sy) + sx, m, layerLevel);
    }
}

// Returns a pointer to the first of the n pixels, either in the shared composition row or, when
// nothing lies over the canvas, in the canvas itself without a copy. The composition row is
// overwritten by the next call, so the result has to be used before that.
const uint32_t* tScreen::ComposeRow(int32_t sy, int32_t sx, int32_t n) {
    uint32_t* row = compositionRow_->pixels;
    if (fadeKind == fkTransition && spanRenderer.code) {
        // The renderer is handed the start of the row, and its pixels are taken from column sx on,
        // which is why the layer is blended at row + sx.
        spanRenderer.code(spanRenderer.object, *canvas, view.x, view.y, sy, sx, n, row);
        if (layerPage && sy < layerPage->height) {
            const int32_t m = std::min(n, layerPage->width - sx);
            if (m > 0) BlendLayerRow(row + sx, layerPage->Row(sy) + sx, m, layerLevel);
        }
        return row + sx;
    }
    if (layerPage) {
        ComposeLayered(sy, sx, n, row + sx, true);
        return row + sx;
    }
    return canvas->Row(view.y + sy - winY_) + (view.x + sx - winX_);
}

// Writes a composed row at its fade level. With a layer the dim look is already in the pixels, so
// only the fade is passed on; without one the pixels are plain canvas and the dim level is applied
// here, in pieces around the undimmed rectangles.
void tScreen::PutRow(int32_t sy, int32_t sx, const uint32_t* src, int32_t n) {
    const int32_t fade = FadeLevelAt(sy);
    if (!(dimOn && !layerPage && (fadeKind == fkNone || fadeKind == fkDarken))) {
        WriteRow(sy, sx, src, n, fade);
        return;
    }
    // The canvas row dimmed on its way out, except inside the frame's undimmed rectangles.
    const int32_t dimmed = DimLevel(sy) * fade / 256;
    const int32_t y = view.y + sy, end = sx + n;
    // Each turn finds a stretch that lies wholly inside or wholly outside the rectangles. For
    // columns 0 to 100 and a rectangle from 20 to 50 the writes are 0 to 20 dimmed, 20 to 50 at
    // the fade alone and 50 to 100 dimmed. The end always lies beyond x, so the loop moves on.
    for (int32_t x = sx; x < end;) {
        int32_t coveredTo = x, nextStart = end;
        for (int32_t i = 0; i < undimmedCount; i++) {
            const tRect& u = undimmed[size_t(i)];
            if (y < u.y || y >= u.y + u.h) continue;
            const int32_t ux0 = u.x - view.x, ux1 = ux0 + u.w;
            if (ux0 <= x && x < ux1) coveredTo = std::max(coveredTo, ux1);
            else if (ux0 > x) nextStart = std::min(nextStart, ux0);
        }
        const int32_t to = coveredTo > x ? std::min(coveredTo, end) : nextStart;
        WriteRow(sy, x, src + (x - sx), to - x, coveredTo > x ? fade : dimmed);
        x = to;
    }
}

// The conditions under which an uncovered cell is exactly the canvas: no blur, no dim look, no
// transition, and a cell map that is up to date.
bool tScreen::BandPath() const {
    return pixelFormat == pf32 && layerPage && layerLevel == 255 && !dimOn &&
           (fadeKind == fkNone || fadeKind == fkDarken) && backingMode != bmBlurred && LayerCellsCurrent();
}

// Splits each row into runs of covered and uncovered cells. Uncovered runs go straight from the
// canvas, covered ones are blended in gBandRow first.
void tScreen::UploadBands(const tRect& r) {
    const int32_t sx0 = r.x - view.x, sx1 = sx0 + r.w;
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        const int32_t sy = y - view.y, cy = sy / kCell;
        // Indexed by screen column.
        const uint32_t* from = canvas->Row(y - winY_) + (view.x - winX_);
        for (int32_t x = sx0; x < sx1;) {
            const bool covered = LayerCellCovers(x / kCell, cy);
            // The first run ends at a cell border, so a start at column 5 gives 8; from there the
            // run grows by whole cells of the same kind.
            int32_t to = std::min(sx1, (x / kCell + 1) * kCell);
            while (to < sx1 && LayerCellCovers(to / kCell, cy) == covered) to = std::min(sx1, to + kCell);
            if (!covered) {
                PutRow(sy, x, from + x, to - x);
            } else {
                // The blend writes over its target, so it works on a copy; the canvas has to keep
                // its pixels for later uploads.
                std::memcpy(gBandRow + x, from + x, size_t(to - x) * 4);
                const int32_t m = sy < layerPage->height ? std::min(to, int32_t(layerPage->width)) - x : 0;
                if (m > 0) BlendLayerRow(gBandRow + x, layerPage->Row(sy) + x, m, layerLevel);
                PutRow(sy, x, gBandRow + x, to - x);
            }
            x = to;
        }
    }
}

// Uploads a map rectangle. With opaque backings it looks for the first one that overlaps, writes
// the layer's pixels there and calls itself for what is left around it.
void tScreen::UploadPiece(const tRect& r, int32_t firstBacking) {
    if (RectEmpty(r)) return;
    // 32 bits, opaque panels over the layer at its full level and no fade or dim look: under a
    // panel the picture is the layer's own pixels; the rest of the piece goes on alone.
    if (pixelFormat == pf32 && backingMode == bmOpaque && layerPage && layerLevel == 255 && fadeKind == fkNone && !dimOn) {
        const tRect layerOnMap{view.x, view.y, layerPage->width, layerPage->height};
        for (int32_t i = firstBacking; i < std::min(backingCount, kMaxBackings); i++) {
            const tRect b = RectIntersection(RectIntersection(Moved(backings[size_t(i)], view.x, view.y), r), layerOnMap);
            if (RectEmpty(b)) continue;
            for (int32_t y = b.y; y < b.y + b.h; y++)
                WriteRow(y - view.y, b.x - view.x, layerPage->Row(y - view.y) + (b.x - view.x), b.w, 256);
            // The rest is split into the strips above and below at full width and the pieces left
            // and right. For a 100 x 100 piece with a backing at (20, 30) of 40 x 50 these are 100
            // x 30, 100 x 20, 20 x 50 and 40 x 50. Earlier backings missed the whole piece and so
            // miss its parts, which lets the search go on at i + 1; empty parts return at once.
            UploadPiece(tRect{r.x, r.y, r.w, b.y - r.y}, i + 1);
            UploadPiece(tRect{r.x, b.y + b.h, r.w, r.y + r.h - (b.y + b.h)}, i + 1);
            UploadPiece(tRect{r.x, b.y, b.x - r.x, b.h}, i + 1);
            UploadPiece(tRect{b.x + b.w, b.y, r.x + r.w - (b.x + b.w), b.h}, i + 1);
            return;
        }
    }
    if (BandPath()) {
        UploadBands(r);
        return;
    }
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        const int32_t sy = y - view.y, sx = r.x - view.x;
        PutRow(sy, sx, ComposeRow(sy, sx, r.w), r.w);
    }
}

// ---- the dim look's undimmed rectangles, and the composed view ----

void tScreen::AddUploadRect(const tRect& r) {
    if (panelPage || !dimOn || undimmedCount >= kMaxUndimmed || !canvas || RectEmpty(r)) return;
    // The columns are widened to even borders: x = 5 with width 4 becomes 4 to 10. The sum is
    // taken in 64 bits so that a far right edge does not overflow.
    const int32_t x0 = r.x & ~1, x1 = int32_t((int64_t(r.x) + r.w + 1) & ~int64_t(1));
    const tRect wide{x0, r.y, x1 - x0, r.h};
    const tRect part = RectIntersection(RectIntersection(wide, AskedRect()), WindowRect());
    videoPitch_ = VideoPitch();
    uploadPage_ = frontPage;
    for (int32_t y = part.y; y < part.y + part.h; y++) {
        const int32_t sy = y - view.y;
        // Outside a transition, ComposeRow has already dimmed the row when there is a layer, and
        // dimming again would darken it twice; without a layer it returns the plain canvas.
        const int32_t level = layerPage ? FadeLevelAt(sy) : DimLevel(sy) * FadeLevelAt(sy) / 256;
        const int32_t end = part.x + part.w;
        for (int32_t x = part.x; x < end;) {
            // Skip what a listed rectangle already holds.
            int32_t heldTo = x, nextStart = end;
            for (int32_t i = 0; i < undimmedCount; i++) {
                const tRect& u = undimmed[size_t(i)];
                if (y < u.y || y >= u.y + u.h) continue;
                if (u.x <= x && x < u.x + u.w) heldTo = std::max(heldTo, u.x + u.w);
                else if (u.x > x) nextStart = std::min(nextStart, u.x);
            }
            if (heldTo > x) {
                x = std::min(heldTo, end);
                continue;
            }
            const int32_t sx = x - view.x, n = nextStart - x;
            WriteRow(sy, sx, ComposeRow(sy, sx, n), n, level);
            x = nextStart;
        }
    }
    // Listed only after the writing, as the loop above would otherwise find its own rectangle
    // already held and write nothing. The entry is the widened rectangle, not the clipped part.
    undimmed[size_t(undimmedCount++)] = wide;
}

// Composes the whole view into a page that the screen owns and uses again, so the reference shows
// new content after the next call. Parts of the view outside the window stay opaque black.
tPage& tScreen::ComposedView() {
    if (!composedView || composedView->width != view.w || composedView->height != view.h)
        composedView = tPage::CreateSize(view.w, view.h, true);
    composedView->Clear(RGBA{0, 0, 0, 255});
    if (!canvas) return *composedView;
    // During a stage's transition the layer is left out of the picture.
    const bool withLayer = !(stageFading && fadeKind == fkTransition);
    const tRect held = RectIntersection(view, WindowRect());
    for (int32_t y = held.y; y < held.y + held.h; y++) {
        const int32_t sy = y - view.y, sx = held.x - view.x;
        ComposeLayered(sy, sx, held.w, composedView->Row(sy) + sx, withLayer);
    }
    return *composedView;
}
