/*
 * Computes MD5 digests from data that may arrive in pieces. MD5Init sets the four chaining words,
 * MD5Update gathers bytes into 64-byte blocks and hands whole ones to Transform, and MD5Final
 * pads, appends the bit count and writes the words out. The context carries the state between
 * calls, so MD5Init must come first and MD5Final last. MD5OfText runs that sequence for one
 * string, and MD5Hex turns a digest into text.
 */
#include "engine/core/vemd5.h"

#include <cstring>

namespace {

// s must be 1..31: with 0 the right shift would be by 32, which C++ leaves undefined.
// Rol(0x80000001, 4) gives 0x00000018.
inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t Word(const uint8_t* p, int i) {
    uint32_t w;
    // Copied rather than read through a cast pointer, since p may point into caller data of no
    // particular alignment.
    std::memcpy(&w, p + 4 * i, 4);  // the target is little-endian, as the digest's words are
    return w;
}

// Picks bits of y where x has a 1 and bits of z where it has a 0, without needing a NOT. With x =
// 1100, y = 1010, z = 0101 the result is 1001.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the chooser: bits of x where z has a 1, bits of y elsewhere.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two bare statements and names a and b more than once, so the arguments must be plain
// variables and a use under an if needs braces.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = Rol(a, s) + b;

// Runs the compression function over n whole 64-byte blocks.
void Transform(tMD5Context& ctx, const uint8_t* p, size_t n) {
    uint32_t a = ctx.a, b = ctx.b, c = ctx.c, d = ctx.d;
    for (; n > 0; n--, p += 64) {
        const uint32_t x0 = Word(p, 0), x1 = Word(p, 1), x2 = Word(p, 2), x3 = Word(p, 3);
        const uint32_t x4 = Word(p, 4), x5 = Word(p, 5), x6 = Word(p, 6), x7 = Word(p, 7);
        const uint32_t x8 = Word(p, 8), x9 = Word(p, 9), x10 = Word(p, 10), x11 = Word(p, 11);
        const uint32_t x12 = Word(p, 12), x13 = Word(p, 13), x14 = Word(p, 14), x15 = Word(p, 15);
        // The state before the block. It is added back after the 64 steps, which makes each
        // block's result depend on all the blocks before it.
        const uint32_t sa = a, sb = b, sc = c, sd = d;

        // The roles of a, b, c and d move round by one place per step instead of the values being
        // copied between variables. Each step reads what the one before it wrote, so neither the
        // order nor the arguments can be rearranged.
        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21)

        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    // Stored only after the last block; the loop works on local copies, and the next call goes on
    // from here.
    ctx.a = a;
    ctx.b = b;
    ctx.c = c;
    ctx.d = d;
}

void PutWord(uint8_t* p, uint32_t v) {
    // Lowest byte first, whatever the machine's byte order: 0x67452301 becomes 01 23 45 67.
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void MD5Init(tMD5Context& ctx) {
    ctx.a = 0x67452301;
    ctx.b = 0xefcdab89;
    ctx.c = 0x98badcfe;
    ctx.d = 0x10325476;
    std::memset(ctx.block, 0, sizeof ctx.block);
    ctx.waiting = 0;
    ctx.total = 0;
}

void MD5Update(tMD5Context& ctx, const void* data, int64_t count) {
    // Must come before the cast to size_t, which would turn a negative count into a huge one.
    if (count <= 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t n = static_cast<size_t>(count);
    ctx.total += n;
    // Bytes left from an earlier call come first in the stream, so the block they started is
    // filled before new data is hashed directly. With 60 waiting and 10 new bytes, 4 complete the
    // block and 6 go on to the code below.
    if (ctx.waiting > 0) {
        size_t room = 64 - static_cast<size_t>(ctx.waiting);
        size_t take = n < room ? n : room;
        std::memcpy(ctx.block + ctx.waiting, p, take);
        ctx.waiting += static_cast<int32_t>(take);
        p += take;
        n -= take;
        // The block is still not full, so all the input has been taken and there is nothing to
        // hash yet.
        if (ctx.waiting < 64) return;
        Transform(ctx, ctx.block, 1);
        ctx.waiting = 0;
    }
    if (n >= 64) {
        // Whole blocks are hashed straight from the caller's memory. Of 200 bytes, 3 blocks take
        // 192 and 8 remain.
        Transform(ctx, p, n / 64);
        p += n & ~size_t(63);
        n &= 63;
    }
    if (n > 0) {
        // No bytes are waiting at this point, so the rest, 1 to 63 bytes, can start at the front
        // of the block.
        std::memcpy(ctx.block, p, n);
        ctx.waiting = static_cast<int32_t>(n);
    }
}

void MD5Final(tMD5Context& ctx, tMD5Digest& digest) {
    // Taken before the padding, because the MD5Update calls below add the padding to total as
    // well.
    uint64_t bits = ctx.total * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the length. At least one byte is
    // needed for the 0x80, so 55 waiting bytes get 1, but 56 get 64 and spill into another block.
    size_t padLen = (ctx.waiting < 56 ? 56 : 120) - static_cast<size_t>(ctx.waiting);
    uint8_t length[8];
    for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    uint64_t total = ctx.total;
    MD5Update(ctx, pad, static_cast<int64_t>(padLen));
    MD5Update(ctx, length, 8);
    // Puts back the count of message bytes. The chaining words stay changed, so more data or a
    // second MD5Final needs MD5Init first.
    ctx.total = total;
    PutWord(digest.data(), ctx.a);
    PutWord(digest.data() + 4, ctx.b);
    PutWord(digest.data() + 8, ctx.c);
    PutWord(digest.data() + 12, ctx.d);
}

void MD5OfText(const std::string& text, tMD5Digest& digest) {
    tMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, text.data(), static_cast<int64_t>(text.size()));
    MD5Final(ctx, digest);
}

std::string MD5Hex(const tMD5Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(32, '0');
    for (int i = 0; i < 16; i++) {
        // The high half of the byte comes first: 0x3F becomes "3f".
        s[static_cast<size_t>(2 * i)] = kDigits[digest[static_cast<size_t>(i)] >> 4];
        s[static_cast<size_t>(2 * i + 1)] = kDigits[digest[static_cast<size_t>(i)] & 15];
    }
    return s;
}
