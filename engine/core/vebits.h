// The entropy decoder behind the P37 picture residuals and the LA37 sound residuals: a bit
// reader over a memory stream (least significant bit first) and three block readers. Each block
// opens with a header that chooses its mode: zero runs mixed with Rice-coded values (0), all
// zeros (1), plain Rice codes (2) or fixed-width fields (3). Codes are unary and Rice codes of
// at most 8 bits, with an escape of eight one bits followed by the byte itself.
#pragma once
#include <cstdint>

#include "engine/core/vestream.h"

// Mode-0 parameter pairs (value k, run k) chosen by a block's table index.
struct tRicePair {
    uint8_t valueK, runK;
};
inline constexpr int kRicePairCount = 24;
extern const tRicePair kRicePairs[kRicePairCount];
inline constexpr int kMaxRiceK = 7;
inline constexpr uint32_t kAllBitModes = 15;

class tBitReader {
    friend struct tReaderBits;  // the block decoders' view of the buffer

public:
    int32_t bitsHeld = 0;
    uint32_t bitBuffer = 0;  // the next bits in its low end
    tMemoryStream* stream = nullptr;

    // The reader starts empty at the stream's position.
    void Init(tStream& s);
    // One block of count 8-bit values (signed ones as two's complement); returns its mode.
    int DecodeBlock(uint8_t* out, int32_t count, uint32_t allowedModes, bool isSigned);
    // One block of count 16-bit values (signed ones as two's complement).
    void DecodeBlock16(uint16_t* out, int32_t count, uint32_t allowedModes, bool isSigned);
    // A 16-bit block in either form: a marked DecodeBlock16 block, or a block of high bytes and
    // a block of low bytes (scratch holds 2 x count bytes).
    void ReadPatchBlock(uint16_t* out, uint8_t* scratch, bool isSigned, int32_t count);
    // n raw bits (1 to 16), the first bit in the low end: the fields between a stream's blocks.
    uint32_t ReadBits(int n);

private:
    void Attach();
    void Detach();
    void Refill();
    void Ensure16() {
        if (bitsHeld <= 16) Refill();
    }
    void Consume(int n) {
        bitBuffer >>= n;
        bitsHeld -= n;
    }
    uint32_t TakeBits(int n);

    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    int32_t padBits_ = 0;  // zero bits past the stream's end at the top of the buffer
};

// One block of count 8-bit values by DecodeBlock's rules, every mode allowed, read from data on a
// byte boundary through a 64-bit buffer with lookup tables for whole headers and mode-0 items.
// It reads ahead unchecked: kAlignedBlockMargin bytes must follow data (a block of at most 64
// values takes at most 143 bytes, damaged or not, and the buffer reads 16 past what it used).
// Returns the bits the block took; nearer the end of its data a caller uses tBitReader, which
// stops there.
inline constexpr uint32_t kAlignedBlockMargin = 256;
int64_t DecodeAlignedBlock(const uint8_t* data, uint8_t* out, int32_t count, bool isSigned);

// The shared stream that decoders wrap their data in; made by InitBits.
tMemoryStream& BitsStream();

// Unit start of veBits: the lookup tables and the shared stream; DoneBits frees the stream.
void InitBits();
void DoneBits();
