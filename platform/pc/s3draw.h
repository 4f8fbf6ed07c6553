// What the S3 2D engines (s3trio.h, s3virge.h) do to video memory once a command runs: a solid
// fill, a screen-to-screen copy that visits the pixels in the order its direction bits give
// (so that a copy over itself in the wrong direction smears, as the chip's does), and the rows
// of a transfer from the host fed in as the program writes them. Engine pixels are 1, 2, 3 or
// 4 bytes; a pixel that would lie past the end of video memory is left out.
// Private to platform/pc; the callers hold the card's lock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

// Video memory as an engine sees it: rows stride bytes apart from base, and the rectangle
// (inclusive, in engine pixels) that a destination is clipped to.
struct EngineSurface {
    uint8_t* memory = nullptr;
    size_t bytes = 0;
    uint32_t base = 0;
    uint32_t stride = 0;
    uint32_t pixelBytes = 1;
    int32_t clipLeft = 0, clipTop = 0, clipRight = 0x7FFFFFFF, clipBottom = 0x7FFFFFFF;
};

// w x h pixels from (x, y): x is the left column going right, the right column going left;
// likewise y with the rows.
void EngineFill(const EngineSurface& s, int32_t x, int32_t y, int32_t w, int32_t h, bool leftToRight,
                bool topToBottom, uint32_t value);
// w x h pixels from (sx, sy) of src to (dx, dy) of dst, visited row by row and pixel by pixel in
// the given directions; the coordinates name the first pixel visited.
void EngineCopy(const EngineSurface& src, const EngineSurface& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                int32_t w, int32_t h, bool leftToRight, bool topToBottom);

// A transfer of w x h pixels from the host to (x, y): each row comes as its bytes padded to
// a whole number of double words.
struct HostTransfer {
    bool active = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t rowBytes = 0, paddedRowBytes = 0;
    int32_t row = 0;   // the row being filled
    uint32_t at = 0;   // bytes of it already taken
};
HostTransfer StartTransfer(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixelBytes);
// Takes n bytes of pixel data: writes them into s (none when s is null: the transfer only moves
// on) and ends the transfer after its last row; bytes past the end are dropped.
void FeedTransfer(HostTransfer& t, const EngineSurface* s, const uint8_t* data, size_t n);

}  // namespace pc
