// The MD5 digest (RFC 1321): file fingerprints, the high-score file's integrity digest and the
// network compatibility digest.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct tMD5Context {
    uint32_t a, b, c, d;
    uint8_t block[64];
    int32_t waiting;  // bytes in block, 0..63 between calls
    uint64_t total;   // bytes fed
};

// A, B, C, D, each little-endian (RFC 1321 order).
using tMD5Digest = std::array<uint8_t, 16>;

void MD5Init(tMD5Context& ctx);
// A count at or below 0 does nothing.
void MD5Update(tMD5Context& ctx, const void* data, int64_t count);
// Pads and writes the digest; the context is left as it was after the padding.
void MD5Final(tMD5Context& ctx, tMD5Digest& digest);
void MD5OfText(const std::string& text, tMD5Digest& digest);
// 32 lower-case hexadecimal digits, byte 0 first, high nibble first.
std::string MD5Hex(const tMD5Digest& digest);
