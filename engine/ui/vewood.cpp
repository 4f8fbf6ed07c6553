/*
 * Computes wood colours from position and the material's fields alone, without random state, so
 * repainting any part gives the same pixels. Paint clips each rectangle, asks PixelAt for every
 * pixel left, and then lays nails over the boards using the same board layout. PaintWindowEdge
 * works separately and draws shaded rings around a hole.
 */
#include "engine/ui/vewood.h"

#include <algorithm>

namespace {

// Works in unsigned arithmetic, where overflow wraps by definition, so negative coordinates are
// fine too.
uint32_t Hash(int32_t x, int32_t y, int32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
                 static_cast<uint32_t>(salt) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

RGBA Lerp(RGBA a, RGBA b, int32_t t) {  // t 0..256
    auto ch = [t](int32_t p, int32_t q) { return p + ((q - p) * t) / 256; };
    return MakeRGBA(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

RGBA Scaled(RGBA a, float f) {
    auto ch = [f](int32_t v) { return static_cast<int32_t>(static_cast<float>(v) * f); };
    return MakeRGBA(ch(a.r), ch(a.g), ch(a.b));
}

RGBA Brighter(RGBA a, int32_t d) { return MakeRGBA(a.r + d, a.g + d, a.b + d); }

// A gentle wave of period 64 in -4..4, from a table so that every build agrees.
int32_t Wave(int32_t x) {
    static const int8_t kWave[16] = {0, 1, 3, 4, 4, 4, 3, 1, 0, -1, -3, -4, -4, -4, -3, -1};
    // Each entry lasts four pixels. The second modulo keeps the index in 0..15 for negative x: x =
    // -4 gives -1, then 15.
    return kWave[((x >> 2) % 16 + 16) % 16];
}

}  // namespace

tWood::tWood() {
    // The order has to match the wc constants, which index this array: wcSeam = 3 is the fourth
    // colour.
    palette = {MakeRGBA(120, 82, 56),  MakeRGBA(186, 141, 95), MakeRGBA(167, 121, 77), MakeRGBA(76, 53, 41),
               MakeRGBA(214, 172, 122), MakeRGBA(98, 66, 45),  MakeRGBA(52, 50, 54),  MakeRGBA(150, 148, 156),
               MakeRGBA(228, 226, 232), MakeRGBA(104, 68, 44), MakeRGBA(40, 28, 22),  MakeRGBA(142, 100, 66),
               MakeRGBA(156, 112, 72), MakeRGBA(132, 92, 60),  MakeRGBA(196, 152, 104), MakeRGBA(88, 60, 42),
               MakeRGBA(62, 44, 34),   MakeRGBA(176, 132, 88), MakeRGBA(110, 76, 52), MakeRGBA(230, 190, 140),
               MakeRGBA(30, 22, 18)};
}

RGBA tWood::PixelAt(int32_t x, int32_t y, int32_t width, int32_t height) const {
    // Which board the row is on, and the row inside it.
    const int32_t plank = plankHeight > 0 ? std::max(plankHeight, 3) : std::max(height, 1) + 1;
    const int32_t top = std::max(seam, 0) + std::max(firstBoard, 0);
    int32_t board, row, rows;
    if (y < top) {
        board = 0;
        row = y;
        rows = top;
    } else {
        // With top = 20 and plank = 12, y = 45 is 25 rows below the strip: board 1 + 25 / 12 = 3,
        // row 1.
        board = 1 + (y - top) / plank;
        row = (y - top) % plank;
        rows = plank;
    }
    // Seams and joints return early, so noise, bevels and the paler mix never touch them.
    if (row == rows - 1) return palette[wcSeam];
    // Butt joints: one every so often along a board, staggered from board to board.
    const int32_t joint = 88 + (board % 3) * 12;
    int32_t along = x + board * 37;
    // Board 1 has joint = 100 and along = x + 37, so its first joint is at x = 62. The top strip,
    // board 0, gets none, nor does a rectangle too narrow for the spacing.
    if (board > 0 && width > joint && along % joint == joint - 1) return palette[wcSeam];
    // The grain: stripes that wave along the board, shifted per board.
    const int32_t period = std::max(grainPeriod, 2);
    int32_t g = (row * 3 + Wave(x + board * 23) + offsets[board % 4] * 5 + (x >> 4) + board * 7) % period;
    // The sum can be negative: row 0 of board 0 at x = 44 gives -4 + 2 = -2 with the default
    // offsets, which becomes 12 for a period of 14.
    g = (g + period) % period;
    int32_t half = period / 2;
    // The stripe starts fully light at g = 0, reaches the middle colour at half and darkens until
    // the period ends, then jumps back to light. A period of at least 2 keeps both divisors above
    // zero.
    RGBA colour = g < half ? Lerp(palette[wcGrainMid], palette[wcGrainLight], (half - g) * 256 / half)
                           : Lerp(palette[wcGrainMid], palette[wcGrainDark], (g - half) * 256 / (period - half));
    // A knot now and then.
    uint32_t k = Hash(along / 40, board, 7);
    // Each 40-pixel stretch of a board has its own hash, and about one in eight gets a knot. The
    // ellipse reaches 3 pixels along and 1 across, and is cut off where the stretch ends.
    if ((k & 7) == 0) {
        int32_t kx = static_cast<int32_t>((k >> 8) % 40), ky = rows / 2;
        int32_t dx = (along % 40) - kx, dy = row - ky;
        if (dx * dx + dy * dy * 4 < 10) colour = palette[wcKnot];
    }
    // Fine noise.
    int32_t n = static_cast<int32_t>(Hash(x, y, board) % 9) - 4;
    colour = Brighter(colour, n);
    // The light share falls by 32 a row, 96 then 64 for a bevelTop of 2. It is 0 at row 3 and
    // negative beyond, so bevelTop should stay at 4 or less.
    if (row < bevelTop) colour = Lerp(colour, palette[wcBevelLight], 96 - row * 32);
    if (row >= rows - 1 - bevelBottom) colour = Lerp(colour, palette[wcBevelDark], 96);
    if (extra > 0) colour = Lerp(colour, palette[wcGrainLight], static_cast<int32_t>(std::min(extra, 1.0f) * 256));
    return colour;
}

void tWood::Paint(const tDrawContext& c, int32_t count, const tRect* rects) {
    for (int32_t i = 0; i < count; i++) {
        const tRect& r = rects[i];
        tRect clipped = r;
        if (!ClipToContext(c, clipped)) continue;
        const int32_t dx = c.originX, dy = c.originY;
        for (int32_t py = clipped.y; py < clipped.y + clipped.h; py++) {
            // Local coordinates are measured from the unclipped rectangle, so a partial repaint
            // lines up with the wood already there.
            const int32_t ly = py - dy - r.y;
            // The pointer is shifted by the page's origin so that px can index it directly.
            uint32_t* out = c.page->Row(py - c.page->originY) - c.page->originX;
            for (int32_t px = clipped.x; px < clipped.x + clipped.w; px++) {
                RGBA p = PixelAt(px - dx - r.x, ly, r.w, r.h);
                out[px] = static_cast<uint32_t>(p.b) | static_cast<uint32_t>(p.g) << 8 |
                          static_cast<uint32_t>(p.r) << 16 | 0xFF000000u;
            }
        }
        // The pixels were written straight into the page, so the area has to be reported here.
        MarkDrawn(c, clipped);
        if (!nails) continue;
        // Two nails near the ends of every board that is tall enough.
        const int32_t plank = plankHeight > 0 ? std::max(plankHeight, 3) : r.h + 1;
        const int32_t top = std::max(seam, 0) + std::max(firstBoard, 0);
        auto nail = [&](int32_t x, int32_t y) {
            FillRect(c, tRect{r.x + x - 1, r.y + y - 1, 3, 3}, palette[wcNailRim]);
            PlotPixel(c, tPoint{r.x + x, r.y + y}, palette[wcNailHead]);
            PlotPixel(c, tPoint{r.x + x - 1, r.y + y - 1}, palette[wcNailShine]);
        };
        // Only boards that fit whole get nails: with top 0, planks of 12 and a height of 30, they
        // sit at rows 6 and 18.
        for (int32_t y = top; y + plank <= r.h; y += plank) {
            nail(5, y + plank / 2);
            nail(r.w - 6, y + plank / 2);
        }
        if (top >= 6) {
            nail(5, top / 2);
            nail(r.w - 6, top / 2);
        }
    }
}

void tWood::PaintWindowEdge(const tDrawContext& c, const tRect& w) {
    // The wood's cut edge around the hole: shaded above and on the left, lit below and on the
    // right, as if the hole were sunk into the board.
    for (int32_t i = 1; i <= WindowRoom(); i++) {
        tRect ring{w.x - i, w.y - i, w.w + 2 * i, w.h + 2 * i};
        // The ring next to the hole is darkest: with the default shadeTop the factors are 0.55,
        // then 0.70.
        RGBA dark = Scaled(palette[wcGrainDark], shadeTop + 0.15f * static_cast<float>(i - 1));
        RGBA light = Lerp(palette[wcBevelLight], palette[wcGrainLight], 64 * i);
        light = Scaled(light, 1.0f - shadeBottom * 0.25f * static_cast<float>(i - 1));
        HLine(c, tPoint{ring.x, ring.y}, ring.w, dark);
        VLine(c, tPoint{ring.x, ring.y}, ring.h, dark);
        // The light lines start one pixel in, which leaves the top right and bottom left corners
        // dark.
        HLine(c, tPoint{ring.x + 1, ring.y + ring.h - 1}, ring.w - 1, light);
        VLine(c, tPoint{ring.x + ring.w - 1, ring.y + 1}, ring.h - 1, light);
    }
}
