/*
 * Turns the card's picture into 32-bit pixels and paints the secondary stream's window over them.
 * Compose widens the whole picture into a buffer of its own, then repeats source pixels and rows
 * by the two factors from StreamsScale, and last puts the buffer in place of the picture's pixels.
 */
#include "platform/pc/s3streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pc/scanout.h"

namespace pc {

namespace {

// Bit 10 is the sign: 7FFh gives -1 and 400h gives -1024.
int32_t Signed11(uint32_t v) { return (v & 0x400) ? int32_t(v & 0x7FF) - 0x800 : int32_t(v & 0x7FF); }

}  // namespace

uint32_t StreamsScale(uint32_t k1, uint32_t k2) {
    const int32_t a = int32_t(k1 & 0x7FF), b = Signed11(k2);
    if (a == 0) return 1;
    // K1 100 and K2 -100 give 2. The result is at least 1, so Compose can divide by it.
    return uint32_t(std::max(1, (a - b) / a));
}

void S3Streams::Compose(Picture& p, const uint8_t* memory, size_t memoryBytes) const {
    const uint32_t w = p.width, h = p.height;
    std::vector<uint32_t> out(size_t(w) * h);
    PictureToXrgb(p, out.data(), w);

    const uint8_t format = (Read(kSecondaryControl) >> 24) & 7;
    // 0 marks a format without a window; the picture is still converted to 32 bits.
    const uint32_t bytesPerPixel = format == kStreamRgb565 ? 2 : format == kStreamXrgb32 ? 4 : 0;
    if (bytesPerPixel) {
        const uint32_t start = Read(kSecondaryStart), size = Read(kSecondarySize);
        const uint32_t x0 = (start >> 16) & 0x7FF, y0 = start & 0x7FF;
        const uint32_t winW = ((size >> 16) & 0x7FF) + 1, winH = size & 0x7FF;
        const uint32_t hScale = StreamsScale(Read(kSecondaryHorizontal), Read(kSecondaryHorizontal) >> 16);
        const uint32_t vScale = StreamsScale(Read(kSecondaryVerticalK1), Read(kSecondaryVerticalK2));
        const uint32_t address = Read(kSecondaryAddress0), stride = Read(kSecondaryStride) & 0xFFF;
        // Rounded up so that the last column has a source: 7 columns at scale 2 need 4 pixels.
        const uint32_t srcW = (winW + hScale - 1) / hScale;
        // One source row at a time in the card's own widening, through a picture of one row.
        Picture row;
        row.width = static_cast<uint16_t>(srcW);
        row.height = 1;
        row.bpp = format == kStreamRgb565 ? 16 : 32;
        row.pixels.assign(size_t(srcW) * bytesPerPixel, 0);
        std::vector<uint32_t> wide(srcW);
        int64_t converted = -1;
        for (uint32_t y = y0; y < std::min(h, y0 + winH); y++) {
            const uint32_t sy = (y - y0) / vScale;
            // Screen rows that repeat a source row reuse its converted pixels.
            if (int64_t(sy) != converted) {
                const uint64_t from = uint64_t(address) + uint64_t(sy) * stride;
                // A row cut off by the end of memory would otherwise keep pixels of the row before
                // it.
                std::fill(row.pixels.begin(), row.pixels.end(), 0);
                if (from < memoryBytes)
                    std::memcpy(row.pixels.data(), memory + from, size_t(std::min<uint64_t>(row.pixels.size(), memoryBytes - from)));
                PictureToXrgb(row, wide.data(), srcW);
                converted = sy;
            }
            uint32_t* line = out.data() + size_t(y) * w;
            for (uint32_t x = x0; x < std::min(w, x0 + winW); x++) line[x] = wide[(x - x0) / hScale];
        }
    }
    p.bpp = 32;
    p.pixels.resize(out.size() * 4);
    std::memcpy(p.pixels.data(), out.data(), p.pixels.size());
}

}  // namespace pc
