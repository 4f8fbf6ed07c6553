/*
 * Reads and writes a tagged container of padded chunks, and keeps a small key=value set that can
 * travel in one of them. The reader walks forward: Next parses a chunk word and publishes its id,
 * length and data start, which Remaining and Read then use as bounds. The writer emits a chunk
 * whole, or opens one, lets the caller write to the stream, and fills in the length at EndChunk.
 * Both sides measure padding from the container's own start, so a container may begin at any
 * stream offset.
 */
#include "engine/core/vechunk.h"

#include "engine/core/vedebug.h"

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
inline uint32_t Pad4(uint32_t n) { return (n + 3) & ~3u; }

std::string IdText(uint8_t id) { return std::string(1, static_cast<char>(id)); }

}  // namespace

// ---- reader ----

tChunkReader::tChunkReader(tStream& stream, uint32_t limit, const std::string& tag)
    : stream_(stream), start_(stream.Position()) {
    if (limit == 0) limit = stream.Size();
    if (limit > stream.Size())
        RaiseValueErrorF("Chunk file limit %d is past the stream's end %d", {limit, stream.Size()});
    limit_ = limit;
    cursor_ = start_;
    if (!tag.empty()) {
        // The order matters: a start past the limit is caught before the unsigned subtraction
        // could wrap.
        if (start_ > limit_ || limit_ - start_ < 4) RaiseValueErrorF("Not a %s file: too short for its tag", {tag});
        char found[4];
        stream_.Read(found, 4);
        std::string got(found, 4);
        if (got != tag) RaiseValueErrorF("Not a %s file, tag is \"%s\"", {tag, got});
        cursor_ = start_ + 4;
    }
}

bool tChunkReader::Next() {
    if (cursor_ >= limit_) return false;
    // One to three leftover bytes cannot hold a chunk word, so they count as a cut, unlike ending
    // exactly at the limit.
    if (uint64_t(cursor_) + 4 > limit_) {
        cutShort_ = true;
        return false;
    }
    // Seeking first means the caller may have read any part of the previous chunk, or none.
    stream_.Seek(cursor_);
    uint32_t word = stream_.ReadDWord();
    uint8_t id = static_cast<uint8_t>(word);
    uint32_t length = word >> 8;
    if (length == kChunkReservedLength)
        RaiseValueErrorF("Chunk %s at %d has a reserved length", {IdText(id), cursor_});
    uint32_t dataStart = cursor_ + 4;
    // With start_ 2, data at 10 and length 5, the padded size is Pad4(13) = 16 and the next chunk
    // begins at 18. Since the end includes the padding, a last chunk lacking its padding bytes
    // also counts as cut short.
    uint64_t end = uint64_t(start_) + Pad4(dataStart - start_ + length);
    if (end > limit_) {
        cutShort_ = true;
        return false;
    }
    id_ = id;
    length_ = length;
    dataStart_ = dataStart;
    cursor_ = static_cast<uint32_t>(end);
    return true;
}

// Searches onward from the cursor, so chunks already passed are not seen again.
bool tChunkReader::FindNext(uint8_t id) {
    while (Next())
        if (id_ == id) return true;
    return false;
}

void tChunkReader::Find(uint8_t id) {
    if (FindNext(id)) return;
    if (cutShort_) RaiseValueErrorF("File is cut short before its %s chunk", {IdText(id)});
    RaiseValueErrorF("File has no %s chunk", {IdText(id)});
}

uint32_t tChunkReader::Remaining() const {
    uint32_t pos = stream_.Position();
    // Outside the current chunk's data nothing remains, which also keeps the subtraction below
    // from wrapping.
    if (pos < dataStart_ || pos > dataStart_ + length_) return 0;
    return dataStart_ + length_ - pos;
}

void tChunkReader::Read(void* buffer, int64_t count) {
    // Checked at 64 bits, before the cast below could shorten count.
    if (count < 0 || count > Remaining())
        RaiseValueErrorF("Read of %d bytes runs past the %s chunk", {count, IdText(id_)});
    stream_.Read(buffer, static_cast<uint32_t>(count));
}

// ---- writer ----

tChunkWriter::tChunkWriter(tStream& stream, const std::string& tag) : stream_(stream), start_(stream.Position()) {
    if (!tag.empty() && tag.size() != 4) RaiseValueErrorF("A file tag is 4 characters, not \"%s\"", {tag});
    if (!tag.empty()) stream_.Write(tag.data(), 4);
}

void tChunkWriter::Pad() {
    static const uint8_t kZeros[3] = {0, 0, 0};
    // With 13 bytes since start_, used is 1 and three zeros follow; at a multiple of 4 nothing is
    // written.
    uint32_t used = (stream_.Position() - start_) & 3;
    if (used) stream_.Write(kZeros, 4 - used);
}

void tChunkWriter::WriteChunk(uint8_t id, const void* data, uint32_t size) {
    if (open_) RaiseValueError("A chunk is still open");
    if (size > kChunkMaxLength)
        RaiseValueErrorF("Chunk %s of %d bytes is over the %d limit", {IdText(id), size, kChunkMaxLength});
    stream_.WriteDWord(size << 8 | id);
    if (size > 0) stream_.Write(data, size);
    Pad();
}

void tChunkWriter::BeginChunk(uint8_t id) {
    if (open_) RaiseValueError("A chunk is still open");
    wordPos_ = stream_.Position();
    id_ = id;
    open_ = true;
    // Holds the place with length 0 until EndChunk knows the real one.
    stream_.WriteDWord(id);
}

void tChunkWriter::EndChunk() {
    if (!open_) RaiseValueError("No chunk is open");
    // Taken before Pad, so the stored length leaves out the padding. The stream must stand at the
    // end of the chunk's data here.
    uint32_t length = stream_.Position() - wordPos_ - 4;
    if (length > kChunkMaxLength)
        RaiseValueErrorF("Chunk %s of %d bytes is over the %d limit", {IdText(id_), length, kChunkMaxLength});
    Pad();
    uint32_t end = stream_.Position();
    stream_.Seek(wordPos_);
    stream_.WriteDWord(length << 8 | id_);
    // Returns to the end, so the next chunk does not overwrite this one's data.
    stream_.Seek(end);
    open_ = false;
}

// ---- tMeta ----

bool IsMetaKey(const std::string& key) {
    if (key.empty() || key.size() > 32) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/')) return false;
    return true;
}

namespace {

// Barring line breaks lets a value survive ToText and Parse; an empty value is allowed.
bool IsValue(const std::string& value) {
    if (value.size() > 255) return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

}  // namespace

int tMeta::Index(const std::string& key) const {
    for (size_t i = 0; i < keys_.size(); i++)
        if (keys_[i] == key) return static_cast<int>(i);
    return -1;
}

// Both checks come before any change, so a refused pair leaves the set as it was. An existing key
// keeps its place and only its value changes.
void tMeta::Set(const std::string& key, const std::string& value) {
    if (!keyRule_(key)) RaiseValueErrorF("Metadata key \"%s\" is not a key", {key});
    if (!IsValue(value)) RaiseValueErrorF("Metadata value for \"%s\" is not one line of ASCII", {key});
    int i = Index(key);
    if (i >= 0) {
        values_[static_cast<size_t>(i)] = value;
        return;
    }
    keys_.push_back(key);
    values_.push_back(value);
}

std::string tMeta::Get(const std::string& key, const std::string& def) const {
    int i = Index(key);
    return i >= 0 ? values_[static_cast<size_t>(i)] : def;
}

// A value that does not parse as an integer gives def, just like a missing key.
int64_t tMeta::GetInt(const std::string& key, int64_t def) const {
    int i = Index(key);
    int64_t v;
    if (i >= 0 && TryStrToInt64(values_[static_cast<size_t>(i)], v)) return v;
    return def;
}

bool tMeta::Has(const std::string& key) const { return Index(key) >= 0; }

std::string tMeta::ToText() const {
    std::string text;
    for (size_t i = 0; i < keys_.size(); i++) text += keys_[i] + "=" + values_[i] + "\r\n";
    return text;
}

void tMeta::ParseText(const std::string& text) { Parse(text, false); }

void tMeta::ParseTextSkippingBad(const std::string& text) { Parse(text, true); }

// Adds to the entries already held; for a repeated key the last line wins. Without skipBad, lines
// ahead of a bad one stay set when Set raises.
void tMeta::Parse(const std::string& text, bool skipBad) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Steps over one break character, so CR LF yields an extra empty line, dropped below. At
        // the text's end pos becomes size + 1 and stops the loop.
        pos = end + 1;
        if (line.empty()) continue;
        // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (skipBad && !(keyRule_(key) && IsValue(value))) continue;
        Set(key, value);
    }
}

void tMeta::ReadFromChunk(tChunkReader& reader) {
    // Read is bounded by the stream's position, so taking the full length needs a return to the
    // data's start.
    reader.Stream().Seek(reader.DataStart());
    std::string text(reader.Length(), '\0');
    reader.Read(text.data(), reader.Length());
    ParseText(text);
}

void tMeta::WriteToChunk(tChunkWriter& writer) const {
    std::string text = ToText();
    writer.WriteChunk('M', text.data(), static_cast<uint32_t>(text.size()));
}
