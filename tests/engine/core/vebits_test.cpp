#include "engine/core/vebits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"
#include "tools/bitencoder.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// A stream of bits written as text, first bit first ("0110 1..."; blanks are ignored).
tBytes Bits(const std::string& text) {
    tBytes out;
    int n = 0;
    for (char c : text) {
        if (c == ' ') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(1 << (n % 8));
        n++;
    }
    return out;
}

std::string Byte(int v) {
    std::string s;
    for (int i = 0; i < 8; i++) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

struct Reader {
    tBytes data;
    tMemoryStream stream;
    tBitReader r;
    explicit Reader(const std::string& bits) : data(Bits(bits)), stream(data.data(), static_cast<uint32_t>(data.size())) {
        r.Init(stream);
    }
};

std::vector<int> Block8(const std::string& bits, int count, bool isSigned, int* mode = nullptr) {
    Reader rd(bits);
    std::vector<uint8_t> out(static_cast<size_t>(count), 0xEE);
    int m = rd.r.DecodeBlock(out.data(), count, kAllBitModes, isSigned);
    if (mode) *mode = m;
    std::vector<int> v;
    for (uint8_t b : out) v.push_back(isSigned ? int(static_cast<int8_t>(b)) : int(b));
    return v;
}

std::vector<int> Block16(const std::string& bits, int count, bool isSigned) {
    Reader rd(bits);
    std::vector<uint16_t> out(static_cast<size_t>(count), 0xEEEE);
    rd.r.DecodeBlock16(out.data(), count, kAllBitModes, isSigned);
    std::vector<int> v;
    for (uint16_t b : out) v.push_back(isSigned ? int(static_cast<int16_t>(b)) : int(b));
    return v;
}

TEST(BitReader, BlockCodesTable) {
    TestMachine tm;
    struct Case {
        const char* name;
        std::string bits;
        int count;
        bool isSigned;
        bool wide;
        std::vector<int> want;
    };
    const std::string pad = "0000000000000000";
    const std::vector<Case> cases = {
        // mode 2 (110), k = 0 (0): codes 0, 10, 110 and an escaped 200
        {"rice k0", "110 0  0 10 110 11111111" + Byte(200) + pad, 4, false, false, {0, 1, 2, 200}},
        {"signed rice", "110 0  1110" + pad, 1, true, false, {-2}},
        {"rice k2", "110 110  0 11 10 01" + pad, 2, false, false, {3, 6}},
        // mode 1 (10): zeros, nothing read
        {"zero block", "10", 3, false, false, {0, 0, 0}},
        // mode 3 (1110), width 3 (1110), 3-bit fields
        {"packed w3", "1110 1110  101 011 000" + pad, 3, false, false, {5, 6, 0}},
        {"packed w1 signed", "1110 10  1 0 1" + pad, 3, true, false, {-1, 0, -1}},
        {"packed w0", "1110 0" + pad, 2, false, false, {0, 0}},
        // mode 0 short form (11110): value k 1, run k 0; a run of 5 (flag 1, 11110), then a value
        // (Rice(1) of 2: 10 0 gives 3)
        {"run then value", "11110  1 11110  100" + pad, 6, false, false, {0, 0, 0, 0, 0, 3}},
        {"run past the end", "11110  1 11110" + pad, 3, false, false, {0, 0, 0}},
        // mode 0 via the table: index 7 (0,0) is Rice(2) 10 11; a flag 0 and a value 0 give 1
        {"table pair", "0 10 11  0 0  0 10" + pad, 2, false, false, {1, 2}},
        // explicit pair: eight ones, value k 2 (110), run k 0 (0)
        {"explicit pair", "0 11111111 110 0  0 000" + pad, 1, false, false, {1}},
        // escaped value 255 gives 0 in 8 bits and 256 in 16 bits
        {"escape 255", "11110  0 11111111" + Byte(255) + "0 000" + pad, 2, false, false, {0, 1}},
        {"escape 255 wide", "0 10 11  0 11111111" + Byte(255) + pad, 1, false, true, {256}},
        {"escape 255 wide signed", "0 10 11  0 11111111" + Byte(255) + pad, 1, true, true, {128}},
        // a run of 256 (escape 255) is followed by a flag
        {"run 256", "0 10 11  1 11111111" + Byte(255) + "1 10" + pad, 258, false, true,
         std::vector<int>(258, 0)},
        {"packed wide w12", "1110 11111111" + Byte(12) + "111111111111 000000000001" + pad, 2, false, true,
         {4095, 2048}},
        {"packed wide w0 signed", "1110 0" + pad, 2, true, true, {0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<int> got = c.wide ? Block16(c.bits, c.count, c.isSigned) : Block8(c.bits, c.count, c.isSigned);
        EXPECT_EQ(got, c.want) << c.name;
    }
    int mode = -1;
    Block8("11110 0 0" + pad, 1, false, &mode);
    EXPECT_EQ(mode, 0);
}

TEST(BitReader, BadStreamsRaise) {
    TestMachine tm;
    const std::string pad = "0000000000000000";
    struct Case {
        const char* name;
        std::string bits;
        bool wide;
        uint32_t allowed;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"unary mode 5", "111110" + pad, false, kAllBitModes, "Invalid block type"},
        {"escaped mode 4", "11111111" + Byte(4) + pad, false, kAllBitModes, "Invalid block type"},
        {"mode not allowed", "10" + pad, false, 1, "Bit mode 1 is not allowed in this stream"},
        {"short form is mode 0", "11110" + pad, false, 2, "Bit mode 0 is not allowed in this stream"},
        {"wide mode 4", "11110" + pad, true, kAllBitModes, "Bit mode 4 is not allowed in this stream"},
        {"wide mode 4 allowed", "11110" + pad, true, 31, "Invalid block type"},
        {"packed width 9", "1110 11111111" + Byte(9) + pad, false, kAllBitModes,
         "Packed width 9 does not fit a byte segment"},
        {"wide rice k 8", "110 11111111" + Byte(8) + pad, true, kAllBitModes,
         "Tried to decode RLE with k=8, but max of 7 is supported"},
        {"rice k 9", "110 11111111" + Byte(9) + pad, false, kAllBitModes,
         "Tried to decode RLE with k=9, but max of 7 is supported"},
        {"explicit k 8", "0 11111111 11111111" + Byte(8) + pad, false, kAllBitModes,
         "Tried to decode RLE with k=8, but max of 7 is supported"},
        {"pair index 24", "0 1111110 00" + pad, false, kAllBitModes,
         "Mode 0 parameter index 24 is past the end of its 24-entry table"},
        {"stream ends inside", "110 0 0", false, kAllBitModes, "Bit stream ends inside a block"},
    };
    for (const auto& c : cases) {
        Reader rd(c.bits);
        std::vector<uint16_t> out(400);
        std::string err = ErrorOf([&] {
            if (c.wide) rd.r.DecodeBlock16(out.data(), 400, c.allowed, false);
            else rd.r.DecodeBlock(reinterpret_cast<uint8_t*>(out.data()), 400, c.allowed, false);
        });
        EXPECT_EQ(err, c.want) << c.name;
    }
    tBytes data(4);
    struct tOther : tStream {
        void Read(void*, uint32_t) override {}
        void Write(const void*, uint32_t) override {}
    } other;
    tBitReader r;
    EXPECT_EQ(ErrorOf([&] { r.Init(other); }), "Only memory streams supported for bit stream");
}

TEST(BitReader, PatchBlockForms) {
    TestMachine tm;
    // 1, 0 marks a DecodeBlock16 block: mode 3, width 9 (escaped), one field.
    {
        Reader rd("10 1110 11111111" + Byte(9) + "111111111" + "0000000000000000");
        uint16_t out[1];
        uint8_t scratch[2];
        rd.r.ReadPatchBlock(out, scratch, false, 1);
        EXPECT_EQ(out[0], 511);
    }
    // Otherwise a block of high bytes (mode 2, k 0: value 1) and one of low bytes (packed w2).
    {
        Reader rd("110 0 10   1110 110 11" + std::string(16, '0'));
        uint16_t out[1];
        uint8_t scratch[2];
        rd.r.ReadPatchBlock(out, scratch, false, 1);
        EXPECT_EQ(out[0], 256 + 3);
    }
    {
        Reader rd("110 0 10   1110 110 11" + std::string(16, '0'));
        uint16_t out[1];
        uint8_t scratch[2];
        rd.r.ReadPatchBlock(out, scratch, true, 1);
        EXPECT_EQ(static_cast<int16_t>(out[0]), -130);  // zigzag of 259
    }
    Reader empty("");
    empty.r.ReadPatchBlock(nullptr, nullptr, false, 0);
}

TEST(BitReader, StreamPositionFollowsTheBits) {
    TestMachine tm;
    // Two zero blocks (10 10) then a byte-aligned tail: after the blocks the reader holds the
    // unread bits, and the stream stands at the next unread 16-bit word.
    Reader rd("10 10 0000" + Byte(0x5A) + Byte(0xA5) + Byte(0x11));
    uint8_t out[2];
    rd.r.DecodeBlock(out, 2, kAllBitModes, false);
    rd.r.DecodeBlock(out, 2, kAllBitModes, false);
    EXPECT_EQ(rd.stream.Position(), 4u);
    EXPECT_EQ(rd.r.bitsHeld, 28);
}

// The aligned block decoder reads every block as the block reader does: the same values, the
// same bits, the same refusals; for blocks of every mode the encoder makes and for random bytes.
TEST(BitReader, AlignedBlocksMatchTheBlockReader) {
    TestMachine tm;
    uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int compared = 0, refused = 0;
    for (int round = 0; round < 6000; round++) {
        std::vector<uint8_t> bytes(kAlignedBlockMargin + 64, 0);
        int32_t count = round % 3 == 0 ? 64 : (round % 3 == 1 ? 48 : 16);
        if (round % 2 == 0) {
            // A block the encoder makes from values of a random shape, in a random set of modes.
            uint8_t values[64] = {};
            uint32_t shape = next() >> 28, spread = 1 + (next() >> 29) * 37;
            for (int i = 0; i < count; i++) {
                uint32_t r = next() >> 8;
                values[i] = shape < 6 ? 0 : static_cast<uint8_t>((r % 3 == 0 || shape > 11) ? r % spread - spread / 2 : 0);
            }
            uint32_t modes = 1 + (next() >> 28);  // 1..15
            tBitWriter w;
            try {
                EncodeBlock(w, values, count, modes, true);
            } catch (const Exception&) {
                w = tBitWriter();
                EncodeBlock(w, values, count, kAllBitModes, true);
            }
            std::copy(w.Bytes().begin(), w.Bytes().end(), bytes.begin());
        } else {
            for (size_t i = 0; i < 40; i++) bytes[i] = static_cast<uint8_t>(next() >> 24);
        }
        uint8_t fast[64] = {}, slow[64] = {};
        std::string fastError, slowError;
        int64_t fastBits = -1, slowBits = -1;
        try {
            fastBits = DecodeAlignedBlock(bytes.data(), fast, count, true);
        } catch (const Exception& e) {
            fastError = e.Message();
        }
        try {
            tMemoryStream s(bytes.data(), static_cast<uint32_t>(bytes.size()));
            tBitReader r;
            r.Init(s);
            r.DecodeBlock(slow, count, kAllBitModes, true);
            slowBits = int64_t(s.Position()) * 8 - r.bitsHeld;
        } catch (const Exception& e) {
            slowError = e.Message();
        }
        ASSERT_EQ(fastError, slowError) << "round " << round;
        ASSERT_EQ(fastBits, slowBits) << "round " << round;
        if (slowError.empty()) {
            ASSERT_EQ(std::memcmp(fast, slow, size_t(count)), 0) << "round " << round;
        }
        compared++;
        refused += !slowError.empty();
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, compared);

    // The longest blocks of 64 values, every value escaped, end well inside the margin the fast
    // path reads ahead (the sanitizer build checks that nothing past the buffer is read).
    for (uint32_t modes : {1u, 4u}) {
        uint8_t values[64];
        for (int i = 0; i < 64; i++) values[i] = static_cast<uint8_t>(i % 2 ? 127 : -128);
        tBitWriter w;
        EncodeBlock(w, values, 64, modes, true);
        std::vector<uint8_t> bytes = w.Bytes();
        ASSERT_LE(bytes.size(), 143u) << "modes " << modes;
        bytes.resize(kAlignedBlockMargin, 0);
        uint8_t fast[64] = {};
        EXPECT_EQ(DecodeAlignedBlock(bytes.data(), fast, 64, true), int64_t(w.BitCount())) << "modes " << modes;
        EXPECT_EQ(std::memcmp(fast, values, 64), 0) << "modes " << modes;
    }
}

}  // namespace
