// Byte streams of every file reader and writer: the abstract tStream, tMemoryStream over an owned
// or a borrowed block, and tFileStream, which reads through a power-of-two read-ahead ring so
// that a loader can decode while a file arrives and pull more of it ahead in its own time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "platform/pc/dos.h"

// Little-endian numbers in memory: every file and packet layout of the engine and the game is
// read and written field by field through these (the streams' word reads and writes too).
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// A number of 1 to 4 bytes.
inline uint32_t LoadLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
inline void StoreLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    StoreLE16(p, v);
    StoreLE16(p + 2, v >> 16);
}
// The low 1 to 8 bytes of v at the end of b.
inline void AppendLE(tBytes& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendLE16(tBytes& b, uint32_t v) { AppendLE(b, v, 2); }
inline void AppendLE32(tBytes& b, uint32_t v) { AppendLE(b, v, 4); }

class tStream {
public:
    virtual ~tStream() = default;
    tStream(const tStream&) = delete;
    tStream& operator=(const tStream&) = delete;

    uint32_t Position() const { return position_; }
    uint32_t Size() const { return size_; }
    uint8_t flag = 0;  // free for derived streams and their users

    // Virtual operations, in the order of the engine's stream table.
    virtual void SetSize(uint32_t n);
    virtual uint8_t ReadByte();
    virtual uint16_t ReadWord();
    virtual uint32_t ReadDWord();
    virtual uint64_t ReadQWord();
    virtual void WriteByte(uint8_t v);
    virtual void WriteWord(uint16_t v);
    virtual void WriteDWord(uint32_t v);
    virtual void CopyTo(tStream& dst, uint32_t count);
    // Read-ahead: only file streams answer non-zero; a stream whose AheadCapacity is 0 is
    // fully available.
    virtual uint32_t ReadAhead(uint32_t n);
    virtual uint32_t BufferedAhead();
    virtual uint32_t AheadRoom();
    virtual uint32_t AheadCapacity();
    virtual void CopyFrom(tStream& src, uint32_t count);
    virtual void Seek(uint32_t position);
    virtual void Flush();
    virtual void Clear();
    virtual void Read(void* buffer, uint32_t count) = 0;
    virtual void Write(const void* buffer, uint32_t count) = 0;
    // Address of the current position, or nullptr when the stream has none.
    virtual uint8_t* Memory();

    void ReadBytes(int64_t count, tBytes& out);
    void ToBytes(tBytes& out);
    void Skip(int64_t n);
    void EnsureSize(uint32_t n);
    void WriteText(std::string_view text);
    void WriteZString(std::string_view text);
    // The first n bytes of the text with its terminating zero (n at most length + 1).
    void WriteField(const std::string& text, uint32_t n);
    // Reads exactly n bytes; the characters before the first zero, at most 255.
    std::string ReadZString(uint32_t n);

protected:
    tStream() = default;
    // Raises the over-end error when fewer than count bytes lie after the position.
    void CheckRemaining(uint64_t count) const;
    uint32_t position_ = 0;
    uint32_t size_ = 0;
};

class tMemoryStream : public tStream {
public:
    explicit tMemoryStream(uint32_t initialCapacity = 0);
    // Wraps the caller's block, which the stream never reallocates or frees; its bytes are the
    // stream's content (size = capacity).
    tMemoryStream(void* block, uint32_t capacity);
    ~tMemoryStream() override;

    uint32_t Capacity() const { return capacity_; }
    bool Borrowed() const { return borrowed_; }
    uint8_t* Data() const { return data_; }

    void LoadFromFile(const std::string& path, uint32_t chunk, uint32_t limit);
    void Reserve(uint32_t n);
    void Reset();  // position and size 0, block kept

    void SetSize(uint32_t n) override;
    uint8_t ReadByte() override;
    uint16_t ReadWord() override;
    uint32_t ReadDWord() override;
    void WriteByte(uint8_t v) override;
    void Seek(uint32_t position) override;
    void Clear() override;
    void Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;
    uint8_t* Memory() override;

private:
    void SetCapacity(uint32_t n);
    uint8_t* data_ = nullptr;
    uint32_t capacity_ = 0;
    bool borrowed_ = false;
};

// A new stream holding the whole file, loaded in 4,096-byte pieces.
std::unique_ptr<tMemoryStream> LoadFileToMemoryStream(const std::string& path);

// File stream modes, as the file layer's open modes: read an existing file, create (or empty)
// one, read and write an existing file or create it.
inline constexpr tOpenMode fmRead = omRead, fmWrite = omWrite, fmReadWrite = omReadWrite;

class tFileStream : public tStream {
public:
    tFileStream(const std::string& path, tOpenMode mode, uint32_t ringBytes = 16384,
                uint32_t chunkBytes = 8192);
    ~tFileStream() override;

    const std::string& Path() const { return path_; }
    uint32_t RingSize() const { return ringSize_; }
    uint32_t ChunkSize() const { return chunk_; }

    uint32_t ReadAhead(uint32_t n) override;
    uint32_t BufferedAhead() override;
    uint32_t AheadRoom() override;
    uint32_t AheadCapacity() override;
    void Seek(uint32_t position) override;
    void Clear() override;
    void Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;

private:
    bool InWindow() const;
    void ResetWindow();
    void SlideWindow();
    uint32_t FillChunk(uint32_t wanted);
    void PlaceFile(uint32_t offset);
    uint32_t ReadFile(void* dst, uint32_t n);

    std::string path_;
    tDosFile file_;
    pc::dos::Handle handle_ = 0;
    uint32_t windowStart_ = 0;  // file offset of the ring's first valid byte
    uint32_t windowCount_ = 0;  // valid bytes in the ring
    uint32_t ringSize_ = 0;
    uint32_t chunk_ = 0;
    std::unique_ptr<uint8_t[]> ringBlock_;
    uint8_t* ring_ = nullptr;   // ringBlock_ rounded up to 4,096 bytes
    int64_t filePos_ = -1;      // the file's own position, -1 when unknown
};
