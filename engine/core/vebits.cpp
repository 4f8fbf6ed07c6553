#include "engine/core/vebits.h"

#include <cstring>
#include <memory>

#include "engine/core/vedebug.h"

const tRicePair kRicePairs[kRicePairCount] = {
    {0, 2}, {0, 1}, {1, 2}, {0, 3}, {1, 1}, {1, 3}, {2, 1}, {0, 0}, {2, 2}, {2, 0}, {4, 1}, {2, 3},
    {1, 0}, {0, 4}, {1, 4}, {3, 1}, {5, 1}, {4, 0}, {3, 0}, {3, 2}, {2, 4}, {4, 2}, {3, 3}, {5, 0},
};

namespace {

// ---- the lookup tables, built once ----

// Rice(k) lookup of the next 8 bits: code length in the high byte, value in the low byte;
// 0 for bits that start no code of at most 8 bits, kEscape for eight one bits.
constexpr uint16_t kEscape = 0xFFFF;
uint16_t gRice[kMaxRiceK + 1][256];
// The byte maps of 8-bit blocks: an unsigned value as itself, or as the signed value it stands for.
uint8_t gIdentity[256];
uint8_t gZigZag[256];

// Block headers decoded at once from the next 12 bits: the mode, the bits of the header with its
// parameters, and the parameters (mode 0: value k and run k; 2: k; 3: the width). Escapes,
// explicit mode-0 parameters and faults take the bit-by-bit way (kHeaderSlow).
struct tBlockHeader {
    uint8_t mode, bits, a, b;
};
constexpr int kHeaderBits = 12;
constexpr uint8_t kHeaderSlow = 0xFF;
tBlockHeader gHeaders[1 << kHeaderBits];

bool gTablesBuilt = false;
std::unique_ptr<tMemoryStream> gBitsStream;

int OnesFrom(uint32_t v, int at) {
    int q = 0;
    while (at + q < 32 && ((v >> (at + q)) & 1)) q++;
    return q;
}

void BuildHeaders() {
    for (uint32_t v = 0; v < (1u << kHeaderBits); v++) {
        tBlockHeader h{kHeaderSlow, 0, 0, 0};
        int q = OnesFrom(v, 0);
        if (q == 0) {
            int u = OnesFrom(v, 1);
            int bits = 1 + u + 1 + 2;
            uint32_t index = 4u * u + ((v >> (2 + u)) & 3);
            // Eight ones after the mode bit are the explicit form; more than 12 bits do not fit.
            if (u < 8 && bits <= kHeaderBits && index < uint32_t(kRicePairCount))
                h = tBlockHeader{0, static_cast<uint8_t>(bits), kRicePairs[index].valueK, kRicePairs[index].runK};
        } else if (q == 1) {
            h = tBlockHeader{1, 2, 0, 0};
        } else if (q == 2 || q == 3) {
            int k = OnesFrom(v, q + 1);
            int bits = q + 1 + k + 1;
            if (k < 8 && bits <= kHeaderBits)
                h = tBlockHeader{static_cast<uint8_t>(q), static_cast<uint8_t>(bits), static_cast<uint8_t>(k), 0};
        } else if (q == 4) {
            h = tBlockHeader{0, 5, 1, 0};
        }
        gHeaders[v] = h;
    }
}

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
    for (int u = 0; u < 256; u++) {
        gIdentity[u] = static_cast<uint8_t>(u);
        gZigZag[u] = static_cast<uint8_t>((u >> 1) ^ -(u & 1));
    }
    BuildHeaders();
    gTablesBuilt = true;
}

// Mode 0 decoded an item at a time from the next 12 bits: a flag and a value, or a flag, a run
// and the value after it, when the codes fit (no escape). total 0: take the item bit by bit.
struct tMode0Item {
    uint8_t total;    // bits of the whole item
    uint8_t runBits;  // bits of the flag and the run (the block may end after them)
    uint8_t skip;     // zeros before the value (the run), 0 after a clear flag
    uint8_t value;    // c + 1 of the value's code, modulo 256
};
constexpr int kMode0Bits = 12;
std::unique_ptr<tMode0Item[]> gMode0[kMaxRiceK + 1][kMaxRiceK + 1];

const tMode0Item* Mode0Table(int valueK, int runK) {
    std::unique_ptr<tMode0Item[]>& t = gMode0[valueK][runK];
    if (t) return t.get();
    t.reset(new tMode0Item[1 << kMode0Bits]());
    for (uint32_t b = 0; b < (1u << kMode0Bits); b++) {
        uint32_t used = 1, skip = 0;
        if (b & 1) {
            uint16_t e = gRice[runK][(b >> 1) & 0xFF];
            if (e == 0 || e == kEscape) continue;
            used += e >> 8;
            skip = (e & 0xFF) + 1;
        }
        uint32_t runBits = used;
        if (used + 8 > 32) continue;
        uint16_t e = gRice[valueK][(b >> used) & 0xFF];
        if (e == 0 || e == kEscape) continue;
        used += e >> 8;
        if (used > kMode0Bits) continue;
        t[b] = tMode0Item{static_cast<uint8_t>(used), static_cast<uint8_t>(runBits), static_cast<uint8_t>(skip),
                          static_cast<uint8_t>(((e & 0xFF) + 1) & 0xFF)};
    }
    return t.get();
}

// Mode 0 with long value codes (value k 4 and up, where a triple lookup seldom finds a second
// item), an item at a time from the next 12 bits, escaped values included: the item's bits, the
// zeros before its value, and the value through the block's byte map, or for an escaped value
// the place of its byte (0: not escaped). total 0: take the item bit by bit.
struct tLongItem {
    uint8_t total, skip, value, escapedAt;
};
constexpr int kLongItemBits = 12;
std::unique_ptr<tLongItem[]> gLongItems[2][kMaxRiceK + 1][kMaxRiceK + 1];

const tLongItem* LongItemTable(int valueK, int runK, bool isSigned) {
    std::unique_ptr<tLongItem[]>& t = gLongItems[isSigned][valueK][runK];
    if (t) return t.get();
    const uint8_t* map = isSigned ? gZigZag : gIdentity;
    t.reset(new tLongItem[1 << kLongItemBits]());
    for (uint32_t b = 0; b < (1u << kLongItemBits); b++) {
        uint32_t used = 1, skip = 0;
        if (b & 1) {
            uint16_t e = gRice[runK][(b >> 1) & 0xFF];
            if (e == 0 || e == kEscape) continue;
            used += e >> 8;
            skip = (e & 0xFF) + 1;
        }
        // Bits past the index read as zeros: a code that would need them is too long here, and
        // eight ones of an escape lie inside.
        uint16_t e = gRice[valueK][(b >> used) & 0xFF];
        if (e == kEscape) {
            t[b] = tLongItem{static_cast<uint8_t>(used + 16), static_cast<uint8_t>(skip), 0,
                             static_cast<uint8_t>(used + 8)};
            continue;
        }
        if (e == 0 || used + (e >> 8) > uint32_t(kLongItemBits)) continue;
        t[b] = tLongItem{static_cast<uint8_t>(used + (e >> 8)), static_cast<uint8_t>(skip),
                         map[((e & 0xFF) + 1) & 0xFF], 0};
    }
    return t.get();
}

// Up to three mode-0 items from the next 10 bits, each value through the block's byte map,
// packed in a 64-bit word: bits 0-3 the bits of all of them (0: take items one at a time), 4-9
// where the block goes on after the last value, 10-15, 16-21 and 22-27 where the values lie,
// 28-31 and 56-59 the bits of the first item and of the first two, 32-39, 40-47 and 48-55 the
// values. Past the last item, the places, values and bits repeat the last one's. Near the end of
// a block the first one or two items are taken when the rest would pass it. Ten bits keep the
// tables of a picture that uses many parameter pairs in the caches.
constexpr int kTripleBits = 10;
std::unique_ptr<uint64_t[]> gMode0Triples[2][kMaxRiceK + 1][kMaxRiceK + 1];

const uint64_t* Mode0TripleTable(int valueK, int runK, bool isSigned) {
    std::unique_ptr<uint64_t[]>& t = gMode0Triples[isSigned][valueK][runK];
    if (t) return t.get();
    const tMode0Item* single = Mode0Table(valueK, runK);
    const uint8_t* map = isSigned ? gZigZag : gIdentity;
    t.reset(new uint64_t[1 << kTripleBits]());
    for (uint32_t b = 0; b < (1u << kTripleBits); b++) {
        uint32_t used = 0, at = 0, n = 0, bitsAfter[3] = {0, 0, 0};
        uint64_t places = 0, values = 0;
        while (n < 3) {
            const tMode0Item& it = single[(b >> used) & ((1u << kMode0Bits) - 1)];  // zeros past the index
            if (!it.total || used + it.total > uint32_t(kTripleBits) || at + it.skip > 62) break;
            at += it.skip;
            places |= uint64_t(at) << (6 * n);
            values |= uint64_t(map[it.value]) << (8 * n);
            at++;
            used += it.total;
            bitsAfter[n] = used;
            n++;
        }
        if (!n) continue;
        for (uint32_t k = n; k < 3; k++) {
            places |= ((places >> (6 * (n - 1))) & 63) << (6 * k);
            values |= ((values >> (8 * (n - 1))) & 255) << (8 * k);
            bitsAfter[k] = used;
        }
        t[b] = used | uint64_t(at) << 4 | places << 10 | uint64_t(bitsAfter[0]) << 28 | values << 32 |
               uint64_t(bitsAfter[1]) << 56;
    }
    return t.get();
}

// Mode 2 decoded up to three values at a time from the next 12 bits, each through the block's
// byte map, packed in a word: bits 0-3 the bits they take (0: take the next value on its own),
// 4-5 how many, 8-15, 16-23 and 24-31 the values (0 past the last).
constexpr int kRiceRunBits = 12;
std::unique_ptr<uint32_t[]> gRiceRuns[2][kMaxRiceK + 1];

const uint32_t* RiceRunTable(int k, bool isSigned) {
    std::unique_ptr<uint32_t[]>& t = gRiceRuns[isSigned][k];
    if (t) return t.get();
    t.reset(new uint32_t[1 << kRiceRunBits]());
    const uint8_t* map = isSigned ? gZigZag : gIdentity;
    for (uint32_t b = 0; b < (1u << kRiceRunBits); b++) {
        uint32_t used = 0, n = 0, values = 0;
        while (n < 3) {
            uint16_t e = gRice[k][(b >> used) & 0xFF];
            if (e == 0 || e == kEscape || used + (e >> 8) > kRiceRunBits) break;
            values |= uint32_t(map[e & 0xFF]) << (8 * n);
            used += e >> 8;
            n++;
        }
        if (n) t[b] = used | n << 4 | values << 8;
    }
    return t.get();
}

inline int32_t ZigZag(uint32_t u) { return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1); }

}  // namespace

// ---- the bit sources of the block decoder ----

// The block reader's buffer: 32 bits over the stream, 16 refilled whenever 16 or fewer are held,
// zero bits past the stream's end.
struct tReaderBits {
    static constexpr bool kWide = false;
    tBitReader& r;
    uint32_t Peek() const { return r.bitBuffer; }
    void Need(int) { r.Ensure16(); }  // every read of the decoder takes at most 16 bits
    void Consume(int n) { r.Consume(n); }
};

namespace {

// A 64-bit buffer over bytes known to be there: every refill leaves 56 to 63 bits.
struct tWideBits {
    static constexpr bool kWide = true;
    const uint8_t* start;
    const uint8_t* p;
    uint64_t buf = 0;
    int bits = 0;

    explicit tWideBits(const uint8_t* data) : start(data), p(data) { Refill(); }
    void Refill() {
        uint64_t w;
        std::memcpy(&w, p, 8);
        buf |= w << bits;
        p += (63 - bits) >> 3;
        bits |= 56;
    }
    uint64_t Peek() const { return buf; }
    void Need(int n) {
        if (bits < n) Refill();
    }
    void Consume(int n) {
        buf >>= n;
        bits -= n;
    }
    int64_t Used() const { return (p - start) * 8 - bits; }
};

// ---- the block decoder: one template for both sources and both value widths ----

// The pieces below inline into the block decoder, so that the wide source's buffer stays in
// registers: a source whose address escaped would be reloaded after every store into the
// block's bytes.

// A Rice(k) code or an escape; the source holds at least 16 bits.
template <class Bits>
[[gnu::always_inline]] inline uint32_t Rice(Bits& b, int k, bool& escaped) {
    uint16_t e = gRice[k][b.Peek() & 0xFF];
    if (e == kEscape) {
        escaped = true;
        uint32_t v = static_cast<uint32_t>((b.Peek() >> 8) & 0xFF);
        b.Consume(16);
        return v;
    }
    if (e == 0) RaiseValueErrorF("Rice(%d) code longer than 8 bits", {k});
    escaped = false;
    b.Consume(e >> 8);
    return e & 0xFF;
}

template <class Bits>
[[gnu::always_inline]] inline uint32_t Unary(Bits& b) {
    bool escaped;
    b.Need(16);
    return Rice(b, 0, escaped);
}

template <class Bits>
[[gnu::always_inline]] inline uint32_t Take(Bits& b, int n) {
    b.Need(n);
    uint32_t v = static_cast<uint32_t>(b.Peek() & ((1u << n) - 1));
    b.Consume(n);
    return v;
}

void CheckK(uint32_t k) {
    if (k > uint32_t(kMaxRiceK))
        RaiseValueErrorF("Tried to decode RLE with k=%d, but max of %d is supported", {k, kMaxRiceK});
}

// Mode 0's parameters: explicit (eight one bits, then two unary numbers) or a pair table index.
template <class Bits>
[[gnu::always_inline]] inline void ReadPairs(Bits& b, int& valueK, int& runK) {
    b.Need(16);
    if ((b.Peek() & 0xFF) == 0xFF) {
        b.Consume(8);
        uint32_t vk = Unary(b);
        CheckK(vk);
        uint32_t rk = Unary(b);
        CheckK(rk);
        valueK = static_cast<int>(vk);
        runK = static_cast<int>(rk);
        return;
    }
    uint32_t u = Unary(b);
    uint32_t index = u * 4 + Take(b, 2);
    if (index >= uint32_t(kRicePairCount))
        RaiseValueErrorF("Mode 0 parameter index %d is past the end of its %d-entry table",
                         {static_cast<int32_t>(index), kRicePairCount});
    valueK = kRicePairs[index].valueK;
    runK = kRicePairs[index].runK;
}

// A coded unsigned value as a value of the block: 8-bit blocks through their byte map, 16-bit
// blocks zigzag-decoded when signed.
template <class Value>
struct tValueMap {
    const uint8_t* bytes;
    bool isSigned;
    explicit tValueMap(bool s) : bytes(s ? gZigZag : gIdentity), isSigned(s) {}
    Value operator()(uint32_t u) const {
        if constexpr (sizeof(Value) == 1)
            return bytes[u & 0xFF];
        else
            return static_cast<Value>(isSigned ? ZigZag(u) : int32_t(u));
    }
};

// One mode-0 item bit by bit: a flag, after a set one a run of zeros, then a value (none after
// an escaped run of 256). False when the run reaches the block's end.
template <class Value, class Bits>
[[gnu::always_inline]] inline bool Mode0Item(Bits& b, Value* out, int64_t& p, int64_t count, int valueK, int runK,
                                             const tValueMap<Value>& map) {
    bool escaped;
    b.Need(16);
    uint32_t flag = static_cast<uint32_t>(b.Peek() & 1);
    b.Consume(1);
    if (flag) {
        b.Need(16);
        uint32_t c = Rice(b, runK, escaped);
        p += c + 1;
        if (p >= count) return false;
        if (escaped && c == 255) return true;
    }
    b.Need(16);
    uint32_t u = Rice(b, valueK, escaped) + 1;
    out[p++] = map(sizeof(Value) == 1 ? u & 0xFF : u);
    return true;
}

// Zeros for count values; the picture patches' counts of 64 and 48 are stored in place.
template <class Value>
[[gnu::always_inline]] inline void ClearValues(Value* out, int32_t count) {
    if (count == 64)
        std::memset(out, 0, sizeof(Value) * 64);
    else if (count == 48)
        std::memset(out, 0, sizeof(Value) * 48);
    else
        std::memset(out, 0, sizeof(Value) * static_cast<size_t>(count));
}

// One block of count values; returns its mode. 8-bit blocks know the short form 4 of mode 0 and
// an escaped mode; 16-bit blocks take the mode as a plain unary number, keep escaped mode-0
// values whole (1..256) and pack fields up to 16 bits wide. The wide source decodes whole
// headers, up to three mode-0 items or Rice values per table lookup.
template <class Value, class Bits>
[[gnu::always_inline]] inline int DecodeBlockOf(Bits& b, Value* out, int32_t count, uint32_t allowedModes, bool isSigned) {
    constexpr bool kBytes = sizeof(Value) == 1;
    constexpr bool kTables = Bits::kWide && kBytes;
    if (count < 0) count = 0;
    bool escaped;
    int mode = -1, valueK = 1, runK = 0, param = -1;
    bool pairsRead = false;
    if constexpr (kTables) {
        const tBlockHeader hd = gHeaders[b.Peek() & ((1u << kHeaderBits) - 1)];
        if (hd.mode != kHeaderSlow) {
            b.Consume(hd.bits);
            mode = hd.mode;
            if (mode == 0) {
                valueK = hd.a;
                runK = hd.b;
                pairsRead = true;
            }
            param = hd.a;
        } else if ((b.Peek() & 0x1FF) == 0x1FE) {
            // Mode 0 with its parameters written out (eight ones after the mode bit, then two
            // unary numbers), too long for the table; numbers past the largest k go the slow way.
            const uint64_t numbers = b.Peek() >> 9;
            const int vk = __builtin_ctzll(~numbers), rk = __builtin_ctzll(~(numbers >> (vk + 1)));
            if (vk <= kMaxRiceK && rk <= kMaxRiceK) {
                b.Consume(9 + vk + 1 + rk + 1);
                mode = 0;
                valueK = vk;
                runK = rk;
                pairsRead = true;
            }
        }
    }
    if (mode < 0) {
        if constexpr (kBytes) {
            b.Need(16);
            uint32_t m = Rice(b, 0, escaped);
            if (!escaped && m == 4) {
                mode = 0;
                pairsRead = true;  // the short form: value k 1, run k 0
            } else if (m > 3) {
                RaiseValueError("Invalid block type");
            } else {
                mode = static_cast<int>(m);
            }
        } else {
            uint32_t m = Unary(b);
            if (m > 31 || !((allowedModes >> m) & 1)) RaiseValueErrorF("Bit mode %d is not allowed in this stream", {m});
            if (m > 3) RaiseValueError("Invalid block type");
            mode = static_cast<int>(m);
        }
    }
    if (!((allowedModes >> mode) & 1)) RaiseValueErrorF("Bit mode %d is not allowed in this stream", {mode});

    const tValueMap<Value> map(isSigned);
    switch (mode) {
        case 0: {
            if (!pairsRead) ReadPairs(b, valueK, runK);
            ClearValues(out, count);
            int64_t p = 0;
            if constexpr (kTables) {
                if (valueK >= 4) {
                    // Long value codes leave no room for a second item in a triple lookup: their
                    // items are taken whole, escapes too, from the single-item table.
                    const tLongItem* items = LongItemTable(valueK, runK, isSigned);
                    // An item from the table; false when it is to be taken bit by bit.
                    auto fromTable = [&] {
                        const uint64_t next = b.Peek();
                        const tLongItem it = items[next & ((1u << kLongItemBits) - 1)];
                        if (!it.total || p + it.skip >= count) return false;
                        const Value escapedValue = map((next >> it.escapedAt) + 1);
                        p += it.skip;
                        out[p++] = it.escapedAt ? escapedValue : it.value;
                        b.Consume(it.total);
                        return true;
                    };
                    while (p < count) {
                        b.Need(2 * (kLongItemBits + 8));  // two items with escaped values
                        if (fromTable() && (p >= count || fromTable())) continue;
                        if (p < count && !Mode0Item(b, out, p, count, valueK, runK, map)) break;
                    }
                    break;
                }
                const uint64_t* triples = Mode0TripleTable(valueK, runK, isSigned);
                while (p < count) {
                    b.Need(kTripleBits);
                    const uint64_t three = triples[b.Peek() & ((1u << kTripleBits) - 1)];
                    if (three & 15) {
                        Value* at = out + p;
                        const int64_t place1 = (three >> 10) & 63, place2 = (three >> 16) & 63,
                                      place3 = (three >> 22) & 63;
                        if (p + place3 < count) {
                            at[place1] = static_cast<Value>(three >> 32);
                            at[place2] = static_cast<Value>(three >> 40);
                            at[place3] = static_cast<Value>(three >> 48);
                            p += static_cast<int64_t>((three >> 4) & 63);
                            b.Consume(static_cast<int>(three & 15));
                            continue;
                        }
                        if (p + place2 < count) {
                            at[place1] = static_cast<Value>(three >> 32);
                            at[place2] = static_cast<Value>(three >> 40);
                            p += place2 + 1;
                            b.Consume(static_cast<int>((three >> 56) & 15));
                            continue;
                        }
                        if (p + place1 < count) {
                            at[place1] = static_cast<Value>(three >> 32);
                            p += place1 + 1;
                            b.Consume(static_cast<int>((three >> 28) & 15));
                            continue;
                        }
                    }
                    if (!Mode0Item(b, out, p, count, valueK, runK, map)) break;
                }
            } else {
                while (p < count)
                    if (!Mode0Item(b, out, p, count, valueK, runK, map)) break;
            }
            break;
        }
        case 1: ClearValues(out, count); break;
        case 2: {
            uint32_t k = param >= 0 ? static_cast<uint32_t>(param) : Unary(b);
            CheckK(k);
            constexpr int32_t kBatch = Bits::kWide ? 3 : 1;  // codes of up to 16 bits per refill
            int32_t i = 0;
            if constexpr (kTables) {
                // Up to three short codes per lookup while three values are left to write.
                const uint32_t* runs = RiceRunTable(static_cast<int>(k), isSigned);
                while (i + 3 <= count) {
                    b.Need(kRiceRunBits);
                    const uint32_t e = runs[b.Peek() & ((1u << kRiceRunBits) - 1)];
                    if (e & 15) {
                        out[i] = static_cast<Value>(e >> 8);
                        out[i + 1] = static_cast<Value>(e >> 16);
                        out[i + 2] = static_cast<Value>(e >> 24);
                        i += static_cast<int32_t>((e >> 4) & 3);
                        b.Consume(static_cast<int>(e & 15));
                    } else {
                        b.Need(16);
                        out[i++] = map(Rice(b, static_cast<int>(k), escaped));
                    }
                }
            }
            for (; i + kBatch <= count; i += kBatch) {
                b.Need(16 * kBatch);
                for (int32_t j = 0; j < kBatch; j++) out[i + j] = map(Rice(b, static_cast<int>(k), escaped));
            }
            for (; i < count; i++) {
                b.Need(16);
                out[i] = map(Rice(b, static_cast<int>(k), escaped));
            }
            break;
        }
        default: {
            uint32_t w = param >= 0 ? static_cast<uint32_t>(param) : Unary(b);
            if (kBytes && w > 8) RaiseValueErrorF("Packed width %d does not fit a byte segment", {w});
            if (!kBytes && w > 16) RaiseValueErrorF("Packed width %d does not fit a 16-bit value", {w});
            if (w == 0) {
                std::memset(out, 0, sizeof(Value) * static_cast<size_t>(count));
                break;
            }
            for (int32_t i = 0; i < count; i++) out[i] = map(Take(b, static_cast<int>(w)));
            break;
        }
    }
    return mode;
}

}  // namespace

tMemoryStream& BitsStream() {
    if (!gBitsStream) gBitsStream = std::make_unique<tMemoryStream>();
    return *gBitsStream;
}

void InitBits() {
    if (!gTablesBuilt) BuildTables();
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
        word = LoadLE16(cur_);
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
    tReaderBits bits{*this};
    int mode = DecodeBlockOf(bits, out, count, allowedModes, isSigned);
    Detach();
    return mode;
}

void tBitReader::DecodeBlock16(uint16_t* out, int32_t count, uint32_t allowedModes, bool isSigned) {
    Attach();
    tAttachment attach{stream, cur_};
    tReaderBits bits{*this};
    DecodeBlockOf(bits, out, count, allowedModes, isSigned);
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

int64_t DecodeAlignedBlock(const uint8_t* data, uint8_t* out, int32_t count, bool isSigned) {
    if (!gTablesBuilt) BuildTables();
    tWideBits bits(data);
    DecodeBlockOf(bits, out, count, kAllBitModes, isSigned);
    return bits.Used();
}
