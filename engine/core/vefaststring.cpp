// The text-file line index.
#include "engine/core/vefaststring.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"

namespace {
constexpr uint8_t kCtrlZ = 0x1A;

inline bool EndsLine(uint8_t c) { return c == '\n' || c == '\r' || c == kCtrlZ; }

// Four bytes at a time while none of them is a control character.
inline bool NoneBelowBlank(const uint8_t* p) { return p[0] >= 0x20 && p[1] >= 0x20 && p[2] >= 0x20 && p[3] >= 0x20; }
}  // namespace

tFastString MakeFastString(const char* text, size_t length) {
    // A longer length would wrap in the 16-bit field: 65,536 would be stored as 0.
    if (length > kFastStringMax)
        ErrorF("tFastString limit is %d characters, got %d.", {int32_t(kFastStringMax), length});
    tFastString s;
    s.length = static_cast<uint16_t>(length);
    s.text = text;
    s.first = length > 0 ? text[0] : 0;
    s.second = length > 1 ? text[1] : 0;
    return s;
}

std::string FastStringToStr(const tFastString& s) {
    return s.length ? std::string(s.text, s.length) : std::string();
}

void tTextFile::Load(const std::string& path) {
    // Cleared before the open, so a path that cannot be opened leaves no lines pointing into an
    // earlier file's bytes.
    bytes.clear();
    lines.clear();
    lineTooLong = false;
    {
        tDosFile f = OpenFileChecked(path, omRead);
        uint32_t size = 0, pos = 0, got = 0;
        // Seeking to the end yields the size; the second seek goes back so that the read starts at
        // byte 0.
        pc::dos::Seek(f.Handle(), 0, 2, size);
        pc::dos::Seek(f.Handle(), 0, 0, pos);
        bytes.resize(size);
        if (size) pc::dos::Read(f.Handle(), bytes.data(), size, got);
        if (got < size)
            ErrorF("Short read loading %s, got %d of %d bytes. Scanning what did arrive would give a plausible "
                   "line count that is not this file's.",
                   {path, got, size});
    }
    size_t size = bytes.size();
    // The first guess is one line per six bytes: 6,000 bytes reserve 1,000 entries.
    lines.reserve(std::max<size_t>(8, size / 6));
    const uint8_t* data = bytes.data();
    size_t pos = 0;
    while (pos < size && data[pos] != kCtrlZ) {
        size_t end = pos;
        while (end + 4 <= size && NoneBelowBlank(data + end)) end += 4;
        while (end < size && !EndsLine(data[end])) end++;
        // Tested here because MakeFastString would raise; the index is emptied instead of left
        // half built.
        if (end - pos > kFastStringMax) {
            lineTooLong = true;
            lines.clear();
            break;
        }
        // Grows by a quarter: 1,000 entries become 1,251.
        if (lines.size() == lines.capacity()) lines.reserve(lines.capacity() * 5 / 4 + 1);
        lines.push_back(MakeFastString(reinterpret_cast<const char*>(data + pos), end - pos));
        // At Ctrl-Z neither branch below moves pos, so the loop test ends the scan with the text
        // before it kept. For "ab\r\ncd" pos goes 0, 4, 6 and gives two lines; a final line end
        // adds no empty one.
        pos = end;
        if (pos < size && data[pos] == '\r') {
            pos++;
            if (pos < size && data[pos] == '\n') pos++;
        } else if (pos < size && data[pos] == '\n') {
            pos++;
        }
    }
    lines.shrink_to_fit();
}
