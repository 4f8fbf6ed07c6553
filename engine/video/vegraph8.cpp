/*
 * Makes, resizes and draws byte pages. A page either owns one aligned block, which Allocate lays
 * out as margin, border rows and pixels, or borrows memory and then has no border and a pitch
 * equal to its width. Row() works from pixels and pitch alone, so copying and drawing are the same
 * for both kinds. CopyChannel fills a page from a 32-bit page, and DrawPage8 goes the other way,
 * expanding bytes to grey pixels.
 */
#include "engine/video/vegraph8.h"

#include <cstring>
#include <utility>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {

// Counts the 8-bit pages made so far; block n starts at a 4 KB boundary plus (n mod 4) KB.
uint32_t gPagesMade = 0;

}  // namespace

tPage8::~tPage8() { FreeBlock(); }

void tPage8::FreeBlock() {
    block.reset();
    pixels = nullptr;
}

// With w = 100 and b = 3 the left margin is 8 and the pitch is 100 + 8 + 3 + 7 rounded down to
// 112, which leaves 4 bytes on the right. The sums are made in 64 bits, so the range checks see
// the true value before it is narrowed.
void tPage8::Allocate(int32_t w, int32_t h, int32_t b, uint8_t fill) {
    if (w < 0 || h < 0 || b < 0 || w > 65535 || h > 65535 || b > 65535)
        RaiseValueErrorF("An 8-bit page of %dx%d with a border of %d does not fit 0..65535", {w, h, b});
    int64_t margin = (static_cast<int64_t>(b) + 7) & ~int64_t(7);
    int64_t rowPitch = (w + margin + b + 7) & ~int64_t(7);
    if (rowPitch > 65535)
        RaiseValueErrorF("An 8-bit page of %dx%d with a border of %d does not fit 0..65535", {w, h, b});
    int64_t bytes = rowPitch * (static_cast<int64_t>(h) + 2 * b);
    if (bytes > UINT32_MAX - 8192) RaiseValueErrorF("An 8-bit page of %dx%d is too large", {w, h});
    // A page of zero bytes still gets a one-byte block, so its pixels are not null and Empty()
    // stays false.
    block = AllocPageAligned(static_cast<uint32_t>(bytes > 0 ? bytes : 1), gPagesMade++ & 3);
    uint8_t* p = block.get();
    std::memset(p, fill, static_cast<size_t>(bytes));
    borrowed = false;
    borrowedSize = 0;
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    pitch = static_cast<uint16_t>(rowPitch);
    border = static_cast<uint16_t>(b);
    pixels = p + static_cast<size_t>(b) * pitch + margin;
}

std::unique_ptr<tPage8> tPage8::Create(int32_t w, int32_t h, int32_t b, uint8_t fill) {
    auto p = std::make_unique<tPage8>();
    p->Allocate(w, h, b, fill);
    return p;
}

std::unique_ptr<tPage8> tPage8::CreateBorrow(int32_t w, int32_t h, uint8_t* memory, uint32_t size) {
    if (w < 0 || h < 0 || w > 65535 || h > 65535 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > size)
        RaiseValueErrorF("A %dx%d page does not fit the %d bytes it borrows", {w, h, size});
    auto p = std::make_unique<tPage8>();
    p->borrowed = true;
    p->borrowedSize = size;
    p->width = static_cast<uint16_t>(w);
    p->height = static_cast<uint16_t>(h);
    p->pitch = static_cast<uint16_t>(w);
    p->pixels = memory;
    return p;
}

void tPage8::Resize(int32_t w, int32_t h) {
    if (pixels && w == width && h == height) return;
    if (borrowed) {
        if (w < 0 || h < 0 || w > 65535 || h > 65535 ||
            static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > borrowedSize)
            RaiseValueErrorF("A %dx%d page does not fit the %d bytes it borrows", {w, h, borrowedSize});
        width = static_cast<uint16_t>(w);
        height = static_cast<uint16_t>(h);
        pitch = static_cast<uint16_t>(w);
        return;
    }
    // The old block moves into a temporary page that frees it at the end. Allocate replaces block,
    // so the old bytes must be held elsewhere until the rows are copied.
    tPage8 old;
    old.block = std::move(block);
    old.pixels = pixels;
    old.width = width;
    old.height = height;
    old.pitch = pitch;
    pixels = nullptr;
    Allocate(w, h, border, 0);
    if (old.pixels) {
        int32_t cw = w < old.width ? w : old.width, ch = h < old.height ? h : old.height;
        for (int32_t y = 0; y < ch; y++) std::memcpy(Row(y), old.Row(y), static_cast<size_t>(cw));
    }
}

void tPage8::CopyChannel(const tPage& page, int32_t channel) {
    if (channel < 0 || channel > 3) RaiseValueErrorF("Channel %d is not a byte channel 0..3", {channel});
    if (!pixels || page.width != width || page.height != height) Resize(page.width, page.height);
    int sh = channel * 8;
    for (int32_t y = 0; y < height; y++) {
        const uint32_t* src = page.Row(y);
        uint8_t* dst = Row(y);
        for (int32_t x = 0; x < width; x++) dst[x] = static_cast<uint8_t>(src[x] >> sh);
    }
}

void DrawPage8(const tDrawContext& c, const tPage8& source, tPoint p) {
    if (!RGBAEqual(c.tint, RGBAWhite())) RaiseValueError("Only simple draw contexts supports by page8");
    if (c.mode == dmNone || source.Empty() || c.page == nullptr || c.page->Empty()) return;
    tRect dr{p.x, p.y, source.width, source.height};
    // Taken before clipping, since dr may shrink below: dr.x - ux is the number of source columns
    // cut off on the left.
    int64_t ux = static_cast<int64_t>(p.x) + c.originX, uy = static_cast<int64_t>(p.y) + c.originY;
    if (!ClipToContext(c, dr)) return;
    tPage& t = *c.page;
    for (int32_t y = 0; y < dr.h; y++) {
        const uint8_t* src = source.Row(static_cast<int32_t>(dr.y + y - uy)) + (dr.x - ux);
        uint32_t* dst = t.Row(dr.y + y - t.originY) + (dr.x - t.originX);
        // Byte 0x40 becomes 0xFF404040.
        for (int32_t x = 0; x < dr.w; x++) dst[x] = 0xFF000000u | src[x] * 0x010101u;
    }
    MarkDrawn(c, dr);
}
