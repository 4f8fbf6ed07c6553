/*
 * Turns a style's section of controls.ini into a table from key codes to glyph rectangles, and
 * draws those glyphs with a drop shadow. Loading runs in a fixed order: ReadCommandSlots fills the
 * cells and key table, the pages are loaded, then MeasureCommandGlyphs narrows each cell and
 * builds the shadow page. The finished set is held in gSprites, which the drawing functions read;
 * with no set loaded they draw nothing.
 */
#include "engine/ui/vecommandsprite.h"

#include <algorithm>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/video/vep37.h"

namespace {

// The one loaded set, owned here. Pointers from CommandSprites go stale once it is replaced or
// cleared.
std::unique_ptr<tCommandSprite> gSprites;

// "[1, 2,3]" or "1,2,3" into numbers; false when anything else is there.
bool ParseNumbers(const std::string& text, std::vector<int64_t>& out) {
    // The output is emptied first because ReadCommandSlots passes the same vector for every slot.
    out.clear();
    std::string inner = Trim(text);
    if (!inner.empty() && inner.front() == '[') {
        // A lone "[" fails here too, since its last character is not "]", so the size minus 2
        // below cannot go under zero.
        if (inner.back() != ']') return false;
        inner = inner.substr(1, inner.size() - 2);
    }
    // Empty brackets count as a valid list of no numbers; SlotReason then refuses it for lacking a
    // column and a row.
    if (Trim(inner).empty()) return true;
    size_t from = 0;
    // The <= lets the piece after a trailing comma be tried as well: for "1,2," the last pass
    // starts at 4, the size, and reads an empty piece.
    while (from <= inner.size()) {
        size_t comma = inner.find(',', from);
        if (comma == std::string::npos) comma = inner.size();
        int64_t v = 0;
        if (!TryStrToInt64(Trim(inner.substr(from, comma - from)), v)) return false;
        out.push_back(v);
        from = comma + 1;
    }
    return true;
}

// Gives the reason a slot is refused, or an empty string when it is good. It changes nothing, so a
// refused slot leaves none of its keys behind in slotOfKey.
std::string SlotReason(const std::vector<int64_t>& n, const tCommandSprite& s, int32_t slot) {
    if (n.size() < 2) return "it needs a column and a row";
    if (n.size() > 2 + kCommandSlotKeys) return "it names more than six keys";
    // With cells capped at 4096 and cell sizes at 1024, the pixel positions worked out later stay
    // near 4 million, well inside 32 bits.
    if (n[0] < 0 || n[1] < 0 || n[0] > 4096 || n[1] > 4096) return "its cell is off the sheet";
    for (size_t i = 2; i < n.size(); i++) {
        if (n[i] < 0 || n[i] >= kCommandKeys) return Format("key code %d is not 0 to 127", {int32_t(n[i])});
        // A key listed twice within one slot passes; only a key held by a different, earlier slot
        // is refused.
        if (s.slotOfKey[size_t(n[i])] >= 0 && s.slotOfKey[size_t(n[i])] != slot)
            return Format("key %d already has slot %d", {int32_t(n[i]), int32_t(s.slotOfKey[size_t(n[i])])});
    }
    return "";
}

// A missing, unreadable, non-positive or over-large size all come back as 0, which the caller
// takes as "no glyphs".
int32_t CellSize(const tIniKeyMap& keys, const std::string& section, const char* name) {
    auto it = keys.find(section + ":" + name);
    int64_t v = 0;
    if (it == keys.end() || !TryStrToInt64(Trim(it->second), v) || v <= 0 || v > 1024) return 0;
    return int32_t(v);
}

}  // namespace

const char* PromptStyleName(tPromptStyle style) {
    return style == psPad ? "pad" : style == psStick ? "stick" : "keys";
}

const char* PromptStyleSheet(tPromptStyle style) {
    return style == psPad ? "ctlpad" : style == psStick ? "ctlstk" : "ctlkey";
}

tRect tCommandSprite::Glyph(uint8_t key) const {
    if (key >= kCommandKeys || slotOfKey[key] < 0) return tRect{};
    return glyphOfSlot[size_t(slotOfKey[key])];
}

int32_t ReadCommandSlots(const tIniKeyMap& keys, tPromptStyle style, tCommandSprite& s) {
    const std::string section = PromptStyleName(style);
    s.style = style;
    // A default-filled array would hold 0, which is a real slot, so -1 has to be written to mean
    // "no glyph".
    s.slotOfKey.fill(-1);
    s.slotUsed.fill(false);
    s.cellWidth = CellSize(keys, section, "x");
    s.cellHeight = CellSize(keys, section, "y");
    if (s.cellWidth == 0 || s.cellHeight == 0) {
        Warn("controls.ini: [" + section + "] has no glyph cell size (x and y above 0), so no glyphs");
        return 0;
    }
    int32_t kept = 0;
    std::vector<int64_t> n;
    for (int32_t slot = 0; slot < kCommandSlots; slot++) {
        auto it = keys.find(section + ":slot" + std::to_string(slot));
        if (it == keys.end()) continue;
        // The && order matters: SlotReason only sees numbers that parsed completely.
        std::string reason = ParseNumbers(it->second, n) ? SlotReason(n, s, slot) : "it is not a list of numbers";
        if (!reason.empty()) {
            Warn("controls.ini: [" + section + "] slot" + std::to_string(slot) + "=" + it->second + ": " + reason +
                 ", so it is left out");
            continue;
        }
        s.slotUsed[size_t(slot)] = true;
        s.cellOfSlot[size_t(slot)] = tPoint{int32_t(n[0]), int32_t(n[1])};
        // The first two numbers are the cell, so the keys start at index 2.
        for (size_t i = 2; i < n.size(); i++) s.slotOfKey[size_t(n[i])] = int16_t(slot);
        kept++;
    }
    return kept;
}

void MeasureCommandGlyphs(tCommandSprite& s) {
    for (int32_t slot = 0; slot < kCommandSlots; slot++) {
        s.glyphOfSlot[size_t(slot)] = tRect{};
        if (!s.slotUsed[size_t(slot)]) continue;
        // Cell positions count cells, not pixels: column 2, row 1 with 16 by 20 cells starts at
        // pixel 32, 20.
        tRect cell{s.cellOfSlot[size_t(slot)].x * s.cellWidth, s.cellOfSlot[size_t(slot)].y * s.cellHeight,
                   s.cellWidth, s.cellHeight};
        auto inside = [&](int32_t w, int32_t h) { return RectWithin(cell, tRect{0, 0, w, h}); };
        if (!s.sheet || !s.lit || !s.shadowMask || !inside(s.sheet->width, s.sheet->height) ||
            !inside(s.lit->width, s.lit->height) || !inside(s.shadowMask->width, s.shadowMask->height))
            Error("command sprite rect outside its page");
        // The columns the glyph's picture uses, plain or lit.
        int32_t first = cell.w, last = -1;
        for (int32_t y = 0; y < cell.h; y++) {
            const uint32_t* a = s.sheet->Row(cell.y + y) + cell.x;
            const uint32_t* b = s.lit->Row(cell.y + y) + cell.x;
            for (int32_t x = 0; x < cell.w; x++)
                if ((a[x] | b[x]) >> 24) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        }
        // With cell.x 32 and pixels in columns 3 to 9, the glyph starts at 35 and is 7 wide. A
        // blank cell keeps last at -1 and its glyph stays empty. The height is the full cell's, so
        // glyphs of one row line up.
        if (last >= first) s.glyphOfSlot[size_t(slot)] = tRect{cell.x + first, cell.y, last - first + 1, cell.h};
    }
    if (!s.shadowMask) return;
    s.shadow = tPage::CreateSize(s.shadowMask->width, s.shadowMask->height, false);
    for (int32_t y = 0; y < s.shadow->height; y++) {
        const uint8_t* m = s.shadowMask->Row(y);
        uint32_t* out = s.shadow->Row(y);
        // The mask value becomes the alpha byte over black, so the shadow can be blended like the
        // other pages.
        for (int32_t x = 0; x < s.shadow->width; x++) out[x] = uint32_t(m[x]) << 24;
    }
}

bool LoadCommandSprites(tPromptStyle style, const std::string& root) {
    // The old set goes first, so a false return or a raised error leaves none loaded.
    ClearCommandSprites();
    const std::string ini = root + "gfx\\controls.ini";
    if (!FileExists(ini)) return false;
    tIniKeyMap keys = tINIReader::LoadKeyMap(ini);
    auto s = std::make_unique<tCommandSprite>();
    if (keys.count(std::string(PromptStyleName(style)) + ":x") == 0) return false;
    if (ReadCommandSlots(keys, style, *s) == 0) return false;
    const std::string sheet = root + "gfx\\" + PromptStyleSheet(style);
    s->sheet = LoadP37File(sheet + ".p37");
    s->lit = LoadP37File(sheet + "l.p37");
    s->shadowMask = LoadP37Page8File(sheet + "p.p37");
    MeasureCommandGlyphs(*s);
    // The set is published only once measured; until here a failure simply drops the local one.
    gSprites = std::move(s);
    return true;
}

const tCommandSprite* CommandSprites() { return gSprites.get(); }

void SetCommandSprites(std::unique_ptr<tCommandSprite> sprites) { gSprites = std::move(sprites); }

void ClearCommandSprites() { gSprites.reset(); }

tRect GlyphForKey(uint8_t key) { return gSprites ? gSprites->Glyph(key) : tRect{}; }

int32_t DrawCommandGlyph(const tDrawContext& c, uint8_t key, tPoint p, bool lit) {
    tRect g = GlyphForKey(key);
    // An unloaded set yields an empty rectangle, so the width test also keeps gSprites from being
    // used while null.
    if (g.w <= 0 || !gSprites->sheet) return 0;
    tDrawContext blend = CopyDrawContext(c, dmBlend);
    // The same rectangle fits the shadow page because each cell was checked against the mask's
    // size too.
    if (gSprites->shadow) DrawPage(blend, *gSprites->shadow, g, tPoint{p.x + 1, p.y + 1});
    DrawPage(blend, lit ? *gSprites->lit : *gSprites->sheet, g, p);
    return g.w;
}

tRect DrawControlsSheet(const tDrawContext& c, tPoint p, int32_t across) {
    tRect covered{p.x, p.y, 0, 0};
    if (!gSprites || across <= 0) return covered;
    const tCommandSprite& s = *gSprites;
    int32_t n = 0;
    for (int32_t slot = 0; slot < kCommandSlots; slot++) {
        const tRect& g = s.glyphOfSlot[size_t(slot)];
        if (g.w <= 0) continue;
        // Only drawn glyphs are counted, so blank slots leave no gaps. With 4 across, the sixth
        // glyph (n = 5) goes to column 1, row 1.
        tPoint at{p.x + (n % across) * (s.cellWidth + 2), p.y + (n / across) * (s.cellHeight + 2)};
        tDrawContext blend = CopyDrawContext(c, dmBlend);
        if (s.shadow) DrawPage(blend, *s.shadow, g, tPoint{at.x + 1, at.y + 1});
        DrawPage(blend, *s.sheet, g, at);
        // The extra pixel each way takes in the shadow.
        RectUnion(covered, tRect{at.x, at.y, g.w + 1, g.h + 1});
        n++;
    }
    return covered;
}
