// Raw blocks of the LZ4 block format: the decoder every reader uses, the hash-chain compressor,
// and tLZ37Stream, which compresses one block a budget of positions at a time so that the race
// recorder can spread the work over several frames.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/veutils.h"

inline constexpr uint32_t kLZ4MaxBlock = 4194304;

// The compressor's configuration, a 16-byte record.
struct tLZ4Config {
    uint8_t mode = 0;       // 0: the hash-chain parse
    uint8_t lazySteps = 0;
    uint8_t filler1[2] = {0, 0};
    int32_t attempts = 4;   // match candidates tried per position; 0 or below = unlimited
    int32_t goodEnough = 0; // stop searching at this length; 0 = never
    uint8_t skipShift = 0;  // above 0: skip faster over incompressible data
    uint8_t filler2[3] = {0, 0, 0};
};
static_assert(sizeof(tLZ4Config) == 16);

// The one configuration the program uses.
inline tLZ4Config LZ4DefaultConfig() { return tLZ4Config{}; }

// Decodes a block into dst (capacity bytes) and returns the decoded length. With exact, the
// decoded length must be the capacity. Bytes of dst past the decoded length may be overwritten.
uint32_t LZ4DecodeBlock(const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t capacity, bool exact);
// Decodes into the preset array, whose length must be met exactly; nullptr guesses the largest
// block (slow) and cuts the result to the decoded length.
void LZ4DecodeBytes(std::span<const uint8_t> src, const tBytes* preset, tBytes& out);
void LZ4DecodeSized(std::span<const uint8_t> src, uint32_t size, tBytes& out);

void LZ4CompressBlock(std::span<const uint8_t> input, const tLZ4Config& config, tBytes& out);

class tLZ37Stream {
public:
    tLZ37Stream(const tLZ4Config& config, uint32_t expectedSize);

    // Starts a block over the input, which must stay alive and unchanged until it is finished.
    void Begin(const uint8_t* input, uint32_t n);
    void Begin(const tBytes& input) { Begin(input.data(), static_cast<uint32_t>(input.size())); }
    // Works through about budget positions (a match costs its length too); true once finished.
    bool Add(int64_t budget);
    uint32_t Pending() const;
    uint32_t Size() const { return finished_ ? outSize_ : 0; }
    bool Finished() const { return finished_; }
    tBytes Bytes() const;
    const uint8_t* Output() const;

private:
    struct tMatch {
        uint32_t length = 0;
        uint32_t offset = 0;
    };
    void SizeTables(uint32_t n);
    uint32_t Hash(uint32_t p) const;
    void Insert(uint32_t p);
    void InsertUpTo(uint32_t last);
    tMatch BestMatch(uint32_t p) const;
    void PutLength(uint32_t v);
    void PutSequence(uint32_t literalEnd, const tMatch* m);

    tLZ4Config config_;
    const uint8_t* input_ = nullptr;
    uint32_t n_ = 0;
    std::vector<uint8_t> out_;
    uint32_t outSize_ = 0;
    std::vector<int32_t> head_;
    std::vector<int32_t> chain_;
    uint32_t hashShift_ = 24;
    uint32_t chainMask_ = 0;
    uint32_t pos_ = 0;
    uint32_t anchor_ = 0;
    uint32_t nextInsert_ = 0;
    uint32_t misses_ = 0;
    uint32_t matchStartLimit_ = 0;
    uint32_t matchEndLimit_ = 0;
    bool finished_ = false;
};
