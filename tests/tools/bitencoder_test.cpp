/*
 * Tests the bit encoder by decoding its output with the engine's tBitReader and by the mode
 * numbers it returns. Next feeds MakeBlock from fixed seeds, so each run codes the same blocks.
 * The two round-trip tests lay many blocks end to end in one stream, so the reader must use up
 * exactly one block's bits to find the next.
 */
#include "tools/bitencoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

uint32_t Next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

// Blocks of several shapes: sparse with long zero runs, small residuals, wide values, all zero.
std::vector<int32_t> MakeBlock(uint32_t& s, int count, int shape, int32_t lo, int32_t hi) {
    std::vector<int32_t> v(static_cast<size_t>(count), 0);
    for (auto& x : v) {
        uint32_t r = Next(s);
        int32_t span = hi - lo + 1;
        // Scales the top 24 bits of r to the range: for 0..255 the span is 256, and r >> 8 =
        // 0x800000 gives 0x800000 * 256 >> 24 = 128. The product can pass 32 bits, hence the
        // 64-bit type.
        int32_t any = lo + static_cast<int32_t>((uint64_t(r >> 8) * uint32_t(span)) >> 24);
        switch (shape) {
            // Keeps a value for two of the sixteen top nibbles. The same r picks that value, so it
            // comes from the lowest eighth of the range: 0 to 31 of 0..255.
            case 0: x = (r >> 28) < 2 ? any : 0; break;                                   // sparse
            // r >> 29 is 0 to 7, so this gives -3 to 4; the clamp turns the negatives into 0 for
            // an unsigned range.
            case 1: x = std::clamp<int32_t>(static_cast<int32_t>(r >> 29) - 3, lo, hi); break;  // small
            case 2: x = any; break;                                                     // wide
            case 3: x = (r >> 31) ? std::clamp<int32_t>(static_cast<int32_t>((r >> 8) % 300) - 150, lo, hi) : 0; break;
            default: x = 0; break;                                                      // zeros
        }
    }
    return v;
}

// wide picks the 16-bit calls over the 8-bit ones. The last two plans pass the byte ranges by just
// one value, 256 and 128.
struct Plan {
    bool wide;
    bool isSigned;
    int32_t lo, hi;
};

TEST(BitEncoder, RoundTripsEveryModeAndWidth) {
    TestMachine tm;
    const Plan plans[] = {
        {false, false, 0, 255}, {false, true, -128, 127}, {true, false, 0, 65535}, {true, true, -32768, 32767},
        {true, false, 0, 256},  {true, true, -128, 128},
    };
    uint32_t s = 2024;
    for (const Plan& p : plans) {
        // A mask with one bit set leaves the encoder a single mode, so each mode is also tried on
        // blocks it would not be picked for.
        for (uint32_t allowed : {kAllBitModes, 1u, 2u, 4u, 8u}) {
            tBitWriter w;
            std::vector<std::vector<int32_t>> blocks;
            std::vector<int> modes;
            for (int b = 0; b < 60; b++) {
                int count = 1 + static_cast<int>(Next(s) % (b % 5 == 0 ? 1200 : 80));
                auto v = MakeBlock(s, count, b % 5, p.lo, p.hi);
                // The conversion wraps, -1 becoming 255 here and 65535 in v16; the signed casts
                // after decoding bring it back.
                std::vector<uint8_t> v8(v.begin(), v.end());
                std::vector<uint16_t> v16(v.begin(), v.end());
                try {
                    modes.push_back(p.wide ? EncodeBlock16(w, v16.data(), count, allowed, p.isSigned)
                                           : EncodeBlock(w, v8.data(), count, allowed, p.isSigned));
                } catch (const tValueError&) {
                    // Skipping works only if the refused call left no bits in w, since the reader
                    // goes straight from one kept block to the next. modes stays in step with
                    // blocks, as neither gets an entry.
                    continue;  // the one allowed mode cannot code these values
                }
                blocks.push_back(v);
            }
            tBytes data = w.Bytes();
            tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
            tBitReader r;
            r.Init(ms);
            for (size_t b = 0; b < blocks.size(); b++) {
                const auto& want = blocks[b];
                int count = static_cast<int>(want.size());
                std::vector<int32_t> got;
                if (p.wide) {
                    std::vector<uint16_t> out(want.size());
                    r.DecodeBlock16(out.data(), count, allowed, p.isSigned);
                    for (uint16_t x : out) got.push_back(p.isSigned ? int32_t(static_cast<int16_t>(x)) : int32_t(x));
                } else {
                    std::vector<uint8_t> out(want.size());
                    EXPECT_EQ(r.DecodeBlock(out.data(), count, allowed, p.isSigned), modes[b]);
                    for (uint8_t x : out) got.push_back(p.isSigned ? int32_t(static_cast<int8_t>(x)) : int32_t(x));
                }
                ASSERT_EQ(got, want) << "wide " << p.wide << " signed " << p.isSigned << " allowed " << allowed
                                     << " block " << b << " mode " << modes[b];
            }
            // With every mode open, no block may be refused.
            if (allowed == kAllBitModes) {
                EXPECT_EQ(blocks.size(), 60u);
            }
        }
    }
}

TEST(BitEncoder, PicksTheShortestMode) {
    TestMachine tm;
    std::vector<uint8_t> zeros(500, 0);
    tBitWriter w;
    EXPECT_EQ(EncodeBlock(w, zeros.data(), 500, kAllBitModes, false), 1);
    EXPECT_EQ(w.BitCount(), 2u);
    // Runs of exactly 256 and 512 zeros between values, and a trailing run past 256.
    std::vector<uint8_t> runs(1300, 0);
    // Indices 0 to 255 are the first 256 zeros, 257 to 768 the next 512, and 770 to 1299 a tail of
    // 530.
    runs[256] = 5;
    runs[769] = 200;
    tBitWriter w0;
    EXPECT_EQ(EncodeBlock(w0, runs.data(), 1300, kAllBitModes, false), 0);
    tBytes data = w0.Bytes();
    tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
    tBitReader r;
    r.Init(ms);
    // Filled with 1, so a zero the decoder fails to write shows up.
    std::vector<uint8_t> out(1300, 1);
    r.DecodeBlock(out.data(), 1300, kAllBitModes, false);
    EXPECT_EQ(out, runs);
    // Values of 8 bits with no zeros code packed.
    std::vector<uint8_t> wide(64);
    for (int i = 0; i < 64; i++) wide[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + i);
    tBitWriter w3;
    EXPECT_EQ(EncodeBlock(w3, wide.data(), 64, kAllBitModes, false), 3);
    // Small values code as Rice codes.
    std::vector<uint8_t> small(64, 1);
    for (int i = 0; i < 64; i += 16) small[static_cast<size_t>(i)] = 20;
    tBitWriter w2;
    EXPECT_EQ(EncodeBlock(w2, small.data(), 64, kAllBitModes, false), 2);
}

TEST(BitEncoder, PatchBlocksRoundTrip) {
    TestMachine tm;
    uint32_t s = 77;
    for (bool isSigned : {false, true}) {
        tBitWriter w;
        std::vector<std::vector<uint16_t>> blocks;
        for (int b = 0; b < 80; b++) {
            int count = 1 + static_cast<int>(Next(s) % 100);
            auto v = MakeBlock(s, count, b % 5, isSigned ? -32768 : 0, isSigned ? 32767 : 65535);
            // In the signed round % keeps the sign: -300 becomes -44, stored as 0xFFD4, so a
            // negative value's high byte is 0xFF.
            if (b % 7 == 1)
                for (auto& x : v) x = x % 256;  // high bytes all zero
            std::vector<uint16_t> v16(v.begin(), v.end());
            WritePatchBlock(w, v16.data(), count, isSigned);
            blocks.push_back(v16);
        }
        tBytes data = w.Bytes();
        tMemoryStream ms(data.data(), static_cast<uint32_t>(data.size()));
        tBitReader r;
        r.Init(ms);
        for (const auto& want : blocks) {
            std::vector<uint16_t> out(want.size());
            std::vector<uint8_t> scratch(2 * want.size());
            r.ReadPatchBlock(out.data(), scratch.data(), isSigned, static_cast<int32_t>(want.size()));
            ASSERT_EQ(out, want) << "signed " << isSigned;
        }
    }
}

}  // namespace
