/*
 * Checks the MD5 code against published digests and against itself with the input cut into pieces.
 * A digest is built by Init, any number of Updates and one Final, and Digest runs that sequence
 * with a chosen piece size. The result must not depend on where the cuts fall.
 */
#include "engine/core/vemd5.h"

#include <gtest/gtest.h>

namespace {

struct Md5Case {
    std::string text;
    const char* hex;
};

// The test suite of RFC 1321.
const Md5Case kRfcCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The piece size must be above zero or the loop would not advance. Empty text makes no Update call
// at all, so Final must work straight after Init.
std::string Digest(const std::string& text, size_t piece) {
    tMD5Context ctx;
    MD5Init(ctx);
    for (size_t at = 0; at < text.size(); at += piece)
        MD5Update(ctx, text.data() + at, static_cast<int64_t>(std::min(piece, text.size() - at)));
    tMD5Digest d;
    MD5Final(ctx, d);
    return MD5Hex(d);
}

TEST(MD5, RfcVectorsWholeAndInPieces) {
    for (const auto& c : kRfcCases) {
        tMD5Digest d;
        MD5OfText(c.text, d);
        EXPECT_EQ(MD5Hex(d), c.hex) << c.text;
        // 63, 64 and 65 lie on both sides of the 64-byte block, so cuts fall before, on and after
        // its edge.
        for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(Digest(c.text, piece), c.hex) << c.text << " in " << piece;
    }
}

TEST(MD5, PiecesAcrossBlockAndPaddingEdges) {
    // Lengths around the 56-byte padding limit and whole blocks, fed whole and in pieces.
    std::string data;
    for (int i = 0; i < 300; i++) data += static_cast<char>(i * 7 + 3);
    for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
        std::string part = data.substr(0, len);
        // A piece longer than the text feeds it in a single call.
        std::string whole = Digest(part, part.size() + 1);
        for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(Digest(part, piece), whole) << len << "/" << piece;
    }
    tMD5Context ctx;
    MD5Init(ctx);
    // Lengths of zero and below add nothing, so the digest is that of empty input.
    MD5Update(ctx, "abc", 0);
    MD5Update(ctx, "abc", -5);
    tMD5Digest d;
    MD5Final(ctx, d);
    EXPECT_EQ(MD5Hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
