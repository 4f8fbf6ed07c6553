// The textured-quad rasteriser (the studio intro maps pictures onto dice faces with it), its
// span fillers, and the alpha-row extractor of the car drawing's edge smoothing.
//
// A quad is four screen points; the texture coordinates of its corners are 16.16 fixed point.
// The scan lines keep, per row, the leftmost and rightmost x that the quad's edges reach with
// the texture coordinates there; each row is then filled from left to right inclusive with the
// nearest texel of coordinates interpolated along the row.
//
// Main program only: the scan lines are one instance of this unit.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

// Points whose coordinates lie beyond this distance from 0 make no quad.
inline constexpr int32_t kQuadCoordinateLimit = 1 << 24;

struct tScanRow {
    int32_t left = 0;
    int32_t right = -1;  // left > right: the row is not in use
    int32_t leftU = 0, leftV = 0;
    int32_t rightU = 0, rightV = 0;
};

class tScanLines {
public:
    // The rows of the quad p[0..3] (page coordinates) with texture coordinates u, v (16.16) at
    // its corners, limited to the clip's rows (inclusive limits). Each edge walks its rows from
    // its upper to its lower end, x by its slope and u, v by whole 16.16 steps per row; a
    // horizontal edge only widens its row. False when no row is left, or, when asked, when the
    // first three points run clockwise on the screen.
    bool Setup(const std::array<tPoint, 4>& p, const std::array<int32_t, 4>& u, const std::array<int32_t, 4>& v,
               const tRect& clipRect, bool rejectClockwise = false);
    bool RowInUse(int32_t y) const;
    const tScanRow& Row(int32_t y) const { return rows_[static_cast<size_t>(y - clip.y)]; }

    tRect clip;
    // The rows in use and the x range of their ends, within the clip.
    tRect bounds;

private:
    void Edge(tPoint a, int32_t ua, int32_t va, tPoint b, int32_t ub, int32_t vb);
    void Widen(int32_t y, int64_t x16, int64_t u, int64_t v);

    int32_t top_ = 0, bottom_ = -1;
    std::vector<tScanRow> rows_;  // one per clip row, grown as needed
};

// The unit's scan lines.
tScanLines& ScanLines();
// Unit start of vePoly: makes the scan lines.
void InitPoly();

// Maps the page's source rectangle (page coordinates) onto the quad of four points (context
// coordinates) in the order top-left, top-right, bottom-right, bottom-left of the source. The
// corners' texture coordinates are pulled half a texel inwards. Copying untinted from inside the
// page writes texels straight into the target; otherwise each row is drawn through the context
// (its mode and tint; texels outside the page take its outside colour). The context's dirty
// callback receives the bounding rectangle. A source rectangle beyond the 16-bit range draws
// nothing.
void DrawPageQuad(const tDrawContext& c, const tPage& page, const tRect& sourceRect, const std::array<tPoint, 4>& points);

// count pixels from an 8-bit texture 128 texels wide through a 256-entry palette: texel =
// texture[(v >> 16) x 128 + (u >> 16)], then u += du, v += dv (16.16, no wrapping: the caller
// keeps the coordinates inside its texture).
void DrawPalettedSpan(uint32_t* destination, const uint8_t* texture, const uint32_t* palette, int32_t count, int32_t dv,
                      int32_t du, int32_t v, int32_t u);

// bytes[i] = the alpha of pixels[i], eight pixels at a time and the rest one by one.
void ExtractAlpha(const uint32_t* pixels, uint8_t* bytes, int32_t count);
