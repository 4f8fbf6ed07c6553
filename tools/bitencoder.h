// The bit-block encoder: the inverse of the game's block readers (DecodeBlock, DecodeBlock16,
// ReadPatchBlock). Each block is coded in the allowed mode, and with the parameters, that give
// the fewest bits. The picture and sound encoders write their residuals through it.
#pragma once
#include <cstdint>

#include "engine/core/veutils.h"

// Bits least significant first, byte after byte, as the bit reader takes them.
class tBitWriter {
public:
    void Put(uint32_t bits, int n);
    // Rice(0) with the escape: up to seven one bits and a zero, else eight ones and the byte.
    void PutUnary(uint32_t q);
    // Rice(k) when the code fits 8 bits, else the escape and the byte (v at most 255).
    void PutRice(uint32_t v, int k);
    void Append(const tBitWriter& other);
    uint64_t BitCount() const { return bits_; }
    // The bits so far, the last byte filled up with zero bits.
    const tBytes& Bytes() const { return bytes_; }

private:
    tBytes bytes_;
    uint64_t bits_ = 0;
};

// Code length of v in Rice(k), the escape included.
int RiceBits(uint32_t v, int k);

// One block of count 8-bit values (signed ones as two's complement); returns the mode used.
int EncodeBlock(tBitWriter& out, const uint8_t* values, int32_t count, uint32_t allowedModes, bool isSigned);
// One block of count 16-bit values; raises when no allowed mode can code them.
int EncodeBlock16(tBitWriter& out, const uint16_t* values, int32_t count, uint32_t allowedModes, bool isSigned);
// One 16-bit block in the shorter of ReadPatchBlock's two forms.
void WritePatchBlock(tBitWriter& out, const uint16_t* values, int32_t count, bool isSigned);
