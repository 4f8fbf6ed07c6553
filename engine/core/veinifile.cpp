// INI files: the reader's line cursor, the key index and the writer.
#include "engine/core/veinifile.h"

#include "engine/core/vedebug.h"
#include "engine/core/velists.h"

namespace {

// Lines and keys lose every character up to and including the blank (code 32 and below) at
// both ends.
std::string TrimBlanks(const std::string& s) {
    // Bytes are compared unsigned, so characters above 127 are not taken for blanks. In an
    // all-blank text b runs up to e and the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) b++;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) e--;
    return s.substr(b, e - b);
}

// Expects a trimmed line, since only the first character is looked at. A "#" or ";" later in a
// line stays part of its value.
bool IsComment(const std::string& line) { return !line.empty() && (line[0] == '#' || line[0] == ';'); }

// The key and value of a line split at its first "="; false when it has none.
bool SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        // The whole line becomes the key with an empty value, so ValueOf can find a bare word as
        // well.
        key = line;
        value.clear();
        return false;
    }
    key = TrimBlanks(line.substr(0, eq));
    value = TrimBlanks(line.substr(eq + 1));
    return true;
}

}  // namespace

// ---- integer list text ----

tInt32s ParseIntListText(std::string_view text) {
    tIntList list;
    // Parse raises on malformed text, and also when the closing "]" is missing.
    list.Parse(std::string(text));
    return tInt32s(list.items->begin() + list.start, list.items->begin() + list.end);
}

// At most 17 values, then "...": the lists written here are short (a sprite's four numbers),
// and a longer one is written for a person to read, not to be read back.
std::string IntListText(const tInt32s& values) { return IntListToStr(values, 16); }

// ---- reader ----

tINIReader::tINIReader(const std::string& path) {
    if (!FileExists(path)) return;
    file_.Load(path);
    if (file_.lineTooLong) ErrorF("%s has a line over %d bytes", {path, int32_t(kFastStringMax)});
}

// The index is not checked here; callers test AtEnd or stay below the line count first.
std::string tINIReader::LineAt(int32_t index) const {
    return TrimBlanks(FastStringToStr(file_.lines[static_cast<size_t>(index)]));
}

void tINIReader::Rewind() {
    cursor_ = 0;
    section_.clear();
}

std::string tINIReader::NextLine() {
    while (!AtEnd()) {
        // The cursor moves before the line is tested, so skipped lines are consumed too.
        std::string line = LineAt(cursor_++);
        if (!line.empty() && !IsComment(line)) return line;
    }
    // Empty lines are skipped above, so an empty result can only mean the end of the file.
    return std::string();
}

std::string tINIReader::NextEntry() {
    for (;;) {
        std::string line = NextLine();
        if (line.empty() || line[0] != '[') return line;
        // The case and inner blanks of the name stay as written, while IndexKeys lowers and trims
        // it. A lone "[" gives an empty name.
        section_ = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    }
}

bool tINIReader::NextKeyValue(std::string& key, std::string& value) {
    while (!AtEnd()) {
        std::string line = LineAt(cursor_);
        if (line.empty() || IsComment(line)) {
            cursor_++;
            continue;
        }
        // The cursor stays put, so further calls keep returning false until NextEntry or NextLine
        // steps over the section line.
        if (line[0] == '[') return false;
        cursor_++;
        hadEquals_ = SplitKeyValue(line, key, value);
        return true;
    }
    return false;
}

// The cursor ends up just after the line found, so keys have to be asked for in file order, or
// Rewind called in between.
std::string tINIReader::ValueOf(std::string_view key) {
    std::string want = LowerCase(TrimBlanks(std::string(key)));
    // Section lines on the way become the current section; the search goes on past them.
    for (std::string line = NextEntry(); !line.empty(); line = NextEntry()) {
        std::string k, v;
        SplitKeyValue(line, k, v);
        if (LowerCase(TrimBlanks(k)) == want) return v;
    }
    // By now the search has used up the file; after catching this, another lookup needs Rewind
    // first.
    Error("INI file missing key \"" + std::string(key) + "\".");
}

std::string tINIReader::ValueQuoted(std::string_view key) {
    std::string v = ValueOf(key);
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') Error("Invalid string format");
    return v.substr(1, v.size() - 2);
}

tInt32s tINIReader::ValueIntList(std::string_view key) { return ParseIntListText(ValueOf(key)); }

std::string tINIReader::PeekLine() const { return AtEnd() ? std::string() : LineAt(cursor_); }

// Walks the lines by its own index, leaving the cursor and the current section alone. Entries are
// added to what the map already holds.
void tINIReader::IndexKeys(tIniKeyMap& map) const {
    std::string section;
    bool inSection = false;
    for (size_t i = 0; i < file_.lines.size(); i++) {
        std::string line = LineAt(static_cast<int32_t>(i));
        if (line.empty() || IsComment(line)) continue;
        if (line[0] == '[') {
            std::string inner = line.substr(1);
            if (!inner.empty() && inner.back() == ']') inner.pop_back();
            section = LowerCase(TrimBlanks(inner));
            inSection = true;
            continue;
        }
        std::string k, v;
        // Lines without "=" are left out of the index.
        if (!SplitKeyValue(line, k, v)) continue;
        k = LowerCase(k);
        // Under "[Video]" the line "Width=640" is stored as "video:width" with "640". A repeated
        // key keeps its last value, where ValueOf returns the first one after the cursor.
        map[inSection ? section + ":" + k : k] = v;
    }
}

tIniKeyMap tINIReader::LoadKeyMap(const std::string& path) {
    tIniKeyMap map;
    tINIReader reader(path);
    reader.IndexKeys(map);
    return map;
}

// ---- writer ----

tINIWriter::tINIWriter(const std::string& path) : path_(path), file_(OpenFileChecked(path, omWrite)) {}

tINIWriter::~tINIWriter() { file_.Close(); }

void tINIWriter::WriteLine(const std::string& line) {
    if (!file_.IsOpen()) throw tIOError("Could not write file \"%s\": it is closed", {path_});
    std::string text = line + "\r\n";
    uint32_t written = 0;
    uint16_t e = pc::dos::Write(file_.Handle(), text.data(), static_cast<uint32_t>(text.size()), written);
    // DOS reports a full disk as a successful write of fewer bytes, so the count is compared too,
    // and a short write without an error code is reported as disk full.
    if (e != pc::dos::errNone || written != text.size())
        throw tIOError("Could not write file \"%s\", Error:%s", {path_, IOErrorText(e ? e : pc::dos::errDiskFull)});
}

void tINIWriter::WriteSection(const std::string& name) { WriteLine(Format("[%s]", {name})); }
void tINIWriter::WriteInt(const std::string& key, int32_t value) { WriteLine(Format("%s=%d", {key, value})); }
void tINIWriter::WriteText(const std::string& key, const std::string& value) {
    WriteLine(Format("%s=%s", {key, value}));
}
void tINIWriter::WriteQuoted(const std::string& key, const std::string& value) {
    WriteLine(Format("%s=\"%s\"", {key, value}));
}
void tINIWriter::WriteIntList(const std::string& key, const tInt32s& values) {
    WriteLine(key + "=" + IntListText(values));
}
void tINIWriter::WriteBlankLine() { WriteLine(std::string()); }

void tINIWriter::Close() {
    uint16_t e = file_.Close();
    if (e != pc::dos::errNone) throw tIOError("Could not close file \"%s\", Error:%s", {path_, IOErrorText(e)});
}
