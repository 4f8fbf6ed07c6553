// The container of the engine's binary files: a 4-character tag, then chunks of an identifier
// byte, a 24-bit length and the data, each padded with zeros to 4 bytes from the container's
// start. tMeta is a small set of key=value lines that some files carry in an M chunk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vestream.h"

inline constexpr uint32_t kChunkMaxLength = 16777214;
inline constexpr uint32_t kChunkReservedLength = 0xFFFFFF;

class tChunkReader {
public:
    // limit: absolute stream position where the container ends (0: the stream's size); a
    // non-empty tag is checked.
    tChunkReader(tStream& stream, uint32_t limit = 0, const std::string& tag = "");

    bool Next();
    bool FindNext(uint8_t id);
    void Find(uint8_t id);
    uint32_t Remaining() const;
    void Read(void* buffer, int64_t count);

    uint8_t Id() const { return id_; }
    uint32_t Length() const { return length_; }
    uint32_t DataStart() const { return dataStart_; }
    bool CutShort() const { return cutShort_; }
    tStream& Stream() const { return stream_; }

private:
    tStream& stream_;
    uint32_t start_;
    uint32_t limit_;
    uint32_t cursor_;
    uint8_t id_ = 0;
    uint32_t length_ = 0;
    uint32_t dataStart_ = 0;
    bool cutShort_ = false;
};

class tChunkWriter {
public:
    // Writes the tag (none when empty) at the stream's position.
    tChunkWriter(tStream& stream, const std::string& tag);

    void WriteChunk(uint8_t id, const void* data, uint32_t size);
    void BeginChunk(uint8_t id);
    void EndChunk();
    bool Open() const { return open_; }
    tStream& Stream() const { return stream_; }

private:
    void Pad();
    tStream& stream_;
    uint32_t start_;
    uint32_t wordPos_ = 0;
    uint8_t id_ = 0;
    bool open_ = false;
};

// What a key of a meta text may be.
using tMetaKeyRule = bool (*)(const std::string& key);
// The engine's keys: 1 to 32 characters of "a".."z", "0".."9", "." and "/".
bool IsMetaKey(const std::string& key);

class tMeta {
public:
    // A file format whose keys follow another rule gives it here; values are the same for all.
    explicit tMeta(tMetaKeyRule keyRule = IsMetaKey) : keyRule_(keyRule) {}

    void Set(const std::string& key, const std::string& value);
    std::string Get(const std::string& key, const std::string& def = "") const;
    int64_t GetInt(const std::string& key, int64_t def) const;
    bool Has(const std::string& key) const;
    std::string ToText() const;
    // Lines without "=" are passed over; a line whose key or value breaks a rule raises.
    void ParseText(const std::string& text);
    // The same, but a line that breaks a rule is passed over as well.
    void ParseTextSkippingBad(const std::string& text);
    void ReadFromChunk(tChunkReader& reader);
    void WriteToChunk(tChunkWriter& writer) const;

    const std::vector<std::string>& Keys() const { return keys_; }
    const std::vector<std::string>& Values() const { return values_; }

private:
    int Index(const std::string& key) const;
    void Parse(const std::string& text, bool skipBad);
    tMetaKeyRule keyRule_;
    std::vector<std::string> keys_;
    std::vector<std::string> values_;
};
