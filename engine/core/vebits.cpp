#include "engine/core/vebits.h"

#include <cstring>
#include <memory>

#include "engine/core/vedebug.h"

const tRicePair kRicePairs[kRicePairCount] = {
    {0, 2}, {0, 1}, {1, 2}, {0, 3}, {1, 1}, {1, 3}, {2, 1}, {0, 0}, {2, 2}, {2, 0}, {4, 1}, {2, 3},
    {1, 0}, {0, 4}, {1, 4}, {3, 1}, {5, 1}, {4, 0}, {3, 0}, {3, 2}, {2, 4}, {4, 2}, {3, 3}, {5, 0},
};

namespace {

// Rice(k) lookup of the next 8 bits: code length in the high byte, value in the low byte;
// 0 for bits that start no code of at most 8 bits, kEscape for eight one bits.
constexpr uint16_t kEscape = 0xFFFF;
uint16_t gRice[kMaxRiceK + 1][256];
bool gTablesBuilt = false;
std::unique_ptr<tMemoryStream> gBitsStream;

void BuildTables() {
    for (int k = 0; k <= kMaxRiceK; k++) {
        for (int bits = 0; bits < 256; bits++) {
            if (bits == 255) {
                gRice[k][bits] = kEscape;
                continue;
            }
            int q = 0;
            while ((bits >> q) & 1) q++;
            int len = q + 1 + k;
            if (len > 8) {
                gRice[k][bits] = 0;
                continue;
            }
            int low = (bits >> (q + 1)) & ((1 << k) - 1);
            gRice[k][bits] = static_cast<uint16_t>(len << 8 | ((q << k) | low));
        }
    }
    gTablesBuilt = true;
}

inline int32_t ZigZag(uint32_t u) { return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1); }

}  // namespace

tMemoryStream& BitsStream() {
    if (!gBitsStream) gBitsStream = std::make_unique<tMemoryStream>();
    return *gBitsStream;
}

void InitBits() {
    BuildTables();
    gBitsStream = std::make_unique<tMemoryStream>();
}

void DoneBits() { gBitsStream.reset(); }

void tBitReader::Init(tStream& s) {
    stream = dynamic_cast<tMemoryStream*>(&s);
    if (!stream) Error("Only memory streams supported for bit stream");
    if (!gTablesBuilt) BuildTables();
    bitsHeld = 0;
    bitBuffer = 0;
    padBits_ = 0;
}

void tBitReader::Attach() {
    if (!stream) Error("Only memory streams supported for bit stream");
    const uint8_t* data = stream->Data();
    cur_ = data + stream->Position();
    end_ = data + stream->Size();
}

void tBitReader::Detach() {
    stream->Seek(static_cast<uint32_t>(cur_ - stream->Data()));
    if (padBits_ > bitsHeld) RaiseValueError("Bit stream ends inside a block");
}

void tBitReader::Refill() {
    uint32_t word = 0;
    int real = 0;
    if (end_ - cur_ >= 2) {
        word = uint32_t(cur_[0]) | uint32_t(cur_[1]) << 8;
        cur_ += 2;
        real = 16;
    } else if (end_ - cur_ == 1) {
        word = cur_[0];
        cur_ += 1;
        real = 8;
    }
    // Past the end the reader takes zero bits, which always end a block, and the block then
    // fails on the count of them.
    bitBuffer |= word << bitsHeld;
    bitsHeld += 16;
    padBits_ += 16 - real;
}

uint32_t tBitReader::TakeBits(int n) {
    Ensure16();
    uint32_t v = bitBuffer & ((1u << n) - 1);
    Consume(n);
    return v;
}

uint32_t tBitReader::ReadRice(int k, bool& escaped) {
    Ensure16();
    uint16_t e = gRice[k][bitBuffer & 0xFF];
    if (e == kEscape) {
        escaped = true;
        uint32_t v = (bitBuffer >> 8) & 0xFF;
        Consume(16);
        return v;
    }
    if (e == 0) RaiseValueErrorF("Rice(%d) code longer than 8 bits", {k});
    escaped = false;
    Consume(e >> 8);
    return e & 0xFF;
}

uint32_t tBitReader::ReadUnary() {
    bool escaped;
    return ReadRice(0, escaped);
}

void tBitReader::CheckK(int k) {
    if (k > kMaxRiceK) RaiseValueErrorF("Tried to decode RLE with k=%d, but max of %d is supported", {k, kMaxRiceK});
}

void tBitReader::ReadPairs(int& valueK, int& runK) {
    Ensure16();
    if ((bitBuffer & 0xFF) == 0xFF) {
        Consume(8);
        valueK = static_cast<int>(ReadUnary());
        CheckK(valueK);
        runK = static_cast<int>(ReadUnary());
        CheckK(runK);
        return;
    }
    uint32_t u = ReadUnary();
    uint32_t index = u * 4 + TakeBits(2);
    if (index >= uint32_t(kRicePairCount))
        RaiseValueErrorF("Mode 0 parameter index %d is past the end of its %d-entry table",
                         {static_cast<int32_t>(index), kRicePairCount});
    valueK = kRicePairs[index].valueK;
    runK = kRicePairs[index].runK;
}

namespace {

// Keeps the stream's position on the next unread byte, also when a block fails.
struct tAttachment {
    tMemoryStream* s;
    const uint8_t*& cur;
    ~tAttachment() {
        if (s) s->Seek(static_cast<uint32_t>(cur - s->Data()));
    }
};

}  // namespace

int tBitReader::DecodeBlock(uint8_t* out, int32_t count, uint32_t allowedModes, bool isSigned) {
    Attach();
    tAttachment attach{stream, cur_};
    if (count < 0) count = 0;
    bool escaped;
    uint32_t m = ReadRice(0, escaped);
    int mode;
    int valueK = 1, runK = 0;
    bool shortForm = false;
    if (!escaped && m == 4) {
        mode = 0;
        shortForm = true;
    } else if (m > 3) {
        RaiseValueError("Invalid block type");
    } else {
        mode = static_cast<int>(m);
    }
    if (!((allowedModes >> mode) & 1)) RaiseValueErrorF("Bit mode %d is not allowed in this stream", {mode});

    switch (mode) {
        case 0: {
            if (!shortForm) ReadPairs(valueK, runK);
            std::memset(out, 0, static_cast<size_t>(count));
            int64_t p = 0;
            while (p < count) {
                Ensure16();
                uint32_t flag = bitBuffer & 1;
                Consume(1);
                if (flag) {
                    uint32_t c = ReadRice(runK, escaped);
                    p += c + 1;
                    if (p >= count) break;
                    if (escaped && c == 255) continue;
                }
                uint32_t u = (ReadRice(valueK, escaped) + 1) & 0xFF;
                out[p++] = static_cast<uint8_t>(isSigned ? ZigZag(u) : int32_t(u));
            }
            break;
        }
        case 1: std::memset(out, 0, static_cast<size_t>(count)); break;
        case 2: {
            int k = static_cast<int>(ReadUnary());
            CheckK(k);
            for (int32_t i = 0; i < count; i++) {
                uint32_t c = ReadRice(k, escaped);
                out[i] = static_cast<uint8_t>(isSigned ? ZigZag(c) : int32_t(c));
            }
            break;
        }
        default: {
            int w = static_cast<int>(ReadUnary());
            if (w > 8) RaiseValueErrorF("Packed width %d does not fit a byte segment", {w});
            if (w == 0) {
                std::memset(out, 0, static_cast<size_t>(count));
                break;
            }
            for (int32_t i = 0; i < count; i++) {
                uint32_t u = TakeBits(w);
                out[i] = static_cast<uint8_t>(isSigned ? ZigZag(u) : int32_t(u));
            }
            break;
        }
    }
    Detach();
    return mode;
}

void tBitReader::DecodeBlock16(uint16_t* out, int32_t count, uint32_t allowedModes, bool isSigned) {
    Attach();
    tAttachment attach{stream, cur_};
    if (count < 0) count = 0;
    bool escaped;
    uint32_t mode = ReadUnary();
    if (mode > 31 || !((allowedModes >> mode) & 1))
        RaiseValueErrorF("Bit mode %d is not allowed in this stream", {mode});
    if (mode > 3) RaiseValueError("Invalid block type");

    switch (mode) {
        case 0: {
            int valueK, runK;
            ReadPairs(valueK, runK);
            std::memset(out, 0, sizeof(uint16_t) * static_cast<size_t>(count));
            int64_t p = 0;
            while (p < count) {
                Ensure16();
                uint32_t flag = bitBuffer & 1;
                Consume(1);
                if (flag) {
                    uint32_t c = ReadRice(runK, escaped);
                    p += c + 1;
                    if (p >= count) break;
                    if (escaped && c == 255) continue;
                }
                uint32_t u = ReadRice(valueK, escaped) + 1;
                out[p++] = static_cast<uint16_t>(isSigned ? ZigZag(u) : int32_t(u));
            }
            break;
        }
        case 1: std::memset(out, 0, sizeof(uint16_t) * static_cast<size_t>(count)); break;
        case 2: {
            int k = static_cast<int>(ReadUnary());
            CheckK(k);
            for (int32_t i = 0; i < count; i++) {
                uint32_t c = ReadRice(k, escaped);
                out[i] = static_cast<uint16_t>(isSigned ? ZigZag(c) : int32_t(c));
            }
            break;
        }
        default: {
            int w = static_cast<int>(ReadUnary());
            if (w > 16) RaiseValueErrorF("Packed width %d does not fit a 16-bit value", {w});
            if (w == 0) {
                std::memset(out, 0, sizeof(uint16_t) * static_cast<size_t>(count));
                break;
            }
            for (int32_t i = 0; i < count; i++) {
                uint32_t u = TakeBits(w);
                out[i] = static_cast<uint16_t>(isSigned ? ZigZag(u) : int32_t(u));
            }
            break;
        }
    }
    Detach();
}

uint32_t tBitReader::ReadBits(int n) {
    Attach();
    tAttachment attach{stream, cur_};
    uint32_t v = TakeBits(n);
    Detach();
    return v;
}

void tBitReader::ReadPatchBlock(uint16_t* out, uint8_t* scratch, bool isSigned, int32_t count) {
    if (count <= 0) return;
    Attach();
    Ensure16();
    bool marked = (bitBuffer & 3) == 1;
    if (marked) Consume(2);
    {
        tAttachment attach{stream, cur_};
    }
    if (marked) {
        DecodeBlock16(out, count, kAllBitModes, isSigned);
        return;
    }
    uint8_t* high = scratch;
    uint8_t* low = scratch + count;
    DecodeBlock(high, count, kAllBitModes, false);
    DecodeBlock(low, count, kAllBitModes, false);
    for (int32_t i = 0; i < count; i++) {
        uint32_t v = uint32_t(high[i]) << 8 | low[i];
        out[i] = static_cast<uint16_t>(isSigned ? ZigZag(v) : int32_t(v));
    }
}
