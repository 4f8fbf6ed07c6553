/*
 * Keeps the one record of the transition now on the screen and composes its pixels while rows are
 * uploaded. ApplyTransition turns a fade level into a covered share, stores it in gRenderer and
 * gives the screen callbacks that carry the record's address. SpanCode and CellCode then read that
 * record, so it has to describe the frame before the upload runs. A wipe also needs the previous
 * amount, which decides what is uploaded again and what is skipped.
 */
#include "engine/video/vetransition.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"

namespace {

tRenderer gRenderer;

// The dissolve's thresholds, [row][column]: a pixel is covered once the amount x 128 passes
// twice its entry plus one.
const uint8_t kDissolve[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Never below 1, as WipeSpan divides by a multiple of it. A width of 640 gives 2, hence a band of
// 88 pixels and squares of 16.
int32_t WipeUnit(const tRenderer& r) { return std::max(1, r.width / 320); }
double WipeBand(const tRenderer& r) { return double(kWipeBandUnits * WipeUnit(r)); }
// How far the band's right edge has come on row 0 at an amount.
double WipeReach(const tRenderer& r, double amount) { return (r.width + r.height / 2.0 + WipeBand(r)) * amount; }

const uint32_t* CanvasRow(const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y) {
    return canvas.Row(viewY + y - canvas.originY) + (viewX - canvas.originX);
}

void DissolveSpan(const tRenderer& r, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y, int32_t x,
                  int32_t count, uint32_t* dest) {
    const uint32_t* from = CanvasRow(canvas, viewX, viewY, y);
    const uint32_t colour = RGBAToLongWord(r.colour);
    // The thresholds are the odd numbers 1 to 127. An amount of 0.5 gives 64, which passes entries
    // 0 to 31 and so covers half of each 8 x 8 block.
    const float level = r.amount * 128.0f;
    const uint8_t* m = kDissolve[y & 7];
    for (int32_t px = x; px < x + count; px++) dest[px] = level > float(2 * m[px & 7] + 1) ? colour : from[px];
}

void WipeSpan(const tRenderer& r, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y, int32_t x,
              int32_t count, uint32_t* dest) {
    // At 320 x 200 and amount 0.5 the reach is (320 + 100 + 44) / 2 = 232: row 0 is covered up to
    // column 188, has the band from 189 to 231 and the canvas from 232. Row 100 has all of this 50
    // columns further left.
    const double band = WipeBand(r), edge = WipeReach(r, r.amount) - y / 2.0;
    const int32_t end = x + count;
    // Both cuts stay inside the span and right is never before left, so the three pieces fill it
    // without gap or overlap even where the band misses it.
    const int32_t left = int32_t(std::clamp<double>(std::floor(edge - band) + 1, x, end));
    const int32_t right = int32_t(std::clamp<double>(std::ceil(edge), left, end));
    // The covered part: the backdrop at the same screen place, or the colour.
    if (r.backdrop) {
        const uint32_t* back = r.backdrop->Row(y);
        std::copy(back + x, back + left, dest + x);
    } else {
        std::fill(dest + x, dest + left, RGBAToLongWord(r.colour));
    }
    // The band: squares aligned to the screen's origin.
    const int32_t square = kWipeSquareUnits * WipeUnit(r);
    const int32_t rowSquare = y / square;
    for (int32_t px = left; px < right; px++) dest[px] = ((px / square) ^ rowSquare) & 1 ? kWipeLight : kWipeDark;
    const uint32_t* from = CanvasRow(canvas, viewX, viewY, y);
    std::copy(from + right, from + end, dest + right);
}

void SpanCode(void* object, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y, int32_t x, int32_t count,
              uint32_t* dest) {
    RenderTransitionSpan(*static_cast<const tRenderer*>(object), canvas, viewX, viewY, y, x, count, dest);
}

bool CellCode(void* object, const tRect& cell) { return TransitionCellCovered(*static_cast<const tRenderer*>(object), cell); }

// The strips of 8 rows that the band crossed between the two amounts go up again.
void MarkSweep(const tRenderer& r, tScreen& screen) {
    const double lo = WipeReach(r, std::min(r.amount, r.previousAmount));
    const double hi = WipeReach(r, std::max(r.amount, r.previousAmount));
    const double band = WipeBand(r);
    const tRect client = screen.GetClientRect();
    for (int32_t y0 = 0; y0 < r.height; y0 += 8) {
        const int32_t h = std::min(8, r.height - y0);
        // The edge leans left going down, so the strip's last row sets the left limit and its
        // first row the right one, each with a pixel to spare.
        const double left = std::max(0.0, std::floor(lo - (y0 + h - 1) / 2.0 - band) - 1);
        const double right = std::min(double(r.width), std::ceil(hi - y0 / 2.0) + 1);
        if (left < right)
            screen.MarkForUpload(tRect{int32_t(left) + client.x, y0 + client.y, int32_t(right - left), h});
    }
}

}  // namespace

void InitTransitions() { gRenderer = tRenderer{}; }

const tRenderer& TransitionRenderer() { return gRenderer; }

void InitTransition(tScreenTransition& t, uint8_t kind, RGBA colour, float duration) {
    t.kind = kind;
    t.colour = colour;
    t.backdrop = nullptr;
    t.duration = duration;
    t.eased = 0;
    t.startTime = -1;
}

void ApplyTransition(tScreenTransition& t, tScreen& screen, float level) {
    level = std::clamp(level, 0.0f, 1.0f);
    if (level == 1.0f) {
        screen.EndFade();
        return;
    }
    const float amount = 1.0f - level;
    const int32_t width = screen.view.w, height = screen.view.h;
    // WipeSpan copies backdrop rows without a bounds check, so a page smaller than the view is
    // dropped here and the wipe shows the colour instead.
    tPage* backdrop = t.backdrop && t.backdrop->width >= width && t.backdrop->height >= height ? t.backdrop : nullptr;

    tRenderer& r = gRenderer;
    // A new transition counts as coming from amount 0, so MarkSweep takes in everything from the
    // left edge to the band and no cell is skipped in that frame. The comparison needs the
    // record's old values, before they are overwritten below.
    const bool fresh = screen.fadeKind != fkTransition || r.kind != t.kind ||
                       RGBAToLongWord(r.colour) != RGBAToLongWord(t.colour) || r.backdrop != backdrop;
    if (fresh || amount != r.amount) screen.transitionChanges++;
    r.previousAmount = fresh ? 0.0f : r.amount;
    r.kind = t.kind;
    r.colour = t.colour;
    r.backdrop = backdrop;
    r.amount = amount;
    r.width = width;
    r.height = height;

    screen.fadeKind = fkTransition;
    screen.spanRenderer = tSpanRenderer{SpanCode, &r};
    screen.transitionBand = r.kind == tkWipe;
    if (r.kind == tkWipe) {
        screen.cellTest = tCellTest{CellCode, &r};
        if (r.amount != r.previousAmount) MarkSweep(r, screen);
    } else {
        screen.cellTest = tCellTest{};
    }
}

void RenderTransitionSpan(const tRenderer& r, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y, int32_t x,
                          int32_t count, uint32_t* dest) {
    if (count <= 0) return;
    if (r.kind == tkWipe) WipeSpan(r, canvas, viewX, viewY, y, x, count, dest);
    else DissolveSpan(r, canvas, viewX, viewY, y, x, count, dest);
}

bool TransitionCellCovered(const tRenderer& r, const tRect& cell) {
    if (r.kind != tkWipe) return false;
    // The smaller amount is used, so a cell passes only if it lies behind the band in both frames.
    // Its bottom right pixel is the last to be covered: with a reach of 232 at 320 x 200, a 16 x
    // 16 cell at the origin needs 15 + 7.5 + 44 = 66.5 and passes.
    const double reach = WipeReach(r, std::min(r.amount, r.previousAmount));
    return reach - 1 > (cell.x + cell.w - 1) + (cell.y + cell.h - 1) / 2.0 + WipeBand(r);
}

bool TransitionFadeState(const tScreen& screen, uint8_t& kind, float& amount) {
    if (screen.fadeKind == fkDarken) {
        kind = 0;
        amount = float(screen.fadeLevel) / 256.0f;
        return true;
    }
    if (screen.fadeKind == fkTransition) {
        kind = gRenderer.kind;
        amount = 1.0f - gRenderer.amount;
        return true;
    }
    return false;
}

void ReleaseTransitionBackdrop(const tPage* page) {
    // Call this while the page still exists, since the span code reads through the pointer. The
    // caller's own tScreenTransition is left alone, and applying it again would bring the page
    // back.
    if (!page || gRenderer.backdrop != page) return;
    DebugF("transition: its %dx%d backdrop let go", {int32_t(page->width), int32_t(page->height)});
    gRenderer.backdrop = nullptr;
}
