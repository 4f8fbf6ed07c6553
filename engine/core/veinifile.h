// The one text dialect of the program's data and settings files: "[section]" lines, "key=value"
// lines and comment lines (starting with "#" or ";"), read through a line cursor over the whole
// file and written line by line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/vefaststring.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"

// Key index of a whole file: "section:key" (or the bare key before any section) to its value.
using tIniKeyMap = std::map<std::string, std::string>;

// Integer list text: "[" + the values separated by "," + "]"; the opening bracket and blanks
// between items are optional on reading. A list of more than 17 values is written as its first
// 17 and "...", which does not read back.
tInt32s ParseIntListText(std::string_view text);
std::string IntListText(const tInt32s& values);

class tINIReader {
public:
    // A missing file gives a reader with no lines; a line over 65,535 bytes raises.
    explicit tINIReader(const std::string& path);

    void Rewind();
    bool AtEnd() const { return cursor_ >= static_cast<int32_t>(file_.lines.size()); }
    // The next line that is neither empty nor a comment (empty at the end).
    std::string NextLine();
    // As NextLine, taking "[section]" lines as the current section on the way.
    std::string NextEntry();
    // The next key line of the current section; false at a section line (left at the cursor)
    // or at the end.
    bool NextKeyValue(std::string& key, std::string& value);
    // The value of a key (any case) searched forward from the cursor to the end of the file,
    // past section lines (which become the current section); a missing key raises.
    std::string ValueOf(std::string_view key);
    std::string ValueQuoted(std::string_view key);
    tInt32s ValueIntList(std::string_view key);
    std::string PeekLine() const;
    void IndexKeys(tIniKeyMap& map) const;
    static tIniKeyMap LoadKeyMap(const std::string& path);

    const std::string& Section() const { return section_; }
    bool HadEquals() const { return hadEquals_; }
    int32_t Cursor() const { return cursor_; }

private:
    std::string LineAt(int32_t index) const;

    tTextFile file_;
    int32_t cursor_ = 0;
    std::string section_;
    bool hadEquals_ = false;
};

// Writes straight to a file that it creates or empties (files that need safe saving go through
// the save-file set instead). A failed write or close raises tIOError.
class tINIWriter {
public:
    explicit tINIWriter(const std::string& path);
    ~tINIWriter();
    tINIWriter(const tINIWriter&) = delete;
    tINIWriter& operator=(const tINIWriter&) = delete;

    void WriteSection(const std::string& name);
    void WriteInt(const std::string& key, int32_t value);
    void WriteText(const std::string& key, const std::string& value);
    void WriteQuoted(const std::string& key, const std::string& value);
    void WriteIntList(const std::string& key, const tInt32s& values);
    void WriteBlankLine();
    // Closes the file now, raising when the close fails (the destructor closes quietly).
    void Close();

private:
    void WriteLine(const std::string& line);

    std::string path_;
    tDosFile file_;
};
