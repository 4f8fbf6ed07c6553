// The line index of a loaded text file: each line is a view into the file's bytes (never
// copied), split at LF, CR, CR LF and ended by Ctrl-Z.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/veutils.h"

inline constexpr uint32_t kFastStringMax = 65535;

// One line of a loaded file: its length, copies of its first two bytes (0 where the line is
// shorter) and where it starts in the file's buffer.
struct tFastString {
    uint16_t length = 0;
    char first = 0, second = 0;
    const char* text = nullptr;
};
using tFastStrings = std::vector<tFastString>;

// A view of length bytes at text; a longer text raises.
tFastString MakeFastString(const char* text, size_t length);
std::string FastStringToStr(const tFastString& s);

// The lines point into bytes, so a text file is moved, never copied.
class tTextFile {
public:
    tTextFile() = default;
    tTextFile(tTextFile&&) = default;
    tTextFile& operator=(tTextFile&&) = default;
    tTextFile(const tTextFile&) = delete;
    tTextFile& operator=(const tTextFile&) = delete;

    // Reads the whole file (a missing one raises) and indexes its lines. A line over 65,535
    // bytes sets lineTooLong and leaves no lines.
    void Load(const std::string& path);

    tBytes bytes;
    tFastStrings lines;
    bool lineTooLong = false;
};
