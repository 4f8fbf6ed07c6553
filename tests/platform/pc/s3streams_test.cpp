// The ViRGE's streams processor on the virtual card: the scale of its terms, and the window it
// scales and places over the card's picture.
#include "platform/pc/s3streams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/pc/scanout.h"

namespace {

TEST(S3Streams, ScaleOfTheTerms) {
    struct Case {
        uint32_t k1, k2, scale;
    } cases[] = {
        {0, 0, 1}, {0, 0x7FF, 1}, {1, 0, 1}, {1, 0x7FF, 2}, {1, 0x7FE, 3}, {2, 0x7FE, 2}, {4, 0x7F4, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::StreamsScale(c.k1, c.k2), c.scale) << c.k1 << "," << c.k2;
}

// A 4 x 2 surface of RGB565 pixels shown twice its size at (4, 2) over a 16 x 8 picture.
TEST(S3Streams, ScalesAndPlacesTheWindow) {
    std::vector<uint8_t> memory(0x200, 0);
    const uint16_t surface[2][4] = {{0xF800, 0x07E0, 0x001F, 0xFFFF}, {0x0000, 0x8410, 0xF81F, 0x07FF}};
    for (int y = 0; y < 2; y++) std::memcpy(memory.data() + 0x100 + y * 16, surface[y], 8);
    pc::S3Streams s;
    s.Write(pc::kSecondaryControl, uint32_t(pc::kStreamRgb565) << 24 | 0xFFE);
    s.Write(pc::kSecondaryAddress0, 0x100);
    s.Write(pc::kSecondaryStride, 16);
    s.Write(pc::kSecondaryStart, 4u << 16 | 2u);
    s.Write(pc::kSecondarySize, (8u - 1) << 16 | 4u);
    s.Write(pc::kSecondaryHorizontal, 1u | 0x7FFu << 16);
    s.Write(pc::kSecondaryVerticalK1, 1);
    s.Write(pc::kSecondaryVerticalK2, 0x7FF);

    pc::Picture p;
    p.width = 16;
    p.height = 8;
    p.bpp = 8;
    p.pixels.assign(16 * 8, 1);
    p.palette[1] = 0xFF102030u;
    s.Compose(p, memory.data(), memory.size());
    ASSERT_EQ(p.bpp, 32);
    ASSERT_EQ(p.pixels.size(), 16u * 8u * 4u);
    // The surface's own pixels, widened as the card widens a 16-bit picture.
    pc::Picture one;
    one.width = 4;
    one.height = 2;
    one.bpp = 16;
    one.pixels.assign(reinterpret_cast<const uint8_t*>(surface), reinterpret_cast<const uint8_t*>(surface) + 16);
    uint32_t wide[8];
    pc::PictureToXrgb(one, wide, 4);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            uint32_t got;
            std::memcpy(&got, &p.pixels[size_t(y * 16 + x) * 4], 4);
            const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
            const uint32_t want = inside ? wide[((y - 2) / 2) * 4 + (x - 4) / 2] : 0xFF102030u;
            EXPECT_EQ(got, want) << x << "," << y;
        }
}

}  // namespace
