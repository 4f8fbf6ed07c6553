/*
 * Creates, resizes and converts 32-bit pages, and draws solid shapes and other pages onto them. A
 * drawing call moves its context coordinates by the context's origin, limits them to the part of
 * the clip that lies on the page, and settles mode and tint. It then writes rows through the span
 * routines, or single pixels, and reports the touched rectangle to MarkDrawn. Clipping has to come
 * before the pixel writes, because the pixel address is computed without a range check. Clip and
 * drawn rectangles are in page coordinates, which include the page's own origin, while Row counts
 * from the first stored row.
 */
#include "engine/video/vegraph32.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/video/vespans.h"

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// A tint of opaque white counts as no tint, and the tint step is then skipped.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Call this before narrowing a size to the page's 16-bit width and height, where 65536 would
// become 0.
void CheckPageSize(int64_t w, int64_t h) {
    if (w < 0 || h < 0 || w > 65535 || h > 65535)
        RaiseValueErrorF("A page of %dx%d pixels does not fit 0..65535 a side", {w, h});
}

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// The overlap of (x, y, w, h) with a rectangle, in 64 bits so that callers' far-off or huge
// rectangles cannot overflow; an empty overlap gives an all-zero rectangle.
tRect Overlap(int64_t x, int64_t y, int64_t w, int64_t h, const tRect& o) {
    if (w <= 0 || h <= 0 || o.w <= 0 || o.h <= 0) return tRect{};
    int64_t x0 = x > o.x ? x : o.x, y0 = y > o.y ? y : o.y;
    // Ends are exclusive. With x = -5 and w = 10 against a rectangle at 0 that is 8 wide, x0 is 0
    // and x1 is 5, so the overlap is 5 wide.
    int64_t x1 = x + w < static_cast<int64_t>(o.x) + o.w ? x + w : static_cast<int64_t>(o.x) + o.w;
    int64_t y1 = y + h < static_cast<int64_t>(o.y) + o.h ? y + h : static_cast<int64_t>(o.y) + o.h;
    if (x1 <= x0 || y1 <= y0) return tRect{};
    return tRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                 static_cast<int32_t>(y1 - y0)};
}

// The clip of a context limited to its page's stored area.
tRect EffectiveClip(const tDrawContext& c) { return Overlap(c.clip.x, c.clip.y, c.clip.w, c.clip.h, c.page->Rect()); }

// The tint as applied to colours: premultiplied by its own alpha in dmPremultiplied.
uint32_t EffectiveTint(const tDrawContext& c) {
    uint32_t t = RGBAToLongWord(c.tint);
    if (c.mode == dmPremultiplied) t = PixPremultiply(t);
    return t;
}

// Any other mode value makes the drawing calls return without drawing; it raises no error.
bool DrawingMode(uint8_t mode) {
    return mode == dmCopy || mode == dmBlend || mode == dmPremultiply || mode == dmPremultiplied;
}

// A solid colour tinted and its mode reduced: alpha 0 draws nothing, 255 copies, and
// dmPremultiply becomes dmPremultiplied of the premultiplied colour. False: nothing to draw.
bool PrepareSolid(const tDrawContext& c, RGBA colour, uint8_t& mode, uint32_t& pixel) {
    mode = c.mode;
    // After a false return the pixel may be unset, so callers must stop there.
    if (!DrawingMode(mode) || c.page == nullptr || c.page->Empty()) return false;
    pixel = RGBAToLongWord(colour);
    uint32_t tint = EffectiveTint(c);
    // The tint goes in before alpha is looked at, since it can make an opaque colour translucent
    // or take its alpha to 0.
    if (tint != kWhite) pixel = PixTint(pixel, tint);
    // dmCopy skips the alpha tests: a colour with alpha 0 is written as it is and replaces what
    // was there.
    if (mode != dmCopy) {
        uint32_t a = pixel >> 24;
        if (a == 0) return false;
        if (a == 255) {
            mode = dmCopy;
        } else if (mode == dmPremultiply) {
            pixel = PixPremultiply(pixel);
            mode = dmPremultiplied;
        }
    }
    return true;
}

uint32_t* PixelAt(tPage& p, int32_t x, int32_t y) {
    // Takes page coordinates that are already clipped. A point above or left of the page's origin
    // would give a negative offset, which the cast to size_t turns into a huge one.
    return p.pixels + static_cast<size_t>(y - p.originY) * p.width + (x - p.originX);
}

// One pixel by the single-pixel rules.
void PlotPrepared(tPage& p, int32_t x, int32_t y, uint8_t mode, uint32_t pixel) {
    // Expects a mode from PrepareSolid, which leaves only dmCopy, dmBlend or dmPremultiplied, so
    // the last branch is dmPremultiplied.
    uint32_t* d = PixelAt(p, x, y);
    if (mode == dmCopy)
        *d = pixel;
    else if (mode == dmBlend)
        *d = PixPlotBlend(*d, pixel);
    else
        *d = PixAddPremultiplied(*d, pixel);
}

// The rectangle must be clipped and in page coordinates. Nothing is reported here; callers gather
// what they drew and call MarkDrawn once.
void FillPrepared(const tDrawContext& c, const tRect& r, uint8_t mode, uint32_t pixel) {
    for (int32_t y = r.y; y < r.y + r.h; y++) SpanFill(c.backend, PixelAt(*c.page, r.x, y), r.w, pixel, mode);
}

void IncludeCell(tRect& box, int32_t x, int32_t y) { RectUnion(box, tRect{x, y, 1, 1}); }

// Grey drawing: the grey value is the luma (77 red + 150 green + 29 blue + 128) / 256, and a
// level g moves each colour channel c to (c (256 - g) + grey g + 128) / 256; alpha is kept.
uint32_t GreyPixel(uint32_t p, uint32_t level) {
    uint32_t b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    // The weights add up to 256, so white keeps a luma of 255. Pure red 255 gives (77 * 255 + 128)
    // >> 8 = 77.
    uint32_t luma = (77 * r + 150 * g + 29 * b + 128) >> 8;
    // The level must be 0..256, or k wraps. Level 0 returns the colour unchanged and 256 gives the
    // plain luma. Pure red at level 128 has gl = 9984, so red becomes (255 * 128 + 9984) >> 8 =
    // 166, and green and blue become 39.
    uint32_t k = 256 - level, gl = luma * level + 128;
    return ((b * k + gl) >> 8) | ((g * k + gl) >> 8) << 8 | ((r * k + gl) >> 8) << 16 | (p & 0xFF000000u);
}

}  // namespace

// ---- tPage ----

std::unique_ptr<tPage> tPage::Create() { return std::make_unique<tPage>(); }

// The page owns the new block from here on. Its previous block is freed, so pointers into the old
// pixels end here, while memory it had borrowed is left alone. The sizes must have passed
// CheckPageSize.
void tPage::TakeBlock(std::unique_ptr<uint32_t[]> block, int32_t w, int32_t h) {
    block_ = std::move(block);
    pixels = block_.get();
    borrowed = false;
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
}

std::unique_ptr<tPage> tPage::CreateSize(int32_t w, int32_t h, bool clear) {
    CheckPageSize(w, h);
    auto p = std::make_unique<tPage>();
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // One pixel is allocated even for an empty size, so pixels is not null. Without clear the
    // contents are indeterminate, and the caller has to write each pixel before reading it.
    p->TakeBlock(std::unique_ptr<uint32_t[]>(new uint32_t[n > 0 ? n : 1]), w, h);
    if (clear) p->Clear(RGBABlack());
    return p;
}

std::unique_ptr<tPage> tPage::CreateCleared(int32_t w, int32_t h) { return CreateSize(w, h, true); }

// The memory is neither copied, cleared nor freed. It must hold w * h pixels in rows without
// padding, because the width also serves as the row pitch, and it must outlive the page.
std::unique_ptr<tPage> tPage::CreateBorrow(int32_t w, int32_t h, uint32_t* memory) {
    CheckPageSize(w, h);
    auto p = std::make_unique<tPage>();
    p->pixels = memory;
    p->borrowed = true;
    p->width = static_cast<uint16_t>(w);
    p->height = static_cast<uint16_t>(h);
    return p;
}

// The copy owns its pixels even when this page borrows them. A page without pixels gives a copy
// without pixels, and the origin is not carried over.
std::unique_ptr<tPage> tPage::Clone() const {
    auto p = std::make_unique<tPage>();
    if (pixels) {
        p = CreateSize(width, height, false);
        std::memcpy(p->pixels, pixels, PixelCount() * 4);
    }
    p->outsideColour = outsideColour;
    p->colourSpace = colourSpace;
    return p;
}

void tPage::Resize(int32_t w, int32_t h) {
    // At an unchanged size the block stays, and pointers into it remain valid. After any other
    // resize they must be fetched again, and a page that borrowed its memory owns a new block.
    if (pixels && w == width && h == height) return;
    CheckPageSize(w, h);
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::unique_ptr<uint32_t[]> block(new uint32_t[n > 0 ? n : 1]);
    for (size_t i = 0; i < n; i++) block[i] = kOpaqueBlack;
    if (pixels) {
        // The top left part that both sizes share is kept. Going from 4x4 to 6x2 copies 4 pixels
        // in each of 2 rows and leaves the 2 new columns opaque black.
        int32_t cw = w < width ? w : width, ch = h < height ? h : height;
        for (int32_t y = 0; y < ch; y++) std::memcpy(block.get() + static_cast<size_t>(y) * w, Row(y), cw * 4u);
    }
    // Must come after the copy, because it frees the old block that Row reads from.
    TakeBlock(std::move(block), w, h);
}

// Moves the page's place in the coordinate space; the stored pixels stay as they are. The check
// comes first because the origin is kept in 16 bits.
void tPage::SetOrigin(int32_t x, int32_t y) {
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX)
        RaiseValueErrorF("A page origin of %d,%d is outside the 16-bit range", {x, y});
    originX = static_cast<int16_t>(x);
    originY = static_cast<int16_t>(y);
}

// Writes the colour straight into all the stored pixels, with no clip, mode or conversion to the
// page's colour space.
void tPage::Clear(RGBA colour) {
    if (!pixels) return;
    uint32_t v = RGBAToLongWord(colour);
    size_t n = PixelCount();
    for (size_t i = 0; i < n; i++) pixels[i] = v;
}

RGBA tPage::GetPixel(int32_t x, int32_t y) const {
    // The subtraction is done in 64 bits so that a far-off coordinate cannot wrap back onto the
    // page. With an origin of 10 and a width of 4, x = 13 is the last column and x = 14 gives the
    // outside colour.
    int64_t sx = static_cast<int64_t>(x) - originX, sy = static_cast<int64_t>(y) - originY;
    if (!pixels || sx < 0 || sy < 0 || sx >= width || sy >= height) return outsideColour;
    return RGBAFromLongWord(pixels[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)]);
}

// Replaces the pixel whatever its alpha, and ignores points off the page. No dirty callback is
// involved, unlike PlotPixel.
void tPage::PutPixel(int32_t x, int32_t y, RGBA colour) {
    int64_t sx = static_cast<int64_t>(x) - originX, sy = static_cast<int64_t>(y) - originY;
    if (!pixels || sx < 0 || sy < 0 || sx >= width || sy >= height) return;
    pixels[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)] = RGBAToLongWord(colour);
}

RGBA tPage::SampleBilinear(int32_t x, int32_t y) const {
    // A page with a zero side has no pixel to sample from, so the outside colour stands in.
    if (!pixels || width == 0 || height == 0) return outsideColour;
    return RGBAFromLongWord(PageSampleBilinear(*this, x, y));
}

std::unique_ptr<tPage> tPage::HalfSize() const {
    // Only the width is checked. An odd height loses its last row: 5 rows give 2, made from rows 0
    // to 3.
    if (width % 4 != 0) RaiseValueError("Width must divide 4");
    auto p = CreateSize(width / 2, height / 2, false);
    for (int32_t y = 0; y < p->height; y++) {
        const uint32_t* r0 = Row(2 * y);
        const uint32_t* r1 = Row(2 * y + 1);
        uint32_t* out = p->Row(y);
        for (int32_t x = 0; x < p->width; x++) {
            // Each byte, alpha included, becomes the rounded mean of a 2x2 block: 1, 2, 2, 2 gives
            // (7 + 2) >> 2 = 2. The largest sum, 1020 + 2, still gives 255, so nothing spills into
            // the next byte.
            uint32_t a = r0[2 * x], b = r0[2 * x + 1], c = r1[2 * x], d = r1[2 * x + 1], v = 0;
            for (int sh = 0; sh < 32; sh += 8)
                v |= ((((a >> sh) & 0xFF) + ((b >> sh) & 0xFF) + ((c >> sh) & 0xFF) + ((d >> sh) & 0xFF) + 2) >> 2) << sh;
            out[x] = v;
        }
    }
    p->outsideColour = outsideColour;
    p->colourSpace = colourSpace;
    return p;
}

std::unique_ptr<tPage> tPage::ScaleUp(int32_t factor) const {
    // The products are taken in 64 bits, so a huge factor is refused here and does not wrap to a
    // size that looks valid.
    if (factor < 1 || static_cast<int64_t>(width) * factor > 65535 || static_cast<int64_t>(height) * factor > 65535)
        RaiseValueErrorF("A %dx%d page does not scale up by %d", {int32_t(width), int32_t(height), factor});
    auto p = CreateSize(width * factor, height * factor, false);
    for (int32_t y = 0; y < p->height; y++) {
        const uint32_t* src = Row(y / factor);
        uint32_t* out = p->Row(y);
        // Integer division repeats each source pixel: with a factor of 3, columns 0, 1 and 2 read
        // source column 0.
        for (int32_t x = 0; x < p->width; x++) out[x] = src[x / factor];
    }
    p->outsideColour = outsideColour;
    p->colourSpace = colourSpace;
    return p;
}

std::unique_ptr<tPage> tPage::Fitted(int32_t w, int32_t h) const {
    if (!pixels || width < 2 || height < 2 || w < 1 || h < 1) RaiseValueError("fitted: a page under 2x2");
    auto p = CreateSize(w, h, false);
    // The bilinear stretch rule: a step of source / target, the first sample half a step in.
    int64_t stepX = static_cast<int64_t>(width) * 256 / w, stepY = static_cast<int64_t>(height) * 256 / h;
    // Positions are in 1/256 pixel from the stored corner. Fitting a width of 8 into 4 gives a
    // step of 512 and a first sample at 256. The backend is fixed to dbREF, so the result does not
    // depend on the processor tier.
    for (int32_t y = 0; y < h; y++)
        SpanBilinear(dbREF, *this, p->Row(y), w, stepX / 2, stepX, stepY / 2 + y * stepY);
    p->outsideColour = outsideColour;
    p->colourSpace = colourSpace;
    return p;
}

// Colour space 1 stores green and blue minus red. Colour space 2 is a luma/chroma form that
// maps bytes to bytes one to one: the blue byte holds Cb = blue - green + 128, the red byte
// Cr = red - green + 128, the green byte Y = green + floor(((Cb - 128) + (Cr - 128)) / 4), all
// modulo 256; going back, green = Y - floor(((Cb - 128) + (Cr - 128)) / 4), then blue and red.
// Alpha is never touched.
void tPage::ConvertColourSpace(uint8_t space) {
    if (space == colourSpace) return;
    uint8_t from = colourSpace;
    // There is no direct way between spaces 1 and 2; convert to 0 first. The error is raised
    // before any pixel changes.
    bool supported = (from == 0 && (space == 1 || space == 2)) || (space == 0 && (from == 1 || from == 2));
    if (!supported) RaiseValueError("Invalid color space conversion");
    size_t n = pixels ? PixelCount() : 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t p = pixels[i];
        int32_t b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
        if (space == 1) {
            // Differences may go negative and are cut to a byte below. Green 10 with red 20 is
            // stored as 246, and going back 246 + 20 = 266 is cut to 10 again.
            g -= r;
            b -= r;
        } else if (from == 1) {
            g += r;
            b += r;
        } else if (space == 2) {
            // Red 200, green 100, blue 50 give cb = 78 and cr = 228, then a luma of 100 + ((-50 +
            // 100) >> 2) = 112.
            int32_t cb = (b - g + 128) & 0xFF, cr = (r - g + 128) & 0xFF;
            g = g + (((cb - 128) + (cr - 128)) >> 2);
            b = cb;
            r = cr;
        } else {
            int32_t cb = b, cr = r;
            // Uses the same stored cb and cr bytes as the forward step, so the same amount comes
            // off again: 112 - 12 = 100. Green must be found first, because blue (78 - 128 + 100 =
            // 50) and red (228 - 128 + 100 = 200) are built on it.
            g = g - (((cb - 128) + (cr - 128)) >> 2);
            b = cb - 128 + g;
            r = cr - 128 + g;
        }
        pixels[i] = static_cast<uint32_t>(b & 0xFF) | static_cast<uint32_t>(g & 0xFF) << 8 |
                    static_cast<uint32_t>(r & 0xFF) << 16 | (p & 0xFF000000u);
    }
    colourSpace = space;
}

// ---- draw contexts ----

tDrawContext InitDrawContext(tPage& page, uint8_t mode) {
    // The context only points to the page, which must outlive it. The clip is the page's rectangle
    // at this moment and does not follow a later Resize or SetOrigin, though drawing is still
    // limited to the page as it then is.
    tDrawContext c;
    c.page = &page;
    c.clip = page.Rect();
    c.mode = mode;
    c.backend = CoreTier() == ctMMX ? dbMMX : dbASM;
    return c;
}

tDrawContext CopyDrawContext(const tDrawContext& context, uint8_t mode) {
    tDrawContext c = context;
    c.mode = mode;
    return c;
}

// The new tint replaces the context's tint; the two are not combined. Page, clip, origin and dirty
// callback stay those of the given context.
tDrawContext CopyDrawContextTinted(const tDrawContext& context, RGBA tint) {
    tDrawContext c = context;
    c.tint = tint;
    return c;
}

bool ClipToContext(const tDrawContext& c, tRect& r) {
    if (c.page == nullptr) return false;
    // The rectangle comes in as context coordinates and goes out as page coordinates, so clipping
    // it a second time would add the origin twice. With an origin of 100, x = 5 becomes 105. The
    // clip itself is not moved by the origin.
    r = Overlap(static_cast<int64_t>(r.x) + c.originX, static_cast<int64_t>(r.y) + c.originY, r.w, r.h,
                EffectiveClip(c));
    return r.w > 0 && r.h > 0;
}

// Expects the clipped rectangle in page coordinates, once the pixels are written. The callback
// runs only when it is set, the context has dirty bits and something was drawn.
void MarkDrawn(const tDrawContext& c, const tRect& drawn) {
    if (c.dirtyBits != 0 && c.dirty.code != nullptr && drawn.w > 0 && drawn.h > 0)
        c.dirty.code(c.dirty.object, drawn, c.dirtyBits);
}

// ---- solid drawing ----

void FillRect(const tDrawContext& c, const tRect& rect, RGBA colour) {
    tRect r = rect;
    if (!ClipToContext(c, r)) return;
    uint8_t mode;
    uint32_t pixel;
    if (!PrepareSolid(c, colour, mode, pixel)) return;
    FillPrepared(c, r, mode, pixel);
    MarkDrawn(c, r);
}

// The length counts pixels from p to the right; zero or less draws nothing, because the overlap is
// then empty.
void HLine(const tDrawContext& c, tPoint p, int32_t length, RGBA colour) {
    FillRect(c, tRect{p.x, p.y, length, 1}, colour);
}

void VLine(const tDrawContext& c, tPoint p, int32_t length, RGBA colour) {
    FillRect(c, tRect{p.x, p.y, 1, length}, colour);
}

void FillSpan(const tDrawContext& c, int32_t x1, int32_t x2, int32_t y, RGBA colour) {
    if (x2 < x1) return;
    // Both ends are included: 3 to 5 is 3 pixels. The width is worked out in 64 bits and clamped,
    // since a span across the whole int32 range has more pixels than an int32_t can count.
    FillRect(c, tRect{x1, y, ClampToInt32(static_cast<int64_t>(x2) - x1 + 1), 1}, colour);
}

// The columns cover only the rows between the top and bottom rows, so no pixel is drawn twice.
void DrawRectOutline(const tDrawContext& c, const tRect& r, RGBA colour) {
    if (r.w <= 0 || r.h <= 0) return;
    FillRect(c, tRect{r.x, r.y, r.w, 1}, colour);
    // The tests on height and width keep a one pixel high or wide outline from being drawn over
    // itself, which would show when blending. A 5x4 outline takes two rows of 5 and two columns of
    // 2, 14 pixels in all.
    if (r.h > 1) FillRect(c, tRect{r.x, r.y + r.h - 1, r.w, 1}, colour);
    if (r.h > 2) {
        FillRect(c, tRect{r.x, r.y + 1, 1, r.h - 2}, colour);
        if (r.w > 1) FillRect(c, tRect{r.x + r.w - 1, r.y + 1, 1, r.h - 2}, colour);
    }
}

void FillDisc(const tDrawContext& c, tPoint centre, int32_t radius, RGBA colour) {
    if (radius < 0 || c.page == nullptr) return;
    uint8_t mode;
    uint32_t pixel;
    if (!PrepareSolid(c, colour, mode, pixel)) return;
    tRect clip = EffectiveClip(c);
    if (RectEmpty(clip)) return;
    int64_t cx = static_cast<int64_t>(centre.x) + c.originX, cy = static_cast<int64_t>(centre.y) + c.originY;
    int64_t r = radius;
    // Only offsets from the centre that are in both the disc and the clip are walked, so a huge
    // radius costs no more than the visible rows. It also keeps the square root's argument from
    // going negative.
    int64_t dyFrom = clip.y - cy > -r ? clip.y - cy : -r;
    int64_t dyTo = clip.y + clip.h - 1 - cy < r ? clip.y + clip.h - 1 - cy : r;
    tRect drawn;
    for (int64_t dy = dyFrom; dy <= dyTo; dy++) {
        // Radius 3 gives half widths 3, 3, 2, 0 for rows 0 to 3 away from the centre, so rows of
        // 7, 7, 5 and 1 pixels. Radius 0 is a single pixel.
        int64_t half = std::llround(std::sqrt(static_cast<double>(r * r - dy * dy)));
        int64_t x0 = cx - half, x1 = cx + half;
        if (x0 < clip.x) x0 = clip.x;
        if (x1 > clip.x + clip.w - 1) x1 = clip.x + clip.w - 1;
        if (x1 < x0) continue;
        tRect span{static_cast<int32_t>(x0), static_cast<int32_t>(cy + dy), static_cast<int32_t>(x1 - x0 + 1), 1};
        FillPrepared(c, span, mode, pixel);
        RectUnion(drawn, span);
    }
    MarkDrawn(c, drawn);
}

void PlotPixel(const tDrawContext& c, tPoint p, RGBA colour) {
    tRect r{p.x, p.y, 1, 1};
    if (!ClipToContext(c, r)) return;
    uint8_t mode;
    uint32_t pixel;
    if (!PrepareSolid(c, colour, mode, pixel)) return;
    // Shares its pixel rule with DrawLine, so a plotted point looks the same as a point of a line.
    PlotPrepared(*c.page, r.x, r.y, mode, pixel);
    MarkDrawn(c, r);
}

// Lines step along the axis with the larger extent (x when both are equal), one pixel per step,
// both end points included. At step i of n the other coordinate is the start's plus
// floor((2 i |d| + n) / (2 n)) in the direction of travel: the exact position rounded, halves
// away from the start. Pixels are drawn by the single-pixel rules.
void DrawLine(const tDrawContext& c, tPoint a, tPoint b, RGBA colour) {
    if (c.page == nullptr) return;
    uint8_t mode;
    uint32_t pixel;
    if (!PrepareSolid(c, colour, mode, pixel)) return;
    tRect clip = EffectiveClip(c);
    if (RectEmpty(clip)) return;
    int64_t ax = static_cast<int64_t>(a.x) + c.originX, ay = static_cast<int64_t>(a.y) + c.originY;
    int64_t bx = static_cast<int64_t>(b.x) + c.originX, by = static_cast<int64_t>(b.y) + c.originY;
    int64_t dx = bx - ax, dy = by - ay;
    bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    int64_t major0 = alongX ? ax : ay, minor0 = alongX ? ay : ax;
    int64_t dMajor = alongX ? dx : dy, dMinor = alongX ? dy : dx;
    int64_t n = dMajor < 0 ? -dMajor : dMajor, m = dMinor < 0 ? -dMinor : dMinor;
    int64_t sMajor = dMajor < 0 ? -1 : 1, sMinor = dMinor < 0 ? -1 : 1;
    int64_t lo = alongX ? clip.x : clip.y, hi = (alongX ? clip.x + clip.w : clip.y + clip.h) - 1;
    // The steps whose major coordinate lies in the clip.
    int64_t iFrom, iTo;
    // Solves for the steps inside the clip, so the hidden part of a long line is not walked. Going
    // left from 10 with a clip of 0 to 7, iFrom is 3 and iTo is 10.
    if (sMajor > 0) {
        iFrom = lo - major0;
        iTo = hi - major0;
    } else {
        iFrom = major0 - hi;
        iTo = major0 - lo;
    }
    if (iFrom < 0) iFrom = 0;
    if (iTo > n) iTo = n;
    tRect drawn;
    for (int64_t i = iFrom; i <= iTo; i++) {
        int64_t major = major0 + sMajor * i;
        // Each position is computed from the start of the line and not from the previous pixel, so
        // clipping does not change which pixels a line takes. From (0,0) to (4,2), y runs 0, 1, 1,
        // 2, 2. A line of a single point has n = 0 and must skip the division.
        int64_t minor = n == 0 ? minor0 : minor0 + sMinor * ((2 * i * m + n) / (2 * n));
        int64_t x = alongX ? major : minor, y = alongX ? minor : major;
        // The step range covers the major axis only, so the other coordinate still needs this test
        // before a pixel is written.
        if (!RectContains(clip, ClampToInt32(x), ClampToInt32(y))) continue;
        PlotPrepared(*c.page, static_cast<int32_t>(x), static_cast<int32_t>(y), mode, pixel);
        IncludeCell(drawn, static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
    MarkDrawn(c, drawn);
}

// Triangles fill the pixels whose centres lie inside: row y is drawn when y + 0.5 lies in
// [top, bottom) of the triangle, and on it the pixels x with left <= x + 0.5 < right, where
// left and right are the edges' crossings of the line y + 0.5 (an edge counts for rows from its
// upper end up to, not including, its lower end). Triangles that share an edge share no pixel.
void FillTriangle(const tDrawContext& c, V2D p0, V2D p1, V2D p2, RGBA colour) {
    if (c.page == nullptr) return;
    uint8_t mode;
    uint32_t pixel;
    if (!PrepareSolid(c, colour, mode, pixel)) return;
    tRect clip = EffectiveClip(c);
    if (RectEmpty(clip)) return;
    double xs[3] = {static_cast<double>(p0.x) + c.originX, static_cast<double>(p1.x) + c.originX,
                    static_cast<double>(p2.x) + c.originX};
    double ys[3] = {static_cast<double>(p0.y) + c.originY, static_cast<double>(p1.y) + c.originY,
                    static_cast<double>(p2.y) + c.originY};
    // A corner that is infinite or not a number draws nothing; it would make the row and column
    // conversions to integers meaningless.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return;
    double top = std::fmin(ys[0], std::fmin(ys[1], ys[2])), bottom = std::fmax(ys[0], std::fmax(ys[1], ys[2]));
    // A top of 1.2 starts at row 1, whose centre is 1.5. A bottom of 3.5 ends at row 2, because
    // the centre of row 3 lies on the bottom edge and is left out.
    double rowFrom = std::ceil(top - 0.5), rowTo = std::ceil(bottom - 0.5) - 1;
    if (rowFrom < clip.y) rowFrom = clip.y;
    if (rowTo > clip.y + clip.h - 1) rowTo = clip.y + clip.h - 1;
    tRect drawn;
    for (int64_t y = static_cast<int64_t>(rowFrom); y <= static_cast<int64_t>(rowTo); y++) {
        double yc = static_cast<double>(y) + 0.5;
        double left = 0, right = 0;
        int crossings = 0;
        for (int e = 0; e < 3; e++) {
            double ya = ys[e], yb = ys[(e + 1) % 3], xa = xs[e], xb = xs[(e + 1) % 3];
            // A level edge has no single crossing and would divide by zero below; the other two
            // edges bound the row.
            if (ya == yb) continue;
            // Ordering the ends from top to bottom makes two triangles that share an edge compute
            // the same crossing, whichever way each one walks it. Otherwise rounding could leave a
            // gap or an overlap.
            if (ya > yb) {
                std::swap(ya, yb);
                std::swap(xa, xb);
            }
            // The lower end is left out so that a row through the middle corner meets only one of
            // the two edges joined there.
            if (yc < ya || yc >= yb) continue;
            double x = xa + (yc - ya) * (xb - xa) / (yb - ya);
            left = crossings == 0 ? x : std::fmin(left, x);
            right = crossings == 0 ? x : std::fmax(right, x);
            crossings++;
        }
        if (crossings < 2) continue;
        // The row rule applied to columns: crossings at 2.5 and 5.5 fill pixels 2, 3 and 4, and a
        // neighbour that begins at 5.5 starts with pixel 5.
        double x0 = std::ceil(left - 0.5), x1 = std::ceil(right - 0.5) - 1;
        if (x0 < clip.x) x0 = clip.x;
        if (x1 > clip.x + clip.w - 1) x1 = clip.x + clip.w - 1;
        if (x1 < x0) continue;
        tRect span{static_cast<int32_t>(x0), static_cast<int32_t>(y), static_cast<int32_t>(x1 - x0 + 1), 1};
        FillPrepared(c, span, mode, pixel);
        RectUnion(drawn, span);
    }
    MarkDrawn(c, drawn);
}

// ---- pages onto pages ----

void DrawPage(const tDrawContext& c, const tPage& source, const tRect& sourceRect, tPoint p) {
    if (c.page == nullptr || c.page->Empty() || source.Empty() || !DrawingMode(c.mode)) return;
    // The source rectangle is in the source page's own coordinates, origin included. Parts beyond
    // the stored area are dropped, not filled with the outside colour.
    tRect sr = Overlap(sourceRect.x, sourceRect.y, sourceRect.w, sourceRect.h, source.Rect());
    if (RectEmpty(sr)) return;
    // Where the clipped source lands (context coordinates moved by the origin), then the clip.
    int64_t ux = static_cast<int64_t>(p.x) + (sr.x - static_cast<int64_t>(sourceRect.x)) + c.originX;
    int64_t uy = static_cast<int64_t>(p.y) + (sr.y - static_cast<int64_t>(sourceRect.y)) + c.originY;
    tRect dr = Overlap(ux, uy, sr.w, sr.h, EffectiveClip(c));
    if (RectEmpty(dr)) return;
    // Carries what the clip cut off back to the source. A source rectangle from -2 on a page with
    // origin 0, drawn at 5, has its first stored column land at 7; if the clip starts at 9,
    // reading starts at stored column 2.
    int32_t sx = static_cast<int32_t>(sr.x + (dr.x - ux) - source.originX);
    int32_t sy = static_cast<int32_t>(sr.y + (dr.y - uy) - source.originY);
    uint32_t tint = EffectiveTint(c);
    bool tinted = tint != kWhite;
    // A page drawn onto itself reads from a copy of the rows it needs.
    std::vector<uint32_t> copy;
    const uint32_t* base = source.pixels + static_cast<size_t>(sy) * source.width + sx;
    size_t pitch = source.width;
    // Without the copy, a move downwards would read rows it had already overwritten. The copy is
    // packed, so its pitch is the drawn width.
    if (&source == c.page) {
        copy.resize(static_cast<size_t>(dr.w) * dr.h);
        for (int32_t y = 0; y < dr.h; y++) std::memcpy(&copy[static_cast<size_t>(y) * dr.w], base + y * pitch, dr.w * 4u);
        base = copy.data();
        pitch = dr.w;
    }
    for (int32_t y = 0; y < dr.h; y++)
        SpanBlit(c.backend, PixelAt(*c.page, dr.x, dr.y + y), base + y * pitch, dr.w, c.mode, tinted, tint);
    MarkDrawn(c, dr);
}

// Puts the source's coordinate (0,0) at p: a page with origin -4,-4 drawn at 10,10 has its stored
// corner at 6,6.
void DrawPageAt(const tDrawContext& c, const tPage& source, tPoint p) {
    DrawPage(c, source, source.Rect(),
             tPoint{ClampToInt32(static_cast<int64_t>(p.x) + source.originX), ClampToInt32(static_cast<int64_t>(p.y) + source.originY)});
}

void DrawPageToRect(const tDrawContext& c, const tPage& source, const tRect& sourceRect, const tRect& target) {
    DrawPageToRectGrey(c, source, 0, sourceRect, target);
}

// Stretching. Nearest: target pixel i takes the source pixel at start + (2i + 1) size / (2 target
// size), exact integer division. Bilinear: in 1/256 pixel, a step of size x 256 / target size and
// the first sample half a step in. Samples beyond the source's stored area take its edge.
void DrawPageToRectGrey(const tDrawContext& c, const tPage& source, int32_t grey, const tRect& sourceRect,
                        const tRect& target) {
    // Argument errors are raised before the tests for nothing to draw, so they show up even when
    // the target is fully clipped away.
    if (grey < 0 || grey > 256) RaiseValueErrorF("Grey %d is outside 0..256", {grey});
    if (grey != 0 && c.filter != 0) RaiseValueError("a grey stretch needs the nearest filter");
    // InitDrawContext picks dbMMX or dbASM, so a filtered stretch in these two modes needs a
    // context whose backend was set to dbREF.
    if (c.filter != 0 && (c.mode == dmPremultiply || c.mode == dmPremultiplied) && c.backend != dbREF)
        RaiseValueError("alpha layers require pixel-sized images; scale assets before drawing");
    if (c.page == nullptr || c.page->Empty() || source.Empty() || source.width == 0 || source.height == 0 ||
        !DrawingMode(c.mode) || RectEmpty(sourceRect) || RectEmpty(target))
        return;
    tRect dr = target;
    if (!ClipToContext(c, dr)) return;
    int64_t tx0 = static_cast<int64_t>(target.x) + c.originX, ty0 = static_cast<int64_t>(target.y) + c.originY;
    uint32_t tint = EffectiveTint(c);
    bool tinted = tint != kWhite;
    std::vector<uint32_t> row(static_cast<size_t>(dr.w));
    auto clampX = [&](int64_t v) { return v < 0 ? 0 : (v >= source.width ? source.width - 1 : v); };
    auto clampY = [&](int64_t v) { return v < 0 ? 0 : (v >= source.height ? source.height - 1 : v); };
    // The source column for each target column is the same in all rows, so it is worked out once.
    std::vector<int32_t> columns;
    int64_t stepX = static_cast<int64_t>(sourceRect.w) * 256 / target.w;
    int64_t stepY = static_cast<int64_t>(sourceRect.h) * 256 / target.h;
    if (c.filter == 0) {
        columns.resize(static_cast<size_t>(dr.w));
        for (int32_t i = 0; i < dr.w; i++) {
            // Counted from the unclipped target's left edge, so a clipped picture shows the same
            // pixels in the same places. Stretching 2 pixels to 5 reads columns 0, 0, 1, 1, 1.
            int64_t ti = dr.x + i - tx0;
            columns[i] = static_cast<int32_t>(
                clampX(sourceRect.x - source.originX + (2 * ti + 1) * sourceRect.w / (2 * static_cast<int64_t>(target.w))));
        }
    }
    for (int32_t y = 0; y < dr.h; y++) {
        int64_t tj = dr.y + y - ty0;
        if (c.filter == 0) {
            int64_t sy = clampY(sourceRect.y - source.originY + (2 * tj + 1) * sourceRect.h / (2 * static_cast<int64_t>(target.h)));
            const uint32_t* src = source.Row(static_cast<int32_t>(sy));
            for (int32_t i = 0; i < dr.w; i++) row[i] = src[columns[i]];
            // Grey is applied before the tint, which SpanBlit adds, so a tint still colours a
            // greyed picture.
            if (grey != 0)
                for (int32_t i = 0; i < dr.w; i++) row[i] = GreyPixel(row[i], static_cast<uint32_t>(grey));
        } else {
            // The last term skips the columns that the clip cut off on the left. Stretching 4
            // pixels to 8 gives a step of 128 and a first sample at 64.
            int64_t x = (static_cast<int64_t>(sourceRect.x) - source.originX) * 256 + stepX / 2 + (dr.x - tx0) * stepX;
            int64_t yy = (static_cast<int64_t>(sourceRect.y) - source.originY) * 256 + stepY / 2 + tj * stepY;
            SpanBilinear(c.backend, source, row.data(), dr.w, x, stepX, yy);
        }
        SpanBlit(c.backend, PixelAt(*c.page, dr.x, dr.y + y), row.data(), dr.w, c.mode, tinted, tint);
    }
    MarkDrawn(c, dr);
}
