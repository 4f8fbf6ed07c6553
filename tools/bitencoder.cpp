/*
 * Turns a block of integers into the shortest bit string its allowed modes can give. The values
 * are first gathered in unsigned form in a plan, then every allowed mode and parameter is priced
 * in bits without writing anything, and only the cheapest is written. Pricing and writing are
 * separate passes that must agree bit for bit, so a change to a code or header has to be made in
 * both. The 16-bit patch block works one level higher: it codes the whole block in two ways into
 * scratch writers and appends the shorter.
 */
#include "tools/bitencoder.h"

#include <type_traits>
#include <vector>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"

void tBitWriter::Put(uint32_t bits, int n) {
    for (int i = 0; i < n; i++) {
        // A byte is opened only when its first bit arrives, so a total that is a multiple of 8
        // leaves no empty byte at the end.
        if ((bits_ & 7) == 0) bytes_.push_back(0);
        if ((bits >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ & 7));
        bits_++;
    }
}

void tBitWriter::PutUnary(uint32_t q) {
    if (q <= 7) {
        Put((1u << q) - 1, static_cast<int>(q) + 1);
    } else {
        Put(0xFF, 8);
        Put(q, 8);
    }
}

void tBitWriter::PutRice(uint32_t v, int k) {
    // With k = 2, 13 gives q = 3: three ones, a zero and the low bits 01, 6 bits in all. 30 gives
    // q = 7 and would need 10 bits, so it takes the 16-bit escape.
    uint32_t q = v >> k;
    if (q + 1 + static_cast<uint32_t>(k) <= 8) {
        Put((1u << q) - 1, static_cast<int>(q) + 1);
        Put(v & ((1u << k) - 1), k);
    } else {
        Put(0xFF, 8);
        Put(v, 8);
    }
}

void tBitWriter::Append(const tBitWriter& other) {
    // Copies bit by bit because this writer may stand in the middle of a byte.
    for (uint64_t i = 0; i < other.bits_; i++) Put((other.bytes_[i >> 3] >> (i & 7)) & 1, 1);
}

int RiceBits(uint32_t v, int k) {
    uint32_t len = (v >> k) + 1 + static_cast<uint32_t>(k);
    return len <= 8 ? static_cast<int>(len) : 16;
}

namespace {

int UnaryBits(uint32_t q) { return q <= 7 ? static_cast<int>(q) + 1 : 16; }

int BitLength(uint32_t v) {
    int n = 0;
    for (; v; v >>= 1) n++;
    return n;
}

// A block as the coder sees it: every value in its unsigned (zigzag) form.
struct tPlan {
    std::vector<uint32_t> u;
    bool wide = false;  // 16-bit block
    uint32_t maxU = 0;
};

constexpr uint32_t kRunEscape = 255;  // a run code of 255 is 256 zeros, then a flag again

// Walks mode 0's items: fn(isRun, code) for each Rice-coded item and flag(bit) for each flag.
template <class FRun, class FValue, class FFlag>
void WalkMode0(const tPlan& plan, FRun run, FValue value, FFlag flag) {
    size_t n = plan.u.size(), i = 0;
    // A flag tells a run (1) from a value (0). The values 5 0 0 0 7 become flag 0, value 4, flag
    // 1, run 2, value 6; the last needs no flag, since only a nonzero value can follow a run that
    // ended early.
    bool needFlag = true;
    while (i < n) {
        if (plan.u[i] == 0) {
            size_t j = i;
            while (j < n && plan.u[j] == 0) j++;
            size_t r = j - i;
            while (r > 256) {
                flag(1);
                run(kRunEscape);
                r -= 256;
            }
            flag(1);
            run(static_cast<uint32_t>(r - 1));
            // A run of exactly 256 has the same code as a full piece of a longer run, so zeros may
            // still follow and the next item needs its flag. 300 zeros are coded as 255, then 43.
            needFlag = r == 256;
            i = j;
            continue;
        }
        if (needFlag) flag(0);
        value(plan.u[i] - 1);
        needFlag = true;
        i++;
    }
}

struct tChoice {
    int mode = -1;
    // Larger than any real cost, so the first mode offered wins; mode stays -1 when none is.
    uint64_t bits = UINT64_MAX;
    int k = 0, runK = 0;     // mode 0: value k and run k; mode 2: k; mode 3: width in k
    int pairIndex = -1;      // mode 0: table index, -1 for explicit parameters
    bool shortForm = false;  // 8-bit mode 0 with (1, 0)
};

int PairIndex(int vk, int rk) {
    for (int i = 0; i < kRicePairCount; i++)
        if (kRicePairs[i].valueK == vk && kRicePairs[i].runK == rk) return i;
    return -1;
}

tChoice Choose(const tPlan& plan, uint32_t allowed) {
    tChoice best;
    auto offer = [&](const tChoice& c) {
        // Strictly less, so on a tie the mode or parameter offered earlier stays.
        if (c.bits < best.bits) best = c;
    };
    const size_t n = plan.u.size();
    // Bit m of the mask allows mode m.
    if ((allowed & 2) && plan.maxU == 0) {
        tChoice c;
        c.mode = 1;
        c.bits = 2;
        offer(c);
    }
    if (allowed & 8) {
        int w = BitLength(plan.maxU);
        if (w <= (plan.wide ? 16 : 8)) {
            tChoice c;
            c.mode = 3;
            c.k = w;
            c.bits = 4 + UnaryBits(static_cast<uint32_t>(w)) + uint64_t(n) * static_cast<uint64_t>(w);
            offer(c);
        }
    }
    // The Rice escape carries one byte, so larger values cannot be coded here.
    if ((allowed & 4) && plan.maxU <= 255) {
        for (int k = 0; k <= kMaxRiceK; k++) {
            tChoice c;
            c.mode = 2;
            c.k = k;
            c.bits = 3 + UnaryBits(static_cast<uint32_t>(k));
            for (uint32_t u : plan.u) c.bits += static_cast<uint64_t>(RiceBits(u, k));
            offer(c);
        }
    }
    // Mode 0 codes a value less one, which lets a 16-bit block hold 256 as well.
    if ((allowed & 1) && plan.maxU <= (plan.wide ? 256u : 255u)) {
        // One walk sums the cost for every k. Values and runs do not affect each other's length,
        // so each pair of parameters below is just a sum.
        uint64_t valueBits[kMaxRiceK + 1] = {}, runBits[kMaxRiceK + 1] = {}, flags = 0;
        WalkMode0(
            plan,
            [&](uint32_t c) {
                for (int k = 0; k <= kMaxRiceK; k++) runBits[k] += static_cast<uint64_t>(RiceBits(c, k));
            },
            [&](uint32_t c) {
                for (int k = 0; k <= kMaxRiceK; k++) valueBits[k] += static_cast<uint64_t>(RiceBits(c, k));
            },
            [&](int) { flags++; });
        for (int vk = 0; vk <= kMaxRiceK; vk++)
            for (int rk = 0; rk <= kMaxRiceK; rk++) {
                tChoice c;
                c.mode = 0;
                c.k = vk;
                c.runK = rk;
                uint64_t header = 1 + 8 + UnaryBits(static_cast<uint32_t>(vk)) + UnaryBits(static_cast<uint32_t>(rk));
                int index = PairIndex(vk, rk);
                if (index >= 0 && uint64_t(1 + (index >> 2) + 1 + 2) < header) {
                    header = 1 + (index >> 2) + 1 + 2;
                    c.pairIndex = index;
                }
                // The short form's header is 5 bits. A table pair with index below 4 costs 4 bits
                // and is kept, as is one that ties at 5.
                if (!plan.wide && vk == 1 && rk == 0 && header > 5) {
                    header = 5;
                    c.shortForm = true;
                    c.pairIndex = -1;
                }
                c.bits = header + flags + valueBits[vk] + runBits[rk];
                offer(c);
            }
    }
    return best;
}

void Emit(tBitWriter& out, const tPlan& plan, const tChoice& c) {
    switch (c.mode) {
        case 0:
            if (c.shortForm) {
                out.PutUnary(4);
            } else {
                out.PutUnary(0);
                if (c.pairIndex >= 0) {
                    out.PutUnary(static_cast<uint32_t>(c.pairIndex >> 2));
                    out.Put(static_cast<uint32_t>(c.pairIndex & 3), 2);
                } else {
                    // Eight ones stand where the table index would begin and announce explicit
                    // parameters.
                    out.Put(0xFF, 8);
                    out.PutUnary(static_cast<uint32_t>(c.k));
                    out.PutUnary(static_cast<uint32_t>(c.runK));
                }
            }
            WalkMode0(
                plan, [&](uint32_t code) { out.PutRice(code, c.runK); },
                [&](uint32_t code) { out.PutRice(code, c.k); }, [&](int bit) { out.Put(static_cast<uint32_t>(bit), 1); });
            break;
        case 1: out.PutUnary(1); break;
        case 2:
            out.PutUnary(2);
            out.PutUnary(static_cast<uint32_t>(c.k));
            for (uint32_t u : plan.u) out.PutRice(u, c.k);
            break;
        default:
            out.PutUnary(3);
            out.PutUnary(static_cast<uint32_t>(c.k));
            // Width 0 means that all values are zero, and the header alone says so.
            if (c.k > 0)
                for (uint32_t u : plan.u) out.Put(u, c.k);
            break;
    }
}

// Maps signed to unsigned with small magnitudes first: 0, -1, 1, -2 become 0, 1, 2, 3. -128
// becomes 255, so a signed byte still fits 8 bits.
uint32_t UnZigZag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

int Encode(tBitWriter& out, const tPlan& plan, uint32_t allowed) {
    tChoice c = Choose(plan, allowed);
    // Reached, for example, by a 16-bit block holding 300 when mode 3 is not allowed. Nothing has
    // been written to out by then.
    if (c.mode < 0) RaiseValueError("No allowed bit mode can code this block");
    Emit(out, plan, c);
    return c.mode;
}

// The plan of a block of 8-bit or 16-bit values (signed ones as two's complement).
template <class Value>
tPlan PlanOf(const Value* values, int32_t count, bool isSigned) {
    using tSigned = std::make_signed_t<Value>;
    tPlan plan;
    plan.wide = sizeof(Value) == 2;
    for (int32_t i = 0; i < count; i++) {
        // The cast to the signed type restores the sign before widening: byte 0xFF counts as -1
        // when signed and as 255 when not.
        uint32_t u = isSigned ? UnZigZag(static_cast<tSigned>(values[i])) : values[i];
        plan.u.push_back(u);
        plan.maxU = MaxUInt(plan.maxU, u);
    }
    return plan;
}

}  // namespace

int EncodeBlock(tBitWriter& out, const uint8_t* values, int32_t count, uint32_t allowedModes, bool isSigned) {
    return Encode(out, PlanOf(values, count, isSigned), allowedModes);
}

int EncodeBlock16(tBitWriter& out, const uint16_t* values, int32_t count, uint32_t allowedModes, bool isSigned) {
    return Encode(out, PlanOf(values, count, isSigned), allowedModes);
}

void WritePatchBlock(tBitWriter& out, const uint16_t* values, int32_t count, bool isSigned) {
    if (count <= 0) return;
    tBitWriter wide;
    wide.Put(1, 2);
    EncodeBlock16(wide, values, count, kAllBitModes, isSigned);

    std::vector<uint8_t> high(static_cast<size_t>(count)), low(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        // Zigzag comes before the split, so both halves are coded as unsigned. Small negatives
        // then have a zero high byte too: -1 becomes 1, high 0 and low 1.
        uint32_t u = isSigned ? UnZigZag(static_cast<int16_t>(values[i])) : values[i];
        high[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> 8);
        low[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
    }
    // The bits 1, 0 mark the wide form, so the high bytes never take mode 1's header.
    tBitWriter split;
    EncodeBlock(split, high.data(), count, kAllBitModes & ~2u, false);
    EncodeBlock(split, low.data(), count, kAllBitModes, false);

    // On equal length the wide form is taken.
    out.Append(split.BitCount() < wide.BitCount() ? split : wide);
}
