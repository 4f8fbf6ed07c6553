/*
 * Carries out fills, copies and host transfers on video memory one pixel at a time. Each
 * destination pixel goes through DrawnAt, which applies the clip rectangle and then the memory
 * bounds of PixelAt, so a shape partly outside loses only those pixels. A transfer keeps its place
 * in HostTransfer, so its data may come in pieces of any size.
 */
#include "platform/pc/s3draw.h"

#include <cstring>

#include "platform/pc/byteorder.h"

namespace pc {

namespace {

// The byte offset of pixel (x, y), or -1 when the pixel lies outside video memory.
int64_t PixelAt(const EngineSurface& s, int32_t x, int32_t y) {
    if (x < 0 || y < 0) return -1;
    uint64_t at = uint64_t(s.base) + uint64_t(y) * s.stride + uint64_t(x) * s.pixelBytes;
    // The whole pixel must fit, not just its first byte; the sum is 64-bit so that large
    // coordinates don't wrap back into memory.
    if (at + s.pixelBytes > s.bytes) return -1;
    return int64_t(at);
}

// The same for a pixel to be drawn: also -1 outside the clip rectangle.
int64_t DrawnAt(const EngineSurface& s, int32_t x, int32_t y) {
    if (x < s.clipLeft || x > s.clipRight || y < s.clipTop || y > s.clipBottom) return -1;
    return PixelAt(s, x, y);
}

}  // namespace

void EngineFill(const EngineSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, bool leftToRight,
                bool topToBottom, uint32_t value) {
    // Order doesn't matter for a single colour, so the directions only move the corner: x 9 and w
    // 4 going left start at column 6.
    const int32_t left = leftToRight ? x : x - w + 1, top = topToBottom ? y : y - h + 1;
    for (int32_t row = 0; row < h; row++)
        for (int32_t col = 0; col < w; col++) {
            int64_t at = DrawnAt(s, left + col, top + row);
            if (at >= 0) StoreLE(s.memory + at, value, int(s.pixelBytes));
        }
}

void EngineCopy(const EngineSurface& src, const EngineSurface& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                int32_t w, int32_t h, bool leftToRight, bool topToBottom) {
    const int32_t stepX = leftToRight ? 1 : -1, stepY = topToBottom ? 1 : -1;
    for (int32_t row = 0; row < h; row++)
        for (int32_t col = 0; col < w; col++) {
            int64_t from = PixelAt(src, sx + col * stepX, sy + row * stepY);
            int64_t to = DrawnAt(dst, dx + col * stepX, dy + row * stepY);
            // Each pixel is written before the next is read, which is what makes an overlapping
            // copy smear.
            if (from >= 0 && to >= 0) std::memmove(dst.memory + to, src.memory + from, dst.pixelBytes);
        }
}

HostTransfer StartTransfer(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixelBytes) {
    HostTransfer t;
    t.active = w > 0 && h > 0;
    t.x = x;
    t.y = y;
    t.w = w;
    t.h = h;
    t.rowBytes = uint32_t(w > 0 ? w : 0) * pixelBytes;
    // Five pixels of 2 bytes are 10 bytes and are padded to 12.
    t.paddedRowBytes = (t.rowBytes + 3u) & ~3u;
    return t;
}

void FeedTransfer(HostTransfer& t, const EngineSurface* s, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n && t.active; i++) {
        // Padding bytes are counted below but not stored.
        if (t.at < t.rowBytes && s) {
            // Byte 5 of a row of 2-byte pixels is part 1 of pixel 2, so a pixel may be split
            // between two calls.
            const uint32_t pixel = t.at / s->pixelBytes, part = t.at % s->pixelBytes;
            int64_t at = DrawnAt(*s, t.x + int32_t(pixel), t.y + t.row);
            if (at >= 0) s->memory[at + part] = data[i];
        }
        if (++t.at == t.paddedRowBytes) {
            t.at = 0;
            if (++t.row == t.h) t.active = false;
        }
    }
}

}  // namespace pc
