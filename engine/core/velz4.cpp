/*
 * Decodes and compresses single LZ4 blocks in memory. The decoder walks the sequences of literals
 * and matches, with a fast path away from the ends of both buffers and a fully checked one near
 * them, and raises on a block that is cut short, reaches outside the output or does not fit. The
 * compressor finds matches through hash chains and can work in pieces: Begin, then Add until it
 * returns true, then Bytes or Output. It holds only a pointer to the input, which must stay in
 * place until then. LZ4CompressBlock runs all of this in one call.
 */
#include "engine/core/velz4.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"

// ---- decoder ----

namespace {

// The raising helpers are kept out of line, so that the decode loop stays small.
[[noreturn, gnu::noinline, gnu::cold]] void CutShort(const uint8_t* src, const uint8_t* ip) {
    ErrorF("LZ4 block is cut short at byte %d", {static_cast<int64_t>(ip - src)});
}

[[noreturn, gnu::noinline, gnu::cold]] void NoRoom(uint64_t needed, uint32_t capacity) {
    ErrorF("Supplied buffer did not have enough bytes, wanted %d but only had %d",
           {static_cast<int64_t>(needed), capacity});
}

[[noreturn, gnu::noinline, gnu::cold]] void BadOffset(size_t offset, int64_t at) {
    ErrorF("LZ4 match offset %d at output byte %d reaches outside the block", {static_cast<int32_t>(offset), at});
}

inline void Copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void Copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

}  // namespace

namespace {

// Copies a match of len bytes from offset bytes back in whole 16-byte steps; len + 16 bytes of
// room must follow op, and bytes past op + len within them may be overwritten.
inline __attribute__((always_inline)) void CopyMatchSteps(uint8_t* op, size_t offset, size_t len) {
    const uint8_t* match = op - offset;
    uint8_t* const e = op + len;
    if (offset >= 16) {
        do {
            // With an offset of 16 or more, the 16 bytes read here are complete before the store;
            // a shorter offset would read bytes not yet written.
            Copy16(op, match);
            op += 16;
            match += 16;
        } while (op < e);
    } else {
        // A short period: one 16-byte pattern stored every whole number of periods, so no
        // store waits for the one before it.
        static const uint8_t kStep[16] = {0, 16, 16, 15, 16, 15, 12, 14, 16, 9, 10, 11, 12, 13, 14, 15};
        uint8_t pattern[16];
        if (offset == 4 || offset == 2) {
            uint32_t word;
            if (offset == 4) {
                std::memcpy(&word, match, 4);
            } else {
                uint16_t half;
                std::memcpy(&half, match, 2);
                // Multiplying repeats the value: 0xABCD becomes 0xABCDABCD, and the next product
                // doubles that to eight bytes.
                word = half * 0x00010001u;
            }
            uint64_t eight = word * 0x0000000100000001ull;
            std::memcpy(pattern, &eight, 8);
            std::memcpy(pattern + 8, &eight, 8);
        } else {
            for (size_t i = 0, j = 0; i < 16; i++) {
                // Repeats the period to fill 16 bytes: offset 3 with "abc" gives
                // "abcabcabcabcabca".
                pattern[i] = match[j];
                if (++j == offset) j = 0;
            }
        }
        // The largest multiple of the offset that fits in 16, so each store starts on a period
        // boundary: 15 for offset 3, 12 for offset 6.
        const size_t step = kStep[offset];
        for (uint8_t* d = op; d < e; d += step) std::memcpy(d, pattern, 16);
    }
}

// Copies a match of len bytes from offset bytes back; room is what the output has from op on.
// Bytes past op + len but within room may be overwritten. A match that ends near the output's
// end (the last one of every block does) is copied in steps up to 16 bytes before the end, and
// its last bytes one at a time.
inline __attribute__((always_inline)) void CopyMatch(uint8_t* op, size_t offset, size_t len, size_t room) {
    // A single repeated byte is a plain fill.
    if (offset == 1) {
        std::memset(op, op[-1], len);
        return;
    }
    size_t steps = len;
    // With length 10 and room 20, steps becomes 4: one 16-byte store ends within the room, and the
    // last 6 bytes are copied singly. With room of 16 or less, the whole match goes byte by byte.
    if (len + 16 > room) steps = room > 16 ? room - 16 : 0;
    if (steps > 0) CopyMatchSteps(op, offset, steps);
    // (op + i) - offset: an index i - offset would wrap below zero when i < offset.
    for (size_t i = steps; i < len; i++) op[i] = *(op + i - offset);
}

}  // namespace

uint32_t LZ4DecodeBlock(const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t capacity, bool exact) {
    if (srcSize == 0) {
        if (exact && capacity != 0)
            ErrorF("Supplied buffer did not match decode length, expected %d but only had %d", {capacity, 0});
        return 0;
    }
    const uint8_t* ip = src;
    const uint8_t* const srcEnd = src + srcSize;
    uint8_t* op = dst;
    uint8_t* const dstEnd = dst + capacity;
    // Far enough from both ends that a short sequence needs no checks but its offset's.
    const uint8_t* const srcFast = srcSize > 32 ? srcEnd - 32 : src;
    // For small buffers both limits fall back to the start, so the fast path is not entered at
    // all.
    uint8_t* const dstFast = capacity > 64 ? dstEnd - 64 : dst;

    for (;;) {
        // A block ends with a literal run, which leaves the loop by itself, so running out of
        // source here is an error.
        if (ip >= srcEnd) CutShort(src, ip);
        const uint32_t token = *ip++;
        // The high four bits count the literals, the low four the match length less 4: token 0x52
        // means 5 literals and a match of 6 bytes.
        size_t lit = token >> 4;
        size_t offset, len;

        if (__builtin_expect(lit < 15 && ip < srcFast && op < dstFast, 1)) {
            // At most 14 literals with at least 32 source bytes left: never the final run.
            Copy16(op, ip);
            // The copy took 16 bytes, but only lit of them count; the surplus is overwritten by
            // what follows.
            op += lit;
            ip += lit;
            // The offset must lie between 1 and the number of bytes already written, or the match
            // would start before the output.
            offset = LoadLE16(ip);
            ip += 2;
            if (__builtin_expect(offset == 0 || offset > static_cast<size_t>(op - dst), 0))
                BadOffset(offset, op - dst);
            len = token & 15;
            // From offset 8 on, each 8-byte copy reads only finished bytes. Three of them cover
            // the longest match here, 14 + 4 = 18 bytes.
            if (len < 15 && offset >= 8) {
                // At most 18 bytes, and at least 50 bytes of room.
                const uint8_t* match = op - offset;
                Copy8(op, match);
                Copy8(op + 8, match + 8);
                Copy8(op + 16, match + 16);
                op += len + 4;
                continue;
            }
            if (len < 15) {
                // More than 64 bytes were left before at most 14 literals, so 50 is a lower bound
                // for the room, and a match of up to 18 bytes needs no single-byte tail.
                CopyMatch(op, offset, len + 4, 50);
                op += len + 4;
                continue;
            }
            // At least 29 source bytes follow: the first extension byte needs no check.
            uint32_t b = *ip++;
            // Extension bytes add up until one is below 255: 255 then 10 gives 15 + 265, and 284
            // with the minimum of 4.
            len += b;
            while (b == 255) {
                if (ip >= srcEnd) CutShort(src, ip);
                b = *ip++;
                len += b;
            }
            // The jump passes over the shared addition of 4 further down, so it is done here.
            len += 4;
            goto copyMatch;
        } else {
            if (lit == 15) {
                uint32_t b;
                do {
                    if (ip >= srcEnd) CutShort(src, ip);
                    b = *ip++;
                    lit += b;
                } while (b == 255);
            }
            const size_t srcLeft = static_cast<size_t>(srcEnd - ip);
            const size_t dstLeft = static_cast<size_t>(dstEnd - op);
            // Another sequence would need two offset bytes and a further token after the literals;
            // with fewer than three bytes there, this run is taken as the last.
            if (lit + 3 > srcLeft) {
                // The final literal run.
                if (lit > srcLeft) CutShort(src, srcEnd);
                if (lit > dstLeft) NoRoom(uint64_t(op - dst) + lit, capacity);
                if (lit > 0) std::memcpy(op, ip, lit);
                op += lit;
                break;
            }
            if (lit > dstLeft) NoRoom(uint64_t(op - dst) + lit, capacity);
            // The steps may read and write up to 15 bytes past the run, so both buffers need that
            // margin.
            if (lit + 16 <= srcLeft && lit + 16 <= dstLeft) {
                // Room on both sides for whole 16-byte steps past the run's end.
                uint8_t* d = op;
                const uint8_t* s = ip;
                uint8_t* const e = op + lit;
                do {
                    Copy16(d, s);
                    d += 16;
                    s += 16;
                } while (d < e);
            } else {
                std::memcpy(op, ip, lit);
            }
            op += lit;
            ip += lit;
            // The test for the final run has already ensured that these two bytes are there.
            offset = LoadLE16(ip);
            ip += 2;
            if (__builtin_expect(offset == 0 || offset > static_cast<size_t>(op - dst), 0))
                BadOffset(offset, op - dst);
            len = token & 15;
        }

        if (len == 15) {
            uint32_t b;
            do {
                if (ip >= srcEnd) CutShort(src, ip);
                b = *ip++;
                len += b;
            } while (b == 255);
        }
        len += 4;
    copyMatch:
        const size_t room = static_cast<size_t>(dstEnd - op);
        // Has to come before the copy, since CopyMatch relies on the length fitting in the room.
        if (__builtin_expect(len > room, 0)) NoRoom(uint64_t(op - dst) + len, capacity);
        CopyMatch(op, offset, len, room);
        op += len;
    }
    const uint32_t decoded = static_cast<uint32_t>(op - dst);
    // Only too little output is tested here; too much has already raised in the loop.
    if (exact && decoded < capacity)
        ErrorF("Supplied buffer did not match decode length, expected %d but only had %d", {capacity, decoded});
    return decoded;
}

void LZ4DecodeBytes(std::span<const uint8_t> src, const tBytes* preset, tBytes& out) {
    if (src.empty()) {
        out.clear();
        return;
    }
    if (preset) {
        // Only the size of the preset is used, not its contents. Decoding goes into a separate
        // buffer that is swapped in at the end, so out keeps its old bytes if the block raises.
        tBytes result(preset->size());
        LZ4DecodeBlock(src.data(), static_cast<uint32_t>(src.size()), result.data(),
                       static_cast<uint32_t>(result.size()), true);
        out.swap(result);
        return;
    }
    Warn("No LZ4 output buffer given so guessed size is MAX_BLOCK_SIZE, which is slow.");
    tBytes result(kLZ4MaxBlock);
    // The decoded size is unknown here, so the largest block is allocated and then cut to what was
    // written.
    uint32_t n = LZ4DecodeBlock(src.data(), static_cast<uint32_t>(src.size()), result.data(), kLZ4MaxBlock, false);
    result.resize(n);
    out.swap(result);
}

void LZ4DecodeSized(std::span<const uint8_t> src, uint32_t size, tBytes& out) {
    tBytes preset(size);
    LZ4DecodeBytes(src, &preset, out);
}

// ---- compressor ----

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

[[noreturn]] void TooLarge() { Error("LZ4 max block size is " + std::to_string(kLZ4MaxBlock) + "."); }

}  // namespace

tLZ37Stream::tLZ37Stream(const tLZ4Config& config, uint32_t expectedSize) : config_(config) {
    if (config_.mode == 1) Error("tLZ37Stream: the optimal parse is a whole-block search");
    if (config_.mode != 0) ErrorF("LZ4 compressor mode %d is not known", {config_.mode});
    expectedSize = static_cast<uint32_t>(MinUInt(expectedSize, kLZ4MaxBlock));
    SizeTables(expectedSize);
    // Worst case without matches: the literals, one length byte per 255 of them, and a margin.
    // 1000 bytes reserve 1000 + 3 + 16 = 1019.
    out_.resize(size_t(expectedSize) + expectedSize / 255 + 16);
}

// Scales the tables to the block: 1000 bytes give shift 22, thus 1024 heads, and a chain mask of
// 1023. Tables only grow, so a reused stream keeps its memory.
void tLZ37Stream::SizeTables(uint32_t n) {
    uint32_t s = 18;
    while (s < 24 && (uint64_t(1) << (31 - s)) > n) s++;
    hashShift_ = s;
    size_t headSize = size_t(1) << (32 - s);
    if (head_.size() < headSize) head_.resize(headSize);
    uint32_t m = 1;
    while (m < n && m < 65536) m <<= 1;
    // With one attempt and no lazy steps the chain is not followed past its head, so a single slot
    // is enough.
    chainMask_ = (config_.attempts == 1 && config_.lazySteps == 0) ? 0 : m - 1;
    if (chain_.size() < size_t(chainMask_) + 1) chain_.resize(size_t(chainMask_) + 1);
}

void tLZ37Stream::Begin(const uint8_t* input, uint32_t n) {
    if (n > kLZ4MaxBlock) TooLarge();
    if (config_.mode == 1) Error("tLZ37Stream: the optimal parse is a whole-block search");
    input_ = input;
    n_ = n;
    SizeTables(n);
    size_t need = size_t(n) + n / 255 + 16;
    if (out_.size() < need) out_.resize(need);
    // Only the heads need clearing: chain slots are reached through positions inserted in this
    // block, and Insert sets each slot first.
    std::fill(head_.begin(), head_.begin() + (ptrdiff_t(1) << (32 - hashShift_)), -1);
    outSize_ = 0;
    pos_ = 0;
    anchor_ = 0;
    nextInsert_ = 0;
    misses_ = 0;
    // The LZ4 format keeps the last match start at least 12 bytes from the end and leaves the last
    // 5 bytes as literals: for 100 bytes, matches start before 88 and end by 95.
    matchStartLimit_ = n >= 12 ? n - 12 : 0;
    matchEndLimit_ = n >= 5 ? n - 5 : 0;
    finished_ = false;
}

// Keeps the top bits of the product, where all four bytes have an effect; shift 22 leaves 10 bits
// for 1024 heads.
uint32_t tLZ37Stream::Hash(uint32_t p) const { return (Load32(input_ + p) * 2654435761u) >> hashShift_; }

void tLZ37Stream::Insert(uint32_t p) {
    uint32_t h = Hash(p);
    chain_[p & chainMask_] = head_[h];
    head_[h] = static_cast<int32_t>(p);
}

// nextInsert_ keeps a position from going in twice, which would make its chain entry point at
// itself and cut off the older ones.
void tLZ37Stream::InsertUpTo(uint32_t last) {
    for (; nextInsert_ <= last; nextInsert_++) Insert(nextInsert_);
}

tLZ37Stream::tMatch tLZ37Stream::BestMatch(uint32_t p) const {
    tMatch best;
    // Even the shortest match of 4 would run past the allowed end.
    if (matchEndLimit_ < p + 4) return best;
    const uint32_t limit = matchEndLimit_ - p;
    const uint8_t* const cur = input_ + p;
    const uint32_t word = Load32(cur);
    int64_t cand = head_[Hash(p)];
    // Positions inserted ahead of p (lazy steps) are skipped.
    while (cand >= int64_t(p)) {
        int64_t next = chain_[uint32_t(cand) & chainMask_];
        cand = next < cand ? next : -1;
    }
    // The offset is stored in 16 bits, so a match can lie at most 65,535 bytes back.
    const int64_t oldest = int64_t(p) - 65535;
    int32_t attempts = config_.attempts;
    while (cand >= 0 && cand >= oldest && (config_.attempts <= 0 || attempts-- > 0)) {
        const uint8_t* m = input_ + cand;
        // A candidate that differs at the byte just past the best length cannot beat it. Comparing
        // the first four bytes then rules out hash collisions.
        if (m[best.length] == cur[best.length] && Load32(m) == word) {
            uint32_t len = 4;
            while (len + 4 <= limit && Load32(m + len) == Load32(cur + len)) len += 4;
            while (len < limit && m[len] == cur[len]) len++;
            if (len > best.length) {
                best.length = len;
                best.offset = static_cast<uint32_t>(int64_t(p) - cand);
                if (config_.goodEnough > 0 && len >= uint32_t(config_.goodEnough)) break;
            }
        }
        // Chain slots are reused every chainMask_ + 1 positions. An entry that does not lead
        // further back belongs to a newer position, so the walk ends there.
        int64_t next = chain_[uint32_t(cand) & chainMask_];
        cand = next < cand ? next : -1;
    }
    return best;
}

void tLZ37Stream::PutLength(uint32_t v) {
    // A byte below 255 has to close the length, even when nothing remains: 255 is written as 255
    // and 0.
    for (; v >= 255; v -= 255) out_[outSize_++] = 255;
    out_[outSize_++] = static_cast<uint8_t>(v);
}

void tLZ37Stream::PutSequence(uint32_t literalEnd, const tMatch* m) {
    uint32_t lit = literalEnd - anchor_;
    uint32_t ml = m ? m->length - 4 : 0;
    // Each half of the token holds at most 15, the rest following as extra bytes: 20 literals and
    // a match of 6 give 0xF2 and then a 5. Without a match the low half is 0.
    out_[outSize_++] = static_cast<uint8_t>((lit >= 15 ? 15 : lit) << 4 | (ml >= 15 ? 15 : ml));
    if (lit >= 15) PutLength(lit - 15);
    std::memcpy(out_.data() + outSize_, input_ + anchor_, lit);
    outSize_ += lit;
    if (m) {
        StoreLE16(out_.data() + outSize_, m->offset);
        outSize_ += 2;
        if (ml >= 15) PutLength(ml - 15);
    }
}

// Continues where the last call stopped. The budget counts searched positions and matched bytes,
// and false means that it ran out before the block was done.
bool tLZ37Stream::Add(int64_t budget) {
    if (finished_) return true;
    if (n_ >= 13) {
        while (pos_ < matchStartLimit_ && budget > 0) {
            budget--;
            const uint32_t p = pos_;
            tMatch m = BestMatch(p);
            if (nextInsert_ <= p) {
                Insert(p);
                nextInsert_ = p + 1;
            }
            if (m.length >= 4) {
                bool deferred = false;
                for (uint32_t i = 1; i <= config_.lazySteps && p + i < matchStartLimit_; i++) {
                    // The positions before p + i must be in the chains before it is searched, or
                    // the nearest matches would be missed.
                    if (p + i - 1 >= nextInsert_) InsertUpTo(p + i - 1);
                    if (BestMatch(p + i).length > m.length) {
                        deferred = true;
                        break;
                    }
                }
                if (deferred) {
                    // A longer match starts a little later, so p becomes a literal and the search
                    // resumes one byte on.
                    pos_ = p + 1;
                    continue;
                }
                PutSequence(p, &m);
                // Positions inside the match go into the chains too, so that later matches can
                // point there.
                if (p + m.length - 1 >= nextInsert_) InsertUpTo(p + m.length - 1);
                pos_ = p + m.length;
                anchor_ = pos_;
                misses_ = 0;
                budget -= m.length;
            } else {
                misses_++;
                // Steps widen as misses pile up: with skipShift 6, the 64th miss in a row moves on
                // by 2. The positions passed over are not searched.
                pos_ = p + (config_.skipShift > 0 ? (misses_ >> config_.skipShift) + 1 : 1);
            }
        }
        if (pos_ < matchStartLimit_) return false;
    }
    // Closes the block with the literals since the last match; the end limits ensure that some
    // remain.
    if (n_ > 0) PutSequence(n_, nullptr);
    finished_ = true;
    return true;
}

uint32_t tLZ37Stream::Pending() const { return finished_ ? 0 : n_ - pos_; }

tBytes tLZ37Stream::Bytes() const {
    if (!finished_) Error("tLZ37Stream.bytes: the block is not finished");
    return tBytes(out_.begin(), out_.begin() + outSize_);
}

const uint8_t* tLZ37Stream::Output() const {
    if (!finished_) Error("tLZ37Stream.output: the block is not finished");
    // Points into the stream's own buffer, so it holds only until the next Begin or the stream's
    // end.
    return outSize_ > 0 ? out_.data() : nullptr;
}

void LZ4CompressBlock(std::span<const uint8_t> input, const tLZ4Config& config, tBytes& out) {
    if (input.size() > kLZ4MaxBlock) TooLarge();
    const auto n = static_cast<uint32_t>(input.size());
    if (n == 0) {
        // An empty input becomes one zero token, an empty literal run that decodes to no bytes.
        out.assign(1, 0);
        return;
    }
    tLZ37Stream s(config, n);
    s.Begin(input.data(), n);
    // The budget is large enough for any permitted block, so one call finishes it, as Bytes
    // requires.
    s.Add(INT64_MAX);
    out = s.Bytes();
}
