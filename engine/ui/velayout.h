// Layout files (".ui"): small dialog windows described as text. A [window] section gives the
// window's size and board; each part is a section of its kind and name ([text intro],
// [button yes], [edit code], [list codes]) with "key = value" lines. The file is read against a
// vocabulary of the board, font and ink names a program allows; the first mistake stops the
// parse with a message naming the file, the line and the rule, and nothing else is read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/core/veutils.h"

struct tLayoutVocabulary {
    tStrings boards, fonts, inks;
    int32_t maxWidth = 320, maxHeight = 240;
};

enum tLayoutPartKind : uint8_t { lkText = 0, lkButton = 1, lkEdit = 2, lkList = 3 };

inline constexpr int32_t kLayoutDefaultLetters = 12;
inline constexpr int32_t kLayoutDefaultRow = 14;

struct tLayoutPart {
    uint8_t kind = lkText;
    std::string name;  // lower case
    tRect box;         // relative to the window
    std::string text;
    int32_t font = 0;  // indexes into the vocabulary
    int32_t ink = 0;
    int32_t letters = kLayoutDefaultLetters;
    int32_t row = kLayoutDefaultRow;
    tStrings items;
    bool answer = false;
    bool cancel = false;
};

struct tLayout {
    int32_t width = 0, height = 0;
    int32_t board = 0;
    int32_t plank = 0, seam = 0, first = 0;
    bool nails = false;
    std::vector<tLayoutPart> parts;

    // The part of that name (any case), or -1.
    int32_t FindPart(const std::string& name) const;
    bool PartIs(const std::string& name, uint8_t kind) const;
    std::string PartText(const std::string& name) const;
    void SetListItems(const std::string& name, const tStrings& items);
};

// Parses a layout's text; on a mistake, null and the message ("name line 3: a second [window]").
std::unique_ptr<tLayout> ParseLayout(const std::string& fileName, const std::string& text,
                                     const tLayoutVocabulary& vocabulary, std::string& error);
// Reads and parses a file (DOS path); a missing file or a mistake warns "layout " and the
// message and gives null.
std::unique_ptr<tLayout> LoadLayout(const std::string& fileName, const tLayoutVocabulary& vocabulary);
