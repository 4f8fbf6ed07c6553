// The ViRGE's streams processor (s3virge.h): its 32 registers at 8180h-81FCh of the memory-
// mapped window, and the picture it makes while CRTC 67h bits 2-3 switch it on: the card's
// ordinary picture (the primary stream) with the secondary stream's window over it, read from
// video memory in its own format and scaled by whole factors.
//
// Models: the secondary stream's format (8190h bits 24-26: 5 RGB565, 7 XRGB 32 bits), its first
// buffer's address (81D0h) and stride (81D8h), the window's place (81F8h, x in bits 16-26, y in
// 0-10) and size (81FCh, width - 1 and height), and the scale of the horizontal (8198h: K1 in
// bits 0-10, K2 in 16-26) and vertical (81E0h K1, 81E4h K2) terms: a factor (K1 - K2) / K1 with
// K2 signed, 1 while K1 is 0. The window covers the primary stream opaquely.
// Leaves out: the primary stream's own registers (it is the card's picture from its display
// start), the second buffer (81D4h is kept, 81CCh does not switch to it), colour keys and
// blending (81A0h is kept), other formats (no window shows), filtering and the accumulators'
// start values.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc/hostif.h"

namespace pc {

inline constexpr uint32_t kStreamsFirst = 0x8180, kStreamsEnd = 0x8200;
inline constexpr uint32_t kPrimaryControl = 0x8180, kSecondaryControl = 0x8190, kSecondaryHorizontal = 0x8198;
inline constexpr uint32_t kBlendControl = 0x81A0, kPrimaryAddress0 = 0x81C0, kPrimaryAddress1 = 0x81C4;
inline constexpr uint32_t kPrimaryStride = 0x81C8, kBufferControl = 0x81CC;
inline constexpr uint32_t kSecondaryAddress0 = 0x81D0, kSecondaryAddress1 = 0x81D4, kSecondaryStride = 0x81D8;
inline constexpr uint32_t kSecondaryVerticalK1 = 0x81E0, kSecondaryVerticalK2 = 0x81E4;
inline constexpr uint32_t kSecondaryVerticalStart = 0x81E8;
inline constexpr uint32_t kPrimaryStart = 0x81F0, kPrimarySize = 0x81F4;
inline constexpr uint32_t kSecondaryStart = 0x81F8, kSecondarySize = 0x81FC;
// Secondary stream formats (8190h bits 24-26).
inline constexpr uint8_t kStreamRgb565 = 5, kStreamXrgb32 = 7;

// The scale factor of a pair of terms (11-bit fields, K2 signed).
uint32_t StreamsScale(uint32_t k1, uint32_t k2);

class S3Streams {
public:
    uint32_t Read(uint32_t offset) const { return regs_[Index(offset)]; }
    void Write(uint32_t offset, uint32_t value) { regs_[Index(offset)] = value; }
    // The picture with the secondary stream's window over it, as 32-bit pixels.
    void Compose(Picture& picture, const uint8_t* memory, size_t memoryBytes) const;

private:
    static size_t Index(uint32_t offset) { return ((offset - kStreamsFirst) / 4) & 31; }
    std::array<uint32_t, 32> regs_{};
};

}  // namespace pc
