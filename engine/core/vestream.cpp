/*
 * Moves bytes between callers and either a memory block or a DOS file, with the shared number and
 * text helpers built on the virtual Read and Write. Position and size live in the base class, and
 * reads are checked against them before data moves. The memory stream grows its own block as
 * writes pass the end. The file stream reads through a ring that holds one continuous window of
 * the file, filled chunk by chunk, while large reads and all writes go straight to the file; a
 * write empties the window.
 */
#include "engine/core/vestream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"

namespace {

constexpr uint32_t kCapacityStep = 1024;
constexpr uint32_t kRingAlign = 4096;
constexpr uint64_t kMaxArray = 0x7FFFFFFF;

uint32_t FileLength(pc::dos::Handle h) {
    uint32_t size = 0, back = 0;
    pc::dos::Seek(h, 0, 1, back);
    pc::dos::Seek(h, 0, 2, size);
    pc::dos::Seek(h, back, 0, back);
    return size;
}

[[noreturn]] void OverEnd(uint64_t requested, uint64_t remain) {
    ErrorF("Read over end of stream, requested, %d bytes but %d remain.",
           {static_cast<int64_t>(requested), static_cast<int64_t>(remain)});
}

}  // namespace

// ---- tStream ----

void tStream::CheckRemaining(uint64_t count) const {
    // A position past the end counts as 0 bytes remaining; the plain unsigned difference would
    // wrap to a huge number and let the read through.
    uint64_t remain = position_ < size_ ? size_ - position_ : 0;
    if (count > remain) OverEnd(count, remain);
}

void tStream::SetSize(uint32_t n) { size_ = n; }

uint8_t tStream::ReadByte() {
    uint8_t v;
    Read(&v, 1);
    return v;
}

uint16_t tStream::ReadWord() {
    uint8_t b[2];
    Read(b, 2);
    return LoadLE16(b);
}

uint32_t tStream::ReadDWord() {
    uint8_t b[4];
    Read(b, 4);
    return LoadLE32(b);
}

uint64_t tStream::ReadQWord() {
    // Two separate statements fix the order: the low half comes first in the stream.
    uint64_t lo = ReadDWord();
    uint64_t hi = ReadDWord();
    return lo | hi << 32;
}

void tStream::WriteByte(uint8_t v) { Write(&v, 1); }

void tStream::WriteWord(uint16_t v) {
    uint8_t b[2];
    StoreLE16(b, v);
    Write(b, 2);
}

void tStream::WriteDWord(uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    Write(b, 4);
}

void tStream::CopyTo(tStream& dst, uint32_t count) {
    std::vector<uint8_t> tmp(count);
    Read(tmp.data(), count);
    dst.Write(tmp.data(), count);
}

uint32_t tStream::ReadAhead(uint32_t) { return 0; }
uint32_t tStream::BufferedAhead() { return 0; }
uint32_t tStream::AheadRoom() { return 0; }
uint32_t tStream::AheadCapacity() { return 0; }

void tStream::CopyFrom(tStream& src, uint32_t count) {
    std::vector<uint8_t> tmp(count);
    src.Read(tmp.data(), count);
    Write(tmp.data(), count);
}

void tStream::Seek(uint32_t position) { position_ = position; }
void tStream::Flush() {}

void tStream::Clear() {
    position_ = 0;
    size_ = 0;
}

uint8_t* tStream::Memory() { return nullptr; }

void tStream::ReadBytes(int64_t count, tBytes& out) {
    if (count <= 0) {
        out.clear();
        return;
    }
    // Checked before the resize, so a wild count taken from a damaged file ends in the over-end
    // error and not in a huge allocation.
    CheckRemaining(static_cast<uint64_t>(count));
    out.resize(static_cast<size_t>(count));
    Read(out.data(), static_cast<uint32_t>(count));
}

void tStream::ToBytes(tBytes& out) {
    if (size_ > kMaxArray) Error("Stream is too long to copy into an array.");
    // Copies from the start wherever the position was, and leaves the position at the end.
    Seek(0);
    out.resize(size_);
    if (size_ > 0) Read(out.data(), size_);
}

void tStream::Skip(int64_t n) { Seek(static_cast<uint32_t>(position_ + n)); }

void tStream::EnsureSize(uint32_t n) {
    if (n > size_) SetSize(n);
}

void tStream::WriteText(std::string_view text) {
    for (char c : text) WriteByte(static_cast<uint8_t>(c));
}

void tStream::WriteZString(std::string_view text) {
    WriteText(text);
    WriteByte(0);
}

void tStream::WriteField(const std::string& text, uint32_t n) {
    // The terminating zero may be included but nothing after it: "abc" with n 4 writes the zero
    // too, n 2 writes just "ab", and n 5 is an error.
    if (n > text.size() + 1) Error("tried writing too many bytes");
    Write(text.c_str(), n);
}

std::string tStream::ReadZString(uint32_t n) {
    std::vector<char> buf(n);
    // The position moves by the whole field, whatever the text's length: a field of 8 holding
    // "cat" and a zero returns 3 characters but consumes 8 bytes.
    if (n > 0) Read(buf.data(), n);
    size_t len = 0;
    while (len < n && len < 255 && buf[len] != 0) len++;
    return std::string(buf.data(), len);
}

// ---- tMemoryStream ----

tMemoryStream::tMemoryStream(uint32_t initialCapacity) { SetCapacity(initialCapacity); }

tMemoryStream::tMemoryStream(void* block, uint32_t capacity)
    : data_(static_cast<uint8_t*>(block)), capacity_(capacity), borrowed_(true) {
    size_ = capacity;
}

tMemoryStream::~tMemoryStream() {
    if (!borrowed_) std::free(data_);
}

void tMemoryStream::SetCapacity(uint32_t n) {
    if (borrowed_) {
        if (n > capacity_)
            RaiseValueErrorF("%d bytes do not fit the %d a borrowed stream has", {n, capacity_});
        if (size_ > n) size_ = n;
        return;
    }
    // Rounds up to whole steps of 1,024 bytes, in 64 bits so that the addition cannot overflow: 1
    // becomes 1,024 and 1,025 becomes 2,048.
    uint64_t rounded = (uint64_t(n) + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
    if (rounded > 0xFFFFFFFFu) rounded = 0xFFFFFC00u;
    if (rounded == capacity_) return;
    if (rounded == 0) {
        std::free(data_);
        data_ = nullptr;
    } else {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; data_ and capacity_ then still describe it when the exception leaves.
        void* p = std::realloc(data_, rounded);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
    }
    capacity_ = static_cast<uint32_t>(rounded);
    if (size_ > capacity_) size_ = capacity_;
    if (position_ > size_) position_ = size_;
}

void tMemoryStream::Reserve(uint32_t n) {
    if (n <= capacity_) return;
    // Grows by at least 5% so that a run of small writes does not reallocate at each step. From
    // 102,400 bytes, a request for 102,401 gets 107,520, while one for 200,000 is taken as it is
    // and rounded up to 200,704.
    uint64_t grown = uint64_t(capacity_) * 105 / 100;
    SetCapacity(static_cast<uint32_t>(grown > n ? MinUInt(grown, 0xFFFFFFFFu) : n));
}

void tMemoryStream::Reset() {
    position_ = 0;
    size_ = 0;
}

// Shrinking keeps the block and does not move the position. Bytes gained by growing are not
// cleared, so the caller has to write them before reading them.
void tMemoryStream::SetSize(uint32_t n) {
    Reserve(n);
    size_ = n;
}

uint8_t tMemoryStream::ReadByte() {
    if (position_ >= size_) OverEnd(1, 0);
    return data_[position_++];
}

uint16_t tMemoryStream::ReadWord() {
    CheckRemaining(2);
    const uint8_t* p = data_ + position_;
    position_ += 2;
    return LoadLE16(p);
}

uint32_t tMemoryStream::ReadDWord() {
    CheckRemaining(4);
    const uint8_t* p = data_ + position_;
    position_ += 4;
    return LoadLE32(p);
}

void tMemoryStream::WriteByte(uint8_t v) {
    EnsureSize(position_ + 1);
    data_[position_++] = v;
}

void tMemoryStream::Seek(uint32_t position) {
    // Seeking to exactly the size is allowed, which is where appending starts.
    if (position > size_) ErrorF("Seek past end of file (seek to %,/%,).", {position, size_});
    position_ = position;
}

void tMemoryStream::Clear() {
    position_ = 0;
    size_ = 0;
    if (!borrowed_) SetCapacity(0);
}

void tMemoryStream::Read(void* buffer, uint32_t count) {
    if (count == 0) return;
    CheckRemaining(count);
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
}

void tMemoryStream::Write(const void* buffer, uint32_t count) {
    if (count == 0) return;
    // Summed in 64 bits, since a 32-bit end past 4 GB would wrap to a small number and the copy
    // would run beyond the block.
    uint64_t end = uint64_t(position_) + count;
    if (end > 0xFFFFFFFFu) Error("Stream write would pass the 4GB file limit.");
    EnsureSize(static_cast<uint32_t>(end));
    std::memcpy(data_ + position_, buffer, count);
    position_ = static_cast<uint32_t>(end);
}

// The address holds only until the block is next resized, because realloc may move it.
uint8_t* tMemoryStream::Memory() { return data_ ? data_ + position_ : nullptr; }

void tMemoryStream::LoadFromFile(const std::string& path, uint32_t chunk, uint32_t limit) {
    tDosFile file = OpenFileChecked(path, omRead);
    pc::dos::Handle h = file.Handle();
    uint64_t length = MinUInt(FileLength(h), limit);
    if (length > kMaxArray) ErrorF("File \"%s\" is too large to load into memory.", {path});
    if (chunk == 0) chunk = 4096;
    // With the size at 0 first, resizing the block has no old content to account for. A borrowed
    // block takes the file only if it fits, as SetCapacity raises an error otherwise.
    position_ = 0;
    size_ = 0;
    SetCapacity(static_cast<uint32_t>(length));
    size_ = static_cast<uint32_t>(length);
    uint32_t done = 0;
    while (done < length) {
        uint32_t piece = static_cast<uint32_t>(MinUInt(chunk, length - done));
        uint32_t got = 0;
        {
            tIOTraceOp op(ioRead, path, piece);
            pc::dos::Read(h, data_ + done, piece, got);
        }
        if (got != piece)
            ErrorF("Error reading from file \"%s\", expected to read %d bytes but read %d", {path, piece, got});
        done += piece;
    }
    position_ = 0;
}

std::unique_ptr<tMemoryStream> LoadFileToMemoryStream(const std::string& path) {
    auto s = std::make_unique<tMemoryStream>();
    s->LoadFromFile(path, 4096, 0xFFFFFFFFu);
    return s;
}

// ---- tFileStream ----

tFileStream::tFileStream(const std::string& path, tOpenMode mode, uint32_t ringBytes, uint32_t chunkBytes)
    : path_(path) {
    if (!IsPowerOfTwo(ringBytes)) Error("The read-ahead ring must be a power of two");
    if (!IsPowerOfTwo(chunkBytes)) Error("The read chunk must be a power of two");
    ringSize_ = ringBytes;
    // A chunk is at most half the ring. Read depends on this: after a slide the position lies
    // within the window's first chunk, so a read of up to half the ring still fits behind it.
    chunk_ = MinUInt(chunkBytes, ringSize_ / 2);
    for (;;) {
        ringBlock_.reset(new (std::nothrow) uint8_t[ringSize_ + kRingAlign]);
        if (ringBlock_) break;
        // Halving stops at 8,192 bytes: a failed 16,384 is retried as 8,192, and if that fails too
        // the error is raised.
        if (ringSize_ / 2 < 8192) Error("Could not get memory for a file read buffer");
        Warn(Format("Could not get %dk for a read buffer; trying %dk", {ringSize_ / 1024, ringSize_ / 2048}));
        ringSize_ /= 2;
        chunk_ = MinUInt(chunk_, ringSize_ / 2);
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(ringBlock_.get());
    // The outer remainder makes an already aligned block move by 0 and not by 4,096. A base 100
    // bytes past a boundary moves by 3,996, which the extra kRingAlign bytes leave room for.
    ring_ = ringBlock_.get() + ((kRingAlign - base % kRingAlign) % kRingAlign);

    try {
        // Opened after the ring is allocated, so running out of memory cannot leave a file already
        // emptied by write mode.
        file_ = OpenFileChecked(path, mode);
    } catch (const tFileNotFoundError&) {
        if (mode == fmRead) ErrorF("Could not open \"%s\" for reading", {path});
        throw;
    }
    handle_ = file_.Handle();
    filePos_ = 0;
    size_ = mode == fmWrite ? 0 : FileLength(handle_);
}

tFileStream::~tFileStream() { Flush(); }

void tFileStream::PlaceFile(uint32_t offset) {
    // Sequential reads skip the seek call. An unknown position is -1 in a signed 64-bit field,
    // which equals no 32-bit offset and so forces a seek.
    if (filePos_ == offset) return;
    uint32_t at = 0;
    pc::dos::Seek(handle_, offset, 0, at);
    filePos_ = at;
}

uint32_t tFileStream::ReadFile(void* dst, uint32_t n) {
    uint32_t got = 0;
    uint16_t err;
    {
        tIOTraceOp op(ioRead, path_, n);
        err = pc::dos::Read(handle_, dst, n, got);
    }
    if (err != pc::dos::errNone) {
        // After a failed read the file's own position cannot be relied on, so the next PlaceFile
        // must seek.
        filePos_ = -1;
        throw tIOError(Format("Error reading \"%s\": %s", {path_, IOErrorText(err)}));
    }
    filePos_ += got;
    return got;
}

bool tFileStream::InWindow() const {
    // The end of the window counts as inside, so a reader that has used up all buffered bytes
    // carries on from there without a reset.
    return position_ >= windowStart_ && position_ <= windowStart_ + windowCount_;
}

void tFileStream::ResetWindow() {
    // The window starts on a chunk boundary, before the position if need be; the ring offsets and
    // SlideWindow rely on that alignment.
    windowStart_ = position_ & ~(chunk_ - 1);
    windowCount_ = 0;
}

void tFileStream::SlideWindow() {
    // Drops whole chunks behind the position without moving any bytes, since a byte's place in the
    // ring follows from its file offset. With 8,192-byte chunks, a window at 0 and position
    // 10,000, the window then starts at 8,192.
    uint32_t drop = (position_ - windowStart_) & ~(chunk_ - 1);
    windowStart_ += drop;
    windowCount_ -= drop;
}

uint32_t tFileStream::FillChunk(uint32_t wanted) {
    uint64_t offset = uint64_t(windowStart_) + windowCount_;
    if (offset >= size_) return 0;
    // Reads up to the next chunk boundary, which brings the window back into step after a partial
    // fill: at offset 9,192 with 8,192-byte chunks the piece is at most 7,192 bytes. The end of
    // the file, the free ring space and wanted can cut it further, and 0 means nothing could be
    // added.
    uint64_t piece = chunk_ - (offset & (chunk_ - 1));
    piece = MinUInt(piece, size_ - offset);
    piece = MinUInt(piece, ringSize_ - windowCount_);
    piece = MinUInt(piece, wanted);
    if (piece == 0) return 0;
    PlaceFile(static_cast<uint32_t>(offset));
    // A piece never wraps: it ends on a chunk boundary and the ring is a whole number of chunks.
    uint32_t got = ReadFile(ring_ + (offset & (ringSize_ - 1)), static_cast<uint32_t>(piece));
    windowCount_ += got;
    return got;
}

void tFileStream::Read(void* buffer, uint32_t count) {
    if (count == 0) return;
    CheckRemaining(count);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Large reads go straight into the caller's buffer and leave the window as it was. Its bytes
    // stay valid, and the next small read resets it if the position has left it.
    if (count > ringSize_ / 2) {
        PlaceFile(position_);
        uint32_t got = ReadFile(out, count);
        if (got != count)
            ErrorF("Error reading from file \"%s\", expected to read %d bytes but read %d", {path_, count, got});
        position_ += count;
        return;
    }
    if (!InWindow()) ResetWindow();
    // With a 16,384-byte ring, 8,192-byte chunks and a window at 0, reading 8,000 bytes at 10,000
    // would end at 18,000; sliding to 8,192 makes it end 9,808 bytes into the window.
    if (uint64_t(position_) + count - windowStart_ > ringSize_) SlideWindow();
    uint64_t need = uint64_t(position_) + count;
    while (uint64_t(windowStart_) + windowCount_ < need) {
        if (FillChunk(0xFFFFFFFFu) == 0) {
            if (windowCount_ >= ringSize_) Error("read ring: a read did not fit the ring");
            // The file ended before its recorded size: it changed under the stream.
            ErrorF("Error reading from file \"%s\", expected to read %d bytes but read %d",
                   {path_, count, static_cast<uint32_t>(windowStart_ + windowCount_ - position_)});
        }
    }
    uint32_t at = position_ & (ringSize_ - 1);
    // A read may cross the ring's end and is then copied in two parts: 1,000 bytes at ring offset
    // 16,000 of 16,384 take 384 there and 616 from the start.
    uint32_t first = MinUInt(count, ringSize_ - at);
    std::memcpy(out, ring_ + at, first);
    if (first < count) std::memcpy(out + first, ring_, count - first);
    position_ += count;
}

uint32_t tFileStream::ReadAhead(uint32_t n) {
    if (!InWindow()) ResetWindow();
    // Room is made only when less than one chunk is free. The chunk holding the position stays, so
    // fewer than n bytes, or none, may be added.
    if (ringSize_ - windowCount_ < chunk_) SlideWindow();
    uint32_t added = 0;
    while (added < n) {
        uint32_t got = FillChunk(n - added);
        if (got == 0) break;
        added += got;
    }
    return added;
}

uint32_t tFileStream::BufferedAhead() { return InWindow() ? windowStart_ + windowCount_ - position_ : 0; }

uint32_t tFileStream::AheadRoom() {
    uint64_t buffered = BufferedAhead();
    if (position_ + buffered >= size_) return 0;
    // An upper bound: bytes already read count as room, though ReadAhead can free them only in
    // whole chunks.
    return static_cast<uint32_t>(MinUInt(ringSize_ - buffered, size_ - (position_ + buffered)));
}

uint32_t tFileStream::AheadCapacity() { return ringSize_; }

void tFileStream::Write(const void* buffer, uint32_t count) {
    // The write moves the file's own position, so the next read has to seek.
    filePos_ = -1;
    windowCount_ = 0;  // what the ring held may be stale now
    if (uint64_t(position_) + count > 0xFFFFFFFFu) Error("Stream write would pass the 4GB file limit.");
    uint32_t at = 0, written = 0;
    pc::dos::Seek(handle_, position_, 0, at);
    uint16_t err = pc::dos::Write(handle_, buffer, count, written);
    // A short write without an error code is reported as a full disk. The position and size change
    // only after a complete write.
    if (err != pc::dos::errNone || written != count)
        throw tIOError(Format("Error writing \"%s\": %s", {path_, IOErrorText(err ? err : pc::dos::errDiskFull)}));
    position_ += count;
    if (position_ > size_) size_ = position_;
}

void tFileStream::Seek(uint32_t position) { position_ = position; }

// Resets only the stream's own state and makes no call on the file. Reads then fail until a write
// raises the size again.
void tFileStream::Clear() {
    position_ = 0;
    size_ = 0;
    windowStart_ = 0;
    windowCount_ = 0;
    filePos_ = -1;
}
