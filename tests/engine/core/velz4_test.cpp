/*
 * Checks the LZ4 block compressor and decoder against each other, against pinned bytes, against
 * hand-built and damaged blocks and, where the reference library is built in, against that
 * library. Seeded generators supply the data, so a failing case repeats exactly. Compress is the
 * shared path to a whole block, and the stream test uses its output as the answer the stepwise
 * compressor must reach. Decoder calls take a capacity and a flag that says whether the output
 * must fill it exactly.
 */
#include "engine/core/velz4.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

#ifdef QUORVEX_HAVE_LZ4REF
#include <lz4.h>
#include <lz4hc.h>
#endif

using testing_support::TestMachine;

namespace {

// The seed is a copy, so a caller's own generator does not move on. The output byte is the top one
// of the state, because the low bits of such a generator repeat after short periods.
tBytes Noise(size_t n, uint32_t seed) {
    tBytes b(n);
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

// Words, runs, noise and repeats mixed, as recordings and pictures have them.
tBytes Mixed(size_t n) {
    tBytes b;
    uint32_t s = 12345;
    const char* words[] = {"track ", "car ", "lap ", "nitro ", "splat ", "wheel "};
    while (b.size() < n) {
        s = s * 1664525u + 1013904223u;
        // The top two bits choose the kind of piece, and other bits of the same word set its size:
        // a word, a run of up to 299 equal bytes, up to 39 bytes of noise, or a repeat of earlier
        // data.
        switch (s >> 30) {
            case 0: {
                const char* w = words[(s >> 8) % 6];
                b.insert(b.end(), w, w + std::char_traits<char>::length(w));
                break;
            }
            case 1: b.insert(b.end(), (s >> 8) % 300, static_cast<uint8_t>(s >> 16)); break;
            case 2: {
                tBytes noise = Noise((s >> 8) % 40, s);
                b.insert(b.end(), noise.begin(), noise.end());
                break;
            }
            default:
                // Until more than 70000 bytes exist this case adds nothing. The check also keeps
                // the start index from going below zero: at 70001 bytes the furthest step back
                // still lands on index 1.
                if (b.size() > 70000) {
                    // The distance back ranges from 1 to 70000, so some repeats lie beyond the
                    // 65535 that a 16-bit match offset can reach.
                    size_t from = b.size() - 1 - (s >> 8) % 70000, len = (s >> 4) % 200;
                    // One byte at a time, so a copy longer than its distance reads bytes it has
                    // just added and repeats them.
                    for (size_t i = 0; i < len; i++) b.push_back(b[from + i]);
                }
        }
    }
    // The last piece may run past n, so the surplus is cut off.
    b.resize(n);
    return b;
}

tBytes Compress(const tBytes& in) {
    tBytes out;
    LZ4CompressBlock(in, LZ4DefaultConfig(), out);
    return out;
}

TEST(LZ4, RoundTripTable) {
    TestMachine tm;
    struct Case {
        const char* name;
        tBytes data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"twelve", Noise(12, 1)},
        {"thirteen", tBytes(13, 7)},
        {"incompressible", Noise(65536, 2)},
        {"long run", tBytes(200000, 0xAB)},
        {"period 3", [] {
             tBytes b(5000);
             for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i % 3);
             return b;
         }()},
        {"1 MB mixed", Mixed(1 << 20)},
    };
    for (const auto& c : cases) {
        tBytes packed = Compress(c.data);
        tBytes back;
        // A block does not hold its decoded size, so the caller has to pass it.
        LZ4DecodeSized(packed, static_cast<uint32_t>(c.data.size()), back);
        EXPECT_EQ(back, c.data) << c.name;
        // The worst case for data that does not shrink: 65536 bytes of noise may take at most
        // 65536 + 257 + 16 = 65809.
        EXPECT_LE(packed.size(), c.data.size() + c.data.size() / 255 + 16) << c.name;
    }
    // The mixed data must shrink to less than half, which catches a compressor that round-trips
    // but finds few matches.
    EXPECT_LT(Compress(Mixed(1 << 20)).size(), size_t(1) << 19);
}

TEST(LZ4, PinnedBytes) {
    TestMachine tm;
    tBytes twelve = Noise(12, 9);
    // The token's high half is the literal count, 12, and its low half is 0 because no match
    // follows the last literals.
    tBytes want = {0xC0};
    want.insert(want.end(), twelve.begin(), twelve.end());
    EXPECT_EQ(Compress(twelve), want);

    // Token 0x1F means one literal and a match of 15 + 4 or more. The offset is 1, and the
    // extension 255 + 255 + 255 + 210 = 975 makes the match 994 long. With the first literal that
    // is 995 bytes, and token 0x50 brings the last five zeros as literals.
    EXPECT_EQ(Compress(tBytes(1000, 0)),
              (tBytes{0x1F, 0, 1, 0, 255, 255, 255, 210, 0x50, 0, 0, 0, 0, 0}));

    // Even an empty block has its final token, with no literals.
    EXPECT_EQ(Compress({}), tBytes{0});

    // Literal runs of 15 and 270 bytes carry extension bytes 0 and 255, 0.
    for (size_t n : {15, 270}) {
        tBytes in = Noise(n, 77);
        tBytes out = Compress(in);
        // An assert and not an expect, since the lines below index up to out[2].
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[0], 0xF0);
        if (n == 15) {
            EXPECT_EQ(out[1], 0);
            EXPECT_EQ(out.size(), 2 + n);
        } else {
            EXPECT_EQ(out[1], 255);
            EXPECT_EQ(out[2], 0);
            EXPECT_EQ(out.size(), 3 + n);
        }
    }
}

TEST(LZ4, CapacityErrors) {
    TestMachine tm;
    tBytes in = Mixed(5000);
    tBytes packed = Compress(in);
    // One byte more than the data needs: with the exact flag off, a shorter result is accepted and
    // its length returned.
    tBytes dst(in.size() + 1);
    EXPECT_EQ(LZ4DecodeBlock(packed.data(), static_cast<uint32_t>(packed.size()), dst.data(),
                             static_cast<uint32_t>(dst.size()), false),
              in.size());
    try {
        // 4999 is one byte less than the block decodes to, so the capacity check must stop it.
        LZ4DecodeBlock(packed.data(), static_cast<uint32_t>(packed.size()), dst.data(), 4999, true);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Supplied buffer did not have enough bytes, wanted "));
    }
    try {
        // The data fits in 5001 bytes, but the exact flag turns the one-byte shortfall into an
        // error.
        LZ4DecodeBlock(packed.data(), static_cast<uint32_t>(packed.size()), dst.data(), 5001, true);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Supplied buffer did not match decode length, expected 5001 but only had 5000");
    }
    tBytes out;
    EXPECT_THROW(LZ4CompressBlock(tBytes(kLZ4MaxBlock + 1), LZ4DefaultConfig(), out), tGeneralError);
    LZ4DecodeBytes({}, nullptr, out);
    EXPECT_TRUE(out.empty());
    LZ4DecodeBytes(packed, nullptr, out);  // guesses the size, with a warning
    EXPECT_EQ(out, in);
}

// The last match of a block ends a few bytes before the output's end: however long it is and
// whatever its offset, it decodes exactly and writes nothing past the capacity.
TEST(LZ4, MatchesEndingNearTheEnd) {
    TestMachine tm;
    for (uint32_t offset : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 15u, 16u, 17u, 40u})
        for (uint32_t length : {4u, 18u, 19u, 100u, 5000u})
            for (uint32_t tail : {0u, 1u, 5u, 11u, 15u, 16u, 17u, 40u}) {
                // Literals of one period, the match, then the tail as the final literal run.
                tBytes want = Noise(offset, offset * 7 + length);
                // Both halves of the token are capped at 15, and the match half counts from the
                // minimum length of 4. Offset 17 with length 19 gives 15 and 15, token 0xFF, and
                // both then need extension bytes.
                tBytes block = {static_cast<uint8_t>(std::min<uint32_t>(offset, 15) << 4 | std::min<uint32_t>(length - 4, 15))};
                // One extension byte is enough, as the largest offset here is 40 and leaves 25.
                if (offset >= 15) block.push_back(static_cast<uint8_t>(offset - 15));
                block.insert(block.end(), want.begin(), want.end());
                // The offset is stored low byte first, and its high byte is 0 for these small
                // values.
                block.push_back(static_cast<uint8_t>(offset));
                block.push_back(0);
                if (length - 4 >= 15) {
                    uint32_t rest = length - 4 - 15;
                    // Extension bytes of 255 say that more follow, so a closing byte below 255 is
                    // needed even when it is 0. Length 5000 leaves 4981, written as nineteen 255s
                    // and 136; length 19 leaves 0, written as a single 0.
                    for (; rest >= 255; rest -= 255) block.push_back(255);
                    block.push_back(static_cast<uint8_t>(rest));
                }
                // Built one byte at a time, because a match longer than its offset reads what it
                // has just produced: offset 2 and length 5 after "ab" gives "ababa".
                for (uint32_t i = 0; i < length; i++) want.push_back(want[want.size() - offset]);
                tBytes end = Noise(tail, tail + 3);
                // A block ends in a literal run, so a tail of 0 still writes a token, with both
                // halves zero.
                block.push_back(static_cast<uint8_t>(std::min<uint32_t>(tail, 15) << 4));
                if (tail >= 15) block.push_back(static_cast<uint8_t>(tail - 15));
                block.insert(block.end(), end.begin(), end.end());
                want.insert(want.end(), end.begin(), end.end());

                const uint32_t capacity = static_cast<uint32_t>(want.size());
                // The 64 bytes of 0xEE past the capacity are a guard: the count below drops if the
                // decoder writes another value there.
                tBytes out(capacity + 64, 0xEE);
                EXPECT_EQ(LZ4DecodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data(), capacity, true),
                          capacity);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()))
                    << "offset " << offset << ", length " << length << ", tail " << tail;
                EXPECT_EQ(std::count(out.begin() + capacity, out.end(), 0xEE), 64)
                    << "offset " << offset << ", length " << length << ", tail " << tail;
            }
}

TEST(LZ4, DamagedBlocksRaise) {
    TestMachine tm;
    struct Bad {
        const char* name;
        tBytes block;
        const char* start;
    };
    // Each block breaks one rule. Token 0x50 promises five literals and finds two; an extension
    // byte of 255 needs another after it; offsets 0 and 2 point at nothing when one byte has been
    // written. The block that ends after a match would fit, at 1 + 4 + 24 = 29 bytes, but lacks
    // its final literal token. The last one asks for a match of 19 + 765 = 784 bytes in a buffer
    // of 100.
    const std::vector<Bad> cases = {
        {"literals past the end", {0x50, 1, 2}, "LZ4 block is cut short"},
        {"extension past the end", {0xF0, 255}, "LZ4 block is cut short"},
        {"offset 0", {0x10, 'a', 0, 0, 0x00}, "LZ4 match offset 0"},
        {"offset before the start", {0x10, 'a', 2, 0, 0x00}, "LZ4 match offset 2"},
        {"match extension past the end", {0x1F, 'a', 1, 0, 255}, "LZ4 block is cut short"},
        {"ends after a match", {0x10, 'a', 1, 0, 0x0F, 1, 0, 5}, "LZ4 block is cut short"},
        {"match past the output", {0x1F, 'a', 1, 0, 255, 255, 255, 0x00}, "Supplied buffer did not have enough"},
    };
    tBytes dst(100);
    for (const auto& c : cases) {
        try {
            LZ4DecodeBlock(c.block.data(), static_cast<uint32_t>(c.block.size()), dst.data(), 100, false);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const tGeneralError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.start)) << c.name << ": " << e.what();
        }
    }
    // Random damage never reads or writes outside the buffers (the sanitizer build checks).
    tBytes in = Mixed(20000);
    tBytes packed = Compress(in);
    tBytes out(in.size());
    uint32_t s = 99;
    for (int round = 0; round < 3000; round++) {
        // Each round starts from the good block, so damage does not pile up over the rounds.
        tBytes damaged = packed;
        for (int k = 0; k < 3; k++) {
            s = s * 1664525u + 1013904223u;
            damaged[(s >> 8) % damaged.size()] = static_cast<uint8_t>(s >> 24);
        }
        // Every seventh round also cuts the block short, possibly to nothing.
        if (round % 7 == 0) damaged.resize((s >> 4) % damaged.size());
        // Raising and returning are both accepted, since a changed literal byte can still decode,
        // only to different data.
        try {
            LZ4DecodeBlock(damaged.data(), static_cast<uint32_t>(damaged.size()), out.data(),
                           static_cast<uint32_t>(out.size()), false);
        } catch (const tGeneralError&) {
        }
    }
}

TEST(LZ37Stream, BudgetedBlocksMatchTheWholeBlock) {
    TestMachine tm;
    tLZ37Stream stream(LZ4DefaultConfig(), 1000);
    // One stream serves all four inputs, so Begin must clear what the previous input left behind.
    for (const tBytes& in : {Mixed(30000), tBytes(1000, 0), Noise(12, 3), tBytes{}}) {
        stream.Begin(in);
        EXPECT_EQ(stream.Size(), 0u);
        // The block may be taken only when Add has reported the end.
        EXPECT_THROW(stream.Bytes(), tGeneralError);
        uint32_t pending = stream.Pending();
        int calls = 0;
        while (!stream.Add(1)) {
            // Each unfinished call must lower the pending amount; a call that made no progress
            // would keep this loop running for ever.
            EXPECT_LT(stream.Pending(), pending);
            pending = stream.Pending();
            calls++;
        }
        EXPECT_EQ(stream.Pending(), 0u);
        // Empty input gives no output at all here, unlike LZ4CompressBlock, which writes one zero
        // token for it.
        if (in.empty()) {
            EXPECT_EQ(stream.Size(), 0u);
            EXPECT_EQ(stream.Output(), nullptr);
            continue;
        }
        EXPECT_EQ(stream.Bytes(), Compress(in));
        EXPECT_EQ(stream.Size(), Compress(in).size());
        if (in.size() > 1000) {
            // With a budget of 1 the large input must take many calls, which shows that a single
            // call does not do all the work.
            EXPECT_GT(calls, 100);
        }
    }
    tLZ4Config optimal;
    optimal.mode = 1;
    // A stream refuses mode 1 when it is constructed, before any input is given.
    EXPECT_THROW(tLZ37Stream(optimal, 10), tGeneralError);
}

#ifdef QUORVEX_HAVE_LZ4REF
// Mixed data that ends in a long run of a short period and then a few more bytes, the shape of a
// map picture whose last rows are one terrain: its last match ends just before the block's end.
tBytes EndsInPeriod(size_t period, size_t run, size_t tail) {
    tBytes b = Mixed(20000);
    tBytes unit = Noise(period, 31);
    // The index is taken modulo the period, so the run repeats the same few noise bytes and
    // compresses to a long match.
    for (size_t i = 0; i < run; i++) b.push_back(unit[i % period]);
    tBytes end = Noise(tail, 32);
    b.insert(b.end(), end.begin(), end.end());
    return b;
}

TEST(LZ4, ReferenceBlocksDecode) {
    TestMachine tm;
    for (const tBytes& in : {tBytes{5}, Noise(70000, 4), tBytes(300000, 1), Mixed(1 << 20), EndsInPeriod(2, 60000, 5)}) {
        // With a buffer of the library's own bound, its compressors have room for any input of
        // this size.
        std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
        // Level 0 selects the fast compressor and 9 the high-compression one, which choose
        // different matches for the same data.
        for (int level : {0, 9}) {
            const char* src = reinterpret_cast<const char*>(in.data());
            int n = level == 0 ? LZ4_compress_default(src, packed.data(), static_cast<int>(in.size()),
                                                      static_cast<int>(packed.size()))
                               : LZ4_compress_HC(src, packed.data(), static_cast<int>(in.size()),
                                                 static_cast<int>(packed.size()), level);
            // The library returns 0 on failure, and the block below is cut to n bytes.
            ASSERT_GT(n, 0);
            tBytes block(packed.begin(), packed.begin() + n), back;
            LZ4DecodeSized(block, static_cast<uint32_t>(in.size()), back);
            EXPECT_EQ(back, in) << in.size() << " at level " << level;
        }
        // And the reference decoder reads our blocks.
        tBytes ours = Compress(in);
        std::vector<char> back(in.size());
        // The reference decoder returns the decoded length, or a negative number for a block it
        // rejects, so this one comparison covers both.
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(ours.data()), back.data(),
                                      static_cast<int>(ours.size()), static_cast<int>(back.size())),
                  static_cast<int>(in.size()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), reinterpret_cast<const char*>(in.data())));
    }
}
#endif

}  // namespace
