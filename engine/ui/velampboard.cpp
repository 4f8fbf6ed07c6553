/*
 * Fills rectangles with two pixel patterns, a board of lamps and a lattice of crossed laths. Both
 * clamp their spacing, fill the backing, then plot the pattern over it, counting from each
 * rectangle's own corner. The lamp board asks Lit for every lamp, so changing step between paints
 * moves the bands.
 */
#include "engine/ui/velampboard.h"

#include <algorithm>

namespace {

// Each channel moves t/256 of the way from a to b: 20 towards 200 at 64 gives 20 + 45 = 65.
RGBA Towards(RGBA a, RGBA b, int32_t t) {  // t 0..256
    auto ch = [t](int32_t p, int32_t q) { return p + ((q - p) * t) / 256; };
    return MakeRGBA(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

}  // namespace

RGBA LampColour(RGBA lamp, RGBA backing, bool lit) {
    return lit ? Towards(lamp, RGBAWhite(), 40) : Towards(backing, lamp, 64);
}

tLampBoard::tLampBoard(RGBA backing_, RGBA lamp_, int32_t pitch_) : backing(backing_), lamp(lamp_), pitch(pitch_) {}

bool tLampBoard::Lit(int32_t column, int32_t row) const {
    // A band is two lamps wide, so a period of 2 lights every lamp; the clamp also keeps the
    // remainder from dividing by zero.
    int32_t period = std::max(bandPeriod, 2);
    // The second remainder lifts negative values: lamp 0,0 at step 1 gives -1, then 10 with a
    // period of 11, so it is unlit.
    int32_t d = ((column + row * 2 - step) % period + period) % period;
    return d < 2;
}

void tLampBoard::Paint(const tDrawContext& c, int32_t count, const tRect* rects) {
    const int32_t p = std::max(pitch, 3);
    const RGBA on = LampColour(lamp, backing, true), off = LampColour(lamp, backing, false);
    const RGBA onRim = Towards(backing, on, 128), offRim = Towards(backing, off, 128);
    for (int32_t i = 0; i < count; i++) {
        const tRect& r = rects[i];
        FillRect(c, r, backing);
        // Lamps centred in the rectangle: a plus of rim colour with a bright middle (2 x 2).
        int32_t cols = (r.w - 1) / p, rows = (r.h - 1) / p;
        // Half the leftover goes before the first lamp: width 30 at pitch 4 fits 7 columns, 28
        // pixels, and starts 1 in.
        int32_t x0 = r.x + (r.w - cols * p) / 2, y0 = r.y + (r.h - rows * p) / 2;
        for (int32_t row = 0; row < rows; row++)
            for (int32_t col = 0; col < cols; col++) {
                bool lit = Lit(col, row);
                int32_t x = x0 + col * p + (p - 2) / 2, y = y0 + row * p + (p - 2) / 2;
                FillRect(c, tRect{x, y, 2, 2}, lit ? on : off);
                // The rim makes a lamp 4 pixels across, so below pitch 5 neighbouring rims would
                // touch.
                if (p >= 5) {
                    RGBA rim = lit ? onRim : offRim;
                    HLine(c, tPoint{x, y - 1}, 2, rim);
                    HLine(c, tPoint{x, y + 2}, 2, rim);
                    VLine(c, tPoint{x - 1, y}, 2, rim);
                    VLine(c, tPoint{x + 2, y}, 2, rim);
                }
            }
    }
}

void tLampBoard::PaintWindowEdge(const tDrawContext& c, const tRect& w) {
    // The outline lies one pixel outside the window, the room WindowRoom asks for.
    DrawRectOutline(c, tRect{w.x - 1, w.y - 1, w.w + 2, w.h + 2}, Towards(backing, lamp, 96));
}

tLattice::tLattice(RGBA backing_, RGBA lath_, int32_t spacing_) : backing(backing_), lath(lath_), spacing(spacing_) {}

void tLattice::Paint(const tDrawContext& c, int32_t count, const tRect* rects) {
    const int32_t s = std::max(spacing, 3);
    const RGBA shade = Towards(lath, RGBABlack(), 110);
    for (int32_t i = 0; i < count; i++) {
        const tRect& r = rects[i];
        FillRect(c, r, backing);
        for (int32_t y = 0; y < r.h; y++)
            for (int32_t x = 0; x < r.w; x++) {
                // x - y is negative below the diagonal, so it is wrapped: -3 with a spacing of 8
                // becomes 5.
                int32_t a = (x + y) % s, b = ((x - y) % s + s) % s;
                // One lath over the other: the rising lath wins at the crossings, with a shade
                // on the lower side of each lath.
                if (a == 0)
                    PlotPixel(c, tPoint{r.x + x, r.y + y}, lath);
                else if (b == 0)
                    PlotPixel(c, tPoint{r.x + x, r.y + y}, lath);
                else if (a == 1 || b == 1)
                    PlotPixel(c, tPoint{r.x + x, r.y + y}, shade);
            }
    }
}
