// Signs painted onto a track picture: the level's banners (boards drawn into the picture, their
// columns sheared by a slope) and the small built-in sign font of 45 glyphs, 5 columns of 7 rows.
// Each banner column keeps the coverage of its sheared top and bottom edges, worked out from
// 8 x 8 subsamples a pixel; from them every one of the font's 53 column patterns gets its
// coverage run down each column, so painting a text is a walk down precomputed runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "game/track/qvlevel.h"

inline constexpr int32_t kSignGlyphs = 45;
inline constexpr int32_t kSignPatterns = 53;
inline constexpr int32_t kSignGlyphColumns = 5;
inline constexpr int32_t kSignRows = 7;

// The glyph of a character (upper case; the heart is character code 3); -1 when the font has none.
int32_t SignGlyphOf(char c);
// Column x (0..4) of a glyph: bit 0 the top row.
uint8_t SignGlyphColumn(int32_t glyph, int32_t x);
// The index of a glyph column's pattern among the font's distinct column patterns.
int32_t SignGlyphPattern(int32_t glyph, int32_t x);
uint8_t SignPattern(int32_t index);

// A coverage run down one column: the picture row of its first byte and one byte (0..64) a row.
struct tSignRun {
    int32_t firstRow = 0;
    std::vector<uint8_t> cover;
};

// One banner column: the coverage under its top edge and under its bottom edge.
struct tSignColumn {
    tSignRun edge[2];
};

struct tSignField {
    tRect rect;  // picture pixels
    int32_t scale = 1;
    RGBA colour;
    std::vector<tSignColumn> columns;
    // For column c and pattern k, entry c * 53 + k: its first row, where its bytes begin in
    // runBytes and how many.
    struct tPatternRun {
        int32_t firstRow = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    std::vector<tPatternRun> runs;
    std::vector<uint8_t> runBytes;
    std::vector<uint32_t> saved;  // the picture under rect before the first painting
};

class tSignTables {
public:
    // The fields of the level's banners worked out from their geometry.
    void Build(const tLevel& level);
    // Fields from the columns a level tables file gives, one per banner in the level's order;
    // the pattern runs are worked out from them.
    void SetFields(const tLevel& level, std::vector<tSignField> fields);

    int32_t Count() const { return static_cast<int32_t>(fields.size()); }
    // Keeps the picture pixels under every banner (once), so a banner can be painted again.
    void SaveUnder(const tPage& picture);
    // The text (upper-cased) centred on the banner in its colour or the per-character colours;
    // the pixels' alpha (the mask) is kept.
    void Paint(tPage& picture, int32_t banner, const std::string& text, const std::vector<RGBA>* colours) const;

    std::vector<tSignField> fields;
    bool savedUnder = false;
};

// A banner's column edges from its geometry: columns = cells x 6 x scale; column c's top edge
// lies at y + slope / 100 x (c + sub-column), the bottom edge 7 x scale rows lower.
tSignField SignFieldOf(const tBannerFace& banner);
// The pattern runs of a field from its columns.
void MakePatternRuns(tSignField& field);
